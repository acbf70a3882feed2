/*
 * Fits a camera-to-XYZ matrix from spectra. integrate sums each reflectance under the illuminant
 * through the camera and the observer, then normalises the results. parametrise builds a
 * six-parameter family of matrices that each map the camera white exactly to the XYZ white.
 * xyz_least_squares gives a starting point in XYZ, and refine_in_lab minimises CIELAB differences
 * with Levenberg–Marquardt. fit_camera_matrices derives the colour and forward matrices and the
 * CIEDE2000 statistics from the fitted matrix.
 */
#include "rawcolor/spectral_fit.h"

#include <algorithm>
#include <cmath>

#include "color/cie.h"
#include "color/lab.h"

namespace pm {
namespace {

// camera and xyz run in parallel, one pair per reflectance; the whites are the illuminant seen
// with reflectance 1.
struct Samples {
  std::vector<Vec3> camera, xyz;  // per training patch
  Vec3 camera_white{}, xyz_white{};
};

Samples integrate(const std::vector<Vec3>& camera, const std::vector<Vec3>& observer, const std::vector<double>& light,
                  const std::vector<std::vector<double>>& reflectances) {
  // The sample count comes from the illuminant; the camera, observer and each reflectance must
  // have at least that many samples.
  const size_t n = light.size();
  const auto seen = [&](const std::vector<Vec3>& sens, const std::vector<double>* refl) {
    Vec3 s{0, 0, 0};
    for (size_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) s[c] += sens[i][c] * light[i] * (refl ? (*refl)[i] : 1.0);
    return s;
  };
  Samples out;
  out.camera_white = seen(camera, nullptr);
  out.xyz_white = seen(observer, nullptr);
  // The camera white's largest channel becomes 1 and the XYZ white's Y becomes 1; the same factors
  // scale every patch, so patches are relative to a perfect white.
  const double cam_scale = 1 / std::max({out.camera_white[0], out.camera_white[1], out.camera_white[2]});
  const double xyz_scale = 1 / out.xyz_white[1];
  for (double& v : out.camera_white) v *= cam_scale;
  for (double& v : out.xyz_white) v *= xyz_scale;
  for (const auto& r : reflectances) {
    Vec3 c = seen(camera, &r), x = seen(observer, &r);
    for (int k = 0; k < 3; ++k) c[k] *= cam_scale, x[k] *= xyz_scale;
    out.camera.push_back(c);
    out.xyz.push_back(x);
  }
  return out;
}

// Rows of M = base + basis × p keep M × camera white = XYZ white for every p.
struct Parametrisation {
  Mat3 base{};
  Vec3 b1{}, b2{};  // orthonormal, both orthogonal to the camera white

