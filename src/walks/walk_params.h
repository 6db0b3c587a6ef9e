// The walk routes as data: each route's default limit, cap and root policy in one table, and the
// query parameters that every walk route reads the same way: the skip switch ("skipsys") and the
// most results to list ("limit").
#pragma once

#include <cstdint>
#include <string_view>

#include "build_config.h"
#include "core/http/http_message.h"

namespace kestrow::walks {

// Whether the skip set applies to a walk's root itself, or only to the folders below it.
enum class RootSkip { asAnyFolder, never };

// What one walk route reads and how far it goes.
struct WalkRoute {
  std::int64_t defaultLimit;  // "limit" when it is absent or unreadable; 0: the route lists no files
  std::int64_t cap;           // files examined (/search) or counted (/dirsize) at most; 0: none
  RootSkip root;
};

struct WalkRoutes {
  WalkRoute scan;
  WalkRoute search;
  WalkRoute dirsize;
};

inline constexpr WalkRoutes walkRoutes{
    .scan = {.defaultLimit = 50000, .cap = 0, .root = RootSkip::asAnyFolder},
    .search = {.defaultLimit = 500, .cap = config::searchExamineCap, .root = RootSkip::asAnyFolder},
    .dirsize = {.defaultLimit = 0, .cap = config::dirsizeFileCap, .root = RootSkip::never},
};

// The skip switch: off only when "skipsys" is exactly "0".
bool readSkipSys(const http::Request& request);

// "limit" read as an optional sign and decimal digits within the signed 64-bit range; `fallback`
// when it is absent, empty, does not read that way or is below 1.
std::int64_t readLimit(const http::Request& request, std::int64_t fallback);
std::int64_t parseLimit(std::string_view text, std::int64_t fallback);

}  // namespace kestrow::walks
