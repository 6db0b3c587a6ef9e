// The rules behind the file-system calls, apart from the calls themselves, so that those only one
// system runs (hole punching on whole blocks, the names that stand in for anonymous files and how
// they tell a dead owner) are compiled and tested on every system.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::sys::rules {

// A range of bytes in a file.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The whole blocks of `blockSize` bytes that lie inside [offset, offset + count): a system that
// punches holes only on block boundaries (macOS's F_PUNCHHOLE) is given this range, and the partial
// blocks at either end keep their room. Empty (length 0) when no whole block lies inside or the
// block size is unknown (0).
ByteRange wholeBlocksInside(std::uint64_t offset, std::uint64_t count, std::uint64_t blockSize);

// The process that made a stand-in file: its id and the time it started, in the system's own unit
// (clock ticks since boot on Linux, microseconds since 1970 on macOS). Both are needed: the id
// alone may belong to a later process by now.
struct StandInOwner {
  pid_t pid = 0;
  std::uint64_t started = 0;
  bool operator==(const StandInOwner&) const = default;
};

// Every stand-in's name starts with this.
inline constexpr std::string_view standInPrefix = ".kestrow-upload-";

// The name of a stand-in made by `owner`: the prefix, the owner's id and start time in decimal and
// 12 hexadecimal digits of `random`, joined by dashes.
std::string standInName(StandInOwner owner, std::uint64_t random);

// The owner that `name` records, when it is a stand-in's name exactly as standInName writes it;
// nothing for any other name, also for the names of earlier versions, which record no owner.
std::optional<StandInOwner> standInOwner(std::string_view name);

// What the system says about the process with a stand-in owner's id now.
struct ProcessNow {
  enum Kind { running, none, unknown } kind;  // unknown: the system did not say
  std::uint64_t started = 0;                  // when running
};

// Linux: the start time (clock ticks since boot) in the text of /proc/PID/stat: its 22nd field,
// counted after the command name, which is in parentheses and may hold spaces and parentheses itself.
std::optional<std::uint64_t> linuxStartTime(std::string_view statText);

// Whether the owner of a stand-in has ended: no process has its id, or the one that has started at
// another time. A process the system will not describe counts as alive, and so does any process with
// the id of an owner whose start time is 0: its maker could not read its own, and the process
// running under that id may be that maker.
bool ownerHasEnded(StandInOwner owner, ProcessNow now);

}  // namespace kestrow::sys::rules
