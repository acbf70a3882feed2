#include "develop/crop_fit.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace pm::develop {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEdgeTolerance = 1e-9;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Box {
  double cx, cy, a, b;  // centre and half sizes, in pixels
};

Box box_of(const CropRect& r, FrameSize f) {
  return {(r.x0 + r.x1) / 2 * f.w, (r.y0 + r.y1) / 2 * f.h, std::fabs(r.x1 - r.x0) / 2 * f.w,
          std::fabs(r.y1 - r.y0) / 2 * f.h};
}

CropRect rect_of(const Box& b, FrameSize f) {
  return {(b.cx - b.a) / f.w, (b.cy - b.b) / f.h, (b.cx + b.a) / f.w, (b.cy + b.b) / f.h};
}

// The turn that takes an offset from the centre of the straightened frame to
// the unturned image: (c dx − s dy, s dx + c dy).
struct Turn {
  double c, s;
};

Turn turn_of(double angle) {
  const double t = -angle * kPi / 180;
  return {std::cos(t), std::sin(t)};
}

// An offset (dx, dy) from the frame's centre lies inside the turned image and
// inside the frame.
bool inside(double dx, double dy, Turn t, FrameSize f, double tol) {
  return std::fabs(t.c * dx - t.s * dy) <= f.w / 2 + tol && std::fabs(t.s * dx + t.c * dy) <= f.h / 2 + tol &&
         std::fabs(dx) <= f.w / 2 + tol && std::fabs(dy) <= f.h / 2 + tol;
}

double tolerance(FrameSize f) { return kEdgeTolerance * std::max(f.w, f.h); }

bool fits(const Box& b, double angle, FrameSize f) {
  const Turn t = turn_of(angle);
  for (int sx : {-1, 1})
    for (int sy : {-1, 1})
      if (!inside(b.cx + sx * b.a - f.w / 2, b.cy + sy * b.b - f.h / 2, t, f, tolerance(f))) return false;
  return true;
}

// The largest box of the same proportions about the same centre (about the
// image centre when the box's centre lies outside the turned image).
Box largest(Box b, double angle, FrameSize f) {
  const Turn t = turn_of(angle);
  double ox = b.cx - f.w / 2, oy = b.cy - f.h / 2;
  if (!inside(ox, oy, t, f, 0)) {
    b.cx = f.w / 2;
    b.cy = f.h / 2;
    ox = oy = 0;
  }
  const double ux = t.c * ox - t.s * oy, uy = t.s * ox + t.c * oy;
  double scale = kInf;
  auto bound = [&](double a0, double d, double half) {
    if (d > 0) scale = std::min(scale, (half - a0) / d);
    else if (d < 0) scale = std::min(scale, (-half - a0) / d);
  };
  for (int sx : {-1, 1})
    for (int sy : {-1, 1}) {
      const double dx = sx * b.a, dy = sy * b.b;
      bound(ux, t.c * dx - t.s * dy, f.w / 2);
      bound(uy, t.s * dx + t.c * dy, f.h / 2);
      bound(ox, dx, f.w / 2);
      bound(oy, dy, f.h / 2);
    }
  if (!std::isfinite(scale)) scale = 1;
  scale = std::max(scale, 0.0);
  return {b.cx, b.cy, b.a * scale, b.b * scale};
}

bool same(const CropRect& p, const CropRect& q) {
  return std::fabs(p.x0 - q.x0) <= kEdgeTolerance && std::fabs(p.y0 - q.y0) <= kEdgeTolerance &&
         std::fabs(p.x1 - q.x1) <= kEdgeTolerance && std::fabs(p.y1 - q.y1) <= kEdgeTolerance;
}

bool is_largest(const Box& b, const CropRect& rect, double angle, FrameSize f) {
  return same(rect_of(largest(b, angle, f), f), rect);
}

// ---- dragging ----
//
// A drag moves one to four edges of the frame by amounts linear in one or two
// parameters p (pixels). Every condition on the result (each corner inside the
// turned image and the frame, the smallest crop) is then a half-plane in p, so
// the allowed drags form an interval or a convex polygon, and the drag the
// pointer asks for is taken to its nearest allowed point: the frame stops at
// an edge and slides along it.

using Vec = std::array<double, 2>;

struct HalfPlane {
  Vec a;
  double b;  // a · p ≤ b
};

// The frame in pixels as a function of p: edge i (x0, y0, x1, y1) = base[i] + grad[i] · p.
struct Frame {
  std::array<double, 4> base{};
  std::array<Vec, 4> grad{};
};

