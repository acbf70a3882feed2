// Running maximum and minimum of a plane over a square window, in constant
// work per pixel whatever the radius: the edge measure of the defringe pass.
#pragma once

#include <cstddef>
#include <vector>

namespace pm::pipeline {

// On return `plane` holds, at every pixel, the largest value of the input over
// the square of radius `radius` about it (the part of it inside the picture),
// and `minimum` the smallest. `plane` must hold width × height values.
void square_max_min(std::vector<float>& plane, std::vector<float>& minimum, size_t width, size_t height,
                    size_t radius);

}  // namespace pm::pipeline
