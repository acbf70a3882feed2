/*
 * Tests the colour stage that is built from develop settings, covering saturation, vibrance, the
 * colour mixer, the black and white mix, point colour and grading, and also tests the calibration
 * matrix. Each test fills a DevelopSettings, turns it into ColourStageParams with
 * build_colour_stage and applies that to single working-space colours with apply_colour_stage.
 * Results are read back in Oklab through oklab_from_working. Test colours are made from Oklab
 * lightness, chroma and hue, so expectations can be written as lightness shifts, chroma ratios or
 * hue angles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "pipeline/calibration.h"
#include "pipeline/colour_tools.h"

namespace pm::pipeline {
namespace {

using develop::DevelopSettings;

// A working colour of Oklab lightness L, chroma C and hue h.
Rgb colour(float L, float C, double h) {
  // The hue is in radians: a = C·cos h and b = C·sin h, so C is the distance from the neutral
  // axis.
  return working_from_oklab({L, C * static_cast<float>(std::cos(h)), C * static_cast<float>(std::sin(h))});
}

float chroma_of(const Rgb& c) {
  const Lab lab = oklab_from_working(c);
  // Chroma is the length of the (a, b) vector, the inverse of how `colour` builds a and b.
  return std::hypot(lab[1], lab[2]);
}

void expect_same(const Rgb& a, const Rgb& b, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "channel " << i;
}

TEST(ColourStage, DefaultsAndDisabledSectionsPassPixelsUnchanged) {
  DevelopSettings s;
  EXPECT_TRUE(is_neutral(build_colour_stage(s)));
  const Rgb c{0.7f, 0.2f, 0.05f};
  // EXPECT_EQ and not a tolerance: a neutral stage must return the input bit for bit.
  EXPECT_EQ(apply_colour_stage(build_colour_stage(s), c), c);

  s.color.saturation = 50;
  s.mixer.bands[2].hue = 30;
  s.grading.global.lum = 20;
  s.point_colors.push_back({.lum = 0.5, .chroma = 0.1, .hue = 40, .sat_shift = 50});
  EXPECT_FALSE(is_neutral(build_colour_stage(s)));
  s.disabled_sections = {develop::Section::color, develop::Section::mixer, develop::Section::grading,
                         develop::Section::pointColor};
  // Disabling the four sections neutralises the stage even though their settings are still edited.
  EXPECT_TRUE(is_neutral(build_colour_stage(s)));
}

TEST(ColourStage, MixerLeavesGreyAloneAndActsOnlyOnTheBandAtItsCentre) {
  DevelopSettings all;
  // Every band is pushed hard, yet grey has zero chroma, so the mixer must leave it alone.
  for (auto& band : all.mixer.bands) band = {60, 80, -70};
  const Rgb grey{0.3f, 0.3f, 0.3f};
  expect_same(apply_colour_stage(build_colour_stage(all), grey), grey, 1e-5f);

  const auto& centres = band_centres();
  for (size_t i = 0; i < 8; ++i) {
    const Rgb c = colour(0.6f, 0.1f, centres[i]);
    DevelopSettings own, other;
    own.mixer.bands[i].lum = 100;
    // The band two steps away, wrapping past 7 back to 0 and 1, must leave this colour untouched.
    other.mixer.bands[(i + 2) % 8].lum = 100;
    const Lab lab = oklab_from_working(apply_colour_stage(build_colour_stage(own), c));
    // k = min(0.1/0.12, 1), weight 1, lum 0.18.
    EXPECT_NEAR(lab[0], 0.6f + std::sqrt(0.6f) * (0.1f / 0.12f) * 0.18f, 1e-4) << "band " << i;
    expect_same(apply_colour_stage(build_colour_stage(other), c), c, 1e-5f);
  }
}

TEST(ColourStage, BlackAndWhiteGivesTheOklabLightnessAsGrey) {
  struct Case {
    develop::Treatment treatment;
    const char* profile;
    bool bw;
  };
  // Black and white comes from either the treatment or the profile id. "pm.mono" and "pm.bw.sepia"
  // count, but "pm.bwx" does not.
  const Case cases[] = {{develop::Treatment::bw, "pm.color", true},
                        {develop::Treatment::color, "pm.mono", true},
                        {develop::Treatment::color, "pm.bw.sepia", true},
                        {develop::Treatment::color, "pm.bwx", false}};
  for (const Case& c : cases) {
    DevelopSettings s;
    s.treatment = c.treatment;
    s.profile.id = c.profile;
    EXPECT_EQ(is_black_and_white(s), c.bw) << c.profile;
  }
  DevelopSettings s;
  s.treatment = develop::Treatment::bw;
  const Rgb orange = colour(0.7f, 0.15f, band_centres()[1]);
  const Rgb out = apply_colour_stage(build_colour_stage(s), orange);
  const Lab lab = oklab_from_working(out);
  // The grey keeps the colour's Oklab lightness of 0.7, and all three channels come out equal.
  EXPECT_NEAR(lab[0], 0.7f, 1e-4);
  EXPECT_NEAR(out[0], out[1], 1e-4);
  EXPECT_NEAR(out[1], out[2], 1e-4);

  // A grey stays grey, whatever the mix; a colour follows its band's weight.
  s.bw_mix.bands = {100, 100, 100, 100, 100, 100, 100, 100};
  const Rgb grey{0.2f, 0.2f, 0.2f};
  expect_same(apply_colour_stage(build_colour_stage(s), grey), grey, 1e-5f);
  s.bw_mix.bands = {};
  s.bw_mix.bands[1] = 100;
  // Band 1 is orange's band, so only its weight acts here. Worked: 0.7 + 0.75 × 0.25 = 0.8875.
  EXPECT_NEAR(oklab_from_working(apply_colour_stage(build_colour_stage(s), orange))[0], 0.7f + 0.75f * 0.25f, 1e-4);
}

TEST(ColourStage, VibranceSparesSkinAndSaturationScalesChroma) {
  DevelopSettings s;
  s.color.vibrance = 100;
  const auto p = build_colour_stage(s);
  const Rgb blue = colour(0.6f, 0.05f, band_centres()[5]);
  const Rgb skin = colour(0.6f, 0.05f, skin_hue());
  // The gain is output chroma over the input chroma of 0.05.
  const float blue_gain = chroma_of(apply_colour_stage(p, blue)) / 0.05f;
  const float skin_gain = chroma_of(apply_colour_stage(p, skin)) / 0.05f;
  // Skin is still boosted, but by at least 0.3 less than blue at the same chroma.
  EXPECT_GT(blue_gain, skin_gain + 0.3f);
  EXPECT_GT(skin_gain, 1.0f);

  DevelopSettings sat;
  sat.color.saturation = -100;
  const Rgb grey = apply_colour_stage(build_colour_stage(sat), blue);
  EXPECT_LT(chroma_of(grey), 1e-4);
  // A mask's saturation and hue act alone too.
  DevelopSettings none;
  // The third argument alone, with default settings, scales chroma by 1.5: 0.05 becomes 0.075.
  EXPECT_NEAR(chroma_of(apply_colour_stage(build_colour_stage(none), blue, 0.5f)), 0.075f, 1e-4);
  // The fourth argument rotates the hue by 0.3 radians away from band 5's centre.
  const Lab turned = oklab_from_working(apply_colour_stage(build_colour_stage(none), blue, 0, 0.3f));
  EXPECT_NEAR(hue_difference(std::atan2(turned[2], turned[1]), band_centres()[5]), 0.3, 1e-3);
}

TEST(ColourStage, HueTableAgreesWithTheDirectTerms) {
  // Every band moved, vibrance on, then B&W: the tabulated terms against the
  // per-pixel ones, all the way round the hue circle and past band edges.
  DevelopSettings s;
  // Hue shifts alternate between −45 and 60, saturation falls from 30 to −40, and lightness is 25
  // for every band.
  for (size_t i = 0; i < 8; ++i) s.mixer.bands[i] = {i % 2 ? 60.0 : -45.0, 30.0 - 10.0 * double(i), 25.0};
  s.color.vibrance = 70;
  for (bool bw : {false, true}) {
    if (bw) {
      s.treatment = develop::Treatment::bw;
      for (size_t i = 0; i < 8; ++i) s.bw_mix.bands[i] = 40.0 - 12.0 * double(i);
    }
    const ColourStageParams tabled = build_colour_stage(s);
    ASSERT_EQ(tabled.hue_table.size(), kHueTableSteps + 1);
    ColourStageParams direct = tabled;
    // With the table cleared, apply_colour_stage computes the hue terms directly, which serves as
    // the reference.
    direct.hue_table.clear();
    for (int k = 0; k < 720; ++k) {
      // 720 hues from −π in steps of π/360 cover the whole circle.
      const Rgb c = colour(0.6f, 0.1f, -std::numbers::pi + k * std::numbers::pi / 360);
      expect_same(apply_colour_stage(tabled, c), apply_colour_stage(direct, c), 1e-5f);
    }
  }
}

TEST(ColourStage, PointColourFallsOffWithDistanceFromTheSample) {
  DevelopSettings s;
  s.point_colors.push_back({.lum = 0.6, .chroma = 0.1, .hue = 60, .lum_shift = 100});
  // A sample with no shift has no effect, so it is left out of `points`.
  s.point_colors.push_back({.lum = 0.6, .chroma = 0.1, .hue = 200});  // inactive: no edit
  const auto p = build_colour_stage(s);
  ASSERT_EQ(p.points.size(), 1u);
  const double h0 = 60 * std::numbers::pi / 180;
  // Hue width at default ranges: 0.4 rad; full effect within 0.2, none beyond 0.4.
  double previous = 1;
  for (double dh : {0.0, 0.15, 0.25, 0.3, 0.35, 0.45, 1.5}) {
    const Lab lab = oklab_from_working(apply_colour_stage(p, colour(0.6f, 0.1f, h0 + dh)));
    // A full lightness shift raises L by 0.2, as the neutral sample below shows (0.5 becomes 0.7),
    // so dividing by 0.2 gives the fraction of the full effect.
    const double effect = (lab[0] - 0.6) / 0.2;
    // The effect must never grow as the hue moves further from the sample.
    EXPECT_LE(effect, previous + 1e-4) << dh;
    if (dh <= 0.15) {
      EXPECT_NEAR(effect, 1.0, 1e-3) << dh;
    }
    if (dh >= 0.45) {
      EXPECT_NEAR(effect, 0.0, 1e-4) << dh;
    }
    previous = effect;
  }
  // A neutral sample ignores hue but not lightness.
  DevelopSettings grey;
  grey.point_colors.push_back({.lum = 0.5, .chroma = 0.0, .hue = 0, .lum_shift = 100});
  const auto pg = build_colour_stage(grey);
  EXPECT_NEAR(oklab_from_working(apply_colour_stage(pg, colour(0.5f, 0.0f, 0)))[0], 0.7f, 1e-4);
  // Far from the sample's lightness of 0.5, a lightness of 0.9 is left unchanged.
  EXPECT_NEAR(oklab_from_working(apply_colour_stage(pg, colour(0.9f, 0.0f, 0)))[0], 0.9f, 1e-4);
}

TEST(ColourStage, GradingIsOffAtDefaultsAndBalanceMovesTheCrossover) {
  DevelopSettings s;
  EXPECT_FALSE(build_colour_stage(s).grading_on);
  s.grading.shadows.lum = 100;
  s.grading.highlights.lum = -100;
  // The lightness where shadows and highlights weigh the same: their ΔL cancel.
  auto crossover = [](const DevelopSettings& settings) {
    const auto p = build_colour_stage(settings);
    float lo = 0.05f, hi = 0.95f;
    // Forty halvings of the 0.9-wide range leave an interval far below the 1e-3 tolerance.
    for (int i = 0; i < 40; ++i) {
      const float mid = (lo + hi) / 2;
      const float dl = oklab_from_working(apply_colour_stage(p, colour(mid, 0, 0)))[0] - mid;
      (dl > 0 ? lo : hi) = mid;
    }
    return lo;
  };
  EXPECT_NEAR(crossover(s), 0.5f, 1e-3);
  s.grading.balance = 100;
  // Full balance moves the crossover from 0.5 down to 0.25.
  EXPECT_NEAR(crossover(s), 0.25f, 1e-3);

  DevelopSettings tint;
  tint.grading.global = {.hue = 120, .sat = 100};
  const Lab lab = oklab_from_working(apply_colour_stage(build_colour_stage(tint), {0.4f, 0.4f, 0.4f}));
  // Grey has no chroma of its own, so the global tint alone gives 0.09 at band 3's centre angle.
  EXPECT_NEAR(std::hypot(lab[1], lab[2]), 0.09, 1e-4);
  EXPECT_NEAR(std::atan2(lab[2], lab[1]), band_centres()[3], 1e-3);
}

TEST(Calibration, IdentityAtDefaultsAndWhiteStaysWhite) {
  DevelopSettings s;
  // At defaults there is no matrix at all, rather than an identity matrix.
  EXPECT_FALSE(calibration_matrix(s).has_value());
  s.calibration.shadows_tint = 40;  // applied elsewhere, not by the matrix
  EXPECT_FALSE(calibration_matrix(s).has_value());
  s.calibration.red_hue = 60;
  s.calibration.blue_sat = -50;
  const auto m = calibration_matrix(s);
  ASSERT_TRUE(m.has_value());
  // White maps to white within 1e-5 even with hue and saturation moved.
  const Vec3 white = mul(*m, Vec3{1, 1, 1});
  for (double v : white) EXPECT_NEAR(v, 1.0, 1e-5);
  const Vec3 red = mul(*m, Vec3{1, 0, 0});
  const Lab before = oklab_from_working({1, 0, 0});
  const Lab after = oklab_from_working({static_cast<float>(red[0]), static_cast<float>(red[1]),
                                        static_cast<float>(red[2])});
  // Pure red's Oklab hue turns by more than 0.1 radians.
  EXPECT_GT(hue_difference(std::atan2(after[2], after[1]), std::atan2(before[2], before[1])), 0.1);
  s.disabled_sections = {develop::Section::calibration};
  // Disabling the section drops the matrix even though its settings are still edited.
  EXPECT_FALSE(calibration_matrix(s).has_value());
}

}  // namespace
}  // namespace pm::pipeline
