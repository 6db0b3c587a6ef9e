// The text rules behind the platform facts of every operating system, on whichever one runs them.
#include "core/os/platform_rules.h"

#include <gtest/gtest.h>

#include "core/os/error.h"

namespace kestrow {
namespace {

using namespace platform::rules;

TEST(PlatformRulesTest, ConfigFolders) {
  EXPECT_EQ(darwinConfigFolder("/Users/ann"), "/Users/ann/Library/Application Support");
  EXPECT_EQ(darwinConfigFolder("/Users/ann//"), "/Users/ann/Library/Application Support");
  EXPECT_EQ(darwinConfigFolder("/"), "/Library/Application Support");
  EXPECT_EQ(darwinConfigFolder(""), "");

  EXPECT_EQ(linuxConfigFolder("/xdg/config", "/home/ann"), "/xdg/config");
  EXPECT_EQ(linuxConfigFolder("relative/config", "/home/ann"), "/home/ann/.config");  // only absolute counts
  EXPECT_EQ(linuxConfigFolder("", "/home/ann/"), "/home/ann/.config");
  EXPECT_EQ(linuxConfigFolder("", ""), "");
  EXPECT_EQ(linuxConfigFolder("/xdg", ""), "/xdg");
}

TEST(PlatformRulesTest, VolumeFolders) {
  EXPECT_EQ(darwinVolumeFolders(), std::vector<std::string>{"/Volumes"});
  EXPECT_EQ(linuxVolumeFolders("ann"), (std::vector<std::string>{"/media/ann", "/run/media/ann"}));
  EXPECT_TRUE(linuxVolumeFolders("").empty());
}

TEST(FailureTextTest, OperationPathsAndReason) {
  EXPECT_EQ(sysError("open", "/a b", ENOENT).text, "open /a b: no such file or directory");
  EXPECT_EQ(sysError("open", "/a", ENOENT).code, ENOENT);
  EXPECT_EQ(sysError2("rename", "/a", "/b", EEXIST).text, "rename /a /b: file exists");
  // A call that works on no path has no space before its colon.
  EXPECT_EQ(sysError("getentropy", ENOSYS).text, "getentropy: function not implemented");
  EXPECT_EQ(sysError("open", "/p", std::string_view("not a regular file")).text, "open /p: not a regular file");
  EXPECT_EQ(sysError("open", "/p", std::string_view("not a regular file")).code, 0);
}

}  // namespace
}  // namespace kestrow
