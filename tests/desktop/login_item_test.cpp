// The login-item definitions for awkward executable paths, the path rule, and both platforms'
// EnsureAutostart run here with a temporary HOME and recording stand-ins on PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

#include "build_config.h"
#include "desktop/autostart_darwin.h"
#include "desktop/autostart_linux.h"
#include "desktop/executable_path.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/scratch_folder.h"
#include "support/stand_ins.h"

namespace kestrow::desktop {
namespace {

using testing::modeOf;
using testing::readFile;

// Both definition writers must refuse with exactly this text, so a refusal for some other reason
// fails the case as well.
const std::string unwritable = "executable path cannot be written to the login item";

// Takes the path already escaped for XML. The cases spell out the escaped form by hand, so the
// expectation does not rest on the escaping under test.
std::string plistFor(const std::string& xmlPath) { return testing::launchdJobText(xmlPath); }

std::string unitFor(const std::string& quotedPath) { return testing::systemdUnitText(quotedPath); }

// Each path as started and as the definition writes it; nullopt where it cannot be written.
using PathCases = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The two function pointers let one loop check launchd::plistText and systemd::unitText alike. A
// failed ASSERT returns from this helper only, so the table's later cases are then not tried.
void expectDefinitions(std::expected<std::string, Error> (*definition)(std::string_view),
                       std::string (*expected)(const std::string&), const PathCases& cases) {
  for (const auto& [path, written] : cases) {
    auto text = definition(path);
    if (written) {
      ASSERT_TRUE(text.has_value()) << path;
      EXPECT_EQ(*text, expected(*written)) << path;
    } else {
      ASSERT_FALSE(text.has_value()) << path;
      EXPECT_EQ(text.error().text(), unwritable) << path;
    }
  }
}

// Escaping is not idempotent: the & in "/a/&amp;" is escaped again and gives "/a/&amp;amp;". Tab,
// DEL and U+0085 pass unchanged, while other control characters, malformed UTF-8, surrogates and
// U+FFFE have no written form. The NUL case gives its length, 6, because a plain literal would end
// at the NUL and become the acceptable path "/nul".
TEST(LoginItemTest, PlistWritesThePathAsXmlText) {
  expectDefinitions(launchd::plistText, plistFor, {
      {"/usr/local/bin/agent", "/usr/local/bin/agent"},
      {"/Apps/R&D <new> \"x\" 100% $HOME\\a b", "/Apps/R&amp;D &lt;new&gt; \"x\" 100% $HOME\\a b"},
      {"/a/&amp;", "/a/&amp;amp;"},
      {"/caf\xC3\xA9/\xF0\x9F\x98\x80/\x7F\xC2\x85", "/caf\xC3\xA9/\xF0\x9F\x98\x80/\x7F\xC2\x85"},
      {"/tab\there", "/tab\there"},
      {"/bell\x07", std::nullopt},
      {std::string("/nul\0x", 6), std::nullopt},
      {"/esc\x1B[0m", std::nullopt},
      {"/bad\xFF", std::nullopt},
      {"/surrogate\xED\xA0\x80", std::nullopt},
      {"/nonchar\xEF\xBF\xBE", std::nullopt},
  });
}

// A percent sign is doubled because systemd expands specifiers such as %n, while a dollar sign is
// expected unchanged. Backslashes, quotes and control characters are refused, including the tab
// that the plist accepts. A newline would end the ExecStart line and let the rest of the path
// stand as a directive of its own.
TEST(LoginItemTest, UnitQuotesAndEscapesThePath) {
  expectDefinitions(systemd::unitText, unitFor, {
      {"/usr/local/bin/agent", "/usr/local/bin/agent"},
      {"/opt/my agent/run", "/opt/my agent/run"},
      {"/a%d$e&f<g>h", "/a%%d$e&f<g>h"},
      {"/%n/${HOME}/$$", "/%%n/${HOME}/$$"},
      {"/caf\xC3\xA9 q", "/caf\xC3\xA9 q"},
      {"/back\\slash", std::nullopt},
      {"/double\"quote", std::nullopt},
      {"/single'quote", std::nullopt},
      {"/line\nExecStartPre=/bin/false", std::nullopt},
      {"/tab\there", std::nullopt},
      {"/del\x7F", std::nullopt},
      {std::string("/nul\0x", 6), std::nullopt},
  });
}

TEST(LoginItemTest, WrittenUnitsVerifyAndNameTheExecutable) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  testing::ScratchFolder scratch("units");
  const std::string& root = scratch.path();
  const std::string folders[] = {"with space", "100%", "d$x", "${HOME}", "caf\xC3\xA9", "back\\slash",
                                 "double\"quote", "single'quote", "bell\x07"};
  int written = 0;
  for (const std::string& folder : folders) {
    std::string executable = root + "/" + folder + "/qtb-kestrow-agent";
    std::filesystem::create_directories(root + "/" + folder);
    // Each folder needs a real executable, since verify checks the file that ExecStart names.
    std::filesystem::copy_file("/bin/true", executable);
    auto text = systemd::unitText(executable);
    // Works out on its own which folders must be refused: those with a backslash, either quote or
    // the bell character.
    bool writable = folder.find_first_of("\\\"'\x07") == std::string::npos;
    ASSERT_EQ(text.has_value(), writable) << folder;
    if (!text) continue;
    ++written;
    // The units share one file name, so each gets its own folder. That folder is numbered rather
    // than named after the case, which keeps characters such as $ and % out of the unit's own path
    // and the shell command.
    std::string unit = root + "/unit-" + std::to_string(written) + "/" + systemd::unitName();
    std::filesystem::create_directories(std::filesystem::path(unit).parent_path());
    // The temporary stream closes at the end of this statement, so the unit is fully on disk
    // before verify reads it.
    std::ofstream(unit) << *text;
    // verify fails when ExecStart names no executable file, so passing proves the path came through.
    std::string command = "systemd-analyze verify '" + unit + "' >'" + root + "/out' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << folder << ": " << readFile(root + "/out");
  }
  // Nine folders less the four refused ones leaves five.
  EXPECT_EQ(written, 5);
}

// At most one leading "./" is dropped before the start folder is put in front, so "././agent"
// keeps its second one. A bare "./" stays whole. ".." and double slashes stay too, because
// resolving ".." as text can lead to another file when a folder is a symbolic link.
TEST(LoginItemTest, StartPathIsMadeAbsoluteWithoutCleaning) {
  const std::expected<std::string, Error> start = std::string("/home/u/work");
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/agent", "/opt/agent"},
      {"./agent", "/home/u/work/agent"},
      {"agent", "/home/u/work/agent"},
      {"././agent", "/home/u/work/./agent"},
      {"../bin/agent", "/home/u/work/../bin/agent"},
      {"bin//agent", "/home/u/work/bin//agent"},
      {"./", "/home/u/work/./"},
      {".//agent", "/home/u/work//agent"},
  };
  for (const auto& [started, expected] : cases) {
    auto path = absoluteStartPath(started, start);
    ASSERT_TRUE(path.has_value()) << started;
    EXPECT_EQ(*path, expected) << started;
  }
  EXPECT_EQ(absoluteStartPath("", start).error().text(), "cannot find executable path");
  // A start folder that could not be read matters only to a relative path: "./agent" passes on the
  // getcwd error, while an absolute path still succeeds.
  const std::expected<std::string, Error> lost = std::unexpected(sysError("getcwd", ENOENT));
  EXPECT_EQ(absoluteStartPath("./agent", lost).error().text(), "getcwd: no such file or directory");
  EXPECT_EQ(*absoluteStartPath("/opt/agent", lost), "/opt/agent");
}

