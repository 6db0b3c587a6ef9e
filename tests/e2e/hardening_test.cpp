// Input that once ended or confused the agent, and input that nobody has thought of: every case must
// leave the agent serving, with its connections in step and no descriptor left behind. The framing,
// persistence and host tables run in process (tests/core/http/connection_test.cpp).
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "agent_process.h"
#include "support/process_files.h"

namespace kestrow::testing {
namespace {

void expectServing() {
  auto reply = roundTrip(request("GET", "/ping", ""));
  EXPECT_EQ(reply.status, 200);
}

// Waits for the agent to let go of closed connections (their threads notice the end of stream
// first): the count once it reaches `expected`, or once two readings 50 ms apart agree when there is
// nothing to expect yet; the last reading after 5 s.
int settledDescriptors(pid_t pid, std::optional<int> expected = std::nullopt) {
  int count = openDescriptorCount(pid);
  for (int i = 0; i < 100; ++i) {
    if (expected && count == *expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int again = openDescriptorCount(pid);
    if (!expected && again == count) break;
    count = again;
  }
  return count;
}

class HardeningTest : public ::testing::Test {
 protected:
  AgentProcess agent;
};

TEST(DescriptorTest, ThousandsOfIdleConnectionsLeaveRoomForWork) {
  // The agent starts under a login session's usual soft limit and must raise it itself; this test
  // then takes its own limit up to hold the connections.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 3200) GTEST_SKIP() << "hard limit on open files is " << limit.rlim_max;
  // Each connection is served on a thread of its own.
  if (long cap = threadsPerProcessCap(); cap > 0 && cap < 3100) GTEST_SKIP() << "a process may hold only " << cap << " threads";
  rlimit usual = limit;
  usual.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  AgentProcess agent;
  rlimit raised = limit;
  // Enough for the connections; macOS refuses a soft limit above OPEN_MAX however high the hard one.
  raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

  std::filesystem::create_directories(agent.scratch() + "/tree/a/b");
  std::ofstream(agent.scratch() + "/tree/a/b/file") << "x";
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3000; ++i) {
    idle.push_back(std::make_unique<Client>());
    ASSERT_GE(idle.back()->fd(), 0) << i;
    idle.back()->sendRaw(request("GET", "/ping", ""));  // opened and used, then left idle
  }
  for (auto& client : idle) ASSERT_TRUE(client->readReply()) << "an idle connection went unanswered";
  for (std::string target : {std::string("/ping"), "/list?path=" + encode(agent.scratch() + "/tree"),
                             "/scan?path=" + encode(agent.scratch() + "/tree")}) {
    auto reply = roundTrip(request("GET", target, agent.token()));
    EXPECT_EQ(reply.status, 200) << target;
    if (target != "/ping") {
      EXPECT_NE(reply.body.find("\"path\""), std::string::npos) << target << reply.body;
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Requests bent out of shape by a fixed-seed mix of mutations, sent to the real binary.
std::string mutate(std::string text, std::mt19937& random, const std::vector<std::string>& pool) {
  auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
  int steps = 1 + static_cast<int>(pick(4));
  for (int step = 0; step < steps; ++step) {
    switch (pick(7)) {
      case 0:  // bit flips
        for (int i = 0, n = 1 + static_cast<int>(pick(8)); i < n && !text.empty(); ++i) {
          text[pick(text.size())] ^= static_cast<char>(1 << pick(8));
        }
        break;
      case 1:  // truncation
        text.resize(pick(text.size() + 1));
        break;
      case 2: {  // inserted line ends, NUL and 0xFF
        static const std::string inserts[] = {"\r", "\n", "\r\n", std::string(1, '\0'), "\xff", "\r\n\r\n"};
        text.insert(pick(text.size() + 1), inserts[pick(std::size(inserts))]);
        break;
      }
      case 3: {  // a huge field or a huge piece of a line
        std::size_t size = std::size_t(1) << (10 + pick(11));
        std::size_t at = text.find("\r\n");
        std::string field = pick(2) ? "X-Huge: " + std::string(size, 'h') + "\r\n" : std::string(size, 'z');
        text.insert(at == std::string::npos ? text.size() : at + 2, field);
        break;
      }
      case 4: {  // random bytes
        std::string noise(1 + pick(64), '\0');
        for (char& c : noise) c = static_cast<char>(pick(256));
        text.insert(pick(text.size() + 1), noise);
        break;
      }
      case 5: {  // spliced with another request
        const std::string& other = pool[pick(pool.size())];
        text = text.substr(0, pick(text.size() + 1)) + other.substr(pick(other.size() + 1));
        break;
      }
      default:  // a repeated run
        if (!text.empty()) {
          std::size_t at = pick(text.size());
          text.insert(at, text.substr(at, 1 + pick(32)));
        }
    }
  }
  return text;
}

TEST_F(HardeningTest, MutatedRequestsNeverStopTheAgentNorLeakDescriptors) {
  // No valid token: mutations must not be able to turn a request into a change of real files.
  const std::string wrongToken(32, 'f');
  const std::vector<std::string> pool = {
      request("GET", "/ping", ""),
      request("OPTIONS", "/list", "", "", "Origin: https://kestrow.example\r\nAccess-Control-Request-Method: GET\r\n"),
      request("GET", "/pair", "", "", "Origin: https://kestrow.example\r\n"),
      request("POST", "/delete", wrongToken, "{\"path\":\"/nowhere\"}"),
      request("GET", "/list?path=%2Fnowhere&token=x", ""),
      "POST /write?path=%2Fnowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + wrongToken +
          "\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /ping HTTP/1.0\r\n\r\n",
  };
  expectServing();
  int before = settledDescriptors(agent.pid());
  ASSERT_GT(before, 0);
  std::mt19937 random(20261215);
  for (int i = 0; i < 400; ++i) {
    std::string raw = mutate(pool[i % pool.size()], random, pool);
    Client client;
    client.sendRaw(raw);
    if (i % 3 == 0) {
      ::shutdown(client.fd(), SHUT_WR);  // a third of the clients say they are done
    }
    client.readAvailable(i % 5 == 0 ? 200 : 5);  // some read replies, most leave at once
  }
  expectServing();
  EXPECT_EQ(settledDescriptors(agent.pid(), before), before);
  EXPECT_EQ(agent.stderrText(), "");
}

}  // namespace
}  // namespace kestrow::testing
