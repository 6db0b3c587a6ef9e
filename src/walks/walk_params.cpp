#include "walks/walk_params.h"

#include <algorithm>
#include <charconv>
#include <string>


namespace kestrow::walks {

bool readSkipSys(const http::Request& request) { return request.params().value("skipsys") != "0"; }

std::int64_t readLimit(const http::Request& request, std::int64_t fallback) {
  return parseLimit(request.params().value("limit"), fallback);
}

std::int64_t parseLimit(std::string_view text, std::int64_t fallback) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return fallback;
  // from_chars takes a minus sign but no plus sign, so the plus goes.
  if (text[0] == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return fallback;
  return value;
}

}  // namespace kestrow::walks
