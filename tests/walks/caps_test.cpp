// The search's examination cap and the folder size's file cap, on trees just below, at and above
// them. The caps are passed lowered, so the trees stay small.
#include <gtest/gtest.h>
#include <string>

#include "support/files.h"
#include "support/scratch_folder.h"
#include "walks/dirsize.h"
#include "walks/scan.h"
#include "walks/search.h"

namespace kestrow::walks {
namespace {

constexpr std::int64_t examineCap = 40;
constexpr std::int64_t fileCap = 60;

// The file list's JSON as the reply would carry it, from a copy.
std::string listText(const EntryBlocks& files) {
  std::string text;
  for (const auto& block : EntryBlocks(files).takeBlocks()) text.append(block);
  return text;
}

class CapsTest : public ::testing::Test {
 protected:
  // `count` files of one byte spread over a few folders, named so that walk order is number order;
  // every third file's name holds "hit". File i was modified at 1000 + i.
  void files(std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/d%02lld/f%06lld%s", static_cast<long long>(i / 10),
                    static_cast<long long>(i), i % 3 == 0 ? "-hit" : "");
      testing::makeFolders(root + std::string(name, 4));
      testing::writeFile(root + name, "x");
      testing::setModTime(root + name, 1000 + i);
    }
  }

  static std::int64_t hitsAmong(std::int64_t count) { return (count + 2) / 3; }

  testing::ScratchFolder scratch{"caps"};
  std::string root = scratch.path();
};

TEST_F(CapsTest, SearchExaminesAtMostTheCap) {
  const std::int64_t cap = examineCap;
  files(cap);
  auto exact = searchTree(root, "hit", 1000000, examineCap, true);
  EXPECT_EQ(exact.scanned, cap);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.files.count(), hitsAmong(cap));

  files(cap + 1);
  auto over = searchTree(root, "hit", 1000000, examineCap, true);
  EXPECT_EQ(over.scanned, cap + 1);  // the file that trips the cap is counted, not examined
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.files.count(), hitsAmong(cap));
  // A limit met first ends the walk before the cap.
  auto limited = searchTree(root, "hit", 2, examineCap, true);
  EXPECT_EQ(limited.scanned, 4);
  EXPECT_TRUE(limited.truncated);
}

TEST_F(CapsTest, DirsizeCountsAtMostTheCap) {
  const std::int64_t cap = fileCap;
  files(cap);
  auto exact = sizeTree(root, fileCap, true);
  EXPECT_EQ(exact.files, cap);
  EXPECT_EQ(exact.size, cap);
  EXPECT_EQ(exact.modified, 1000 + cap - 1);
  EXPECT_FALSE(exact.truncated);

  files(cap + 1);
  auto over = sizeTree(root, fileCap, true);
  EXPECT_EQ(over.files, cap);
  EXPECT_EQ(over.size, cap);
  EXPECT_EQ(over.modified, 1000 + cap - 1);  // the file beyond the cap counts nowhere
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.dirs, 1 + cap / 10 + 1);  // every folder up to the one holding the file beyond the cap
}

TEST_F(CapsTest, ParallelWalksStopAtTheSameItems) {
  // Each route's replies from the single-threaded walk and from walks read ahead on several threads,
  // on trees just below, at and above the caps, with limits at and around every boundary.
  auto searchReply = [](const SearchResult& r) {
    return listText(r.files) + " " + std::to_string(r.scanned) + " " + std::to_string(r.truncated);
  };
  auto sizeReply = [](const SizeTotals& t) {
    return std::to_string(t.dirs) + " " + std::to_string(t.files) + " " + std::to_string(t.size) + " " +
           std::to_string(t.modified) + " " + std::to_string(t.truncated);
  };
  auto scanReply = [](const ScanResult& r) { return listText(r.files) + " " + std::to_string(r.truncated); };
  std::int64_t made = 0;
  for (std::int64_t count : {examineCap - 1, examineCap, examineCap + 1, fileCap - 1, fileCap, fileCap + 1}) {
    if (count > made) files(count);
    made = std::max(made, count);
    const std::int64_t hits = hitsAmong(std::min(count, examineCap));
    for (std::size_t threads : {2, 8}) {
      for (std::int64_t limit : {std::int64_t{1}, std::int64_t{2}, hits - 1, hits, hits + 1, count - 1, count, count + 1}) {
        if (limit < 1) continue;
        EXPECT_EQ(searchReply(searchTree(root, "hit", limit, examineCap, true, {}, threads)),
                  searchReply(searchTree(root, "hit", limit, examineCap, true, {}, 1)))
            << count << " files, limit " << limit << ", " << threads << " threads";
        EXPECT_EQ(scanReply(scanTree(root, limit, true, {}, threads)), scanReply(scanTree(root, limit, true, {}, 1)))
            << count << " files, limit " << limit << ", " << threads << " threads";
      }
      EXPECT_EQ(sizeReply(sizeTree(root, fileCap, true, {}, threads)), sizeReply(sizeTree(root, fileCap, true, {}, 1)))
          << count << " files, " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kestrow::walks
