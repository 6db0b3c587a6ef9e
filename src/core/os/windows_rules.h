// The rules behind the Windows platform facts, apart from the calls that read them: file times as
// Unix seconds, and the starting locations from the logical drives. Pure functions, built and
// tested on every system, like the macOS and Linux rules in platform_rules.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::platform::rules {

// The FILETIME ticks (100 ns since 1601-01-01 UTC) that its two DWORD halves hold, as the signed
// 64-bit count a LARGE_INTEGER time (FILE_BASIC_INFO and the directory-information records) is.
constexpr std::int64_t fileTimeTicks(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::int64_t>(std::uint64_t{high} << 32 | low);
}

// Whole Unix seconds, rounded down, of a Windows file time in ticks: a time before 1970 is rounded
// toward the past, as on every other system (floorSeconds), so 0.5 s before 1970 is -1.
std::int64_t unixSecondsFromFileTime(std::int64_t ticks);

// A starting location of /drives: its name and its path in wire form.
struct Location {
  std::string name;
  std::string path;
  bool operator==(const Location&) const = default;
};

// The locations on Windows: one per drive whose bit is set in `logicalDrives` (GetLogicalDrives: bit
// 0 is A:) and that `ready` says is ready (a card reader without a card, an empty optical drive or a
// disconnected network drive is not), named "C:" with path "C:/", in letter order; then "Home" with
// `home` (the profile folder in wire form) when it is not empty. There is no "/" location.
std::vector<Location> windowsLocations(std::uint32_t logicalDrives, const std::function<bool(char letter)>& ready,
                                       std::string_view home);

}  // namespace kestrow::platform::rules
