#include <gtest/gtest.h>

#include <cmath>

#include "rawcolor/profile_table.h"

namespace pm {
namespace {

// A table with the same entry everywhere.
ProfileTable uniform(Vec3 e, bool srgb, uint32_t hues = 6, uint32_t sats = 3, uint32_t vals = 2) {
  std::vector<double> data;
  for (uint32_t i = 0; i < hues * sats * vals; ++i) data.insert(data.end(), {e[0], e[1], e[2]});
  return *profile_table_from_dng({hues, sats, vals}, data, srgb ? 1 : 0);
}

void expect_rgb(const Vec3& got, const Vec3& want, double tol = 1e-9) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tol) << c;
}

}  // namespace

TEST(ProfileTable, IdentityTablesLeaveColoursAlone) {
  for (bool srgb : {false, true})
    for (const Vec3 rgb : {Vec3{0.2, 0.5, 0.1}, Vec3{0.9, 0.1, 0.4}, Vec3{0.3, 0.3, 0.3}, Vec3{1.7, 0.4, 0.2}})
      expect_rgb(apply_profile_table(uniform({0, 1, 1}, srgb), rgb), rgb);
}

TEST(ProfileTable, BlackAndInvalidPixelsStayUnchanged) {
  const ProfileTable look = uniform({40, 1.5, 1.3}, true);
  for (const Vec3 rgb : {Vec3{0, 0, 0}, Vec3{-0.1, -0.2, -0.3}, Vec3{NAN, 0.2, 0.1}, Vec3{INFINITY, 0, 0}}) {
    const Vec3 out = apply_profile_table(look, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(out[c] == rgb[c] || (std::isnan(out[c]) && std::isnan(rgb[c])));
  }
}

TEST(ProfileTable, HueShiftSaturationAndValueScales) {
  // Red rotated by 120° becomes green; saturation scaled, clamped at 1.
  expect_rgb(apply_profile_table(uniform({120, 1, 1}, false), {0.8, 0.2, 0.2}), {0.2, 0.8, 0.2});
  expect_rgb(apply_profile_table(uniform({0, 0.5, 1}, false), {0.8, 0.2, 0.2}), {0.8, 0.5, 0.5});
  expect_rgb(apply_profile_table(uniform({0, 3, 1}, false), {0.8, 0.2, 0.2}), {0.8, 0, 0});
  // Linear value scale, clamped at 1 for values up to 1; above 1 only darkening applies.
  expect_rgb(apply_profile_table(uniform({0, 1, 2}, false), {0.8, 0.4, 0.4}), {1.0, 0.5, 0.5});
  expect_rgb(apply_profile_table(uniform({0, 1, 2}, false), {2.0, 1.0, 1.0}), {2.0, 1.0, 1.0});
  expect_rgb(apply_profile_table(uniform({0, 1, 0.5}, false), {2.0, 1.0, 1.0}), {1.0, 0.5, 0.5});
  // sRGB-encoded value scale works on the encoded value.
  const Vec3 out = apply_profile_table(uniform({0, 1, 0.5}, true), {0.5, 0.25, 0.25});
  const double enc = 1.055 * std::pow(0.5, 1 / 2.4) - 0.055;
  const double dec = std::pow((enc * 0.5 + 0.055) / 1.055, 2.4);
  expect_rgb(out, {dec, dec / 2, dec / 2}, 1e-9);
}

TEST(ProfileTable, InterpolatesAcrossHueAndWrapsAround) {
  // Six hue divisions: entry k at hue 60k holds shift 10k; between 300° and 360° it interpolates towards entry 0.
  std::vector<double> data;
  for (uint32_t h = 0; h < 6; ++h)
    for (uint32_t s = 0; s < 2; ++s) data.insert(data.end(), {10.0 * h, 1.0, 1.0});
  const ProfileTable t = *profile_table_from_dng({6, 2, 1}, data, 0);
  // Hue 30° (orange): shift 5° → hue 35°.
  const Vec3 o = apply_profile_table(t, {1.0, 0.5, 0.0});
  EXPECT_NEAR(60 * (o[1] - o[2]) / (o[0] - o[2]), 35, 1e-9);
  // Hue 330° (pink): halfway between 50 and 0 → 25° → 355°.
  const Vec3 p = apply_profile_table(t, {1.0, 0.0, 0.5});
  EXPECT_NEAR(360 + 60 * (p[1] - p[2]) / (p[0] - p[1]), 355, 1e-9);
}

TEST(ProfileTable, MalformedTagsAreRefused) {
  EXPECT_FALSE(profile_table_from_dng({6, 1, 1}, std::vector<double>(18, 1.0), 0));  // one saturation division
  EXPECT_FALSE(profile_table_from_dng({6, 2, 1}, std::vector<double>(35, 1.0), 0));  // short data
  EXPECT_FALSE(profile_table_from_dng({6, 2}, std::vector<double>(36, 1.0), 0));
  EXPECT_FALSE(profile_table_from_dng({4096, 4096, 4096}, std::vector<double>(36, 1.0), 0));  // absurd size
  std::vector<double> nan_data(36, 1.0);
  nan_data[7] = NAN;
  EXPECT_FALSE(profile_table_from_dng({6, 2, 1}, nan_data, 0));
  EXPECT_TRUE(profile_table_from_dng({6, 2, 1}, std::vector<double>(36, 1.0), 0));
}

}  // namespace pm
