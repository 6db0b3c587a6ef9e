// Unicode text helpers on UTF-8 byte strings. Bytes that are not part of well-formed UTF-8 are read
// as U+FFFD, one per byte, the way the JSON writer treats them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow::unicode {

inline constexpr char32_t replacementChar = 0xFFFD;

// Decodes the character at `pos`. Returns its code point and advances `pos` past it; a byte that
// does not begin a well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) gives
// U+FFFD and advances by one byte.
char32_t decode(std::string_view text, std::size_t& pos);

// Length of the well-formed sequence at `pos`, or 0 when the byte there does not begin one.
std::size_t sequenceLength(std::string_view text, std::size_t pos);

void appendUtf8(std::string& out, char32_t cp);

// Each character mapped to its simple lower-case form; bad bytes become U+FFFD.
std::string toLower(std::string_view text);
// The same, appended to `out`, for callers that reuse one buffer.
void appendLower(std::string& out, std::string_view text);

// toLower, then brought to Normalization Form C, so that a name stored decomposed (e and a
// combining accent, as HFS+ keeps names) and a query typed composed compare equal.
std::string toLowerNfc(std::string_view text);
// The same, appended to `out`, for callers that reuse one buffer.
void appendLowerNfc(std::string& out, std::string_view text);

// True for the characters with the White_Space property.
bool isSpace(char32_t cp);

// `text` without white space at both ends.
std::string_view trimSpace(std::string_view text);

}  // namespace kestrow::unicode