double dot(const Vec& u, const Vec& v) { return u[0] * v[0] + u[1] * v[1]; }

std::vector<HalfPlane> conditions(const Frame& r, double angle, FrameSize f, std::optional<Vec> smallest) {
  const Turn t = turn_of(angle);
  std::vector<HalfPlane> out;
  // −half ≤ v0 + g · p ≤ half, with no tolerance: a frame held to proportions
  // ends exactly on the edge.
  auto within = [&](double v0, const Vec& g, double half) {
    out.push_back({g, half - v0});
    out.push_back({{-g[0], -g[1]}, half + v0});
  };
  for (int i : {0, 2})
    for (int j : {1, 3}) {
      const double dx = r.base[i] - f.w / 2, dy = r.base[j] - f.h / 2;
      const Vec& gx = r.grad[i];
      const Vec& gy = r.grad[j];
      within(t.c * dx - t.s * dy, {t.c * gx[0] - t.s * gy[0], t.c * gx[1] - t.s * gy[1]}, f.w / 2);
      within(t.s * dx + t.c * dy, {t.s * gx[0] + t.c * gy[0], t.s * gx[1] + t.c * gy[1]}, f.h / 2);
      within(dx, gx, f.w / 2);
      within(dy, gy, f.h / 2);
    }
  if (smallest) {
    for (int axis : {0, 1}) {
      const Vec& lo = r.grad[axis];
      const Vec& hi = r.grad[axis + 2];
      out.push_back({{lo[0] - hi[0], lo[1] - hi[1]}, r.base[axis + 2] - r.base[axis] - (*smallest)[axis]});
    }
  }
  return out;
}

// A half-plane that no longer depends on p holds everywhere or nowhere.
bool flat(const HalfPlane& h) { return std::fabs(h.a[0]) <= 1e-12 && std::fabs(h.a[1]) <= 1e-12; }

std::optional<double> nearest_on_line(const std::vector<HalfPlane>& hs, double want, double tol) {
  double lo = -kInf, hi = kInf;
  for (const auto& h : hs) {
    if (flat(h)) {
      if (h.b < -tol) return std::nullopt;
    } else if (std::fabs(h.a[0]) > 1e-12) {
      if (h.a[0] > 0) hi = std::min(hi, h.b / h.a[0]);
      else lo = std::max(lo, h.b / h.a[0]);
    }
  }
  if (lo > hi) return std::nullopt;
  return std::clamp(want, lo, hi);
}

Vec nearest_on_segment(const Vec& p, const Vec& a, const Vec& b) {
  const Vec ab{b[0] - a[0], b[1] - a[1]};
  const double len = dot(ab, ab);
  const double t = len > 0 ? std::clamp(dot({p[0] - a[0], p[1] - a[1]}, ab) / len, 0.0, 1.0) : 0.0;
  return {a[0] + t * ab[0], a[1] + t * ab[1]};
}

std::optional<Vec> nearest_in_plane(const std::vector<HalfPlane>& hs, const Vec& want, double reach, double tol) {
  std::vector<Vec> poly = {{-reach, -reach}, {reach, -reach}, {reach, reach}, {-reach, reach}};
  for (const auto& h : hs) {
    if (flat(h)) {
      if (h.b < -tol) return std::nullopt;
      continue;
    }
    std::vector<Vec> kept;
    for (size_t i = 0; i < poly.size(); ++i) {
      const Vec& p = poly[i];
      const Vec& q = poly[(i + 1) % poly.size()];
      const double dp = dot(h.a, p) - h.b, dq = dot(h.a, q) - h.b;
      if (dp <= 0) kept.push_back(p);
      if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) {
        const double s = dp / (dp - dq);
        kept.push_back({p[0] + s * (q[0] - p[0]), p[1] + s * (q[1] - p[1])});
      }
    }
    poly = std::move(kept);
    if (poly.empty()) return std::nullopt;
  }
  if (std::all_of(hs.begin(), hs.end(), [&](const HalfPlane& h) { return dot(h.a, want) <= h.b; })) return want;
  Vec best = poly.front();
  double best_d = kInf;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Vec c = nearest_on_segment(want, poly[i], poly[(i + 1) % poly.size()]);
    const double d = (c[0] - want[0]) * (c[0] - want[0]) + (c[1] - want[1]) * (c[1] - want[1]);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

bool moves_right(CropHandle h) { return h == CropHandle::topRight || h == CropHandle::bottomRight; }
bool moves_bottom(CropHandle h) { return h == CropHandle::bottomLeft || h == CropHandle::bottomRight; }
bool is_corner(CropHandle h) {
  return h == CropHandle::topLeft || h == CropHandle::topRight || h == CropHandle::bottomRight ||
         h == CropHandle::bottomLeft;
}

