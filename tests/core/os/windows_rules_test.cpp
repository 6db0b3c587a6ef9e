// File times from Windows (100 ns ticks since 1601) as Unix seconds rounded down, before 1970 too,
// and the /drives locations from the logical-drive mask: ready drives in letter order, then Home.
#include "core/os/windows_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrow::platform::rules {
namespace {

// 1970-01-01 00:00:00 UTC in FILETIME ticks, as Microsoft's time-conversion examples give it.
constexpr std::int64_t epoch = 116444736000000000;

TEST(WindowsFileTime, RoundsDownToUnixSeconds) {
  struct Case {
    std::int64_t ticks;
    std::int64_t seconds;
  } cases[] = {
      {epoch, 0},
      {epoch + 9999999, 0},            // 0.9999999 s after
      {epoch + 10000000, 1},
      {epoch - 1, -1},                 // 100 ns before 1970
      {epoch - 5000000, -1},           // half a second before
      {epoch - 10000000, -1},
      {epoch - 10000001, -2},
      {125911584000000000, 946684800}, // 2000-01-01
      {0, -11644473600},               // 1601-01-01, where FILETIME begins
  };
  for (const auto& c : cases) EXPECT_EQ(unixSecondsFromFileTime(c.ticks), c.seconds) << c.ticks;
}

TEST(WindowsFileTime, JoinsTheTwoHalvesWithoutCarryingTheLowSign) {
  // The epoch is 0x019DB1DE'D53E8000: its low half has the top bit set.
  EXPECT_EQ(fileTimeTicks(0xD53E8000, 0x019DB1DE), epoch);
  EXPECT_EQ(fileTimeTicks(0xFFFFFFFF, 0), 0xFFFFFFFFLL);
}

TEST(WindowsDrives, ReadyDrivesInLetterOrderThenHome) {
  // C:, D:, E: (not ready) and Z:, and bits above Z: that name no drive.
  const std::uint32_t mask = 1u << 2 | 1u << 3 | 1u << 4 | 1u << 25 | 0xFC000000u;
  std::string asked;
  auto ready = [&](char letter) {
    asked += letter;
    return letter != 'E';
  };
  std::vector<Location> expected{{"C:", "C:/"}, {"D:", "D:/"}, {"Z:", "Z:/"}, {"Home", "C:/Users/ana"}};
  EXPECT_EQ(windowsLocations(mask, ready, "C:/Users/ana"), expected);
  EXPECT_EQ(asked, "CDEZ");
}

TEST(WindowsDrives, NoHomeWithoutAProfileFolderAndNoRootLocation) {
  std::vector<Location> expected{{"A:", "A:/"}};
  EXPECT_EQ(windowsLocations(1, [](char) { return true; }, ""), expected);
  EXPECT_TRUE(windowsLocations(0, [](char) { return true; }, "").empty());
}

}  // namespace
}  // namespace kestrow::platform::rules
