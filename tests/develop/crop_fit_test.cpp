// Crop maths beyond the angle refit: dragging the handles of a turned crop,
// reshaping it to an aspect, and ratios as whole numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "develop/crop_fit.h"

namespace pm::develop {
namespace {

constexpr FrameSize kFrame{6000, 4000};

// How far the crop reaches towards the edges of the image turned by `angle`
// and of the frame: at most 1 when it lies inside, 1 when it touches an edge.
double reach(const CropRect& r, double angle, FrameSize f) {
  const double t = -angle * 3.14159265358979323846 / 180;
  double most = 0;
  for (double x : {r.x0 * f.w, r.x1 * f.w})
    for (double y : {r.y0 * f.h, r.y1 * f.h}) {
      const double dx = x - f.w / 2, dy = y - f.h / 2;
      most = std::max({most, std::fabs(std::cos(t) * dx - std::sin(t) * dy) / (f.w / 2),
                       std::fabs(std::sin(t) * dx + std::cos(t) * dy) / (f.h / 2), std::fabs(dx) / (f.w / 2),
                       std::fabs(dy) / (f.h / 2)});
    }
  return most;
}

bool at_smallest(const CropRect& r, FrameSize f) {
  const double smallest = kSmallestCropPercent / 100 * std::min(f.w, f.h);
  return std::fabs((r.x1 - r.x0) * f.w - smallest) < 1e-6 || std::fabs((r.y1 - r.y0) * f.h - smallest) < 1e-6;
}

TEST(CropDrag, EveryHandleStaysInsideTheTurnedImageAndKeepsWhatItShould) {
  const CropRect start{0.35, 0.35, 0.65, 0.65};
  const Point pulls[] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}, {0.5, -5}, {5, 0.5}, {0.5, 5}, {-5, 0.5}, {0.8, -4}};
  for (double angle : {0.0, 10.0, -30.0})
    for (int h = 0; h <= 8; ++h)
      for (std::optional<double> ratio : {std::optional<double>(), std::optional<double>(1.5), std::optional<double>(0.5)})
        for (const Point& to : pulls) {
          const CropHandle handle = static_cast<CropHandle>(h);
          const CropRect r = drag_crop(start, angle, {handle, {0.5, 0.5}, to, ratio}, kFrame);
          const std::string what = "angle " + std::to_string(angle) + " handle " + std::to_string(h) + " ratio " +
                                   std::to_string(ratio.value_or(0)) + " to " + std::to_string(to.x) + "," +
                                   std::to_string(to.y);
          // Inside, and pulled far away it goes as far as it can: against an
          // edge or down to the smallest crop (a corner held to a ratio
          // follows only the part of the pull along its diagonal).
          EXPECT_LE(reach(r, angle, kFrame), 1 + 1e-9) << what;
          const bool ratio_corner = ratio && h < 4;
          const bool far = std::fabs(to.x - 0.5) > 1 && std::fabs(to.y - 0.5) > 1 && !ratio_corner;
          EXPECT_TRUE(!far || reach(r, angle, kFrame) > 1 - 1e-9 || at_smallest(r, kFrame)) << what;
          EXPECT_FALSE(below_smallest_crop(r, kFrame)) << what;
          const std::array<double, 4> edges = {r.x0, r.y0, r.x1, r.y1}, before = {start.x0, start.y0, start.x1, start.y1};
          if (handle == CropHandle::move) {
            EXPECT_NEAR(edges[2] - edges[0], 0.3, 1e-12) << what;
            EXPECT_NEAR(edges[3] - edges[1], 0.3, 1e-12) << what;
            continue;
          }
          EXPECT_TRUE(!ratio || std::fabs(crop_ratio(r, kFrame) - *ratio) < 1e-9) << what;
          // The edges the handle holds (x0, y0, x1, y1) move; the others stay,
          // but with a ratio a side handle keeps the centre of its edge instead
          // of the two edges beside it.
          static constexpr std::array<std::array<bool, 4>, 8> kHeld = {{{true, true, false, false},
                                                                      {false, true, true, false},
                                                                      {false, false, true, true},
                                                                      {true, false, false, true},
                                                                      {false, true, false, false},
                                                                      {false, false, true, false},
                                                                      {false, false, false, true},
                                                                      {true, false, false, false}}};
          const auto& held = kHeld[h];
          const bool side = h >= 4;
          const int across = held[0] || held[2] ? 1 : 0;  // the axis a side handle's edge lies along
          for (int i = 0; i < 4; ++i) {
            const bool centred = ratio && side && i % 2 == across;
            if (centred) {
              EXPECT_NEAR(edges[i] + edges[(i + 2) % 4], 1, 1e-12) << what;
            } else if (!held[i]) {
              EXPECT_DOUBLE_EQ(edges[i], before[i]) << what << " edge " << i;
            }
          }
        }
}

TEST(CropDrag, AStartOutsideIsFittedAndAPointerFarAwayStaysFinite) {
  const CropRect r = drag_crop({-1, -1, 2, 2}, 20, {CropHandle::move, {0, 0}, {1e300, -1e300}, std::nullopt}, kFrame);
  EXPECT_LE(reach(r, 20, kFrame), 1 + 1e-9);
  EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y1));
  EXPECT_NEAR(crop_ratio(r, kFrame), 1.5, 1e-9);
}

TEST(CropFit, ReshapingTheLargestCropGivesTheLargestOfTheNewAspect) {
  const CropRect tilted = refit_crop({0, 0, 1, 1}, 0, 10, kFrame);
  const CropRect square = reshape_crop(tilted, 10, 1, kFrame);
  EXPECT_NEAR(crop_ratio(square, kFrame), 1, 1e-9);
  EXPECT_NEAR(reach(square, 10, kFrame), 1, 1e-9);
  EXPECT_NEAR(square.x0 + square.x1, 1, 1e-12);
  EXPECT_NEAR(square.y0 + square.y1, 1, 1e-12);
  // Proportions it already has leave it alone.
  EXPECT_EQ(reshape_crop(tilted, 10, crop_ratio(tilted, kFrame) * (1 + 1e-7), kFrame), tilted);
}

TEST(CropFit, RatiosAsWholeNumbers) {
  const struct {
    double ratio;
    std::array<uint64_t, 2> whole;
  } cases[] = {{1.5, {3, 2}},     {8.5 / 11, {17, 22}},  {16.0 / 9, {16, 9}},         {1.0 / 3, {1, 3}},
               {1, {1, 1}},       {6000.0 / 4001, {6000, 4001}}, {1e-9, {1, 1000000}}, {1e9, {1000000, 1}}};
  for (const auto& c : cases) EXPECT_EQ(whole_ratio(c.ratio), c.whole) << c.ratio;
  const auto pi = whole_ratio(3.14159265358979323846);
  EXPECT_LE(std::max(pi[0], pi[1]), 1000000u);
  EXPECT_NEAR(double(pi[0]) / double(pi[1]), 3.14159265358979323846, 1e-9);
}

}  // namespace
}  // namespace pm::develop
