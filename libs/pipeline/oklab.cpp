#include "pipeline/oklab.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "color/cie.h"
#include "color/mat3.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

constexpr Mat3 kXyzToLms{{{0.8189330101, 0.3618667424, -0.1288597137},
                          {0.0329845436, 0.9293118715, 0.0361456387},
                          {0.0482003018, 0.2643662691, 0.6338517070}}};
constexpr Mat3 kLmsToLab{{{0.2104542553, 0.7936177850, -0.0040720468},
                          {1.9779984951, -2.4285922050, 0.4505937099},
                          {0.0259040371, 0.7827717662, -0.8086757660}}};

using Mat3f = std::array<float, 9>;

Mat3f to_float(const Mat3& m) {
  Mat3f f{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) f[static_cast<size_t>(r * 3 + c)] = static_cast<float>(m[r][c]);
  return f;
}

struct OklabMatrices {
  Mat3f rgb_to_lms, lms_to_lab, lab_to_lms, lms_to_rgb;
};

const OklabMatrices& matrices() {
  static const OklabMatrices m = [] {
    // The published matrix was fitted to a D65 white a hair away from the one the
    // working space is built on; its rows are rescaled so that working white lands
    // exactly on the neutral axis (greys stay grey through every tool).
    Mat3 rgb_to_lms = mul(kXyzToLms, rec2020_to_xyz());
    const Vec3 white = row_sums(rgb_to_lms);
    for (size_t r = 0; r < 3; ++r)
      for (double& v : rgb_to_lms[r]) v /= white[r];
    // Both are well conditioned constant matrices: the inverses always exist.
    return OklabMatrices{to_float(rgb_to_lms), to_float(kLmsToLab), to_float(*inverse(kLmsToLab)),
                         to_float(*inverse(rgb_to_lms))};
  }();
  return m;
}

std::array<float, 3> mat_vec(const Mat3f& m, const std::array<float, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

constexpr double kPi = std::numbers::pi;

}  // namespace

// The cube root to float precision: a first guess from the exponent bits, then two
// Halley steps (each triples the correct digits: 5 % → 1e-4 → 1e-12). Zero, tiny,
// infinite and NaN values take the library's path.
namespace {
float cube_root(float x) {
  const float ax = std::fabs(x);
  if (!(ax >= 1e-30f && ax <= 1e30f)) return std::cbrt(x);
  uint32_t bits;
  std::memcpy(&bits, &ax, sizeof bits);
  bits = bits / 3 + 709921077u;
  float y;
  std::memcpy(&y, &bits, sizeof y);
  for (int step = 0; step < 2; ++step) {
    const float y3 = y * y * y;
    y *= (y3 + 2 * ax) / (2 * y3 + ax);
  }
  return std::copysign(y, x);
}
}  // namespace

Lab oklab_from_working(const Rgb& rgb) {
  const OklabMatrices& m = matrices();
  auto lms = mat_vec(m.rgb_to_lms, rgb);
  for (float& v : lms) v = cube_root(v);
  return mat_vec(m.lms_to_lab, lms);
}

namespace {

constexpr size_t kRootBlock = 256;

// cube_root over a block, without its branch so that the loop vectorises;
// true when some value lies outside the range its steps are good for.
bool block_cube_roots(float* __restrict root, const float* __restrict x) {
  unsigned outside = 0;  // a bool here keeps the loop from vectorising
  for (size_t i = 0; i < kRootBlock; ++i) {
    const float ax = std::fabs(x[i]);
    outside |= !((ax >= 1e-30f) & (ax <= 1e30f));
    uint32_t bits;
    std::memcpy(&bits, &ax, sizeof bits);
    bits = bits / 3 + 709921077u;
    float y;
    std::memcpy(&y, &bits, sizeof y);
    float y3 = y * y * y;
    y *= (y3 + 2 * ax) / (2 * y3 + ax);
    y3 = y * y * y;
    y *= (y3 + 2 * ax) / (2 * y3 + ax);
    root[i] = std::copysign(y, x[i]);
  }
  return outside != 0;
}

}  // namespace

