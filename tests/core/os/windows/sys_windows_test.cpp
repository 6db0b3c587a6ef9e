// The Windows file layer's promises, on the system itself (or Wine): folder readings with names
// outside the BMP, one item's identity through every open, the opens relative to a folder, the
// replace that keeps what the owner set and leaves a read-only file refused, stand-ins a killed
// owner leaves nothing of, the lock between two handles, removal, sharing with the user's programs
// and the failure texts. Where Wine cannot make a thing (links, junctions), the test says so and
// skips; the decision itself is a pure function tested everywhere (windows_file_facts_test.cpp).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/os/file_rules.h"
#include "core/os/sys.h"
#include "core/os/windows_paths.h"
#include "core/os/windows_text.h"

namespace kestrow::sys {
namespace {

std::wstring wide(const std::string& utf8) {
  auto text = rules::utf16FromUtf8(utf8);
  return text ? std::wstring(text->begin(), text->end()) : std::wstring();
}

// The extended-length path of a wire path, for the fixtures' own Win32 calls.
std::wstring systemPath(const std::string& wire) {
  auto extended = rules::windowsPath(wire, "C:/");
  return extended ? wide(*extended) : std::wstring();
}

// Removes `path` and all below it through the layer; the fixtures' folders hold nothing else.
void removeTree(const std::string& path) {
  auto meta = lstat(path);
  if (!meta) return;
  if (meta->kind == ItemKind::folder) {
    if (auto dir = openFolder(path)) {
      if (auto entries = readFolderEntries(dir->get(), path)) {
        for (const auto& entry : *entries) removeTree(path + "/" + entry.name);
      }
    }
    (void)rmdir(path);
  } else {
    (void)unlink(path);
  }
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
    ASSERT_GT(length, 0u);
    const std::string base = rules::wirePathFromWindows(
        rules::utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(temporary), length)));
    unsigned char random[6];
    ASSERT_TRUE(fillRandom(random, sizeof random));
    std::string suffix;
    for (unsigned char byte : random) suffix += "0123456789abcdef"[byte & 15];
    root_ = base + "/files-test-" + suffix;
    ASSERT_TRUE(mkdir(root_, 0700)) << root_;
  }
  void TearDown() override { removeTree(root_); }

  std::string at(const std::string& name) const { return root_ + "/" + name; }

  void write(const std::string& name, std::string_view content) {
    ASSERT_TRUE(rewriteFile(at(name), 0644, content)) << name;
  }

  std::string content(const std::string& name) {
    auto read = readFile(at(name));
    if (read) return *read;
    std::string failed = "failed: ";
    failed.append(read.error().text());
    return failed;
  }

  std::set<std::string> names() {
    std::set<std::string> found;
    auto dir = openFolder(root_);
    if (!dir) return found;
    auto entries = readFolderEntries(dir->get(), root_);
    if (entries) {
      for (const auto& entry : *entries) found.insert(entry.name);
    }
    return found;
  }

  DWORD attributes(const std::string& name) { return ::GetFileAttributesW(systemPath(at(name)).c_str()); }

  static std::uint64_t creationTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(systemPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return std::uint64_t{data.ftCreationTime.dwHighDateTime} << 32 | data.ftCreationTime.dwLowDateTime;
  }

  std::string root_;
  std::uint64_t creationTime_ = 0;
};

