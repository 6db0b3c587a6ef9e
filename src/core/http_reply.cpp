// A reply's bytes on the wire: the status line and headers, then a body sent whole, streamed with a
// declared length, chunked, or ended by the connection's close (HTTP/1.0).
#include <ctime>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/http_message.h"
#include "core/os/socket.h"

namespace kestrow::http {

namespace {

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

}  // namespace

void Reply::appendHead(std::string& out) const {
  out.append(context_.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  ascii::appendDecimal(out, static_cast<std::uint64_t>(status_));
  out.push_back(' ');
  out.append(reasonPhrase(status_));
  out.append("\r\n");
  for (const auto& [name, value] : headers_) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (declared_) {
    out.append("Content-Length: ");
    ascii::appendDecimal(out, *declared_);
    out.append("\r\n");
  } else if (chunked_) {
    out.append("Transfer-Encoding: chunked\r\n");
  }
  out.append(dateHeaderLine());
  if (closeAfter_ || !context_.keepConnection) {
    if (context_.version == 11) out.append("Connection: close\r\n");
  } else if (context_.version == 10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

bool Reply::sendNow(std::string_view first, std::string_view second, bool more) {
  if (!sys::sendAll(context_.socket, first, second, more)) failed_ = true;
  return !failed_;
}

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
  appendHead(head);
  sent_ = body.size();
  if (context_.headOnly) body = {};
  sendNow(head, body);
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
    if (context_.version == 11) {
      chunked_ = true;
    } else {
      closeAfter_ = true;  // an HTTP/1.0 body without a length ends with the connection
    }
  }
  appendHead(pending_);
}

bool Reply::flush() {
  if (failed_) return false;
  if (!pending_.empty()) {
    sendNow(pending_);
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
  if (context_.headOnly) return true;
  if (chunked_) {
    ascii::appendHex(pending_, data.size());
    pending_.append("\r\n").append(data).append("\r\n");
  } else if (data.size() >= streamFlushBytes) {
    // A large piece goes to the socket as it is, behind whatever was buffered.
    sendNow(pending_, data);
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
  if (context_.headOnly) {
    sent_ += count;
    return count;
  }
  if (!declared_) {
    // A body without a length may be chunked, which needs framing around every piece, and its
    // file may be one the kernel's path cannot read; it goes through the buffer.
    std::vector<char> buffer(streamFlushBytes);
    std::uint64_t done = 0;
    while (done < count) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), count - done));
      auto n = sys::read(fd, buffer.data(), step, "file");
      if (!n || *n == 0) break;
      if (!write(std::string_view(buffer.data(), *n))) return std::nullopt;
      done += *n;
    }
    return done;
  }
  if (!pending_.empty()) {
    if (!sendNow(pending_, {}, true)) return std::nullopt;
    pending_.clear();
  }
  auto sent = sys::sendFile(context_.socket, fd, count);
  if (!sent) return std::nullopt;
  sent_ += *sent;
  return *sent;
}

void Reply::finish() {
  if (!started_) {
    send(200, {});
    return;
  }
  if (failed_) return;
  if (chunked_) {
    if (!context_.headOnly) pending_.append("0\r\n\r\n");
  } else if (declared_ && sent_ < *declared_) {
    closeAfter_ = true;  // the body fell short of what was declared
  }
  flush();
}

}  // namespace kestrow::http
