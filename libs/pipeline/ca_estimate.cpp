// The estimate of lateral chromatic aberration behind Remove Chromatic
// Aberration: at edges that run across the radius, the red and blue edges sit
// farther out (or in) than the green one by s × r, r the distance from the
// centre. Each edge point measures that shift along the radius; one scale per
// channel is fitted over all points.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel_for.h"
#include "pipeline/defringe.h"

namespace pm::pipeline {
namespace {

// The estimate runs on a picture reduced by whole-pixel boxes to about this
// long side: the scale does not depend on the size, and the work stays bounded.
constexpr size_t kReducedSide = 1600;
// Profiles run ±kReach pixels along the radius, sampled every kStep; the ends
// (kEndSamples each) give the levels on both sides of the edge.
constexpr double kReach = 5, kStep = 0.5;
constexpr size_t kSamples = 21, kEndSamples = 3;
// Measurements of each shift, each on a window moved by the shift so far
// (on photos a third pass still gains a few per cent).
constexpr int kPasses = 3;
// Points closer to the centre than this part of the half-diagonal shift too
// little to tell anything.
constexpr double kInnerRadius = 0.08;
// At most this many edge points are measured (evenly spread over all found).
constexpr size_t kMaxPoints = 60000;
// A channel's scale needs at least this many measured points, before and
// after the outliers are set aside.
constexpr size_t kMinPoints = 40;

struct Planes {
  size_t width = 0, height = 0;
  std::vector<float> c[3];
  double cx = 0, cy = 0;  // the picture's centre in these pixels

  float at(size_t ch, size_t x, size_t y) const { return c[ch][y * width + x]; }
  // Bilinear at a position whose pixel centres are at i + 0.5; the caller
  // keeps it at least one pixel inside.
  float sample(size_t ch, double x, double y) const {
    x -= 0.5;
    y -= 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const size_t ix = static_cast<size_t>(fx), iy = static_cast<size_t>(fy);
    const float tx = static_cast<float>(x - fx), ty = static_cast<float>(y - fy);
    const float* row = c[ch].data() + iy * width + ix;
    const float top = row[0] + (row[1] - row[0]) * tx;
    const float bottom = row[width] + (row[width + 1] - row[width]) * tx;
    return top + (bottom - top) * ty;
  }
};

Planes reduced_planes(const RgbImage& image) {
  Planes p;
  const size_t f = std::max<size_t>(1, (std::max(image.width, image.height) + kReducedSide - 1) / kReducedSide);
  p.width = image.width / f;
  p.height = image.height / f;
  p.cx = static_cast<double>(image.width) / (2.0 * static_cast<double>(f));
  p.cy = static_cast<double>(image.height) / (2.0 * static_cast<double>(f));
  for (auto& plane : p.c) plane.resize(p.width * p.height);
  const float norm = 1.0f / static_cast<float>(f * f);
  parallel_for(p.height, 8, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y)
      for (size_t x = 0; x < p.width; ++x) {
        float sum[3] = {0, 0, 0};
        for (size_t dy = 0; dy < f; ++dy) {
          const float* src = image.at(x * f, y * f + dy);
          for (size_t dx = 0; dx < f; ++dx)
            for (size_t ch = 0; ch < 3; ++ch) sum[ch] += src[dx * 3 + ch];
        }
        for (size_t ch = 0; ch < 3; ++ch) p.c[ch][y * p.width + x] = sum[ch] * norm;
      }
  });
  return p;
}

// Edge points on green: gradient magnitude over (mean of the four pixels of
// the central differences + 0.02) at least 0.2, gradient along the radius
// (|cos| ≥ 0.85), and the profile's reach inside the picture.
std::vector<size_t> edge_points(const Planes& p) {
  std::vector<size_t> points;
  // Profiles are re-centred by up to kReach (see measure).
  const size_t margin = static_cast<size_t>(2 * kReach) + 2;
  if (p.width <= 2 * margin || p.height <= 2 * margin) return points;
  const double inner = std::max(kInnerRadius * std::hypot(p.cx, p.cy), 1.0);
  for (size_t y = margin; y < p.height - margin; ++y)
    for (size_t x = margin; x < p.width - margin; ++x) {
      const double l = p.at(1, x - 1, y), r = p.at(1, x + 1, y), u = p.at(1, x, y - 1), d = p.at(1, x, y + 1);
      const double gx = (r - l) / 2, gy = (d - u) / 2;
      const double mag = std::hypot(gx, gy);
      if (!(mag >= 0.2 * ((l + r + u + d) / 4 + 0.02))) continue;
      const double dx = static_cast<double>(x) + 0.5 - p.cx, dy = static_cast<double>(y) + 0.5 - p.cy;
      const double dist = std::hypot(dx, dy);
      if (dist < inner) continue;
      if (std::fabs(gx * dx + gy * dy) >= 0.85 * mag * dist) points.push_back(y * p.width + x);
    }
  if (points.size() > kMaxPoints) {
    std::vector<size_t> spread(kMaxPoints);
    for (size_t i = 0; i < kMaxPoints; ++i) spread[i] = points[i * points.size() / kMaxPoints];
    points.swap(spread);
  }
  return points;
}

// One edge point: its distance from the centre and the outward shift of red
// and blue against green (NaN where a channel does not show a clean edge).
struct Shift {
  double radius = 0, red = NAN, blue = NAN;
};

// A channel's profile as a step: the levels at both ends, and whether the
// ends are flat and the step is clear of them.
struct Step {
  double lo = 0, hi = 0;
  bool clean = false;
};

