// The agent's spine seen from a client: routing, the gate, the service routes, token file, limits.
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "agent_process.h"

namespace kestrow::testing {
namespace {

constexpr const char* appOrigin = "https://kestrow.example";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expectCorsHeaders(const RawReply& reply) {
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), appOrigin);
  EXPECT_EQ(reply.header("Vary"), "Origin");
  EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
}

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

TEST_F(CoreTest, PingAnswersIdentityWithoutToken) {
  auto reply = roundTrip(request("GET", "/ping", ""));
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  expectCorsHeaders(reply);
  std::string platform = buildPlatform();
  std::string os = platform.substr(0, platform.find('/')), arch = platform.substr(platform.find('/') + 1);
  EXPECT_EQ(reply.body, "{\"app\":\"qtb-kestrow-agent\",\"arch\":\"" + arch + "\",\"os\":\"" + os +
                            "\",\"paired\":true,\"version\":\"1.0.2\"}\n");
}

TEST_F(CoreTest, RouterRedirectsAndRejectsUnknownPaths) {
  struct Case {
    const char* target;
    int status;
    const char* location;
  };
  const Case cases[] = {
      {"/ping/", 404, ""},           {"/PING", 404, ""},          {"//ping", 307, "/ping"},
      {"/a/../ping?x=1", 307, "/ping?x=1"}, {"/./ping?", 307, "/ping"}, {"/nothing", 404, ""},
      {"/x/..//y/", 307, "/y/"},     {"/p%69ng", 200, ""},
  };
  for (const auto& c : cases) {
    auto reply = roundTrip(request("GET", c.target, ""));
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.header("Location"), c.location) << c.target;
    if (c.status != 200) {
      EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin")) << c.target;
    }
    if (c.status == 404) {
      EXPECT_EQ(reply.body, "404 page not found\n");
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(CoreTest, AsteriskFormIsAnsweredByTheServer) {
  auto options = roundTrip("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_FALSE(options.hasHeader("Access-Control-Allow-Origin"));
  EXPECT_EQ(roundTrip("GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 400);
}

TEST_F(CoreTest, PreflightIsAnsweredWithoutToken) {
  auto reply = roundTrip(request("OPTIONS", "/quit", "", "", "Access-Control-Request-Private-Network: true\r\n"));
  EXPECT_EQ(reply.status, 204);
  expectCorsHeaders(reply);
  EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_FALSE(reply.hasHeader("Content-Type"));
  EXPECT_FALSE(reply.hasHeader("Content-Length"));
  for (const char* asked : {"TRUE", "yes"}) {
    auto other = roundTrip(request("OPTIONS", "/quit", "", "",
                                   std::string("Access-Control-Request-Private-Network: ") + asked + "\r\n"));
    EXPECT_FALSE(other.hasHeader("Access-Control-Allow-Private-Network")) << asked;
  }
  auto lower = roundTrip(request("options", "/quit", ""));
  EXPECT_EQ(lower.status, 401);
  EXPECT_EQ(agent.waitExit(50), -1);
}

TEST(GateTest, TokenCheckAdmitsOnlyTheToken) {
  // /quit is the guarded route that is always there: a refusal leaves the agent running, an
  // admission ends it, so every admitted form gets an agent of its own.
  struct Case {
    std::string authorization;  // "@" stands for the token; empty: no header
    std::string query;
    bool admitted;
  };
  const Case cases[] = {
      {"Bearer @", "", true},
      {"@", "", true},
      {"", "?token=@", true},
      {"bearer @", "", false},
      {"Bearer wrong", "?token=@", false},
      {"Bearer", "?token=@", false},
      {"Bearer @-1", "", false},
      {"Bearer @0", "", false},
      {"Bearer @last", "", false},
      {"", "", false},
  };
  AgentProcess agent;
  const std::string token = agent.token();
  auto fill = [&](std::string text) {
    std::string wrongLast = token;
    wrongLast.back() = wrongLast.back() == 'a' ? 'b' : 'a';
    for (auto [mark, value] : {std::pair<std::string, std::string>{"@-1", token.substr(1)},
                               {"@last", wrongLast}, {"@", token}}) {
      auto at = text.find(mark);
      if (at != std::string::npos) text.replace(at, mark.size(), value);
    }
    return text;
  };
  for (const auto& c : cases) {
    if (c.admitted) continue;
    std::string headers = c.authorization.empty() ? "" : "Authorization: " + fill(c.authorization) + "\r\n";
    auto reply = roundTrip(request("GET", "/quit" + fill(c.query), "", "", headers));
    EXPECT_EQ(reply.status, 401) << c.authorization << c.query;
    EXPECT_EQ(reply.body, "{\"error\":\"pairing token required\"}\n");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    expectCorsHeaders(reply);
  }
  EXPECT_EQ(agent.waitExit(50), -1);
  ::kill(agent.pid(), SIGTERM);
  agent.waitExit(5000);
  for (const auto& c : cases) {
    if (!c.admitted) continue;
    AgentProcess fresh(agent.home());
    ASSERT_EQ(fresh.token(), token);
    std::string headers = c.authorization.empty() ? "" : "Authorization: " + fill(c.authorization) + "\r\n";
    auto reply = roundTrip(request("GET", "/quit" + fill(c.query), "", "", headers));
    EXPECT_EQ(reply.status, 200) << c.authorization << c.query;
    EXPECT_EQ(fresh.waitExit(5000), 0);
  }
}

TEST_F(CoreTest, PairHandsTokenOnlyToTheApp) {
  auto good = roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, "{\"token\":\"" + agent.token() + "\"}\n");
  for (std::string origin : {std::string(""), std::string(appOrigin) + "/", std::string("https://evil.example")}) {
    std::string headers = origin.empty() ? "" : "Origin: " + origin + "\r\n";
    auto bad = roundTrip(request("GET", "/pair", "", "", headers));
    EXPECT_EQ(bad.status, 403) << origin;
    EXPECT_EQ(bad.body, "{\"error\":\"origin not allowed\"}\n");
    expectCorsHeaders(bad);
  }
  auto preflight = roundTrip(request("OPTIONS", "/pair", "", "", "Origin: https://evil.example\r\n"));
  EXPECT_EQ(preflight.status, 204);
}

TEST_F(CoreTest, QuitRepliesThenExitsZero) {
  auto reply = roundTrip(request("POST", "/quit", agent.token()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true}\n");
  EXPECT_EQ(agent.waitExit(5000), 0);
}

TEST_F(CoreTest, KeepAliveServesRequestsInOrderAndHttp10Closes) {
  Client client;
  client.sendRaw(request("GET", "/ping", "") + request("GET", "/nothing", "") + request("HEAD", "/ping", ""));
  EXPECT_EQ(client.readReply()->status, 200);
  EXPECT_EQ(client.readReply()->status, 404);
  auto head = client.readReply(true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->header("Content-Length"), "0");
  EXPECT_FALSE(client.closedWithin(200));

  Client old;
  old.sendRaw("GET /ping HTTP/1.0\r\n\r\n");
  auto reply = old.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, "HTTP/1.0 200 OK");
  EXPECT_TRUE(old.closedWithin(2000));

  Client oldKept;
  oldKept.sendRaw("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto kept = oldKept.readReply();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->header("Connection"), "keep-alive");
  oldKept.sendRaw("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(oldKept.readReply()->status, 200);
}

TEST_F(CoreTest, MalformedAndAmbiguousRequestsGet400AndClose) {
  const std::pair<std::string, int> cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /ping HTTP/1.1\r\n\r\n", 400},                                            // no Host
      {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: +3\r\n\r\nabc", 400},
      {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET /p%zzng HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
  };
  for (const auto& [raw, status] : cases) {
    Client client;
    client.sendRaw(raw);
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << raw;
    EXPECT_EQ(reply->status, status) << raw;
    EXPECT_FALSE(reply->hasHeader("Access-Control-Allow-Origin")) << raw;
    EXPECT_TRUE(client.closedWithin(2000)) << raw;
  }
  // Two equal lengths are one length.
  auto same = roundTrip("POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(same.status, 200);
}

TEST_F(CoreTest, OversizedHeaderGets431) {
  Client client;
  std::string big = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1100000, 'x') + "\r\n\r\n";
  client.sendRaw(big);
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
  EXPECT_TRUE(client.closedWithin(2000));
}

TEST_F(CoreTest, HeadTimeLimitCutsTricklingClientsButNotIdleOnes) {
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

  Client idle;
  idle.sendRaw(request("GET", "/ping", ""));
  ASSERT_TRUE(idle.readReply());
  EXPECT_FALSE(idle.closedWithin(11000));
  idle.sendRaw(request("GET", "/ping", ""));
  EXPECT_EQ(idle.readReply()->status, 200);
}

TEST_F(CoreTest, ConnectionsAreServedConcurrently) {
  Client stalled;  // a request head that never completes holds only its own connection
  stalled.sendRaw("GET /ping HTTP/1.1\r\n");
  auto reply = roundTrip(request("GET", "/ping", ""));
  EXPECT_EQ(reply.status, 200);
}

TEST(TokenFileTest, StoredTokenIsTrimmedAndShortOneReplaced) {
  char pattern[] = "/tmp/kestrow-home-XXXXXX";
  std::string home = ::mkdtemp(pattern);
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
    std::ofstream(folder + "/token") << "123456789012345";  // 15 bytes
    AgentProcess agent(home);
    std::string stored = readFile(folder + "/token");
    EXPECT_EQ(stored.size(), 32u);
    auto reply = roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
    EXPECT_EQ(reply.body, "{\"token\":\"" + stored + "\"}\n");
  }
  std::filesystem::remove_all(home);
}

TEST(TokenFileTest, WithoutHomeTheTokenLivesUnderTheWorkingFolder) {
  AgentProcess agent(std::string(""));
  EXPECT_EQ(readFile(agent.workDir() + "/qtb-kestrow-agent/token").size(), 32u);
  EXPECT_EQ(agent.token().size(), 32u);
}

TEST(PortTest, PortInUseEndsWithStatusOne) {
  AgentProcess first;
  AgentProcess second;
  EXPECT_EQ(second.waitExit(5000), 1);
  EXPECT_NE(second.stderrText().find("agent failed to start: "), std::string::npos) << second.stderrText();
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
