#include "walks/skip_set.h"

#include <algorithm>
#include <string>

#include "core/base/ascii.h"
#include "core/base/unicode.h"

namespace kestrow::walks {

namespace {

constexpr std::size_t longestMember =
    std::ranges::max(skipDirs, {}, [](std::string_view name) { return name.size(); }).size();

bool isMember(std::string_view lowered) { return std::ranges::find(skipDirs, lowered) != skipDirs.end(); }

}  // namespace

bool isSkippedFolder(std::string_view name) {
  // Plain ASCII names, nearly all of them, are lower-cased here without allocating; a name with any
  // other byte takes the full mapping, which may also shorten it (U+0130 becomes "i").
  char lowered[longestMember];
  if (name.size() > longestMember) {
    if (std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
    return isMember(unicode::toLower(name));
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x80) return isMember(unicode::toLower(name));
    lowered[i] = ascii::toLower(name[i]);
  }
  return isMember(std::string_view(lowered, name.size()));
}

}  // namespace kestrow::walks
