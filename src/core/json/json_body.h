// Decoding of JSON request bodies into pathBody. Only the body's first JSON value counts; whatever
// follows it is ignored. Works without recursion, so nesting depth cannot exhaust the stack; values
// nested deeper than maxDepth are refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json/path_body.h"

namespace kestrow::json {

inline constexpr std::size_t maxDepth = 10000;

enum class ScanState { complete, needMore, invalid };

struct ValueScan {
  ScanState state;
  std::size_t end = 0;  // with complete: the offset just past the first value
};

// Looks for the end of the first JSON value in `text`, after any leading white space. `atEnd` says
// that no more bytes will follow, so a value cut short is invalid rather than waiting for more.
ValueScan scanFirstValue(std::string_view text, bool atEnd);

// Decodes `text`, which holds at least one complete JSON value, into a pathBody. Members match the
// keys "path", "from" and "to" exactly or else regardless of ASCII letter case; the last match wins;
// null leaves a field as it was. Returns nothing when the value is not an object or null, or when a
// matched member is neither a string nor null. Bad UTF-8 and lone surrogates become U+FFFD.
std::optional<pathBody> decodePathBody(std::string_view text);

// decodePathBody for `value`, which is exactly the first value that scanFirstValue found complete
// (leading white space included): decoded without being scanned again.
std::optional<pathBody> decodeScannedPathBody(std::string_view value);

}  // namespace kestrow::json
