#include "pipeline/neutral_sections.h"

namespace pm::pipeline {

develop::DevelopSettings with_sections_neutral(const develop::DevelopSettings& in) {
  using develop::Section;
  develop::DevelopSettings s = in;
  for (Section section : in.disabled_sections) {
    switch (section) {
      case Section::light: {
        s.light = {};
        // The HDR sliders sit in the light section; the switch itself is not a slider.
        const bool hdr_on = s.hdr.enabled;
        s.hdr = {};
        s.hdr.enabled = hdr_on;
        break;
      }
      case Section::curve: s.curve = {}; break;
      case Section::color:
        s.color = {};
        s.wb = {};
        break;
      case Section::mixer: s.mixer = {}; break;
      case Section::bwMix: s.bw_mix = {}; break;
      case Section::grading: s.grading = {}; break;
      case Section::effects: s.effects = {}; break;
      case Section::vignette: s.vignette = {}; break;
      case Section::grain: s.grain = {}; break;
      case Section::detail:
        s.detail = {};
        s.enhance = {};
        break;
      case Section::optics: s.optics = {}; break;
      case Section::geometry:
        s.geometry = {};
        s.crop.angle = 0;
        break;
      case Section::profile: s.profile = {}; break;
      case Section::calibration: s.calibration = {}; break;
      case Section::pointColor: s.point_colors.clear(); break;
      case Section::redEye: s.red_eye.clear(); break;
    }
  }
  return s;
}

}  // namespace pm::pipeline
