// Line segments by region growing on the level-line field, the levelling tilt,
// and Upright corrections from vanishing points.
//
// Upright works in centred, normalised coordinates p = (x̂, ŷ, 1) and models the
// photo as taken by a pinhole camera with its principal point at the centre and
// focal length f (units of s): the ray of p is K⁻¹ p with K = diag(f, f, 1).
// A family of parallel scene lines meets in a vanishing point v (homogeneous,
// possibly at infinity); its 3-D direction is K⁻¹ v. Each family's point is found
// by RANSAC over the intersections of pairs of its segments (consensus: the total
// length of segments pointing at the candidate within 3°; two segments within
// 1.5° of each other on one line give no candidate), then refined twice by least
// squares: the unit v minimising Σ length × (l · v)² over the inliers' lines l
// (normalised so that l · p is a distance), i.e. the smallest eigenvector.
// When both families have finite points, f comes from their orthogonality
// (f² = −(v₁ · v₂ over x, y) / (w₁ w₂)); otherwise f = 1.5, the Transform's camera.
// The correction G (earlier frame → corrected frame) per mode:
//   level:    a turn about the optical axis by the levelling tilt (as Auto
//             straighten measures it);
//   vertical: the smallest camera rotation that takes the vertical direction to
//             the image's y axis (verticals become vertical, the roll goes too);
//   full:     vertical, then a rotation about the new y axis that takes the
//             horizontal direction into the image plane, then a shear along y
//             that makes the remaining horizontal vanishing direction level
//             (needed only when the two directions are not at right angles);
//   auto:     vertical when that rotation is at most 25° and then the horizontal
//             rotation when it is at most 15°, without the shear; otherwise level.
// Near-vertical and near-horizontal families are the segments within 25° of the
// image's axes; a vanishing point needs at least two inliers, 0.3 long in all
// (15 % of the long side). A vertical correction turning the camera by more
// than 30°, or a horizontal one by more than 30°, is taken for a misreading and
// left out. G is then shifted so that the centre stays at the centre, and
// U = G⁻¹; a U that would put a corner of the frame behind the camera is refused.
#include "pipeline/upright.h"

#include <algorithm>
#include <cstdint>
#include <numbers>

