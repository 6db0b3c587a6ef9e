// What a replacing file must carry for it to stand in for the old one exactly: which of the old
// file's extended attributes it copies, which it leaves out as a write would clear them, and which
// mean that only the in-place write can keep the file as it should be; on macOS also which file
// flags it copies. Pure rules over names and values, so that every system's case is tested on any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::sys::rules {

// What a replace does with one extended attribute of the old file.
enum class AttributeCarry {
  copy,         // the new file gets it, name and value
  drop,         // a write clears it, so the new content must not have it
  onlyInPlace,  // the system keeps it in step with the content, or it cannot be given: no copy can stand for it
  systemKept,   // the system sets it on each file itself: neither copied nor removed
};

// Linux names file capabilities "security.capability", which any write to the file removes; the
// integrity records "security.ima" and "security.evm" are the kernel's own account of the content
// and its metadata. macOS stamps "com.apple.provenance" on what a tracked program makes, and lets no
// ordinary program set or remove it, nor "com.apple.macl" (the apps the user let open the file) and
// "com.apple.rootless" (system integrity protection). Everything else (user attributes, the access
// control list, security labels, macOS's Finder information, tags and resource fork) is copied. A
// name that is neither copied nor dropped is never removed from the new file either.
AttributeCarry carryOnReplace(std::string_view name);

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

// The steps that give a new file exactly the old file's attributes: those to set, and the names the
// new file came with (inherited from its folder's defaults, say) that the old one lacks, to remove.
struct AttributePlan {
  std::vector<Attribute> set;
  std::vector<std::string> remove;
  bool operator==(const AttributePlan&) const = default;
};

// The plan for a new file that has the attributes named `fresh`, to carry the old file's `old`;
// nothing where an attribute of the old file can only be kept by the in-place write.
std::optional<AttributePlan> planAttributes(const std::vector<Attribute>& old, const std::vector<std::string>& fresh);

// macOS file flags (st_flags) as the system's headers number them.
namespace darwin_flags {
inline constexpr std::uint32_t noDump = 0x00000001;      // UF_NODUMP
inline constexpr std::uint32_t immutable = 0x00000002;   // UF_IMMUTABLE
inline constexpr std::uint32_t appendOnly = 0x00000004;  // UF_APPEND
inline constexpr std::uint32_t opaque = 0x00000008;      // UF_OPAQUE
inline constexpr std::uint32_t compressed = 0x00000020;  // UF_COMPRESSED
inline constexpr std::uint32_t tracked = 0x00000040;     // UF_TRACKED
inline constexpr std::uint32_t dataVault = 0x00000080;   // UF_DATAVAULT
inline constexpr std::uint32_t hidden = 0x00008000;      // UF_HIDDEN
inline constexpr std::uint32_t superUser = 0xffff0000;   // the SF_ flags, which only the superuser sets
}  // namespace darwin_flags

// The flags a replacing file is given on macOS, from the old file's `flags`: the owner's own flags
// (hidden, no dump, tracked, opaque). Nothing where only the in-place write keeps the file as it is:
// a superuser's flag or a data vault, which the agent may not set, and a locked or append-only file,
// which the in-place open refuses before a replace is tried. Compression describes how the old file
// is stored, not what a new one is: it is left out.
std::optional<std::uint32_t> darwinFlagsToCarry(std::uint32_t flags);

}  // namespace kestrow::sys::rules
