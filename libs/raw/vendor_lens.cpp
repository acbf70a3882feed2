/*
 * Turns per-model lens tables into optional WarpRectilinear and FixVignetteRadial opcodes, only
 * for models named in kFujiLensModels. read_table checks a table and splits it into radius knots
 * and values, LensTable interpolates it, and each builder samples its correction at 1025 radii and
 * fits it with fit_minimax, which calls solve each round. A fit whose largest error is too big, or
 * whose result would not be increasing or would drop too low, yields no opcode, so either opcode
 * may be missing. Parameters are written big-endian.
 */
#include "raw/vendor_lens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "raw/opcode.h"

namespace pm {

namespace {

// Models whose tables are known to describe the corrections the camera makes.
constexpr std::string_view kFujiLensModels[] = {
    "FinePix F770EXR", "FinePix HS30EXR", "FinePix HS33EXR", "FinePix HS50EXR", "FinePix X100", "GFX 100",
    "GFX 50R",         "GFX 50S",         "GFX100 II",       "GFX100RF",        "GFX100S",      "GFX100S II",
    "GFX50S II",       "X-A1",            "X-A10",           "X-A2",            "X-A3",         "X-A5",
    "X-A7",            "X-E1",            "X-E2",            "X-E2S",           "X-E3",         "X-E4",
    "X-E5",            "X-H1",            "X-H2",            "X-H2S",           "X-M1",         "X-M5",
    "X-Pro1",          "X-Pro2",          "X-Pro3",          "X-S1",            "X-S10",        "X-S20",
    "X-T1",            "X-T10",           "X-T100",          "X-T2",            "X-T20",        "X-T200",
    "X-T3",            "X-T30",           "X-T30 II",        "X-T30 III",       "X-T4",         "X-T5",
    "X-T50",           "X100F",           "X100S",           "X100T",           "X100V",        "X100VI",
    "X20",             "X30",             "X70",             "XF10",            "XQ2"};

constexpr int kSamples = 1024;  // the fits sample r = i / 1024, i = 0 … 1024

// A table of knots over the radius (relative to half the image diagonal),
// interpolated linearly from `at_zero` at radius 0 and flat past the last knot.
struct LensTable {
  std::vector<double> radii, values;
  double at_zero = 0;

  // Below the first knot the value runs linearly from at_zero at radius 0: knot 0.2 with value 1
  // and at_zero 0 give 0.5 at r = 0.1.
  double operator()(double r) const {
    if (!(r > radii.front())) {
      if (radii.front() <= 0) return values.front();
      const double t = std::max(r, 0.0) / radii.front();
      return at_zero + (values.front() - at_zero) * t;
    }
    if (r >= radii.back()) return values.back();
    // r is above the first knot here, so i is at least 1 and below the knot count.
    const size_t i = size_t(std::upper_bound(radii.begin(), radii.end(), r) - radii.begin());
    const double t = (r - radii[i - 1]) / (radii[i] - radii[i - 1]);
    return values[i - 1] + (values[i] - values[i - 1]) * t;
  }
};

std::optional<LensTable> read_table(std::span<const double> v, double half_diagonal, double at_zero) {
  const size_t n = v.size();
  // An odd count holds one scale value, then m radii, then m values.
  if (n < kFujiLensTableMin || n > kFujiLensTableMax || n % 2 == 0) return std::nullopt;
  if (!std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) return std::nullopt;
  const size_t m = (n - 1) / 2;
  // The scale times m must be within 0.5% of the half diagonal: m = 11 and a half diagonal of 3000
  // need about 272.7.
  if (!(std::fabs(v[0] * double(m) - half_diagonal) <= 0.005 * half_diagonal)) return std::nullopt;
  LensTable t;
  t.radii.assign(v.begin() + 1, v.begin() + 1 + ptrdiff_t(m));
  t.values.assign(v.begin() + 1 + ptrdiff_t(m), v.end());
  t.at_zero = at_zero;
  // Radii must be non-negative, strictly increasing, and end between 0.5 and 2.
  if (t.radii.front() < 0 || t.radii.back() < 0.5 || t.radii.back() > 2) return std::nullopt;
  for (size_t i = 1; i < m; ++i)
    if (!(t.radii[i] > t.radii[i - 1])) return std::nullopt;
  return t;
}

struct Fit {
  std::vector<double> c;
  double error = 0;  // the largest residual of the best round
};

// Solves the square system in place by Gaussian elimination with partial
// pivoting; nothing when a pivot is tiny or not finite.
std::optional<std::vector<double>> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  // Forward elimination, then back substitution from the last row up.
  const size_t n = b.size();
  for (size_t col = 0; col < n; ++col) {
    size_t best = col;
    for (size_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[best][col])) best = r;
    // The row with the largest entry in the column becomes the pivot row, limiting rounding error.
    std::swap(a[col], a[best]);
    std::swap(b[col], b[best]);
    const double pivot = a[col][col];
    if (!std::isfinite(pivot) || std::fabs(pivot) < 1e-12) return std::nullopt;
    for (size_t r = col + 1; r < n; ++r) {
      const double f = a[r][col] / pivot;
      for (size_t k = col; k < n; ++k) a[r][k] -= f * a[col][k];
      b[r] -= f * b[col];
    }
  }
  std::vector<double> x(n);
  for (size_t i = n; i-- > 0;) {
    double s = b[i];
    for (size_t k = i + 1; k < n; ++k) s -= a[i][k] * x[k];
    // Every diagonal entry passed the pivot check, so this division is by a non-zero value.
    x[i] = s / a[i][i];
  }
  return x;
}

