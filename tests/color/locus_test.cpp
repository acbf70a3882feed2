#include <gtest/gtest.h>

#include <cmath>

#include "color/locus.h"

namespace pm {

TEST(Locus, TemperatureAndTintRoundTrip) {
  struct Case {
    double temperature, tint;
  };
  for (const Case c : {Case{5000, 20}, Case{2000, -50}, Case{3200, 0}, Case{6500, 0}, Case{9000, 35},
                       Case{15000, -100}, Case{40000, 150}, Case{1200, 10}}) {
    const auto back = temperature_tint_of(white_of(c.temperature, c.tint));
    ASSERT_TRUE(back);
    // The search runs in mired: compare there, where its precision is uniform.
    EXPECT_NEAR(1e6 / back->temperature, 1e6 / c.temperature, 1e-3) << c.temperature << " " << c.tint;
    EXPECT_NEAR(back->tint, c.tint, 0.05) << c.temperature << " " << c.tint;
  }
}

TEST(Locus, DaylightWhiteAndTintDirection) {
  // D65 lies 0.0032 above the black-body locus in the 1960 UCS.
  const Xy w = white_of(6500, 0);
  const Uv a = uv_of(w), b = uv_of(kD65);
  EXPECT_NEAR(std::hypot(a.u - b.u, a.v - b.v), 0.0032, 0.0005);
  const auto d65 = temperature_tint_of(kD65);
  EXPECT_NEAR(d65->temperature, 6504, 15);
  EXPECT_NEAR(d65->tint, 3000 * 0.0032, 1);
  EXPECT_GT(uv_of(white_of(6500, 30)).v, uv_of(w).v);
  EXPECT_LT(uv_of(white_of(6500, -30)).v, uv_of(w).v);
}

TEST(Locus, ClampsLowTemperaturesAndContinuesStraightBeyondTheFit) {
  const Uv at800 = locus_uv(800), at1000 = locus_uv(1000), at_nan = locus_uv(NAN);
  EXPECT_EQ(at800.u, at1000.u);
  EXPECT_EQ(at800.v, at1000.v);
  EXPECT_EQ(at_nan.u, at1000.u);
  // 30000 K lies on the line through 24500 K and 25000 K, linear in mired.
  const Uv a = locus_uv(24500), b = locus_uv(25000), c = locus_uv(30000);
  const double f = (1e6 / 30000 - 1e6 / 24500) / (1e6 / 25000 - 1e6 / 24500);
  EXPECT_NEAR(c.u, a.u + f * (b.u - a.u), 1e-12);
  EXPECT_NEAR(c.v, a.v + f * (b.v - a.v), 1e-12);
  // The continuation below 1667 K joins the fit without a jump.
  const Uv just_below = locus_uv(1666.999), at = locus_uv(1667);
  EXPECT_NEAR(just_below.u, at.u, 1e-6);
  EXPECT_NEAR(just_below.v, at.v, 1e-6);
}

TEST(Locus, KnownPlanckianChromaticities) {
  // Black-body chromaticities (CIE 1931 2°) at 2856 K (illuminant A) and 5000 K.
  const Xy a = white_of(2856, 0), d = white_of(5000, 0);
  EXPECT_NEAR(a.x, 0.4476, 0.001);
  EXPECT_NEAR(a.y, 0.4074, 0.001);
  EXPECT_NEAR(d.x, 0.3451, 0.001);
  EXPECT_NEAR(d.y, 0.3516, 0.001);
}

TEST(Locus, NonFiniteWhiteHasNoTemperature) {
  EXPECT_FALSE(temperature_tint_of(Xy{NAN, 0.3}));
  EXPECT_FALSE(temperature_tint_of(Xy{0.3, INFINITY}));
}

TEST(RelativeWhite, NeutralShiftKeepsTheAsShotWhite) {
  const auto w = relative_white(3200, 12, 6500, 0);
  ASSERT_TRUE(w);
  const Xy expected = white_of(3200, 12);
  EXPECT_NEAR(w->x, expected.x, 1e-12);
  EXPECT_NEAR(w->y, expected.y, 1e-12);
  // A warmer setting moves the white towards lower temperatures, as on the kelvin scale.
  const auto warmer = temperature_tint_of(*relative_white(5000, 0, 5000, 0));
  EXPECT_LT(warmer->temperature, 5000);
  EXPECT_FALSE(relative_white(NAN, 0, 6500, 0));
  EXPECT_FALSE(relative_white(5000, 0, INFINITY, 0));
}

}  // namespace pm
