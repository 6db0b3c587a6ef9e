// Runs the built agent as a child process with a private HOME and working folder, and speaks raw
// HTTP to it, so that replies can be compared byte for byte.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::testing {

struct RawReply {
  std::string statusLine;                       // "HTTP/1.1 200 OK"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                             // de-chunked
  bool closed = false;                          // the agent closed the connection after it
  std::string header(const std::string& name) const;  // first value, letter case ignored; "" if absent
  bool hasHeader(const std::string& name) const;
};

// The agent's own folder in the user configuration folder of `home` (XDG_CONFIG_HOME unset), where
// the build's system puts it: under .config on Linux, Library/Application Support on macOS.
std::string agentConfigFolder(const std::string& home);

// The build's "os/arch" as the banner shows it, checked to be one the agent is built for.
std::string buildPlatform();

class AgentProcess {
 public:
  // Starts the agent; `home` may be empty to start it with HOME unset. Waits for the port (at most
  // 30 s, or until the agent ends). `standIns` replaces the recording stand-in named by a key
  // (xdg-open, systemctl, open, launchctl) with a shell script whose body is the value.
  explicit AgentProcess(std::optional<std::string> home = std::nullopt,
                        std::map<std::string, std::string> extraEnv = {},
                        std::map<std::string, std::string> standIns = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  const std::string& home() const { return home_; }
  const std::string& workDir() const { return workDir_; }
  const std::string& scratch() const { return scratch_; }  // a folder for test fixtures
  // What the recording stand-in `name` was called with: each argument on a line, "---" after each call.
  std::string calls(const std::string& name) const;
  const std::string& token() const { return token_; }
  std::string stdoutText() const;
  std::string stderrText() const;
  pid_t pid() const { return pid_; }
  // Waits for the process to end and returns its exit status, or -1 on time-out.
  int waitExit(int timeoutMs);

 private:
  std::string root_, home_, workDir_, scratch_, token_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// One connection to the agent.
class Client {
 public:
  Client();  // connects to 127.0.0.1:47600
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void sendRaw(const std::string& bytes);
  // Reads one reply; `headOnly` for replies to HEAD requests.
  std::optional<RawReply> readReply(bool headOnly = false, int timeoutMs = 10000);
  // True when the agent closed the connection within `timeoutMs` (reading nothing more).
  bool closedWithin(int timeoutMs);
  std::string readAvailable(int timeoutMs);
  // After readReply(true): hands up to `length` body bytes to `sink` piece by piece, never holding
  // them all, and returns how many came before the connection ended or went quiet for `timeoutMs`.
  std::uint64_t streamBody(std::uint64_t length, const std::function<void(std::string_view)>& sink,
                           int timeoutMs = 10000);
  int fd() const { return fd_; }

 private:
  bool fill(int timeoutMs);
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// A GET (or other method) with the token in the Authorization header.
std::string request(const std::string& method, const std::string& target, const std::string& token,
                    const std::string& body = "", const std::string& extraHeaders = "");

// Sends one request on a new connection and reads the reply.
RawReply roundTrip(const std::string& rawRequest);

// Percent-encodes a query value.
std::string encode(const std::string& text);

}  // namespace kestrow::testing
