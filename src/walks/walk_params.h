// The query parameters that every walk route reads the same way: the skip switch ("skipsys") and
// the most results to list ("limit").
#pragma once

#include <cstdint>
#include <string_view>

#include "core/http/http_message.h"

namespace kestrow::walks {

// The skip switch: off only when "skipsys" is exactly "0".
bool readSkipSys(const http::Request& request);

// "limit" read as an optional sign and decimal digits within the signed 64-bit range; `fallback`
// when it is absent, empty, does not read that way or is below 1.
std::int64_t readLimit(const http::Request& request, std::int64_t fallback);
std::int64_t parseLimit(std::string_view text, std::int64_t fallback);

}  // namespace kestrow::walks
