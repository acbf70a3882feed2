// What a photo's white-balance settings mean numerically: presets, the
// effective temperature and tint of a render, and the one working-space
// correction matrix that applies them to a picture decoded at its as-shot white.
#pragma once

#include <optional>

#include "base/white_balance_mode.h"
#include "color/locus.h"
#include "rawcolor/color_source.h"

namespace pm {

// The white-balance members of the develop settings.
struct WhiteBalanceSettings {
  WbMode mode = WbMode::AsShot;
  double temp = 6500;
  double tint = 0;
  WbScale scale = WbScale::Legacy;
};

// What the decoded source of a photo says about its white.
struct WhiteBalanceSource {
  bool raw_sensor = false;
  bool relative_wb = false;  // no kelvin scale: as-shot reads 6500 / 0
  bool older_relative_rule = false;  // earlier edits meant values relative to as shot
  TempTint as_shot{6500, 0};
  std::optional<ColorSource> camera;  // the raw's colour source
};

// The kelvin-scale preset of a mode; nothing for asShot, auto and custom.
std::optional<TempTint> wb_preset(WbMode mode);

TempTint effective_white_balance(const WhiteBalanceSource& photo, const WhiteBalanceSettings& settings);

// Nothing when the settings keep the as-shot white.
std::optional<Mat3> white_balance_correction(const WhiteBalanceSource& photo, const WhiteBalanceSettings& settings);

}  // namespace pm