// Fits y ≈ Σ c_k r^(first + step·k) by iteratively reweighted least squares,
// which drives the largest residual down rather than the mean square: 40
// rounds, keeping the coefficients of the round with the smallest maximum.
std::optional<Fit> fit_minimax(const std::vector<double>& r, const std::vector<double>& y, int terms, int first,
                               int step) {
  const size_t n = r.size();
  // With first 1 and step 2 the basis is r, r^3, r^5, r^7.
  std::vector<std::vector<double>> basis(n, std::vector<double>(size_t(terms)));
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < terms; ++k) basis[i][size_t(k)] = std::pow(r[i], first + step * k);
  std::vector<double> w(n, 1.0), e(n);
  std::optional<Fit> best;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<double>> a(size_t(terms), std::vector<double>(size_t(terms), 0.0));
    std::vector<double> b(size_t(terms), 0.0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < size_t(terms); ++j) {
        // Accumulates the weighted normal equations.
        b[j] += w[i] * basis[i][j] * y[i];
        for (size_t k = 0; k < size_t(terms); ++k) a[j][k] += w[i] * basis[i][j] * basis[i][k];
      }
    auto c = solve(std::move(a), std::move(b));
    if (!c) return std::nullopt;
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
      double v = 0;
      for (size_t k = 0; k < size_t(terms); ++k) v += (*c)[k] * basis[i][k];
      e[i] = std::fabs(v - y[i]);
      worst = std::max(worst, e[i]);
    }
    if (!std::isfinite(worst)) return std::nullopt;
    if (!best || worst < best->error) best = Fit{*c, worst};
    double mean = 0;
    for (double x : w) mean += x;
    mean /= double(n);
    // Points with large residuals gain weight, the 0.3 keeps every point in play, and dividing by
    // the mean weight keeps weights from drifting in scale.
    for (size_t i = 0; i < n; ++i) w[i] = w[i] * (e[i] / std::max(worst, 1e-15) + 0.3) / mean;
  }
  return best;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  // Most significant byte first.
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void put_f64(std::vector<uint8_t>& out, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  // The double's bit pattern, most significant byte first.
  for (int s = 56; s >= 0; s -= 8) out.push_back(uint8_t(u >> s));
}

RawOpcode opcode(OpcodeId id, std::vector<uint8_t> params) {
  RawOpcode op;
  op.id = uint32_t(id);
  op.version = 0x01030000;  // DNG 1.3, where both opcodes were introduced
  op.flags = 1;             // optional: a reader that cannot apply it may skip it
  op.params = std::move(params);
  return op;
}

std::vector<double> sample_radii() {
  std::vector<double> r(kSamples + 1);
  for (int i = 0; i <= kSamples; ++i) r[size_t(i)] = double(i) / kSamples;
  return r;
}

std::optional<RawOpcode> fuji_distortion(std::span<const double> values, double half_diagonal, uint32_t width,
                                         uint32_t height) {
  const auto table = read_table(values, half_diagonal, 0.0);
  if (!table) return std::nullopt;
  if (std::any_of(table->values.begin(), table->values.end(), [](double v) { return std::fabs(v) > 30; }) ||
      std::all_of(table->values.begin(), table->values.end(), [](double v) { return v == 0; }))
    return std::nullopt;
  const LensTable& d = *table;
  // The source radius of output radius r: x = s r (1 + D(x) / 100).
  const auto source = [&](double s, double r) {
    double x = s * r;
    for (int i = 0; i < 24; ++i) x = s * r * (1 + d(x) / 100);
    return x;
  };
  // The scale that keeps the corrected picture inside the frame, from the
  // short side's edge out to the corner.
  const double rho = double(std::min(width - 1, height - 1)) / std::hypot(double(width - 1), double(height - 1));
  double s = 1;
  // Each of the 8 rounds rescales s by the largest factor between rho and the corner, under the
  // previous s.
  for (int round = 0; round < 8; ++round) {
    double largest = -std::numeric_limits<double>::infinity();
    for (int i = 0; i <= 512; ++i) {
      const double r = rho + (1 - rho) * i / 512.0;
      largest = std::max(largest, 1 + d(source(s, r)) / 100);
    }
    // The factor must stay in [0.5, 2), which also rejects NaN.
    if (!(largest >= 0.5 && largest < 2)) return std::nullopt;
    s = 1 / largest;
  }
  const std::vector<double> r = sample_radii();
  std::vector<double> x(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    x[i] = source(s, r[i]);
    // Source radii must be finite and strictly increasing.
    if (!std::isfinite(x[i]) || (i > 0 && !(x[i] > x[i - 1]))) return std::nullopt;
  }
  // Fits x ≈ c0·r + c1·r^3 + c2·r^5 + c3·r^7, accepted at a largest error of 0.0008.
  const auto fit = fit_minimax(r, x, 4, 1, 2);
  if (!fit || !(fit->error <= 0.0008)) return std::nullopt;
  const auto& c = fit->c;
  for (double v : r) {
    const double v2 = v * v;
    // The derivative c0 + 3c1·r² + 5c2·r⁴ + 7c3·r⁶ must be positive, so the warp stays monotone.
    if (!(c[0] + v2 * (3 * c[1] + v2 * (5 * c[2] + v2 * 7 * c[3])) > 0)) return std::nullopt;
  }
  std::vector<uint8_t> p;
  // Plane count 1, then four radial and two zero tangential coefficients, then the centre.
  put_u32(p, 1);
  for (double k : {c[0], c[1], c[2], c[3], 0.0, 0.0}) put_f64(p, k);
  put_f64(p, 0.5), put_f64(p, 0.5);
  return opcode(OpcodeId::WarpRectilinear, std::move(p));
}

