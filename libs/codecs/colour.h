// Colour description of decoded samples: per-channel transfer curves to linear
// light and an RGB→XYZ matrix adapted to D50.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pm::codecs {

struct LinearCurve {};
struct SrgbCurve {};
struct GammaCurve {
  double gamma = 1.0;
};
struct Rec709Curve {};
// ICC parametric curve of the given function type (0–4) and its parameters g, a, b, c, d, e, f.
struct IccParametricCurve {
  int type = 0;
  std::array<double, 7> params{};
};
// Sampled curve over 0–1, linearly interpolated; empty = identity.
struct SampledCurve {
  std::vector<float> table;
};
using TransferCurve = std::variant<LinearCurve, SrgbCurve, GammaCurve, Rec709Curve, IccParametricCurve, SampledCurve>;

// Maps a code value to linear light; odd-symmetric for negative values.
double to_linear(const TransferCurve& curve, double v);

using Matrix3 = std::array<std::array<double, 3>, 3>;

struct Chromaticities {
  double rx, ry, gx, gy, bx, by, wx, wy;
};
// The named RGB spaces.
const Chromaticities& srgb_primaries();
const Chromaticities& rec2020_primaries();
const Chromaticities& display_p3_primaries();
const Chromaticities& adobe_rgb_primaries();
const Chromaticities& prophoto_primaries();

// RGB→XYZ for the primaries and white, adapted to D50 by Bradford.
Matrix3 rgb_to_xyz_d50(const Chromaticities& c);

struct ColourDescription {
  Matrix3 to_xyz_d50{};
  std::array<TransferCurve, 3> curves;
  bool icc_transformed = false;
  std::string name;  // the named space when one matched ("sRGB", …), else "ICC" or empty
};
ColourDescription srgb_description();
ColourDescription described(const Chromaticities& primaries, const TransferCurve& curve, std::string name);

}  // namespace pm::codecs
