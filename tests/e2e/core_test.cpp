// The agent's spine seen from a client, where only the running binary shows it: the token file,
// the stop route, time limits, concurrent connections, the port. Routing, the gate and request
// framing are tested in process (tests/app/route_table_test.cpp, tests/core/http/connection_test.cpp).
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "build_config.h"
#include "core/os/socket.h"
#include "support/eventually.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/name_rules.h"
#include "support/orphan_start.h"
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

// The open routes and the two guards every request meets, through the real listener: what the web
// application's first requests find, on every system the agent is built for.
TEST_F(CoreTest, PingPairAndTheHostAndOriginGuardsOverThePort) {
  const std::string os = agentUnderWine() ? "windows" : std::string(config::osName);
  auto ping = roundTrip(request("GET", "/ping", ""));
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "{\"app\":\"qtb-kestrow-agent\",\"arch\":\"" + std::string(config::archName) +
                           "\",\"os\":\"" + os + "\",\"paired\":true,\"version\":\"" +
                           std::string(config::version) + "\"}\n");

  auto pair = roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
  EXPECT_EQ(pair.status, 200);
  EXPECT_EQ(pair.body, "{\"token\":\"" + agent.token() + "\"}\n");
  EXPECT_EQ(pair.header("Access-Control-Allow-Origin"), appOrigin);
  for (const std::string origin : {"", "https://evil.example", "https://kestrow.example/"}) {
    auto refused = roundTrip(request("GET", "/pair", "", "", origin.empty() ? "" : "Origin: " + origin + "\r\n"));
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_EQ(refused.body, "{\"error\":\"origin not allowed\"}\n") << origin;
  }

  struct HostCase {
    const char* host;
    int status;
  };
  const HostCase hosts[] = {
      {"127.0.0.1", 200}, {"localhost:47600", 200}, {"[::1]", 200},
      {"evil.example", 403}, {"127.0.0.1.evil.example", 403}, {"localhost:47601", 403},
  };
  for (const auto& c : hosts) {
    auto reply = roundTrip("GET /pair HTTP/1.1\r\nHost: " + std::string(c.host) + "\r\nOrigin: " + appOrigin + "\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "{\"error\":\"host not allowed\"}\n") << c.host;
    }
  }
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
// lowered limit (tests/core/http/connection_test.cpp).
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
    // The first run's pairing page is written before the opener starts; nothing else is left there.
    const std::string opener = config::osName == "darwin" ? "open" : "xdg-open";
    EXPECT_TRUE(eventually([&] { return agent.calls(opener).ends_with("---\n"); }));
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"pair.html", "token"})) << "a temporary file left behind";
    auto reply = roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
    EXPECT_EQ(reply.body, "{\"token\":\"" + stored + "\"}\n");
  }
}

// The token's folder is a link to another account's folder, which holds a token of its choosing
// that every account may read: the agent serves nothing and says why.
TEST(TokenFileTest, AFolderOfAnotherAccountStopsTheStartWithALine) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a fixture to another account";
  ScratchFolder scratch("home");
  const std::string folder = agentConfigFolder(scratch.at("home"));
  const std::string other = scratch.at("other");
  std::filesystem::create_directories(other);
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
  std::filesystem::create_directory_symlink(other, folder);
  writeFile(other + "/token", "a token of the other account's choosing", 0644);
  ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chown((other + "/token").c_str(), 4242, 4242), 0);
  AgentProcess agent(scratch.at("home"));
  EXPECT_EQ(agent.waitExit(5000), 1);
  EXPECT_EQ(agent.stderrText(), "cannot create pairing token: token folder " + folder +
                                    ": belongs to another account (uid 4242), not to this one (uid 0)\n");
  EXPECT_EQ(agent.stdoutText(), "");
  EXPECT_EQ(connectToAgent(), -1);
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

