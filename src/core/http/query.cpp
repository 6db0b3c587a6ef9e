#include "core/http/query.h"

#include "core/base/ascii.h"

namespace kestrow {

std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = ascii::hexValue(text[i + 1]);
      int low = ascii::hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QueryParams::QueryParams(std::string_view rawQuery) {
  while (!rawQuery.empty()) {
    std::size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string_view rawName = pair.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto decodedName = percentDecode(rawName, true);
    if (!decodedName) continue;
    auto decodedValue = percentDecode(rawValue, true);
    if (!decodedValue) continue;
    pairs_.emplace_back(std::move(*decodedName), std::move(*decodedValue));
  }
}

const std::string& QueryParams::value(std::string_view name) const {
  static const std::string absent;
  for (const auto& [pairName, pairValue] : pairs_) {
    if (pairName == name) return pairValue;
  }
  return absent;
}

std::string queryValue(std::string_view rawQuery, std::string_view name) { return QueryParams(rawQuery).value(name); }

}  // namespace kestrow
