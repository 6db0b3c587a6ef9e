// The file calls' failures and metadata on one small tree, in both builds: on the disk this says what
// the system gives, and the memory build, which runs the same cases on its file system in memory,
// must give exactly the same kinds and texts, since the tests of the routes compare them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/os/sys.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::sys {
namespace {

class FileCallsTest : public ::testing::Test {
 protected:
  // f: a file of 5 bytes; d: a folder holding the file "inner"; e: an empty folder; ld, lf: links
  // to d and f; dangling: a link to nothing.
  void SetUp() override {
    testing::writeFile(at("f"), "12345");
    testing::makeFolders(at("d"));
    testing::writeFile(at("d/inner"), "i");
    testing::makeFolders(at("e"));
    testing::makeLink("d", at("ld"));
    testing::makeLink("f", at("lf"));
    testing::makeLink("nowhere", at("dangling"));
  }

  std::string at(const std::string& name) const { return root + "/" + name; }

  testing::ScratchFolder scratch{"file-calls"};
  const std::string root = scratch.path();
};

// Runs `call`, dropping what it gave on success.
template <typename Call>
std::function<std::expected<void, Error>()> asVoid(Call call) {
  return [call]() -> std::expected<void, Error> {
    auto result = call();
    if (!result) return std::unexpected(result.error());
    return {};
  };
}

TEST_F(FileCallsTest, FailuresHaveTheSystemsKindsAndTexts) {
  auto rootFolder = openFolder(root);
  ASSERT_TRUE(rootFolder) << rootFolder.error().text();
  const int held = rootFolder->get();
  const std::string longName(256, 'n');
  struct Case {
    const char* what;
    std::function<std::expected<void, Error>()> call;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"a file opened as a folder", asVoid([&] { return openFolder(at("f")); }), ErrorKind::notAFolder,
       "open " + at("f") + ": not a directory"},
      {"a link to a folder, not followed", asVoid([&] { return openFolder(at("ld"), FinalLink::refuse); }),
       ErrorKind::notAFolder, "open " + at("ld") + ": not a directory"},
      {"a link to nothing, followed", asVoid([&] { return openFolder(at("dangling")); }), ErrorKind::notFound,
       "open " + at("dangling") + ": no such file or directory"},
      {"a path through a file", asVoid([&] { return openToRead(at("f/x")); }), ErrorKind::notAFolder,
       "open " + at("f/x") + ": not a directory"},
      {"a path through nothing", asVoid([&] { return openToRead(at("missing/x")); }), ErrorKind::notFound,
       "open " + at("missing/x") + ": no such file or directory"},
      {"a path holding a NUL byte", asVoid([&] { return openToRead(at("f") + std::string(1, '\0')); }),
       ErrorKind::invalid, "open " + at("f") + std::string(1, '\0') + ": invalid argument"},
      {"a name too long", asVoid([&] { return lstat(at(longName)); }), ErrorKind::nameTooLong,
       "lstat " + at(longName) + ": file name too long"},
      {"a held folder's link, opened as a folder", asVoid([&] { return openFolderAt(held, "ld", "P"); }),
       ErrorKind::notAFolder, "open P: not a directory"},
      {"a held folder's link, opened to read", asVoid([&] { return openToReadAt(held, "lf", "P"); }),
       ErrorKind::isALink, "open P: too many levels of symbolic links"},
      {"a held folder's missing entry", asVoid([&] { return lstatAt(held, "missing", "P"); }), ErrorKind::notFound,
       "lstat P: no such file or directory"},
      {"a link to nothing, its target's metadata", asVoid([&] { return stat(at("dangling")); }), ErrorKind::notFound,
       "stat " + at("dangling") + ": no such file or directory"},
      {"a folder made where one is", [&] { return mkdir(at("d"), 0755); }, ErrorKind::exists,
       "mkdir " + at("d") + ": file exists"},
      {"a folder made where a link to nothing is", [&] { return mkdir(at("dangling"), 0755); }, ErrorKind::exists,
       "mkdir " + at("dangling") + ": file exists"},
      {"a folder made in nothing", [&] { return mkdir(at("missing/x"), 0755); }, ErrorKind::notFound,
       "mkdir " + at("missing/x") + ": no such file or directory"},
      {"a file renamed over a folder", [&] { return rename(at("f"), at("e")); }, ErrorKind::isAFolder,
       "rename " + at("f") + " " + at("e") + ": is a directory"},
      {"a folder renamed over a file", [&] { return rename(at("e"), at("f")); }, ErrorKind::notAFolder,
       "rename " + at("e") + " " + at("f") + ": not a directory"},
      {"a folder renamed over a full one", [&] { return rename(at("e"), at("d")); }, ErrorKind::notEmpty,
       "rename " + at("e") + " " + at("d") + ": directory not empty"},
      {"a folder renamed into itself", [&] { return rename(at("d"), at("d/sub")); }, ErrorKind::invalid,
       "rename " + at("d") + " " + at("d/sub") + ": invalid argument"},
      {"a rename onto a taken name", [&] { return renameNoReplace(at("f"), at("lf")); }, ErrorKind::exists,
       "rename " + at("f") + " " + at("lf") + ": file exists"},
      {"a folder unlinked", [&] { return unlink(at("d")); }, ErrorKind::isAFolder,
       "unlink " + at("d") + ": is a directory"},
      {"a file removed as a folder", [&] { return rmdir(at("f")); }, ErrorKind::notAFolder,
       "rmdir " + at("f") + ": not a directory"},
      {"a link to a folder removed as a folder", [&] { return rmdir(at("ld")); }, ErrorKind::notAFolder,
       "rmdir " + at("ld") + ": not a directory"},
      {"a full folder removed", [&] { return rmdirAt(held, "d", "P"); }, ErrorKind::notEmpty,
       "rmdir P: directory not empty"},
      {"a folder opened to write", asVoid([&] { return openToRewrite(at("d"), 0644); }), ErrorKind::isAFolder,
       "open " + at("d") + ": is a directory"},
      {"a folder read", [&]() -> std::expected<void, Error> {
         auto folder = openToRead(at("d"));
         if (!folder) return std::unexpected(folder.error());
         char byte;
         return asVoid([&] { return read(folder->get(), &byte, 1, "P"); })();
       }, ErrorKind::isAFolder, "read P: is a directory"},
  };
  for (const Case& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_EQ(result.error().text(), c.text) << c.what;
  }
}