// The free drag of a handle: each edge it holds follows the pointer.
Frame free_frame(CropHandle h, const std::array<double, 4>& s, const Vec& d, Vec& want, int& dims) {
  Frame r;
  r.base = s;
  want = d;
  dims = 2;
  switch (h) {
    case CropHandle::move:
      r.grad[0] = r.grad[2] = {1, 0};
      r.grad[1] = r.grad[3] = {0, 1};
      break;
    case CropHandle::topLeft:
    case CropHandle::topRight:
    case CropHandle::bottomRight:
    case CropHandle::bottomLeft:
      r.grad[moves_right(h) ? 2 : 0] = {1, 0};
      r.grad[moves_bottom(h) ? 3 : 1] = {0, 1};
      break;
    case CropHandle::top:
    case CropHandle::bottom:
      r.grad[h == CropHandle::top ? 1 : 3] = {1, 0};
      want = {d[1], 0};
      dims = 1;
      break;
    case CropHandle::left:
    case CropHandle::right:
      r.grad[h == CropHandle::left ? 0 : 2] = {1, 0};
      want = {d[0], 0};
      dims = 1;
      break;
  }
  return r;
}

// The drag of a handle with fixed proportions `ratio`: one parameter, the
// frame's height for a corner or a top/bottom handle, its width for a side one.
Frame ratio_frame(CropHandle h, const std::array<double, 4>& s, const Vec& d, double ratio, double& want) {
  Frame r;
  if (is_corner(h)) {
    const double sx = moves_right(h) ? 1 : -1, sy = moves_bottom(h) ? 1 : -1;
    const Vec fixed{sx > 0 ? s[0] : s[2], sy > 0 ? s[1] : s[3]};
    const Vec moving{sx > 0 ? s[2] : s[0], sy > 0 ? s[3] : s[1]};
    r.base = {fixed[0], fixed[1], fixed[0], fixed[1]};
    r.grad[sx > 0 ? 2 : 0] = {sx * ratio, 0};
    r.grad[sy > 0 ? 3 : 1] = {sy, 0};
    // The pointer's corner taken onto the diagonal the corner can follow.
    const Vec u{sx * ratio, sy};
    const Vec v{moving[0] + d[0] - fixed[0], moving[1] + d[1] - fixed[1]};
    want = dot(u, v) / dot(u, u);
  } else if (h == CropHandle::top || h == CropHandle::bottom) {
    const double cx = (s[0] + s[2]) / 2, height = s[3] - s[1];
    const bool top = h == CropHandle::top;
    r.base = {cx, top ? s[3] : s[1], cx, top ? s[3] : s[1]};
    r.grad[0] = {-ratio / 2, 0};
    r.grad[2] = {ratio / 2, 0};
    r.grad[top ? 1 : 3] = {top ? -1.0 : 1.0, 0};
    want = top ? height - d[1] : height + d[1];
  } else {
    const double cy = (s[1] + s[3]) / 2, width = s[2] - s[0];
    const bool left = h == CropHandle::left;
    r.base = {left ? s[2] : s[0], cy, left ? s[2] : s[0], cy};
    r.grad[1] = {-0.5 / ratio, 0};
    r.grad[3] = {0.5 / ratio, 0};
    r.grad[left ? 0 : 2] = {left ? -1.0 : 1.0, 0};
    want = left ? width - d[0] : width + d[0];
  }
  return r;
}

}  // namespace

FrameSize oriented_size(const DevelopSettings& s, double width, double height) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return {1, 1};
  const bool quarter = s.orientation == Orientation::Transpose || s.orientation == Orientation::Rotate90 ||
                       s.orientation == Orientation::Transverse || s.orientation == Orientation::Rotate270;
  return quarter ? FrameSize{height, width} : FrameSize{width, height};
}

CropRect refit_crop(const CropRect& rect, double old_angle, double new_angle, FrameSize f) {
  const Box b = box_of(rect, f);
  if (!(b.a > 0) || !(b.b > 0)) return rect;
  if (is_largest(b, rect, old_angle, f)) return rect_of(largest(b, new_angle, f), f);
  if (fits(b, new_angle, f)) return rect;
  return rect_of(largest(b, new_angle, f), f);
}

CropRect fit_crop(const CropRect& rect, double angle, FrameSize f) {
  const Box b = box_of(rect, f);
  if (!(b.a > 0) || !(b.b > 0) || fits(b, angle, f)) return rect;
  return rect_of(largest(b, angle, f), f);
}

