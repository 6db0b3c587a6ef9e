#include "support/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kestrow::testing {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

int connectToAgent() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // agents started later must not hold the connection
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(47600);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string RawReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool RawReply::hasHeader(const std::string& name) const {
  for (const auto& entry : headers) {
    if (equalsIgnoringCase(entry.first, name)) return true;
  }
  return false;
}

Client::Client() : fd_(connectToAgent()) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to the agent");
}

Client::Client(int connectedSocket) : fd_(connectedSocket) {}

Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), eof_(other.eof_) {}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::sendRaw(std::string_view bytes, int timeoutMs) {
  // Sending on a connection the server has closed must fail, not end the test run. Not every system
  // has a flag for that on each send, so the test process ignores SIGPIPE.
  static const bool pipeSignalIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd_, static_cast<short>(POLLOUT | (eof_ ? 0 : POLLIN)), 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;  // nothing moved within the time limit
    if ((p.revents & POLLIN) && !eof_) receiveSome(MSG_DONTWAIT);
    if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return;  // the server has gone
      }
    }
  }
}

void Client::finishSending() { ::shutdown(fd_, SHUT_WR); }

// Appends what one receive brings; false when nothing came, and at the end of the connection.
bool Client::receiveSome(int flags) {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, flags);
  if (n > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) eof_ = true;
  return false;
}

bool Client::fill(int timeoutMs) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  return receiveSome(0);
}

std::string Client::readAvailable(int timeoutMs) {
  while (fill(timeoutMs)) {
  }
  std::string all = std::move(buffer_);
  buffer_.clear();
  return all;
}

std::uint64_t Client::streamBody(std::uint64_t length, const std::function<void(std::string_view)>& sink,
                                 int timeoutMs) {
  std::uint64_t done = std::min<std::uint64_t>(length, buffer_.size());
  if (done > 0) sink(std::string_view(buffer_.data(), static_cast<std::size_t>(done)));
  buffer_.erase(0, static_cast<std::size_t>(done));
  std::vector<char> chunk(1 << 20);
  while (done < length && !eof_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) break;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    ssize_t n = ::recv(fd_, chunk.data(), want, 0);
    if (n <= 0) {
      eof_ = true;
      break;
    }
    sink(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
  return done;
}

bool Client::closedWithin(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!eof_ && std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    fill(static_cast<int>(std::max<long long>(1, left.count())));
  }
  return eof_;
}

std::optional<RawReply> Client::readReply(bool headOnly, int timeoutMs) {
  std::size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(timeoutMs)) return std::nullopt;
  }
  RawReply reply;
  std::string head = buffer_.substr(0, headEnd);
  buffer_.erase(0, headEnd + 4);
  std::istringstream lines(head);
  std::getline(lines, reply.statusLine);
  if (!reply.statusLine.empty() && reply.statusLine.back() == '\r') reply.statusLine.pop_back();
  reply.status = std::atoi(reply.statusLine.substr(9, 3).c_str());
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  if (headOnly || reply.status == 204 || reply.status == 304 || reply.status < 200) return reply;
  if (reply.hasHeader("Content-Length")) {
    std::size_t length = std::stoull(reply.header("Content-Length"));
    while (buffer_.size() < length) {
      if (!fill(timeoutMs)) {
        reply.body = std::move(buffer_);
        buffer_.clear();
        reply.closed = eof_;
        return reply;
      }
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  } else if (equalsIgnoringCase(reply.header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill(timeoutMs)) return reply;
      }
      std::size_t size = std::stoull(buffer_.substr(0, lineEnd), nullptr, 16);
      while (buffer_.size() < lineEnd + 2 + size + 2) {
        if (!fill(timeoutMs)) return reply;
      }
      reply.body.append(buffer_, lineEnd + 2, size);
      buffer_.erase(0, lineEnd + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    while (fill(timeoutMs)) {
    }
    reply.body = std::move(buffer_);
    buffer_.clear();
  }
  reply.closed = eof_;
  return reply;
}

std::string request(const std::string& method, const std::string& target, const std::string& token,
                    const std::string& body, const std::string& extraHeaders) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47600\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  text += extraHeaders;
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  return text;
}

RawReply roundTrip(Client connection, const std::string& rawRequest) {
  connection.sendRaw(rawRequest);
  auto reply = connection.readReply();
  if (!reply) throw std::runtime_error("no reply");
  return *reply;
}

std::string encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace kestrow::testing
