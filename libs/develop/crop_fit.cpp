#include "develop/crop_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pm::develop {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEdgeTolerance = 1e-9;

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

// A point of the straightened frame in the coordinates of the unturned image,
// relative to its centre.
void unturn(double x, double y, double angle, FrameSize f, double& ux, double& uy) {
  const double t = -angle * kPi / 180, c = std::cos(t), s = std::sin(t);
  const double dx = x - f.w / 2, dy = y - f.h / 2;
  ux = c * dx - s * dy;
  uy = s * dx + c * dy;
}

bool fits(const Box& b, double angle, FrameSize f) {
  const double tol = kEdgeTolerance * std::max(f.w, f.h);
  for (int sx : {-1, 1})
    for (int sy : {-1, 1}) {
      double ux, uy;
      unturn(b.cx + sx * b.a, b.cy + sy * b.b, angle, f, ux, uy);
      if (std::fabs(ux) > f.w / 2 + tol || std::fabs(uy) > f.h / 2 + tol) return false;
    }
  return true;
}

// The largest box of the same proportions about the same centre (about the
// image centre when the box's centre lies outside the turned image).
Box largest(Box b, double angle, FrameSize f) {
  double ax, ay;
  unturn(b.cx, b.cy, angle, f, ax, ay);
  if (std::fabs(ax) > f.w / 2 || std::fabs(ay) > f.h / 2) {
    b.cx = f.w / 2;
    b.cy = f.h / 2;
    ax = ay = 0;
  }
  const double t = -angle * kPi / 180, c = std::cos(t), s = std::sin(t);
  double scale = std::numeric_limits<double>::infinity();
  auto bound = [&](double a0, double d, double half) {
    if (d > 0) scale = std::min(scale, (half - a0) / d);
    else if (d < 0) scale = std::min(scale, (-half - a0) / d);
  };
  for (int sx : {-1, 1})
    for (int sy : {-1, 1}) {
      const double dx = sx * b.a, dy = sy * b.b;
      bound(ax, c * dx - s * dy, f.w / 2);
      bound(ay, s * dx + c * dy, f.h / 2);
    }
  if (!std::isfinite(scale)) scale = 1;
  scale = std::max(scale, 0.0);
  return {b.cx, b.cy, b.a * scale, b.b * scale};
}

bool same(const CropRect& p, const CropRect& q) {
  return std::fabs(p.x0 - q.x0) <= kEdgeTolerance && std::fabs(p.y0 - q.y0) <= kEdgeTolerance &&
         std::fabs(p.x1 - q.x1) <= kEdgeTolerance && std::fabs(p.y1 - q.y1) <= kEdgeTolerance;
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
  if (same(rect_of(largest(b, old_angle, f), f), rect)) return rect_of(largest(b, new_angle, f), f);
  if (fits(b, new_angle, f)) return rect;
  return rect_of(largest(b, new_angle, f), f);
}

}  // namespace pm::develop