void oklab_planes(const float* rgb, size_t count, float* l, float* a, float* b) {
  const OklabMatrices& m = matrices();
  const Mat3f& t = m.rgb_to_lms;
  const Mat3f& u = m.lms_to_lab;
  float lms[3][kRootBlock], root[3][kRootBlock];
  for (size_t start = 0; start < count; start += kRootBlock) {
    const size_t n = std::min(kRootBlock, count - start);
    const float* p = rgb + 3 * start;
    for (size_t i = 0; i < n; ++i) {
      const float r = p[3 * i], g = p[3 * i + 1], bl = p[3 * i + 2];
      lms[0][i] = t[0] * r + t[1] * g + t[2] * bl;
      lms[1][i] = t[3] * r + t[4] * g + t[5] * bl;
      lms[2][i] = t[6] * r + t[7] * g + t[8] * bl;
    }
    for (size_t c = 0; c < 3; ++c) {
      std::fill(lms[c] + n, lms[c] + kRootBlock, 1.0f);
      if (block_cube_roots(root[c], lms[c]))
        for (size_t i = 0; i < n; ++i) root[c][i] = cube_root(lms[c][i]);
    }
    float* const out[3] = {l, a, b};
    for (size_t row = 0; row < 3; ++row) {
      if (!out[row]) continue;
      const float k0 = u[row * 3], k1 = u[row * 3 + 1], k2 = u[row * 3 + 2];
      float* to = out[row] + start;
      for (size_t i = 0; i < n; ++i) to[i] = k0 * root[0][i] + k1 * root[1][i] + k2 * root[2][i];
    }
  }
}

Rgb working_from_oklab(const Lab& lab) {
  const OklabMatrices& m = matrices();
  auto lms = mat_vec(m.lab_to_lms, lab);
  for (float& v : lms) v = v * v * v;
  return mat_vec(m.lms_to_rgb, lms);
}

double hue_difference(double a, double b) {
  double d = std::remainder(a - b, 2 * kPi);
  return std::isnan(d) ? 0.0 : d;
}

double oklab_hue_of_wheel(double degrees) {
  // Six-sector HSV with value and saturation 1.
  const double h = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0) / 60.0;
  const int sector = static_cast<int>(h) % 6;
  const double f = h - std::floor(h);
  const double rise = f, fall = 1 - f;
  static constexpr int kPattern[6][3] = {{0, 1, 2}, {3, 0, 2}, {2, 0, 1}, {2, 3, 0}, {1, 2, 0}, {0, 2, 3}};
  Vec3 encoded{};
  for (int c = 0; c < 3; ++c) {
    const int p = kPattern[sector][c];
    encoded[static_cast<size_t>(c)] = p == 0 ? 1.0 : p == 1 ? rise : p == 2 ? 0.0 : fall;
  }
  Vec3 linear{};
  for (size_t c = 0; c < 3; ++c) linear[c] = srgb_decode(encoded[c]);
  const Vec3 working = mul(xyz_to_rec2020(), mul(srgb_to_xyz(), linear));
  const Lab lab = oklab_from_working(
      {static_cast<float>(working[0]), static_cast<float>(working[1]), static_cast<float>(working[2])});
  return std::atan2(lab[2], lab[1]);
}

const std::array<double, 8>& band_centres() {
  static const std::array<double, 8> centres = [] {
    static constexpr double kWheel[8] = {0, 30, 60, 120, 180, 225, 270, 315};
    std::array<double, 8> c{};
    for (size_t i = 0; i < 8; ++i) c[i] = oklab_hue_of_wheel(kWheel[i]);
    return c;
  }();
  return centres;
}

double skin_hue() {
  static const double h = oklab_hue_of_wheel(25);
  return h;
}

std::array<float, 8> band_weights(double h) {
  // Each band's centre and the angle to the next one, going round the circle.
  struct Segments {
    std::array<double, 8> start, span;
  };
  static const Segments seg = [] {
    Segments s{};
    const auto& c = band_centres();
    for (size_t i = 0; i < 8; ++i) {
      s.start[i] = c[i];
      s.span[i] = std::fmod(c[(i + 1) % 8] - c[i] + 4 * kPi, 2 * kPi);
    }
    return s;
  }();
  std::array<float, 8> w{};
  if (!std::isfinite(h)) return w;
  // Usually within a turn or two (shifted hues): wrap by steps, after one
  // remainder for far-off ones.
  if (std::fabs(h) > 4 * kPi) h = std::remainder(h, 2 * kPi);
  for (size_t i = 0; i < 8; ++i) {
    double offset = h - seg.start[i];
    while (offset < 0) offset += 2 * kPi;
    while (offset >= 2 * kPi) offset -= 2 * kPi;
    if (offset < seg.span[i]) {
      const double second = 0.5 - 0.5 * std::cos(kPi * offset / seg.span[i]);
      w[(i + 1) % 8] = static_cast<float>(second);
      w[i] = static_cast<float>(1 - second);
      return w;
    }
  }
  return w;
}

}  // namespace pm::pipeline
