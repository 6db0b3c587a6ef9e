// The desktop steps of start-up seen from outside: the banner on standard output, the browser
// hand-off, the login item and its registering, and their failures. The agent does these the
// build's system's way: xdg-open and a systemd user unit enabled with systemctl on Linux, open and
// a launchd job loaded with launchctl on macOS.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "agent_process.h"
#include "build_config.h"
#include "support/eventually.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {
namespace {

const bool onMacOS = config::osName == "darwin";
const std::string opener = onMacOS ? "open" : "xdg-open";          // hands the pairing URL to the browser
const std::string serviceManager = onMacOS ? "launchctl" : "systemctl";
const std::string loginItemName =
    onMacOS ? "com.dravemont.qtbkestrowagent.plist" : "com.dravemont.qtbkestrowagent.service";
// The folders that only the login item needs under the home folder, outermost first; the last
// holds it.
const std::vector<std::string> loginItemFolders =
    onMacOS ? std::vector<std::string>{"Library/LaunchAgents"}
            : std::vector<std::string>{".config/systemd", ".config/systemd/user"};

std::string loginItemFile(const std::string& home) { return home + "/" + loginItemFolders.back() + "/" + loginItemName; }

// What the service manager stand-in records when the login item at `file` is registered.
std::string registration(const std::string& file) {
  return (onMacOS ? "load\n" + file : "--user\nenable\n" + loginItemName) + "\n---\n";
}

mode_t creationMask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Waits for a stand-in that runs in the background to finish its record, which ends with "---".
std::string callsAfterAWhile(const AgentProcess& agent, const std::string& name) {
  eventually([&] { return agent.calls(name).ends_with("---\n"); });
  return agent.calls(name);
}

// A home folder that outlives one agent, for runs that find things already there.
struct SharedHome {
  ScratchFolder folder{"home"};
  const std::string& path = folder.path();
  // Writes `file`, somewhere under `path`, and the folders it needs.
  void put(const std::string& file, const std::string& content, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    writeFile(file, content, mode);
  }
};

// The login item for the agent under test, whose path holds no character either format escapes.
std::string expectedLoginItem() {
  return onMacOS ? launchdJobText(KESTROW_AGENT_BINARY) : systemdUnitText(KESTROW_AGENT_BINARY);
}

std::string expectedBanner(const std::string& token, bool firstRun) {
  return bannerText(runningPlatform(), token, firstRun);
}

TEST(DesktopTest, FirstRunPrintsSixteenLinesOpensTheBrowserAndWritesTheLoginItem) {
  AgentProcess agent;
  ASSERT_EQ(agent.token().size(), 32u);
  std::string url = "https://kestrow.example/app/kestrow#qtb-agent=" + agent.token();
  EXPECT_EQ(agent.stdoutText(), expectedBanner(agent.token(), true));
  // The opener, whose arguments every account can read, is handed a private page that forwards
  // to the pairing URL, never the token itself.
  const std::string page = agentConfigFolder(agent.home()) + "/pair.html";
  EXPECT_EQ(callsAfterAWhile(agent, opener), "file://" + page + "\n---\n");
  EXPECT_EQ(modeOf(page), 0600u);
  EXPECT_NE(readFile(page).find("<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"), std::string::npos);
  EXPECT_EQ(agent.stderrText(), "");

  std::string file = loginItemFile(agent.home());
  EXPECT_EQ(readFile(file), expectedLoginItem());
  EXPECT_EQ(modeOf(file), 0644 & ~creationMask());
  for (const auto& folder : loginItemFolders) {
    EXPECT_EQ(modeOf(agent.home() + "/" + folder), 0755 & ~creationMask()) << folder;
  }
  EXPECT_EQ(agent.calls(serviceManager), registration(file));
  // Nothing of the other system's runs.
  for (const char* name : {"xdg-open", "systemctl", "open", "launchctl"}) {
    if (name != opener && name != serviceManager) {
      EXPECT_EQ(agent.calls(name), "") << name;
    }
  }
}

TEST(DesktopTest, LaterRunPrintsFourteenLinesOpensNothingAndRewritesTheLoginItem) {
  SharedHome home;
  const std::string token = "a stored token of some length";
  home.put(agentConfigFolder(home.path) + "/token", token, 0600);
  const std::string file = loginItemFile(home.path);
  home.put(file, "an older login item\n", 0600);
  // A pairing page left by a first run that ended within its minute.
  const std::string page = agentConfigFolder(home.path) + "/pair.html";
  home.put(page, "an older page", 0600);
  AgentProcess agent(home.path);
  EXPECT_FALSE(std::filesystem::exists(page));
  EXPECT_EQ(agent.stdoutText(), expectedBanner(token, false));
  // The login item is written in full at every start; an existing file keeps its mode.
  EXPECT_EQ(readFile(file), expectedLoginItem());
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(agent.calls(serviceManager), registration(file));
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(agent.calls(opener), "");
}

TEST(DesktopTest, LoginItemPlaceUnderAnAbsoluteXdgConfigHome) {
  SharedHome config;
  AgentProcess agent(std::nullopt, {{"XDG_CONFIG_HOME", config.path}});
  if (onMacOS) {
    // launchd reads jobs from the home folder's Library only: the variable changes nothing.
    EXPECT_EQ(readFile(loginItemFile(agent.home())), expectedLoginItem());
    EXPECT_TRUE(std::filesystem::is_empty(config.path));
  } else {
    // systemd reads user units from the configuration folder, which the variable moves.
    EXPECT_EQ(readFile(config.path + "/systemd/user/" + loginItemName), expectedLoginItem());
    EXPECT_FALSE(std::filesystem::exists(agent.home() + "/.config/systemd"));
  }
}

TEST(DesktopTest, AutostartFailuresArePrintedAndTheAgentServes) {
  SharedHome blocked;
  const std::string blocker = blocked.path + "/" + loginItemFolders.front();
  blocked.put(blocker, "a file where a folder should be");
  struct Case {
    std::optional<std::string> home;
    std::map<std::string, std::string> env;
    std::string message;
  };
  std::vector<Case> cases;
  for (const auto& start : homelessStarts) cases.push_back({start.home, start.env, "$HOME is not defined"});
  cases.push_back({blocked.path, {}, "mkdir " + blocker + ": not a directory"});
  for (const auto& c : cases) {
    AgentProcess agent(c.home, c.env);
    EXPECT_EQ(agent.stderrText(), "autostart setup failed (non-fatal): " + c.message + "\n") << c.message;
    EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200) << c.message;
    EXPECT_EQ(agent.calls(serviceManager), "") << c.message;
    // The banner and the browser hand-off still happen.
    EXPECT_NE(agent.stdoutText().find("First run"), std::string::npos) << c.message;
    EXPECT_NE(callsAfterAWhile(agent, opener), "") << c.message;
  }
  // Without HOME nothing but the token and the pairing page lands anywhere.
  AgentProcess unset(std::string(""));
  callsAfterAWhile(unset, opener);  // the page is written before the opener is started
  std::vector<std::string> made;
  for (const auto& item : std::filesystem::recursive_directory_iterator(unset.workDir())) {
    made.push_back(item.path().string().substr(unset.workDir().size()));
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"/qtb-kestrow-agent", "/qtb-kestrow-agent/pair.html",
                                            "/qtb-kestrow-agent/token"}));
}

