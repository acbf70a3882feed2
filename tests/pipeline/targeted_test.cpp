/*
 * Checks targeted adjustment, which turns a sampled colour and an amount into an edit of
 * DevelopSettings: parametric and point curves, mixer or black-and-white bands, and a rejected
 * target. It also checks preview sampling, point colour picking and the automatic black-and-white
 * mix. Sample colours are built from Oklab lightness, chroma and hue, so each lands on a chosen
 * band centre. Each case checks both the edited settings and the returned changes and label.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "color/cie.h"
#include "color/mat3.h"
#include "pipeline/curves.h"
#include "pipeline/targeted.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

using develop::DevelopSettings;

// The sRGB-encoded colour of Oklab lightness L, chroma C and hue h.
Rgb encoded(float L, float C, double h) {
  const Rgb w = working_from_oklab({L, C * static_cast<float>(std::cos(h)), C * static_cast<float>(std::sin(h))});
  // The Oklab result is taken as linear Rec.2020, taken through XYZ to linear sRGB, then each
  // channel is sRGB-encoded.
  const Vec3 srgb = mul(xyz_to_srgb(), mul(rec2020_to_xyz(), Vec3{w[0], w[1], w[2]}));
  return {static_cast<float>(srgb_encode(srgb[0])), static_cast<float>(srgb_encode(srgb[1])),
          static_cast<float>(srgb_encode(srgb[2]))};
}

RgbImage flat(size_t w, size_t h, const Rgb& c) {
  RgbImage img{w, h, {}};
  // Appends one copy of c per pixel, giving 3 · w · h interleaved floats.
  for (size_t i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), c.begin(), c.end());
  return img;
}

TEST(Targeted, ParametricPicksTheRegionOfTheDisplayLuminance) {
  const struct {
    float grey;
    const char* control;
  } cases[] = {{0.1f, "curve.shadows"}, {0.3f, "curve.darks"}, {0.6f, "curve.lights"}, {0.9f, "curve.highlights"}};
  for (const auto& c : cases) {
    DevelopSettings s;
    auto r = targeted_adjustment(s, "curve", "parametric", 80, {c.grey, c.grey, c.grey});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r.value().changed, (Json{{c.control, 80.0}})) << c.grey;
  }
  DevelopSettings s;
  s.curve.lights = 50;
  auto r = targeted_adjustment(s, "curve", "parametric", 80, {0.6f, 0.6f, 0.6f});
  ASSERT_TRUE(r);
  // Lights starts at 50, so +80 would give 130; the stored value is held at 100.
  EXPECT_EQ(s.curve.lights, 100);  // held to the control's range
  EXPECT_EQ(r.value().label, "Tone Curve");
}

TEST(Targeted, PointCurvesMoveANearbyPointOrInsertOne) {
  DevelopSettings s;
  ASSERT_TRUE(targeted_adjustment(s, "curve", "red", 25.5, {0.5f, 0.2f, 0.2f}));
  ASSERT_EQ(s.curve.red.size(), 3u);
  EXPECT_DOUBLE_EQ(s.curve.red[1][0], 0.5);
  // One insert gives three points, the new one at index 1 with x from the red sample, 0.5, and y
  // 0.6, matching 0.5 + 25.5 / 255.
  EXPECT_NEAR(s.curve.red[1][1], 0.6, 1e-6);
  // Within 0.03 in x: the same point moves; the value is held in 0..1.
  ASSERT_TRUE(targeted_adjustment(s, "curve", "red", 255, {0.52f, 0.2f, 0.2f}));
  ASSERT_EQ(s.curve.red.size(), 3u);
  // 0.6 + 255 / 255 = 1.6, held at 1.0.
  EXPECT_EQ(s.curve.red[1][1], 1.0);
  EXPECT_TRUE(s.curve.master.empty());
}

TEST(Targeted, ColourTargetsShareTheDeltaAmongTheBandsUnderTheSample) {
  const double orange = band_centres()[1];
  DevelopSettings s;
  auto r = targeted_adjustment(s, "sat", "", 40, encoded(0.7f, 0.1f, orange));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r.value().label, "Color Mixer");
  EXPECT_NEAR(s.mixer.bands[1].sat, 40, 0.5);
  // The other bands may pick up a little of the shared delta, hence the 2.5 tolerance.
  for (size_t i : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_NEAR(s.mixer.bands[i].sat, 0, 2.5) << i;

  DevelopSettings bw;
  bw.treatment = develop::Treatment::bw;
  auto rb = targeted_adjustment(bw, "lum", "", -30, encoded(0.7f, 0.1f, orange));
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb.value().label, "B&W Mix");
  EXPECT_NEAR(bw.bw_mix.bands[1], -30, 0.5);
  EXPECT_EQ(bw.mixer, develop::Mixer{});

  // Pointing at a grey changes no band.
  DevelopSettings grey;
  auto rg = targeted_adjustment(grey, "hue", "", 50, {0.5f, 0.5f, 0.502f});
  ASSERT_TRUE(rg);
  EXPECT_EQ(rg.value().changed, Json::object());
  EXPECT_EQ(grey, DevelopSettings{});

  auto bad = targeted_adjustment(s, "tone", "", 1, {0, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "target must be curve, hue, sat or lum");
}

TEST(Targeted, PreviewSamplesAndPointColourPicks) {
  RgbImage img = flat(8, 6, {0.2f, 0.4f, 0.6f});
  img.at(7, 5)[0] = 1.1f;
  auto corner = sample_preview(img, 1.0, 1.0);
  ASSERT_TRUE(corner);
  // The corner sample averages the last 2 × 2 block: three pixels at 0.2 and one at 1.1 give
  // 0.425, with values above 1 kept.
  EXPECT_NEAR(corner.value()[0], (3 * 0.2f + 1.1f) / 4, 1e-6);
  EXPECT_FALSE(sample_preview(img, 1.5, 0.5));
  EXPECT_FALSE(sample_preview(img, NAN, 0.5));
  EXPECT_FALSE(sample_preview(RgbImage{}, 0.5, 0.5));

  const develop::PointColor pc = point_colour_of(encoded(0.6f, 0.08f, -1.0));
  EXPECT_NEAR(pc.lum, 0.6, 1e-3);
  EXPECT_NEAR(pc.chroma, 0.08, 1e-3);
  // A hue of −1 radian wraps to 360 − 57.3 ≈ 302.7 degrees.
  EXPECT_NEAR(pc.hue, 360 - 1.0 * 180 / 3.14159265358979, 0.1);
}

TEST(AutoBwMix, LightensLightColoursAndDarkensDarkOnes) {
  RgbImage img = flat(4, 1, encoded(0.85f, 0.12f, band_centres()[2]));  // light yellow
  const Rgb blue = encoded(0.35f, 0.12f, band_centres()[5]);
  for (size_t x = 2; x < 4; ++x) std::copy(blue.begin(), blue.end(), img.at(x, 0));
  const auto mix = auto_bw_mix(img);
  EXPECT_GT(mix[2], 20);
  EXPECT_LT(mix[5], -20);
  EXPECT_EQ(mix[0], 0);  // no red in the picture
  // A grey picture, with no band under any pixel, leaves all eight bands at zero.
  EXPECT_EQ(auto_bw_mix(flat(3, 3, {0.5f, 0.5f, 0.5f})), (std::array<double, 8>{}));
}

}  // namespace
}  // namespace pm::pipeline
