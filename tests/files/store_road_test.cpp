// Which road a received body takes to its target, and what room the in-place road asks for first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "files/store_road.h"

namespace kestrow::files {
namespace {

TEST(StoreRoadTest, OnlyWhatARenameWouldBreakIsWrittenInPlace) {
  constexpr sys::AccountId me = 501, other = 502;
  struct Case {
    const char* what;
    TargetFacts target;
    StoreRoad expected;
  };
  using K = TargetFacts;
  const Case cases[] = {
      {"nothing there", {K::missing, false, 0, 0, me, true}, StoreRoad::placeNew},
      {"own file with one name", {K::regularFile, false, 1, me, me, true}, StoreRoad::replace},
      {"root's own file, the agent as root", {K::regularFile, false, 1, 0, 0, true}, StoreRoad::replace},
      {"own file with another name", {K::regularFile, false, 2, me, me, true}, StoreRoad::inPlace},
      {"another account's file", {K::regularFile, false, 1, other, me, true}, StoreRoad::inPlace},
      {"another account's file, the agent as root", {K::regularFile, false, 1, other, 0, true}, StoreRoad::inPlace},
      {"a link to an own file", {K::regularFile, true, 1, me, me, true}, StoreRoad::inPlace},
      {"a link to nothing", {K::missing, true, 0, 0, me, true}, StoreRoad::inPlace},
      {"a pipe, device or folder", {K::other, false, 1, me, me, true}, StoreRoad::inPlace},
      {"body on another volume, own file", {K::regularFile, false, 1, me, me, false}, StoreRoad::inPlace},
      {"body on another volume, nothing there", {K::missing, false, 0, 0, me, false}, StoreRoad::inPlace},
      // What the in-place write could not open is refused on every road, before anything is touched.
      {"own read-only file", {K::regularFile, false, 1, me, me, true, false}, StoreRoad::refuse},
      {"own read-only file, body on another volume", {K::regularFile, false, 1, me, me, false, false}, StoreRoad::refuse},
      {"another account's file it may not write", {K::regularFile, false, 1, other, me, true, false}, StoreRoad::refuse},
      {"a link to a read-only file", {K::regularFile, true, 1, me, me, true, false}, StoreRoad::refuse},
      {"a link to nothing, in a folder it may not write", {K::missing, true, 0, 0, me, true, false}, StoreRoad::refuse},
      {"a pipe nobody reads", {K::other, false, 1, me, me, true, false}, StoreRoad::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseRoad(c.target), c.expected) << c.what;
}

TEST(StoreRoadTest, TheReplacingFileTakesTheBitsAWriteLeaves) {
  struct Case {
    mode_t before, after;
  };
  const Case cases[] = {
      {0644, 0644}, {0600, 0600}, {0755, 0755}, {0444, 0444},
      {04755, 0755}, {02775, 0775}, {06755, 0755}, {04644, 0644},
      // Set-group-ID without group execution marks mandatory locking: a write keeps it.
      {02664, 02664}, {06644, 02644},
      // The sticky bit means nothing to a file's content.
      {01644, 01644},
  };
  for (const auto& c : cases) EXPECT_EQ(modeAfterWrite(c.before), c.after) << std::oct << c.before;
}

TEST(StoreRoadTest, InPlaceTheWholeNewContentMustFitBeforeTheFirstByte) {
  constexpr std::uint64_t mib = 1 << 20;
  struct Case {
    std::uint64_t oldSize, newSize, expected;
  };
  const Case cases[] = {
      {4 * mib, 12 * mib, 12 * mib},  // growing
      {12 * mib, 4 * mib, 4 * mib},   // shrinking: the kept part may need new blocks all the same
      {12 * mib, 12 * mib, 12 * mib},
      {1, 0, 0},                      // emptied: nothing written
      {0, 12 * mib, 0},               // nothing old to mix with: growth is cut back on failure
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roomToRewriteInPlace(c.oldSize, c.newSize), c.expected) << c.oldSize << " -> " << c.newSize;
  }
}

}  // namespace
}  // namespace kestrow::files