TEST_F(WindowsFiles, FolderReadingGivesNamesOutsideTheBmpAsUtf8WithTheirTypes) {
  const std::string face = "\xF0\x9F\x98\x80.txt";   // U+1F600, a surrogate pair in UTF-16
  const std::string accented = "caf\xC3\xA9";         // U+00E9
  write(face, "x");
  write(accented, "");
  ASSERT_TRUE(mkdir(at("sub"), 0755));
  auto dir = openFolder(root_);
  ASSERT_TRUE(dir);
  for (int reading = 0; reading < 2; ++reading) {  // each reading starts again from the first entry
    FolderNames names;
    ASSERT_TRUE(readFolderNames(dir->get(), root_, names));
    std::vector<std::pair<std::string, EntryType>> found;
    for (const auto& name : names.names) {
      found.emplace_back(names.view(name), name.type);
      EXPECT_EQ(std::strlen(names.cString(name)), name.length);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<std::string, EntryType>> expected{
        {accented, EntryType::notFolder}, {"sub", EntryType::folder}, {face, EntryType::notFolder}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "reading " << reading;
  }
  // The reading gives each plain entry's kind, size and time as a look at the entry gives them.
  FolderNames names;
  ASSERT_TRUE(readFolderNames(dir->get(), root_, names));
  auto entries = readFolderEntries(dir->get(), root_);
  ASSERT_TRUE(entries);
  for (const auto& entry : *entries) {
    auto looked = lstatAt(dir->get(), entry.name.c_str(), at(entry.name));
    ASSERT_TRUE(looked && entry.facts) << entry.name;
    EXPECT_EQ(entry.facts->kind, looked->kind) << entry.name;
    EXPECT_EQ(entry.facts->modSeconds, looked->modSeconds) << entry.name;
    if (looked->kind == ItemKind::file) {
      EXPECT_EQ(entry.facts->size, looked->size) << entry.name;
    }
  }
  std::sort(names.names.begin(), names.names.end(), [&](const auto& a, const auto& b) { return names.view(a) > names.view(b); });
  for (const auto& name : names.names) {
    auto facts = names.factsOf(name);
    ASSERT_TRUE(facts) << names.view(name);  // found by its name after a sort too
    EXPECT_EQ(facts->size, names.view(name) == face ? 1 : 0) << names.view(name);
  }
  // The name read back opens the file it names.
  auto opened = openToReadAt(dir->get(), face.c_str(), at(face));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(fstat(opened->get(), face)->size, 1);
}

TEST_F(WindowsFiles, OneItemHasOneIdentityThroughEveryOpenAndItsOwnTimeAndSize) {
  write("one", "hello");
  write("two", "hello");
  auto byPath = stat(at("one"));
  ASSERT_TRUE(byPath) << byPath.error().text();
  auto file = openToRead(at("one"));
  ASSERT_TRUE(file);
  auto byHandle = fstat(file->get(), "one");
  auto dir = openFolder(root_);
  ASSERT_TRUE(dir);
  auto inFolder = lstatAt(dir->get(), "ONE", at("ONE"));  // names are case-blind, as Windows' are
  auto other = lstat(at("two"));
  ASSERT_TRUE(byHandle && inFolder && other);
  EXPECT_TRUE(sameItem(*byPath, *byHandle));
  EXPECT_TRUE(sameItem(*byPath, *inFolder));
  EXPECT_FALSE(sameItem(*byPath, *other));
  EXPECT_EQ(byPath->kind, ItemKind::file);
  EXPECT_EQ(byPath->size, 5);
  EXPECT_EQ(byPath->links, 1u);
  EXPECT_EQ(byPath->permissions, 0666u);

  // The modification time in Unix seconds rounded down, half a second before 1970 included.
  struct Case {
    std::uint64_t ticks;
    std::int64_t seconds;
  } cases[] = {{116444736000000000ull + 15000000, 1}, {116444736000000000ull - 5000000, -1}};
  for (const auto& c : cases) {
    HANDLE handle = ::CreateFileW(systemPath(at("two")).c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILETIME time{static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
    ::CloseHandle(handle);
    EXPECT_EQ(lstat(at("two"))->modSeconds, c.seconds) << c.ticks;
  }

  // ".." in a folder is the folder that holds it, "." the folder itself.
  ASSERT_TRUE(mkdir(at("sub"), 0755));
  auto sub = openFolder(at("sub"));
  ASSERT_TRUE(sub);
  auto up = lstatAt(sub->get(), "..", at("sub/.."));
  auto self = lstatAt(sub->get(), ".", at("sub/."));
  ASSERT_TRUE(up && self) << (up ? self.error().text() : up.error().text());
  EXPECT_TRUE(sameItem(*up, *fstat(dir->get(), root_)));
  EXPECT_TRUE(sameItem(*self, *stat(at("sub"))));
  // And so the opens find them, as a tree removal climbs back through "..".
  auto upOpen = openFolderAt(sub->get(), "..", at("sub/.."));
  auto selfOpen = openFolderAt(sub->get(), ".", at("sub/."));
  ASSERT_TRUE(upOpen && selfOpen);
  EXPECT_TRUE(sameItem(*fstat(upOpen->get(), root_), *fstat(dir->get(), root_)));
  EXPECT_TRUE(sameItem(*fstat(selfOpen->get(), root_), *self));
  EXPECT_EQ(stat("C:/")->kind, ItemKind::folder);
  // A drive's root is its own parent, as "/" is elsewhere.
  auto drive = openFolder("C:/");
  ASSERT_TRUE(drive);
  auto above = lstatAt(drive->get(), "..", "C:/..");
  ASSERT_TRUE(above) << above.error().text();
  EXPECT_TRUE(sameItem(*above, *stat("C:/")));
}

TEST_F(WindowsFiles, OpensInAFolderOpenOnlyItsOwnEntriesOfTheKindAsked) {
  write("file", "x");
  ASSERT_TRUE(mkdir(at("sub"), 0755));
  auto dir = openFolder(root_);
  ASSERT_TRUE(dir);
  struct Case {
    const char* what;
    std::expected<Fd, Error> opened;
    ErrorKind kind;
  };
  Case cases[] = {
      {"a file as a folder", openFolderAt(dir->get(), "file", at("file")), ErrorKind::notAFolder},
      {"a missing name", openToReadAt(dir->get(), "missing", at("missing")), ErrorKind::notFound},
      {"a name holding a separator", openToReadAt(dir->get(), "sub/x", at("sub/x")), ErrorKind::invalid},
      {"a name holding a backslash", openToReadAt(dir->get(), "..\\file", at("..\\file")), ErrorKind::invalid},
      {"a file by path as a folder", openFolder(at("file")), ErrorKind::notAFolder},
      {"a stream's name", openToRead(at("file:hidden")), ErrorKind::invalid},
      {"a device's name", openToRead(at("NUL")), ErrorKind::invalid},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.opened) << c.what;
    EXPECT_EQ(c.opened.error().kind, c.kind) << c.what << ": " << c.opened.error().text();
  }
  EXPECT_EQ(openToRead(at("file:hidden")).error().text(),
            "open " + at("file:hidden") + ": holds a colon, which names an alternate data stream");
  EXPECT_EQ(stat(at("missing")).error().text(), "stat " + at("missing") + ": no such file or directory");
  EXPECT_TRUE(openFolderAt(dir->get(), "sub", at("sub")));
  auto lock = openLockFileAt(dir->get(), "sub", at("sub"));
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, ErrorKind::isAFolder);
}

// A link made by the system's own call; Wine 8 has no reparse points (its CreateSymbolicLinkW makes
// nothing), so there the test is skipped and the decisions stand on their pure tests.
TEST_F(WindowsFiles, ALinkInAFolderIsRefusedByTheOpensAndRemovedItself) {
  write("target", "secret");
  ASSERT_TRUE(mkdir(at("folder"), 0755));
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
  ::CreateSymbolicLinkW(systemPath(at("link")).c_str(), systemPath(at("target")).c_str(), unprivileged);
  ::CreateSymbolicLinkW(systemPath(at("folderLink")).c_str(), systemPath(at("folder")).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
  if (!lstat(at("link")) || !lstat(at("folderLink"))) GTEST_SKIP() << "this system makes no symbolic links (Wine)";
  EXPECT_EQ(lstat(at("link"))->kind, ItemKind::link);
  EXPECT_EQ(stat(at("link"))->kind, ItemKind::file);
  auto dir = openFolder(root_);
  ASSERT_TRUE(dir);
  EXPECT_EQ(openToReadAt(dir->get(), "link", at("link")).error().kind, ErrorKind::isALink);
  EXPECT_EQ(openFolderAt(dir->get(), "folderLink", at("folderLink")).error().kind, ErrorKind::isALink);
  EXPECT_EQ(openLockFileAt(dir->get(), "link", at("link")).error().kind, ErrorKind::isALink);
  EXPECT_EQ(openFolder(at("folderLink"), FinalLink::refuse).error().kind, ErrorKind::isALink);
  EXPECT_TRUE(openFolder(at("folderLink"), FinalLink::follow));
  EXPECT_EQ(lstatAt(dir->get(), "folderLink", at("folderLink"))->kind, ItemKind::link);
  FolderNames names;
  ASSERT_TRUE(readFolderNames(dir->get(), root_, names));
  for (const auto& name : names.names) {
    if (names.view(name) == "folderLink") {
      EXPECT_EQ(name.type, EntryType::notFolder);
    }
  }
  EXPECT_EQ(rmdirAt(dir->get(), "folderLink", at("folderLink")).error().kind, ErrorKind::notAFolder);
  EXPECT_TRUE(unlinkAt(dir->get(), "folderLink", at("folderLink")));
  EXPECT_TRUE(unlinkAt(dir->get(), "link", at("link")));
  EXPECT_EQ(content("target"), "secret");
  EXPECT_TRUE(stat(at("folder")));
}

TEST_F(WindowsFiles, AReplaceKeepsTheOldFilesAttributesAndCreationTime) {
  write("target", "old content");
  const std::string target = at("target");
  // A creation time of its own, long before this run, and the hidden attribute.
  FILETIME created{0x12345678, 0x01D00000};
  {
    HANDLE handle = ::CreateFileW(systemPath(target).c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(handle, &created, nullptr, nullptr));
    ::CloseHandle(handle);
    ASSERT_TRUE(::SetFileAttributesW(systemPath(target).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  }
  creationTime_ = creationTime(target);
  const bool creationTimeSet = creationTime_ == (std::uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime);
  auto old = openToOverwrite(target, 0644);
  ASSERT_TRUE(old) << old.error().text();
  auto oldMeta = fstat(old->get(), target);
  ASSERT_TRUE(oldMeta);
  auto file = openFolderFile(root_, 0644);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(writeAll(file->file.get(), "new ", target));
  {
    // The spool's content copied in as the store road copies a body.
    auto spool = openTempFile(root_);
    ASSERT_TRUE(spool);
    ASSERT_TRUE(writeAll(spool->get(), "old content", "spool"));
    ASSERT_TRUE(copyRange(spool->get(), file->file.get(), 4, 7, target));
    char past;
    EXPECT_EQ(*read(spool->get(), &past, 1, "spool"), 0u);  // its position stayed at its end
  }
  ASSERT_TRUE(matchAttributes(old->get(), file->file.get()));
  file->placedMode = oldMeta->permissions;
  // The store road holds the old file open here; the classic rename that Wine has refuses to
  // replace an open file, which only POSIX semantics (Windows 10 1709 and later) allow.
  *old = Fd();
  auto switched = switchInFile(*file, target, oldMeta->identity);
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(*switched, Switched::yes);
  ASSERT_TRUE(file->file.close(target));
  EXPECT_EQ(content("target"), "new content");
  EXPECT_EQ(names(), std::set<std::string>{"target"});  // no stand-in left
  EXPECT_NE(attributes("target") & FILE_ATTRIBUTE_HIDDEN, 0u);
  if (!creationTimeSet) GTEST_SKIP() << "this volume keeps no creation time that a program sets (Wine on Linux)";
  EXPECT_EQ(creationTime(target), creationTime_);
}

TEST_F(WindowsFiles, AReadOnlyFileRefusesTheWriteAndAReplaceKeepsItReadOnly) {
  write("locked", "kept");
  ASSERT_TRUE(::SetFileAttributesW(systemPath(at("locked")).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(stat(at("locked"))->permissions, 0444u);
  std::expected<Fd, Error> opens[] = {openToOverwrite(at("locked"), 0644), openToRewrite(at("locked"), 0644)};
  for (const auto& opened : opens) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "open " + at("locked") + ": permission denied");
  }
  EXPECT_EQ(content("locked"), "kept");

  // A file switched in with a read-only file's bits is read-only in its turn.
  write("plain", "old");
  auto old = lstat(at("plain"));
  auto file = openFolderFile(root_, 0644);
  ASSERT_TRUE(old && file);
  ASSERT_TRUE(writeAll(file->file.get(), "new", "plain"));
  file->placedMode = 0444;
  ASSERT_TRUE(switchInFile(*file, at("plain"), old->identity));
  *file = FolderFile{};
  EXPECT_EQ(content("plain"), "new");
  EXPECT_EQ(stat(at("plain"))->permissions, 0444u);
  EXPECT_FALSE(openToOverwrite(at("plain"), 0644));
  // A name that no longer names the chosen file is not replaced.
  auto another = openFolderFile(root_, 0644);
  ASSERT_TRUE(another);
  EXPECT_EQ(*switchInFile(*another, at("locked"), old->identity), Switched::nameMoved);
  *another = FolderFile{};
  EXPECT_EQ(content("locked"), "kept");
  EXPECT_EQ(names(), (std::set<std::string>{"locked", "plain"}));
}

TEST_F(WindowsFiles, AStandInIsPlacedOnlyWhereNothingIsAndGoesWhenDropped) {
  write("taken", "first");
  {
    auto file = openFolderFile(root_, 0644);
    ASSERT_TRUE(file);
    ASSERT_TRUE(writeAll(file->file.get(), "second", "taken"));
    auto placed = placeNewFile(*file, at("taken"));
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().kind, ErrorKind::exists);
    ASSERT_TRUE(placeNewFile(*file, at("fresh")));
  }
  EXPECT_EQ(content("taken"), "first");
  EXPECT_EQ(content("fresh"), "second");
  {
    auto dropped = openFolderFile(root_, 0644);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(writeAll(dropped->file.get(), "never placed", "x"));

    auto anonymous = openTempFile(root_);
    ASSERT_TRUE(anonymous);
    ASSERT_TRUE(writeAll(anonymous->get(), "spooled", "x"));
    char back[7];
    EXPECT_EQ(*readAt(anonymous->get(), back, sizeof back, 0, "x"), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), "spooled");
  }
  EXPECT_EQ(names(), (std::set<std::string>{"fresh", "taken"}));
  EXPECT_TRUE(replaceFile(at("taken"), 0644, "third"));
  EXPECT_EQ(content("taken"), "third");
  EXPECT_EQ(names(), (std::set<std::string>{"fresh", "taken"}));
}

// Wine, which says so through an export of its own in ntdll.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(WindowsFiles, NoOtherProgramOpensAStandIn) {
  if (underWine()) GTEST_SKIP() << "Wine opens a file whose removal is pending, which Windows refuses";
  auto file = openFolderFile(root_, 0644);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeAll(file->file.get(), "an upload", "x"));
  // As private as a file of mode 0600 while it is a stand-in.
  HANDLE other = ::CreateFileW(systemPath(file->temporaryName.path()).c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING,
                               0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
}

// The child's half of the next test: holds a stand-in with content until it is killed.
TEST(WindowsStandInChild, HoldsAStandInUntilKilled) {
  wchar_t folder[1024];
  if (::GetEnvironmentVariableW(L"KESTROW_STAND_IN_FOLDER", folder, 1024) == 0) GTEST_SKIP() << "run by the next test only";
  const std::string wire = rules::utf8FromUtf16(reinterpret_cast<const char16_t*>(folder));
  auto file = openFolderFile(wire, 0644);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeAll(file->file.get(), "half an upload", "x"));
  ASSERT_TRUE(rewriteFile(wire + "/ready", 0644, ""));
  ::Sleep(INFINITE);
}

TEST_F(WindowsFiles, AStandInWhoseOwnerIsKilledLeavesNothing) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsStandInChild.HoldsAStandInUntilKilled";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KESTROW_STAND_IN_FOLDER", wide(root_).c_str()));
  // The child's report goes to the null device, not into this run's.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE nowhere = ::CreateFileW(L"NUL", GENERIC_WRITE, 7, &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = nowhere;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  ::CloseHandle(nowhere);
  ::SetEnvironmentVariableW(L"KESTROW_STAND_IN_FOLDER", nullptr);
  ASSERT_TRUE(started);
  // Waits for the child's sign, within a bound that only keeps a broken child from holding the run.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!stat(at("ready")) && std::chrono::steady_clock::now() < giveUp) {
    if (::WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool ready = stat(at("ready")).has_value();
  std::size_t standIns = 0;
  for (const std::string& name : names()) standIns += name.starts_with(rules::standInPrefix);
  ::TerminateProcess(child.hProcess, 1);
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_TRUE(ready) << "the child never made its stand-in";
  EXPECT_EQ(standIns, 1u);
  EXPECT_EQ(names(), std::set<std::string>{"ready"});
}