TEST_F(FileCallsTest, MetadataTellsKindsSizesLinksAndNames) {
  struct Case {
    const char* name;
    bool follow;
    ItemKind kind;
    std::int64_t size;     // -1: a folder's, which the volume decides
    std::uint64_t links;
  };
  const Case cases[] = {
      {"f", false, ItemKind::file, 5, 1},      {"lf", false, ItemKind::link, 1, 1},
      {"lf", true, ItemKind::file, 5, 1},      {"ld", true, ItemKind::folder, -1, 2},
      {"e", false, ItemKind::folder, -1, 2},   {"dangling", false, ItemKind::link, 7, 1},
  };
  for (const Case& c : cases) {
    auto meta = c.follow ? stat(at(c.name)) : lstat(at(c.name));
    ASSERT_TRUE(meta) << c.name;
    EXPECT_EQ(meta->kind, c.kind) << c.name;
    if (c.size >= 0) {
      EXPECT_EQ(meta->size, c.size) << c.name;
    }
    EXPECT_EQ(meta->links, c.links) << c.name;
  }
  EXPECT_EQ(lstat(root)->links, 4u);  // its own, "." and the ".." of d and e
  EXPECT_TRUE(sameItem(*stat(at("lf")), *lstat(at("f"))));
  EXPECT_FALSE(sameItem(*lstat(at("lf")), *lstat(at("f"))));

  // Names as the folder reading gives them, with their own types: a link is never a folder.
  auto folder = openFolder(root);
  ASSERT_TRUE(folder);
  auto entries = readFolderEntries(folder->get(), root);
  ASSERT_TRUE(entries);
  std::map<std::string, EntryType> types;
  for (const auto& entry : *entries) types[entry.name] = entry.type;
  const std::map<std::string, EntryType> expected = {
      {"d", EntryType::folder},        {"e", EntryType::folder},       {"f", EntryType::notFolder},
      {"ld", EntryType::notFolder},    {"lf", EntryType::notFolder},   {"dangling", EntryType::notFolder}};
  EXPECT_EQ(types, expected);

  // A rename moves the item itself, and an unlinked file's content lasts as long as it is open.
  auto before = lstat(at("f"));
  auto held = openToRead(at("f"));
  ASSERT_TRUE(held && rename(at("f"), at("e/moved")));
  EXPECT_TRUE(sameItem(*before, *lstat(at("e/moved"))));
  ASSERT_TRUE(unlink(at("e/moved")));
  EXPECT_EQ(fstat(held->get(), "held")->links, 0u);
  EXPECT_EQ(readOpenFile(held->get(), "held").value_or(""), "12345");
}

