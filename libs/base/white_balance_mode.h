// The white-balance modes and scales: one enumeration for the develop record,
// which stores them by name, and for the colour code that turns them into a
// temperature and tint.
#pragma once

#include <optional>
#include <string_view>

namespace pm {

// Spelled as stored ("asShot", "auto", ...); the capitalised names are the
// same values as the colour code spells them.
enum class WbMode {
  asShot, auto_, daylight, cloudy, shade, tungsten, fluorescent, flash, custom,
  AsShot = asShot, Auto = auto_, Daylight = daylight, Cloudy = cloudy, Shade = shade, Tungsten = tungsten,
  Fluorescent = fluorescent, Flash = flash, Custom = custom
};
enum class WbScale { legacy, kelvin, Legacy = legacy, Kelvin = kelvin };

// The stored names; an unknown name is nothing, never a default mode.
const char* to_text(WbMode v);
const char* to_text(WbScale v);
std::optional<WbMode> wb_mode_from_text(std::string_view s);
std::optional<WbScale> wb_scale_from_text(std::string_view s);

}  // namespace pm
