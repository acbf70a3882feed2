/*
 * Tests how a colour characterisation is chosen and applied. `choose_color_source` picks the kind
 * from the file's data, make, model and file name, and decides whether a kelvin scale is offered.
 * Valid white presets can supply that scale for cameras without matrices. `apply_colour_stage`
 * converts camera RGB in place, with optional profile tables, and rebuilds clipped highlights.
 * Table blending and the calibration weight are checked separately.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "color/locus.h"
#include "rawcolor/colour_stage.h"
#include "rawcolor/preset_scale.h"

namespace pm {
namespace {

const Mat3 kCamera{{{0.88, -0.22, -0.04}, {-0.46, 1.26, 0.22}, {-0.10, 0.20, 0.62}}};

// Every cell of a 6×2×2 table holds the same triple; the last argument picks the table's encoding.
// {0, 1, 1} leaves colours unchanged, as the identity test below shows.
ProfileTable uniform_table(Vec3 e, bool srgb) {
  std::vector<double> data;
  for (int i = 0; i < 6 * 2 * 2; ++i) data.insert(data.end(), {e[0], e[1], e[2]});
  return *profile_table_from_dng({6, 2, 2}, data, srgb ? 1 : 0);
}

}  // namespace

TEST(ColourStage, ChoosesTheFirstCharacterisationThatExists) {
  ColorSource dng;
  dng.color_matrix1 = kCamera;
  struct Case {
    ColorSource file;
    const char *make, *model, *name;
    ColorSourceKind kind;
    bool kelvin, presets;
  };
  ColorSource multipliers_only;
  multipliers_only.maker_multipliers = Vec3{2.1, 1, 1.6};
  // The kind depends on the file name: the same Sony multipliers count as preset-capable for
  // ".ARW" but not for ".tif". With no presets in the file, the kelvin scale stays off.
  for (const Case& c : {Case{dng, "NIKON CORPORATION", "NIKON D850", "a.dng", ColorSourceKind::Dng, true, false},
                        Case{multipliers_only, "NIKON CORPORATION", "NIKON D850", "a.nef", ColorSourceKind::Spectral, true, false},
                        Case{multipliers_only, "Leaf", "Aptus 75", "a.mos", ColorSourceKind::Neutral, false, false},
                        Case{multipliers_only, "SONY", "ILCE-7S", "a.ARW", ColorSourceKind::Neutral, false, true},
                        Case{multipliers_only, "SONY", "ILCE-7S", "a.tif", ColorSourceKind::Neutral, false, false}}) {
    const ChosenColorSource chosen = choose_color_source(c.file, c.make, c.model, c.name);
    EXPECT_EQ(chosen.kind, c.kind) << c.model << " " << c.name;
    EXPECT_EQ(chosen.kelvin_scale, c.kelvin) << c.model << " " << c.name;
    EXPECT_EQ(chosen.kelvin_presets, c.presets) << c.model << " " << c.name;
    EXPECT_EQ(chosen.source.maker_multipliers.has_value(), c.file.maker_multipliers.has_value());
  }
  EXPECT_STREQ(to_text(ColorSourceKind::Spectral), "spectral");
}

// A camera without matrices whose file carries presets measured on a real
// (here: known) response: the presets alone must give it a kelvin scale.
TEST(ColourStage, KelvinPresetCamerasGetTheirScaleFromThePresets) {
  auto multipliers_at = [](double kelvin) {
    const Vec3 n = mul(kCamera, xyz_of(white_of(kelvin, 0)));
    // Presets are green-normalised reciprocals of the camera's neutral at that temperature.
    return Vec3{n[1] / n[0], 1, n[1] / n[2]};
  };
  ColorSource file;
  for (double k : {7500.0, 2850.0, 5200.0, 3800.0, 6000.0}) file.white_presets.push_back({k, multipliers_at(k)});
  // 5200 K is 192.31 mired and 5210 K is 191.94, under one mired apart, so only the first preset
  // is kept.
  file.white_presets.push_back({5210, multipliers_at(9000)});  // under a mired from 5200: the first is kept
  // A NaN temperature and a zero multiplier make these two unusable, leaving 5 of the 8.
  file.white_presets.push_back({NAN, Vec3{1, 1, 1}});
  file.white_presets.push_back({4000, Vec3{1, 0, 1}});
  const Vec3 shot = mul(kCamera, xyz_of(white_of(4500, 0)));
  file.as_shot_neutral = shot;

  const ChosenColorSource chosen = choose_color_source(file, "SONY", "ILCE-7S", "DSC0001.ARW");
  EXPECT_EQ(chosen.kind, ColorSourceKind::Neutral);
  EXPECT_TRUE(chosen.kelvin_presets);
  EXPECT_TRUE(chosen.kelvin_scale);
  const auto usable = usable_white_presets(chosen.source.white_presets);
  ASSERT_EQ(usable.size(), 5u);
  // Usable presets come back sorted by temperature: 2850, 3800, 5200, 6000, 7500.
  EXPECT_EQ(usable.front().kelvin, 2850);
  EXPECT_EQ(usable[3].kelvin, 6000);

  // At every preset the model balances exactly what the camera does.
  for (const WhitePreset& p : usable) {
    const CameraModel m = model_at(chosen.source, white_of(p.kelvin, 0));
    const double smallest = std::min({p.multipliers[0], p.multipliers[1], p.multipliers[2]});
    // The model's multipliers are normalised to their smallest, so the preset is scaled the same
    // way before comparing.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.multipliers[c], p.multipliers[c] / smallest, 1e-4) << p.kelvin;
  }
  // Between presets the as-shot white reads close to the light's temperature.
  const auto tt = temperature_tint_of(as_shot_white(chosen.source));
  ASSERT_TRUE(tt);
  EXPECT_NEAR(tt->temperature, 4500, 60);
  EXPECT_NEAR(tt->tint, 0, 3);
  // White-balanced at the as-shot white, a grey stays grey in the working space.
  RgbImage grey{1, 1, {float(0.3 * shot[0]), float(0.3 * shot[1]), float(0.3 * shot[2])}};
  apply_colour_stage(grey, chosen.source, as_shot_white(chosen.source), {});
  EXPECT_NEAR(grey.pixels[0], grey.pixels[1], 1e-4);
  EXPECT_NEAR(grey.pixels[2], grey.pixels[1], 1e-4);

  // Cameras not known to store presets, and files with fewer than two usable
  // ones, keep the relative scale.
  EXPECT_FALSE(choose_color_source(file, "Leaf", "Aptus 75", "a.mos").kelvin_scale);
  // For cameras without the preset trait, presets are dropped from the chosen source, not just
  // ignored.
  EXPECT_TRUE(choose_color_source(file, "Leaf", "Aptus 75", "a.mos").source.white_presets.empty());
  ColorSource one = file;
  one.white_presets.resize(1);
  EXPECT_FALSE(choose_color_source(one, "SONY", "ILCE-7S", "DSC0001.ARW").kelvin_scale);
  // Values as a decoder reads them: four per preset, a partial one ignored.
  const auto read = white_presets_from_values({5200, 2.0, 1, 1.5, 3200, 1.4, 1, 2.4, 9});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].multipliers[2], 2.4);
}

TEST(ColourStage, ConvertsCameraRgbAndKeepsClippedWhitesNeutral) {
  ColorSource s;
  s.color_matrix1 = kCamera;
  const Xy light = white_of(3600, 0);
  s.as_shot_neutral = mul(kCamera, xyz_of(light));
  const Vec3 neutral = *s.as_shot_neutral;
  // Dividing by the largest neutral component keeps the grey card below 1 in every channel.
  const double top = std::max({neutral[0], neutral[1], neutral[2]});
  // A grey card at 40 % and a blown-out lamp (every channel at the sensor's ceiling).
  RgbImage img{16, 16, {}};
  for (size_t i = 0; i < 256; ++i) {
    // A 4×4 block from pixel 6 to 9 on both axes is set to 1.0 in all channels, past the clipping
    // point.
    const bool lamp = (i % 16) >= 6 && (i % 16) < 10 && i / 16 >= 6 && i / 16 < 10;
    for (int c = 0; c < 3; ++c) img.pixels.push_back(lamp ? 1.0f : float(0.4 * neutral[c] / top));
  }
  const ColourStageResult r = apply_colour_stage(img, s, as_shot_white(s), {});
  EXPECT_TRUE(r.highlights_rebuilt);
  for (size_t y : {0u, 8u})
    for (size_t x : {0u, 8u}) {
      const float* p = img.at(x, y);
      // Both a grey pixel at (0,0) and a lamp pixel at (8,8) must come out neutral within 1 %.
      EXPECT_NEAR(p[0] / p[1], 1.0, 0.01) << x << "," << y;
      EXPECT_NEAR(p[2] / p[1], 1.0, 0.01) << x << "," << y;
    }
  EXPECT_GT(img.at(8, 8)[1], img.at(0, 0)[1]);
}

TEST(ColourStage, IdentityTablesChangeNothingAndLooksKeepBlack) {
  ColorSource s;
  s.color_matrix1 = kCamera;
  s.as_shot_white = kD50;
  RgbImage plain{2, 1, {0.2f, 0.3f, 0.1f, 0.0f, 0.0f, 0.0f}};
  RgbImage tabled = plain;
  apply_colour_stage(plain, s, kD50, {});
  // With tables that change nothing, the result must match the table-free one.
  apply_colour_stage(tabled, s, kD50, {uniform_table({0, 1, 1}, false), uniform_table({0, 1, 1}, true)});
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(tabled.pixels[c], plain.pixels[c], 1e-5);
  RgbImage looked = {2, 1, {0.2f, 0.3f, 0.1f, 0.0f, 0.0f, 0.0f}};
  // Only the second table slot is filled. Black pixels stay exactly 0 while coloured ones shift.
  apply_colour_stage(looked, s, kD50, {std::nullopt, uniform_table({30, 1.4, 1.2}, true)});
  for (int c = 3; c < 6; ++c) EXPECT_EQ(looked.pixels[c], 0.0f);
  EXPECT_GT(std::fabs(looked.pixels[0] - plain.pixels[0]), 1e-3);
}

TEST(ColourStage, TablesBlendLikeTheMatrices) {
  const ProfileTable a = uniform_table({10, 1.2, 1}, false), b = uniform_table({-10, 0.8, 1}, false);
  // Weight 0.25 falls on the first table: 0.25·10 + 0.75·(−10) = −5 and 0.25·1.2 + 0.75·0.8 = 0.9.
  const ProfileTable mid = blend_profile_tables(a, b, 0.25);
  EXPECT_DOUBLE_EQ(mid.entries[5][0], -5);
  EXPECT_DOUBLE_EQ(mid.entries[5][1], 0.9);
  ColorSource s;
  s.calibration_illuminant1 = 17;
  s.calibration_illuminant2 = 21;
  // The weight is 1 at the first calibration's light and 0 at the second's.
  EXPECT_NEAR(calibration_weight(s, white_of(2856, 0)), 1.0, 1e-4);
  EXPECT_NEAR(calibration_weight(s, kD65), 0.0, 1e-3);
}

}  // namespace pm
