/*
 * Checks the colour primitives: the Rec. 2020 and sRGB to XYZ matrices, Bradford adaptation,
 * matrix inversion of singular or NaN input, and CIEDE2000 distances on reference pairs in both
 * argument orders.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "color/cie.h"
#include "color/lab.h"

namespace pm {

TEST(Cie, WorkingSpaceWhiteAndLuminance) {
  const Vec3 white = mul(rec2020_to_xyz(), Vec3{1, 1, 1});
  const Vec3 d65 = xyz_of(kD65);
  // Working-space white (1,1,1) must land exactly on D65.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(white[i], d65[i], 1e-12);
  // The Y row is the working luminance.
  EXPECT_NEAR(rec2020_to_xyz()[1][0], 0.2627, 5e-5);
  EXPECT_NEAR(rec2020_to_xyz()[1][1], 0.6780, 5e-5);
  EXPECT_NEAR(rec2020_to_xyz()[1][2], 0.0593, 5e-5);
  EXPECT_NEAR(srgb_to_xyz()[0][0], 0.4124, 1e-4);
}

TEST(Cie, BradfordMapsWhiteToWhite) {
  const Mat3 a = bradford_adaptation(xyz_of(kD65), kD50Xyz);
  const Vec3 w = mul(a, xyz_of(kD65));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], kD50Xyz[i], 1e-12);
  // Adapting there and back must compose to the identity.
  const Mat3 back = mul(bradford_adaptation(kD50Xyz, xyz_of(kD65)), a);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[i][j], i == j ? 1 : 0, 1e-12);
}

TEST(Cie, SingularMatrixHasNoInverse) {
  // The second row is twice the first; a NaN entry is refused like a singular matrix.
  EXPECT_FALSE(inverse(Mat3{{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}));
  EXPECT_FALSE(inverse(Mat3{{{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
}

TEST(Cie, Ciede2000ReferencePairs) {
  // Pairs from Sharma, Wu and Dalal's published test data.
  struct Case {
    Vec3 a, b;
    double de;
  };
  for (const Case& c : {Case{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
                        Case{{50, -1.3802, -84.2814}, {50, 0, -82.7485}, 1.0000},
                        Case{{50, 2.5, 0}, {73, 25, -18}, 27.1492},
                        Case{{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
                        Case{{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373}}) {
    EXPECT_NEAR(delta_e_2000(c.a, c.b), c.de, 1e-4);
    // Swapping the arguments must give the same distance.
    EXPECT_NEAR(delta_e_2000(c.b, c.a), c.de, 1e-4);
  }
}

}  // namespace pm