// What the store road leans on: writes at offsets, a size set past the end that reads as zeros,
// a range given back that reads as zeros, holes filled without a change of content, copies between
// files, a lock that one open file holds against another, and modes set on the descriptor.
TEST_F(FileCallsTest, ContentRangesLocksAndModesBehaveAlike) {
  auto file = openToOverwrite(at("content"), 0600);
  ASSERT_TRUE(file) << file.error().text();
  const int fd = file->get();
  ASSERT_TRUE(writeAll(fd, "abc", "content"));
  ASSERT_TRUE(writeAllAt(fd, "XY", 1, "content"));
  ASSERT_TRUE(resize(fd, 8, "content"));
  auto grown = readFile(at("content"));
  ASSERT_TRUE(grown);
  EXPECT_EQ(*grown, std::string("aXY\0\0\0\0\0", 8));
  ASSERT_TRUE(writeAllAt(fd, std::string(10000, 'z'), 8, "content"));
  ASSERT_TRUE(fillHoles(fd, 10008, "content"));
  EXPECT_EQ(fstat(fd, "content")->size, 10008);
  if (releaseRange(fd, 8, 10000)) {
    EXPECT_EQ(readFile(at("content")).value_or(""), std::string("aXY\0\0\0\0\0", 8) + std::string(10000, '\0'));
  }
  ASSERT_TRUE(resize(fd, 2, "content"));
  char buffer[8];
  auto writeOnly = readAt(fd, buffer, sizeof buffer, 0, "content");
  ASSERT_FALSE(writeOnly);
  EXPECT_EQ(writeOnly.error().text(), "read content: bad file descriptor");
  auto reader = openToRead(at("content"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(readAt(reader->get(), buffer, sizeof buffer, 0, "content").value_or(0), 2u);
  EXPECT_EQ(readAt(reader->get(), buffer, sizeof buffer, 5, "content").value_or(99), 0u);

  auto copy = openToOverwrite(at("copy"), 0644);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copyRange(reader->get(), copy->get(), 0, 2, "copy"));
  auto short_ = copyRange(reader->get(), copy->get(), 0, 5, "copy");  // the source ends early
  ASSERT_FALSE(short_);
  EXPECT_EQ(short_.error().text(), "write copy: input/output error");
  EXPECT_EQ(readFile(at("copy")).value_or(""), "aX");

  EXPECT_EQ(tryLock(reader->get(), "content").value_or(false), true);
  EXPECT_EQ(tryLock(reader->get(), "content").value_or(false), true);  // its own lock again
  {
    auto other = openToRead(at("content"));
    ASSERT_TRUE(other);
    EXPECT_EQ(tryLock(other->get(), "content").value_or(true), false);
  }
  reader = openToRead(at("content"));  // the old descriptor closes, and its lock goes with it
  ASSERT_TRUE(reader);
  EXPECT_EQ(tryLock(reader->get(), "content").value_or(false), true);

  ASSERT_TRUE(changeMode(fd, 04751, "content"));
  EXPECT_EQ(lstat(at("content"))->permissions, 04751u);
  EXPECT_EQ(lstat(at("content"))->owner, ownAccount());
}

}  // namespace
}  // namespace kestrow::sys
