// The JSON writer of every reply: compact, object keys in byte order, "<", ">", "&", U+2028 and U+2029
// escaped, and each byte that does not begin well-formed UTF-8 written as \ufffd. It cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/entry.h"

namespace kestrow::json {

void appendString(std::string& out, std::string_view text);
// What appendString writes between the quotes. Bytes are escaped one by one, or as the
// well-formed sequence they begin, so a text cut right after an ASCII byte is escaped as its two
// parts are, one after the other.
void appendStringContent(std::string& out, std::string_view text);
void appendEntry(std::string& out, const entry& record);
// The same record from its field values, for callers that do not hold an `entry`.
void appendEntry(std::string& out, std::string_view name, std::string_view path, bool isDir, std::int64_t size,
                 std::int64_t modTime);
// The same record for an item whose path is its folder's path, ending in "/", then its name; the
// folder's part is given as appendStringContent wrote it, so that a list of one folder's items
// escapes it once.
void appendEntryInFolder(std::string& out, std::string_view name, std::string_view encodedFolder, bool isDir,
                         std::int64_t size, std::int64_t modTime);
// The list in its own order, or null when it has no element.
void appendEntries(std::string& out, const std::vector<entry>& records);

// An object built from text keys; its members come out in ascending byte order of the keys,
// whatever order they were added in.
class Object {
 public:
  Object& add(std::string_view key, std::string_view text);
  Object& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
  Object& add(std::string_view key, std::int64_t number);
  Object& add(std::string_view key, int number) { return add(key, static_cast<std::int64_t>(number)); }
  Object& add(std::string_view key, bool flag);
  Object& add(std::string_view key, const std::vector<entry>& records);
  // A member whose value is already encoded JSON.
  Object& addEncoded(std::string_view key, std::string encoded);
  // A member whose value is already encoded JSON, held as consecutive blocks (a long list built
  // while a walk runs); they are never joined.
  Object& addEncoded(std::string_view key, std::vector<std::string> blocks);

  // The length of the encoded object, without a line end: what writePieces hands over in all.
  std::size_t encodedSize() const;

  // Hands the encoded object to `write` piece by piece, in order: the values' own strings, moved
  // out of this object so that `write` may free each once it is used, between short pieces of
  // punctuation and keys. This object is left empty. Stops, returning false, once `write` does.
  template <class Write>
    requires std::is_invocable_r_v<bool, Write, std::string&>
  bool writePieces(Write&& write) && {
    sortMembers();
    bool first = true;
    for (auto& member : members_) {
      std::string lead = leadPiece(member.key, first);
      first = false;
      if (!write(lead) || !write(member.value)) return false;
      for (auto& block : member.moreBlocks) {
        if (!write(block)) return false;
      }
    }
    std::string close(first ? "{}" : "}");
    members_.clear();
    return write(close);
  }

 private:
  struct Member {
    std::string key;
    std::string value;                    // the value, encoded, or its first block
    std::vector<std::string> moreBlocks;  // the value's further blocks, when it was given in blocks
  };
  // Puts the members in ascending byte order of their keys (equal keys keep their order).
  void sortMembers();
  // What comes before a value: the object's opening or a comma, then the key and a colon.
  static std::string leadPiece(std::string_view key, bool first);

  std::vector<Member> members_;
};

}  // namespace kestrow::json
