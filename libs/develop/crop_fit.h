// The crop rectangle inside the straightened image: keeping it inside when the
// angle, the aspect or the rectangle changes, and dragging its handles.
//
// A crop lies inside the straightened image when its four corners lie inside
// the w × h image turned by the crop angle about its centre and inside the
// w × h frame the rectangle is normalised in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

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

// A rectangle fitted inside the straightened image at `angle`: kept when it
// fits, else shrunk about its centre, keeping its aspect, to the largest that fits.
CropRect fit_crop(const CropRect& rect, double angle, FrameSize size);

// The proportions of a crop in pixels (width / height); 0 for an empty one.
double crop_ratio(const CropRect& rect, FrameSize size);

// The crop given the proportions `ratio` (pixel width / height) about its
// centre, then fitted: a crop that was the largest of its own aspect becomes
// the largest of the new one; any other keeps its area. A crop that already
// has these proportions (within a millionth) is only fitted.
CropRect reshape_crop(const CropRect& rect, double angle, double ratio, FrameSize size);

// The smallest crop, in percent of the image's shorter side.
inline constexpr double kSmallestCropPercent = 2;
// Narrower or shorter than the smallest crop (with a relative tolerance of 1e-9).
bool below_smallest_crop(const CropRect& rect, FrameSize size);

// The handles of the crop frame, numbered 0..8 in this order.
enum class CropHandle { topLeft, topRight, bottomRight, bottomLeft, top, right, bottom, left, move };
std::optional<CropHandle> crop_handle_from_text(std::string_view s);

struct CropDrag {
  CropHandle handle = CropHandle::move;
  Point from, to;  // normalised, straightened frame
  // Proportions (pixel width / height) the frame keeps during the drag; none: free.
  std::optional<double> ratio;
};

// The crop after dragging one handle from `start`: the edges opposite the
// handle stay (with a ratio, a side handle keeps the centre of its edge); the
// frame stops at the image edge, sliding along it, and at the smallest crop.
// A start that does not fit is fitted first.
CropRect drag_crop(const CropRect& start, double angle, const CropDrag& drag, FrameSize size);

// Proportions as two whole numbers (the simplest fraction within a relative
// 1e-9, terms at most a million); ratio must be positive and finite.
std::array<uint64_t, 2> whole_ratio(double ratio);

}  // namespace pm::develop
