// Input that once ended or confused the agent, and input that nobody has thought of: every case must
// leave the agent serving, with its connections in step and no descriptor left behind.
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

#include "agent_process.h"
#include "support/process_files.h"

namespace kestrow::testing {
namespace {

constexpr std::size_t bodyLimit = 1 << 20;

void expectServing() {
  auto reply = roundTrip(request("GET", "/ping", ""));
  EXPECT_EQ(reply.status, 200);
}

// How many requests the agent answered on one connection that carried `raw`.
int repliesOnOneConnection(const std::string& raw) {
  Client client;
  client.sendRaw(raw);
  int replies = 0;
  while (auto reply = client.readReply(false, 2000)) {
    ++replies;
    if (reply->closed) break;
  }
  return replies;
}

// Waits for the agent to let go of closed connections: their threads notice the end of stream first.
int settledDescriptors(pid_t pid, int expected) {
  int count = openDescriptorCount(pid);
  for (int i = 0; i < 100 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = openDescriptorCount(pid);
  }
  return count;
}

class HardeningTest : public ::testing::Test {
 protected:
  AgentProcess agent;
};

TEST_F(HardeningTest, FieldsOfAnyLengthWithinTheHeadAreServed) {
  std::string names;
  for (int i = 0; i < 4000; ++i) names += (i ? ", x-custom-header-" : "x-custom-header-") + std::to_string(i);
  const std::pair<std::string, std::string> cases[] = {
      {"value of 65,534 bytes", "X-Long: " + std::string(65534, 'v') + "\r\n"},
      {"value of 1,000,000 bytes", "X-Long: " + std::string(1000000, 'v') + "\r\n"},
      {"name of 70,000 bytes", std::string(70000, 'N') + ": v\r\n"},
      {"preflight naming 4,000 headers",
       "Origin: https://elsewhere.example\r\nAccess-Control-Request-Method: GET\r\n"
       "Access-Control-Request-Headers: " + names + "\r\n"},
  };
  for (const auto& [what, field] : cases) {
    bool preflight = what.starts_with("preflight");
    Client client;
    client.sendRaw(request(preflight ? "OPTIONS" : "GET", "/ping", "", "", field));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << what;
    EXPECT_EQ(reply->status, preflight ? 204 : 200) << what;
    client.sendRaw(request("GET", "/ping", ""));  // the same connection goes on
    auto next = client.readReply();
    ASSERT_TRUE(next) << what;
    EXPECT_EQ(next->status, 200) << what;
    expectServing();
  }
}

TEST_F(HardeningTest, CloseOnAnyConnectionLineAndTransferEncodingInOldRequestsEndTheConnection) {
  // Two more requests follow; the last closes a connection that was kept.
  const std::string next = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                           "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::pair<std::string, int> cases[] = {
      {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", 1},
      {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: x-custom, Close\r\n\r\n", 1},
      {"GET /ping HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", 1},
      {"GET /ping HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n", 1},
      {"POST /ping HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1},
      // Kept: the smuggling cases above differ from these in one field only.
      {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nConnection: x-custom\r\n\r\n", 3},
      {"GET /ping HTTP/1.0\r\nConnection: x-custom\r\nConnection: keep-alive\r\n\r\n", 3},
      {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 3},
  };
  for (const auto& [first, replies] : cases) EXPECT_EQ(repliesOnOneConnection(first + next), replies) << first;
}

TEST_F(HardeningTest, OnlyRequestsNamingTheLoopbackAreServed) {
  struct Case {
    std::string target;
    std::string hostLine;  // empty: no Host field
    int status;
  };
  const Case cases[] = {
      {"/ping", "Host: 127.0.0.1\r\n", 200},
      {"/ping", "Host: LocalHost:47600\r\n", 200},
      {"/ping", "Host: [::1]\r\n", 200},
      {"/ping", "Host: [::1]:47600\r\n", 200},
      {"http://localhost:47600/ping", "Host: evil.example\r\n", 200},  // the target's authority decides
      {"/ping", "Host: evil.example\r\n", 403},
      {"/ping", "Host: 127.0.0.1:8080\r\n", 403},
      {"/ping", "Host: 127.0.0.1:\r\n", 403},
      {"/ping", "Host: localhost.\r\n", 403},
      {"/ping", "Host: \r\n", 403},
      {"http://evil.example/ping", "Host: 127.0.0.1\r\n", 403},
      {"*", "Host: evil.example\r\n", 403},
      {"/nothing-here", "Host: evil.example\r\n", 403},  // before the router
      {"/ping", "Host: user:pw@127.0.0.1\r\n", 400},
      {"/ping", "Host: 127.0.0.1/x\r\n", 400},
      {"/ping", "Host: 127.0.0.1:47a00\r\n", 400},
      {"http://user@127.0.0.1/ping", "Host: 127.0.0.1\r\n", 400},
  };
  for (const auto& c : cases) {
    for (std::string method : {"GET", "OPTIONS"}) {
      Client client;
      client.sendRaw(method + " " + c.target + " HTTP/1.1\r\n" + c.hostLine + "\r\n");
      auto reply = client.readReply();
      ASSERT_TRUE(reply) << c.target << " " << c.hostLine;
      int expected = c.status == 200 && method == "OPTIONS" && c.target != "*" ? 204 : c.status;
      EXPECT_EQ(reply->status, expected) << method << " " << c.target << " " << c.hostLine;
      if (c.status == 403) {
        EXPECT_EQ(reply->body, "{\"error\":\"host not allowed\"}\n");
        EXPECT_EQ(reply->header("Content-Type"), "application/json");
        EXPECT_FALSE(reply->hasHeader("Access-Control-Allow-Origin"));
        client.sendRaw(request("GET", "/ping", ""));  // a refusal keeps the connection
        auto next = client.readReply();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
      }
      if (c.status == 400) {
        EXPECT_TRUE(client.closedWithin(2000));
      }
    }
  }
  // An HTTP/1.0 request may name no host at all.
  EXPECT_EQ(roundTrip("GET /ping HTTP/1.0\r\n\r\n").status, 200);
}

TEST_F(HardeningTest, JsonBodyLimitHoldsWhereTheFirstValueEnds) {
  // The value ends exactly at the limit, or one byte past it; spaces before it count.
  const std::string value = "{\"path\":\"\"}";
  for (std::size_t end : {bodyLimit, bodyLimit + 1, bodyLimit + 5000}) {
    std::string body = std::string(end - value.size(), ' ') + value + "   trailing";
    bool fits = end <= bodyLimit;
    for (bool chunked : {false, true}) {
      std::string raw;
      if (chunked) {
        // Small pieces of odd sizes: the verdict must not depend on how the bytes arrive.
        raw = "POST /delete HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + agent.token() +
              "\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size();) {
          std::size_t piece = std::min<std::size_t>(body.size() - at, 997 + at % 13);
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", piece);
          raw += size + body.substr(at, piece) + "\r\n";
          at += piece;
        }
        raw += "0\r\n\r\n";
      } else {
        raw = request("POST", "/delete", agent.token(), body);
      }
      Client client;
      client.sendRaw(raw);
      auto reply = client.readReply();
      ASSERT_TRUE(reply) << end << (chunked ? " chunked" : "");
      if (fits) {
        EXPECT_EQ(reply->status, 400) << end;
        EXPECT_EQ(reply->body, "{\"error\":\"path required\"}\n") << end;
      } else {
        EXPECT_EQ(reply->status, 413) << end << (chunked ? " chunked" : "");
        EXPECT_EQ(reply->body, "{\"error\":\"request body too large\"}\n");
        EXPECT_TRUE(client.closedWithin(2000));
      }
    }
  }
}

TEST_F(HardeningTest, ContentLengthBeyondSignedRangeIsRefused) {
  const std::pair<std::string, int> cases[] = {
      {"9223372036854775808", 400},
      {"18446744073709551616", 400},
      {"0009223372036854775807", 0},  // the largest signed length, with leading zeros: framing accepts it
  };
  for (const auto& [length, status] : cases) {
    Client client;
    client.sendRaw("POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << length;
    if (status) {
      EXPECT_EQ(reply->status, status) << length;
      EXPECT_TRUE(client.closedWithin(2000)) << length;
    } else {
      EXPECT_EQ(reply->status, 200) << length;
    }
  }
}

TEST(DescriptorTest, ThousandsOfIdleConnectionsLeaveRoomForWork) {
  // The agent starts under a login session's usual soft limit and must raise it itself; this test
  // then takes its own limit up to hold the connections.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 3200) GTEST_SKIP() << "hard limit on open files is " << limit.rlim_max;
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
  int before = settledDescriptors(agent.pid(), -1);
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