// A listener on the agent's port at `address`, held by a child process running as `uid` until
// release() or the end of the object. Only root can hold it as another account.
class PortHeldByAccount {
 public:
  explicit PortHeldByAccount(uid_t uid, const char* address = "127.0.0.1") {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (uid != ::getuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
      auto listener = sys::listenTcp(address, 47600);
      if (!listener) ::_exit(2);
      [[maybe_unused]] auto written = ::write(ready[1], "1", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~PortHeldByAccount() { release(); }
  PortHeldByAccount(const PortHeldByAccount&) = delete;
  PortHeldByAccount& operator=(const PortHeldByAccount&) = delete;

  bool held() const { return held_; }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

constexpr uid_t nobody = 65534;

TEST(PortTest, LoginItemCopyWaitsQuietlyWhileAnyProgramHoldsThePortThenTakesIt) {
  struct Case {
    const char* holder;
    uid_t uid;
  };
  const Case cases[] = {
      {"a program of this account that is not the agent", ::getuid()},
      {"a program of another account", nobody},
  };
  for (const Case& c : cases) {
    if (c.uid != ::getuid() && ::getuid() != 0) {
      noteLeftOut(c.holder, "only root can hold the port as another account");
      continue;
    }
    PortHeldByAccount holder(c.uid);
    ASSERT_TRUE(holder.held()) << c.holder;
    AgentProcess agent(std::nullopt, {{"XPC_SERVICE_NAME", loginItemLabel}}, {}, {.portHeldByTest = true});
    EXPECT_EQ(agent.waitExit(3000), -1) << c.holder << ": " << agent.stderrText();
    EXPECT_EQ(agent.stderrText(), "") << c.holder;
    holder.release();
    const std::string token = readFile(agentConfigFolder(agent.home()) + "/token");
    ASSERT_EQ(token.size(), 32u) << c.holder;
    EXPECT_TRUE(eventually([&] {
      int fd = connectToAgent();
      return fd >= 0 && roundTrip(Client(fd), request("GET", "/drives", token)).status == 200;
    }, std::chrono::seconds(10))) << c.holder << ": " << agent.stderrText();
    EXPECT_TRUE(listensOnPort(agent.pid(), 47600)) << c.holder;
  }
}

TEST(PortTest, ACopyStartedByHandWhoseParentEndsWhileItRegistersStillEndsOnAHeldPort) {
  if (!canStartOrphans()) {
    GTEST_SKIP() << "only a PID namespace of the test's own (Linux, as root) hands an orphan to process 1";
  }
  PortHeldByAccount holder(::getuid());
  ASSERT_TRUE(holder.held());
  // The parent ends while the service manager's stand-in runs; the agent is process 1's from then on.
  const std::string registerSlowly = "echo \"$@\" >> \"$0.calls\"; sleep 2";
  AgentProcess agent(std::nullopt, {}, {{"systemctl", registerSlowly}, {"launchctl", registerSlowly}},
                     {.portHeldByTest = true, .parentEndsOnceCalled = config::osName == "darwin" ? "launchctl" : "systemctl"});
  EXPECT_EQ(agent.waitExit(15000), 1) << agent.stderrText();
  EXPECT_EQ(agent.stderrText(), "agent failed to start: listen tcp 127.0.0.1:47600: address already in use\n");
}

TEST(PortTest, PortHeldByAnotherAccountIsNamedBeforeTheFailure) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can hold the port as another account";
  // Held on the agent's own address, or on every address, which holds the agent's too.
  for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
    PortHeldByAccount holder(nobody, address);
    ASSERT_TRUE(holder.held()) << address;
    AgentProcess agent(std::nullopt, {}, {}, {.portHeldByTest = true});
    EXPECT_EQ(agent.waitExit(5000), 1) << address;
    EXPECT_EQ(agent.stdoutText(),
              bannerText(runningPlatform(), readFile(agentConfigFolder(agent.home()) + "/token"), true))
        << address;
    EXPECT_EQ(agent.stderrText(),
              "warning: 127.0.0.1:47600 is held by a program of another account (uid 65534); the web "
              "application's requests, its token included, would go to that program\n"
              "agent failed to start: listen tcp 127.0.0.1:47600: address already in use\n")
        << address;
  }
}

TEST(PortTest, FirstRunHoldsThePortBeforeRegisteringTheLoginItem) {
  // Loading the login item starts its copy at once; the service manager's stand-in looks at the port.
  const std::string lookAtPort =
      "if bash -c 'exec 3<>/dev/tcp/127.0.0.1/47600' 2>/dev/null; then echo held; else echo free; fi >> \"$0.calls\"";
  AgentProcess agent(std::nullopt, {}, {{"systemctl", lookAtPort}, {"launchctl", lookAtPort}});
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    seen = agent.calls("systemctl") + agent.calls("launchctl");
    return !seen.empty();
  }));
  EXPECT_EQ(seen, "held\n");
}

TEST(PortTest, HelpVersionAndWrongArgumentsAnswerAndLeaveNothingBehind) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  };
  const std::string usage = "usage: qtb-kestrow-agent [--help | --version]\n";
  const Case cases[] = {
      {{"--help"}, 0,
       usage + "\n"
               "Serves the files of this computer to the web application at https://kestrow.example\n"
               "over HTTP on 127.0.0.1:47600, paired by a token. Without an argument it loads or creates its\n"
               "pairing token, registers itself as a login item, prints its banner and serves until stopped.\n"
               "\n"
               "  --help     print this text and exit\n"
               "  --version  print the version and exit\n"
               "\n"
               "See qtb-kestrow-agent(1).\n",
       ""},
      {{"--version"}, 0, "qtb-kestrow-agent 1.0.2\n", ""},
      {{"--verbose"}, 2, "", usage},
      {{"-h"}, 2, "", usage},
      {{""}, 2, "", usage},
      {{"--help", "--version"}, 2, "", usage},
      {{"--version", "extra"}, 2, "", usage},
  };
  for (const Case& c : cases) {
    const std::string name = c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : "");
    AgentProcess agent(std::nullopt, {}, {}, {.arguments = c.arguments});
    EXPECT_EQ(agent.waitExit(5000), c.status) << name;
    EXPECT_EQ(agent.stdoutText(), c.out) << name;
    EXPECT_EQ(agent.stderrText(), c.err) << name;
    // Under Wine the home is a profile folder that Wine has filled: there the agent's folder is looked for.
    if (agentUnderWine()) {
      EXPECT_FALSE(std::filesystem::exists(agentConfigFolder(agent.home()))) << name;
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(agent.home())) << name;
    }
    EXPECT_EQ(agent.calls("systemctl") + agent.calls("launchctl") + agent.calls("xdg-open") + agent.calls("open"), "")
        << name;
    EXPECT_EQ(connectToAgent(), -1) << name;
  }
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
    expected += std::string(i ? "," : "") + "{\"name\":\"" + name + "\",\"path\":\"" + wirePath(folder) + "/" + name +
                "\",\"is_dir\":false,\"size\":1,\"mod_time\":" + std::to_string(st.st_mtime) + "}";
  }
  expected += "],\"path\":\"" + wirePath(folder) + "\"}\n";
  ASSERT_GT(expected.size(), 64u * 1024);
  Client client;
  client.sendRaw(request("GET", "/list?path=" + encode(wirePath(folder)), agent.token()) + request("GET", "/ping", ""));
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