// A temporary HOME and a PATH of recording stand-ins only (so no real service manager is ever
// run), with the environment restored afterwards.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      // The value is copied because later setenv calls may invalidate what getenv returned.
      // nullopt marks a variable that was unset, which TearDown must unset again rather than set
      // to an empty string.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(bin_);
    for (const char* name : {"launchctl", "systemctl"}) testing::writeRecordingStandIn(bin_, name);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PATH", bin_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // With a fixed umask the expected modes, 0644 for files and 0755 for folders, do not depend on
    // who runs the tests.
    umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(umask_);
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  std::string calls(const std::string& name) const { return testing::recordedCalls(bin_, name); }
  // EnsureAutostart runs inside the test program, so the definitions name that program. The tests
  // hand this path to the expected texts unescaped, so it must hold no character that either
  // format escapes.
  std::string exe() const { return *executablePath(); }
  // The user configuration folder of the build's system, XDG_CONFIG_HOME left aside: the systemd
  // unit's place follows it on every system.
  static std::string configFolderUnder(const std::string& home) {
    return home + (config::osName == "darwin" ? "/Library/Application Support" : "/.config");
  }

  testing::ScratchFolder scratch_{"autostart"};
  // These are built from scratch_, so they must stay declared after it, and root_ before the other
  // two.
  std::string root_ = scratch_.path(), home_ = root_ + "/home", bin_ = root_ + "/bin";

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  mode_t umask_ = 022;
};

