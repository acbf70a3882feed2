// The tone LUT in its variants.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/tone_lut.h"

namespace pm::pipeline {
namespace {

double lookup(const ToneLut& lut, double y) { return tone_lookup(lut, float(std::log2(y / 0.18)), float(y)); }

TEST(RenderTone, DisplayReferredDefaultsAreIdentityUpToOneAndClipAbove) {
  const ToneLut lut = tone_lut({});
  for (double y : {1e-6, 0.001, 0.01, 0.18, 0.5, 0.9, 0.99}) EXPECT_NEAR(lookup(lut, y) / y, 1.0, 1e-4) << y;
  // Within one entry of the clip the interpolation meets the clipped neighbour.
  EXPECT_NEAR(lookup(lut, 0.999), 0.999, 1e-3);
  EXPECT_FLOAT_EQ(lookup(lut, 4.0), 1.0f);
  // Below the table's range the output stays proportional.
  EXPECT_NEAR(lookup(lut, 0.18 * std::exp2(-16)) / (0.18 * std::exp2(-16)), 1.0, 1e-4);
}

TEST(RenderTone, AnySliderActivatesTheShoulder) {
  struct Case {
    double contrast, whites, blacks;
  };
  for (const Case c : {Case{1, 0, 0}, Case{-1, 0, 0}, Case{0, 0, -1}}) {
    ToneLutInput in;
    in.contrast = c.contrast;
    in.whites = c.whites;
    in.blacks = c.blacks;
    const ToneLut lut = tone_lut(in);
    // 0.95 + d − d²/0.2 caps the curve below 1 near white.
    EXPECT_LT(lookup(lut, 0.99), 0.99) << c.contrast << " " << c.whites << " " << c.blacks;
    EXPECT_LE(lut[4095], 1.0f);
  }
}

TEST(RenderTone, FilmicIsMonotoneWithinPeakAndHdrReachesAboveOne) {
  for (double peak : {1.0, 4.0}) {
    ToneLutInput in;
    in.scene_referred = true;
    in.peak = peak;
    in.contrast = 30;
    const ToneLut lut = tone_lut(in);
    for (int i = 1; i < kToneLutSize; ++i) ASSERT_GE(lut[size_t(i)], lut[size_t(i) - 1]) << i;
    EXPECT_LE(lut[4095], peak);
    if (peak > 1) {
      EXPECT_GT(lut[4095], 1.5f);
    } else {
      EXPECT_LE(lut[4095], 1.0f);
    }
    // Middle grey stays near middle grey.
    EXPECT_NEAR(lookup(lut, 0.18), 0.18, 0.03);
  }
}

TEST(RenderTone, CameraCurveWithNeutralSlidersIsTheCurveItself) {
  CameraToneCurve curve;
  curve.points = {{0.001, 0.0005}, {0.18, 0.2}, {1.0, 0.8}, {8.0, 1.0}};
  ToneLutInput in;
  in.scene_referred = true;
  in.camera_curve = &curve;
  const ToneLut lut = tone_lut(in);
  EXPECT_NEAR(lookup(lut, 0.18), 0.2, 1e-3);
  EXPECT_NEAR(lookup(lut, 1.0), 0.8, 1e-3);
  EXPECT_NEAR(lookup(lut, 100.0), 1.0, 1e-6);
  in.contrast = 50;
  EXPECT_NE(lookup(tone_lut(in), 0.05), lookup(lut, 0.05));
}

}  // namespace
}  // namespace pm::pipeline
