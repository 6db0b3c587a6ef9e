// The walk's order, paths and outcomes, the skip test and the limit reading, in-process.
#include "walks/walk.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/serving/helper_pool.h"
#include "walks/dirsize.h"
#include "walks/read_ahead_source.h"
#include "walks/scan.h"
#include "walks/search.h"
#include "walks/skip_set.h"
#include "walks/walk_params.h"
#include "walks/walk_rules.h"
#include "spare_descriptors.h"
#include "support/denied_folder.h"
#include "support/files.h"
#include "support/scratch_folder.h"

namespace kestrow::walks {
namespace {

using testing::makeFolders;
using testing::writeFile;

class WalkTest : public ::testing::Test {
 protected:
  void file(const std::string& relative) {
    const std::string path = root + "/" + relative;
    makeFolders(path.substr(0, path.rfind('/')));
    writeFile(path, "x");
  }

  // Every visited item as "path" (folders with a trailing "/"), errors as "!path".
  static std::vector<std::string> visits(const std::string& start, const VisitStep& step = {}) {
    std::vector<std::string> seen;
    walk(start, [&](const WalkItem& item) {
      std::string& line = seen.emplace_back(item.error ? "!" : "");
      line.append(item.path);
      if (item.isDir) line.push_back('/');
      return step ? step(item) : Outcome::proceed;
    });
    return seen;
  }

  // Swaps the folder t/d/d/d for a link to outside/d/d/d, as another program could mid-walk; and
  // puts the folder back.
  void swapInLink() {
    testing::renameItem(root + "/t/d/d/d", root + "/moved");
    testing::makeLink(root + "/outside/d/d/d", root + "/t/d/d/d");
  }
  void putBack() {
    testing::removeItem(root + "/t/d/d/d");
    testing::renameItem(root + "/moved", root + "/t/d/d/d");
  }

