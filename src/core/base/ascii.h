// ASCII text helpers shared across the program: letter-case-insensitive comparison (HTTP header
// names and the like), lower-casing a byte, decimal digits, hexadecimal digits both ways and numbers
// written in decimal or hexadecimal: the one place the program writes a number as text. Bytes
// outside ASCII pass through untouched.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrow::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The control characters: 0x00 to 0x1F and DEL.
constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit of either case, or -1 when `c` is not one.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr char hexDigits[] = "0123456789abcdef";

// `bytes` as lower-case hexadecimal, two digits a byte.
inline std::string hexEncode(std::span<const unsigned char> bytes) {
  constexpr const char* digits = hexDigits;
  std::string text;
  text.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

// Appends `byte` as a URL writes a byte it may not hold as it is: "%" and two upper-case
// hexadecimal digits.
inline void appendPercentEncoded(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back("0123456789ABCDEF"[byte >> 4]);
  out.push_back("0123456789ABCDEF"[byte & 0xF]);
}

// Appends `value` in decimal, a negative one after a minus sign.
template <std::integral Integer>
void appendDecimal(std::string& out, Integer value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Appends `value` in lower-case hexadecimal with no leading zeros ("0" for zero).
inline void appendHex(std::string& out, std::uint64_t value) {
  char digits[16];
  auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
  out.append(digits, result.ptr);
}

}  // namespace kestrow::ascii
