// The agent's route table served in process: routing, the gate and the service routes, byte for
// byte as a client sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/agent/gate.h"
#include "app/routes.h"
#include "support/expected_texts.h"
#include "support/http_harness.h"

namespace kestrow::testing {
namespace {

constexpr const char* appOrigin = "https://kestrow.example";
const std::string token = "0123456789abcdef0123456789abcdef";

void expectCorsHeaders(const RawReply& reply) {
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), appOrigin);
  EXPECT_EQ(reply.header("Vary"), "Origin");
  EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
}

// The agent's table with a known token. The real /quit ends the process, so /quit is the same gate
// in front of a stand-in that counts the requests it is handed.
class RouteTableTest : public ::testing::Test {
 protected:
  Router table = buildRouteTable(token);
  http::Handler quitStandIn = guard(
      [this](http::Request&, http::Reply& reply) {
        ++quitsAdmitted;
        reply.send(200, "{\"ok\":true}\n");
      },
      token);
  std::atomic<int> quitsAdmitted = 0;
  InProcessServer agent{[this](http::Request& request, http::Reply& reply) {
    if (request.path == "/quit") {
      quitStandIn(request, reply);
    } else {
      table.route(request, reply);
    }
  }};
};

TEST_F(RouteTableTest, PingAnswersIdentityWithoutToken) {
  auto reply = agent.roundTrip(request("GET", "/ping", ""));
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  expectCorsHeaders(reply);
  // The system the tests run on, named by the kernel: the agent is built for the system it runs on.
  EXPECT_EQ(reply.body, pingBodyText(runningPlatform(), true));
}

TEST_F(RouteTableTest, RouterRedirectsAndRejectsUnknownPaths) {
  struct Case {
    const char* target;
    int status;
    const char* location;
  };
  const Case cases[] = {
      {"/ping/", 404, ""},           {"/PING", 404, ""},          {"//ping", 307, "/ping"},
      {"/a/../ping?x=1", 307, "/ping?x=1"}, {"/./ping?", 307, "/ping"}, {"/nothing", 404, ""},
      {"/x/..//y/", 307, "/y/"},     {"/p%69ng", 200, ""},
      // Read as they stand, "/\evil.example/x" and "/\/evil.example/ping" lead a browser to that host.
      {"/.//\\evil.example/x", 307, "/%5Cevil.example/x"},
      {"/./\\/evil.example/ping?a=1", 307, "/%5C/evil.example/ping?a=1"},
      {"/\\evil.example/x", 404, ""},
  };
  for (const auto& c : cases) {
    auto reply = agent.roundTrip(request("GET", c.target, ""));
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

TEST_F(RouteTableTest, AsteriskFormIsAnsweredByTheServer) {
  auto options = agent.roundTrip("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_FALSE(options.hasHeader("Access-Control-Allow-Origin"));
  EXPECT_EQ(agent.roundTrip("GET * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 400);
}

TEST_F(RouteTableTest, PreflightIsAnsweredWithoutToken) {
  auto reply = agent.roundTrip(request("OPTIONS", "/quit", "", "", "Access-Control-Request-Private-Network: true\r\n"));
  EXPECT_EQ(reply.status, 204);
  expectCorsHeaders(reply);
  EXPECT_EQ(reply.header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_FALSE(reply.hasHeader("Content-Type"));
  EXPECT_FALSE(reply.hasHeader("Content-Length"));
  for (const char* asked : {"TRUE", "yes"}) {
    auto other = agent.roundTrip(request("OPTIONS", "/quit", "", "",
                                         std::string("Access-Control-Request-Private-Network: ") + asked + "\r\n"));
    EXPECT_FALSE(other.hasHeader("Access-Control-Allow-Private-Network")) << asked;
  }
  auto lower = agent.roundTrip(request("options", "/quit", ""));
  EXPECT_EQ(lower.status, 401);
  EXPECT_EQ(quitsAdmitted, 0);
}

TEST_F(RouteTableTest, TokenCheckAdmitsOnlyTheToken) {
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
    int admittedBefore = quitsAdmitted;
    std::string headers = c.authorization.empty() ? "" : "Authorization: " + fill(c.authorization) + "\r\n";
    auto reply = agent.roundTrip(request("GET", "/quit" + fill(c.query), "", "", headers));
    EXPECT_EQ(quitsAdmitted - admittedBefore, c.admitted ? 1 : 0) << c.authorization << c.query;
    if (c.admitted) {
      EXPECT_EQ(reply.status, 200) << c.authorization << c.query;
      continue;
    }
    EXPECT_EQ(reply.status, 401) << c.authorization << c.query;
    EXPECT_EQ(reply.body, "{\"error\":\"pairing token required\"}\n");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    expectCorsHeaders(reply);
  }
}

TEST_F(RouteTableTest, EveryRouteButPingAndPairIsGuarded) {
  // A request without the token never reaches a handler, so none of these touches a file.
  for (const char* path : {"/drives", "/list", "/scan", "/dirsize", "/search", "/hash", "/read", "/delete",
                           "/move", "/mkdir", "/rmdir", "/write"}) {
    for (const char* method : {"GET", "POST"}) {
      auto reply = agent.roundTrip(request(method, std::string(path) + "?path=%2F", ""));
      EXPECT_EQ(reply.status, 401) << method << " " << path;
      EXPECT_EQ(reply.body, "{\"error\":\"pairing token required\"}\n") << method << " " << path;
    }
  }
  for (const char* path : {"/ping", "/pair"}) {
    EXPECT_NE(agent.roundTrip(request("GET", path, "")).status, 401) << path;
  }
}

TEST_F(RouteTableTest, PairHandsTokenOnlyToTheApp) {
  auto good = agent.roundTrip(request("GET", "/pair", "", "", std::string("Origin: ") + appOrigin + "\r\n"));
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, "{\"token\":\"" + token + "\"}\n");
  for (std::string origin : {std::string(""), std::string(appOrigin) + "/", std::string("https://evil.example")}) {
    std::string headers = origin.empty() ? "" : "Origin: " + origin + "\r\n";
    auto bad = agent.roundTrip(request("GET", "/pair", "", "", headers));
    EXPECT_EQ(bad.status, 403) << origin;
    EXPECT_EQ(bad.body, "{\"error\":\"origin not allowed\"}\n");
    expectCorsHeaders(bad);
  }
  auto preflight = agent.roundTrip(request("OPTIONS", "/pair", "", "", "Origin: https://evil.example\r\n"));
  EXPECT_EQ(preflight.status, 204);
}

}  // namespace
}  // namespace kestrow::testing
