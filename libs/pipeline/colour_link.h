// The render's link to the colour tools: calibration matrix, colour stage and
// point curves, built once per render from the settings.
#pragma once

#include <optional>

#include "base/result.h"
#include "color/mat3.h"
#include "develop/settings.h"
#include "pipeline/colour_tools.h"
#include "pipeline/curves.h"

namespace pm::pipeline {

struct ColourLink {
  std::optional<Mat3> calibration;
  bool stage_active = false;
  ColourStageParams stage;
  bool curves_active = false;
  CurveLuts curves;
};

// `settings` with its switched-off sections already neutral.
Result<ColourLink> link_colour_tools(const develop::DevelopSettings& settings);

}  // namespace pm::pipeline