double crop_ratio(const CropRect& r, FrameSize f) {
  const double w = std::fabs(r.x1 - r.x0) * f.w, h = std::fabs(r.y1 - r.y0) * f.h;
  return w > 0 && h > 0 ? w / h : 0;
}

CropRect reshape_crop(const CropRect& rect, double angle, double ratio, FrameSize f) {
  const Box b = box_of(rect, f);
  if (!(b.a > 0) || !(b.b > 0) || !(ratio > 0) || !std::isfinite(ratio) || std::fabs(b.a / b.b - ratio) <= 1e-6 * ratio)
    return fit_crop(rect, angle, f);
  if (is_largest(b, rect, angle, f)) return rect_of(largest({b.cx, b.cy, ratio, 1}, angle, f), f);
  const double half_h = std::sqrt(b.a * b.b / ratio);
  const Box n{b.cx, b.cy, ratio * half_h, half_h};
  return rect_of(fits(n, angle, f) ? n : largest(n, angle, f), f);
}

bool below_smallest_crop(const CropRect& r, FrameSize f) {
  const double smallest = kSmallestCropPercent / 100 * std::min(f.w, f.h) * (1 - kEdgeTolerance);
  return std::fabs(r.x1 - r.x0) * f.w < smallest || std::fabs(r.y1 - r.y0) * f.h < smallest;
}

std::optional<CropHandle> crop_handle_from_text(std::string_view s) {
  static constexpr std::string_view kNames[] = {"topLeft", "topRight", "bottomRight", "bottomLeft", "top",
                                                "right",   "bottom",   "left",        "move"};
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == s) return static_cast<CropHandle>(i);
  return std::nullopt;
}

CropRect drag_crop(const CropRect& start, double angle, const CropDrag& drag, FrameSize f) {
  const CropRect fitted = fit_crop(start, angle, f);
  const std::array<double, 4> s = {fitted.x0 * f.w, fitted.y0 * f.h, fitted.x1 * f.w, fitted.y1 * f.h};
  // A pointer far outside the frame asks for no more than one at its edge.
  const double reach = 4 * (f.w + f.h);
  const Vec d = {std::clamp((drag.to.x - drag.from.x) * f.w, -reach, reach),
                 std::clamp((drag.to.y - drag.from.y) * f.h, -reach, reach)};
  const double smallest = kSmallestCropPercent / 100 * std::min(f.w, f.h);
  const bool sized = drag.handle != CropHandle::move;
  const std::optional<Vec> limit = sized ? std::optional<Vec>(Vec{smallest, smallest}) : std::nullopt;
  const bool keeps_ratio = sized && drag.ratio && *drag.ratio > 0 && std::isfinite(*drag.ratio);

  Frame r;
  Vec want{};
  int dims = 1;
  if (keeps_ratio) r = ratio_frame(drag.handle, s, d, *drag.ratio, want[0]);
  else r = free_frame(drag.handle, s, d, want, dims);
  const auto hs = conditions(r, angle, f, limit);
  Vec p{};
  if (dims == 1) {
    auto t = nearest_on_line(hs, want[0], tolerance(f));
    if (!t) return fitted;
    p = {*t, 0};
  } else {
    auto q = nearest_in_plane(hs, want, 2 * reach, tolerance(f));
    if (!q) return fitted;
    p = *q;
  }
  std::array<double, 4> e{};
  for (int i = 0; i < 4; ++i) e[i] = r.base[i] + dot(r.grad[i], p);
  // Rounding may leave an edge a hair beyond the frame.
  auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return {unit(e[0] / f.w), unit(e[1] / f.h), unit(e[2] / f.w), unit(e[3] / f.h)};
}

std::array<uint64_t, 2> whole_ratio(double ratio) {
  constexpr double kLargest = 1e6;
  // Convergents h/k of the continued fraction of the ratio.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0, x = ratio;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    const double h2 = a * h1 + h0, k2 = a * k1 + k0;
    if (h2 > kLargest || k2 > kLargest) break;
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    if (k1 >= 1 && std::fabs(h1 / k1 - ratio) <= 1e-9 * ratio) break;
    const double rest = x - a;
    if (!(rest > 0)) break;
    x = 1 / rest;
  }
  if (h1 < 1 || k1 < 1) {
    const auto most = uint64_t(kLargest);
    return ratio >= 1 ? std::array<uint64_t, 2>{most, 1} : std::array<uint64_t, 2>{1, most};
  }
  return {uint64_t(h1), uint64_t(k1)};
}

}  // namespace pm::develop
