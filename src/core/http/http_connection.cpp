// One connection's life as a few plain steps: read a request, hand it to the handler, complete the
// reply, then decide whether the connection carries another request. Each request gets a fresh
// exchange (its parser and what its head settled); only the socket, the unread input and the room
// of the head and reply buffers outlive it.
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "build_config.h"
#include "core/base/ascii.h"
#include "core/base/fence.h"
#include "core/http/host_check.h"
#include "core/http/http_server.h"
#include "core/os/socket.h"
#include "core/http/reply_stream.h"
#include "core/http/request_head.h"
#include "core/http/request_parser.h"

namespace kestrow::http {

namespace beasthttp = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;

// The input buffer starts small, since most requests are a few hundred bytes and an idle
// connection should cost little; it grows when a head or a body needs more room. Bodies are
// received in large reads, so that an upload of gigabytes takes few system calls.
constexpr std::size_t headReadRoom = 4 * 1024;
constexpr std::size_t bodyReadRoom = 256 * 1024;
// The limits (head time and size, chunk-size line, body drained, input kept) are those of
// build_config.h.

// True when `input` starts with a well-formed request line whose version is HTTP/d.d: the parser
// refuses every version but 1.0 and 1.1 with the same error as a malformed one, and only the former
// is a version this server does not speak rather than a request it cannot read.
bool namesOtherHttpVersion(std::string_view input) {
  std::size_t lineEnd = input.find("\r\n");
  if (lineEnd == std::string_view::npos) return false;
  std::string_view line = input.substr(0, lineEnd);
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last || line.find(' ', first + 1) != last) return false;
  std::string_view version = line.substr(last + 1);
  return version.size() == 8 && version.starts_with("HTTP/") && ascii::isDigit(version[5]) && version[6] == '.' &&
         ascii::isDigit(version[7]);
}

}  // namespace

// One request's state, built fresh for each request on the connection.
struct Exchange {
  explicit Exchange(HeadStore& store) : parser(store) {}

  RequestParser parser;
  int version = 11;
  bool keepAlive = true;
  HostVerdict host = HostVerdict::loopback;
  bool expectsContinue = false;
  bool continueSent = false;
  bool bodyBroken = false;
  bool replyDone = false;
};

class Connection {
 public:
  Connection(int socketFd, std::chrono::milliseconds headTime)
      : socket_(socketFd), in_(headReadRoom), headTime_(headTime) {}

  void serve(const Handler& handler);

  std::expected<std::size_t, BodyError> readBody(char* buffer, std::size_t size);
  bool clientGone() const { return sys::peerClosed(socket_.get()); }
  bool clientUnreachable() const { return sys::peerUnreachable(socket_.get()); }

 private:
  enum class HeadOutcome { ready, closeSilently, replied };

  bool awaitNextRequest();
  std::optional<Request> readRequest(Clock::time_point deadline);
  HeadOutcome readHead(Clock::time_point deadline);
  void handle(Request& request, const Handler& handler, ReplyStream& reply);
  bool finishBody();
  std::optional<int> chunkFramingRefusal() const;
  void refuseBody(int status);
  void releaseSpareInput();

  ReplyContext replyContext(bool headOnly = false) const;
  void replyAndClose(int status);
  std::optional<std::size_t> receive(std::optional<Clock::time_point> deadline, std::size_t room);
  void sendContinueIfExpected();
  // Received bytes not yet taken by the parser.
  std::string_view pendingInput() const { return {in_.data() + inStart_, inEnd_ - inStart_}; }

  sys::Fd socket_;
  std::vector<char> in_;
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  // Room for one request's head and one reply's text, kept from request to request.
  HeadStore headStore_;
  ReplyBuffers replyBuffers_;
  std::optional<Exchange> exchange_;
  std::chrono::milliseconds headTime_;
};

void Connection::serve(const Handler& handler) {
  // The first request's head must arrive within the limit from the accept; later ones from their
  // first byte, however long the connection idled before it.
  auto deadline = Clock::now() + headTime_;
  for (;;) {
    auto request = readRequest(deadline);
    if (!request) return;
    ReplyStream reply(replyContext(request->method == "HEAD"), replyBuffers_);
    handle(*request, handler, reply);
    reply.finish();
    exchange_->replyDone = true;
    if (reply.endsConnection() || !finishBody()) return;
    exchange_.reset();
    headStore_.release();
    replyBuffers_.release();
    releaseSpareInput();
    if (!awaitNextRequest()) return;
    deadline = Clock::now() + headTime_;
  }
}

void Connection::releaseSpareInput() {
  std::size_t pending = inEnd_ - inStart_;
  if (in_.size() <= config::keptInputBytes) return;
  std::vector<char> kept(std::max(headReadRoom, pending));
  std::memcpy(kept.data(), in_.data() + inStart_, pending);
  in_.swap(kept);
  inStart_ = 0;
  inEnd_ = pending;
}

