#include "agent_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.h"
#include "core/os/platform_rules.h"

namespace kestrow::testing {

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string agentConfigFolder(const std::string& home) {
  std::string base = config::osName == "darwin" ? platform::rules::darwinConfigFolder(home)
                                                : platform::rules::linuxConfigFolder("", home);
  return base + "/qtb-kestrow-agent";
}

std::string buildPlatform() {
  std::string os(config::osName), arch(config::archName);
  EXPECT_TRUE(os == "linux" || os == "darwin") << os;
  EXPECT_TRUE(arch == "amd64" || arch == "arm64") << arch;
  return os + "/" + arch;
}

namespace {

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

// Writes a stand-in command that records its arguments, one per line, and exits 0.
void writeRecorder(const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  std::ofstream out(path);
  out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" << folder << "/" << name
      << ".calls\"\necho --- >> \"" << folder << "/" << name << ".calls\"\n";
  out.close();
  ::chmod(path.c_str(), 0755);
}

}  // namespace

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

AgentProcess::AgentProcess(std::optional<std::string> home, std::map<std::string, std::string> extraEnv,
                           std::map<std::string, std::string> standIns) {
  char pattern[] = "/tmp/kestrow-e2e-XXXXXX";
  root_ = ::mkdtemp(pattern);
  home_ = home ? *home : root_ + "/home";
  workDir_ = root_ + "/work";
  scratch_ = root_ + "/scratch";
  std::filesystem::create_directories(workDir_);
  std::filesystem::create_directories(scratch_);
  if (!home || !home->empty()) std::filesystem::create_directories(home_);
  std::string bin = root_ + "/bin";
  std::filesystem::create_directories(bin);
  for (const char* name : {"xdg-open", "systemctl", "open", "launchctl"}) writeRecorder(bin, name);
  for (const auto& [name, body] : standIns) {
    std::string path = bin + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  // The agent's whole environment: nothing of the test's own reaches it.
  std::map<std::string, std::string> environment{{"PATH", bin + ":/usr/bin:/bin"}};
  if (!home || !home->empty()) environment["HOME"] = home_;
  for (const auto& [key, value] : extraEnv) environment[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : environment) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string out = root_ + "/stdout", err = root_ + "/stderr";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::chdir(workDir_.c_str());
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::signal(SIGPIPE, SIG_DFL);  // the test ignores it (see Client::sendRaw); the agent must do so itself
    char* argv[] = {const_cast<char*>(KESTROW_AGENT_BINARY), nullptr};
    ::execve(KESTROW_AGENT_BINARY, argv, envp.data());
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connectToAgent();
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string tokenFile =
      (home && home->empty() ? workDir_ + "/qtb-kestrow-agent" : agentConfigFolder(home_)) + "/token";
  token_ = readWhole(tokenFile);
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

int AgentProcess::waitExit(int timeoutMs) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string AgentProcess::calls(const std::string& name) const { return readWhole(root_ + "/bin/" + name + ".calls"); }

std::string AgentProcess::stdoutText() const { return readWhole(root_ + "/stdout"); }
std::string AgentProcess::stderrText() const { return readWhole(root_ + "/stderr"); }

Client::Client() : fd_(connectToAgent()) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to the agent");
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::sendRaw(const std::string& bytes) {
  // Sending on a connection the agent has closed must fail, not end the test run. Not every system
  // has a flag for that on each send, so the test process ignores SIGPIPE.
  static const bool pipeSignalIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, 0);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool Client::fill(int timeoutMs) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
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

RawReply roundTrip(const std::string& rawRequest) {
  Client client;
  client.sendRaw(rawRequest);
  auto reply = client.readReply();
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
