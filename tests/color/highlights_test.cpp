#include <gtest/gtest.h>

#include <cmath>

#include "color/cie.h"
#include "rawcolor/highlights.h"

namespace pm {
namespace {

// A horizontal ramp of one colour, brighter to the right, clipped at `clip`.
RgbImage clipped_ramp(size_t w, size_t h, Vec3 colour, float brightest, float clip, RgbImage* truth = nullptr) {
  RgbImage img{w, h, std::vector<float>(w * h * 3)};
  if (truth) *truth = img;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const float v = float(colour[c]) * brightest * float(x + 1) / float(w);
        img.at(x, y)[c] = std::min(v, clip);
        if (truth) truth->at(x, y)[c] = v;
      }
  return img;
}

}  // namespace

TEST(ClipLevels, UnusableMatricesGiveTheDefault) {
  EXPECT_EQ(clip_levels(identity3()), (ClipLevels{1, 1, 1}));
  const Mat3 ill_conditioned{{{1, 1, 1}, {1, 1.0001, 1}, {1, 1, 1.0001}}};
  EXPECT_EQ(clip_levels(ill_conditioned), (ClipLevels{1, 1, 1}));
  EXPECT_EQ(clip_levels(Mat3{{{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}), (ClipLevels{1, 1, 1}));
  // Levels far from the neutral's are refused as a whole.
  EXPECT_EQ(clip_levels(diag3({10, 0.5, 0.5})), (ClipLevels{1, 1, 1}));
  const ClipLevels l = clip_levels(Mat3{{{1.6, -0.4, -0.1}, {-0.2, 1.3, -0.1}, {0.0, -0.3, 1.4}}});
  EXPECT_NEAR(l[0], 1.1 / (3.2 / 3), 1e-6);
  EXPECT_NEAR(l[1], 1.0 / (3.2 / 3), 1e-6);
  EXPECT_NEAR(l[2], 1.1 / (3.2 / 3), 1e-6);
}

TEST(Highlights, WeightsFallBackToEqual) {
  const auto eq = highlight_weights({0, 1, 1});
  for (float v : eq) EXPECT_FLOAT_EQ(v, 1.0f / 3);
  const auto big = highlight_weights({20, 1, 1});
  for (float v : big) EXPECT_FLOAT_EQ(v, 1.0f / 3);
  const auto w = highlight_weights({2, 1, 1});
  EXPECT_FLOAT_EQ(w[0], 0.5f);
  EXPECT_FLOAT_EQ(w[1], 0.25f);
}

TEST(Highlights, ImagesBelowTheRampStayUnchanged) {
  RgbImage img = clipped_ramp(40, 20, {0.9, 0.7, 0.5}, 0.8f, 10.0f);  // peaks at 0.72 < 0.75 × 0.99
  const RgbImage before = img;
  EXPECT_FALSE(reconstruct_highlights(img, {2, 1, 1.5}, 0.99f, {1, 1, 1}));
  EXPECT_EQ(img.pixels, before.pixels);
  // Pixels below the ramp stay exactly as they were even when others are rebuilt.
  RgbImage mixed = clipped_ramp(64, 16, {1.0, 0.6, 0.3}, 2.0f, 1.0f);
  const RgbImage original = mixed;
  EXPECT_TRUE(reconstruct_highlights(mixed, {1, 1, 1}, 0.99f, {1, 1, 1}));
  for (size_t i = 0; i < mixed.pixels.size(); i += 3) {
    if (original.pixels[i] >= 0.74f || original.pixels[i + 1] >= 0.74f || original.pixels[i + 2] >= 0.74f) continue;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(mixed.pixels[i + c], original.pixels[i + c]);
  }
}

TEST(Highlights, RebuildsTheClippedChannelFromTheSurroundingColour) {
  // An orange ramp whose red channel clips first: where only red is clipped,
  // it comes back close to the true red.
  RgbImage truth;
  RgbImage img = clipped_ramp(128, 8, {1.0, 0.6, 0.3}, 1.5f, 1.0f, &truth);
  const RgbImage clipped = img;
  ASSERT_TRUE(reconstruct_highlights(img, {1.5, 1, 2}, 0.99f, {1, 1, 1}));
  int checked = 0;
  for (size_t y = 0; y < img.height; ++y)
    for (size_t x = 0; x < img.width; ++x) {
      const float* t = truth.at(x, y);
      const float* p = img.at(x, y);
      const float* c = clipped.at(x, y);
      for (int k = 0; k < 3; ++k) EXPECT_GE(p[k], c[k]);  // never darker than what the sensor saw
      if (t[0] > 1.02f && t[1] < 0.7f) {
        EXPECT_NEAR(p[0] / p[1], t[0] / t[1], 0.03 * t[0] / t[1]) << x;
        ++checked;
      }
    }
  EXPECT_GT(checked, 10);
}

TEST(Highlights, RebuiltChannelsStayWithinTwoStopsOfTheSensorCeiling) {
  // A deep blue ramp that blows out in every channel: keeping its hue would
  // need a huge blue; the rebuild stops at four times the clip level.
  RgbImage img = clipped_ramp(64, 8, {0.02, 0.1, 1.0}, 60.0f, 1.0f);
  ASSERT_TRUE(reconstruct_highlights(img, {1, 1, 1}, 0.99f, {1, 1, 1}));
  for (float v : img.pixels) EXPECT_LE(v, 4.0f);
}

TEST(Highlights, FullyClippedAreasComeOutNeutralNotMagenta) {
  // A white-balanced grey that blows out in every channel: with camera clipping
  // after white balance, green stops at 1 while red and blue go higher (magenta).
  RgbImage img{32, 32, std::vector<float>(32 * 32 * 3)};
  for (size_t y = 0; y < 32; ++y)
    for (size_t x = 0; x < 32; ++x) {
      const bool blown = x >= 12 && x < 20 && y >= 12 && y < 20;
      float* p = img.at(x, y);
      if (blown)
        p[0] = 1.8f, p[1] = 1.0f, p[2] = 1.4f;
      else
        p[0] = p[1] = p[2] = 0.5f;
    }
  ASSERT_TRUE(reconstruct_highlights(img, {1.8f, 1, 1.4f}, 0.99f, {1, 1, 1}));
  const float* c = img.at(16, 16);
  EXPECT_NEAR(c[1] / c[0], 1.0, 0.02);
  EXPECT_NEAR(c[2] / c[0], 1.0, 0.02);
  EXPECT_EQ(img.at(2, 2)[0], 0.5f);
}

}  // namespace pm
