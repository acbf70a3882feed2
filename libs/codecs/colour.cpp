/*
 * Converts code values to linear light through a variant of transfer curves, and builds RGB→XYZ
 * matrices for named primary sets, adapted to D50. to_linear handles the sign and then visits the
 * curve. rgb_to_xyz_d50 scales each primary so that equal RGB lands on the source white, then
 * applies a Bradford adaptation to D50. described pairs that matrix with one curve used for all
 * three channels. The named primaries are function-local statics returned by reference, so the
 * references stay valid for the program's life.
 */
#include "codecs/colour.h"

#include <algorithm>
#include <cmath>

#include "color/srgb_transfer.h"

namespace pm::codecs {
namespace {

double magnitude_to_linear(const TransferCurve& curve, double v) {
  struct Visit {
    double v;
    double operator()(const LinearCurve&) const { return v; }
    double operator()(const SrgbCurve&) const { return srgb_decode(v); }
    double operator()(const GammaCurve& g) const { return std::pow(v, g.gamma); }
    // Linear segment below 0.081, power segment above it. For example, v = 0.04 gives 0.04 / 4.5 ≈
    // 0.0089, and v = 0.5 gives (0.599 / 1.099)^(1/0.45) ≈ 0.26.
    double operator()(const Rec709Curve&) const { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); }
    double operator()(const IccParametricCurve& c) const {
      const auto& p = c.params;
      double g = p[0], a = p[1], b = p[2], cc = p[3], d = p[4], e = p[5], f = p[6];
      // Types 1 and 2 cut off where a·v + b reaches zero. Types 3 and 4 switch to the linear c·v
      // segment below d. An unknown type returns v unchanged.
      switch (c.type) {
        case 0: return std::pow(v, g);
        case 1: return v >= -b / a ? std::pow(a * v + b, g) : 0;
        case 2: return v >= -b / a ? std::pow(a * v + b, g) + cc : cc;
        case 3: return v >= d ? std::pow(a * v + b, g) : cc * v;
        case 4: return v >= d ? std::pow(a * v + b, g) + e : cc * v + f;
        default: return v;
      }
    }
    double operator()(const SampledCurve& s) const {
      if (s.table.empty()) return v;
      // A single entry is used as a power-law exponent, not as a sample.
      if (s.table.size() == 1) return std::pow(v, s.table[0]);
      double x = std::clamp(v, 0.0, 1.0) * static_cast<double>(s.table.size() - 1);
      // i is capped at size − 2 so that i + 1 stays in range. With 5 entries, v = 1 gives x = 4, i
      // = 3, t = 1, which yields the last entry. v = 0.3 gives x = 1.2 and blends 0.8·table[1] +
      // 0.2·table[2].
      size_t i = std::min(static_cast<size_t>(x), s.table.size() - 2);
      double t = x - static_cast<double>(i);
      return s.table[i] * (1 - t) + s.table[i + 1] * t;
    }
  };
  return std::visit(Visit{v}, curve);
}

// Row-by-column product; m starts at zero so the sums accumulate from nothing.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

// Cofactor (adjugate) inverse divided by the determinant.
Matrix3 inverse(const Matrix3& m) {
  double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix3 r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// XYZ of a chromaticity with Y normalised to 1. For example, (0.3127, 0.3290) gives X ≈ 0.9505, Z
// ≈ 1.0891.
std::array<double, 3> xyz_of(double x, double y) { return {x / y, 1.0, (1 - x - y) / y}; }

}  // namespace

double to_linear(const TransferCurve& curve, double v) {
  // Negative values mirror the positive curve: −0.5 maps to −to_linear(0.5).
  return v < 0 ? -magnitude_to_linear(curve, -v) : magnitude_to_linear(curve, v);
}

const Chromaticities& srgb_primaries() {
  // Order is red x, y, green x, y, blue x, y, then white x, y.
  static const Chromaticities c{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
  return c;
}
const Chromaticities& rec2020_primaries() {
  static const Chromaticities c{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
  return c;
}
const Chromaticities& display_p3_primaries() {
  static const Chromaticities c{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};
  return c;
}
const Chromaticities& adobe_rgb_primaries() {
  static const Chromaticities c{0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290};
  return c;
}
const Chromaticities& prophoto_primaries() {
  static const Chromaticities c{0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.3457, 0.3585};
  return c;
}

Matrix3 rgb_to_xyz_d50(const Chromaticities& c) {
  auto r = xyz_of(c.rx, c.ry), g = xyz_of(c.gx, c.gy), b = xyz_of(c.bx, c.by), w = xyz_of(c.wx, c.wy);
  // Each column of p holds one primary's XYZ with Y = 1.
  Matrix3 p{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  Matrix3 pi = inverse(p);
  std::array<double, 3> s{};
  // s = p⁻¹·white gives each primary's weight, so that R = G = B = 1 sums exactly to the white's
  // XYZ.
  for (int i = 0; i < 3; ++i) s[i] = pi[i][0] * w[0] + pi[i][1] * w[1] + pi[i][2] * w[2];
  Matrix3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = p[i][j] * s[j];
  // Bradford adaptation from the source white to D50.
  const Matrix3 bradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  auto d50 = xyz_of(0.3457, 0.3585);
  auto cone = [&](const std::array<double, 3>& v) {
    std::array<double, 3> o{};
    for (int i = 0; i < 3; ++i) o[i] = bradford[i][0] * v[0] + bradford[i][1] * v[1] + bradford[i][2] * v[2];
    return o;
  };
  // The diagonal scale is the ratio of destination to source cone responses. When the source white
  // is already D50, as with the ProPhoto primaries, the ratios are 1 and the adaptation is the
  // identity.
  auto src = cone(w), dst = cone(d50);
  Matrix3 scale{{{dst[0] / src[0], 0, 0}, {0, dst[1] / src[1], 0}, {0, 0, dst[2] / src[2]}}};
  Matrix3 adapt = multiply(inverse(bradford), multiply(scale, bradford));
  // The adaptation is applied after m, so the chain is RGB → XYZ (source white) → XYZ (D50).
  return multiply(adapt, m);
}

ColourDescription described(const Chromaticities& primaries, const TransferCurve& curve, std::string name) {
  ColourDescription d;
  d.to_xyz_d50 = rgb_to_xyz_d50(primaries);
  // The same curve applies to all three channels.
  d.curves = {curve, curve, curve};
  d.name = std::move(name);
  return d;
}

ColourDescription srgb_description() { return described(srgb_primaries(), SrgbCurve{}, "sRGB"); }

}  // namespace pm::codecs