TEST(DesktopTest, FailingOpenerAndServiceManagerAreIgnored) {
  // Each says when it is done, after its noise and just before its failing status.
  AgentProcess agent(std::nullopt, {}, {{opener, "echo noise; echo more >&2; echo --- >> \"$0.calls\"; exit 3"},
                                        {serviceManager, "echo noise; echo more >&2; echo --- >> \"$0.calls\"; exit 1"}});
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  EXPECT_EQ(callsAfterAWhile(agent, opener), "---\n");
  EXPECT_EQ(agent.calls(serviceManager), "---\n");
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  EXPECT_EQ(agent.stderrText(), "");
  EXPECT_EQ(agent.stdoutText().find("noise"), std::string::npos);
}

TEST(DesktopTest, HangingServiceManagerIsKilledAfterTenSeconds) {
  // The stand-in records its process id, then becomes a sleep of a minute.
  auto started = std::chrono::steady_clock::now();
  AgentProcess agent(std::nullopt, {}, {{serviceManager, "echo $$ >> \"$0.calls\"; exec sleep 60"}});
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(25));
  // Killed and reaped: no process, not even a zombie, is left under that id.
  pid_t pid = std::stoi(agent.calls(serviceManager));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(agent.stderrText(), "");
}

TEST(DesktopTest, OpenerLeavesNoZombie) {
  AgentProcess agent(std::nullopt, {}, {{opener, "printf '%s\\n---\\n' $$ >> \"$0.calls\""}});
  pid_t pid = std::stoi(callsAfterAWhile(agent, opener));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; }));
}

// The banner goes to a standard output nobody reads any more (a terminal closed, a pipe's reader
// gone): the write fails, and the agent serves all the same.
TEST(DesktopTest, StandardOutputWhoseReaderHasGoneStopsNothing) {
  AgentProcess agent(std::nullopt, {}, {}, {.stdoutReaderGone = true});
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  EXPECT_EQ(agent.waitExit(0), -1);
  EXPECT_EQ(agent.stderrText(), "");
}

}  // namespace
}  // namespace kestrow::testing
