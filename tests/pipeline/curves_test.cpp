/*
 * Tests the tone curve pieces: fitting point curves, the parametric region curve and
 * build_curve_luts, which composes them into master and per-channel lookup tables. Tests compare
 * evaluate and lookup results with worked values, and also compare whole tables with each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/curves.h"

namespace pm::pipeline {
namespace {

using develop::CurvePoints;

TEST(PointCurve, DegenerateInputsGiveTheIdentityOrKeepTheFirstOfEqualX) {
  // Empty lists, single points and lists with one finite point, with NaN and infinity dropped, all
  // give the identity.
  const CurvePoints identities[] = {{}, {{0.3, 0.8}}, {{NAN, 0.1}, {0.5, INFINITY}, {0.2, 0.4}}};
  for (const CurvePoints& pts : identities) {
    const PointCurve c = fit_point_curve(pts);
    for (double x : {0.0, 0.25, 0.7, 1.0}) EXPECT_NEAR(evaluate(c, x), x, 1e-12);
  }
  // Two points at x 0.5: the first listed (0.2) wins, leaving 3 knots.
  const PointCurve dup = fit_point_curve({{1, 1}, {0.5, 0.2}, {0, 0}, {0.5, 0.9}});
  EXPECT_NEAR(evaluate(dup, 0.5), 0.2, 1e-12);
  ASSERT_EQ(dup.x.size(), 3u);
}

TEST(PointCurve, IsMonotoneWithoutOvershootAndFlatOutsideItsPoints) {
  const PointCurve c = fit_point_curve({{0, 0}, {0.5, 0.9}, {1, 1}});
  const CurveLut lut = sample(c);
  for (size_t i = 1; i < lut.size(); ++i) EXPECT_GE(lut[i], lut[i - 1]) << i;
  // From index 512 on, the table stays within the last two points, 0.9 and 1, with no overshoot.
  for (size_t i = 512; i < lut.size(); ++i) {
    EXPECT_GE(lut[i], 0.9f - 1e-6f);
    EXPECT_LE(lut[i], 1.0f + 1e-6f);
  }
  const PointCurve inner = fit_point_curve({{0.2, 0.3}, {0.8, 0.6}});
  // Outside its points the curve holds the end values: 0.3 below x 0.2 and 0.6 above x 0.8.
  EXPECT_EQ(evaluate(inner, 0.0), 0.3);
  EXPECT_EQ(evaluate(inner, 1.0), 0.6);
}

TEST(PointCurve, LongUnsortedListsSortLikeShortOnes) {
  CurvePoints sorted, shuffled;
  for (int i = 0; i <= 30; ++i) sorted.push_back({i / 30.0, std::sqrt(i / 30.0)});
  // 7 and 31 share no factor, so (i·7) mod 31 visits all 31 points once, in shuffled order.
  for (int i = 0; i <= 30; ++i) shuffled.push_back(sorted[static_cast<size_t>((i * 7) % 31)]);
  EXPECT_EQ(sample(fit_point_curve(sorted)), sample(fit_point_curve(shuffled)));
}

TEST(ParametricCurve, NeutralIsIdentityAndSplitsArePushedIntoOrder) {
  develop::ToneCurve t;
  EXPECT_EQ(parametric_lut(t), identity_lut());
  t.darks = 60;
  t.split_shadows = 80;
  t.split_mid = 20;
  t.split_highlights = 10;
  develop::ToneCurve ordered = t;
  // The out-of-order splits behave as if mid and highlights were raised to shadows' 80.
  ordered.split_mid = ordered.split_highlights = 80;
  EXPECT_EQ(parametric_lut(t), parametric_lut(ordered));
}

TEST(ParametricCurve, RegionsMoveTheirOwnTonesAndTheCurveNeverFalls) {
  struct Case {
    double develop::ToneCurve::*region;
    double amount, x;  // x: the middle of the region with the default splits
  };
  const Case cases[] = {{&develop::ToneCurve::shadows, 100, 0.125},
                        {&develop::ToneCurve::darks, -40, 0.375},
                        {&develop::ToneCurve::lights, 40, 0.625},
                        {&develop::ToneCurve::highlights, -100, 0.875}};
  for (const Case& c : cases) {
    develop::ToneCurve t;
    t.*c.region = c.amount;
    const CurveLut lut = parametric_lut(t);
    const double moved = lookup(lut, static_cast<float>(c.x)) - c.x;
    // Worked: shadows 100 at x 0.125 gives 0.22 × 4 × 0.125 × 0.875 ≈ 0.0963.
    EXPECT_NEAR(moved, c.amount / 100 * 0.22 * 4 * c.x * (1 - c.x), 2e-3) << c.x;
    EXPECT_EQ(lut.front(), 0.0f);
    EXPECT_EQ(lut.back(), 1.0f);
  }
  develop::ToneCurve wild;
  wild.shadows = 100;
  wild.darks = -100;
  wild.lights = 100;
  wild.highlights = -100;
  const CurveLut lut = parametric_lut(wild);
  for (size_t i = 1; i < lut.size(); ++i) EXPECT_GE(lut[i], lut[i - 1]) << i;
}

TEST(CurveLuts, ComposeMasterOverParametricAndChannelsOverMaster) {
  develop::DevelopSettings s;
  EXPECT_FALSE(build_curve_luts(s).active);
  s.curve.lights = 40;
  s.curve.master = {{0, 0.1}, {1, 0.9}};
  s.curve.red = {{0, 1}, {1, 0}};
  const CurveLuts luts = build_curve_luts(s);
  ASSERT_TRUE(luts.active);
  const CurveLut parametric = parametric_lut(s.curve);
  for (float x : {0.0f, 0.3f, 0.6f, 1.0f}) {
    // The master curve maps 0..1 linearly to 0.1..0.9, applied after the parametric curve.
    const float m = 0.1f + 0.8f * lookup(parametric, x);
    EXPECT_NEAR(lookup(luts.master, x), m, 1e-5) << x;
    EXPECT_NEAR(lookup(luts.green, x), m, 1e-5) << x;
    // Red's reversed points invert the master result.
    EXPECT_NEAR(lookup(luts.red, x), 1 - m, 1e-5) << x;
  }
  const CurveLut same = compose(identity_lut(), luts.red);
  for (size_t i = 0; i < same.size(); ++i) EXPECT_NEAR(same[i], luts.red[i], 1e-6) << i;
  float px[3] = {1.5f, -0.2f, 0.6f};
  apply_curves(luts, px, true);
  // Above 1, red takes its end value plus the excess of 0.5. Green's −0.2 takes the table's first
  // value.
  EXPECT_NEAR(px[0], luts.red.back() + 0.5f, 1e-6);
  EXPECT_NEAR(px[1], luts.green.front(), 1e-6);

  s.disabled_sections = {develop::Section::curve};
  // Disabling the curve section deactivates the tables despite the edits.
  EXPECT_FALSE(build_curve_luts(s).active);
}

}  // namespace
}  // namespace pm::pipeline
