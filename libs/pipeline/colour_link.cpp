/*
 * Builds each colour tool's per-render data from the settings once, and records whether the stage
 * and the curves would change any pixel.
 */
#include "pipeline/colour_link.h"

#include "pipeline/calibration.h"

namespace pm::pipeline {

Result<ColourLink> link_colour_tools(const develop::DevelopSettings& settings) {
  ColourLink link;
  link.calibration = calibration_matrix(settings);
  link.stage = build_colour_stage(settings);
  link.stage_active = !is_neutral(link.stage);
  link.curves = build_curve_luts(settings);
  link.curves_active = link.curves.active;
  return link;
}

}  // namespace pm::pipeline
