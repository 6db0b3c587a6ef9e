// The JSON writer of every reply: compact, object keys in byte order, "<", ">", "&", U+2028 and U+2029
// escaped, and each byte that does not begin well-formed UTF-8 written as \ufffd. It cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/entry.h"

namespace kestrow::json {

void appendString(std::string& out, std::string_view text);
void appendInt(std::string& out, std::int64_t value);
void appendEntry(std::string& out, const entry& record);
// The same record from its field values, for callers that do not hold an `entry`.
void appendEntry(std::string& out, std::string_view name, std::string_view path, bool isDir, std::int64_t size,
                 std::int64_t modTime);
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

  // The encoded object, without a line end.
  std::string encode() const;

  // The encoded object as consecutive pieces moved out of this object, which is left empty: the
  // values' own strings, never copied, between short pieces of punctuation and keys. A large reply
  // is written piece by piece from them, each piece freed once written.
  std::vector<std::string> takePieces() &&;

 private:
  struct Member {
    std::string key;
    std::vector<std::string> value;  // the value, encoded, in consecutive blocks
  };
  std::vector<Member> members_;
};

}  // namespace kestrow::json
