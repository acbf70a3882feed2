// Keeping the crop inside the straightened image when the crop angle changes.
#pragma once

#include "develop/settings.h"

namespace pm::develop {

struct FrameSize {
  double w = 1, h = 1;
};

// The frame the crop is measured in: the photo's pixel size, with width and
// height swapped by the orientations that turn it a quarter; 1 × 1 when unknown.
FrameSize oriented_size(const DevelopSettings& s, double width, double height);

// The crop after the angle changed from `old_angle` to `new_angle` (degrees):
// kept when it still fits inside the turned frame; the largest rectangle of its
// aspect about its centre otherwise, and also when it was exactly that largest
// rectangle before (so a full-frame crop stays the largest one).
CropRect refit_crop(const CropRect& rect, double old_angle, double new_angle, FrameSize size);

}  // namespace pm::develop
