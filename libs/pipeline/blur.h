// Gaussian smoothing approximated by three successive box blurs (edges
// replicated), the one smoothing every radius of the develop tools uses.
#pragma once

#include <array>

#include "pipeline/plane.h"

namespace pm::pipeline {

// The odd box widths for a requested σ: the lower odd width below the ideal
// √(12σ²/3 + 1) and the next, with the count of each that best matches σ.
std::array<int, 3> box_widths(double sigma);
// The σ those widths achieve.
double achieved_sigma(double sigma);

Plane gaussian_blur(const Plane& in, double sigma);
// The same in place; `scratch` is resized as needed and can be reused.
void gaussian_blur_in_place(Plane& plane, Plane& scratch, double sigma);

}  // namespace pm::pipeline
