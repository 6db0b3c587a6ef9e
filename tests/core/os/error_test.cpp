#include "core/os/error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestrow {
namespace {

// The failure texts that replies end in, as the web application sees them on every system: each
// kind's own code reads as on Linux, whatever C library the build links.
TEST(ErrorText, EachKindReadsAsOnLinux) {
  const std::pair<ErrorKind, std::string> expected[] = {
      {ErrorKind::notFound, "no such file or directory"},
      {ErrorKind::notAFolder, "not a directory"},
      {ErrorKind::isAFolder, "is a directory"},
      {ErrorKind::notEmpty, "directory not empty"},
      {ErrorKind::permission, "permission denied"},
      {ErrorKind::exists, "file exists"},
      {ErrorKind::noSpace, "no space left on device"},
      {ErrorKind::crossDevice, "invalid cross-device link"},
      {ErrorKind::tooManyOpenFiles, "too many open files"},
      {ErrorKind::invalid, "invalid argument"},
      {ErrorKind::isALink, "too many levels of symbolic links"},
      {ErrorKind::nameTooLong, "file name too long"},
      {ErrorKind::moved, "stale file handle"},
      {ErrorKind::onlyInCloud, "resource deadlock avoided"},
      {ErrorKind::inputOutput, "input/output error"},
      {ErrorKind::notSupported, "operation not supported"},
      {ErrorKind::notASocket, "bad file descriptor"},
      {ErrorKind::addressInUse, "address already in use"},
  };
  for (const auto& [kind, reason] : expected) {
    Error failure = sysError("open", "C:/x", kind);
    EXPECT_EQ(failure.text(), "open C:/x: " + reason) << static_cast<int>(kind);
    EXPECT_EQ(failure.kind, kind);
    EXPECT_EQ(errorKindOf(failure.code), kind);
  }
}

// Linux's texts as the table holds them are the C library's own on Linux (where this catches a
// misspelt entry), and what reasonText gives on every system for every code that has one.
TEST(ErrorText, LinuxTextsAreWhatReasonTextGives) {
  int withText = 0;
  for (int code = 1; code < 3000; ++code) {
    std::string linuxText(linuxReasonText(code));
    if (linuxText.empty()) continue;
    ++withText;
    linuxText[0] = static_cast<char>(linuxText[0] - 'A' + 'a');
    EXPECT_EQ(reasonText(code), linuxText) << code;
  }
  EXPECT_GT(withText, 40);
}

}  // namespace
}  // namespace kestrow
