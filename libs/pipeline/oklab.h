// Oklab over the working space (linear Rec.2020, D65): the perceptual space of
// the colour tools. The working-RGB-to-LMS product is formed once.
#pragma once

#include <array>
#include <cstddef>

namespace pm::pipeline {

using Rgb = std::array<float, 3>;
using Lab = std::array<float, 3>;  // L, a, b

Lab oklab_from_working(const Rgb& rgb);
Rgb working_from_oklab(const Lab& lab);

// Oklab of `count` interleaved working-space pixels into planes of L, a and b
// (a and b may be null when only L is wanted): the same values as
// oklab_from_working, for whole rows at a time.
void oklab_planes(const float* rgb, size_t count, float* l, float* a, float* b);

// The difference a − b of two hues in radians, wrapped into −π..π.
double hue_difference(double a, double b);

// The Oklab hue of a hue in degrees on the familiar colour wheel: the fully
// saturated sRGB colour of that hue, decoded and taken to the working space.
double oklab_hue_of_wheel(double degrees);

// The Oklab hues of the eight mixer bands (red, orange, yellow, green, aqua,
// blue, purple, magenta) and of skin, computed once.
const std::array<double, 8>& band_centres();
double skin_hue();

// Weights of the eight bands at hue h: the two neighbouring centres around h
// share a raised-cosine split, all other bands are 0.
std::array<float, 8> band_weights(double h);

}  // namespace pm::pipeline
