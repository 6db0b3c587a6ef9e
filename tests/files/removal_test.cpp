// The drive-root bound of the folder-tree removal, and the tree removal itself on shapes that the
// end-to-end tests cannot reach cheaply (deep trees). Nothing here removes anything outside a
// temporary folder of its own.
#include <gtest/gtest.h>

#include "core/base/paths.h"
#include "files/delete.h"
#include "files/tree_removal.h"
#include "support/denied_folder.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::files {
namespace {

using testing::exists;
using testing::makeFolders;
using testing::makeLink;
using testing::writeFile;

TEST(DriveRootBound, RefusesEveryCleanedPathOfThreeBytesOrFewer) {
  struct Case {
    const char* path;
    bool refused;
  };
  const Case cases[] = {
      {"/", true},      {"//", true},          {"///", true},        {"/tmp/../..", true}, {"/../../..", true},
      {".", true},      {"..", true},          {"a/..", true},       {"/ab", true},        {"abc", true},
      {"./abc/", true}, {"/a/", true},         {"/abc", false},      {"abcd", false},      {"/tmp", false},
      {"/ab/", true},   {"/x/../abc", false},  {"//abc//", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusedAsDriveRoot(paths::clean(c.path), {}), c.refused) << c.path;
  }
}

// Longer spellings of a root are told by what they name: "../.." from a folder two levels down,
// a link to the root, a volume reached through a link or a climb. Only the decision runs here.
TEST(DriveRootBound, RefusesEverySpellingOfTheRootOrAVolume) {
  testing::ScratchFolder scratch{"drive-roots"};
  const std::string& root = scratch.path();
  makeFolders(root + "/volumes/usb/data");
  makeFolders(root + "/home/user");
  makeLink("/", root + "/to-root");
  makeLink(root + "/volumes/usb", root + "/to-usb");
  const std::vector<std::string> volumeFolders{root + "/volumes"};

  std::string climbToRoot;
  for (const char c : testing::workingFolder()) {
    if (c == '/') climbToRoot += "../";
  }
  climbToRoot += "..";
  const std::string refused[] = {
      climbToRoot,
      climbToRoot + "/../..",
      root + "/to-root",
      root + "/to-root/",
      root + "/home/user/../../../../../../../../../../../../../../../../..",
      root + "/volumes/usb",
      root + "/to-usb",
      root + "/volumes/usb/data/..",
  };
  for (const auto& path : refused) {
    EXPECT_TRUE(refusedAsDriveRoot(paths::clean(path), volumeFolders)) << path;
  }
  const std::string allowed[] = {root + "/volumes/usb/data", root + "/home/user", root + "/home", root + "/missing"};
  for (const auto& path : allowed) {
    EXPECT_FALSE(refusedAsDriveRoot(paths::clean(path), volumeFolders)) << path;
  }
}

class TreeRemovalTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch{"removal"};
  const std::string& root = scratch.path();
};

TEST_F(TreeRemovalTest, RemovesTreesDeeperThanTheFoldersItKeepsOpen) {
  // Deeper than the descriptors the removal keeps open, with files and links at every level, so
  // that the way back up through ".." is taken many times.
  makeFolders(root + "/outside");
  writeFile(root + "/outside/keep", "k");
  std::string tree = root + "/tree";
  std::string folder = tree;
  for (int depth = 0; depth < 200; ++depth) {
    makeFolders(folder + "/side");
    writeFile(folder + "/file", std::to_string(depth));
    makeLink(root + "/outside", folder + "/link");
    folder += "/d";
  }
  makeFolders(folder);
  ASSERT_TRUE(removeTree(tree));
  EXPECT_FALSE(exists(tree));
  EXPECT_TRUE(exists(root + "/outside/keep"));
}

TEST_F(TreeRemovalTest, AVanishedTreeCountsAsRemovedAndAFileIsNoTree) {
  EXPECT_TRUE(removeTree(root + "/never-there"));
  writeFile(root + "/file", "f");
  // A lone file goes as a single entry; the folder route never hands one over, but the removal
  // itself must not fail on it.
  EXPECT_TRUE(removeTree(root + "/file"));
  EXPECT_FALSE(exists(root + "/file"));
}

// A folder three levels down that the removal may not open: everything else goes, the folder and
// what is above it stay, and the failure names that folder.
TEST_F(TreeRemovalTest, AFolderItMayNotOpenStopsTheRemovalWithItsOwnFailure) {
  const std::string tree = root + "/tree";
  makeFolders(tree + "/a/b/locked");
  writeFile(tree + "/a/b/locked/inner", "i");
  writeFile(tree + "/a/b/sibling", "s");
  makeFolders(tree + "/a/b/open/deeper");
  writeFile(tree + "/z", "z");
  testing::DeniedFolder locked(tree + "/a/b/locked");
  if (!locked.denied()) GTEST_SKIP() << "the administrator opens every folder";
  auto removed = removeTree(tree);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "open " + tree + "/a/b/locked: permission denied");
  EXPECT_TRUE(exists(tree + "/a/b/locked"));
  for (const char* gone : {"/a/b/sibling", "/a/b/open", "/z"}) EXPECT_FALSE(exists(tree + gone)) << gone;
}

TEST_F(TreeRemovalTest, EntryRemovalReportsTheFirstAttemptUnlessTheSecondSaysMore) {
  makeFolders(root + "/full/x");
  auto full = removeEntry(root + "/full");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "rmdir " + root + "/full: directory not empty");
  auto missing = removeEntry(root + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "rmdir " + root + "/missing: no such file or directory");
}

}  // namespace
}  // namespace kestrow::files
