#include "core/http/reply_stream.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/http_date.h"
#include "core/http/http_message.h"
#include "core/os/socket.h"

namespace kestrow::http {

namespace {

// Streamed body bytes gathered before they are handed to the socket.
constexpr std::size_t streamFlushBytes = 64 * 1024;
// What a connection keeps of its reply buffers between replies: room for a usual reply's head and
// a small body; a streamed reply's buffer of streamFlushBytes and more is given back.
constexpr std::size_t keptReplyRoom = 4 * 1024;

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
    const std::string text = "Date: " + http_date::imfFixdate(static_cast<std::int64_t>(now)) + "\r\n";
    length = std::min(text.size(), sizeof line);
    std::copy_n(text.data(), length, line);
    cachedSecond = now;
  }
  return std::string_view(line, length);
}

}  // namespace

void ReplyBuffers::release() {
  if (headerLines.capacity() > keptReplyRoom) std::string().swap(headerLines);
  if (out.capacity() > keptReplyRoom) std::string().swap(out);
}

ReplyStream::ReplyStream(ReplyContext context, ReplyBuffers& buffers) : context_(context), buffers_(&buffers) {
  buffers.headerLines.clear();
  buffers.out.clear();
}

void ReplyStream::appendHead(std::string& out) const {
  out.append(context_.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  ascii::appendDecimal(out, static_cast<std::uint64_t>(status_));
  out.push_back(' ');
  out.append(reasonPhrase(status_));
  out.append("\r\n");
  out.append(buffers_->headerLines);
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

bool ReplyStream::sendNow(std::string_view first, std::string_view second, bool more) {
  reachedClient_ = true;
  if (!sys::sendAll(context_.socket, first, second, more)) failed_ = true;
  return !failed_;
}

void ReplyStream::setHeader(std::string_view name, std::string_view value) {
  std::string& lines = buffers_->headerLines;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t colon = lines.find(':', at);
    std::size_t end = lines.find("\r\n", colon);
    if (ascii::equalsIgnoringCase(std::string_view(lines).substr(at, colon - at), name)) {
      lines.replace(colon + 2, end - (colon + 2), value);
      return;
    }
    at = end + 2;
  }
  lines.append(name).append(": ").append(value).append("\r\n");
}

void ReplyStream::send(int status, std::string_view body) {
  if (started_) return;
  started_ = true;
  status_ = status;
  bool bodyless = status == 204 || status == 304 || status < 200;
  if (bodyless) body = {};
  declared_ = bodyless ? std::nullopt : std::optional<std::uint64_t>(body.size());
  std::string& head = buffers_->out;
  appendHead(head);
  sent_ = body.size();
  if (context_.headOnly) body = {};
  sendNow(head, body);
  head.clear();
}

void ReplyStream::sendPlainAndClose(int status) {
  std::string text = std::to_string(status);
  text.append(" ").append(reasonPhrase(status));
  setHeader("Content-Type", "text/plain; charset=utf-8");
  closeConnection();
  send(status, text);
}

void ReplyStream::begin(int status, std::optional<std::uint64_t> length) {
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
  appendHead(buffers_->out);
}

bool ReplyStream::flush() {
  if (failed_) return false;
  std::string& pending = buffers_->out;
  if (!pending.empty()) {
    sendNow(pending);
    pending.clear();
  }
  return !failed_;
}

bool ReplyStream::write(std::string_view data) {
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
  std::string& pending = buffers_->out;
  if (chunked_) {
    ascii::appendHex(pending, data.size());
    pending.append("\r\n").append(data).append("\r\n");
  } else if (data.size() >= streamFlushBytes) {
    // A large piece goes to the socket as it is, behind whatever was buffered.
    sendNow(pending, data);
    pending.clear();
    return !failed_;
  } else {
    pending.append(data);
  }
  if (pending.size() >= streamFlushBytes) return flush();
  return true;
}

std::optional<std::uint64_t> ReplyStream::sendFile(int fd, std::uint64_t count) {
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
  std::string& pending = buffers_->out;
  if (!pending.empty()) {
    if (!sendNow(pending, {}, true)) return std::nullopt;
    pending.clear();
  }
  auto sent = sys::sendFile(context_.socket, fd, count);
  if (!sent) return std::nullopt;
  sent_ += *sent;
  return *sent;
}

void ReplyStream::finish() {
  if (abandoned_) return;
  if (!started_) {
    send(200, {});
    return;
  }
  if (failed_) return;
  if (chunked_) {
    if (!context_.headOnly) buffers_->out.append("0\r\n\r\n");
  } else if (declared_ && sent_ < *declared_) {
    closeAfter_ = true;  // the body fell short of what was declared
  }
  flush();
}

// The handler's writer passes each step to the connection's side of the reply.
void Reply::setHeader(std::string_view name, std::string_view value) { stream_->setHeader(name, value); }
void Reply::send(int status, std::string_view body) { stream_->send(status, body); }
void Reply::sendPlainAndClose(int status) { stream_->sendPlainAndClose(status); }
void Reply::begin(int status, std::optional<std::uint64_t> length) { stream_->begin(status, length); }
bool Reply::write(std::string_view data) { return stream_->write(data); }
std::optional<std::uint64_t> Reply::sendFile(int fd, std::uint64_t count) { return stream_->sendFile(fd, count); }
void Reply::closeConnection() { stream_->closeConnection(); }
void Reply::abandon() { stream_->abandon(); }

}  // namespace kestrow::http
