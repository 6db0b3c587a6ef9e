// Reading query parameters: pairs split at "&", name and value at the first "=", form decoding
// (percent escapes, "+" as space). Pairs holding ";" or a malformed escape are dropped; the first
// value of a name counts; an absent name reads as the empty text. A request's query is decoded
// once, on first use (Request::params), and every parameter is then looked up in the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// A query string decoded: its pairs that survive decoding, in the order they came.
class QueryParams {
 public:
  // Decodes the raw query string `rawQuery` (the text after "?").
  explicit QueryParams(std::string_view rawQuery);

  // The first value of `name`; the empty text when no pair names it.
  const std::string& value(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The first value of `name` in the raw query string `rawQuery`, for a single look-up.
std::string queryValue(std::string_view rawQuery, std::string_view name);

// Percent-decodes `text`; with `plusAsSpace` a "+" reads as a space. Nothing on a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace);

}  // namespace kestrow
