/*
 * Tests how white-balance settings become a temperature and tint for raw, relative raw and
 * rendered photos, the correction matrix white_balance_correction returns (none at the as-shot
 * white), and auto white balance on uniform grey images. raw_photo builds a raw source around the
 * fixed camera matrix kCamera; preset_scale_photo replaces its colour source with one that only
 * carries kelvin presets derived from that same matrix, so both camera scales describe one sensor
 * and the same tests can run over both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "rawcolor/auto_white_balance.h"
#include "rawcolor/camera_model.h"
#include "rawcolor/white_balance.h"

namespace pm {
namespace {

const Mat3 kCamera{{{0.88, -0.22, -0.04}, {-0.46, 1.26, 0.22}, {-0.10, 0.20, 0.62}}};

// The as-shot temperature and tint are derived from the chromaticity; the dereference relies on
// temperature_tint_of succeeding for the finite whites the tests pass in.
WhiteBalanceSource raw_photo(Xy shot) {
  WhiteBalanceSource p;
  p.raw_sensor = true;
  ColorSource cs;
  cs.color_matrix1 = kCamera;
  // Both calibration slots get the same illuminant code, and only color_matrix1 is set.
  cs.calibration_illuminant1 = cs.calibration_illuminant2 = 21;
  cs.as_shot_white = shot;
  p.camera = cs;
  p.as_shot = *temperature_tint_of(shot);
  return p;
}

// Only the as-shot values are set; the other fields keep their defaults, and no camera is given.
WhiteBalanceSource rendered_photo(TempTint as_shot) {
  WhiteBalanceSource p;
  p.as_shot = as_shot;
  return p;
}

WhiteBalanceSettings kelvin(WbMode mode, double temp = 6500, double tint = 0) {
  return {mode, temp, tint, WbScale::Kelvin};
}

// Ratio of red to blue in the matrix's image of (1, 1, 1), that is, of its row sums; above 1 means
// the correction pushes towards red.
double red_over_blue(const Mat3& m) {
  const Vec3 w = mul(m, Vec3{1, 1, 1});
  return w[0] / w[2];
}

// Appends w * h copies of the colour in channel order, giving the interleaved layout of w * h * 3
// floats.
RgbImage filled(size_t w, size_t h, Vec3 rgb) {
  RgbImage img{w, h, {}};
  for (size_t i = 0; i < w * h; ++i)
    for (double c : rgb) img.pixels.push_back(static_cast<float>(c));
  return img;
}

}  // namespace

// Each preset yields its fixed temperature and tint whatever the photo's as-shot white and
// whatever numbers the settings carry (4321 K, tint 7 here).
TEST(WhiteBalance, PresetsIgnoreTheAsShotValues) {
  struct Case {
    WbMode mode;
    double temperature, tint;
  };
  for (const Case c : {Case{WbMode::Daylight, 5500, 10}, Case{WbMode::Cloudy, 6500, 10}, Case{WbMode::Shade, 7500, 10},
                       Case{WbMode::Tungsten, 2850, 0}, Case{WbMode::Fluorescent, 3800, 21},
                       Case{WbMode::Flash, 5500, 0}}) {
    for (const Xy shot : {white_of(3000, 0), white_of(7000, -20)}) {
      const TempTint e = effective_white_balance(raw_photo(shot), kelvin(c.mode, 4321, 7));
      EXPECT_EQ(e.temperature, c.temperature);
      EXPECT_EQ(e.tint, c.tint);
    }
  }
  // Custom has no preset; mode names are parsed case-sensitively.
  EXPECT_FALSE(wb_preset(WbMode::Custom));
  EXPECT_EQ(wb_mode_from_text("fluorescent"), WbMode::Fluorescent);
  EXPECT_FALSE(wb_mode_from_text("Fluorescent"));
  EXPECT_EQ(wb_scale_from_text("kelvin"), WbScale::Kelvin);
}

TEST(WhiteBalance, EffectiveValuesByKindOfPhoto) {
  const WhiteBalanceSource raw = raw_photo(white_of(4200, 5));
  const TempTint as_shot = effective_white_balance(raw, kelvin(WbMode::AsShot, 9000, 40));
  EXPECT_EQ(as_shot.temperature, raw.as_shot.temperature);
  EXPECT_EQ(effective_white_balance(raw, kelvin(WbMode::Custom, 9000, 40)).temperature, 9000);
  // Pictures that are not raw, and relative raws, take the numbers as they are, even for presets.
  EXPECT_EQ(effective_white_balance(rendered_photo({6500, 0}), kelvin(WbMode::Daylight, 7100, 3)).temperature, 7100);
  WhiteBalanceSource relative = raw;
  relative.relative_wb = true;
  EXPECT_EQ(effective_white_balance(relative, kelvin(WbMode::Tungsten, 6100, 0)).temperature, 6100);
}

// With the older relative rule, 6500 K and tint 0 on the legacy scale mean the as-shot white, so
// no correction matrix is returned.
TEST(WhiteBalance, LegacyScaleAtNeutralKeepsTheAsShotWhiteExactly) {
  WhiteBalanceSource raw = raw_photo(white_of(3600, 12));
  raw.older_relative_rule = true;
  const WhiteBalanceSettings neutral{WbMode::Custom, 6500, 0, WbScale::Legacy};
  const TempTint e = effective_white_balance(raw, neutral);
  EXPECT_EQ(e.temperature, raw.as_shot.temperature);
  EXPECT_EQ(e.tint, raw.as_shot.tint);
  EXPECT_FALSE(white_balance_correction(raw, neutral));
  // A shift on the legacy scale is relative to the as-shot white.
  const TempTint warmer = effective_white_balance(raw, {WbMode::Custom, 5500, 0, WbScale::Legacy});
  EXPECT_LT(warmer.temperature, raw.as_shot.temperature);
  EXPECT_TRUE(white_balance_correction(raw, {WbMode::Custom, 5500, 0, WbScale::Legacy}));
}

TEST(WhiteBalance, RelativeRawAtNeutralRendersAsShot) {
  // A raw without a kelvin scale reports 6500 / 0 as shot.
  WhiteBalanceSource relative = raw_photo(white_of(4100, 9));
  relative.relative_wb = true;
  relative.as_shot = {6500, 0};
  EXPECT_FALSE(white_balance_correction(relative, {WbMode::Custom, 6500, 0, WbScale::Legacy}));
  // AsShot ignores its numbers, so 3000 K and tint 50 still give no correction.
  EXPECT_FALSE(white_balance_correction(relative, {WbMode::AsShot, 3000, 50, WbScale::Legacy}));
  EXPECT_TRUE(white_balance_correction(relative, {WbMode::Custom, 5000, 0, WbScale::Legacy}));
}

TEST(WhiteBalance, NoCorrectionAtTheAsShotWhite) {
  EXPECT_FALSE(white_balance_correction(raw_photo(white_of(5000, 0)), kelvin(WbMode::AsShot)));
  EXPECT_FALSE(white_balance_correction(rendered_photo({6500, 0}), kelvin(WbMode::Custom, 6500, 0)));
}

TEST(WhiteBalance, HigherTemperatureWarmsAlongEveryPath) {
  // Setting a bluer light than the one shot under compensates towards red;
  // raw and rendered pictures must agree on the direction.
  const WhiteBalanceSource raw = raw_photo(white_of(5000, 0));
  const WhiteBalanceSource jpeg = rendered_photo({5000, 0});
  for (const WhiteBalanceSource& photo : {raw, jpeg}) {
    // Asking for 7000 K when the photo was shot at 5000 K must raise red relative to blue by more
    // than 5%; asking for 3500 K must lower it as much.
    const auto warmer = white_balance_correction(photo, kelvin(WbMode::Custom, 7000, 0));
    const auto cooler = white_balance_correction(photo, kelvin(WbMode::Custom, 3500, 0));
    ASSERT_TRUE(warmer && cooler);
    EXPECT_GT(red_over_blue(*warmer), 1.05);
    EXPECT_LT(red_over_blue(*cooler), 0.95);
  }
  // Rendered pictures keep the luminance of white.
  const Vec3 w = mul(*white_balance_correction(jpeg, kelvin(WbMode::Custom, 7000, 30)), Vec3{1, 1, 1});
  // For rendered photos the correction is normalised so that white keeps a working luminance of 1.
  EXPECT_NEAR(working_luminance(w[0], w[1], w[2]), 1.0, 1e-12);
}

// A camera without matrices whose file carries its white-balance presets.
WhiteBalanceSource preset_scale_photo(Xy shot) {
  WhiteBalanceSource p = raw_photo(shot);
  ColorSource cs;
  for (double k : {2850.0, 4000.0, 5500.0, 7500.0}) {
    const Vec3 n = mul(kCamera, xyz_of(white_of(k, 0)));
    cs.white_presets.push_back({k, Vec3{n[1] / n[0], 1, n[1] / n[2]}});
  }
  cs.as_shot_white = shot;
  p.camera = cs;
  return p;
}

// The correction applied after decoding at the as-shot white must equal decoding at the target
// white; the 1e-9 tolerance demands an exact linear match.
TEST(WhiteBalance, RawCorrectionEqualsDecodingAtTheNewWhite) {
  // Both kinds of camera scale: colour matrices, and a scale from presets.
  for (const WhiteBalanceSource& raw : {raw_photo(white_of(5200, 4)), preset_scale_photo(white_of(5200, 4))}) {
    SCOPED_TRACE(raw.camera->has_matrices() ? "matrices" : "presets");
    const TempTint target{3300, -8};
    const auto c = white_balance_correction(raw, kelvin(WbMode::Custom, target.temperature, target.tint));
    ASSERT_TRUE(c);
    const CameraModel shot = model_at(*raw.camera, as_shot_white(*raw.camera));
    const CameraModel moved = model_at(*raw.camera, white_of(target.temperature, target.tint));
    const Vec3 camera_rgb{0.3, 0.5, 0.2};
    Vec3 a = camera_rgb, b = camera_rgb;
    // Multipliers scale each channel before the matrix, as in decoding.
    for (int i = 0; i < 3; ++i) a[i] *= shot.multipliers[i], b[i] *= moved.multipliers[i];
    const Vec3 corrected = mul(*c, mul(shot.matrix, a)), direct = mul(moved.matrix, b);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(corrected[i], direct[i], 1e-9);
  }
}

// A grey card (0.18) under 3500 K, mapped into camera space through xyz_to_camera_at and decoded
// with the 5500 K model; the estimate must fall within 0.4% of 3500 K, that is 14 K.
TEST(AutoWhiteBalance, PresetScaleCameraFindsTheLightOnItsOwnScale) {
  // A grey under 3500 K decoded at 5500 K: auto white balance reads the light
  // through the camera's preset scale, not as a generic shift.
  const WhiteBalanceSource raw = preset_scale_photo(white_of(5500, 0));
  const CameraModel model = model_at(*raw.camera, white_of(5500, 0));
  const Vec3 light = mul(xyz_to_camera_at(*raw.camera, white_of(3500, 0)), xyz_of(white_of(3500, 0)));
  Vec3 cam = light;
  for (int i = 0; i < 3; ++i) cam[i] *= 0.18 * model.multipliers[i];
  const TempTint r = auto_white_balance(filled(8, 8, mul(model.matrix, cam)), raw, {5500, 0});
  EXPECT_NEAR(r.temperature, 3500, 3500 * 0.004);
  EXPECT_NEAR(r.tint, 0, 1.0);
}

// A near-black image and an empty image both leave the current values unchanged.
TEST(AutoWhiteBalance, BlackPictureKeepsTheCurrentValues) {
  const TempTint current{4800, 7};
  const TempTint e = auto_white_balance(filled(40, 30, {0.001, 0.002, 0.001}), rendered_photo(current), current);
  EXPECT_EQ(e.temperature, 4800);
  EXPECT_EQ(e.tint, 7);
  EXPECT_EQ(auto_white_balance(RgbImage{}, rendered_photo(current), current).temperature, 4800);
}

TEST(AutoWhiteBalance, FindsTheIlluminantOfAGreyScene) {
  struct Case {
    double temperature, tint;
  };
  for (const Case light : {Case{3200, 0}, Case{4500, 10}, Case{7500, -12}}) {
    // Rendered picture: greys lit by `light`, displayed at a D65 white balance.
    const TempTint current{6504, 0};
    // The light's white is adapted from the current white to D65 and converted to Rec. 2020, as a
    // rendered picture displayed at that white balance would hold it.
    const Vec3 grey = mul(xyz_to_rec2020(), mul(bradford_adaptation(xyz_of(white_of(current.temperature, current.tint)),
                                                                    xyz_of(kD65)),
                                                xyz_of(white_of(light.temperature, light.tint))));
    const Vec3 mid{grey[0] * 0.18, grey[1] * 0.18, grey[2] * 0.18};
    // 400 × 300 is reduced before averaging.
    const TempTint e = auto_white_balance(filled(400, 300, mid), rendered_photo(current), current);
    // The tolerance is 0.4% of the light's temperature, for example 12.8 K at 3200 K.
    EXPECT_NEAR(e.temperature, light.temperature, light.temperature * 0.004);
    EXPECT_NEAR(e.tint, light.tint, 1.0);

    // Raw picture of the same scene, decoded at another white.
    const WhiteBalanceSource raw = raw_photo(white_of(5500, 0));
    const CameraModel model = model_at(*raw.camera, white_of(5500, 0));
    // Sensor response to the light through kCamera, scaled to 0.18 and multiplied by the 5500 K
    // model's multipliers before its matrix, as decoding at that white would do.
    Vec3 cam = mul(kCamera, xyz_of(white_of(light.temperature, light.tint)));
    for (int i = 0; i < 3; ++i) cam[i] *= 0.18 * model.multipliers[i];
    const Vec3 working = mul(model.matrix, cam);
    const TempTint r = auto_white_balance(filled(8, 8, working), raw, {5500, 0});
    EXPECT_NEAR(r.temperature, light.temperature, light.temperature * 0.004);
    EXPECT_NEAR(r.tint, light.tint, 1.0);
  }
}

}  // namespace pm
