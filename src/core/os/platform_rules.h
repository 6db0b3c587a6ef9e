// The rules behind the platform facts, apart from the environment and the system calls they read,
// so that the rules of every operating system are compiled and tested on any of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::platform::rules {

// `home`, "/" and `name`, with the slashes that end `home` dropped first; empty for an empty home.
std::string underHome(std::string_view home, std::string_view name);

// macOS: "Library/Application Support" under the home folder.
std::string darwinConfigFolder(std::string_view home);
// macOS: volumes are mounted in /Volumes.
std::vector<std::string> darwinVolumeFolders();

// macOS: the reason that the failure text of an open refused with errno `code` gives, where the
// system's own wording `systemText` does not tell the user what to do; empty where it does. EPERM
// is what macOS's privacy protection answers a program that the user has not let into Desktop,
// Documents, Downloads, iCloud Drive or a removable or network volume (a login item does not
// inherit a terminal's grants): the reason names the grant. EDEADLK is what the kernel answers a
// program that may not download a file whose content a file provider (iCloud Drive, among others)
// keeps only in the cloud: the reason says so, and that it must be downloaded first.
std::string darwinOpenReason(int code, std::string_view systemText);

// Linux: `xdgConfigHome` when it is an absolute path, else ".config" under the home folder.
std::string linuxConfigFolder(std::string_view xdgConfigHome, std::string_view home);
// Linux: /media/USER then /run/media/USER; none for an empty user name.
std::vector<std::string> linuxVolumeFolders(std::string_view user);

// Whole Unix seconds, rounded down, of a time the system gives as seconds and nanoseconds. Linux
// keeps the nanoseconds in [0, 1e9) under seconds already rounded down (-1000.5 s is -1001 and
// 500000000); macOS gives a time before 1970 a negative nanosecond part under seconds rounded
// toward zero (-1000 and -500000000). Both come out as -1001.
constexpr std::int64_t floorSeconds(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t perSecond = 1000000000;
  std::int64_t whole = nanoseconds / perSecond;  // division rounds toward zero...
  if (nanoseconds % perSecond < 0) --whole;      // ...so a negative remainder takes one second more
  return seconds + whole;
}

// macOS: the highest soft limit on open files that setrlimit accepts. It refuses (EINVAL) one
// above OPEN_MAX or above the kernel's own ceiling kern.maxfilesperproc, which some Macs set
// below OPEN_MAX, whatever the hard limit says. `maxFilesPerProcess` is 0 when it cannot be read.
constexpr std::uint64_t darwinOpenFileCeiling(std::uint64_t hardLimit, std::uint64_t openMax,
                                              std::uint64_t maxFilesPerProcess) {
  std::uint64_t ceiling = std::min(hardLimit, openMax);
  return maxFilesPerProcess > 0 ? std::min(ceiling, maxFilesPerProcess) : ceiling;
}

}  // namespace kestrow::platform::rules
