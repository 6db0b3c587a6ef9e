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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// The profile folder of the one user of Wine prefix `prefix` (drive_c/users holds it beside Public).
std::string wineProfileFolder(const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(prefix + "/drive_c/users", error)) {
    if (entry.is_directory() && entry.path().filename() != "Public") return entry.path().string();
  }
  throw std::runtime_error("the Wine prefix " + prefix + " has no user profile folder: make it with wineboot first");
}

// A prefix of its own for one start, from the run's: folders new, Wine's files linked rather than
// copied (the prefix holds hundreds of megabytes of libraries that no start changes), and the
// registry files, which Wine rewrites, copied.
void copyWinePrefix(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file() && entry.path().extension() == ".reg") {
      const fs::path copy = fs::path(to) / entry.path().filename();
      fs::remove(copy);
      fs::copy_file(entry.path(), copy);
    }
  }
}

// Runs Wine's server program for `prefix` with `option` and waits for it: "-k" ends every process
// of the prefix and the server itself, "-w" waits until the server has gone.
void runWineserver(const std::string& prefix, const char* option) {
  const auto& emulator = agentCommand().emulator;
  std::string server = "wineserver";
  if (!emulator.empty() && emulator.front().find('/') != std::string::npos) {
    server = std::filesystem::path(emulator.front()).parent_path() / "wineserver";
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp(server.c_str(), server.c_str(), option, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
}

// True when a Wine server process listens on `port`: under Wine the server, not the program, makes
// and holds every socket.
bool wineserverListensOn(int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command;
    std::getline(std::ifstream(entry.path() / "comm"), command);
    if (command.starts_with("wineserver") && listensOnPort(static_cast<pid_t>(std::stoi(name)), port)) return true;
  }
  return false;
}

// `program` itself when it holds a slash, else the first executable of that name in the test's PATH.
std::string programPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return program;
}

}  // namespace

const AgentCommand& agentCommand() {
  static const AgentCommand command = [] {
    AgentCommand read{KESTROW_AGENT_BINARY, {}, {}};
    if (const char* agent = std::getenv("KESTROW_E2E_AGENT"); agent && *agent) read.agent = agent;
    if (const char* emulator = std::getenv("KESTROW_E2E_EMULATOR")) {
      std::istringstream words(emulator);
      for (std::string word; words >> word;) read.emulator.push_back(word);
    }
    if (const char* prefix = std::getenv("KESTROW_E2E_WINE_PREFIX"); prefix && *prefix) {
      read.winePrefix = prefix;
      if (read.emulator.empty()) {
        throw std::runtime_error("KESTROW_E2E_WINE_PREFIX is set but KESTROW_E2E_EMULATOR names no Wine to run the agent");
      }
    }
    return read;
  }();
  return command;
}

bool agentUnderWine() { return !agentCommand().winePrefix.empty(); }

std::string wirePath(const std::string& path) {
  return agentUnderWine() && path.starts_with('/') ? "Z:" + path : path;
}

std::string agentConfigFolder(const std::string& home) {
  if (agentUnderWine()) return home + "/AppData/Roaming/qtb-kestrow-agent";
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
  const AgentCommand& command = agentCommand();
  if (agentUnderWine()) {
    // The home is a Wine profile folder: a new prefix's, or that of the prefix it stands in.
    if (home && home->empty()) throw std::runtime_error("under Wine an agent cannot be started without a home");
    if (home) {
      winePrefix_ = std::filesystem::path(*home).parent_path().parent_path().parent_path();
      if (!std::filesystem::exists(winePrefix_ + "/system.reg")) {
        throw std::runtime_error("under Wine a home must be the profile folder of a start's prefix, not " + *home);
      }
    } else {
      winePrefix_ = root_.at("wine");
      copyWinePrefix(command.winePrefix, winePrefix_);
    }
    home = wineProfileFolder(winePrefix_);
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
  if (!winePrefix_.empty()) {
    // Quiet, and with nothing Wine would offer to download or add to a desktop menu.
    environment["WINEPREFIX"] = winePrefix_;
    environment["WINEDEBUG"] = "-all";
    environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d";
  }
  for (const auto& [key, value] : extraEnv) environment[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : environment) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> words = command.emulator;
  words.push_back(command.agent);
  words.front() = programPath(words.front());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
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
    ::execve(argv[0], argv.data(), envp.data());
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
  listened_ = answered && !start.portHeldByTest;
  if (answered && !start.portHeldByTest && !listensOnPort(pid_, 47600) &&
      !(agentUnderWine() && wineserverListensOn(47600))) {
    stop();
    throw std::runtime_error("a process other than the agent just started listens on port 47600");
  }
  const bool homeless = (home && home->empty()) || (environment.contains("HOME") && environment["HOME"].empty());
  std::string tokenFile = (homeless ? workDir_ + "/qtb-kestrow-agent" : agentConfigFolder(home_)) + "/token";
  token_ = readFile(tokenFile);
}

AgentProcess::~AgentProcess() {
  stop();
  // The server of the prefix outlives its last program by seconds, holding what it made: it goes
  // before the prefix does, and the port is free once it has.
  if (!winePrefix_.empty() && winePrefix_ == root_.at("wine")) {
    runWineserver(winePrefix_, "-k");
    runWineserver(winePrefix_, "-w");
  }
}

void AgentProcess::stop() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
  }
  // Under Wine the listening socket is the server's, closed a moment after the program has gone.
  if (!winePrefix_.empty() && listened_) {
    for (int waited = 0; waited < 5000; waited += 10) {
      int fd = connectToAgent();
      if (fd < 0) break;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
