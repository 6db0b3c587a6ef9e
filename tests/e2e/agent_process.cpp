#include "agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

RawReply roundTrip(const std::string& rawRequest) { return roundTrip(Client(), rawRequest); }

}  // namespace kestrow::testing