namespace pm::pipeline {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180;

// The detector's fixed quantities.
constexpr size_t kMaxAnalysisSide = 1024;  // larger planes are box-reduced first
constexpr double kBlurSigma = 0.8;
constexpr float kMinMagnitude = 0.008f;
constexpr double kGrowTolerance = 22.5 * kDeg;
constexpr double kMinLengthFraction = 0.04;
// A region is a straight segment when its spread across its direction (the
// magnitude-weighted standard deviation) stays within this many pixels plus a
// fraction of its length: a grown curve is no line.
constexpr double kStraightSpread = 1.5, kStraightSpreadPerLength = 0.02;

// Families and vanishing points.
constexpr double kFamilyTolerance = 25 * kDeg;  // from the image axis, for Upright
constexpr double kCollinearAngle = 1.5 * kDeg;  // two segments on one line give no point
constexpr double kInlierAngle = 3 * kDeg;       // a segment points at a vanishing point
constexpr size_t kMaxHypothesisSegments = 60;   // the longest segments seed RANSAC
constexpr size_t kMaxFamilySegments = 400;
constexpr double kDefaultFocal = 1.5;
constexpr double kMinFocal = 0.3, kMaxFocal = 10;
// A vanishing point needs inliers at least this long in all (centred units: the
// long side is 2), and a correction turning the camera further than the limits
// is taken for a misreading of the lines.
constexpr double kMinSupport = 0.3;
constexpr double kVerticalLimit = 30 * kDeg, kHorizontalLimit = 30 * kDeg;
constexpr double kAutoVerticalLimit = 25 * kDeg, kAutoHorizontalLimit = 15 * kDeg;
constexpr double kMaxShear = 0.5;

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 normalised(const Vec3& a) {
  const double n = norm(a);
  return n > 0 ? Vec3{a[0] / n, a[1] / n, a[2] / n} : a;
}
Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// ---------------------------------------------------------------------------
// Segment detection

Plane box_reduce(const Plane& in, size_t k) {
  Plane out(in.width / k, in.height / k);
  const float inv = 1.0f / float(k * k);
  for (size_t y = 0; y < out.height; ++y)
    for (size_t x = 0; x < out.width; ++x) {
      float sum = 0;
      for (size_t j = 0; j < k; ++j) {
        const float* r = in.row(y * k + j) + x * k;
        for (size_t i = 0; i < k; ++i) sum += r[i];
      }
      out.row(y)[x] = sum * inv;
    }
  return out;
}

// Separable Gaussian with edges clamped; non-finite samples read as 0.
Plane gaussian(const Plane& in, double sigma) {
  const int radius = int(std::ceil(3 * sigma));
  std::vector<float> k(size_t(2 * radius + 1));
  double total = 0;
  for (int i = -radius; i <= radius; ++i) total += k[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
  for (float& v : k) v = float(v / total);
  const auto w = int64_t(in.width), h = int64_t(in.height);
  Plane tmp(in.width, in.height), out(in.width, in.height);
  for (int64_t y = 0; y < h; ++y) {
    const float* r = in.row(size_t(y));
    for (int64_t x = 0; x < w; ++x) {
      float sum = 0;
      for (int i = -radius; i <= radius; ++i) {
        const float v = r[std::clamp<int64_t>(x + i, 0, w - 1)];
        sum += k[size_t(i + radius)] * (std::isfinite(v) ? v : 0.0f);
      }
      tmp.row(size_t(y))[x] = sum;
    }
  }
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      float sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += k[size_t(i + radius)] * tmp.row(size_t(std::clamp<int64_t>(y + i, 0, h - 1)))[x];
      out.row(size_t(y))[x] = sum;
    }
  return out;
}

struct Gradients {
  std::vector<float> magnitude;  // 0 on the border and below the threshold
  std::vector<float> c2, s2;     // the level-line angle doubled, as a unit vector
};

Gradients sobel(const Plane& b) {
  const size_t w = b.width, h = b.height;
  Gradients g{std::vector<float>(w * h, 0.0f), std::vector<float>(w * h, 0.0f), std::vector<float>(w * h, 0.0f)};
  for (size_t y = 1; y + 1 < h; ++y) {
    const float *up = b.row(y - 1), *mid = b.row(y), *down = b.row(y + 1);
    for (size_t x = 1; x + 1 < w; ++x) {
      const double gx = (up[x + 1] + 2.0 * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2.0 * mid[x - 1] + down[x - 1]);
      const double gy = (down[x - 1] + 2.0 * down[x] + down[x + 1]) - (up[x - 1] + 2.0 * up[x] + up[x + 1]);
      const double m2 = gx * gx + gy * gy;
      const double mag = std::sqrt(m2) / 8;
      if (!(mag >= kMinMagnitude)) continue;
      // The level line is the gradient turned by 90°: its doubled angle is the
      // gradient's doubled angle plus 180°.
      const size_t i = y * w + x;
      g.magnitude[i] = float(mag);
      g.c2[i] = float((gy * gy - gx * gx) / m2);
      g.s2[i] = float(-2 * gx * gy / m2);
    }
  }
  return g;
}

struct Moments {
  double w = 0, x = 0, y = 0, xx = 0, xy = 0, yy = 0;
  void add(double px, double py, double m) {
    w += m, x += m * px, y += m * py, xx += m * px * px, xy += m * px * py, yy += m * py * py;
  }
};

// The segment of a region, or nothing when it is too short or not straight.
std::optional<LineSegment> region_segment(const std::vector<size_t>& region, const Gradients& g, size_t width,
                                          double min_length) {
  Moments m;
  for (size_t i : region) m.add(double(i % width) + 0.5, double(i / width) + 0.5, g.magnitude[i]);
  if (!(m.w > 0)) return std::nullopt;
  const double cx = m.x / m.w, cy = m.y / m.w;
  const double sxx = m.xx / m.w - cx * cx, syy = m.yy / m.w - cy * cy, sxy = m.xy / m.w - cx * cy;
  const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
  const double dx = std::cos(theta), dy = std::sin(theta);
  const double minor = std::max(0.0, (sxx + syy) / 2 - std::sqrt((sxx - syy) * (sxx - syy) / 4 + sxy * sxy));
  double lo = 0, hi = 0;
  for (size_t i : region) {
    const double t = (double(i % width) + 0.5 - cx) * dx + (double(i / width) + 0.5 - cy) * dy;
    lo = std::min(lo, t), hi = std::max(hi, t);
  }
  const double length = hi - lo;
  if (length < min_length) return std::nullopt;
  if (std::sqrt(minor) > kStraightSpread + kStraightSpreadPerLength * length) return std::nullopt;
  return LineSegment{cx + lo * dx, cy + lo * dy, cx + hi * dx, cy + hi * dy};
}

std::vector<LineSegment> detect_on(const Plane& plane) {
  const size_t w = plane.width, h = plane.height;
  const Gradients g = sobel(gaussian(plane, kBlurSigma));
  std::vector<uint32_t> seeds;
  for (size_t i = 0; i < w * h; ++i)
    if (g.magnitude[i] > 0) seeds.push_back(uint32_t(i));
  std::stable_sort(seeds.begin(), seeds.end(), [&](uint32_t a, uint32_t b) { return g.magnitude[a] > g.magnitude[b]; });

  const double min_length = kMinLengthFraction * double(std::max(w, h));
  const double cos_tolerance = std::cos(2 * kGrowTolerance);  // compared in doubled angles
  std::vector<uint8_t> used(w * h, 0);
  std::vector<size_t> region;
  std::vector<LineSegment> out;
  for (uint32_t seed : seeds) {
    if (used[seed]) continue;
    region.assign(1, seed);
    used[seed] = 1;
    double sc = g.c2[seed], ss = g.s2[seed];
    double rc = sc, rs = ss;  // the region's doubled angle as a unit vector
    for (size_t next = 0; next < region.size(); ++next) {
      const size_t px = region[next] % w, py = region[next] / w;
      for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox) {
          if ((ox == 0 && oy == 0) || (px == 0 && ox < 0) || (py == 0 && oy < 0) || (px + 1 == w && ox > 0) ||
              (py + 1 == h && oy > 0))
            continue;
          const size_t n = (py + size_t(int64_t(oy))) * w + px + size_t(int64_t(ox));
          if (used[n] || g.magnitude[n] <= 0) continue;
          if (g.c2[n] * rc + g.s2[n] * rs < cos_tolerance) continue;
          used[n] = 1;
          region.push_back(n);
          sc += g.c2[n], ss += g.s2[n];
          const double len = std::hypot(sc, ss);
          if (len > 0) rc = sc / len, rs = ss / len;
        }
    }
    if (auto s = region_segment(region, g, w, min_length)) out.push_back(*s);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Families and vanishing points

struct CentredSegment {
  Vec3 a, b;     // end points (x̂, ŷ, 1)
  Vec3 line;     // a × b, scaled so that line · p is a distance
  double length;
  double dx, dy;  // unit direction
};

struct Families {
  std::vector<CentredSegment> vertical, horizontal;
};

Families families_of(const std::vector<LineSegment>& segments, double w, double h) {
  const double s = std::max(w, h) / 2;
  Families f;
  for (const LineSegment& seg : segments) {
    CentredSegment c;
    c.a = {(seg.x0 - w / 2) / s, (seg.y0 - h / 2) / s, 1};
    c.b = {(seg.x1 - w / 2) / s, (seg.y1 - h / 2) / s, 1};
    c.length = std::hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
    if (!(c.length > 0) || !std::isfinite(c.length)) continue;
    c.dx = (c.b[0] - c.a[0]) / c.length, c.dy = (c.b[1] - c.a[1]) / c.length;
    c.line = cross(c.a, c.b);
    const double ln = std::hypot(c.line[0], c.line[1]);
    if (!(ln > 0)) continue;
    for (double& v : c.line) v /= ln;
    const double from_horizontal = std::asin(std::min(1.0, std::abs(c.dy)));
    if (from_horizontal <= kFamilyTolerance) f.horizontal.push_back(c);
    else if (kPi / 2 - from_horizontal <= kFamilyTolerance) f.vertical.push_back(c);
  }
  for (auto* fam : {&f.vertical, &f.horizontal}) {
    std::stable_sort(fam->begin(), fam->end(), [](const auto& p, const auto& q) { return p.length > q.length; });
    if (fam->size() > kMaxFamilySegments) fam->resize(kMaxFamilySegments);
  }
  return f;
}

// Whether the segment points at v within the inlier angle.
bool points_at(const CentredSegment& c, const Vec3& v) {
  const double mx = (c.a[0] + c.b[0]) / 2, my = (c.a[1] + c.b[1]) / 2;
  const double ux = v[0] - mx * v[2], uy = v[1] - my * v[2];
  const double un = std::hypot(ux, uy);
  if (!(un > 1e-12)) return false;
  return std::abs(c.dx * uy - c.dy * ux) / un <= std::sin(kInlierAngle);
}

// The unit eigenvector of the smallest eigenvalue of a symmetric 3 × 3 matrix
// (Jacobi rotations).
Vec3 smallest_eigenvector(Mat3 a) {
  Mat3 v{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
    if (off < 1e-30) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        const double apq = a[p * 3 + q];
        if (std::abs(apq) < 1e-300) continue;
        const double theta = (a[q * 3 + q] - a[p * 3 + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // a ← a J
          const double akp = a[k * 3 + p], akq = a[k * 3 + q];
          a[k * 3 + p] = c * akp - s * akq;
          a[k * 3 + q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {  // a ← Jᵀ a
          const double apk = a[p * 3 + k], aqk = a[q * 3 + k];
          a[p * 3 + k] = c * apk - s * aqk;
          a[q * 3 + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k * 3 + p], vkq = v[k * 3 + q];
          v[k * 3 + p] = c * vkp - s * vkq;
          v[k * 3 + q] = s * vkp + c * vkq;
        }
      }
  }
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (a[i * 4] < a[best * 4]) best = i;
  return normalised(Vec3{v[best], v[3 + best], v[6 + best]});
}

// The family's vanishing point (unit homogeneous vector), or nothing when fewer
// than two segments agree on one.
std::optional<Vec3> vanishing_point(const std::vector<CentredSegment>& fam) {
  const size_t seeds = std::min(fam.size(), kMaxHypothesisSegments);
  double best_score = 0;
  Vec3 best{};
  for (size_t i = 0; i < seeds; ++i)
    for (size_t j = i + 1; j < seeds; ++j) {
      const CentredSegment &p = fam[i], &q = fam[j];
      // Two pieces of one line cross anywhere along it.
      const double turn = std::abs(p.dx * q.dy - p.dy * q.dx);
      const double qm[3] = {(q.a[0] + q.b[0]) / 2, (q.a[1] + q.b[1]) / 2, 1};
      const double apart = std::abs(p.line[0] * qm[0] + p.line[1] * qm[1] + p.line[2]);
      if (turn < std::sin(kCollinearAngle) && apart < 0.01) continue;
      const Vec3 v = normalised(cross(p.line, q.line));
      if (!(norm(v) > 0)) continue;
      double score = 0;
      for (const CentredSegment& c : fam)
        if (points_at(c, v)) score += c.length;
      if (score > best_score) best_score = score, best = v;
    }
  if (!(best_score > 0)) return std::nullopt;
  for (int round = 0; round < 2; ++round) {
    Mat3 m{};
    size_t inliers = 0;
    double support = 0;
    for (const CentredSegment& c : fam) {
      if (!points_at(c, best)) continue;
      ++inliers;
      support += c.length;
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) m[r * 3 + k] += c.length * c.line[r] * c.line[k];
    }
    if (inliers < 2 || support < kMinSupport) return std::nullopt;
    best = smallest_eigenvector(m);
  }
  return best;
}

// ---------------------------------------------------------------------------
// Corrections

Mat3 rotation_between(const Vec3& from, const Vec3& to) {
  const Vec3 k = cross(from, to);
  const double s = norm(k), c = dot(from, to);
  if (s < 1e-12) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const Vec3 u{k[0] / s, k[1] / s, k[2] / s};
  const double t = 1 - c;
  return {c + u[0] * u[0] * t,        u[0] * u[1] * t - u[2] * s, u[0] * u[2] * t + u[1] * s,
          u[1] * u[0] * t + u[2] * s, c + u[1] * u[1] * t,        u[1] * u[2] * t - u[0] * s,
          u[2] * u[0] * t - u[1] * s, u[2] * u[1] * t + u[0] * s, c + u[2] * u[2] * t};
}

double rotation_angle(const Mat3& r) { return std::acos(std::clamp((r[0] + r[4] + r[8] - 1) / 2, -1.0, 1.0)); }

// K R K⁻¹ for the camera of focal length f.
Homography camera_turn(const Mat3& r, double f) {
  return {r[0], r[1], r[2] * f, r[3], r[4], r[5] * f, r[6] / f, r[7] / f, r[8]};
}

Vec3 ray_of(const Vec3& v, double f) { return normalised(Vec3{v[0] / f, v[1] / f, v[2]}); }

double focal_from(const std::optional<Vec3>& vv, const std::optional<Vec3>& vh) {
  if (!vv || !vh || std::abs((*vv)[2]) < 1e-6 || std::abs((*vh)[2]) < 1e-6) return kDefaultFocal;
  const double f2 = -((*vv)[0] * (*vh)[0] + (*vv)[1] * (*vh)[1]) / ((*vv)[2] * (*vh)[2]);
  const double f = f2 > 0 ? std::sqrt(f2) : 0;
  return f >= kMinFocal && f <= kMaxFocal ? f : kDefaultFocal;
}

Homography turn_about_axis(double degrees) {
  const double a = degrees * kDeg, c = std::cos(a), s = std::sin(a);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// U from the correction G (earlier → corrected), shifted so that the centre
// stays where it was.
std::optional<Homography> upright_of(const Homography& g, double w, double h) {
  Homography u = kIdentityHomography;
  if (!invert(g, u)) return std::nullopt;
  const auto centre = apply(g, 0, 0);
  if (!std::isfinite(centre[0]) || !std::isfinite(centre[1])) return std::nullopt;
  const Homography shift{1, 0, centre[0], 0, 1, centre[1], 0, 0, 1};
  Homography out = multiply(u, shift);
  const double scale = out[8];
  if (!std::isfinite(scale) || std::abs(scale) < 1e-12) return std::nullopt;
  for (double& v : out) v /= scale;
  for (double v : out)
    if (!std::isfinite(v)) return std::nullopt;
  // The whole corrected frame must lie in front of the camera.
  const double sx = std::max(w, h) / 2;
  for (double cx : {-w / 2 / sx, w / 2 / sx})
    for (double cy : {-h / 2 / sx, h / 2 / sx})
      if (!(out[6] * cx + out[7] * cy + out[8] > 1e-3)) return std::nullopt;
  return out;
}

struct Correction {
  Homography g = kIdentityHomography;
  double vertical_angle = 0, horizontal_angle = 0;
  bool vertical = false, horizontal = false;
};

// The camera turn that makes the vertical direction the image's y axis, then
// (with `with_horizontal`) the horizontal direction lie in the image plane,
// and (with `with_shear`) the horizontal vanishing direction level.
Correction rectify(const std::optional<Vec3>& vv, const std::optional<Vec3>& vh, bool with_horizontal,
                   bool with_shear) {
  const double f = focal_from(vv, vh);
  Correction c;
  Mat3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (vv) {
    Vec3 d = ray_of(*vv, f);
    if (d[1] < 0) d = {-d[0], -d[1], -d[2]};
    r = rotation_between(d, {0, 1, 0});
    c.vertical = true;
    c.vertical_angle = rotation_angle(r);
  }
  Homography g = camera_turn(r, f);
  if (vh && with_horizontal) {
    Vec3 d = mul(r, ray_of(*vh, f));
    if (d[0] < 0) d = {-d[0], -d[1], -d[2]};
    Mat3 turn;
    if (vv) {
      // About the y axis only, so that the verticals stay vertical.
      const double phi = std::atan2(d[2], d[0]), cp = std::cos(phi), sp = std::sin(phi);
      turn = {cp, 0, sp, 0, 1, 0, -sp, 0, cp};
    } else {
      turn = rotation_between(d, {1, 0, 0});
    }
    c.horizontal = true;
    c.horizontal_angle = rotation_angle(turn);
    g = multiply(camera_turn(turn, f), g);
    if (with_shear) {
      const Vec3 left = mul(g, *vh);  // the horizontal vanishing point, now at infinity
      if (std::abs(left[0]) > 1e-12) {
        const double k = -left[1] / left[0];
        if (std::abs(k) <= kMaxShear) g = multiply(Homography{1, 0, 0, k, 1, 0, 0, 0, 1}, g);
      }
    }
  }
  c.g = g;
  return c;
}

}  // namespace

std::vector<LineSegment> detect_segments(const Plane& grey) {
  if (grey.width < 3 || grey.height < 3 || grey.width > SIZE_MAX / grey.height ||
      grey.values.size() != grey.width * grey.height)
    return {};
  const size_t side = std::max(grey.width, grey.height);
  const size_t k = (side + kMaxAnalysisSide - 1) / kMaxAnalysisSide;
  if (k <= 1) return detect_on(grey);
  const Plane reduced = box_reduce(grey, k);
  if (reduced.width < 3 || reduced.height < 3) return {};
  std::vector<LineSegment> out = detect_on(reduced);
  for (LineSegment& s : out) {
    s.x0 *= double(k), s.y0 *= double(k), s.x1 *= double(k), s.y1 *= double(k);
  }
  return out;
}

std::optional<double> straighten_tilt(const std::vector<LineSegment>& segments) {
  struct Tilt {
    double degrees, length;
  };
  std::vector<Tilt> vertical, horizontal;
  double vertical_length = 0, horizontal_length = 0;
  for (const LineSegment& s : segments) {
    const double length = s.length();
    if (!(length > 0) || !std::isfinite(length)) continue;
    double a = std::atan2(s.y1 - s.y0, s.x1 - s.x0) / kDeg;  // y down: positive turns from +x towards +y
    if (a > 90) a -= 180;
    if (a <= -90) a += 180;
    if (std::abs(a) <= 45) {
      horizontal.push_back({a, length});
      horizontal_length += length;
    } else {
      vertical.push_back({a > 0 ? a - 90 : a + 90, length});
      vertical_length += length;
    }
  }
  std::vector<Tilt>& used = vertical_length > 0 && vertical_length >= horizontal_length / 2 ? vertical : horizontal;
  if (used.empty()) return std::nullopt;
  std::stable_sort(used.begin(), used.end(), [](const Tilt& p, const Tilt& q) { return p.degrees < q.degrees; });
  double total = 0;
  for (const Tilt& t : used) total += t.length;
  double median = used.back().degrees, run = 0;
  for (const Tilt& t : used) {
    run += t.length;
    if (run >= total / 2) {
      median = t.degrees;
      break;
    }
  }
  double sum = 0, weight = 0;
  size_t kept = 0;
  for (const Tilt& t : used)
    if (std::abs(t.degrees - median) <= 2) sum += t.degrees * t.length, weight += t.length, ++kept;
  if (kept < 3 || !(weight > 0)) return std::nullopt;
  const double tilt = sum / weight;
  if (std::abs(tilt) > 10) return std::nullopt;
  return tilt;
}

std::optional<Homography> upright_analysis(const std::vector<LineSegment>& segments, develop::Upright mode, double w,
                                           double h) {
  using develop::Upright;
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  if (mode == Upright::level) {
    const auto tilt = straighten_tilt(segments);
    if (!tilt) return std::nullopt;
    return upright_of(turn_about_axis(-*tilt), w, h);
  }
  if (mode != Upright::auto_ && mode != Upright::vertical && mode != Upright::full) return std::nullopt;
  const Families f = families_of(segments, w, h);
  auto vv = vanishing_point(f.vertical);
  const auto vh = vanishing_point(f.horizontal);
  if (vv && rectify(vv, vh, false, false).vertical_angle > kVerticalLimit) vv.reset();
  if (mode == Upright::vertical) {
    if (!vv) return std::nullopt;
    return upright_of(rectify(vv, vh, false, false).g, w, h);
  }
  if (mode == Upright::full) {
    if (!vv && !vh) return std::nullopt;
    const Correction c = rectify(vv, vh, true, true);
    if (c.horizontal_angle <= kHorizontalLimit) return upright_of(c.g, w, h);
    if (!vv) return std::nullopt;
    return upright_of(rectify(vv, vh, false, false).g, w, h);
  }
  // Auto: a limited correction, falling back to levelling.
  if (vv) {
    const Correction c = rectify(vv, vh, false, false);
    if (c.vertical_angle <= kAutoVerticalLimit) {
      const Correction both = rectify(vv, vh, true, false);
      return upright_of(both.horizontal && both.horizontal_angle <= kAutoHorizontalLimit ? both.g : c.g, w, h);
    }
  }
  const auto tilt = straighten_tilt(segments);
  if (!tilt) return std::nullopt;
  return upright_of(turn_about_axis(-*tilt), w, h);
}

std::optional<Homography> upright_from_guides(const std::vector<std::array<develop::Point, 2>>& guides, double w,
                                              double h) {
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  const double s = std::max(w, h) / 2;
  std::vector<CentredSegment> vertical, horizontal;
  for (size_t i = 0; i < guides.size() && i < develop::kMaxGuides; ++i) {
    const auto& g = guides[i];
    CentredSegment c;
    c.a = {(g[0].x * w - w / 2) / s, (g[0].y * h - h / 2) / s, 1};
    c.b = {(g[1].x * w - w / 2) / s, (g[1].y * h - h / 2) / s, 1};
    c.length = std::hypot(c.b[0] - c.a[0], c.b[1] - c.a[1]);
    if (!(c.length > 1e-9) || !std::isfinite(c.length)) continue;
    c.dx = (c.b[0] - c.a[0]) / c.length, c.dy = (c.b[1] - c.a[1]) / c.length;
    c.line = normalised(cross(c.a, c.b));
    (std::abs(c.dy) > std::abs(c.dx) ? vertical : horizontal).push_back(c);
  }
  // Two guides of a family meet in its vanishing point (more: least squares).
  auto point_of = [](const std::vector<CentredSegment>& fam) -> std::optional<Vec3> {
    if (fam.size() < 2) return std::nullopt;
    Mat3 m{};
    for (const CentredSegment& c : fam)
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) m[r * 3 + k] += c.line[r] * c.line[k];
    return smallest_eigenvector(m);
  };
  const auto vv = point_of(vertical), vh = point_of(horizontal);
  if (vv || vh) return upright_of(rectify(vv, vh, true, true).g, w, h);
  // A single guide: the turn about the centre that makes it vertical or level.
  const std::vector<CentredSegment>& one = vertical.empty() ? horizontal : vertical;
  if (one.empty()) return std::nullopt;
  const CentredSegment& c = one.front();
  double a = std::atan2(c.dy, c.dx) / kDeg;
  if (a > 90) a -= 180;
  if (a <= -90) a += 180;
  const double tilt = vertical.empty() ? a : (a > 0 ? a - 90 : a + 90);
  return upright_of(turn_about_axis(-tilt), w, h);
}

}  // namespace pm::pipeline
