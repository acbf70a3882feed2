// The sliders a mask carries (its local adjustments), their names as commands,
// mask records and effect presets spell them, and the Camera Raw local
// properties they exchange with.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace pm::develop {

struct LocalAdjustments {
  double temp = 0, tint = 0, exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0,
         blacks = 0, texture = 0, clarity = 0, dehaze = 0, hue = 0, saturation = 0, sharpness = 0,
         noise = 0, moire = 0, defringe = 0;
  double color_hue = 0;  // degrees on the colour wheel
  double color_sat = 0;  // 0..100
  double amount = 100;   // percent; 100 is neutral
  bool operator==(const LocalAdjustments&) const = default;
};

struct LocalSlider {
  std::string_view name;
  double LocalAdjustments::*field;
  double min, max, neutral;
};

// The twenty sliders in their fixed order.
const std::array<LocalSlider, 20>& local_sliders();
const LocalSlider* find_local_slider(std::string_view name);

// True when no slider (Amount aside) moves anything.
bool changes_nothing(const LocalAdjustments& a);

// All twenty members in the fixed order.
Json to_json(const LocalAdjustments& a);

// Reads the members present onto `into` (missing members keep their value).
// Unknown names and non-numbers fail naming the member; numbers outside a
// slider's range are clamped, and `color_hue` wraps into 0..360.
Result<LocalAdjustments> local_adjustments_from_json(const Json& j, LocalAdjustments into = {});

// A Camera Raw local slider (`crs:` name without its prefix): which slider it
// sets and the scale from its value. Legacy names (LocalExposure, …) included.
struct CrsLocal {
  std::string_view crs;
  std::string_view slider;
  double scale;
};
std::optional<CrsLocal> crs_local(std::string_view crs_name);
// The whole table, each current name before its legacy one.
std::span<const CrsLocal> crs_local_table();

}  // namespace pm::develop
