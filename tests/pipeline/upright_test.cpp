// The line-segment detector, the levelling tilt and the Upright corrections on
// drawn pictures whose lines are known exactly.
#include "pipeline/upright.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numbers>

namespace pm::pipeline {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

// A picture of `inside` (1 inside, 0 outside, at a point in pixels), drawn
// dark-on-light with 4 × 4 samples per pixel.
Plane draw(size_t w, size_t h, const std::function<bool(double, double)>& inside) {
  Plane p(w, h);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      int hits = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) hits += inside(double(x) + (i + 0.5) / 4, double(y) + (j + 0.5) / 4);
      p.row(y)[x] = float(0.8 - 0.6 * hits / 16.0);
    }
  return p;
}

// A segment's direction in degrees, 0 … 180 (y down).
double direction(double x0, double y0, double x1, double y1) {
  double a = std::atan2(y1 - y0, x1 - x0) / kDeg;
  if (a < 0) a += 180;
  if (a >= 180) a -= 180;
  return a;
}
double direction(const LineSegment& s) { return direction(s.x0, s.y0, s.x1, s.y1); }
double angle_between(double a, double b) {
  const double d = std::fmod(std::abs(a - b), 180.0);
  return std::min(d, 180 - d);
}

TEST(LineSegments, FindADrawnRectanglesFourSides) {
  // A 240 × 140 rectangle turned by 10° about (200, 150).
  const double turn = 10 * kDeg, c = std::cos(turn), s = std::sin(turn);
  const Plane picture = draw(400, 300, [&](double x, double y) {
    const double dx = x - 200, dy = y - 150;
    return std::abs(c * dx + s * dy) <= 120 && std::abs(-s * dx + c * dy) <= 70;
  });
  const auto segments = detect_segments(picture);
  ASSERT_EQ(segments.size(), 4u);
  struct Side {
    double mx, my, angle, length;
  };
  const Side sides[] = {{200 - 70 * -s, 150 - 70 * c, 10, 240}, {200 + 70 * -s, 150 + 70 * c, 10, 240},
                        {200 - 120 * c, 150 - 120 * s, 100, 140}, {200 + 120 * c, 150 + 120 * s, 100, 140}};
  for (const Side& side : sides) {
    const LineSegment* found = nullptr;
    for (const auto& seg : segments)
      if (std::hypot((seg.x0 + seg.x1) / 2 - side.mx, (seg.y0 + seg.y1) / 2 - side.my) < 4) found = &seg;
    ASSERT_NE(found, nullptr) << "side at " << side.mx << ", " << side.my;
    EXPECT_LT(angle_between(direction(*found), side.angle), 0.3);
    EXPECT_NEAR(found->length(), side.length, 0.08 * side.length);
  }
}

TEST(LineSegments, LargeDamagedAndBlankPlanesAreSafe) {
  EXPECT_TRUE(detect_segments(Plane(400, 300)).empty());
  Plane odd(4000, 2);  // reduced below three rows
  EXPECT_TRUE(detect_segments(odd).empty());
  Plane wrong(10, 10);
  wrong.values.resize(50);
  EXPECT_TRUE(detect_segments(wrong).empty());
  // A large picture is searched reduced; its segments come back in its own pixels.
  Plane big = draw(2400, 1200, [](double x, double) { return x > 1200; });
  big.row(5)[7] = std::numeric_limits<float>::quiet_NaN();
  const auto segments = detect_segments(big);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR((segments[0].x0 + segments[0].x1) / 2, 1200, 4);
  EXPECT_GT(segments[0].length(), 1100);
}

TEST(AutoStraighten, MeasuresTheTiltOfDrawnLines) {
  // Dark bands turned by +3° (clockwise as shown), and the same bands upright.
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical);
    const double t = 3 * kDeg, c = std::cos(t), s = std::sin(t);
    const Plane picture = draw(480, 320, [&](double x, double y) {
      const double dx = x - 240, dy = y - 160;
      const double across = vertical ? c * dx + s * dy : -s * dx + c * dy;
      return std::fmod(std::abs(across) + 1000, 60) < 25;
    });
    const auto tilt = straighten_tilt(detect_segments(picture));
    ASSERT_TRUE(tilt);
    EXPECT_NEAR(*tilt, 3, 0.15);
  }
  EXPECT_FALSE(straighten_tilt(detect_segments(Plane(480, 320))));
}

