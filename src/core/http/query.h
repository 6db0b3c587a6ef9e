// Reading query parameters: pairs split at "&", name and value at the first "=", form decoding
// (percent escapes, "+" as space). Pairs holding ";" or a malformed escape are dropped; the first
// value of a name counts; an absent name reads as the empty text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The first value of `name` in the raw query string `rawQuery` (the text after "?").
std::string queryValue(std::string_view rawQuery, std::string_view name);

// Percent-decodes `text`; with `plusAsSpace` a "+" reads as a space. Nothing on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace);

}  // namespace kestrow
