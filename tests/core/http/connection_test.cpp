// Request framing, connection persistence and the host check, served in process through the
// agent's route table: what a client sees for well-formed, malformed and ambiguous requests.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/routes.h"
#include "support/expected_texts.h"
#include "support/http_harness.h"

namespace kestrow::testing {
namespace {

constexpr std::size_t bodyLimit = 1 << 20;
const std::string token = "0123456789abcdef0123456789abcdef";

class ConnectionTest : public ::testing::Test {
 protected:
  void expectServing() { EXPECT_EQ(agent.roundTrip(request("GET", "/ping", "")).status, 200); }

  // How many requests were answered on one connection that carried `raw`.
  int repliesOnOneConnection(const std::string& raw) {
    Client client = agent.connect();
    client.sendRaw(raw);
    int replies = 0;
    while (auto reply = client.readReply(false, 2000)) {
      ++replies;
      if (reply->closed) break;
    }
    return replies;
  }

  Router table = buildRouteTable(token);
  InProcessServer agent{[this](http::Request& request, http::Reply& reply) { table.route(request, reply); }};
};

TEST_F(ConnectionTest, KeepAliveServesRequestsInOrderAndHttp10Closes) {
  Client client = agent.connect();
  client.sendRaw(request("GET", "/ping", "") + request("GET", "/nothing", "") + request("HEAD", "/ping", ""));
  EXPECT_EQ(client.readReply()->status, 200);
  EXPECT_EQ(client.readReply()->status, 404);
  auto head = client.readReply(true);
  ASSERT_TRUE(head);
  // A HEAD reply declares the length the GET body would have.
  EXPECT_EQ(head->header("Content-Length"), std::to_string(pingBodyText(runningPlatform(), true).size()));
  EXPECT_FALSE(client.closedWithin(200));

  Client old = agent.connect();
  old.sendRaw("GET /ping HTTP/1.0\r\n\r\n");
  auto reply = old.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, "HTTP/1.0 200 OK");
  EXPECT_TRUE(old.closedWithin(2000));

