/*
 * Turns the catalog's time texts into date and time fields and counts seconds from 1970 for them.
 * read_clock_time checks the separators at fixed positions, reads six digit fields with digits,
 * and range-checks them, using leap and days_in_month for the month's length. valid_tail then
 * accepts only fractional digits and a zone suffix; both are checked but never change the fields.
 * seconds_since_1970 works from the fields alone.
 */
#include "engine/naming/capture_clock.h"

namespace pm {
namespace {

// `n` digits at `at`, or -1.
int digits(std::string_view s, size_t at, size_t n) {
  // -1 marks failure, since a field read here is never negative; callers test for it with < 0 or
  // >= 0.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// What may follow the seconds: fractional digits, then nothing, "Z" or ±HH:MM.
bool valid_tail(std::string_view s) {
  size_t at = 0;
  if (at < s.size() && s[at] == '.') {
    const size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A "." with no digits after it is rejected.
    if (at == start) return false;
  }
  s.remove_prefix(at);
  if (s.empty() || s == "Z") return true;
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && digits(s, 1, 2) >= 0 && s[3] == ':' &&
         digits(s, 4, 2) >= 0;
}

}  // namespace

std::optional<ClockTime> read_clock_time(std::string_view s) {
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS".
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  ClockTime t{digits(s, 0, 4), digits(s, 5, 2), digits(s, 8, 2), digits(s, 11, 2), digits(s, 14, 2), digits(s, 17, 2)};
  // The month is range-checked before days_in_month indexes its table with it, so the order of
  // these tests matters.
  if (t.year < 0 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
      t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return std::nullopt;
  if (!valid_tail(s.substr(19))) return std::nullopt;
  return t;
}

int64_t seconds_since_1970(const ClockTime& t) {
  // Days from the civil date (March-based years, so the leap day ends a year).
  const int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  // Rounds down for negative years, so every era is a whole 400-year cycle of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (t.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count at 1970-01-01. For that date: y=1969, era=4, yoe=369, mp=10, doy=306,
  // doe=135080, and 4*146097+135080-719468=0.
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace pm
