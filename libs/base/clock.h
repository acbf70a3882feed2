// The one source of wall-clock time in the core, replaceable in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pm {

// Milliseconds since the Unix epoch.
int64_t now_ms();
// Local date and time "YYYY-MM-DDTHH:MM:SS" (sorts as text).
std::string now_text();
// Milliseconds since an arbitrary start, never going back.
int64_t steady_ms();

// Tests pin the wall clock; an empty function restores the real one.
void set_clock(std::function<int64_t()> ms_since_epoch);

std::string format_local_time(int64_t ms_since_epoch);

}  // namespace pm