  Client oldKept = agent.connect();
  oldKept.sendRaw("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto kept = oldKept.readReply();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->header("Connection"), "keep-alive");
  oldKept.sendRaw("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(oldKept.readReply()->status, 200);
}

// A connection reuses the room of one request's head and one reply's text for the next: neither
// a header sent nor one set may outlive its request.
TEST_F(ConnectionTest, NothingOfOneRequestCarriesIntoTheNext) {
  struct Step {
    std::string raw;
    int status;
    std::vector<std::string> headerNames;  // of the reply, in order
  };
  const std::vector<std::string> cors = {"Access-Control-Allow-Origin", "Vary", "Access-Control-Allow-Headers",
                                         "Access-Control-Allow-Methods"};
  auto with = [](std::vector<std::string> names, std::initializer_list<std::string> more) {
    names.insert(names.end(), more);
    return names;
  };
  const Step steps[] = {
      {request("GET", "/drives", token, "", "X-Long: " + std::string(20000, 'v') + "\r\n"), 200,
       with(cors, {"Content-Type", "Content-Length", "Date"})},
      {request("GET", "/drives", ""), 401, with(cors, {"Content-Type", "Content-Length", "Date"})},
      {request("GET", "//ping?x=1", ""), 307, {"Location", "Content-Length", "Date"}},
      {request("GET", "/nothing", ""), 404, {"Content-Type", "X-Content-Type-Options", "Content-Length", "Date"}},
      {request("OPTIONS", "/ping", "", "", "Access-Control-Request-Private-Network: true\r\n"), 204,
       with(cors, {"Access-Control-Allow-Private-Network", "Date"})},
      {request("OPTIONS", "/ping", ""), 204, with(cors, {"Date"})},
      {request("GET", "/ping", ""), 200, with(cors, {"Content-Type", "Content-Length", "Date"})},
  };
  Client client = agent.connect();
  for (const auto& step : steps) {
    client.sendRaw(step.raw);
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << step.raw.substr(0, 40);
    EXPECT_EQ(reply->status, step.status) << step.raw.substr(0, 40);
    std::vector<std::string> names;
    for (const auto& [name, value] : reply->headers) names.push_back(name);
    EXPECT_EQ(names, step.headerNames) << step.raw.substr(0, 40);
  }
}

TEST_F(ConnectionTest, MalformedAndAmbiguousRequestsGet400AndClose) {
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
    Client client = agent.connect();
    client.sendRaw(raw);
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << raw;
    EXPECT_EQ(reply->status, status) << raw;
    EXPECT_FALSE(reply->hasHeader("Access-Control-Allow-Origin")) << raw;
    EXPECT_TRUE(client.closedWithin(2000)) << raw;
  }
  // Two equal lengths are one length.
  auto same = agent.roundTrip("POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(same.status, 200);
}

TEST_F(ConnectionTest, VersionsOtherThan10And11Get505AndMalformedOnesGet400) {
  const std::pair<std::string, int> cases[] = {
      {"GET /ping HTTP/1.2\r\nHost: 127.0.0.1\r\n\r\n", 505},
      {"GET /ping HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505},
      {"GET /ping HTTP/0.9\r\n\r\n", 505},
      {"GET /ping HTTP/1.10\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"GET /ping HTTP/1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"GET /ping HTTPS/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"GET /p ing HTTP/1.2\r\nHost: 127.0.0.1\r\n\r\n", 400},  // a space in the target
  };
  for (const auto& [raw, status] : cases) {
    Client client = agent.connect();
    client.sendRaw(raw + request("GET", "/ping", ""));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << raw;
    EXPECT_EQ(reply->status, status) << raw;
    if (status == 505) {
      EXPECT_EQ(reply->statusLine, "HTTP/1.1 505 HTTP Version Not Supported") << raw;
      EXPECT_EQ(reply->body, "505 HTTP Version Not Supported") << raw;
      EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8") << raw;
      EXPECT_EQ(reply->header("Connection"), "close") << raw;
    }
    EXPECT_TRUE(client.closedWithin(2000)) << raw;
    EXPECT_EQ(client.readAvailable(100), "") << raw;  // the request behind it was not served
  }
}

// A body that the route never read is discarded up to a limit so that the connection can go on;
// past the limit, or when the client still waits for "100 Continue", the connection closes. Either
// way the body's bytes must never be read as the next request.
TEST_F(ConnectionTest, UnreadBodyIsDrainedOrTheConnectionCloses) {
  struct Case {
    std::string what;
    std::string raw;  // the first request, its body included
    int status;
    bool nextServed;
  };
  // Bodies that look like requests: read as a head, they would be answered.
  auto bodyOf = [](std::size_t size) {
    std::string filler = request("GET", "/nothing", "");
    std::string body;
    while (body.size() < size) body += filler;
    body.resize(size);
    return body;
  };
  const std::string wrongToken = "ffffffffffffffffffffffffffffffff";
  const std::string awaitingContinue =
      "POST /delete HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n";
  const Case cases[] = {
      {"401 with a body", request("POST", "/delete", wrongToken, bodyOf(100)), 401, true},
      {"401 with a chunked body",
       "POST /delete HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nGET /\r\n0\r\n\r\n", 401,
       true},
      {"/write without a path, 1 MiB", request("POST", "/write", token, bodyOf(bodyLimit)), 400, true},
      {"/write without a path, 1 MiB + 1", request("POST", "/write", token, bodyOf(bodyLimit + 1)), 400, false},
      {"401 to a client awaiting 100 Continue", awaitingContinue, 401, false},
      {"401 to a client awaiting 100 Continue that sent its body anyway", awaitingContinue + bodyOf(100), 401, false},
  };
  for (const auto& c : cases) {
    Client client = agent.connect();
    client.sendRaw(c.raw + request("GET", "/ping", ""));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->status, c.status) << c.what;
    if (c.nextServed) {
      auto next = client.readReply();
      ASSERT_TRUE(next) << c.what;
      EXPECT_EQ(next->status, 200) << c.what;
      EXPECT_TRUE(next->body.starts_with("{\"app\":")) << c.what;
      EXPECT_FALSE(client.closedWithin(200)) << c.what;
    } else {
      EXPECT_TRUE(client.closedWithin(5000)) << c.what;
      EXPECT_EQ(client.readAvailable(100), "") << c.what;
    }
  }
}

// A handler that throws gets a 500 and the connection closes, also when it had begun a reply that
// has not reached the client yet; once part of it has, the reply is left unfinished, so that the
// client cannot take the part for the whole.
TEST(ThrowingHandlerTest, Gets500OrAnUnfinishedReplyAndTheConnectionCloses) {
  const std::string flushedPart(100 * 1024, 'x');  // more than a reply keeps before sending
  InProcessServer agent{[&](http::Request& request, http::Reply& reply) {
    if (request.path != "/before-start") {
      reply.begin(200, std::nullopt);
      reply.write(request.path == "/after-small-write" ? std::string_view("part") : flushedPart);
    }
    throw std::runtime_error("handler failed");
  }};
  for (std::string path : {"/before-start", "/after-small-write"}) {
    Client client = agent.connect();
    client.sendRaw(request("GET", path, "") + request("GET", path, ""));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 500 Internal Server Error") << path;
    EXPECT_EQ(reply->body, "{\"error\":\"internal error\"}\n") << path;
    EXPECT_EQ(reply->header("Content-Type"), "application/json") << path;
    EXPECT_EQ(reply->header("Connection"), "close") << path;
    EXPECT_TRUE(client.closedWithin(2000)) << path;
    EXPECT_EQ(client.readAvailable(100), "") << path;
  }
  Client client = agent.connect();
  client.sendRaw(request("GET", "/after-flushed-write", ""));
  std::string received = client.readAvailable(2000);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 200);
  EXPECT_NE(received.find(flushedPart), std::string::npos);
  EXPECT_FALSE(received.ends_with("0\r\n\r\n"));
  EXPECT_TRUE(client.closedWithin(2000));
}

TEST_F(ConnectionTest, OversizedHeaderGets431) {
  Client client = agent.connect();
  std::string big = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1100000, 'x') + "\r\n\r\n";
  client.sendRaw(big);
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
  EXPECT_TRUE(client.closedWithin(2000));
}

TEST_F(ConnectionTest, FieldsOfAnyLengthWithinTheHeadAreServed) {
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
    Client client = agent.connect();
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

TEST_F(ConnectionTest, CloseOnAnyConnectionLineAndTransferEncodingInOldRequestsEndTheConnection) {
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

TEST_F(ConnectionTest, OnlyRequestsNamingTheLoopbackAreServed) {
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
      Client client = agent.connect();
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
  EXPECT_EQ(agent.roundTrip("GET /ping HTTP/1.0\r\n\r\n").status, 200);
}

TEST_F(ConnectionTest, JsonBodyLimitHoldsWhereTheFirstValueEnds) {
  // The value ends exactly at the limit, or one byte past it; spaces before it count. The route
  // refuses the empty path before it looks at any file.
  const std::string value = "{\"path\":\"\"}";
  for (std::size_t end : {bodyLimit, bodyLimit + 1, bodyLimit + 5000}) {
    std::string body = std::string(end - value.size(), ' ') + value + "   trailing";
    bool fits = end <= bodyLimit;
    for (bool chunked : {false, true}) {
      std::string raw;
      if (chunked) {
        // Small pieces of odd sizes: the verdict must not depend on how the bytes arrive.
        raw = "POST /delete HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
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
        raw = request("POST", "/delete", token, body);
      }
      Client client = agent.connect();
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

TEST_F(ConnectionTest, ContentLengthBeyondSignedRangeIsRefused) {
  const std::pair<std::string, int> cases[] = {
      {"9223372036854775808", 400},
      {"18446744073709551616", 400},
      {"0009223372036854775807", 0},  // the largest signed length, with leading zeros: framing accepts it
  };
  for (const auto& [length, status] : cases) {
    Client client = agent.connect();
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

// The head limit lowered to a second, so that it shows without waiting the agent's own ten: it runs
// from the first byte of each request, however slowly the bytes come, and never while a connection
// idles between requests.
TEST(HeadTimeLimitTest, CutsTricklingAndSilentClientsButNotIdleOnes) {
  using namespace std::chrono;
  constexpr milliseconds limit(1000);
  Router table = buildRouteTable(token);
  InProcessServer agent([&](http::Request& request, http::Reply& reply) { table.route(request, reply); }, limit);

  auto started = steady_clock::now();
  Client silent = agent.connect();
  Client trickle = agent.connect();
  const std::string head = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::size_t sent = 0;
  while (!trickle.closedWithin(100) && sent < head.size()) trickle.sendRaw(std::string(1, head[sent++]));
  auto elapsed = steady_clock::now() - started;
  EXPECT_LT(sent, head.size()) << "the whole head trickled in unhindered";
  EXPECT_GE(elapsed, limit - milliseconds(50));
  EXPECT_LT(elapsed, limit + milliseconds(2000));  // slack for a loaded machine
  EXPECT_TRUE(silent.closedWithin(1000));
  EXPECT_EQ(silent.readAvailable(10), "");

  Client idle = agent.connect();
  idle.sendRaw(request("GET", "/ping", ""));
  ASSERT_TRUE(idle.readReply());
  EXPECT_FALSE(idle.closedWithin(static_cast<int>(2 * limit.count())));
  // The next head, in two pieces well within the limit counted from its own first byte.
  const std::string next = request("GET", "/ping", "");
  idle.sendRaw(next.substr(0, 1));
  EXPECT_FALSE(idle.closedWithin(static_cast<int>(limit.count() / 4)));
  idle.sendRaw(next.substr(1));
  auto later = idle.readReply();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
}

}  // namespace
}  // namespace kestrow::testing