TEST(AutoStraighten, FamilyMedianAndLimits) {
  auto at = [](double degrees, double length, double x = 0) {
    return LineSegment{x, 0, x + length * std::cos(degrees * kDeg), length * std::sin(degrees * kDeg)};
  };
  struct Case {
    const char* what;
    std::vector<LineSegment> segments;
    std::optional<double> tilt;
  };
  const Case cases[] = {
      {"verticals are used when at least half as long as the horizontals",
       {at(92, 51), at(92, 51), at(92, 51), at(-1, 100), at(-1, 100), at(-1, 100)}, 2.0},
      {"else the horizontals", {at(92, 40), at(92, 40), at(92, 40), at(-1, 100), at(-1, 100), at(-1, 100)}, -1.0},
      {"segments beyond 2° of the median are left out",
       {at(1, 100), at(1.5, 100), at(0.5, 100), at(20, 150), at(-30, 10)}, 1.0},
      {"fewer than three agree", {at(1, 100), at(1, 100), at(8, 100), at(-8, 100)}, std::nullopt},
      {"more than 10°", {at(12, 100), at(12, 100), at(12, 100)}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto tilt = straighten_tilt(c.segments);
    ASSERT_EQ(tilt.has_value(), c.tilt.has_value());
    if (tilt) {
      EXPECT_NEAR(*tilt, *c.tilt, 1e-9);
    }
  }
}

// A facade of 6 × 4 windows in centred coordinates, photographed by a camera
// turned by `m` (scene → picture, centred coordinates of a w × h picture).
struct Facade {
  size_t w = 480, h = 360;
  Homography m;
  Plane picture;

  explicit Facade(const Homography& camera) : m(camera) {
    Homography to_scene = kIdentityHomography;
    EXPECT_TRUE(invert(m, to_scene));
    const double s = double(std::max(w, h)) / 2;
    picture = draw(w, h, [&](double x, double y) {
      const auto q = apply(to_scene, (x - double(w) / 2) / s, (y - double(h) / 2) / s);
      if (std::abs(q[0]) > 0.9 || std::abs(q[1]) > 0.6) return false;
      const double cx = std::fmod(q[0] + 0.9, 0.3), cy = std::fmod(q[1] + 0.6, 0.3);
      return cx > 0.06 && cx < 0.24 && cy > 0.06 && cy < 0.24;
    });
  }

  // The direction (degrees, 0 … 180) of the scene line from a to b after the
  // correction `u` (corrected → picture).
  double corrected(const Homography& u, std::array<double, 2> a, std::array<double, 2> b) const {
    Homography back = kIdentityHomography;
    EXPECT_TRUE(invert(u, back));
    const auto pa = apply(back, apply(m, a[0], a[1])[0], apply(m, a[0], a[1])[1]);
    const auto pb = apply(back, apply(m, b[0], b[1])[0], apply(m, b[0], b[1])[1]);
    return direction(pa[0], pa[1], pb[0], pb[1]);
  }
};

// K R K⁻¹ for f = 1.5 with R turning by `tilt` about x, `yaw` about y, `roll` about z (degrees).
Homography camera(double tilt, double yaw, double roll) {
  const double a = tilt * kDeg, b = yaw * kDeg, g = roll * kDeg;
  const Homography rx{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
  const Homography ry{std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
  const Homography rz{std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1};
  const Homography r = multiply(rz, multiply(ry, rx));
  const double f = 1.5;
  return {r[0], r[1], r[2] * f, r[3], r[4], r[5] * f, r[6] / f, r[7] / f, r[8]};
}

// Upright full straightens verticals and horizontals within 0.5°, vertical and
// auto (within its limits) the verticals, on facades seen from below, from the
// side and turned; level takes out a camera's roll.
TEST(Upright, FullAndVerticalStraightenAWarpedFacade) {
  const std::array<double, 3> views[] = {{10, 0, 0}, {8, 12, 2}, {-6, -9, -3}, {0, 0, 4}};
  for (const auto& v : views) {
    SCOPED_TRACE(testing::Message() << "tilt " << v[0] << " yaw " << v[1] << " roll " << v[2]);
    const Facade facade(camera(v[0], v[1], v[2]));
    const auto segments = detect_segments(facade.picture);
    const double w = double(facade.w), h = double(facade.h);
    // Uncorrected, the outer verticals lean.
    EXPECT_GT(angle_between(facade.corrected(kIdentityHomography, {0.84, -0.6}, {0.84, 0.6}), 90), 1);
    for (const auto mode : {develop::Upright::full, develop::Upright::vertical, develop::Upright::auto_}) {
      const auto u = upright_analysis(segments, mode, w, h);
      ASSERT_TRUE(u) << develop::to_text(mode);
      for (double x : {-0.84, -0.36, 0.36, 0.84})
        EXPECT_LT(angle_between(facade.corrected(*u, {x, -0.6}, {x, 0.6}), 90), 0.5) << develop::to_text(mode) << x;
      if (mode == develop::Upright::full) {
        for (double y : {-0.54, 0.0, 0.54})
          EXPECT_LT(angle_between(facade.corrected(*u, {-0.9, y}, {0.9, y}), 0), 0.5) << y;
      }
      // The centre stays where it was.
      const auto centre = apply(*u, 0, 0);
      EXPECT_NEAR(centre[0], 0, 1e-9);
      EXPECT_NEAR(centre[1], 0, 1e-9);
    }
  }
  const Facade rolled(camera(0, 0, 4));
  const auto level = upright_analysis(detect_segments(rolled.picture), develop::Upright::level, 480, 360);
  ASSERT_TRUE(level);
  EXPECT_LT(angle_between(rolled.corrected(*level, {-0.9, 0.3}, {0.9, 0.3}), 0), 0.5);
  EXPECT_LT(angle_between(rolled.corrected(*level, {0.6, -0.6}, {0.6, 0.6}), 90), 0.5);
  EXPECT_FALSE(upright_analysis({}, develop::Upright::full, 480, 360));
  EXPECT_FALSE(upright_analysis(detect_segments(Plane(480, 360)), develop::Upright::auto_, 480, 360));
}

TEST(Upright, GuidesBecomeVerticalAndLevel) {
  const Facade facade(camera(12, 5, 2));
  const double w = double(facade.w), h = double(facade.h), s = std::max(w, h) / 2;
  // Two scene verticals, as drawn by the user on the picture (normalised 0 … 1).
  auto normalised = [&](double x, double y) {
    const auto p = apply(facade.m, x, y);
    return develop::Point{(w / 2 + s * p[0]) / w, (h / 2 + s * p[1]) / h};
  };
  std::vector<std::array<develop::Point, 2>> guides{{normalised(-0.8, -0.5), normalised(-0.8, 0.5)},
                                                    {normalised(0.7, 0.4), normalised(0.7, -0.4)}};
  const auto u = upright_from_guides(guides, w, h);
  ASSERT_TRUE(u);
  for (double x : {-0.8, 0.7}) EXPECT_LT(angle_between(facade.corrected(*u, {x, -0.6}, {x, 0.6}), 90), 1e-6);
  // With two level guides as well, both families come out exact.
  auto both = guides;
  both.push_back({normalised(-0.7, -0.45), normalised(0.8, -0.45)});
  both.push_back({normalised(0.6, 0.5), normalised(-0.5, 0.5)});
  const auto full = upright_from_guides(both, w, h);
  ASSERT_TRUE(full);
  for (double x : {-0.8, 0.7}) EXPECT_LT(angle_between(facade.corrected(*full, {x, -0.6}, {x, 0.6}), 90), 1e-6);
  for (double y : {-0.45, 0.5}) EXPECT_LT(angle_between(facade.corrected(*full, {-0.9, y}, {0.9, y}), 0), 1e-6);
  // A single guide is made vertical by turning the picture.
  guides.resize(1);
  const auto turned = upright_from_guides(guides, w, h);
  ASSERT_TRUE(turned);
  EXPECT_LT(angle_between(facade.corrected(*turned, {-0.8, -0.5}, {-0.8, 0.5}), 90), 1e-6);
  EXPECT_FALSE(upright_from_guides({}, w, h));
  EXPECT_FALSE(upright_from_guides({{develop::Point{0.5, 0.5}, develop::Point{0.5, 0.5}}}, w, h));
}

}  // namespace
}  // namespace pm::pipeline
