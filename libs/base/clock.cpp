/*
 * Wall-clock time comes from a test function kept in a function-local static when one is set, and
 * from the system clock otherwise. Steady time always comes from the steady clock, and text times
 * are local times formatted from milliseconds.
 */
#include "base/clock.h"

#include <chrono>
#include <ctime>

namespace pm {
namespace {
std::function<int64_t()>& clock_fn() {
  static std::function<int64_t()> f;
  return f;
}
}  // namespace

int64_t now_ms() {
  if (clock_fn()) return clock_fn()();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_clock(std::function<int64_t()> f) { clock_fn() = std::move(f); }

std::string format_local_time(int64_t ms) {
  // Milliseconds are cut to whole seconds by truncation, so the text never shows a part second.
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string now_text() { return format_local_time(now_ms()); }

}  // namespace pm
