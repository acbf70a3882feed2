// Straight lines in a picture and what they say about its geometry: the
// line-segment detector, the tilt that levels a horizon or plumb lines, and the
// Upright corrections (from the segments' vanishing points, or from guides the
// user drew).
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "develop/settings.h"
#include "pipeline/homography.h"
#include "pipeline/plane.h"

namespace pm::pipeline {

// A segment in pixels of the plane it was found on.
struct LineSegment {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double length() const { return std::hypot(x1 - x0, y1 - y0); }
};

// The segments of a grey picture (values about 0 … 1), in its pixel
// coordinates (pixel (i, j) spans i … i + 1, j … j + 1). Pictures longer than
// 1024 pixels are box-reduced to at most that before the search.
std::vector<LineSegment> detect_segments(const Plane& grey);

// The tilt in degrees of the picture's plumb lines or horizon (y down: positive
// turns +x towards +y, clockwise as shown), or nothing when too few segments
// agree; the crop angle that levels the picture is minus the tilt.
std::optional<double> straighten_tilt(const std::vector<LineSegment>& segments);

// The Upright correction U for the mode ("auto", "level", "vertical", "full")
// of a w × h lens-corrected picture, or nothing when the segments do not tell.
std::optional<Homography> upright_analysis(const std::vector<LineSegment>& segments, develop::Upright mode, double w,
                                           double h);

// Guided Upright: U from up to four guides, each two points normalised in the
// lens-corrected frame; nothing when the guides do not determine a correction.
std::optional<Homography> upright_from_guides(const std::vector<std::array<develop::Point, 2>>& guides, double w,
                                              double h);

}  // namespace pm::pipeline