  // Row r uses p[2r] on b1 and p[2r+1] on b2; since both are orthogonal to the camera white, m ×
  // white equals base × white for any p.
  Mat3 at(const double* p) const {
    Mat3 m = base;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] += p[2 * r] * b1[c] + p[2 * r + 1] * b2[c];
    return m;
  }
};

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Parametrisation parametrise(const Samples& s) {
  const Vec3& w = s.camera_white;
  const double ww = dot(w, w);
  Parametrisation p;
  // base = xyz_white · wᵀ / |w|², so base × w = xyz_white; e.g. w = (1, 1, 1) makes each row
  // xyz_white[r]/3 in every column, summing back to xyz_white[r].
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p.base[r][c] = s.xyz_white[r] * w[c] / ww;
  // Gram-Schmidt against the white, starting from the axis least aligned with it.
  const int axis = int(std::min_element(w.begin(), w.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) - w.begin());
  Vec3 e{0, 0, 0};
  e[axis] = 1;
  const double f = dot(e, w) / ww;
  Vec3 b1{e[0] - f * w[0], e[1] - f * w[1], e[2] - f * w[2]};
  const double n1 = std::sqrt(dot(b1, b1));
  for (double& v : b1) v /= n1;
  // b2 = w × b1 is orthogonal to both, so b1 and b2 span the plane orthogonal to the white.
  Vec3 b2{w[1] * b1[2] - w[2] * b1[1], w[2] * b1[0] - w[0] * b1[2], w[0] * b1[1] - w[1] * b1[0]};
  const double n2 = std::sqrt(dot(b2, b2));
  for (double& v : b2) v /= n2;
  p.b1 = b1, p.b2 = b2;
  return p;
}

// Solves the small symmetric system a x = b by Gaussian elimination with pivoting.
bool solve(std::vector<std::vector<double>> a, std::vector<double> b, std::vector<double>& x) {
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i) {
    size_t piv = i;
    for (size_t r = i + 1; r < n; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[piv][i])) piv = r;
    // A near-zero pivot returns false before x is written, so callers keep their previous values.
    if (std::fabs(a[piv][i]) < 1e-300) return false;
    std::swap(a[i], a[piv]);
    std::swap(b[i], b[piv]);
    for (size_t r = i + 1; r < n; ++r) {
      const double f = a[r][i] / a[i][i];
      for (size_t c = i; c < n; ++c) a[r][c] -= f * a[i][c];
      b[r] -= f * b[i];
    }
  }
  x.assign(n, 0);
  // Back substitution from the last row; i-- > 0 counts down without an unsigned wrap.
  for (size_t i = n; i-- > 0;) {
    double s = b[i];
    for (size_t c = i + 1; c < n; ++c) s -= a[i][c] * x[c];
    x[i] = s / a[i][i];
  }
  return true;
}

std::vector<double> lab_residuals(const Samples& s, const Mat3& m) {
  std::vector<double> r;
  r.reserve(s.camera.size() * 3);
  for (size_t i = 0; i < s.camera.size(); ++i) {
    // Both sides go through lab_of against the same XYZ white, giving three residuals per patch.
    const Vec3 a = lab_of(mul(m, s.camera[i]), s.xyz_white), b = lab_of(s.xyz[i], s.xyz_white);
    for (int c = 0; c < 3; ++c) r.push_back(a[c] - b[c]);
  }
  return r;
}

double sum_squares(const std::vector<double>& r) {
  double s = 0;
  for (double v : r) s += v * v;
  return s;
}

// Starting point: least squares in XYZ, row by row, under the white constraint.
std::vector<double> xyz_least_squares(const Samples& s, const Parametrisation& par) {
  std::vector<double> p(6, 0.0);
  // Each row is solved on its own: its output is base_r·c + p[2r](b1·c) + p[2r+1](b2·c), so a 2 ×
  // 2 normal system fits the remainder; a singular system leaves that row's parameters at 0 (the
  // base row).
  for (int r = 0; r < 3; ++r) {
    std::vector<std::vector<double>> ata(2, std::vector<double>(2, 0.0));
    std::vector<double> atb(2, 0.0), x;
    for (size_t i = 0; i < s.camera.size(); ++i) {
      const double a0 = dot(s.camera[i], par.b1), a1 = dot(s.camera[i], par.b2);
      const double rest = s.xyz[i][r] - dot(par.base[r], s.camera[i]);
      ata[0][0] += a0 * a0, ata[0][1] += a0 * a1, ata[1][1] += a1 * a1;
      atb[0] += a0 * rest, atb[1] += a1 * rest;
    }
    ata[1][0] = ata[0][1];
    if (solve(ata, atb, x)) p[2 * r] = x[0], p[2 * r + 1] = x[1];
  }
  return p;
}

