// Gamut mapping to the output: colours beyond the gamut move towards their
// own luminance until every channel fits, so hue and luminance are kept.
#pragma once

namespace pm::pipeline {

// o: output-space linear RGB, mapped in place; lum: the output primaries'
// luminance weights; peak: the largest channel value allowed. Returns the
// factor applied (1 when the colour already fits).
float gamut_map(float* o, const float* lum, float peak);

}  // namespace pm::pipeline
