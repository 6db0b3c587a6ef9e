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

namespace kestrow::testing {
namespace {

const std::string rule(56, '=');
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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t fileMode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

mode_t creationMask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string bannerMiddle(const std::string& token, const std::string& runLines) {
  return rule + "\n"
         "  QTB Kestrow Local Agent  v1.0.2  (" + buildPlatform() + ")\n" + rule + "\n"
         "  This lets your Quintabel Secure Kestrow browse this\n"
         "  computer's drives in the browser. Keep this window open\n"
         "  while you're using it.\n"
         "\n" + runLines + "\n"
         "  Manual pairing code (only if asked):\n"
         "        " + token + "\n"
         "\n"
         "  Listening on http://127.0.0.1:47600 (this computer only).\n" + rule + "\n";
}

// Waits a little for a stand-in that runs in the background to finish its record, which ends
// with "---".
std::string callsAfterAWhile(const AgentProcess& agent, const std::string& name) {
  for (int i = 0; i < 300 && !agent.calls(name).ends_with("---\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return agent.calls(name);
}

// A home folder that outlives one agent, for runs that find things already there.
struct SharedHome {
  std::string path;
  SharedHome() {
    char pattern[] = "/tmp/kestrow-home-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~SharedHome() { std::filesystem::remove_all(path); }
  // Writes `file`, somewhere under `path`, and the folders it needs.
  void put(const std::string& file, const std::string& content, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << content;
    ::chmod(file.c_str(), mode);
  }
};

// The login item for the agent under test, whose path holds no character either format escapes.
std::string expectedLoginItem() {
  if (onMacOS) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Label</key>\n\t<string>com.dravemont.qtbkestrowagent</string>\n"
           "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" KESTROW_AGENT_BINARY "</string>\n\t</array>\n"
           "\t<key>RunAtLoad</key>\n\t<true/>\n\t<key>KeepAlive</key>\n\t<true/>\n"
           "</dict>\n</plist>\n";
  }
  return "[Unit]\nDescription=QTB Kestrow Local Agent\n\n[Service]\nExecStart=\"" KESTROW_AGENT_BINARY
         "\"\nRestart=always\nRestartSec=5\nStandardOutput=null\n\n[Install]\nWantedBy=default.target\n";
}

TEST(DesktopTest, FirstRunPrintsSixteenLinesOpensTheBrowserAndWritesTheLoginItem) {
  AgentProcess agent;
  ASSERT_EQ(agent.token().size(), 32u);
  std::string url = "https://kestrow.example/app/kestrow#qtb-agent=" + agent.token();
  EXPECT_EQ(agent.stdoutText(), bannerMiddle(agent.token(),
                                             "  First run \xE2\x80\x94 opening your kestrow in the browser to pair\n"
                                             "  automatically. If it doesn't open, go to:\n"
                                             "    " + url + "\n"));
  EXPECT_EQ(callsAfterAWhile(agent, opener), url + "\n---\n");
  EXPECT_EQ(agent.stderrText(), "");

  std::string file = loginItemFile(agent.home());
  EXPECT_EQ(readFile(file), expectedLoginItem());
  EXPECT_EQ(fileMode(file), 0644 & ~creationMask());
  for (const auto& folder : loginItemFolders) {
    EXPECT_EQ(fileMode(agent.home() + "/" + folder), 0755 & ~creationMask()) << folder;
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
  AgentProcess agent(home.path);
  EXPECT_EQ(agent.stdoutText(),
            bannerMiddle(token, "  Already paired on this computer \xE2\x80\x94 just open your kestrow.\n"));
  // The login item is written in full at every start; an existing file keeps its mode.
  EXPECT_EQ(readFile(file), expectedLoginItem());
  EXPECT_EQ(fileMode(file), 0600u);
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
  const Case cases[] = {
      {std::string(""), {}, "$HOME is not defined"},
      {std::nullopt, {{"HOME", ""}}, "$HOME is not defined"},
      {blocked.path, {}, "mkdir " + blocker + ": not a directory"},
  };
  for (const auto& c : cases) {
    AgentProcess agent(c.home, c.env);
    EXPECT_EQ(agent.stderrText(), "autostart setup failed (non-fatal): " + c.message + "\n") << c.message;
    EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200) << c.message;
    EXPECT_EQ(agent.calls(serviceManager), "") << c.message;
    // The banner and the browser hand-off still happen.
    EXPECT_NE(agent.stdoutText().find("First run"), std::string::npos) << c.message;
    EXPECT_NE(callsAfterAWhile(agent, opener), "") << c.message;
  }
  // Without HOME nothing but the token lands anywhere.
  AgentProcess unset(std::string(""));
  std::vector<std::string> made;
  for (const auto& item : std::filesystem::recursive_directory_iterator(unset.workDir())) {
    made.push_back(item.path().string().substr(unset.workDir().size()));
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"/qtb-kestrow-agent", "/qtb-kestrow-agent/token"}));
}

TEST(DesktopTest, FailingOpenerAndServiceManagerAreIgnored) {
  AgentProcess agent(std::nullopt, {}, {{opener, "echo noise; echo more >&2; exit 3"},
                                        {serviceManager, "echo noise; echo more >&2; exit 1"}});
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = ::kill(pid, 0) == -1 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(DesktopTest, PortInUsePrintsTheBannerBeforeTheFailure) {
  AgentProcess first;
  AgentProcess second(first.home());
  EXPECT_EQ(second.waitExit(5000), 1);
  EXPECT_EQ(second.stdoutText(),
            bannerMiddle(first.token(), "  Already paired on this computer \xE2\x80\x94 just open your kestrow.\n"));
  EXPECT_EQ(second.stderrText().rfind("agent failed to start: ", 0), 0u) << second.stderrText();
}

}  // namespace
}  // namespace kestrow::testing
