/*
 * Small linear algebra over 3×3 matrices stored as rows and over 3-vectors. Products, scaling and
 * interpolation return new values. inverse uses cofactors and checks both the determinant and the
 * result. The finiteness helpers let callers reject NaN or infinite values before using a matrix.
 */
#include "color/mat3.h"

#include <cmath>

namespace pm {

Mat3 identity3() { return diag3({1, 1, 1}); }

Mat3 diag3(const Vec3& d) {
  Mat3 m{};
  for (int i = 0; i < 3; ++i) m[i][i] = d[i];
  return m;
}

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

Vec3 mul(const Mat3& m, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

Mat3 scaled(const Mat3& m, double s) {
  Mat3 r = m;
  for (auto& row : r)
    for (double& x : row) x *= s;
  return r;
}

// t weights a and 1 − t weights b, so t = 1 returns a and t = 0 returns b.
Mat3 lerp(const Mat3& a, const Mat3& b, double t) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = t * a[i][j] + (1 - t) * b[i][j];
  return r;
}

double determinant(const Mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

std::optional<Mat3> inverse(const Mat3& m, double min_det) {
  const double det = determinant(m);
  // min_det refuses near-singular matrices whose inverse would be huge; a non-finite determinant
  // also fails.
  if (!std::isfinite(det) || std::fabs(det) < min_det) return std::nullopt;
  Mat3 r;
  // Each entry is a cofactor of the transposed matrix (the adjugate) divided by the determinant.
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  // Dividing can still overflow when the accepted determinant is tiny, so the result is checked as
  // well.
  if (!all_finite(r)) return std::nullopt;
  return r;
}

bool all_finite(const Mat3& m) {
  for (const auto& row : m)
    if (!all_finite(row)) return false;
  return true;
}

bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

double max_abs_row_sum(const Mat3& m) {
  double best = 0;
  for (const auto& row : m) {
    const double s = std::fabs(row[0]) + std::fabs(row[1]) + std::fabs(row[2]);
    if (!(s <= best)) best = s;  // NaN propagates
  }
  return best;
}

// Multiplying by (1, 1, 1) sums each row, giving where the all-ones vector maps.
Vec3 row_sums(const Mat3& m) { return mul(m, Vec3{1, 1, 1}); }

}  // namespace pm
