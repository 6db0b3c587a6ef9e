// The date HTTP replies carry (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), written from Unix
// seconds by the proleptic Gregorian calendar alone: no C library time conversion, whose reentrant
// form not every system has, and no locale, which could rename the days and months.
#pragma once

#include <cstdint>
#include <string>

namespace kestrow::http_date {

// The IMF-fixdate of the second `unixSeconds` (UTC); a second before 1970 counts back from it.
std::string imfFixdate(std::int64_t unixSeconds);

}  // namespace kestrow::http_date
