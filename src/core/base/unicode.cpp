#include "core/base/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "core/base/ascii.h"

namespace kestrow::unicode {

std::size_t sequenceLength(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  unsigned char b0 = s[pos];
  if (b0 < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(pos + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (pos + 1 >= n) return 0;
    unsigned char b1 = s[pos + 1];
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return cont(pos + 1) && cont(pos + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (pos + 1 >= n) return 0;
    unsigned char b1 = s[pos + 1];
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
    return cont(pos + 1) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
  }
  return 0;
}

char32_t decode(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  std::size_t len = sequenceLength(text, pos);
  switch (len) {
    case 1:
      pos += 1;
      return s[0];
    case 2:
      pos += 2;
      return (char32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3:
      pos += 3;
      return (char32_t(s[0] & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    case 4:
      pos += 4;
      return (char32_t(s[0] & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
             (s[3] & 0x3F);
    default:
      pos += 1;
      return replacementChar;
  }
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string toLower(std::string_view text) {
  std::string out;
  appendLower(out, text);
  return out;
}

void appendLower(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // the common case: plain ASCII
      out.push_back(ascii::toLower(static_cast<char>(byte)));
      ++pos;
      continue;
    }
    char32_t cp = decode(text, pos);
    appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
}

std::string toLowerNfc(std::string_view text) {
  std::string out;
  appendLowerNfc(out, text);
  return out;
}

void appendLowerNfc(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  appendLower(out, text);
  // Every character below U+0300 is its own normal form and composes with nothing before it, and
  // the lead bytes of their UTF-8 forms stop at 0xCB: most names end here, untouched.
  if (std::none_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                   [](char byte) { return static_cast<unsigned char>(byte) >= 0xCC; })) {
    return;
  }
  // Decomposed into code points, then composed and encoded again in the same buffer; the buffer is
  // kept per thread, so a walk's threads normalize without allocating once it has grown.
  thread_local std::vector<utf8proc_int32_t> codePoints(64);
  constexpr auto nfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(out.data() + start);
  const auto length = static_cast<utf8proc_ssize_t>(out.size() - start);
  utf8proc_ssize_t count = 0;
  for (;;) {
    // One entry spare: the encoding step ends its output with a NUL.
    const auto room = static_cast<utf8proc_ssize_t>(codePoints.size()) - 1;
    count = utf8proc_decompose(bytes, length, codePoints.data(), room, nfc);
    if (count < 0) return;  // not reached: appendLower writes well-formed UTF-8 only
    if (count <= room) break;
    codePoints.resize(static_cast<std::size_t>(count) + 1);
  }
  const utf8proc_ssize_t encoded = utf8proc_reencode(codePoints.data(), count, nfc);
  if (encoded < 0) return;
  out.replace(start, std::string::npos, reinterpret_cast<const char*>(codePoints.data()),
              static_cast<std::size_t>(encoded));
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    char32_t cp = decode(text, next);
    if (cp == replacementChar && next == start + 1) break;  // a bad byte is not white space
    if (!isSpace(cp)) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    std::size_t next = begin;
    char32_t cp = decode(text, next);
    if (next != end || !isSpace(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

}  // namespace kestrow::unicode