// Levenberg-Marquardt on the CIELAB differences.
std::vector<double> refine_in_lab(const Samples& s, const Parametrisation& par, std::vector<double> p) {
  double lambda = 1e-3;
  std::vector<double> r = lab_residuals(s, par.at(p.data()));
  double cost = sum_squares(r);
  // At most 200 iterations.
  for (int iter = 0; iter < 200; ++iter) {
    std::vector<std::vector<double>> jac(6);
    for (int k = 0; k < 6; ++k) {
      std::vector<double> q = p;
      // Forward-difference step relative to the parameter's size: p 0.2 gives h 1e-7, p 50 gives
      // 5e-6.
      const double h = 1e-7 * std::max(1.0, std::fabs(p[k]));
      q[k] += h;
      const std::vector<double> rq = lab_residuals(s, par.at(q.data()));
      jac[k].resize(r.size());
      for (size_t i = 0; i < r.size(); ++i) jac[k][i] = (rq[i] - r[i]) / h;
    }
    std::vector<std::vector<double>> jtj(6, std::vector<double>(6, 0.0));
    std::vector<double> jtr(6, 0.0);
    for (int a = 0; a < 6; ++a) {
      for (int b = 0; b < 6; ++b)
        for (size_t i = 0; i < r.size(); ++i) jtj[a][b] += jac[a][i] * jac[b][i];
      // jtr holds −Jᵀr, so the solved step points downhill.
      for (size_t i = 0; i < r.size(); ++i) jtr[a] -= jac[a][i] * r[i];
    }
    bool improved = false;
    // A rejected step multiplies damping by 10; the first step that lowers the cost is taken and
    // divides it by 10 (floor 1e-12). The loop ends at 1e12 or when the system is singular.
    while (lambda < 1e12) {
      auto damped = jtj;
      for (int a = 0; a < 6; ++a) damped[a][a] *= 1 + lambda;
      std::vector<double> step;
      if (!solve(damped, jtr, step)) break;
      std::vector<double> q = p;
      for (int k = 0; k < 6; ++k) q[k] += step[k];
      const std::vector<double> rq = lab_residuals(s, par.at(q.data()));
      const double cq = sum_squares(rq);
      if (std::isfinite(cq) && cq < cost) {
        // A step is kept even when the relative gain is below 1e-12, but then the outer loop
        // stops.
        improved = cost - cq > 1e-12 * cost;
        p = q, r = rq, cost = cq;
        lambda = std::max(lambda / 10, 1e-12);
        break;
      }
      lambda *= 10;
    }
    if (!improved) break;
  }
  return p;
}

}  // namespace

IlluminantFit fit_camera_matrices(const std::vector<Vec3>& camera, const std::vector<Vec3>& observer,
                                  const std::vector<double>& illuminant,
                                  const std::vector<std::vector<double>>& reflectances) {
  const Samples s = integrate(camera, observer, illuminant, reflectances);
  const Parametrisation par = parametrise(s);
  const std::vector<double> p = refine_in_lab(s, par, xyz_least_squares(s, par));
  const Mat3 camera_to_xyz = par.at(p.data());

  IlluminantFit fit;
  // A singular fit falls back to the identity.
  Mat3 cm = inverse(camera_to_xyz, 1e-300).value_or(identity3());
  const Vec3 n = mul(cm, s.xyz_white);
  // Scaled so the XYZ white maps to a camera triple whose largest channel is 1.
  fit.color_matrix = scaled(cm, 1 / std::max({n[0], n[1], n[2]}));
  fit.forward_matrix =
      mul(bradford_adaptation(s.xyz_white, kD50Xyz), mul(camera_to_xyz, diag3(s.camera_white)));
  double sum = 0;
  for (size_t i = 0; i < s.camera.size(); ++i) {
    const double de = delta_e_2000(lab_of(mul(camera_to_xyz, s.camera[i]), s.xyz_white), lab_of(s.xyz[i], s.xyz_white));
    sum += de;
    fit.max_delta_e = std::max(fit.max_delta_e, de);
  }
  // An empty training set gives means and maxima of 0.
  fit.mean_delta_e = s.camera.empty() ? 0 : sum / double(s.camera.size());
  return fit;
}

}  // namespace pm
