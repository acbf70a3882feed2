// 3 × 3 homographies on centred, normalised coordinates: x̂ = (x − w/2)/s,
// ŷ = (y − h/2)/s with s = max(w, h)/2. A homography maps a point of the later
// frame to the earlier one; matrices are row-major.
#pragma once

#include <array>
#include <cmath>

namespace pm::pipeline {

using Homography = std::array<double, 9>;

inline constexpr Homography kIdentityHomography{1, 0, 0, 0, 1, 0, 0, 0, 1};

inline Homography multiply(const Homography& a, const Homography& b) {
  Homography m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  return m;
}

// The point (x, y) through `h`; the denominator's magnitude is floored at 1e-300.
inline std::array<double, 2> apply(const Homography& h, double x, double y) {
  double d = h[6] * x + h[7] * y + h[8];
  if (std::abs(d) < 1e-300) d = d < 0 ? -1e-300 : 1e-300;
  return {(h[0] * x + h[1] * y + h[2]) / d, (h[3] * x + h[4] * y + h[5]) / d};
}

// The inverse, or false when the determinant vanishes.
inline bool invert(const Homography& h, Homography& out) {
  const double a = h[4] * h[8] - h[5] * h[7], b = h[5] * h[6] - h[3] * h[8], c = h[3] * h[7] - h[4] * h[6];
  const double det = h[0] * a + h[1] * b + h[2] * c;
  if (!std::isfinite(det) || std::abs(det) < 1e-300) return false;
  const double k = 1 / det;
  out = {a * k, (h[2] * h[7] - h[1] * h[8]) * k, (h[1] * h[5] - h[2] * h[4]) * k,
         b * k, (h[0] * h[8] - h[2] * h[6]) * k, (h[2] * h[3] - h[0] * h[5]) * k,
         c * k, (h[1] * h[6] - h[0] * h[7]) * k, (h[0] * h[4] - h[1] * h[3]) * k};
  return true;
}

inline bool is_identity(const Homography& h) { return h == kIdentityHomography; }

}  // namespace pm::pipeline
