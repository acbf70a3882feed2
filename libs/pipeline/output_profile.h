// The ICC profile embedded in exported files: a matrix/curve profile of the
// output colour space, with the space's primaries, white and transfer curve.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/render_types.h"

namespace pm::pipeline {

// The same bytes on every call for a space (built once).
const std::vector<uint8_t>& output_profile(OutputSpace space);

// The space's primaries and white with a linear curve: the profile of float
// pictures, whose samples are linear light.
const std::vector<uint8_t>& linear_output_profile(OutputSpace space);

}  // namespace pm::pipeline