// Waits, without a time limit, for the first byte of the next request. False once the client has
// closed the connection or it failed.
bool Connection::awaitNextRequest() {
  if (inEnd_ > inStart_) return true;
  auto received = receive(std::nullopt, headReadRoom);
  return received && *received > 0;
}

// Reads the next request's head and checks it. Nothing when the connection is to close: the client
// went away, or the request could not be served and has had its reply.
std::optional<Request> Connection::readRequest(Clock::time_point deadline) {
  exchange_.emplace(headStore_);
  if (readHead(deadline) != HeadOutcome::ready) return std::nullopt;
  Exchange& exchange = *exchange_;
  const RequestParser& message = exchange.parser;
  exchange.version = message.version();  // 10 or 11: the parser takes no other
  const HeadFacts& facts = message.facts();
  exchange.keepAlive = keepsConnection(facts, exchange.version);
  if (auto refusal = framingRefusal(facts, exchange.version)) {
    replyAndClose(*refusal);
    return std::nullopt;
  }
  Request request(*this);
  request.method = message.method();
  request.target = message.target();
  request.headers = message.fields();
  exchange.host = judgeHost(message.host(), request.target);
  if (exchange.host == HostVerdict::malformed) {
    replyAndClose(400);
    return std::nullopt;
  }
  exchange.expectsContinue = exchange.version == 11 && facts.expectsContinue;
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.query = question == std::string_view::npos ? std::string_view() : request.target.substr(question + 1);
  return request;
}

// Hands the request to the handler, or refuses it when it names a host other than this one. A
// handler that throws gets a 500 in place of whatever it had begun, unless part of that reached
// the client already; either way the connection closes after it.
void Connection::handle(Request& request, const Handler& handler, ReplyStream& reply) {
  Reply writer(reply);
  try {
    if (exchange_->host == HostVerdict::foreign) {
      writer.setHeader("Content-Type", "application/json");
      writer.send(403, "{\"error\":\"host not allowed\"}\n");
    } else {
      handler(request, writer);
    }
  } catch (...) {
    if (reply.reachedClient()) {
      reply.abandon();
    } else {
      reply = ReplyStream(replyContext(request.method == "HEAD"), replyBuffers_);
      reply.closeConnection();
      reply.setHeader("Content-Type", "application/json");
      reply.send(500, "{\"error\":\"internal error\"}\n");
    }
  }
}

// The server's own refusal. It has buffers of its own: it may cut into a handler's reply (a body
// that breaks its framing while the handler reads it), whose text must stay as it was.
void Connection::replyAndClose(int status) {
  ReplyBuffers buffers;
  ReplyStream(replyContext(), buffers).sendPlainAndClose(status);
}

ReplyContext Connection::replyContext(bool headOnly) const {
  return ReplyContext{socket_.get(), exchange_->version, exchange_->keepAlive, headOnly};
}

// Reads more bytes into the input buffer, with at least `room` bytes free for them, waiting at most
// until `deadline` when one is given. Nothing on time-out or failure; 0 at end of stream.
std::optional<std::size_t> Connection::receive(std::optional<Clock::time_point> deadline, std::size_t room) {
  if (inStart_ == inEnd_) {
    inStart_ = inEnd_ = 0;
  } else if (in_.size() - inEnd_ < room && inStart_ > 0) {
    std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
    inEnd_ -= inStart_;
    inStart_ = 0;
  }
  if (in_.size() - inEnd_ < room) in_.resize(std::max(in_.size() * 2, inEnd_ + room));
  for (;;) {
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      auto ready = sys::waitReadable(socket_.get(), static_cast<int>(std::min<long long>(left, 60000)));
      if (!ready) return std::nullopt;
      if (!*ready) continue;
    }
    auto n = sys::receive(socket_.get(), in_.data() + inEnd_, in_.size() - inEnd_);
    if (!n) return std::nullopt;
    inEnd_ += *n;
    return *n;
  }
}

Connection::HeadOutcome Connection::readHead(Clock::time_point deadline) {
  RequestParser& parser = exchange_->parser;
  parser.header_limit(static_cast<std::uint32_t>(config::headerLimitBytes));
  parser.body_limit(boost::none);
  parser.eager(false);
  for (;;) {
    if (inEnd_ > inStart_) {
      boost::system::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(in_.data() + inStart_, inEnd_ - inStart_), ec);
      inStart_ += used;
      if (!ec && parser.is_header_done()) return HeadOutcome::ready;
      if (ec == beasthttp::error::header_limit) {
        replyAndClose(431);
        return HeadOutcome::replied;
      }
      if (ec == beasthttp::error::bad_version && namesOtherHttpVersion(pendingInput())) {
        replyAndClose(505);
        return HeadOutcome::replied;
      }
      if (ec && ec != beasthttp::error::need_more) {
        replyAndClose(400);
        return HeadOutcome::replied;
      }
      if (!ec && used > 0) continue;
      if (inEnd_ - inStart_ > config::headerLimitBytes) {
        replyAndClose(431);
        return HeadOutcome::replied;
      }
    }
    auto received = receive(deadline, headReadRoom);
    if (!received || *received == 0) return HeadOutcome::closeSilently;
  }
}

