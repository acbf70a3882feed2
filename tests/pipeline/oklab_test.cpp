/*
 * Checks the conversions between the working space and Oklab, both per pixel and as whole-row
 * planes, which must agree with each other and round-trip. It also checks the wrapped hue
 * difference, the eight hue-band weights and their wheel mapping, and the sRGB, Rec. 709 and gamma
 * transfer curves against their formulas. Last comes the 8-bit sRGB table's clamping and rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "color/cie.h"
#include "color/mat3.h"
#include "pipeline/oklab.h"
#include "pipeline/transfer.h"

namespace pm::pipeline {
namespace {

// Carries a linear sRGB colour into the working primaries through XYZ, using the Rec. 2020 matrix,
// so sRGB reference colours can be tested.
Rgb working_of_srgb_linear(Vec3 v) {
  const Vec3 w = mul(xyz_to_rec2020(), mul(srgb_to_xyz(), v));
  return {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
}

TEST(Oklab, RoundTripsColoursInsideAndOutsideTheGamut) {
  // The cases include colours outside the cube, (4, 2, 0.5) and a negative channel, which must
  // also round-trip.
  const Rgb cases[] = {{0, 0, 0},      {1, 1, 1},     {0.18f, 0.18f, 0.18f}, {1, 0, 0},   {0, 1, 0},
                       {0, 0, 1},      {0.9f, 0.4f, 0.1f}, {4, 2, 0.5f},     {-0.05f, 0.3f, 0.8f}};
  for (const Rgb& c : cases) {
    const Rgb back = working_from_oklab(oklab_from_working(c));
    // The tolerance is relative above 1, so the bright case (4, 2, 0.5) gets a proportionally
    // wider margin.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 2e-5f * std::max(1.0f, std::fabs(c[i])));
  }
}

TEST(Oklab, WhiteIsNeutralAndSrgbRedMatchesItsPublishedValue) {
  const Lab white = oklab_from_working({1, 1, 1});
  EXPECT_NEAR(white[0], 1.0, 1e-3);
  EXPECT_NEAR(white[1], 0.0, 2e-4);
  EXPECT_NEAR(white[2], 0.0, 2e-4);
  const Lab red = oklab_from_working(working_of_srgb_linear({1, 0, 0}));
  EXPECT_NEAR(red[0], 0.62796, 1e-3);
  EXPECT_NEAR(red[1], 0.22486, 1e-3);
  EXPECT_NEAR(red[2], 0.12585, 1e-3);
}

TEST(Oklab, PlanesOfARowMatchThePixelConversion) {
  // Past one block of the row's loop, with values outside the cube root's fast range.
  std::vector<float> rgb;
  // 300 pixels of ramps, with blue at 1.5, carry the plane conversion past one block of its loop.
  for (int i = 0; i < 300; ++i) rgb.insert(rgb.end(), {0.01f * float(i % 97), 0.5f - 0.003f * float(i), 1.5f});
  // Adds zero, tiny positive and negative values, a huge value and NaN.
  const float odd[] = {0, 0, 0, 1e-35f, 0, 0, -1e-32f, 2e33f, 1, std::nanf(""), 0.2f, 0.3f};
  rgb.insert(rgb.end(), std::begin(odd), std::end(odd));
  const size_t n = rgb.size() / 3;
  std::vector<float> l(n), a(n), b(n), l_only(n);
  oklab_planes(rgb.data(), n, l.data(), a.data(), b.data());
  // With null a and b only lightness is written, and it must equal the full run's. NaN is mapped
  // to 0 because NaN never compares equal.
  oklab_planes(rgb.data(), n, l_only.data(), nullptr, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const Lab want = oklab_from_working({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]});
    const float got[3] = {l[i], a[i], b[i]};
    for (size_t c = 0; c < 3; ++c) {
      // Where the scalar conversion yields NaN, the plane version must yield NaN too, not some
      // value.
      if (std::isnan(want[c])) {
        EXPECT_TRUE(std::isnan(got[c])) << "pixel " << i;
        continue;
      }
      EXPECT_NEAR(got[c], want[c], 1e-6f * std::max(1.0f, std::fabs(want[c]))) << "pixel " << i << " channel " << c;
    }
    EXPECT_EQ(std::isnan(l_only[i]) ? 0.0f : l_only[i], std::isnan(l[i]) ? 0.0f : l[i]);
  }
}

TEST(Oklab, HueDifferenceWrapsOntoTheShortWay) {
  const double pi = std::numbers::pi;
  // hue_difference(x, y) is x − y wrapped the short way round: (π − 0.1) − (−π + 0.1) = 2π − 0.2,
  // which wraps to −0.2.
  EXPECT_NEAR(hue_difference(pi - 0.1, -pi + 0.1), -0.2, 1e-12);
  EXPECT_NEAR(hue_difference(-pi + 0.1, pi - 0.1), 0.2, 1e-12);
  EXPECT_NEAR(hue_difference(0.3, 0.1), 0.2, 1e-12);
}

TEST(BandWeights, EachCentreBelongsToItsBandAndNeighboursShareTheWayBetween) {
  const auto& c = band_centres();
  // At its own centre a band has weight 1. Halfway to the next centre, the two bands split the
  // weight 0.5 and 0.5.
  for (size_t i = 0; i < 8; ++i) {
    const auto w = band_weights(c[i]);
    EXPECT_NEAR(w[i], 1.0, 1e-6) << "band " << i;
    const size_t j = (i + 1) % 8;
    // The midpoint uses the wrapped difference, so the pair of bands straddling ±π gets a true
    // midpoint.
    const double mid = c[i] + hue_difference(c[j], c[i]) / 2;
    const auto half = band_weights(mid);
    EXPECT_NEAR(half[i], 0.5, 1e-6);
    EXPECT_NEAR(half[j], 0.5, 1e-6);
    // The centres go round the circle in wheel order.
    EXPECT_GT(hue_difference(c[j], c[i]), 0.0) << "band " << i;
  }
  // Around the whole circle the eight weights always sum to 1.
  for (double h = -3.14; h < 3.14; h += 0.05) {
    const auto w = band_weights(h);
    double sum = 0;
    for (float v : w) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6) << h;
  }
  // Hues many turns away (accumulated shifts) land on the same bands.
  for (double turns : {3.0, -5.0, 1e6}) {
    const auto far = band_weights(c[4] + 0.1 + turns * 2 * std::numbers::pi);
    const auto near = band_weights(c[4] + 0.1);
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(far[i], near[i], 1e-5) << turns;
  }
  // A hue of 1e300 must give exactly the weights of its remainder modulo 2π.
  EXPECT_EQ(band_weights(1e300), band_weights(std::remainder(1e300, 2 * std::numbers::pi)));
  // A NaN hue gives all-zero weights, not NaN.
  EXPECT_EQ(band_weights(NAN), (std::array<float, 8>{}));
  // Wheel angles 0 and 360 land on the same first band centre.
  EXPECT_NEAR(oklab_hue_of_wheel(0), c[0], 1e-9);
  EXPECT_NEAR(oklab_hue_of_wheel(360), c[0], 1e-9);
  EXPECT_NEAR(skin_hue(), oklab_hue_of_wheel(25), 1e-12);
}

TEST(Transfer, EncodersMatchTheirFormulasAndInvert) {
  struct Case {
    double (*encode)(double);
    double (*decode)(double);
    double x, encoded;
  };
  // Below 0.0031308 sRGB is linear with slope 12.92, and Rec. 709 has slope 4.5 (0.01 → 0.045).
  // Linear 4.0 stays on the power curve above 1.
  const Case cases[] = {
      {srgb_encode, srgb_decode, 0.0031308, 12.92 * 0.0031308},
      {srgb_encode, srgb_decode, 0.18, 1.055 * std::pow(0.18, 1 / 2.4) - 0.055},
      {srgb_encode, srgb_decode, 1.0, 1.0},
      {srgb_encode, srgb_decode, 4.0, 1.055 * std::pow(4.0, 1 / 2.4) - 0.055},  // continued above 1
      {rec709_encode, rec709_decode, 0.01, 0.045},
      {rec709_encode, rec709_decode, 0.5, 1.099 * std::pow(0.5, 0.45) - 0.099},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.encode(c.x), c.encoded, 1e-12) << c.x;
    EXPECT_NEAR(c.decode(c.encoded), c.x, 1e-9) << c.x;
  }
  EXPECT_NEAR(gamma_encode(0.5, 1.8), std::pow(0.5, 1 / 1.8), 1e-12);
  EXPECT_NEAR(gamma_decode(gamma_encode(0.3, 2.19921875), 2.19921875), 0.3, 1e-12);
  // A negative input and a NaN input both encode to 0.
  EXPECT_EQ(gamma_encode(-1, 1.8), 0.0);
  EXPECT_EQ(srgb_encode(NAN), 0.0);
}

TEST(Transfer, EightBitTableKeepsShadowsAndClampsOutsideValues) {
  // A shared table maps linear floats to 8-bit sRGB codes.
  const Srgb8Table& t = Srgb8Table::get();
  EXPECT_EQ(t(0), 0);
  // Inputs above 1, below 0 and NaN clamp to 255 or 0. In range, codes are within about half a
  // step of the rounded formula.
  EXPECT_EQ(t(1), 255);
  EXPECT_EQ(t(7), 255);
  EXPECT_EQ(t(-1), 0);
  EXPECT_EQ(t(NAN), 0);
  for (float x : {0.0005f, 0.002f, 0.01f, 0.18f, 0.5f, 0.9f})
    EXPECT_NEAR(t(x), srgb_encode(x) * 255, 0.51) << x;
}

}  // namespace
}  // namespace pm::pipeline
