#include "core/os/windows_rules.h"

#include "core/os/platform_rules.h"

namespace kestrow::platform::rules {

std::int64_t unixSecondsFromFileTime(std::int64_t ticks) {
  constexpr std::int64_t ticksPerSecond = 10000000;
  // 1601-01-01 to 1970-01-01: 369 years with 89 leap days.
  constexpr std::int64_t secondsBefore1970 = 11644473600;
  return floorSeconds(ticks / ticksPerSecond - secondsBefore1970, ticks % ticksPerSecond * 100);
}

std::vector<Location> windowsLocations(std::uint32_t logicalDrives, const std::function<bool(char letter)>& ready,
                                       std::string_view home) {
  std::vector<Location> locations;
  for (int bit = 0; bit < 26; ++bit) {
    if ((logicalDrives >> bit & 1) == 0) continue;
    char letter = static_cast<char>('A' + bit);
    if (!ready(letter)) continue;
    std::string name{letter, ':'};
    locations.push_back({name, name + "/"});
  }
  if (!home.empty()) locations.push_back({"Home", std::string(home)});
  return locations;
}

}  // namespace kestrow::platform::rules
