/*
 * Keeps a fixed table of twenty local sliders, each naming a LocalAdjustments member through a
 * member pointer along with its range and neutral value. Every other function here is driven by
 * that table: lookup by name, the neutral test, and writing and reading JSON. A second table maps
 * Camera Raw local property names to slider names with a scale factor.
 */
#include "develop/local_adjustments.h"

#include <cmath>

#include <algorithm>

namespace pm::develop {

using L = LocalAdjustments;

// The table's order is the order to_json writes; the array type fixes the count at twenty at
// compile time.
const std::array<LocalSlider, 20>& local_sliders() {
  // Exposure is in stops; Camera Raw's ±1 local exposure is ±4 stops here.
  static const std::array<LocalSlider, 20> table{{
      {"temp", &L::temp, -100, 100, 0},
      {"tint", &L::tint, -100, 100, 0},
      {"exposure", &L::exposure, -4, 4, 0},
      {"contrast", &L::contrast, -100, 100, 0},
      {"highlights", &L::highlights, -100, 100, 0},
      {"shadows", &L::shadows, -100, 100, 0},
      {"whites", &L::whites, -100, 100, 0},
      {"blacks", &L::blacks, -100, 100, 0},
      {"texture", &L::texture, -100, 100, 0},
      {"clarity", &L::clarity, -100, 100, 0},
      {"dehaze", &L::dehaze, -100, 100, 0},
      {"hue", &L::hue, -100, 100, 0},
      {"saturation", &L::saturation, -100, 100, 0},
      {"sharpness", &L::sharpness, -100, 100, 0},
      {"noise", &L::noise, -100, 100, 0},
      {"moire", &L::moire, -100, 100, 0},
      {"defringe", &L::defringe, -100, 100, 0},
      {"color_hue", &L::color_hue, 0, 360, 0},
      {"color_sat", &L::color_sat, 0, 100, 0},
      {"amount", &L::amount, 0, 200, 100},
  }};
  return table;
}

// Linear search by exact name; an unknown name gives nullptr, which the JSON reader turns into a
// failure.
const LocalSlider* find_local_slider(std::string_view name) {
  for (const auto& s : local_sliders())
    if (s.name == name) return &s;
  return nullptr;
}

bool changes_nothing(const LocalAdjustments& a) {
  for (const auto& s : local_sliders()) {
    // Amount and color_hue are skipped, so a record whose only change is a hue, with color_sat at
    // 0, counts as changing nothing.
    if (s.name == "amount" || s.name == "color_hue") continue;
    // Exact comparison: any value off neutral, however small, counts as a change.
    if (a.*s.field != s.neutral) return false;
  }
  return true;
}

Json to_json(const LocalAdjustments& a) {
  Json j = Json::object();
  // Every slider is written, neutral or not.
  for (const auto& s : local_sliders()) j[std::string(s.name)] = a.*s.field;
  return j;
}

Result<LocalAdjustments> local_adjustments_from_json(const Json& j, LocalAdjustments into) {
  if (!j.is_object()) return fail("local adjustments must be an object of slider values");
  // The first bad member ends the read, and sliders already set on the copy of into are discarded
  // with it.
  for (const auto& [key, value] : j.items()) {
    const LocalSlider* s = find_local_slider(key);
    if (!s) return fail("unknown local adjustment `" + key + "`");
    // get<double> is reached only for numbers; NaN and infinities fail here rather than being
    // clamped.
    if (!value.is_number() || !std::isfinite(value.get<double>()))
      return fail("`" + key + "` must be a number");
    double v = value.get<double>();
    // Hue wraps instead of clamping. fmod keeps the sign, so -30 stays -30 and then becomes 330,
    // while 725 becomes 5.
    if (s->name == "color_hue") {
      v = std::fmod(v, 360.0);
      if (v < 0) v += 360.0;
    } else {
      // Example: exposure 6 becomes 4, the slider's max.
      v = std::clamp(v, s->min, s->max);
    }
    into.*s->field = v;
  }
  return into;
}

std::span<const CrsLocal> crs_local_table() {
  static const CrsLocal table[] = {
      {"LocalExposure2012", "exposure", 4},     {"LocalExposure", "exposure", 4},
      {"LocalContrast2012", "contrast", 100},   {"LocalContrast", "contrast", 100},
      {"LocalHighlights2012", "highlights", 100}, {"LocalShadows2012", "shadows", 100},
      {"LocalWhites2012", "whites", 100},       {"LocalBlacks2012", "blacks", 100},
      {"LocalClarity2012", "clarity", 100},     {"LocalClarity", "clarity", 100},
      {"LocalTexture", "texture", 100},         {"LocalDehaze", "dehaze", 100},
      {"LocalTemperature", "temp", 100},        {"LocalTint", "tint", 100},
      {"LocalSaturation", "saturation", 100},   {"LocalHue", "hue", 100},
      {"LocalSharpness", "sharpness", 100},     {"LocalLuminanceNoise", "noise", 100},
      {"LocalMoire", "moire", 100},             {"LocalDefringe", "defringe", 100},
      {"LocalToningSaturation", "color_sat", 100}, {"LocalToningHue", "color_hue", 1},
  };
  return table;
}

// First match wins; both a current name and its legacy one lead to the same slider.
std::optional<CrsLocal> crs_local(std::string_view crs_name) {
  for (const auto& e : crs_local_table())
    if (e.crs == crs_name) return e;
  return std::nullopt;
}

}  // namespace pm::develop
