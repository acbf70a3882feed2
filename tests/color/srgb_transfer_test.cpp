#include <gtest/gtest.h>

#include <cmath>

#include "color/srgb_transfer.h"

namespace pm {

TEST(SrgbTransfer, KnownPointsAndRoundTrips) {
  struct Case {
    double linear, encoded;
  };
  const Case cases[] = {
      {0.0, 0.0},
      {0.0031308, 0.0031308 * 12.92},  // top of the linear segment
      {0.18, 1.055 * std::pow(0.18, 1 / 2.4) - 0.055},
      {1.0, 1.0},
      {4.0, 1.055 * std::pow(4.0, 1 / 2.4) - 0.055},  // continued above white
      {-0.01, -0.1292},                               // the linear segment continues below black
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(srgb_encode(c.linear), c.encoded, 1e-12) << c.linear;
    EXPECT_NEAR(srgb_decode(c.encoded), c.linear, 1e-12) << c.encoded;
    EXPECT_NEAR(srgb_encode(float(c.linear)), float(c.encoded), 2e-6f) << c.linear;
  }
  EXPECT_TRUE(std::isnan(srgb_encode(NAN)));
  EXPECT_TRUE(std::isnan(srgb_decode(NAN)));
  // The two segments meet: no visible step at either threshold.
  EXPECT_NEAR(srgb_encode(std::nextafter(0.0031308, 1.0)), srgb_encode(0.0031308), 1e-7);
  EXPECT_NEAR(srgb_decode(std::nextafter(0.04045, 1.0)), srgb_decode(0.04045), 1e-8);
}

}  // namespace pm
