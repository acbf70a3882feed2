// Date and time fields of the catalog's time texts ("YYYY-MM-DDTHH:MM:SS",
// optional fractional seconds and zone suffix), as naming and auto-stacking
// read them: the wall-clock time the text states, zone suffix ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pm {

struct ClockTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Nothing when the text is not a whole, valid date and time.
std::optional<ClockTime> read_clock_time(std::string_view text);

// Seconds from 1970-01-01T00:00:00 to `t` on the proleptic Gregorian calendar.
int64_t seconds_since_1970(const ClockTime& t);

}  // namespace pm