Step profile_step(const float* v) {
  double lo = 0, hi = 0, lo_min = v[0], lo_max = v[0], hi_min = v[kSamples - 1], hi_max = v[kSamples - 1];
  for (size_t k = 0; k < kEndSamples; ++k) {
    const double a = v[k], b = v[kSamples - 1 - k];
    lo += a;
    hi += b;
    lo_min = std::min(lo_min, a);
    lo_max = std::max(lo_max, a);
    hi_min = std::min(hi_min, b);
    hi_max = std::max(hi_max, b);
  }
  lo /= kEndSamples;
  hi /= kEndSamples;
  const double step = std::fabs(hi - lo);
  const bool clean = step >= 0.15 * ((std::fabs(lo) + std::fabs(hi)) / 2 + 0.02) && lo_max - lo_min <= 0.2 * step &&
                     hi_max - hi_min <= 0.2 * step;
  return {lo, hi, clean};
}

double normalised_area(const float* v, const Step& st) {
  const double scale = 1 / (st.hi - st.lo);
  double area = 0;
  for (size_t k = 0; k < kSamples; ++k) {
    const double u = (v[k] - st.lo) * scale;
    area += (k == 0 || k == kSamples - 1) ? u / 2 : u;
  }
  return area * kStep;
}

// Where a channel's profile sits against green's: for the same edge shape
// moved by δ along the profile, the area between the two normalised profiles
// is δ.
double profile_shift(const float* green, const Step& gs, const float* channel, const Step& cs) {
  return normalised_area(green, gs) - normalised_area(channel, cs);
}

// One edge point, measured on profiles along the radius: green's edge is
// found and the window centred on it, then each of red and blue is measured
// kPasses times, each time on a window that follows the shift found so far,
// so that neither edge leans into the levels at a window's ends.
struct Profile {
  const Planes& p;
  double x, y, ux, uy;

  void sample(size_t ch, double centre, float* v) const {
    for (size_t k = 0; k < kSamples; ++k) {
      const double t = centre - kReach + kStep * static_cast<double>(k);
      v[k] = p.sample(ch, x + t * ux, y + t * uy);
    }
  }
};

Shift measure(const Planes& p, size_t index) {
  const double x = static_cast<double>(index % p.width) + 0.5, y = static_cast<double>(index / p.width) + 0.5;
  Shift s;
  s.radius = std::hypot(x - p.cx, y - p.cy);
  const Profile line{p, x, y, (x - p.cx) / s.radius, (y - p.cy) / s.radius};
  float green[kSamples], channel[kSamples];
  line.sample(1, 0, green);
  Step g = profile_step(green);
  if (!g.clean) return s;
  // A step at t0 in a window −R..R leaves an area of R − t0 under the normalised profile.
  const double centre = kReach - normalised_area(green, g);
  if (!(std::fabs(centre) <= kReach / 2)) return s;
  line.sample(1, centre, green);
  g = profile_step(green);
  if (!g.clean) return s;
  for (size_t ch : {size_t{0}, size_t{2}}) {
    double shift = 0;
    for (int pass = 0; pass < kPasses && std::isfinite(shift); ++pass) {
      line.sample(ch, centre + shift, channel);
      const Step c = profile_step(channel);
      shift = c.clean ? shift + profile_shift(green, g, channel, c) : NAN;
      // Out of reach (and no farther than the margin of edge_points allows).
      if (!(std::fabs(shift) <= kReach / 2)) shift = NAN;
    }
    (ch == 0 ? s.red : s.blue) = shift;
  }
  return s;
}

// Width and height that match the pixels (checked without overflow).
bool well_formed(const RgbImage& image) {
  const size_t w = image.width, h = image.height, size = image.pixels.size();
  return w != 0 && h != 0 && size % 3 == 0 && size / 3 % w == 0 && size / 3 / w == h;
}

double median(std::vector<double> v) {
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// shift ≈ s × r by least squares, starting from the median ratio and
// refitted on the points within 2.5 robust deviations of the last fit.
double fit_scale(const std::vector<Shift>& shifts, double Shift::*channel) {
  std::vector<double> r, d, ratio;
  for (const Shift& s : shifts)
    if (std::isfinite(s.*channel)) {
      r.push_back(s.radius);
      d.push_back(s.*channel);
      ratio.push_back(s.*channel / s.radius);
    }
  if (r.size() < kMinPoints) return 0;
  double scale = median(ratio);
  std::vector<double> residual(r.size());
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < r.size(); ++i) residual[i] = std::fabs(d[i] - scale * r[i]);
    // A floor keeps a near-perfect fit from rejecting honest points.
    const double limit = 2.5 * std::max(1.4826 * median(residual), 0.02);
    double rd = 0, rr = 0;
    size_t kept = 0;
    for (size_t i = 0; i < r.size(); ++i)
      if (residual[i] <= limit) {
        rd += r[i] * d[i];
        rr += r[i] * r[i];
        ++kept;
      }
    if (kept < kMinPoints) return 0;
    scale = rd / rr;
  }
  return std::isfinite(scale) ? scale : 0;
}

}  // namespace

std::array<double, 2> estimate_ca_scales(const RgbImage& image) {
  if (!well_formed(image)) return {0, 0};
  const Planes planes = reduced_planes(image);
  const std::vector<size_t> points = edge_points(planes);
  if (points.size() < kMinPoints) return {0, 0};
  std::vector<Shift> shifts(points.size());
  parallel_for(points.size(), 256, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) shifts[i] = measure(planes, points[i]);
  });
  return {fit_scale(shifts, &Shift::red), fit_scale(shifts, &Shift::blue)};
}

}  // namespace pm::pipeline