void Connection::sendContinueIfExpected() {
  if (exchange_->expectsContinue && !exchange_->continueSent) {
    exchange_->continueSent = true;
    (void)sys::sendAll(socket_.get(), "HTTP/1.1 100 Continue\r\n\r\n");
  }
}

std::expected<std::size_t, BodyError> Connection::readBody(char* buffer, std::size_t size) {
  if (exchange_->bodyBroken) return std::unexpected(BodyError::broken);
  if (size == 0) return 0;
  auto& parser = exchange_->parser;
  if (parser.is_done()) return 0;
  sendContinueIfExpected();
  for (;;) {
    if (parser.is_done()) return 0;
    parser.setBodyBuffer(buffer, size);
    if (inEnd_ > inStart_) {
      boost::system::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(in_.data() + inStart_, inEnd_ - inStart_), ec);
      inStart_ += used;
      std::size_t got = size - parser.bodyRoom();
      if (ec == beasthttp::error::need_buffer) ec = {};
      if (ec && ec != beasthttp::error::need_more) {
        exchange_->bodyBroken = true;
        return std::unexpected(BodyError::broken);
      }
      if (got > 0) return got;
      if (parser.is_done()) return 0;
      if (!ec && used > 0) continue;
      if (auto refusal = chunkFramingRefusal()) {
        refuseBody(*refusal);
        return std::unexpected(BodyError::broken);
      }
    }
    auto received = receive(std::nullopt, bodyReadRoom);
    if (!received) {
      exchange_->bodyBroken = true;
      return std::unexpected(BodyError::broken);
    }
    if (*received == 0) {
      boost::system::error_code ec;
      parser.put_eof(ec);
      if (ec || !parser.is_done()) {
        exchange_->bodyBroken = true;
        return std::unexpected(BodyError::broken);
      }
    }
  }
}

// The parser takes a chunk-size line, and the trailer section after the last chunk, only once they
// are whole, so while it waits on them they pile up in the input buffer. Both are bounded: a
// chunk-size line with its extensions by config::chunkLineLimitBytes, the trailer section by the head's limit.
std::optional<int> Connection::chunkFramingRefusal() const {
  if (!exchange_->parser.chunked()) return std::nullopt;
  std::string_view pending = pendingInput();
  // The line ending of the chunk before stays unread until the next chunk-size line is whole.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  std::size_t lineEnd = pending.find('\n');
  if (lineEnd == std::string_view::npos) {
    return pending.size() > config::chunkLineLimitBytes ? std::optional<int>(400) : std::nullopt;
  }
  // A whole line left unread is the last chunk's: the parser waits for the end of the trailers.
  return pending.size() - (lineEnd + 1) > config::headerLimitBytes ? std::optional<int>(431) : std::nullopt;
}

// Ends the request on a body that cannot be read: with the refusal when no reply has gone out yet,
// then by closing. The handler's own reply to the broken body finds the connection shut for
// writing, so the client sees the refusal alone.
void Connection::refuseBody(int status) {
  exchange_->bodyBroken = true;
  if (!exchange_->replyDone) replyAndClose(status);
  sys::shutdownWrite(socket_.get());
}

// Discards what the handler left of the body, so that the next request starts where it should.
// False when the connection cannot be kept.
bool Connection::finishBody() {
  if (exchange_->parser.is_done()) return true;
  if (exchange_->bodyBroken || (exchange_->expectsContinue && !exchange_->continueSent)) return false;
  std::vector<char> sink(bodyReadRoom);
  std::size_t drained = 0;
  while (!exchange_->parser.is_done()) {
    auto n = readBody(sink.data(), sink.size());
    if (!n) return false;
    drained += *n;
    if (drained > config::drainLimitBytes) return false;
  }
  return true;
}

std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii::equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

const QueryParams& Request::params() const {
  if (!params_) params_.emplace(query);
  return *params_;
}

std::expected<std::size_t, BodyError> Request::readBody(char* buffer, std::size_t size) {
  return connection_->readBody(buffer, size);
}

bool Request::clientGone() const { return connection_->clientGone(); }
bool Request::clientUnreachable() const { return connection_->clientUnreachable(); }

void serveConnection(int socketFd, const Handler& handler, std::chrono::milliseconds headTime) {
  // Whatever escapes serving ends this connection alone; the socket closes with `connection`.
  fenced("connection", [&] {
    Connection connection(socketFd, headTime);
    connection.serve(handler);
  });
}

}  // namespace kestrow::http
