// The walks and the folder listing when the file system fails them three levels down, on the file
// system in memory, where each failure is one line: an entry that another program removes between
// its folder's listing and its own read, a folder that refuses its listing, a file whose metadata
// cannot be read. Each is an error item of the walk, which goes on past it on one thread or many;
// the routes count what they could read; the listing leaves out what has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/os/memory/memory_files.h"
#include "files/listing.h"
#include "support/files.h"
#include "support/scratch_folder.h"
#include "walks/dirsize.h"
#include "walks/scan.h"
#include "walks/search.h"
#include "walks/walk.h"

namespace kestrow::walks {
namespace {

using sys::memory::Call;

class WalkFaultsTest : public ::testing::Test {
 protected:
  // The tree: a/b holds the folder "gone" (one file below it), the files "file" and "after"; a/c
  // and d are files.
  void SetUp() override {
    for (const char* name : {"a/b/gone/x", "a/b/file", "a/b/after", "a/c", "d"}) {
      const std::string path = root + "/" + name;
      testing::makeFolders(path.substr(0, path.rfind('/')));
      testing::writeFile(path, "x");
    }
  }

  // Every visited item as "path" (folders with a trailing "/"), errors as "!path: failure".
  std::vector<std::string> visits(std::size_t threads) const {
    std::vector<std::string> seen;
    WalkOptions options;
    options.threads = threads;
    auto walked = walk(root, [&](const WalkItem& item) {
      std::string& line = seen.emplace_back(item.path);
      if (item.isDir) line.push_back('/');
      if (item.error) line = "!" + line + " " + item.error->text();
      return Outcome::proceed;
    }, options);
    if (!walked) seen.push_back("walk failed: " + walked.error().text());
    return seen;
  }

