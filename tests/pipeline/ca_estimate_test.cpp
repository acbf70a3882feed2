#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "pipeline/defringe.h"

namespace pm::pipeline {
namespace {

// Concentric rings about the centre, a soft square wave of the radius with a
// 48-pixel period; red and blue are the same rings magnified by 1 + sR and
// 1 + sB, as a lens with lateral chromatic aberration draws them. Coloured
// rings give red half the contrast and blue the opposite polarity; noise is
// Gaussian with the given deviation.
RgbImage rings(size_t w, size_t h, double s_red, double s_blue, bool coloured = false, float noise = 0) {
  RgbImage image{w, h, std::vector<float>(w * h * 3)};
  std::mt19937 rng(3);
  std::normal_distribution<float> grain(0, noise);
  const double cx = static_cast<double>(w) / 2, cy = static_cast<double>(h) / 2;
  auto ring = [](double r) {
    const double wave = std::clamp(3 * std::sin(2 * std::numbers::pi * r / 48), -1.0, 1.0);
    return static_cast<float>(0.15 + 0.3 * (1 + wave));
  };
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const double r = std::hypot(static_cast<double>(x) + 0.5 - cx, static_cast<double>(y) + 0.5 - cy);
      float* p = image.at(x, y);
      p[0] = ring(r / (1 + s_red));
      p[1] = ring(r);
      p[2] = ring(r / (1 + s_blue));
      if (coloured) {
        p[0] = 0.1f + 0.5f * p[0];
        p[2] = 0.9f - p[2];
      }
      if (noise > 0)
        for (int c = 0; c < 3; ++c) p[c] += grain(rng);
    }
  return image;
}

TEST(ChromaticAberrationEstimate, FindsTheScalesOfRedAndBlue) {
  struct Case {
    size_t w, h;
    double red, blue;
    bool coloured;
    float noise;
  };
  // Full size, and pictures large enough to be estimated on a reduced copy.
  const Case cases[] = {{1200, 800, 0.002, -0.0015, false, 0},
                        {1600, 1200, -0.001, 0.0025, false, 0},
                        {3000, 2000, 0.0025, 0.001, true, 0.02f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto s = estimate_ca_scales(rings(c.w, c.h, c.red, c.blue, c.coloured, c.noise));
    EXPECT_NEAR(s[0], c.red, 0.1 * std::fabs(c.red));
    EXPECT_NEAR(s[1], c.blue, 0.1 * std::fabs(c.blue));
  }
}

TEST(ChromaticAberrationEstimate, IsNearZeroWithoutAberrationAndZeroWithoutEdges) {
  const auto clean = estimate_ca_scales(rings(1200, 800, 0, 0, true, 0.01f));
  EXPECT_NEAR(clean[0], 0, 5e-5);
  EXPECT_NEAR(clean[1], 0, 5e-5);
  const RgbImage flat{300, 200, std::vector<float>(300 * 200 * 3, 0.4f)};
  EXPECT_EQ(estimate_ca_scales(flat), (std::array<double, 2>{0, 0}));
  for (const RgbImage& tiny : {RgbImage{}, RgbImage{1, 1, {1, 0, 0}}, RgbImage{5, 3, std::vector<float>(2)},
                               RgbImage{std::numeric_limits<size_t>::max() / 4 + 1, 4, {}}})
    EXPECT_EQ(estimate_ca_scales(tiny), (std::array<double, 2>{0, 0}));
}

}  // namespace
}  // namespace pm::pipeline
