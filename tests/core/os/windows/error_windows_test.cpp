// Failure texts on Windows (under Wine in CI): a Windows error that no kind stands for reads as the
// system's own message, worded as the agent's reasons are. (Each kind's Linux text is error_test's.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/os/error.h"
#include "core/os/windows_errors.h"

namespace kestrow {
namespace {

TEST(ErrorWindowsTest, AWindowsErrorOfNoKindReadsAsTheSystemsMessage) {
  // Neither is one of the kinds: a device that is not ready, and a connection the peer reset.
  for (std::uint32_t error : {std::uint32_t{ERROR_NOT_READY}, std::uint32_t{WSAECONNRESET}}) {
    ASSERT_EQ(sys::rules::errorKindOfWin32(error), ErrorKind::other) << error;
    Error failure = sysError("read", "socket", sys::rules::codeOfWindowsError(error));
    EXPECT_EQ(failure.kind, ErrorKind::other);
    EXPECT_TRUE(failure.bySystem());
    const std::string text = failure.text();
    const std::string reason = text.substr(std::string("read socket: ").size());
    EXPECT_TRUE(text.starts_with("read socket: ")) << text;
    // The system's message, not a stand-in for a missing one, without its full stop and line break.
    EXPECT_NE(reason, "unknown error") << error;
    EXPECT_NE(reason, "windows error " + std::to_string(error));
    ASSERT_FALSE(reason.empty()) << error;
    EXPECT_NE(reason.back(), '.') << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_FALSE(reason[0] >= 'A' && reason[0] <= 'Z' && !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z'))
        << reason;
  }
}

}  // namespace
}  // namespace kestrow
