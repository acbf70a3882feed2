// Camera calibration: the primaries' hues and saturations turned in Oklab.
#pragma once

#include <optional>

#include "color/mat3.h"
#include "develop/settings.h"

namespace pm::pipeline {

// The working-space matrix, white kept white; nothing when every primary value
// is 0, the section is disabled, or the turned primaries are degenerate.
std::optional<Mat3> calibration_matrix(const develop::DevelopSettings& s);

}  // namespace pm::pipeline
