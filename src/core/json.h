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

  // The encoded object, without a line end.
  std::string encode() const;

  // The encoded object as consecutive pieces that point into this object, so that a large reply
  // can be written without first being copied into one string.
  std::vector<std::string_view> pieces() const;

 private:
  struct Member {
    std::string key;
    std::string encodedKey;  // the key as a JSON string, followed by ':'
    std::string value;       // the value, encoded
  };
  std::vector<Member> members_;
};

}  // namespace kestrow::json
