// Runs the built agent as a child process with a private HOME and working folder; tests speak raw
// HTTP to it with the client of support/http_client.h, so that replies can be compared byte for byte.
// The agent may also be another build of it run through an emulator, the Windows one under Wine
// among them (see AgentCommand).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {

// The program the tests start, read once from the environment. By default the build's own agent,
// executed as it is. KESTROW_E2E_AGENT names another build of it (the Windows .exe), and
// KESTROW_E2E_EMULATOR a command that runs it, its words split at spaces, the agent's path then
// given as its next argument ("/usr/lib/wine/wine64"). KESTROW_E2E_WINE_PREFIX names a Wine prefix
// made for the run: the agent is then a Windows program under Wine, and each start gets a prefix of
// its own copied from that one (its profile folder is the start's home, its Task Scheduler its own),
// so that no start sees another's token or login item.
struct AgentCommand {
  std::string agent;
  std::vector<std::string> emulator;
  std::string winePrefix;  // empty unless the agent runs under Wine
};
const AgentCommand& agentCommand();

// True when the agent under test is the Windows build run under Wine.
bool agentUnderWine();

// The path on the wire that names the local path `path` for the agent under test: `path` itself,
// or under Wine the same path on Wine's drive Z:, which maps the whole Linux tree ("/tmp/x" is
// "Z:/tmp/x").
std::string wirePath(const std::string& path);

// The agent's own folder in the user configuration folder of `home` (XDG_CONFIG_HOME unset), where
// the agent's system puts it: under .config on Linux, Library/Application Support on macOS, and
// AppData/Roaming of the profile folder on Windows.
std::string agentConfigFolder(const std::string& home);

// How an agent is started, beyond its environment.
struct AgentStart {
  // The test itself holds the port (another agent, a foreign listener) and wants to see what the new
  // agent does about it. Otherwise a busy port fails the start at once, and once the port answers
  // it must be the new agent listening there.
  bool portHeldByTest = false;
  // Standard output is a pipe whose reading end is closed before the agent writes anything.
  bool stdoutReaderGone = false;
  // Arguments given after the program's name.
  std::vector<std::string> arguments = {};
  // The agent's hard limit on open descriptors, when not 0 (it cannot raise its own past it).
  unsigned openFileLimit = 0;
  // The account (user and group id alike) the agent runs as, when the test runs as root: its home,
  // working folder and scratch folder are given to that account first.
  std::optional<uid_t> account = std::nullopt;
  // When set, the name of a stand-in (see AgentProcess): the agent is started by a parent of its own
  // that ends once that stand-in has recorded a call, and is then taken over by process 1 (see
  // support/orphan_start.h; only where canStartOrphans()). pid() is then not the agent's.
  std::string parentEndsOnceCalled = {};
  // Folders made below the test's working folder, where the agent then starts: a relative path that
  // climbs ("../..") stays inside the test's own folders.
  std::string workBelow = {};
};

// The two ways an agent finds no home folder: HOME unset, and HOME set to the empty text. Tests of
// what a homeless agent does run over both.
struct HomelessStart {
  const char* name;
  std::optional<std::string> home;  // as AgentProcess takes it
  std::map<std::string, std::string> env;
};
inline const HomelessStart homelessStarts[] = {
    {"HOME unset", std::string(""), {}},
    {"HOME empty", std::nullopt, {{"HOME", ""}}},
};

class AgentProcess {
 public:
  // Starts the agent; `home` may be empty to start it with HOME unset. Waits for the port (at most
  // 30 s, or until the agent ends). Under Wine the home is the profile folder of the start's own Wine
  // prefix; a home given must be such a folder (another start's home()), whose prefix is then used. `standIns` replaces the recording stand-in named by a key
  // (xdg-open, systemctl, open, launchctl) with a shell script whose body is the value. Throws,
  // leaving no process behind, when the port is busy before the start or another process answers.
  explicit AgentProcess(std::optional<std::string> home = std::nullopt,
                        std::map<std::string, std::string> extraEnv = {},
                        std::map<std::string, std::string> standIns = {}, AgentStart start = {});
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
  // Waits for the process to end and returns its exit status, or -1 on time-out (or when the test
  // ended it).
  int waitExit(int timeoutMs);

 private:
  void stop();

  ScratchFolder root_{"e2e"};
  std::string home_, workDir_, scratch_, token_;
  std::string winePrefix_;  // under Wine, the prefix the agent runs in
  bool listened_ = false;   // the agent itself was found listening on the port
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitStatus_ = -1;  // once exited_, unless the test ended the process itself
};

// Sends one request on a new connection and reads the reply.
RawReply roundTrip(const std::string& rawRequest);

}  // namespace kestrow::testing
