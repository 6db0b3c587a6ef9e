// The desktop steps of start-up seen from outside: the banner on standard output, the browser
// hand-off through xdg-open, the systemd user unit and its enabling, and their failures.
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

namespace kestrow::testing {
namespace {

const std::string rule(56, '=');
const std::string unitName = "com.dravemont.qtbkestrowagent.service";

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
  void put(const std::string& relative, const std::string& content, mode_t mode = 0644) const {
    std::string file = path + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << content;
    ::chmod(file.c_str(), mode);
  }
};

std::string expectedUnit() {
  return "[Unit]\nDescription=QTB Kestrow Local Agent\n\n[Service]\nExecStart=\"" KESTROW_AGENT_BINARY
         "\"\nRestart=always\nRestartSec=5\n\n[Install]\nWantedBy=default.target\n";
}

TEST(DesktopTest, FirstRunPrintsSixteenLinesOpensTheBrowserAndWritesTheUnit) {
  AgentProcess agent;
  ASSERT_EQ(agent.token().size(), 32u);
  std::string url = "https://kestrow.example/app/kestrow#qtb-agent=" + agent.token();
  EXPECT_EQ(agent.stdoutText(), bannerMiddle(agent.token(),
                                             "  First run \xE2\x80\x94 opening your kestrow in the browser to pair\n"
                                             "  automatically. If it doesn't open, go to:\n"
                                             "    " + url + "\n"));
  EXPECT_EQ(callsAfterAWhile(agent, "xdg-open"), url + "\n---\n");
  EXPECT_EQ(agent.stderrText(), "");

  std::string folder = agent.home() + "/.config/systemd/user";
  EXPECT_EQ(readFile(folder + "/" + unitName), expectedUnit());
  EXPECT_EQ(fileMode(folder + "/" + unitName), 0644 & ~creationMask());
  EXPECT_EQ(fileMode(folder), 0755 & ~creationMask());
  EXPECT_EQ(fileMode(agent.home() + "/.config/systemd"), 0755 & ~creationMask());
  EXPECT_EQ(agent.calls("systemctl"), "--user\nenable\n" + unitName + "\n---\n");
  EXPECT_EQ(agent.calls("launchctl"), "");
  EXPECT_EQ(agent.calls("open"), "");
}

TEST(DesktopTest, LaterRunPrintsFourteenLinesOpensNothingAndRewritesTheUnit) {
  SharedHome home;
  const std::string token = "a stored token of some length";
  home.put(".config/qtb-kestrow-agent/token", token, 0600);
  home.put(".config/systemd/user/" + unitName, "[Unit]\nDescription=something older\n", 0600);
  AgentProcess agent(home.path);
  EXPECT_EQ(agent.stdoutText(),
            bannerMiddle(token, "  Already paired on this computer \xE2\x80\x94 just open your kestrow.\n"));
  // The unit is written in full at every start; an existing file keeps its mode.
  std::string unit = home.path + "/.config/systemd/user/" + unitName;
  EXPECT_EQ(readFile(unit), expectedUnit());
  EXPECT_EQ(fileMode(unit), 0600u);
  EXPECT_EQ(agent.calls("systemctl"), "--user\nenable\n" + unitName + "\n---\n");
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(agent.calls("xdg-open"), "");
}

TEST(DesktopTest, UnitFollowsAnAbsoluteXdgConfigHome) {
  SharedHome config;
  AgentProcess agent(std::nullopt, {{"XDG_CONFIG_HOME", config.path}});
  EXPECT_EQ(readFile(config.path + "/systemd/user/" + unitName), expectedUnit());
  EXPECT_FALSE(std::filesystem::exists(agent.home() + "/.config/systemd"));
}

TEST(DesktopTest, AutostartFailuresArePrintedAndTheAgentServes) {
  SharedHome blocked;
  blocked.put(".config/systemd", "a file where a folder should be");
  struct Case {
    std::optional<std::string> home;
    std::map<std::string, std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {std::string(""), {}, "$HOME is not defined"},
      {std::nullopt, {{"HOME", ""}}, "$HOME is not defined"},
      {blocked.path, {}, "mkdir " + blocked.path + "/.config/systemd: not a directory"},
  };
  for (const auto& c : cases) {
    AgentProcess agent(c.home, c.env);
    EXPECT_EQ(agent.stderrText(), "autostart setup failed (non-fatal): " + c.message + "\n") << c.message;
    EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200) << c.message;
    EXPECT_EQ(agent.calls("systemctl"), "") << c.message;
    // The banner and the browser hand-off still happen.
    EXPECT_NE(agent.stdoutText().find("First run"), std::string::npos) << c.message;
    EXPECT_NE(callsAfterAWhile(agent, "xdg-open"), "") << c.message;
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
  AgentProcess agent(std::nullopt, {}, {{"xdg-open", "echo noise; echo more >&2; exit 3"},
                                        {"systemctl", "echo noise; echo more >&2; exit 1"}});
  EXPECT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(agent.stderrText(), "");
  EXPECT_EQ(agent.stdoutText().find("noise"), std::string::npos);
}

TEST(DesktopTest, HangingServiceManagerIsKilledAfterTenSeconds) {
  // The stand-in records its process id, then becomes a sleep of a minute.
  auto started = std::chrono::steady_clock::now();
  AgentProcess agent(std::nullopt, {}, {{"systemctl", "echo $$ >> \"$0.calls\"; exec sleep 60"}});
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(roundTrip(request("GET", "/ping", "")).status, 200);
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(25));
  // Killed and reaped: no process, not even a zombie, is left under that id.
  pid_t pid = std::stoi(agent.calls("systemctl"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(agent.stderrText(), "");
}

TEST(DesktopTest, OpenerLeavesNoZombie) {
  AgentProcess agent(std::nullopt, {}, {{"xdg-open", "printf '%s\\n---\\n' $$ >> \"$0.calls\""}});
  pid_t pid = std::stoi(callsAfterAWhile(agent, "xdg-open"));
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
