// CIE colorimetry: chromaticities, white points, the Bradford cone space and
// the RGB spaces the system converts between.
#pragma once

#include <optional>

#include "color/mat3.h"

namespace pm {

struct Xy {
  double x = 0, y = 0;
};
struct Uv {
  double u = 0, v = 0;  // CIE 1960 UCS
};

inline constexpr Xy kD50{0.3457, 0.3585};
inline constexpr Xy kD65{0.3127, 0.3290};
// The D50 white the profile connection space uses: forward matrices' rows sum to it.
inline constexpr Vec3 kD50Xyz{0.9642, 1.0, 0.8249};

// XYZ with Y = 1 (y must be positive).
Vec3 xyz_of(Xy w);
// Nothing when X + Y + Z is not positive or the input is not finite.
std::optional<Xy> xy_of(const Vec3& xyz);
Uv uv_of(Xy w);
Xy xy_of(Uv uv);

// Bradford cone response matrix and its inverse.
const Mat3& bradford();
const Mat3& bradford_inverse();
// XYZ → XYZ von Kries adaptation in the Bradford cone space, from one white to
// another (the whites as XYZ; any scale of Y).
Mat3 bradford_adaptation(const Vec3& from_white, const Vec3& to_white);

// RGB → XYZ of an RGB space given by its primaries and white (white maps to Y = 1).
Mat3 rgb_to_xyz(Xy red, Xy green, Xy blue, Xy white);

// The working space: linear Rec.2020 primaries, D65 white.
const Mat3& rec2020_to_xyz();
const Mat3& xyz_to_rec2020();
// Linear sRGB (Rec.709 primaries, D65).
const Mat3& srgb_to_xyz();
const Mat3& xyz_to_srgb();

// Luminance of a working-space colour.
inline double working_luminance(double r, double g, double b) { return 0.2627 * r + 0.6780 * g + 0.0593 * b; }
// The same in single precision, for a pixel of three floats.
inline float working_luminance(const float* rgb) { return 0.2627f * rgb[0] + 0.6780f * rgb[1] + 0.0593f * rgb[2]; }

}  // namespace pm
