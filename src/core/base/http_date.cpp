#include "core/base/http_date.h"

#include <array>
#include <string_view>

namespace kestrow::http_date {

namespace {

constexpr std::int64_t secondsPerDay = 86400;

// Floor division, so that the seconds before 1970 fall on the day they belong to.
constexpr std::int64_t floorDivide(std::int64_t value, std::int64_t by) {
  std::int64_t quotient = value / by;
  return quotient * by > value ? quotient - 1 : quotient;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// The calendar date of day `days` after 1970-01-01, counted in eras of 400 years (146097 days),
// each starting on 1 March so that the leap day closes its year.
constexpr CivilDate civilFromDays(std::int64_t days) {
  days += 719468;  // from 1970-01-01 to 0000-03-01
  const std::int64_t era = floorDivide(days, 146097);
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void appendTwoDigits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string imfFixdate(std::int64_t unixSeconds) {
  static constexpr std::array<std::string_view, 7> weekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = floorDivide(unixSeconds, secondsPerDay);
  const auto secondOfDay = static_cast<unsigned>(unixSeconds - days * secondsPerDay);
  const CivilDate date = civilFromDays(days);
  std::string out;
  out.reserve(29);
  out.append(weekdays[static_cast<std::size_t>(days - floorDivide(days, 7) * 7)]);  // 1970-01-01 was a Thursday
  out.append(", ");
  appendTwoDigits(out, date.day);
  out.push_back(' ');
  out.append(months[date.month - 1]);
  out.push_back(' ');
  out.append(std::to_string(date.year));
  out.push_back(' ');
  appendTwoDigits(out, secondOfDay / 3600);
  out.push_back(':');
  appendTwoDigits(out, secondOfDay / 60 % 60);
  out.push_back(':');
  appendTwoDigits(out, secondOfDay % 60);
  out.append(" GMT");
  return out;
}

}  // namespace kestrow::http_date