  testing::ScratchFolder scratch{"walk-faults"};
  const std::string root = scratch.path();
};

TEST_F(WalkFaultsTest, AFailureOnTheThirdLevelIsAnErrorItemAndTheWalkGoesOn) {
  const std::string b = root + "/a/b";
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string errorItem;             // the one error the walk reports, in place of its item
    std::vector<std::string> unseen;   // the items it does not visit besides
    std::int64_t files, dirs;          // what /scan and /dirsize count of the tree's 5 files, 4 folders
  };
  const Case cases[] = {
      {"a folder that vanishes after its folder's listing",
       [&] { ASSERT_TRUE(sys::memory::vanishAfterListing(b + "/gone")); },
       "!" + b + "/gone/ open " + b + "/gone: no such file or directory", {b + "/gone/x"}, 4, 3},
      {"a file that vanishes after its folder's listing",
       [&] { ASSERT_TRUE(sys::memory::vanishAfterListing(b + "/file")); },
       "!" + b + "/file lstat " + b + "/file: no such file or directory", {}, 4, 4},
      {"a folder that refuses its listing", [&] { ASSERT_TRUE(sys::memory::denyListing(b + "/gone")); },
       "!" + b + "/gone/ readdirent " + b + "/gone: permission denied", {b + "/gone/x"}, 4, 3},
      {"a file whose metadata cannot be read",
       [&] { ASSERT_TRUE(sys::memory::failOn(Call::metadata, b + "/file", ErrorKind::inputOutput)); },
       "!" + b + "/file lstat " + b + "/file: input/output error", {}, 4, 4},
  };
  const std::vector<std::string> whole = {root + "/", root + "/a/", b + "/", b + "/after", b + "/file",
                                          b + "/gone/", b + "/gone/x", root + "/a/c", root + "/d"};
  for (const Case& c : cases) {
    // Each walk on a tree of its own, the fault set afresh: a vanished entry stays gone.
    auto freshTree = [&] {
      sys::memory::reset();
      testing::makeFolders(root);
      SetUp();
      c.fault();
    };
    std::vector<std::string> expected;
    for (const std::string& item : whole) {
      if (std::find(c.unseen.begin(), c.unseen.end(), item) != c.unseen.end()) continue;
      expected.push_back(c.errorItem.starts_with("!" + item + " ") ? c.errorItem : item);
    }
    for (std::size_t threads : {1, 8}) {
      freshTree();
      EXPECT_EQ(visits(threads), expected) << c.what << ", " << threads << " threads";
      freshTree();
      const auto scan = scanTree(root, 100, true, {}, threads);
      EXPECT_FALSE(scan.failure) << c.what;
      EXPECT_EQ(scan.files.count(), c.files) << c.what << ", " << threads << " threads";
      freshTree();
      const auto sizes = sizeTree(root, 100, true, {}, threads);
      EXPECT_FALSE(sizes.failure) << c.what;
      EXPECT_EQ(sizes.files, c.files) << c.what << ", " << threads << " threads";
      EXPECT_EQ(sizes.size, c.files) << c.what << ", " << threads << " threads";
      EXPECT_EQ(sizes.dirs, c.dirs) << c.what << ", " << threads << " threads";
      freshTree();
      const auto search = searchTree(root, "", 100, 100, true, {}, threads);
      EXPECT_FALSE(search.failure) << c.what;
      EXPECT_EQ(search.scanned, c.files) << c.what << ", " << threads << " threads";
    }
  }
}

// Many folders on the third level, read ahead on helper threads: every even one vanishes after its
// folder's listing and every fifth refuses its own, and the walk on eight threads counts exactly
// what the single-threaded one does, which is what is left.
TEST_F(WalkFaultsTest, ManyFailuresReadAheadCountAsOnOneThread) {
  constexpr int folders = 40, filesEach = 30;
  auto freshTree = [&] {
    sys::memory::reset();
    for (int f = 0; f < folders; ++f) {
      const std::string folder = root + "/wide/d" + std::to_string(100 + f) + "/s";
      testing::makeFolders(folder);
      for (int i = 0; i < filesEach; ++i) testing::writeFile(folder + "/f" + std::to_string(i), "xy");
    }
    for (int f = 0; f < folders; ++f) {
      const std::string folder = root + "/wide/d" + std::to_string(100 + f) + "/s";
      if (f % 2 == 0) {
        ASSERT_TRUE(sys::memory::vanishAfterListing(folder));
      } else if (f % 5 == 0) {
        ASSERT_TRUE(sys::memory::denyListing(folder));
      }
    }
  };
  const std::int64_t left = 16;  // the 20 odd folders less 5, 15, 25 and 35
  for (std::size_t threads : {1, 8}) {
    freshTree();
    const auto sizes = sizeTree(root, 1000000, true, {}, threads);
    EXPECT_FALSE(sizes.failure) << threads;
    EXPECT_EQ(sizes.files, left * filesEach) << threads;
    EXPECT_EQ(sizes.size, 2 * left * filesEach) << threads;
    EXPECT_EQ(sizes.dirs, 2 + folders + left) << threads;  // the root, wide, every d, the s that were read
    freshTree();
    EXPECT_EQ(scanTree(root, 1000000, true, {}, threads).files.count(), left * filesEach) << threads;
  }
}

TEST_F(WalkFaultsTest, TheListingLeavesOutWhatVanishedAndReportsARefusedFolder) {
  const std::string b = root + "/a/b";
  ASSERT_TRUE(sys::memory::vanishAfterListing(b + "/gone"));
  ASSERT_TRUE(sys::memory::vanishAfterListing(b + "/file"));
  auto items = files::readListing(b);
  ASSERT_TRUE(items) << items.error().text();
  std::vector<std::string> names;
  for (const auto& item : *items) names.push_back(item.Name);
  EXPECT_EQ(names, std::vector<std::string>{"after"});

  ASSERT_TRUE(sys::memory::denyListing(root + "/a"));
  auto refused = files::readListing(root + "/a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "readdirent " + root + "/a: permission denied");
}

}  // namespace
}  // namespace kestrow::walks
