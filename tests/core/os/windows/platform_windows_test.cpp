// The platform facts on Windows (under Wine in CI): every folder in wire form with its drive, the
// drives as /drives' roots, and the account's SID.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/os/platform.h"
#include "core/os/wire_paths.h"

namespace kestrow {
namespace {

// A wire path as the layer gives paths on Windows: a drive, "/" between elements, no "\".
void expectWireForm(const std::string& path, const char* what) {
  ASSERT_GE(path.size(), 3u) << what << ": " << path;
  EXPECT_TRUE(path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':' && path[2] == '/') << what << ": " << path;
  EXPECT_EQ(path.find('\\'), std::string::npos) << what << ": " << path;
  EXPECT_EQ(path, wire::clean(path)) << what << ": " << path;
}

TEST(PlatformWindowsTest, FoldersAreWirePathsWithADrive) {
  expectWireForm(platform::homeFolder(), "home");
  expectWireForm(platform::userConfigFolder(), "configuration");
  expectWireForm(platform::temporaryFolder(), "temporary");
  ASSERT_TRUE(platform::startDirectory()) << platform::startDirectory().error().text();
  expectWireForm(*platform::startDirectory(), "start");
  const std::string program = platform::startedProgramPath();
  expectWireForm(program, "program");
  EXPECT_TRUE(program.ends_with("/unit_tests.exe")) << program;
  // The roaming folder lies in the profile, and is what the profile's name for it gives.
  EXPECT_TRUE(platform::userConfigFolder().starts_with(platform::homeFolder() + "/")) << platform::userConfigFolder();
  EXPECT_EQ(platform::userConfigFolder(platform::homeFolder()), platform::userConfigFolder());
  EXPECT_EQ(platform::userConfigFolder("D:/Profiles/ana"), "D:/Profiles/ana/AppData/Roaming");
  EXPECT_TRUE(platform::volumeFolders().empty());
}

// The system drive is ready wherever the tests run, and every root is a drive's.
TEST(PlatformWindowsTest, TheRootsAreTheReadyDrives) {
  const auto roots = platform::roots();
  ASSERT_FALSE(roots.empty());
  for (const auto& root : roots) {
    ASSERT_EQ(root.name.size(), 2u) << root.name;
    EXPECT_EQ(root.path, root.name + "/");
  }
  EXPECT_TRUE(std::ranges::any_of(roots, [](const platform::Root& root) { return root.name == "C:"; }));
  EXPECT_TRUE(std::ranges::is_sorted(roots, {}, &platform::Root::name));
}

TEST(PlatformWindowsTest, TheAccountIsNamedByItsSid) {
  EXPECT_TRUE(platform::accountSid().starts_with("S-1-5-")) << platform::accountSid();
  EXPECT_EQ(platform::openerCommand(), nullptr);
  EXPECT_EQ(platform::serviceJobLabel(), "");
  // Windows' ids are multiples of four: no parent reads as the POSIX systems' first process, so a
  // copy started by hand never takes itself for the login item's.
  EXPECT_NE(platform::parentProcessId(), 1);
}

}  // namespace
}  // namespace kestrow
