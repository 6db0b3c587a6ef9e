// The Windows layer's failures in the agent's terms: Win32 codes and NTSTATUS values (as Microsoft
// publishes them) to error kinds, the code that carries a Windows error of no kind, the system's
// message worded as a reason, and the kinds of refused paths.
#include "core/os/windows_errors.h"

#include <gtest/gtest.h>

namespace kestrow::sys::rules {
namespace {

TEST(WindowsErrors, Win32CodesStandForTheKindsTheAgentTellsApart) {
  struct Case {
    std::uint32_t error;
    ErrorKind kind;
  } cases[] = {
      {2, ErrorKind::notFound},             // ERROR_FILE_NOT_FOUND
      {3, ErrorKind::notFound},             // ERROR_PATH_NOT_FOUND
      {4, ErrorKind::tooManyOpenFiles},     // ERROR_TOO_MANY_OPEN_FILES
      {5, ErrorKind::permission},           // ERROR_ACCESS_DENIED
      {32, ErrorKind::permission},          // ERROR_SHARING_VIOLATION: held open without sharing
      {17, ErrorKind::crossDevice},         // ERROR_NOT_SAME_DEVICE
      {39, ErrorKind::noSpace},             // ERROR_HANDLE_DISK_FULL
      {112, ErrorKind::noSpace},            // ERROR_DISK_FULL
      {1295, ErrorKind::noSpace},           // ERROR_DISK_QUOTA_EXCEEDED
      {80, ErrorKind::exists},              // ERROR_FILE_EXISTS
      {183, ErrorKind::exists},             // ERROR_ALREADY_EXISTS
      {145, ErrorKind::notEmpty},           // ERROR_DIR_NOT_EMPTY
      {267, ErrorKind::notAFolder},         // ERROR_DIRECTORY
      {123, ErrorKind::invalid},            // ERROR_INVALID_NAME
      {87, ErrorKind::invalid},             // ERROR_INVALID_PARAMETER
      {206, ErrorKind::nameTooLong},        // ERROR_FILENAME_EXCED_RANGE
      {303, ErrorKind::notFound},           // ERROR_DELETE_PENDING
      {681, ErrorKind::isALink},            // ERROR_STOPPED_ON_SYMLINK
      {1921, ErrorKind::isALink},           // ERROR_CANT_RESOLVE_FILENAME
      {50, ErrorKind::notSupported},        // ERROR_NOT_SUPPORTED
      {362, ErrorKind::onlyInCloud},        // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
      {10048, ErrorKind::addressInUse},     // WSAEADDRINUSE
      {10038, ErrorKind::notASocket},       // WSAENOTSOCK
      // No kind of the agent's: their text stays the system's own.
      {0, ErrorKind::other},
      {8, ErrorKind::other},                // ERROR_NOT_ENOUGH_MEMORY
      {18, ErrorKind::other},               // ERROR_NO_MORE_FILES
      {19, ErrorKind::other},               // ERROR_WRITE_PROTECT
      {1450, ErrorKind::other},             // ERROR_NO_SYSTEM_RESOURCES
  };
  for (const auto& c : cases) EXPECT_EQ(errorKindOfWin32(c.error), c.kind) << c.error;
}

TEST(WindowsErrors, NtStatusKeepsWhatItsWin32TranslationLoses) {
  // Each of these reads "access denied" once translated, which would tell the web application a
  // missing or misplaced item was a refusal.
  EXPECT_EQ(errorKindOfNtStatus(0xC00000BA), ErrorKind::isAFolder);    // STATUS_FILE_IS_A_DIRECTORY
  EXPECT_EQ(errorKindOfNtStatus(0xC0000056), ErrorKind::notFound);     // STATUS_DELETE_PENDING
  EXPECT_EQ(errorKindOfNtStatus(0xC0000103), ErrorKind::notAFolder);   // STATUS_NOT_A_DIRECTORY
  EXPECT_EQ(errorKindOfNtStatus(0xC0000034), ErrorKind::notFound);     // STATUS_OBJECT_NAME_NOT_FOUND
  EXPECT_EQ(errorKindOfNtStatus(0x8000002D), ErrorKind::isALink);      // STATUS_STOPPED_ON_SYMLINK
  EXPECT_EQ(errorKindOfNtStatus(0xC0000101), ErrorKind::notEmpty);     // STATUS_DIRECTORY_NOT_EMPTY
  // Left to the Win32 code: STATUS_SHARING_VIOLATION, STATUS_DISK_FULL.
  EXPECT_EQ(errorKindOfNtStatus(0xC0000043), std::nullopt);
  EXPECT_EQ(errorKindOfNtStatus(0xC000007F), std::nullopt);
}

TEST(WindowsErrors, ACarriedCodeIsNoErrnoAndGivesItsErrorBack) {
  for (std::uint32_t error : {0u, 8u, 1450u, 0xFFFFu}) {
    const int code = codeOfWindowsError(error);
    EXPECT_EQ(windowsErrorOfCode(code), error);
    EXPECT_EQ(errorKindOf(code), ErrorKind::other);
    EXPECT_NE(code, 0);  // a system failure, never "the agent's own refusal"
  }
  for (int errnoValue : {0, 1, 2, 13, 22, 95, 4095}) EXPECT_EQ(windowsErrorOfCode(errnoValue), std::nullopt);
}

TEST(WindowsErrors, SystemMessagesAreWordedAsReasons) {
  struct Case {
    std::string_view message;
    std::string_view reason;
  } cases[] = {
      {"The system cannot find the file specified.\r\n", "the system cannot find the file specified"},
      {"Insufficient system resources exist to complete the requested service.\r\n",
       "insufficient system resources exist to complete the requested service"},
      {"DNS server failure.\r\n", "DNS server failure"},
      {"A", "a"},
      {" .\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reasonFromSystemMessage(c.message), c.reason) << c.message;
}

TEST(WindowsErrors, AnOpenOfAFileOnlyInTheCloudSaysHowToBringItHere) {
  EXPECT_EQ(windowsOpenReason(ErrorKind::onlyInCloud, "resource deadlock avoided"),
            "resource deadlock avoided (the file is in the cloud and not on this computer: download it first, "
            "in File Explorer, with \"Always keep on this device\")");
  EXPECT_EQ(windowsOpenReason(ErrorKind::permission, "permission denied"), "");
  EXPECT_EQ(windowsOpenReason(ErrorKind::notFound, "no such file or directory"), "");
}

TEST(WindowsErrors, RefusedPathsFailAsMissingOrInvalidNames) {
  EXPECT_EQ(errorKindOfRefusal(PathRefusal::networkPath), ErrorKind::notFound);
  EXPECT_EQ(errorKindOfRefusal(PathRefusal::noDrive), ErrorKind::notFound);
  EXPECT_EQ(errorKindOfRefusal(PathRefusal::streamName), ErrorKind::invalid);
  EXPECT_EQ(errorKindOfRefusal(PathRefusal::reservedName), ErrorKind::invalid);
  EXPECT_EQ(errorKindOfRefusal(PathRefusal::trailingDotOrSpace), ErrorKind::invalid);
}

}  // namespace
}  // namespace kestrow::sys::rules
