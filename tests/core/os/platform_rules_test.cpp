// The text rules behind the platform facts of every operating system, on whichever one runs them.
#include "core/os/platform_rules.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "build_config.h"
#include "core/os/error.h"
#include "core/os/sys.h"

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

// The privacy protection refuses a program the user has not let in with EPERM: the reason names
// the grant after the system's own text, and every other refusal keeps the system's text alone.
TEST(PlatformRulesTest, DarwinOpenRefusedByThePrivacyProtectionSaysWhatToGrant) {
  const std::string grant =
      "operation not permitted (where macOS's privacy protection refuses it, allow the agent under System "
      "Settings \u203a Privacy & Security \u203a Files and Folders, or Full Disk Access)";
  EXPECT_EQ(darwinOpenReason(EPERM, "operation not permitted"), grant);
  EXPECT_EQ(darwinOpenReason(EACCES, "permission denied"), "");
  EXPECT_EQ(darwinOpenReason(ENOENT, "no such file or directory"), "");
  // Only the macOS build words its opens' failures so; the route's status and prefix stay its own.
  const std::string text = sys::openFailure("/Users/ana/Desktop", EPERM).text();
  EXPECT_EQ(text, "open /Users/ana/Desktop: " +
                      (config::osName == "darwin" ? grant : std::string("operation not permitted")));
  EXPECT_EQ(sys::openFailure("/Users/ana/Desktop", EPERM).code, EPERM);
  EXPECT_EQ(sys::openFailure("/nowhere", ENOENT).text(), "open /nowhere: no such file or directory");
}

// The kernel refuses to download a file kept only in the cloud with EDEADLK, whose own text says
// nothing of it: the reason says where the file is and what to do.
TEST(PlatformRulesTest, DarwinOpenOfAFileOnlyInTheCloudSaysSo) {
  const std::string cloud =
      "resource deadlock avoided (the file is in the cloud and not downloaded to this Mac: download it first, "
      "in Finder)";
  EXPECT_EQ(darwinOpenReason(EDEADLK, "resource deadlock avoided"), cloud);
  EXPECT_EQ(sys::openFailure("/Users/ana/Documents/a.pdf", EDEADLK).text(),
            "open /Users/ana/Documents/a.pdf: " +
                (config::osName == "darwin" ? cloud : std::string("resource deadlock avoided")));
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

// Callers above the platform layer decide by the kind, so each code must land in the kind its
// callers test, and a failure the agent finds itself must read as the system's own of that kind.
TEST(FailureTextTest, EveryFailureCarriesTheKindOfItsCode) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, ErrorKind::notFound},       {ENOTDIR, ErrorKind::notAFolder},     {EISDIR, ErrorKind::isAFolder},
      {ENOTEMPTY, ErrorKind::notEmpty},    {EACCES, ErrorKind::permission},      {EPERM, ErrorKind::permission},
      {EEXIST, ErrorKind::exists},         {ENOSPC, ErrorKind::noSpace},         {EDQUOT, ErrorKind::noSpace},
      {EXDEV, ErrorKind::crossDevice},     {EMFILE, ErrorKind::tooManyOpenFiles}, {ENFILE, ErrorKind::tooManyOpenFiles},
      {EINVAL, ErrorKind::invalid},        {EFAULT, ErrorKind::invalid},         {ELOOP, ErrorKind::isALink},
      {ENAMETOOLONG, ErrorKind::nameTooLong}, {ESTALE, ErrorKind::moved},        {EDEADLK, ErrorKind::onlyInCloud},
      {EIO, ErrorKind::inputOutput},       {ENOTSUP, ErrorKind::notSupported},   {EOPNOTSUPP, ErrorKind::notSupported},
      {EBADF, ErrorKind::notASocket},      {ENOTSOCK, ErrorKind::notASocket},    {EADDRINUSE, ErrorKind::addressInUse},
      {EAGAIN, ErrorKind::other},          {ENXIO, ErrorKind::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sysError("open", "/p", c.code).kind, c.kind) << c.code;
    EXPECT_EQ(sysError("rename", "/a", "/b", c.code).kind, c.kind) << c.code;
    EXPECT_EQ(sysError("getentropy", c.code).kind, c.kind) << c.code;
  }
  EXPECT_EQ(sysError("open", "/p", std::string_view("not a regular file")).kind, ErrorKind::other);
  EXPECT_EQ(plainError("missing").kind, ErrorKind::other);

  EXPECT_EQ(sysError("open", "/p", ErrorKind::moved).text(), sysError("open", "/p", ESTALE).text());
  EXPECT_EQ(sysError("open", "/p", ErrorKind::moved).kind, ErrorKind::moved);
  EXPECT_EQ(sysError("rename", "/a", "/b", ErrorKind::exists).text(), "rename /a /b: file exists");
  EXPECT_EQ(sysError("lstat", "/p", ErrorKind::nameTooLong).code, ENAMETOOLONG);
}

}  // namespace
}  // namespace kestrow
