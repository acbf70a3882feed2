// Tone curves: the parametric curve, monotone point curves, and the composed
// 1,024-entry LUTs the pipeline applies to display-encoded values.
#pragma once

#include <array>
#include <vector>

#include "develop/settings.h"

namespace pm::pipeline {

inline constexpr int kCurveLutSize = 1024;
using CurveLut = std::array<float, kCurveLutSize>;  // entry i stands for x = i/1023

// A fitted monotone cubic through the finite points of a curve (sorted, duplicate
// x dropped); fewer than two points give the identity.
struct PointCurve {
  std::vector<double> x, y, m;  // knots and tangents
};

PointCurve fit_point_curve(const develop::CurvePoints& points);
double evaluate(const PointCurve& c, double x);
CurveLut sample(const PointCurve& c);

CurveLut identity_lut();
CurveLut parametric_lut(const develop::ToneCurve& t);

// outer ∘ inner: each inner entry looked up in outer with linear interpolation.
CurveLut compose(const CurveLut& outer, const CurveLut& inner);

// Index clamp(x, 0, 1) × 1023 with linear interpolation; with continue_above_1
// (HDR renders) a value above 1 gives LUT(1) + (x − 1).
float lookup(const CurveLut& lut, float x, bool continue_above_1 = false);

struct CurveLuts {
  bool active = false;  // some curve differs from linear
  CurveLut master, red, green, blue;
};

// Reads the `curve` section (its defaults when the section is disabled).
CurveLuts build_curve_luts(const develop::DevelopSettings& s);

// Applies the channel LUTs to one display-encoded pixel.
void apply_curves(const CurveLuts& luts, float* rgb, bool continue_above_1);

}  // namespace pm::pipeline
