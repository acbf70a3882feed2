// The ICC profile embedded in exported files: a matrix/curve profile of the
// output colour space, with the space's primaries, white and transfer curve.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/render_types.h"

namespace pm::pipeline {

// The same bytes on every call for a space (built once).
const std::vector<uint8_t>& output_profile(OutputSpace space);

}  // namespace pm::pipeline
