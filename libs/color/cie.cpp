/*
 * Builds the matrices of the RGB spaces and the Bradford adaptation from chromaticities. Fixed
 * matrices are computed once, on first call, into function-local statics and returned by
 * reference. Each inverse is derived from its forward matrix.
 */
#include "color/cie.h"

#include <cmath>

namespace pm {

Vec3 xyz_of(Xy w) { return {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y}; }

std::optional<Xy> xy_of(const Vec3& xyz) {
  if (!all_finite(xyz)) return std::nullopt;
  const double s = xyz[0] + xyz[1] + xyz[2];
  // Written as !(s > 0) so a zero or negative sum, black included, gives nothing.
  if (!(s > 0)) return std::nullopt;
  return Xy{xyz[0] / s, xyz[1] / s};
}

Uv uv_of(Xy w) {
  const double d = -2 * w.x + 12 * w.y + 3;
  return {4 * w.x / d, 6 * w.y / d};
}

Xy xy_of(Uv uv) {
  const double d = 2 * uv.u - 8 * uv.v + 4;
  return {3 * uv.u / d, 2 * uv.v / d};
}

const Mat3& bradford() {
  static const Mat3 m{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  return m;
}

const Mat3& bradford_inverse() {
  static const Mat3 m = *inverse(bradford());
  return m;
}

Mat3 bradford_adaptation(const Vec3& from_white, const Vec3& to_white) {
  const Vec3 src = mul(bradford(), from_white);
  const Vec3 dst = mul(bradford(), to_white);
  // Scales each cone response by the ratio of the two whites, so from_white maps exactly to
  // to_white.
  return mul(bradford_inverse(), mul(diag3({dst[0] / src[0], dst[1] / src[1], dst[2] / src[2]}), bradford()));
}

Mat3 rgb_to_xyz(Xy red, Xy green, Xy blue, Xy white) {
  const Vec3 r = xyz_of(red), g = xyz_of(green), b = xyz_of(blue);
  const Mat3 prim{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  // Solves for the primary weights that add up to the white, so RGB (1, 1, 1) maps to the white's
  // XYZ with Y = 1.
  const Vec3 s = mul(*inverse(prim), xyz_of(white));
  return mul(prim, diag3(s));
}

const Mat3& rec2020_to_xyz() {
  static const Mat3 m = rgb_to_xyz({0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, kD65);
  return m;
}

const Mat3& xyz_to_rec2020() {
  static const Mat3 m = *inverse(rec2020_to_xyz());
  return m;
}

const Mat3& srgb_to_xyz() {
  static const Mat3 m = rgb_to_xyz({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65);
  return m;
}

const Mat3& xyz_to_srgb() {
  static const Mat3 m = *inverse(srgb_to_xyz());
  return m;
}

}  // namespace pm
