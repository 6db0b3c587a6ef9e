// One connection's life: read a request head within the time limit, check it, hand it to the
// handler, complete the reply, then either wait for the next request or close.
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "build_config.h"
#include "core/ascii.h"
#include "core/fence.h"
#include "core/host_check.h"
#include "core/http_server.h"
#include "core/os/socket.h"
#include "core/request_parser.h"

namespace kestrow::http {

namespace beasthttp = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;

// The input buffer starts small, since most requests are a few hundred bytes and an idle
// connection should cost little; it grows when a head or a body needs more room. Bodies are
// received in large reads, so that an upload of gigabytes takes few system calls.
constexpr std::size_t headReadRoom = 4 * 1024;
constexpr std::size_t bodyReadRoom = 256 * 1024;
// Unread body bytes that are discarded after a reply to keep the connection; beyond this the
// connection is closed instead.
constexpr std::size_t drainLimit = 1 << 20;
// Streamed body bytes gathered before they are handed to the socket.
constexpr std::size_t streamFlushBytes = 64 * 1024;

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// "Date: ..." for the current second, formatted once per second and thread.
std::string_view dateHeaderLine() {
  thread_local std::time_t cachedSecond = -1;
  thread_local char line[64];
  thread_local std::size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm parts;
    gmtime_r(&now, &parts);
    length = std::strftime(line, sizeof line, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &parts);
    cachedSecond = now;
  }
  return std::string_view(line, length);
}

void appendDecimal(std::string& out, std::uint64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view trimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `each` with every element of a comma-separated list, white space around it removed.
template <class Each>
void forEachListElement(std::string_view list, Each&& each) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view element = trimOws(list.substr(0, comma));
    if (!element.empty()) each(element);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
}

// A Content-Length beyond this would read as negative wherever a length is taken as signed.
bool exceedsSignedLength(std::string_view digits) {
  constexpr std::string_view largest = "9223372036854775807";
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
}

// Whether the connection may carry another request after this one. "close" in any Connection
// field line ends it; HTTP/1.0 keeps it only when asked to, and never after a Transfer-Encoding,
// whose framing an HTTP/1.0 peer may not share.
bool keepsConnection(const RequestParser& parser) {
  bool close = false;
  bool keepAlive = false;
  bool transferEncoding = false;
  for (const auto& [name, value] : parser.fields()) {
    if (ascii::equalsIgnoringCase(name, "connection")) {
      forEachListElement(value, [&](std::string_view token) {
        if (ascii::equalsIgnoringCase(token, "close")) close = true;
        if (ascii::equalsIgnoringCase(token, "keep-alive")) keepAlive = true;
      });
    } else if (ascii::equalsIgnoringCase(name, "transfer-encoding")) {
      transferEncoding = true;
    }
  }
  if (close) return false;
  if (parser.version() == 10) return keepAlive && !transferEncoding;
  return true;
}

}  // namespace

class Connection {
 public:
  explicit Connection(int socketFd) : socket_(socketFd), in_(headReadRoom) {}

  void serve(const Handler& handler);

  std::expected<std::size_t, BodyError> readBody(char* buffer, std::size_t size);
  bool clientGone() const;
  bool sendAll(std::string_view first, std::string_view second = {}, bool more = false);
  std::optional<std::uint64_t> sendFile(int fd, std::uint64_t count);
  void appendHead(std::string& out, const Reply& reply, std::optional<std::uint64_t> length);

  int version() const { return version_; }
  bool keepAlive() const { return keepAlive_; }

 private:
  enum class HeadOutcome { ready, closeSilently, replied };

  HeadOutcome readHead(Clock::time_point deadline);
  std::optional<int> framingRefusal();
  std::optional<std::size_t> receive(std::optional<Clock::time_point> deadline, std::size_t room);
  void replyAndClose(int status);
  bool finishBody();
  void sendContinueIfExpected();

  sys::Fd socket_;
  std::vector<char> in_;
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  std::optional<RequestParser> parser_;
  int version_ = 11;
  bool keepAlive_ = true;
  bool expectsContinue_ = false;
  bool continueSent_ = false;
  bool bodyBroken_ = false;
};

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

