// The rules behind the file-system calls, apart from the calls themselves, so that those only one
// system runs (hole punching on whole blocks, the names that stand in for anonymous files and how
// they tell a dead owner) are compiled and tested on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/identities.h"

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
  ProcessId pid = 0;
  std::uint64_t started = 0;
  bool operator==(const StandInOwner&) const = default;
};

// Every stand-in's name starts with this.
inline constexpr std::string_view standInPrefix = ".kestrow-upload-";

// The name of a stand-in made by `owner`: the prefix, the owner's id and start time in decimal and
// 12 hexadecimal digits of `random`, joined by dashes.
std::string standInName(StandInOwner owner, std::uint64_t random);

// The owner that `name` records, when it is a stand-in's name exactly as standInName or
// readyStandInName writes it; nothing for any other name, also for the names of earlier versions,
// which record no owner.
std::optional<StandInOwner> standInOwner(std::string_view name);

// The longest name a folder entry may have on the systems the agent runs on, in bytes.
inline constexpr std::size_t longestName = 255;

// The name the stand-in `standIn` takes once it holds the whole new content for the file `target`
// in its folder, just before it is renamed over that file on a volume that cannot exchange two
// names: the stand-in's name, a dash and the target's. On FAT and exFAT the rename deletes the
// target's entry before it makes the new one, so that a power cut or an unplug in between can leave
// the new content under this name alone; the name says where it belongs. Nothing where the joined
// name would be too long (the rename then goes ahead unrecorded) or `standIn` is no plain stand-in.
std::optional<std::string> readyStandInName(std::string_view standIn, std::string_view target);

// The target a ready stand-in's name records; nothing for any other name.
std::optional<std::string_view> standInTarget(std::string_view name);

// What is done with a stand-in whose owner has ended, found where `target` tells what the name it
// records (if any) holds. One that finds that name free was cut off inside the rename that was to
// put it there, after the old file went, and holds the new content whole: it is put in place. One
// whose target holds the same content may share its disk clusters with it (a FAT rename cut off
// after the target's entry was pointed at the new clusters): removing it would free what the target
// still uses, so it is left for the volume's repair tool. Every other is removed.
enum class DeadStandIn { remove, putInPlace, leave };
enum class RecordedTarget { none, missing, sameContent, otherContent };
DeadStandIn fateOfDeadStandIn(std::string_view name, RecordedTarget target);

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

// What a name refers to at a replace's switch, from its metadata (a link's own, not followed).
struct NameFacts {
  bool regularFile = false;
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::uint64_t links = 0;
};

// Whether the name still refers to the file a replace was chosen for (on `device`, numbered
// `number`) and to nothing else: a regular file, the same one, with no second name.
bool namesTheChosenFile(const NameFacts& now, std::uint64_t device, std::uint64_t number);

}  // namespace kestrow::sys::rules
