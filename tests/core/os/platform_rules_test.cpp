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

TEST(PlatformRulesTest, ModificationTimesRoundDownInEitherSignConvention) {
  struct Case {
    std::int64_t seconds, nanoseconds, expected;
  };
  const Case cases[] = {
      {-1001, 500000000, -1001},  // -1000.5 s as Linux gives it
      {-1000, -500000000, -1001}, // the same time as macOS gives it
      {-1000, 0, -1000},
      {0, -1, -1},
      {-1, 999999999, -1},
      {1700000000, 999999999, 1700000000},
      {1700000000, 0, 1700000000},
  };
  for (const Case& c : cases) EXPECT_EQ(floorSeconds(c.seconds, c.nanoseconds), c.expected) << c.seconds << " " << c.nanoseconds;
}

TEST(PlatformRulesTest, DarwinOpenFileCeilingIsTheLowestOfItsLimits) {
  constexpr std::uint64_t unlimited = ~std::uint64_t{0};
  struct Case {
    std::uint64_t hard, openMax, perProcess, expected;
  };
  const Case cases[] = {
      {unlimited, 10240, 4096, 4096},    // a Mac whose kernel ceiling sits below OPEN_MAX
      {unlimited, 10240, 24576, 10240},  // OPEN_MAX below the kernel's ceiling
      {2048, 10240, 4096, 2048},         // the hard limit lowest
      {unlimited, 10240, 0, 10240},      // the kernel's ceiling unreadable
  };
  for (const Case& c : cases) {
    EXPECT_EQ(darwinOpenFileCeiling(c.hard, c.openMax, c.perProcess), c.expected) << c.hard << " " << c.perProcess;
  }
}

TEST(PlatformRulesTest, VolumeFolders) {
  EXPECT_EQ(darwinVolumeFolders(), std::vector<std::string>{"/Volumes"});
  EXPECT_EQ(linuxVolumeFolders("ann"), (std::vector<std::string>{"/media/ann", "/run/media/ann"}));
  EXPECT_TRUE(linuxVolumeFolders("").empty());
}

TEST(FailureTextTest, OperationPathsAndReason) {
  EXPECT_EQ(sysError("open", "/a b", ENOENT).text(), "open /a b: no such file or directory");
  EXPECT_EQ(sysError("open", "/a", ENOENT).code, ENOENT);
  EXPECT_EQ(sysError("rename", "/a", "/b", EEXIST).text(), "rename /a /b: file exists");
  // A call that works on no path has no space before its colon.
  EXPECT_EQ(sysError("getentropy", ENOSYS).text(), "getentropy: function not implemented");
  EXPECT_EQ(sysError("open", "/p", std::string_view("not a regular file")).text(), "open /p: not a regular file");
  EXPECT_EQ(sysError("open", "/p", std::string_view("not a regular file")).code, 0);
}

}  // namespace
}  // namespace kestrow
