/*
 * Maps each enumeration to its stored name by position in a name table, so each table's order must
 * match its enumerators' values.
 */
#include "base/white_balance_mode.h"

#include <iterator>

namespace pm {
namespace {

constexpr const char* kWbModes[] = {"asShot",   "auto",        "daylight", "cloudy", "shade",
                                    "tungsten", "fluorescent", "flash",    "custom"};
constexpr const char* kWbScales[] = {"legacy", "kelvin"};
// The build fails when a table and its enumeration differ in length.
static_assert(std::size(kWbModes) == static_cast<size_t>(WbMode::custom) + 1);
static_assert(std::size(kWbScales) == static_cast<size_t>(WbScale::kelvin) + 1);

template <class E, size_t N>
const char* text_of(const char* const (&names)[N], E v) {
  const auto i = static_cast<size_t>(v);
  // A value outside the table, such as one cast from a bad integer, gives an empty name.
  return i < N ? names[i] : "";
}

template <class E, size_t N>
std::optional<E> named(const char* const (&names)[N], std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (s == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

const char* to_text(WbMode v) { return text_of(kWbModes, v); }
const char* to_text(WbScale v) { return text_of(kWbScales, v); }
std::optional<WbMode> wb_mode_from_text(std::string_view s) { return named<WbMode>(kWbModes, s); }
std::optional<WbScale> wb_scale_from_text(std::string_view s) { return named<WbScale>(kWbScales, s); }

}  // namespace pm
