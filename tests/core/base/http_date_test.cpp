#include "core/base/http_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <utility>

namespace kestrow {
namespace {

// Days that a calendar rule decides: the epoch and the second before it, the example date HTTP's
// own definition gives, a leap day of a year divisible by 400, the day after February of a year
// divisible by 100 alone (no leap day), and the last second of year 9999.
TEST(HttpDate, CalendarEdges) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(http_date::imfFixdate(seconds), text) << seconds;
}

// Every few hours from 1970 to 2100, against the C library's own conversion.
TEST(HttpDate, AgreesWithTheCLibrary) {
  for (std::int64_t seconds = 0; seconds < 4102444800; seconds += 7 * 3600 + 13 * 60 + 17) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    const std::tm* parts = std::gmtime(&time);
    ASSERT_NE(parts, nullptr);
    char expected[64];
    std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", parts);
    ASSERT_EQ(http_date::imfFixdate(seconds), expected) << seconds;
  }
}

}  // namespace
}  // namespace kestrow
