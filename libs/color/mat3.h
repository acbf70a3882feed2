// 3-vectors and 3 × 3 matrices of doubles: the arithmetic of every colour
// conversion. Row-major; m[r][c].
#pragma once

#include <array>
#include <optional>

namespace pm {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 identity3();
Mat3 diag3(const Vec3& d);
Mat3 mul(const Mat3& a, const Mat3& b);
Vec3 mul(const Mat3& m, const Vec3& v);
Mat3 scaled(const Mat3& m, double s);
Mat3 lerp(const Mat3& a, const Mat3& b, double t);  // t × a + (1 − t) × b
double determinant(const Mat3& m);
// Nothing when the determinant's magnitude is below min_det or not finite.
std::optional<Mat3> inverse(const Mat3& m, double min_det = 1e-300);
bool all_finite(const Mat3& m);
bool all_finite(const Vec3& v);
double max_abs_row_sum(const Mat3& m);
Vec3 row_sums(const Mat3& m);

}  // namespace pm