std::optional<RawOpcode> fuji_vignetting(std::span<const double> values, double half_diagonal) {
  const auto table = read_table(values, half_diagonal, 100.0);
  if (!table) return std::nullopt;
  if (std::any_of(table->values.begin(), table->values.end(), [](double v) { return v < 10 || v > 130; }))
    return std::nullopt;
  const std::vector<double> r = sample_radii();
  std::vector<double> g(r.size());
  bool flat = true;
  for (size_t i = 0; i < r.size(); ++i) {
    // Table values are brightness in percent: 80 gives a gain of 100/80 − 1 = 0.25.
    g[i] = 100 / (*table)(r[i]) - 1;
    // A table whose gain stays under 0.0001 everywhere yields no opcode.
    flat = flat && std::fabs(g[i]) < 0.0001;
  }
  if (flat) return std::nullopt;
  // Fits g ≈ k0·r² + k1·r⁴ + … + k4·r^10, accepted at a largest error of 0.025.
  const auto fit = fit_minimax(r, g, 5, 2, 2);
  if (!fit || !(fit->error <= 0.025)) return std::nullopt;
  const auto& k = fit->c;
  for (double v : r) {
    const double v2 = v * v;
    // The applied gain must stay at least 0.5 at every sample.
    if (!(1 + v2 * (k[0] + v2 * (k[1] + v2 * (k[2] + v2 * (k[3] + v2 * k[4])))) >= 0.5)) return std::nullopt;
  }
  std::vector<uint8_t> p;
  for (double v : k) put_f64(p, v);
  put_f64(p, 0.5), put_f64(p, 0.5);
  return opcode(OpcodeId::FixVignetteRadial, std::move(p));
}

// A table tag's values, when its count is within the tables' limits.
std::vector<double> table_values(const tiff::Ifd& ifd, uint16_t tag) {
  const tiff::Entry* e = tiff::find(ifd, tag);
  if (!e) return {};
  const size_t n = tiff::value_count(*e);
  // The count is checked before any values are read.
  if (n < kFujiLensTableMin || n > kFujiLensTableMax) return {};
  return tiff::get_f64_list(ifd, tag);
}

}  // namespace

OpcodeList fuji_lens_opcodes(std::string_view model, std::span<const double> distortion,
                             std::span<const double> vignetting, uint32_t width, uint32_t height) {
  OpcodeList out;
  // Both sides must be at least 2, since the distortion scale uses width − 1 and height − 1.
  if (width < 2 || height < 2) return out;
  // Models must match a listed name exactly.
  if (std::find(std::begin(kFujiLensModels), std::end(kFujiLensModels), model) == std::end(kFujiLensModels))
    return out;
  const double half_diagonal = std::hypot(double(width), double(height)) / 2;
  if (auto op = fuji_distortion(distortion, half_diagonal, width, height)) out.push_back(std::move(*op));
  if (auto op = fuji_vignetting(vignetting, half_diagonal)) out.push_back(std::move(*op));
  return out;
}

OpcodeList fuji_lens_opcodes(std::string_view model, const tiff::Ifd& raw_ifd, uint32_t width, uint32_t height) {
  // Distortion is tag 0xF00B and vignetting 0xF010; a missing or wrongly sized tag gives an empty
  // table, and no opcode follows from it.
  const std::vector<double> distortion = table_values(raw_ifd, 0xF00B), vignetting = table_values(raw_ifd, 0xF010);
  return fuji_lens_opcodes(model, distortion, vignetting, width, height);
}

}  // namespace pm
