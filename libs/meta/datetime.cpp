// Date and time texts of EXIF, IPTC and XMP.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "meta/metadata.h"

namespace pm::meta {
namespace {

std::string_view trim(std::string_view s) {
  // NUL counts as blank, so zero-padded fixed-width fields trim the same way as space-padded ones.
  auto blank = [](char c) { return c == 0 || std::isspace(static_cast<unsigned char>(c)); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Three whole numbers separated by any of `separators`.
bool three_numbers(std::string_view s, std::string_view separators, uint32_t limit0, uint32_t limit, uint32_t out[3]) {
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= s.size() || separators.find(s[pos]) == std::string_view::npos) return false;
      ++pos;
    }
    size_t start = pos;
    uint64_t v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 6) v = v * 10 + static_cast<uint64_t>(s[pos++] - '0');
    // The first number has its own limit (65535 for a year), and the other two share one.
    if (pos == start || v > (i == 0 ? limit0 : limit)) return false;
    out[i] = static_cast<uint32_t>(v);
  }
  // Any characters left after the third number make the whole text invalid.
  return pos == s.size();
}

bool leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<CaptureTime> parse_exif_datetime(std::string_view text) {
  text = trim(text);
  // Date and time split at the first space or T, so YYYY:MM:DD HH:MM:SS and YYYY-MM-DDTHH:MM:SS
  // both parse.
  size_t split = text.find_first_of(" T");
  if (split == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, split), time = trim(text.substr(split + 1));
  uint32_t d[3], t[3];
  if (!three_numbers(date, ":-", 65535, 255, d) || !three_numbers(time, ":", 255, 255, t)) return std::nullopt;
  static const uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d[1] < 1 || d[1] > 12 || d[2] < 1) return std::nullopt;
  // February gets a 29th day in leap years, and a second of 60 is allowed below.
  uint32_t month_days = days[d[1] - 1] + (d[1] == 2 && leap(d[0]) ? 1 : 0);
  if (d[2] > month_days || t[0] > 23 || t[1] > 59 || t[2] > 60) return std::nullopt;
  CaptureTime c;
  c.year = static_cast<uint16_t>(d[0]);
  c.month = static_cast<uint8_t>(d[1]);
  c.day = static_cast<uint8_t>(d[2]);
  c.hour = static_cast<uint8_t>(t[0]);
  c.minute = static_cast<uint8_t>(t[1]);
  c.second = static_cast<uint8_t>(t[2]);
  return c;
}

void apply_subseconds(CaptureTime& time, std::string_view subseconds) {
  subseconds = trim(subseconds);
  // Only the first three characters count, as milliseconds: 5 gives 500, 12 gives 120 and 1234
  // gives 123.
  std::string_view digits = subseconds.substr(0, 3);
  if (digits.empty()) return;
  uint32_t v = 0;
  for (char c : digits) {
    // A non-digit among those three leaves the time unchanged.
    if (!std::isdigit(static_cast<unsigned char>(c))) return;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  for (size_t n = digits.size(); n < 3; ++n) v *= 10;
  time.milliseconds = static_cast<uint16_t>(v);
}

std::optional<int16_t> parse_offset(std::string_view text) {
  text = trim(text);
  if (text == "Z") return 0;
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int sign = text[0] == '-' ? -1 : 1;
  std::string_view rest = text.substr(1);
  auto two = [](std::string_view s, size_t at) -> int {
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) || !std::isdigit(static_cast<unsigned char>(s[at + 1])))
      return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
  };
  int hours = two(rest, 0), minutes = 0;
  if (hours < 0) return std::nullopt;
  // Accepts +HH, +HHMM and +HH:MM, so -05:30 gives -330 minutes; any other length fails.
  if (rest.size() == 5 && rest[2] == ':') minutes = two(rest, 3);
  else if (rest.size() == 4) minutes = two(rest, 2);
  else if (rest.size() != 2) return std::nullopt;
  if (minutes < 0 || minutes > 59 || hours > 23) return std::nullopt;
  return static_cast<int16_t>(sign * (hours * 60 + minutes));
}

std::string format_capture_time(const CaptureTime& t) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                        t.second);
  // snprintf's return value is used as the length, since the fixed format fits in the buffer.
  std::string out(buf, static_cast<size_t>(n));
  // Zero milliseconds and a missing offset are both left out of the text.
  if (t.milliseconds) {
    std::snprintf(buf, sizeof buf, ".%03u", t.milliseconds);
    out += buf;
  }
  if (t.utc_offset_minutes) {
    int m = *t.utc_offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
    out += buf;
  }
  return out;
}

}  // namespace pm::meta
