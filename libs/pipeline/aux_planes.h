// The auxiliary planes the per-pixel chain reads: the source log luminance
// and the smoothed bases of the local tone tools and Dehaze. Radii scale with
// S, the uncropped picture's long side at the render's scale, so previews and
// exports look alike.
#pragma once

#include "color/rgb_image.h"
#include "pipeline/plane.h"
#include "pipeline/render_types.h"

namespace pm::pipeline {

// L0 = log2(max(Y, 1e-7) / 0.18) of every pixel.
Plane log_luminance(const RgbImage& image);

double tone_base_radius(double long_side, Quality quality);
double clarity_base_radius(double long_side);
double texture_base_radius(double long_side);
double haze_radius(double long_side);
double chroma_radius(double long_side);
// Refinement levels of the edge-aware tone base: none under process 1.
int tone_base_levels(double long_side, int64_t process);

// The tone base of Highlights and Shadows: L0 smoothed, then (process 2)
// refined level by level so that smoothing stops at strong tonal edges.
Plane tone_base(const Plane& l0, double radius, int levels);
// The dark channel (smallest of R, G, B, floored at 0) smoothed.
Plane haze_plane(const RgbImage& image, double radius);
// One channel (0..2) of the chromaticity c / Y smoothed, for local moiré and noise.
Plane chroma_plane(const RgbImage& image, int channel, double radius);

}  // namespace pm::pipeline
