// Private items on the system itself (or Wine): a folder made private holds one protected entry for
// the agent's user, passed to what is made inside; a private file holds the same entry as its own;
// a file made there the plain way holds it inherited and is taken as not yet private, but as one no
// other account could have written. Each list is read back in the system's own text form (SDDL),
// apart from the layer's reading of it. Wine keeps no access list given to a file: it reads one back
// from the file's Unix permission bits (the system, the user, and Everyone for the others' bits), so
// there the calls are checked to succeed and what they leave is left to Windows; the decisions on
// every list are pure functions tested everywhere (token_trust_test.cpp).
#include <windows.h>
#include <sddl.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/os/private_items.h"
#include "core/os/sys.h"
#include "core/os/windows_paths.h"
#include "core/os/windows_text.h"

namespace kestrow::sys {

void PrintTo(const ItemReach& reach, std::ostream* out) {
  *out << "{owner " << reach.owner << (reach.ownedBySelf ? " (own)" : " (another's)")
       << (reach.othersMayReach ? ", others may reach it" : "") << (reach.othersMayWrite ? ", others may write it" : "") << "}";
}

namespace {

bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

constexpr const char* wineKeepsNoLists = "Wine keeps no access list given to a file; it reads one from the Unix mode bits";

std::wstring wide(const std::string& utf8) {
  auto text = rules::utf16FromUtf8(utf8);
  return text ? std::wstring(text->begin(), text->end()) : std::wstring();
}

std::wstring systemPath(const std::string& wire) {
  auto extended = rules::windowsPath(wire, "C:/");
  return extended ? wide(*extended) : std::wstring();
}

// The access list of `path` in SDDL ("D:P(A;OICI;FA;;;S-1-5-...)"), as the system writes it.
std::string accessListText(const std::string& path) {
  HANDLE handle = ::CreateFileW(systemPath(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "cannot open";
  DWORD needed = 0;
  ::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::string descriptor(needed, '\0');
  const bool read = needed > 0 && ::GetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed);
  ::CloseHandle(handle);
  if (!read) return "cannot read";
  LPSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
    return "cannot convert";
  }
  std::string out(text);
  ::LocalFree(text);
  return out;
}

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
    ASSERT_GT(length, 0u);
    const std::string base = rules::wirePathFromWindows(
        rules::utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(temporary), length)));
    folder_ = base + "/kestrow-private-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
    ASSERT_TRUE(mkdir(folder_, 0700).has_value()) << folder_;
    self_ = ownAccountName();
    ASSERT_TRUE(self_.starts_with("S-1-")) << self_;
  }
  void TearDown() override {
    for (const char* name : {"token", "plain"}) (void)unlink(folder_ + "/" + name);
    (void)rmdir(folder_);
  }

  // The folder made private, as the token store makes it.
  void makeFolderPrivate() {
    auto dir = openFolder(folder_);
    ASSERT_TRUE(dir.has_value());
    auto meta = fstat(dir->get(), folder_);
    ASSERT_TRUE(meta.has_value());
    ASSERT_TRUE(makePrivate(dir->get(), *meta, folder_).has_value());
  }

  ItemReach reachOfFile(const std::string& path) {
    auto file = openToRead(path);
    EXPECT_TRUE(file.has_value()) << path;
    if (!file) return {};
    auto meta = fstat(file->get(), path);
    EXPECT_TRUE(meta.has_value());
    auto reach = reachOf(file->get(), *meta, path);
    EXPECT_TRUE(reach.has_value()) << (reach ? "" : reach.error().text());
    return reach.value_or(ItemReach{});
  }

  std::string folder_;
  std::string self_;
};

TEST_F(PrivateFiles, AFolderMadePrivateHoldsOneProtectedEntryThatPassesInside) {
  makeFolderPrivate();
  if (underWine()) GTEST_SKIP() << wineKeepsNoLists;
  EXPECT_EQ(accessListText(folder_), "D:P(A;OICI;FA;;;" + self_ + ")");
  auto dir = openFolder(folder_);
  ASSERT_TRUE(dir.has_value());
  auto meta = fstat(dir->get(), folder_);
  ASSERT_TRUE(meta.has_value());
  auto reach = reachOf(dir->get(), *meta, folder_);
  ASSERT_TRUE(reach.has_value()) << reach.error().text();
  EXPECT_EQ(*reach, (ItemReach{.ownedBySelf = true, .owner = self_, .othersMayReach = false, .othersMayWrite = false}));
  auto byPath = reachOfPath(folder_, *meta);
  ASSERT_TRUE(byPath.has_value()) << byPath.error().text();
  EXPECT_EQ(*byPath, *reach);
}

TEST_F(PrivateFiles, APrivateFileHoldsTheEntryAsItsOwn) {
  makeFolderPrivate();
  const std::string token = folder_ + "/token";
  ASSERT_TRUE(replacePrivateFile(token, "0123456789abcdef0123456789abcdef").has_value());
  EXPECT_EQ(readFile(token).value_or(""), "0123456789abcdef0123456789abcdef");
  if (underWine()) GTEST_SKIP() << wineKeepsNoLists;
  EXPECT_EQ(accessListText(token), "D:P(A;;FA;;;" + self_ + ")");
  EXPECT_EQ(reachOfFile(token), (ItemReach{.ownedBySelf = true, .owner = self_, .othersMayReach = false, .othersMayWrite = false}));
  // Replaced again, it is private again, whatever the file before it held.
  ASSERT_TRUE(replacePrivateFile(token, "fedcba9876543210fedcba9876543210").has_value());
  EXPECT_EQ(accessListText(token), "D:P(A;;FA;;;" + self_ + ")");
}

TEST_F(PrivateFiles, AFileMadeInsideThePlainWayIsPrivateByInheritanceAlone) {
  makeFolderPrivate();
  const std::string plain = folder_ + "/plain";
  ASSERT_TRUE(rewriteFile(plain, 0644, std::string_view("x")).has_value());
  if (underWine()) GTEST_SKIP() << wineKeepsNoLists;
  EXPECT_EQ(accessListText(plain), "D:AI(A;ID;FA;;;" + self_ + ")");
  const ItemReach reach = reachOfFile(plain);
  EXPECT_TRUE(reach.ownedBySelf);
  EXPECT_TRUE(reach.othersMayReach);   // not yet in the private form: made private before it is read
  EXPECT_FALSE(reach.othersMayWrite);  // but nothing in it can be another account's
}

}  // namespace
}  // namespace kestrow::sys
