// The demonstration scenes: procedural landscapes, scene-referred linear
// working-space pictures, so that the demonstration library shows real
// renders without shipping image files.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "color/rgb_image.h"

namespace pm::pipeline {

inline constexpr int kDemoSceneCount = 24;

// Scene 1 … 24 with its longer side `long_edge` pixels (16 … 8192); every
// fourth scene is upright (portrait).
Result<RgbImage> demo_scene(int scene, uint32_t long_edge);

}  // namespace pm::pipeline
