// The agent's spine seen from a client, where only the running binary shows it: the token file,
// the stop route, time limits, concurrent connections, the port. Routing, the gate and request
// framing are tested in process (tests/core/route_table_test.cpp, connection_test.cpp).
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#include "agent_process.h"
#include "core/os/socket.h"
#include "support/eventually.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/process_files.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

constexpr const char* appOrigin = "https://kestrow.example";

class CoreTest : public ::testing::Test {
 protected:
  AgentProcess agent;
};

TEST_F(CoreTest, FirstRunCreatesTokenFileWithModes) {
  std::string folder = agentConfigFolder(agent.home());
  ASSERT_EQ(agent.token().size(), 32u);
  EXPECT_EQ(agent.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700 & ~0022u & 0777);
  ASSERT_EQ(::stat((folder + "/token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CoreTest, QuitIsGuardedRepliesThenExitsZero) {
  // Only the process shows whether /quit was let through: a refusal leaves the agent running.
  auto lower = roundTrip(request("options", "/quit", ""));
  EXPECT_EQ(lower.status, 401);
  EXPECT_EQ(agent.waitExit(50), -1);
  auto reply = roundTrip(request("POST", "/quit", agent.token()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  EXPECT_EQ(agent.waitExit(5000), 0);
}

// The agent's own limit, in real time; how it treats idle connections is tested in process with a
// lowered limit (tests/core/connection_test.cpp).
TEST_F(CoreTest, HeadTimeLimitCutsTricklingClientsAfterTenSeconds) {
  auto started = std::chrono::steady_clock::now();
  Client silent;
  Client trickle;
  std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::size_t sent = 0;
  while (!trickle.closedWithin(1000) && sent < head.size()) trickle.sendRaw(std::string(1, head[sent++]));
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(9500));
  EXPECT_LE(elapsed, std::chrono::milliseconds(14000));  // detection runs in 1 s steps; slack for load
  EXPECT_TRUE(silent.closedWithin(1000));
  EXPECT_EQ(silent.readAvailable(10), "");
}

TEST_F(CoreTest, ConnectionsAreServedConcurrently) {
  Client stalled;  // a request head that never completes holds only its own connection
  stalled.sendRaw("GET /ping HTTP/1.1\r\n");
  // Well within the head limit, which a server serving one connection at a time would wait out.
  Client second;
  second.sendRaw(request("GET", "/ping", ""));
  auto reply = second.readReply(false, 2000);
  ASSERT_TRUE(reply) << "no reply while another connection stalls";
  EXPECT_EQ(reply->status, 200);
}

TEST(TokenFileTest, StoredTokenIsTrimmedAndShortOneReplaced) {
  ScratchFolder scratch("home");
  const std::string& home = scratch.path();
  std::string folder = agentConfigFolder(home);
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder + "/token") << "  some token with spaces\n";
    AgentProcess agent(home);
    EXPECT_EQ(agent.stdoutText().find("First run"), std::string::npos);
    auto reply = roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
    EXPECT_EQ(reply.body, "{\"token\":\"some token with spaces\"}\n");
    EXPECT_EQ(readFile(folder + "/token"), "  some token with spaces\n");
  }
  {
    // A short token in a file that others may read: the new one is private, and written whole.
    std::ofstream(folder + "/token") << "123456789012345";  // 15 bytes
    std::filesystem::permissions(folder + "/token", std::filesystem::perms(0644));
    AgentProcess agent(home);
    std::string stored = readFile(folder + "/token");
    EXPECT_EQ(stored.size(), 32u);
    EXPECT_EQ(std::filesystem::status(folder + "/token").permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a temporary file left behind";
    auto reply = roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
    EXPECT_EQ(reply.body, "{\"token\":\"" + stored + "\"}\n");
  }
}

TEST(TokenFileTest, WithoutHomeTheTokenLivesUnderTheWorkingFolder) {
  for (const auto& start : homelessStarts) {
    AgentProcess agent(start.home, start.env);
    const std::string token = readFile(agent.workDir() + "/qtb-kestrow-agent/token");
    EXPECT_EQ(token.size(), 32u) << start.name;
    EXPECT_EQ(roundTrip(request("GET", "/drives", token)).status, 200) << start.name;
  }
}

constexpr const char* loginItemLabel = "com.dravemont.qtbkestrowagent";

TEST(PortTest, PortInUsePrintsTheBannerThenEndsWithStatusOne) {
  AgentProcess first;
  // Started by hand, or by launchd under another job's label (a terminal sets XPC_SERVICE_NAME too).
  for (const char* service : {"", "0", "com.dravemont.qtbkestrowagent.other"}) {
    std::map<std::string, std::string> env;
    if (*service) env["XPC_SERVICE_NAME"] = service;
    AgentProcess second(first.home(), env, {}, {.portHeldByTest = true});
    EXPECT_EQ(second.waitExit(5000), 1) << service;
    EXPECT_EQ(second.stdoutText(), bannerText(runningPlatform(), first.token(), false)) << service;
    EXPECT_EQ(second.stderrText().rfind("agent failed to start: ", 0), 0u) << second.stderrText();
  }
}

TEST(PortTest, LoginItemCopyWaitsForItsOwnKindThenTakesThePort) {
  AgentProcess first;
  AgentProcess second(std::nullopt, {{"XPC_SERVICE_NAME", loginItemLabel}}, {}, {.portHeldByTest = true});
  EXPECT_EQ(second.waitExit(3000), -1) << second.stderrText();
  EXPECT_EQ(second.stderrText(), "");
  // Read now: the port was already open when the second started, so its token file was not yet
  // written when the harness looked.
  const std::string token = readFile(agentConfigFolder(second.home()) + "/token");
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(roundTrip(request("GET", "/drives", token)).status, 401);  // the first still serves

  EXPECT_EQ(roundTrip(request("POST", "/quit", first.token())).status, 200);
  EXPECT_EQ(first.waitExit(5000), 0);
  EXPECT_TRUE(eventually([&] {
    int fd = connectToAgent();
    return fd >= 0 && roundTrip(Client(fd), request("GET", "/drives", token)).status == 200;
  }, std::chrono::seconds(10))) << second.stderrText();
  EXPECT_TRUE(listensOnPort(second.pid(), 47600));
}

TEST(PortTest, LoginItemCopyEndsWhenAForeignProgramHoldsThePort) {
  auto foreign = sys::listenTcp("127.0.0.1", 47600);
  ASSERT_TRUE(foreign) << foreign.error().text();
  // Answers every connection as another web server would, the harness's own port check included.
  std::atomic<bool> done = false;
  std::thread server([fd = foreign->socket.get(), &done] {
    while (!done) {
      auto readable = sys::waitReadable(fd, 100);
      if (!readable || !*readable) continue;
      auto connection = sys::accept(fd);
      if (!connection) continue;
      char buffer[1024];
      auto asked = sys::waitReadable(connection->get(), 200);
      if (!asked || !*asked) continue;
      (void)sys::receive(connection->get(), buffer, sizeof buffer);
      (void)sys::sendAll(connection->get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    }
  });
  AgentProcess agent(std::nullopt, {{"XPC_SERVICE_NAME", loginItemLabel}}, {}, {.portHeldByTest = true});
  EXPECT_EQ(agent.waitExit(10000), 1);
  EXPECT_NE(agent.stderrText().find("agent failed to start: listen tcp 127.0.0.1:47600: "), std::string::npos)
      << agent.stderrText();
  done = true;
  server.join();
}

}  // namespace
}  // namespace kestrow::testing

namespace kestrow::testing {
namespace {

TEST(LargeReplyTest, RepliesPastOneWriteAreSentWholeAndExact) {
  // A listing of this size goes out piece by piece rather than as one buffer.
  AgentProcess agent;
  std::string folder = agent.scratch() + "/many";
  std::filesystem::create_directories(folder);
  std::string expected = "{\"entries\":[";
  for (int i = 0; i < 1500; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "file-%04d-with-a-name-long-enough-to-matter", i);
    std::ofstream(folder + "/" + name) << "x";
    struct stat st;
    ::stat((folder + "/" + name).c_str(), &st);
    expected += std::string(i ? "," : "") + "{\"name\":\"" + name + "\",\"path\":\"" + folder + "/" + name +
                "\",\"is_dir\":false,\"size\":1,\"mod_time\":" + std::to_string(st.st_mtime) + "}";
  }
  expected += "],\"path\":\"" + folder + "\"}\n";
  ASSERT_GT(expected.size(), 64u * 1024);
  Client client;
  client.sendRaw(request("GET", "/list?path=" + encode(folder), agent.token()) + request("GET", "/ping", ""));
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(reply->body, expected);
  auto next = client.readReply();  // the connection is still in step
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

}  // namespace
}  // namespace kestrow::testing