TEST_F(AutostartTest, DarwinWritesTheJobAndLoadsIt) {
  std::string folder = home_ + "/Library/LaunchAgents";
  std::string file = folder + "/com.dravemont.qtbkestrowagent.plist";
  EXPECT_EQ(launchd::EnsureAutostart(), std::nullopt);
  EXPECT_EQ(readFile(file), testing::launchdJobText(exe()));
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(modeOf(folder), 0755u);
  EXPECT_EQ(modeOf(home_ + "/Library"), 0755u);
  // A recorded call is one argument per line, closed by a line of three dashes.
  EXPECT_EQ(calls("launchctl"), "load\n" + file + "\n---\n");

  // A second start rewrites an altered file in full and keeps its mode; a HOME ending in a slash
  // finds the same folder.
  std::ofstream(file) << "old content that is longer than nothing at all";
  ::chmod(file.c_str(), 0600);
  ::setenv("HOME", (home_ + "/").c_str(), 1);
  EXPECT_EQ(launchd::EnsureAutostart(), std::nullopt);
  EXPECT_EQ(readFile(file), testing::launchdJobText(exe()));
  EXPECT_EQ(modeOf(file), 0600u);
  // Calls add up over the test, hence two records. The second names the same path as the first,
  // with no double slash from the altered HOME.
  EXPECT_EQ(calls("launchctl"), "load\n" + file + "\n---\nload\n" + file + "\n---\n");
}

TEST_F(AutostartTest, LinuxWritesTheUnitAndEnablesIt) {
  std::string file = configFolderUnder(home_) + "/systemd/user/com.dravemont.qtbkestrowagent.service";
  EXPECT_EQ(systemd::EnsureAutostart(), std::nullopt);
  EXPECT_EQ(readFile(file), testing::systemdUnitText(exe()));
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(modeOf(configFolderUnder(home_) + "/systemd/user"), 0755u);
  EXPECT_EQ(calls("systemctl"), "--user\nenable\ncom.dravemont.qtbkestrowagent.service\n---\n");

  // A relative XDG_CONFIG_HOME is not used; an absolute one is, where the system reads it (macOS
  // does not).
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // Removing the folder proves that the file read next was written by this call and not left by
  // the one before.
  std::filesystem::remove_all(configFolderUnder(home_));
  EXPECT_EQ(systemd::EnsureAutostart(), std::nullopt);
  EXPECT_EQ(readFile(file), testing::systemdUnitText(exe()));
  ::setenv("XDG_CONFIG_HOME", (root_ + "/xdg").c_str(), 1);
  std::filesystem::remove_all(configFolderUnder(home_));
  EXPECT_EQ(systemd::EnsureAutostart(), std::nullopt);
  std::string underXdg = root_ + "/xdg/systemd/user/com.dravemont.qtbkestrowagent.service";
  EXPECT_EQ(readFile(config::osName == "darwin" ? file : underXdg), testing::systemdUnitText(exe()));
  // The unit must be in one place only. This holds because the earlier copy was removed above.
  EXPECT_FALSE(std::filesystem::exists(config::osName == "darwin" ? underXdg : file));
}

