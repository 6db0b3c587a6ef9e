#include "agent_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "build_config.h"
#include "core/os/platform_rules.h"
#include "support/files.h"
#include "support/orphan_start.h"
#include "support/process_files.h"
#include "support/stand_ins.h"

namespace kestrow::testing {

namespace {

// The exit status of a process that ended, or 128 plus the signal that ended it.
int exitStatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// True when the agent at the other end of `client` answers GET /ping before `deadline`.
bool answersPing(Client client, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const int leftMs = static_cast<int>(std::max<std::int64_t>(left.count(), 1));
  client.sendRaw(request("GET", "/ping", ""), leftMs);
  auto reply = client.readReply(false, leftMs);
  return reply && reply->status == 200;
}

}  // namespace

std::string agentConfigFolder(const std::string& home) {
  std::string base = config::osName == "darwin" ? platform::rules::darwinConfigFolder(home)
                                                : platform::rules::linuxConfigFolder("", home);
  return base + "/qtb-kestrow-agent";
}

AgentProcess::AgentProcess(std::optional<std::string> home, std::map<std::string, std::string> extraEnv,
                           std::map<std::string, std::string> standIns, AgentStart start) {
  // A leftover agent, or the user's own, would otherwise answer every request of the test.
  if (!start.portHeldByTest) {
    if (int fd = connectToAgent(); fd >= 0) {
      ::close(fd);
      throw std::runtime_error("port 47600 is already in use before the agent under test started: "
                               "stop the agent or program that holds it");
    }
  }
  home_ = home ? *home : root_.at("home");
  workDir_ = root_.at("work");
  if (!start.workBelow.empty()) workDir_ += "/" + start.workBelow;
  scratch_ = root_.at("scratch");
  std::filesystem::create_directories(workDir_);
  std::filesystem::create_directories(scratch_);
  if (!home || !home->empty()) std::filesystem::create_directories(home_);
  std::string bin = root_.at("bin");
  std::filesystem::create_directories(bin);
  for (const char* name : {"xdg-open", "systemctl", "open", "launchctl"}) writeRecordingStandIn(bin, name);
  for (const auto& [name, body] : standIns) writeStandIn(bin, name, body);

  // The agent's whole environment: nothing of the test's own reaches it.
  std::map<std::string, std::string> environment{{"PATH", bin + ":/usr/bin:/bin"}};
  if (!home || !home->empty()) environment["HOME"] = home_;
  for (const auto& [key, value] : extraEnv) environment[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : environment) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<char*> argv{const_cast<char*>(KESTROW_AGENT_BINARY)};
  for (auto& argument : start.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int outPipe[2] = {-1, -1};
  if (start.stdoutReaderGone && ::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  std::string out = root_.at("stdout"), err = root_.at("stderr");
  if (start.account) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      (void)::lchown(entry.path().c_str(), *start.account, *start.account);
    }
    (void)::chown(root_.path().c_str(), *start.account, *start.account);
  }
  auto runAgent = [&] {
    ::chdir(workDir_.c_str());
    int outFd = start.stdoutReaderGone ? outPipe[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (start.stdoutReaderGone) ::close(outPipe[0]);
    if (start.openFileLimit != 0) {
      rlimit limit{start.openFileLimit, start.openFileLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (start.account && (::setgroups(0, nullptr) != 0 || ::setgid(*start.account) != 0 || ::setuid(*start.account) != 0)) {
      ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);  // the test ignores it (see Client::sendRaw); the agent must do so itself
    ::execve(KESTROW_AGENT_BINARY, argv.data(), envp.data());
    ::_exit(127);
  };
  if (start.parentEndsOnceCalled.empty()) {
    pid_ = ::fork();
    if (pid_ == 0) runAgent();
  } else {
    pid_ = startOrphanedLater(runAgent, bin + "/" + start.parentEndsOnceCalled + ".calls");
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (start.stdoutReaderGone) {
    // Both ends go here: the agent holds the only writing end, and nobody the reading one.
    ::close(outPipe[0]);
    ::close(outPipe[1]);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool answered = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connectToAgent();
    if (fd >= 0) {
      // The agent takes its port before it prints its banner and registers its login item: it has
      // started once it answers there. A holder of the test's own need not speak HTTP.
      answered = start.portHeldByTest || answersPing(Client(fd), deadline);
      break;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitStatus_ = exitStatusOf(status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (answered && !start.portHeldByTest && !listensOnPort(pid_, 47600)) {
    stop();
    throw std::runtime_error("a process other than the agent just started listens on port 47600");
  }
  const bool homeless = (home && home->empty()) || (environment.contains("HOME") && environment["HOME"].empty());
  std::string tokenFile = (homeless ? workDir_ + "/qtb-kestrow-agent" : agentConfigFolder(home_)) + "/token";
  token_ = readFile(tokenFile);
}

AgentProcess::~AgentProcess() { stop(); }

void AgentProcess::stop() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
  }
}

int AgentProcess::waitExit(int timeoutMs) {
  if (exited_) return exitStatus_;
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitStatus_ = exitStatusOf(status);
      return exitStatus_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

std::string AgentProcess::calls(const std::string& name) const { return recordedCalls(root_.at("bin"), name); }

std::string AgentProcess::stdoutText() const { return readFile(root_.at("stdout")); }
std::string AgentProcess::stderrText() const { return readFile(root_.at("stderr")); }

RawReply roundTrip(const std::string& rawRequest) { return roundTrip(Client(), rawRequest); }

}  // namespace kestrow::testing