  testing::ScratchFolder scratch{"walk"};
  const std::string& root = scratch.path();
};

TEST_F(WalkTest, PreOrderByBytesWithCleanJoins) {
  for (const char* name : {"b", "B", "a/2", "a/1/x", "a/10", ".h"}) file(name);
  EXPECT_EQ(visits(root), (std::vector<std::string>{root + "/", root + "/.h", root + "/B", root + "/a/",
                                                    root + "/a/1/", root + "/a/1/x", root + "/a/10",
                                                    root + "/a/2", root + "/b"}));
  EXPECT_EQ(visits(root + "/nothing"), std::vector<std::string>{"!" + root + "/nothing"});

  // Children's paths are the clean join of the root as given and the name, whatever its form; the
  // root itself is reported as given.
  const std::string saved = testing::workingFolder();
  testing::changeWorkingFolder(root + "/a");
  struct Case {
    std::string start, one, oneX, two;
  };
  const Case cases[] = {
      {".", "1", "1/x", "2"},
      {"./", "1", "1/x", "2"},
      {"1/..", "1", "1/x", "2"},
      {"../a", "../a/1", "../a/1/x", "../a/2"},
      {"..//a/./", "../a/1", "../a/1/x", "../a/2"},
      {root + "//a/../a", root + "/a/1", root + "/a/1/x", root + "/a/2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visits(c.start), (std::vector<std::string>{c.start + "/", c.one + "/", c.oneX, c.one + "0", c.two}))
        << c.start;
  }
  testing::changeWorkingFolder(saved);
}

TEST_F(WalkTest, OutcomesTravelAsWritten) {
  for (const char* name : {"a/1", "a/2", "a/3", "b/1", "c"}) file(name);
  // A folder's skip passes over its contents only.
  auto skipA = visits(root, [&](const WalkItem& item) {
    return item.path == root + "/a" ? Outcome::skip : Outcome::proceed;
  });
  EXPECT_EQ(skipA, (std::vector<std::string>{root + "/", root + "/a/", root + "/b/", root + "/b/1", root + "/c"}));
  // A file's skip ends its folder's visit; the walk goes on after that folder.
  auto skipFile = visits(root, [&](const WalkItem& item) {
    return item.path == root + "/a/2" ? Outcome::skip : Outcome::proceed;
  });
  EXPECT_EQ(skipFile, (std::vector<std::string>{root + "/", root + "/a/", root + "/a/1", root + "/a/2", root + "/b/",
                                                root + "/b/1", root + "/c"}));
  // A stop ends everything, and the walk reports it.
  std::size_t calls = 0;
  auto outcome = walk(root, [&](const WalkItem& item) {
    ++calls;
    return item.path == root + "/a/1" ? Outcome::stop : Outcome::proceed;
  });
  EXPECT_EQ(outcome, Outcome::stop);
  EXPECT_EQ(calls, 3u);
  // An item whose metadata is not needed comes without it, but with its type.
  std::vector<std::string> bare;
  WalkOptions options;
  options.fileNeedsMetadata = [](std::string_view name) { return name == "2"; };
  walk(root, [&](const WalkItem& item) {
    if (!item.isDir && !item.hasMetadata) bare.push_back(std::string(item.path));
    if (!item.isDir && item.hasMetadata) {
      EXPECT_EQ(item.size, 1);
    }
    return Outcome::proceed;
  }, options);
  EXPECT_EQ(bare, (std::vector<std::string>{root + "/a/1", root + "/a/3", root + "/b/1", root + "/c"}));
}

TEST_F(WalkTest, ResultsDoNotDependOnTheOpenFileLimit) {
  // Deeper than the folders a walk holds open, with a file at every level.
  std::string path = root;
  for (int level = 0; level < 3 * static_cast<int>(heldFolderLimit); ++level) {
    path += "/d";
    makeFolders(path);
    writeFile(path + "/f", "x");
  }
  auto unbounded = visits(root);
  ASSERT_EQ(unbounded.size(), 1 + 6 * heldFolderLimit);

  auto bounded = testing::withSpareDescriptors(4, [&] { return visits(root); });
  EXPECT_EQ(bounded, unbounded);
}

// A folder on the way to the walk's place swapped for a link mid-walk: the folders deeper than the
// walk holds open, opened by their whole path, would be read through the link. Every folder read
// must be the one its parent's listing named, so nothing from where the link points is visited.
TEST_F(WalkTest, AFolderSwappedForALinkMidWalkIsNotFollowed) {
  const std::size_t depth = heldFolderLimit + 8;
  std::string chain;
  for (std::size_t level = 1; level <= depth; ++level) {
    chain += "/d";
    file("t" + chain + "/a");
    file("outside" + chain + "/secret");
  }
  const std::string trigger = root + "/t" + chain.substr(0, 2 * (heldFolderLimit + 4)) + "/a";
  for (std::size_t threads : {1, 8}) {
    bool swappedNow = false;
    std::vector<std::string> secrets;
    WalkOptions options;
    options.threads = threads;
    auto walked = walk(root + "/t", [&](const WalkItem& item) {
      if (item.name == "secret") secrets.emplace_back(item.path);
      if (item.path == trigger) {
        swapInLink();
        swappedNow = true;
      }
      return Outcome::proceed;
    }, options);
    ASSERT_TRUE(walked) << threads;
    EXPECT_TRUE(swappedNow) << threads;
    EXPECT_EQ(secrets, std::vector<std::string>{}) << threads;
    putBack();  // for the next run
  }
}

// The same swap while the walk is inside a folder deeper than the folders it holds open and wider
// than one read-ahead task: the metadata of its later names, read after its first ones, must still
// be that of the folder listed, never that of the same names where the link points. Read ahead with
// no helper, the walking thread reads each later task when it reaches it, after the swap.
TEST_F(WalkTest, AWideFolderBelowTheHeldOnesIsNotReadThroughALinkSwappedInAbove) {
  std::string chain;
  for (std::size_t level = 1; level <= heldFolderLimit + 2; ++level) chain += "/d";
  const std::size_t width = 2 * namesPerTask + 10;
  makeFolders(root + "/t" + chain);
  makeFolders(root + "/outside" + chain);
  for (std::size_t i = 0; i < width; ++i) {
    const std::string name = std::to_string(1000 + i);
    writeFile(root + "/t" + chain + "/" + name, "x");
    writeFile(root + "/outside" + chain + "/" + name, "outside");
  }
  const std::string trigger = root + "/t" + chain + "/1000";
  HelperPool noHelpers(0);
  struct Run {
    const char* name;
    std::size_t threads;
    HelperPool* helpers;
  };
  for (const Run& run : {Run{"single-threaded", 1, nullptr}, Run{"read ahead without helpers", 2, &noHelpers},
                         Run{"read ahead", 8, nullptr}}) {
    bool swappedNow = false;
    std::size_t named = 0;
    std::size_t outsiders = 0;  // items with the size of the files where the link points
    std::string firstOutsider;
    WalkOptions options;
    options.threads = run.threads;
    options.helpers = run.helpers;
    auto walked = walk(root + "/t", [&](const WalkItem& item) {
      if (item.path.starts_with(root + "/t" + chain + "/")) ++named;
      if (item.hasMetadata && item.size == 7 && outsiders++ == 0) firstOutsider = item.path;
      if (item.path == trigger) {
        swapInLink();
        swappedNow = true;
      }
      return Outcome::proceed;
    }, options);
    ASSERT_TRUE(walked) << run.name;
    EXPECT_TRUE(swappedNow) << run.name;
    EXPECT_EQ(named, width) << run.name;  // each name once, as an error where it could not be read safely
    EXPECT_EQ(outsiders, 0u) << run.name << ", the first: " << firstOutsider;
    putBack();
  }
}

// A folder on the third level that the walk may not open is an error item, with nothing below it,
// and the walk goes on past it: the routes count what they could read, on one thread or many.
TEST_F(WalkTest, AFolderItMayNotOpenIsAnErrorAndTheWalkGoesOn) {
  for (const char* name : {"a/b/locked/x", "a/b/locked/deeper/y", "a/b/after", "a/c", "d"}) file(name);
  testing::DeniedFolder locked(root + "/a/b/locked");
  if (!locked.denied()) GTEST_SKIP() << "the administrator opens every folder";
  const std::vector<std::string> expected = {root + "/", root + "/a/", root + "/a/b/", root + "/a/b/after",
                                             "!" + root + "/a/b/locked/", root + "/a/c", root + "/d"};
  for (std::size_t threads : {1, 8}) {
    std::vector<std::string> seen;
    WalkOptions options;
    options.threads = threads;
    auto walked = walk(root, [&](const WalkItem& item) {
      seen.push_back((item.error ? "!" : "") + std::string(item.path) + (item.isDir ? "/" : ""));
      return Outcome::proceed;
    }, options);
    ASSERT_TRUE(walked) << threads;
    EXPECT_EQ(seen, expected) << threads;

    const auto scan = scanTree(root, 100, true, {}, threads);
    EXPECT_FALSE(scan.failure) << threads;
    EXPECT_EQ(scan.files.count(), 3) << threads;
    const auto sizes = sizeTree(root, 100, true, {}, threads);
    EXPECT_EQ(sizes.files, 3) << threads;
    EXPECT_EQ(sizes.size, 3) << threads;
    EXPECT_EQ(sizes.dirs, 3) << threads;
    const auto search = searchTree(root, "", 100, 100, true, {}, threads);
    EXPECT_EQ(search.scanned, 3) << threads;
  }
}

TEST(SkipSetTest, LowerCasedNamesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"windows", true},
      {"Program Files (x86)", true},
      {"NODE_MODULES", true},
      {".Trash", true},
      {"W\xC4\xB0NDOWS", true},                                  // capital I with dot above lowers to i
      {"SYSTEM VOLUME \xC4\xB0NFORMAT\xC4\xB0ON", true},        // longer than any member before lowering
      {"Program Files(x86)", false},
      {"windows\xCC\x87", false},
      {"caches ", false},
      {"Caches\xFF", false},
      {"", false},
      {"a-very-long-name-that-is-longer-than-any-member", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(isSkippedFolder(name), expected) << name;
  // The whole set, written out here rather than read from the code under test.
  for (const char* member : {"windows", "program files", "program files (x86)", "programdata", "$recycle.bin",
                             "system volume information", "appdata", "recovery", "$winreagent", "perflogs",
                             "node_modules", ".git", ".cache", ".npm", "system", "private", ".trash", "caches"}) {
    EXPECT_TRUE(isSkippedFolder(member)) << member;
  }
  EXPECT_EQ(skipDirs.size(), 18u);
}

// The one skip test of every walk: the switch, the skip set and each route's root policy.
TEST(SkipSetTest, RootPolicies) {
  struct Case {
    bool skipSys;
    RootSkip root;
    bool isRoot;
    const char* name;
    bool skipped;
  };
  const Case cases[] = {
      {true, RootSkip::asAnyFolder, false, "node_modules", true},
      {true, RootSkip::asAnyFolder, true, "node_modules", true},   // /scan and /search skip a root so named
      {true, RootSkip::never, false, "Caches", true},
      {true, RootSkip::never, true, "Caches", false},             // /dirsize never skips its root
      {false, RootSkip::asAnyFolder, false, ".git", false},       // skipsys=0: nothing is skipped
      {false, RootSkip::asAnyFolder, true, ".git", false},
      {true, RootSkip::asAnyFolder, false, "src", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skipsFolder(c.skipSys, c.root, c.isRoot, c.name), c.skipped)
        << c.name << " skipSys " << c.skipSys << " root " << c.isRoot;
  }
  EXPECT_EQ(walkRoutes.scan.root, RootSkip::asAnyFolder);
  EXPECT_EQ(walkRoutes.search.root, RootSkip::asAnyFolder);
  EXPECT_EQ(walkRoutes.dirsize.root, RootSkip::never);
}

TEST(WalkParamsTest, LimitReading) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"", 50}, {"0", 50}, {"-5", 50}, {"-0", 50}, {"abc", 50}, {"12.5", 50}, {" 10", 50}, {"10 ", 50},
      {"1_0", 50}, {"0x5", 50}, {"--5", 50}, {"+", 50}, {"-", 50}, {"+-1", 50}, {"9223372036854775808", 50},
      {"99999999999999999999", 50}, {"+7", 7}, {"007", 7},
      {"1", 1}, {"9223372036854775807", 9223372036854775807}, {"\xD9\xA1", 50},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseLimit(text, 50), expected) << text;
}

}  // namespace
}  // namespace kestrow::walks