TEST_F(AutostartTest, FailuresCreateNothingFurtherAndRunNoCommand) {
  const std::string unitFolder = configFolderUnder(home_) + "/systemd/user";
  struct Case {
    const char* name;
    std::optional<std::string> home;  // nullopt: unset
    std::string blocker;              // a file put at this path under the home folder first
    // An empty message means that the call is expected to succeed in spite of the blocker.
    std::string darwinMessage, linuxMessage;
  };
  const Case cases[] = {
      {"unset", std::nullopt, "", "$HOME is not defined", "$HOME is not defined"},
      {"empty", std::string(""), "", "$HOME is not defined", "$HOME is not defined"},
      // On macOS the user configuration folder is in Library too.
      {"file at Library", home_, "Library", "mkdir " + home_ + "/Library: not a directory",
       config::osName == "darwin" ? "mkdir " + home_ + "/Library: not a directory" : ""},
      {"file at systemd/user", home_, unitFolder.substr(home_.size() + 1), "", "mkdir " + unitFolder + ": not a directory"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty home, so files written by the case before cannot hide a
    // failure.
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    if (!c.blocker.empty()) {
      std::filesystem::create_directories(std::filesystem::path(home_ + "/" + c.blocker).parent_path());
      std::ofstream(home_ + "/" + c.blocker) << "x";
    }
    if (c.home) ::setenv("HOME", c.home->c_str(), 1);
    else ::unsetenv("HOME");
    auto onDarwin = launchd::EnsureAutostart();
    auto onLinux = systemd::EnsureAutostart();
    EXPECT_EQ(onDarwin ? onDarwin->text() : "", c.darwinMessage) << c.name;
    EXPECT_EQ(onLinux ? onLinux->text() : "", c.linuxMessage) << c.name;
    // Only a failed start must leave the service manager uncalled. Where success is expected a
    // call is recorded, so the check is skipped.
    if (!c.darwinMessage.empty()) {
      EXPECT_EQ(calls("launchctl"), "") << c.name;
    }
    if (!c.linuxMessage.empty()) {
      EXPECT_EQ(calls("systemctl"), "") << c.name;
    }
    // These cases place no blocker, so anything found in the home folder would have been put there
    // by one of the two calls.
    if (!c.home || c.home->empty()) {
      EXPECT_TRUE(std::filesystem::is_empty(home_)) << c.name;
    }
    // The records live in bin_, which is not rebuilt between cases, so they are cleared here to
    // keep one case's calls out of the next.
    std::filesystem::remove(bin_ + "/launchctl.calls");
    std::filesystem::remove(bin_ + "/systemctl.calls");
  }
}

TEST_F(AutostartTest, MissingServiceManagerIsNoFailure) {
  ::setenv("PATH", (root_ + "/nothing-here").c_str(), 1);
  EXPECT_EQ(launchd::EnsureAutostart(), std::nullopt);
  EXPECT_EQ(systemd::EnsureAutostart(), std::nullopt);
  // The job file is written even when launchctl cannot be found, and neither call reports an
  // error.
  EXPECT_TRUE(std::filesystem::exists(home_ + "/Library/LaunchAgents/com.dravemont.qtbkestrowagent.plist"));
}

}  // namespace
}  // namespace kestrow::desktop
