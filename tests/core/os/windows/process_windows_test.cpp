// Starting programs on Windows (under Wine in CI): the command line reaches the program, it is
// waited for within a deadline, a command that does not end is ended with its job, and a program
// that does not exist fails at the start.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/os/process.h"

namespace kestrow {
namespace {

using namespace std::chrono_literals;

TEST(ProcessWindowsTest, ACommandEndsAndIsWaitedFor) {
  auto pid = sys::spawn({"cmd", "/c", "exit 3"});
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_TRUE(sys::waitUntil(*pid, std::chrono::steady_clock::now() + 60s));
  // Waited for already: counts as ended at once.
  EXPECT_TRUE(sys::waitUntil(*pid, std::chrono::steady_clock::now()));
  sys::reap(*pid);
}

TEST(ProcessWindowsTest, ACommandThatGoesOnIsEndedWithItsJob) {
  // "ping -n 120" takes two minutes; the deadline passes long before.
  auto pid = sys::spawn({"ping", "-n", "120", "127.0.0.1"});
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_FALSE(sys::waitUntil(*pid, std::chrono::steady_clock::now() + 200ms));
  sys::killGroup(*pid);
  EXPECT_TRUE(sys::waitUntil(*pid, std::chrono::steady_clock::now() + 60s));
}

TEST(ProcessWindowsTest, AMissingProgramFailsAtTheStart) {
  auto pid = sys::spawn({"kestrow-no-such-program-anywhere", "x"});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().kind, ErrorKind::notFound) << pid.error().text();
  EXPECT_FALSE(sys::spawn({}));
  EXPECT_FALSE(sys::spawn({"cmd", std::string("a\0b", 3)}));
}

// An argument with a space and a redirection reaches the program as one argument: cmd runs it and
// writes the file the test reads back. (How each argument is quoted is windowsCommandLine's rule,
// tested everywhere against the run time's documented splitting.)
TEST(ProcessWindowsTest, TheCommandLineReachesTheProgram) {
  wchar_t folder[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring file = std::wstring(folder) + L"kestrow-spawn-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  std::string fileText(file.begin(), file.end());  // the temporary folder's path is ASCII here
  auto pid = sys::spawn({"cmd", "/c", "echo two words>" + fileText});
  ASSERT_TRUE(pid) << pid.error().text();
  ASSERT_TRUE(sys::waitUntil(*pid, std::chrono::steady_clock::now() + 60s));
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  char buffer[64] = {};
  DWORD read = 0;
  ::ReadFile(handle, buffer, sizeof buffer - 1, &read, nullptr);
  ::CloseHandle(handle);
  ::DeleteFileW(file.c_str());
  EXPECT_EQ(std::string(buffer, read), "two words\r\n");
}

}  // namespace
}  // namespace kestrow