TEST_F(WindowsFiles, ALockExcludesASecondHandleAndNeverItsReads) {
  auto dir = openFolder(root_);
  ASSERT_TRUE(dir);
  auto first = openLockFileAt(dir->get(), "lock", at("lock"));
  auto second = openLockFileAt(dir->get(), "lock", at("lock"));
  ASSERT_TRUE(first && second) << (first ? second.error().text() : first.error().text());
  ASSERT_TRUE(writeAll(first->get(), "pid 42", "lock"));
  EXPECT_EQ(tryLock(first->get(), "lock"), true);
  EXPECT_EQ(tryLock(second->get(), "lock"), false);
  char back[6];
  EXPECT_EQ(*readAt(second->get(), back, sizeof back, 0, "lock"), sizeof back);  // the lock is no wall
  EXPECT_EQ(std::string(back, sizeof back), "pid 42");
  *first = Fd();
  EXPECT_EQ(tryLock(second->get(), "lock"), true);
}

TEST_F(WindowsFiles, RemovalsRemoveOnlyWhatTheyAreFor) {
  write("file", "x");
  write("readonly", "x");
  ASSERT_TRUE(::SetFileAttributesW(systemPath(at("readonly")).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(mkdir(at("full"), 0755));
  write("full/inside", "x");
  ASSERT_TRUE(mkdir(at("empty"), 0755));
  auto dir = openFolder(root_);
  ASSERT_TRUE(dir);
  struct Case {
    const char* what;
    std::expected<void, Error> removed;
    ErrorKind kind;
  };
  Case refusals[] = {
      {"unlink of a folder", unlinkAt(dir->get(), "empty", at("empty")), ErrorKind::isAFolder},
      {"rmdir of a file", rmdirAt(dir->get(), "file", at("file")), ErrorKind::notAFolder},
      {"rmdir of a full folder", rmdirAt(dir->get(), "full", at("full")), ErrorKind::notEmpty},
      {"unlink of nothing", unlinkAt(dir->get(), "missing", at("missing")), ErrorKind::notFound},
      {"rmdir by path of a full folder", rmdir(at("full")), ErrorKind::notEmpty},
  };
  for (auto& c : refusals) {
    ASSERT_FALSE(c.removed) << c.what;
    EXPECT_EQ(c.removed.error().kind, c.kind) << c.what << ": " << c.removed.error().text();
  }
  EXPECT_EQ(rmdirAt(dir->get(), "full", at("full")).error().text(), "rmdir " + at("full") + ": directory not empty");
  // A read-only file goes as a file of mode 0444 goes elsewhere.
  EXPECT_TRUE(unlinkAt(dir->get(), "readonly", at("readonly")));
  EXPECT_TRUE(rmdirAt(dir->get(), "empty", at("empty")));
  EXPECT_TRUE(unlink(at("full/inside")));
  EXPECT_TRUE(rmdir(at("full")));
  EXPECT_EQ(names(), std::set<std::string>{"file"});
}

TEST_F(WindowsFiles, TheAgentNeverBlocksAUsersProgramAndAnUnsharedFileGivesTheWritesFailure) {
  write("read", "being read");
  auto reading = openToRead(at("read"));
  ASSERT_TRUE(reading);
  // Another program renames the file the agent reads, then deletes it.
  ASSERT_TRUE(::MoveFileExW(systemPath(at("read")).c_str(), systemPath(at("moved")).c_str(), 0));
  EXPECT_TRUE(::DeleteFileW(systemPath(at("moved")).c_str()));

  write("held", "theirs");
  HANDLE held = ::CreateFileW(systemPath(at("held")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto rewrite = rewriteFile(at("held"), 0644, "ours");
  ::CloseHandle(held);
  ASSERT_FALSE(rewrite);
  EXPECT_EQ(rewrite.error().text(), "open " + at("held") + ": permission denied");
  EXPECT_EQ(content("held"), "theirs");
}

TEST_F(WindowsFiles, PositionalReadsAndWritesLeaveThePositionWhereItWas) {
  auto file = openToRewrite(at("file"), 0644);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeAll(file->get(), "abcdef", "file"));
  ASSERT_TRUE(writeAllAt(file->get(), "XY", 0, "file"));
  ASSERT_TRUE(writeAll(file->get(), "gh", "file"));  // goes on after "f"
  ASSERT_TRUE(file->close("file"));
  auto reading = openToRead(at("file"));
  ASSERT_TRUE(reading);
  char buffer[4];
  EXPECT_EQ(*read(reading->get(), buffer, 2, "file"), 2u);
  EXPECT_EQ(std::string(buffer, 2), "XY");
  EXPECT_EQ(*readAt(reading->get(), buffer, 4, 6, "file"), 2u);
  EXPECT_EQ(std::string(buffer, 2), "gh");
  EXPECT_EQ(*read(reading->get(), buffer, 2, "file"), 2u);
  EXPECT_EQ(std::string(buffer, 2), "cd");
  EXPECT_EQ(*readAt(reading->get(), buffer, 4, 8, "file"), 0u);  // the end
  EXPECT_EQ(readOpenFile(reading->get(), "file").value_or("?"), "efgh");
  auto cut = openToOverwrite(at("file"), 0644);
  ASSERT_TRUE(cut);
  EXPECT_GT(freeRoom(cut->get(), "file").value_or(0), 0u);
  EXPECT_TRUE(fillHoles(cut->get(), 8, "file"));  // a file that is not sparse has none
  ASSERT_TRUE(resize(cut->get(), 3, "file"));
  *cut = Fd();
  EXPECT_EQ(content("file"), "XYc");
}

}  // namespace
}  // namespace kestrow::sys