bool Connection::sendAll(std::string_view first, std::string_view second, bool more) {
  return sys::sendAll(socket_.get(), first, second, more).has_value();
}

std::optional<std::uint64_t> Connection::sendFile(int fd, std::uint64_t count) {
  auto sent = sys::sendFile(socket_.get(), fd, count);
  if (!sent) return std::nullopt;
  return *sent;
}

bool Connection::clientGone() const { return sys::peerClosed(socket_.get()); }

void Connection::appendHead(std::string& out, const Reply& reply, std::optional<std::uint64_t> length) {
  out.append(version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  appendDecimal(out, static_cast<std::uint64_t>(reply.status_));
  out.push_back(' ');
  out.append(reasonPhrase(reply.status_));
  out.append("\r\n");
  for (const auto& [name, value] : reply.headers_) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (length) {
    out.append("Content-Length: ");
    appendDecimal(out, *length);
    out.append("\r\n");
  } else if (reply.chunked_) {
    out.append("Transfer-Encoding: chunked\r\n");
  }
  out.append(dateHeaderLine());
  if (reply.closeAfter_ || !keepAlive_) {
    if (version_ == 11) out.append("Connection: close\r\n");
  } else if (version_ == 10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

void Connection::replyAndClose(int status) { Reply(this).sendPlainAndClose(status); }

Connection::HeadOutcome Connection::readHead(Clock::time_point deadline) {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(config::headerLimitBytes));
  parser_->body_limit(boost::none);
  parser_->eager(false);
  for (;;) {
    if (inEnd_ > inStart_) {
      boost::system::error_code ec;
      std::size_t used = parser_->put(boost::asio::buffer(in_.data() + inStart_, inEnd_ - inStart_), ec);
      inStart_ += used;
      if (!ec && parser_->is_header_done()) return HeadOutcome::ready;
      if (ec == beasthttp::error::header_limit) {
        replyAndClose(431);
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

// The framing rules that keep one request from being read as two: the status to refuse the
// request with, or nothing when it may be served.
std::optional<int> Connection::framingRefusal() {
  const RequestParser& request = *parser_;
  int hosts = 0;
  int lengths = 0;
  std::string_view firstLength;
  bool transferEncoding = false;
  std::vector<std::string_view> codings;
  for (auto [name, value] : request.fields()) {
    if (ascii::equalsIgnoringCase(name, "host")) {
      ++hosts;
    } else if (ascii::equalsIgnoringCase(name, "content-length")) {
      if (!allDigits(value) || exceedsSignedLength(value) || (lengths > 0 && value != firstLength)) return 400;
      if (lengths == 0) firstLength = value;
      ++lengths;
    } else if (ascii::equalsIgnoringCase(name, "transfer-encoding")) {
      transferEncoding = true;
      forEachListElement(value, [&](std::string_view coding) { codings.push_back(coding); });
    }
  }
  if (hosts > 1 || (request.version() == 11 && hosts == 0)) return 400;
  if (transferEncoding) {
    if (lengths > 0) return 400;
    if (codings.size() == 1 && ascii::equalsIgnoringCase(codings[0], "chunked")) return std::nullopt;
    // A final "chunked" after other codings is framing we understand but cannot decode.
    if (!codings.empty() && ascii::equalsIgnoringCase(codings.back(), "chunked")) return 501;
    return 400;
  }
  return std::nullopt;
}

void Connection::sendContinueIfExpected() {
  if (expectsContinue_ && !continueSent_) {
    continueSent_ = true;
    sendAll("HTTP/1.1 100 Continue\r\n\r\n");
  }
}

std::expected<std::size_t, BodyError> Connection::readBody(char* buffer, std::size_t size) {
  if (bodyBroken_) return std::unexpected(BodyError::broken);
  if (size == 0) return 0;
  auto& parser = *parser_;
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
        bodyBroken_ = true;
        return std::unexpected(BodyError::broken);
      }
      if (got > 0) return got;
      if (parser.is_done()) return 0;
      if (!ec && used > 0) continue;
    }
    auto received = receive(std::nullopt, bodyReadRoom);
    if (!received) {
      bodyBroken_ = true;
      return std::unexpected(BodyError::broken);
    }
    if (*received == 0) {
      boost::system::error_code ec;
      parser.put_eof(ec);
      if (ec || !parser.is_done()) {
        bodyBroken_ = true;
        return std::unexpected(BodyError::broken);
      }
    }
  }
}

// Discards what the handler left of the body, so that the next request starts where it should.
// False when the connection cannot be kept.
bool Connection::finishBody() {
  if (parser_->is_done()) return true;
  if (bodyBroken_ || (expectsContinue_ && !continueSent_)) return false;
  std::vector<char> sink(bodyReadRoom);
  std::size_t drained = 0;
  while (!parser_->is_done()) {
    auto n = readBody(sink.data(), sink.size());
    if (!n) return false;
    drained += *n;
    if (drained > drainLimit) return false;
  }
  return true;
}

void Connection::serve(const Handler& handler) {
  // The first request's head must arrive within the limit from the accept; later ones from their
  // first byte, however long the connection idled before it.
  auto deadline = Clock::now() + std::chrono::seconds(config::headerTimeoutSeconds);
  for (bool first = true;; first = false) {
    if (!first) {
      if (inEnd_ == inStart_) {
        auto received = receive(std::nullopt, headReadRoom);
        if (!received || *received == 0) return;
      }
      deadline = Clock::now() + std::chrono::seconds(config::headerTimeoutSeconds);
    }
    version_ = 11;
    keepAlive_ = true;
    if (readHead(deadline) != HeadOutcome::ready) return;
    const RequestParser& message = *parser_;
    version_ = message.version() == 10 ? 10 : 11;
    keepAlive_ = keepsConnection(message);
    if (message.version() != 10 && message.version() != 11) {
      replyAndClose(505);
      return;
    }
    if (auto refusal = framingRefusal()) {
      replyAndClose(*refusal);
      return;
    }
    Request request;
    request.method = message.method();
    request.target = message.target();
    request.connection = this;
    request.headers = message.fields();
    std::optional<std::string_view> host;
    for (const auto& [name, value] : request.headers) {
      if (ascii::equalsIgnoringCase(name, "host")) host = value;
    }
    HostVerdict hostVerdict = judgeHost(host, request.target);
    if (hostVerdict == HostVerdict::malformed) {
      replyAndClose(400);
      return;
    }
    expectsContinue_ = version_ == 11 && ascii::equalsIgnoringCase(request.header("Expect"), "100-continue");
    continueSent_ = false;
    bodyBroken_ = false;
    std::string_view target = request.target;
    std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    request.query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    Reply reply(this);
    reply.headOnly_ = request.method == "HEAD";
    try {
      if (hostVerdict == HostVerdict::foreign) {
        reply.setHeader("Content-Type", "application/json");
        reply.send(403, "{\"error\":\"host not allowed\"}\n");
      } else {
        handler(request, reply);
      }
    } catch (...) {
      if (!reply.started()) {
        reply.headers_.clear();
        reply.setHeader("Content-Type", "application/json");
        reply.send(500, "{\"error\":\"internal error\"}\n");
      }
      reply.closeConnection();
    }
    reply.finish();
    if (reply.failed_ || reply.closeAfter() || !keepAlive_) return;
    if (!finishBody()) return;
  }
}

// ---- Request ----

std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii::equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

std::expected<std::size_t, BodyError> Request::readBody(char* buffer, std::size_t size) {
  return connection->readBody(buffer, size);
}

bool Request::clientGone() const { return connection->clientGone(); }

// ---- Reply ----

void Reply::setHeader(std::string_view name, std::string_view value) {
  for (auto& [key, current] : headers_) {
    if (ascii::equalsIgnoringCase(key, name)) {
      current.assign(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(value));
}

void Reply::send(int status, std::string_view body) {
  if (started_) return;
  started_ = true;
  status_ = status;
  bool bodyless = status == 204 || status == 304 || status < 200;
  if (bodyless) body = {};
  declared_ = bodyless ? std::nullopt : std::optional<std::uint64_t>(body.size());
  std::string head;
  head.reserve(256 + 64 * headers_.size());
  connection_->appendHead(head, *this, declared_);
  sent_ = body.size();
  if (headOnly_) body = {};
  if (!connection_->sendAll(head, body)) failed_ = true;
}

void Reply::sendPlainAndClose(int status) {
  std::string text = std::to_string(status);
  text.append(" ").append(reasonPhrase(status));
  setHeader("Content-Type", "text/plain; charset=utf-8");
  closeConnection();
  send(status, text);
}

void Reply::begin(int status, std::optional<std::uint64_t> length) {
  if (started_) return;
  started_ = true;
  status_ = status;
  declared_ = length;
  if (!length) {
    if (connection_->version() == 11) {
      chunked_ = true;
    } else {
      closeAfter_ = true;  // an HTTP/1.0 body without a length ends with the connection
    }
  }
  connection_->appendHead(pending_, *this, declared_);
}

bool Reply::flush() {
  if (failed_) return false;
  if (!pending_.empty()) {
    if (!connection_->sendAll(pending_)) failed_ = true;
    pending_.clear();
  }
  return !failed_;
}

bool Reply::write(std::string_view data) {
  if (!started_) begin(200, std::nullopt);
  if (failed_) return false;
  if (declared_) {
    std::uint64_t room = *declared_ - sent_;
    if (data.size() > room) {
      data = data.substr(0, static_cast<std::size_t>(room));
      closeAfter_ = true;  // the content outgrew what was declared
    }
  }
  if (data.empty()) return true;
  sent_ += data.size();
  if (headOnly_) return true;
  if (chunked_) {
    char size[20];
    auto result = std::to_chars(size, size + sizeof size, data.size(), 16);
    pending_.append(size, result.ptr).append("\r\n").append(data).append("\r\n");
  } else if (data.size() >= streamFlushBytes) {
    // A large piece goes to the socket as it is, behind whatever was buffered.
    if (!connection_->sendAll(pending_, data)) failed_ = true;
    pending_.clear();
    return !failed_;
  } else {
    pending_.append(data);
  }
  if (pending_.size() >= streamFlushBytes) return flush();
  return true;
}

std::optional<std::uint64_t> Reply::sendFile(int fd, std::uint64_t count) {
  if (!started_) begin(200, std::nullopt);
  if (failed_) return std::nullopt;
  if (declared_) count = std::min(count, *declared_ - sent_);
  if (headOnly_) {
    sent_ += count;
    return count;
  }
  if (chunked_) {
    // Chunked bodies need framing around every piece, so they go through the buffer.
    std::vector<char> buffer(streamFlushBytes);
    std::uint64_t done = 0;
    while (done < count) {
      auto n = sys::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done)),
                         "file");
      if (!n || *n == 0) break;
      if (!write(std::string_view(buffer.data(), *n))) return std::nullopt;
      done += *n;
    }
    return done;
  }
  if (!pending_.empty()) {
    if (!connection_->sendAll(pending_, {}, true)) {
      failed_ = true;
      return std::nullopt;
    }
    pending_.clear();
  }
  auto sent = connection_->sendFile(fd, count);
  if (sent) sent_ += *sent;
  return sent;
}

void Reply::finish() {
  if (!started_) {
    send(200, {});
    return;
  }
  if (failed_) return;
  if (chunked_) {
    if (!headOnly_) pending_.append("0\r\n\r\n");
  } else if (declared_ && sent_ < *declared_) {
    closeAfter_ = true;  // the body fell short of what was declared
  }
  flush();
}

}  // namespace kestrow::http

namespace kestrow::http {

void serveConnection(int socketFd, const Handler& handler) {
  // Whatever escapes serving ends this connection alone; the socket closes with `connection`.
  fenced("connection", [&] {
    Connection connection(socketFd);
    connection.serve(handler);
  });
}

}  // namespace kestrow::http
