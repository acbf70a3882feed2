/*
 * Tests the camera colour model with synthetic matrices whose answers are known. Scenes are
 * rendered into camera values under a chosen light, then decoded back through `model_at` at the
 * white from `as_shot_white`. Other tests cover interpolating between two calibrations, inverting
 * a neutral to a white, the illuminant-code table, the fallback when no matrix is usable, the
 * priority order of white sources and per-tag validation of DNG colour tags.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "color/locus.h"
#include "rawcolor/camera_model.h"

namespace pm {
namespace {

// A plausible XYZ → camera matrix (its rows are the camera's responses).
const Mat3 kCameraA{{{0.88, -0.22, -0.04}, {-0.46, 1.26, 0.22}, {-0.10, 0.20, 0.62}}};
// Illuminant codes 17 and 21 map to 2856 K and 6504 K, as `IlluminantTable` checks.
const Mat3 kCameraD65{{{0.70, -0.16, -0.06}, {-0.42, 1.22, 0.24}, {-0.06, 0.16, 0.66}}};

ColorSource two_matrix_source() {
  ColorSource s;
  s.color_matrix1 = kCameraA;
  s.color_matrix2 = kCameraD65;
  s.calibration_illuminant1 = 17;
  s.calibration_illuminant2 = 21;
  return s;
}

// Forward matrix consistent with a colour matrix under one illuminant.
Mat3 forward_from(const Mat3& cm, Xy illuminant) {
  // `forward_from` gives the camera's response to the illuminant's white. Scaling by it, inverting
  // the colour matrix and adapting to D50 maps balanced camera white (1,1,1) to D50 white.
  const Vec3 neutral = mul(cm, xyz_of(illuminant));
  return mul(bradford_adaptation(xyz_of(illuminant), kD50Xyz), mul(*inverse(cm), diag3(neutral)));
}

// Working-space colours of a small scene (greys and saturated colours).
const Vec3 kScene[] = {{0.18, 0.18, 0.18}, {0.6, 0.6, 0.6}, {0.5, 0.1, 0.05}, {0.05, 0.4, 0.1},
                       {0.04, 0.08, 0.5},  {0.4, 0.3, 0.2}, {0.02, 0.2, 0.3}};

// Renders the scene under an illuminant to camera values, decodes it back with
// the model at the as-shot white, and checks that the colours come back.
void expect_round_trip(const ColorSource& source, const Mat3& camera, Xy illuminant, double tolerance = 2e-6) {
  // The as-shot white must recover the light the neutral was built from.
  const Xy shot = as_shot_white(source);
  EXPECT_NEAR(shot.x, illuminant.x, 1e-7);
  EXPECT_NEAR(shot.y, illuminant.y, 1e-7);
  const CameraModel model = model_at(source, shot);
  EXPECT_FALSE(model.no_matrices);
  // Multipliers are normalised so the smallest is exactly 1.
  EXPECT_FLOAT_EQ(std::min({model.multipliers[0], model.multipliers[1], model.multipliers[2]}), 1.0f);
  // Working space to D65 XYZ, adapted to the scene's light, then through the camera: the values a
  // sensor would record.
  const Mat3 scene_to_camera =
      mul(camera, mul(bradford_adaptation(xyz_of(kD65), xyz_of(illuminant)), rec2020_to_xyz()));
  double scale = 0;
  for (const Vec3& rgb : kScene) {
    Vec3 raw = mul(scene_to_camera, rgb);
    for (int c = 0; c < 3; ++c) raw[c] *= model.multipliers[c];
    const Vec3 out = mul(model.matrix, raw);
    // Exposure is not fixed by the model, so one scale from the grey patch is applied to every
    // patch.
    if (scale == 0) scale = out[1] / rgb[1];  // the first patch is grey: it fixes exposure
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c] / scale, rgb[c], tolerance) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
}

}  // namespace

TEST(CameraModel, SyntheticSceneComesBackThroughColourMatrices) {
  for (const Xy illuminant : {white_of(2856, 0), white_of(4300, 8), white_of(6504, 0)}) {
    ColorSource s;
    s.color_matrix1 = kCameraA;
    // Both slots name the same illuminant, so matrix 1 serves at every light, from 2856 K to 6504
    // K.
    s.calibration_illuminant1 = s.calibration_illuminant2 = 21;
    s.as_shot_neutral = mul(kCameraA, xyz_of(illuminant));
    expect_round_trip(s, kCameraA, illuminant);
  }
}

TEST(CameraModel, SyntheticSceneComesBackThroughForwardMatrices) {
  // Forward matrices are exact at their calibration illuminants.
  const Xy a = white_of(2856, 0), d65 = white_of(6504, 0);
  for (const Xy illuminant : {a, d65}) {
    ColorSource s;
    s.color_matrix1 = s.color_matrix2 = kCameraA;
    s.forward_matrix1 = forward_from(kCameraA, a);
    s.forward_matrix2 = forward_from(kCameraA, d65);
    s.calibration_illuminant1 = 17;
    s.calibration_illuminant2 = 21;
    s.analog_balance = Vec3{1.1, 1.0, 0.9};
    // The file's neutral includes the analog balance.
    s.as_shot_neutral = mul(diag3(*s.analog_balance), mul(kCameraA, xyz_of(illuminant)));
    expect_round_trip(s, mul(diag3(*s.analog_balance), kCameraA), illuminant, 1e-4);
  }
}

TEST(CameraModel, NeutralToWhiteInvertsTheInterpolatedMatrix) {
  const ColorSource s = two_matrix_source();
  // The whites include 2600 K and 9000 K, beyond both calibrations, where the interpolation stops.
  for (const Xy w : {white_of(2600, 0), white_of(3500, 10), white_of(5000, -5), white_of(9000, 0)}) {
    const Vec3 neutral = mul(xyz_to_camera_at(s, w), xyz_of(w));
    const Xy found = neutral_to_white(s, neutral);
    EXPECT_NEAR(found.x, w.x, 1e-6);
    EXPECT_NEAR(found.y, w.y, 1e-6);
  }
}

TEST(CameraModel, InterpolatesBetweenCalibrationsByInverseTemperature) {
  const ColorSource s = two_matrix_source();
  const Mat3 at_a = xyz_to_camera_at(s, white_of(2856, 0));
  const Mat3 at_d65 = xyz_to_camera_at(s, white_of(6504, 0));
  const Mat3 beyond = xyz_to_camera_at(s, white_of(12000, 0));
  // The mean of 1/2856 and 1/6504 is about 2.52e-4, so this white is near 3969 K, and its matrix
  // must be the plain average of the two.
  const Mat3 mid = xyz_to_camera_at(s, white_of(1 / ((1 / 2856.0 + 1 / 6504.0) / 2), 0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(at_a[i][j], kCameraA[i][j], 1e-5);
      EXPECT_NEAR(at_d65[i][j], kCameraD65[i][j], 1e-5);
      // Beyond the warmer end of the range the D65 matrix is used unchanged, to 1e-12. The end
      // points agree only to 1e-5 because `white_of` does not land exactly on the calibration
      // temperature.
      EXPECT_NEAR(beyond[i][j], kCameraD65[i][j], 1e-12);
      EXPECT_NEAR(mid[i][j], (kCameraA[i][j] + kCameraD65[i][j]) / 2, 1e-5);
    }
}

TEST(CameraModel, SameIlluminantTwiceUsesColourMatrixOne) {
  ColorSource s = two_matrix_source();
  s.calibration_illuminant1 = s.calibration_illuminant2 = 21;
  // Even at a 2856 K white, matching illuminant codes give matrix 1 exactly, with no blending.
  const Mat3 m = xyz_to_camera_at(s, white_of(2856, 0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j], kCameraA[i][j]);
}

TEST(CameraModel, IlluminantTable) {
  EXPECT_EQ(illuminant_temperature(17, 1), 2856);
  EXPECT_EQ(illuminant_temperature(21, 2), 6504);
  EXPECT_EQ(illuminant_temperature(3, 2), 2850);
  EXPECT_EQ(illuminant_temperature(24, 1), 3200);
  // Unknown codes fall back per slot: 2856 K for the first, 6504 K for the second.
  for (uint16_t unknown : {0, 5, 8, 25, 255}) {
    EXPECT_EQ(illuminant_temperature(unknown, 1), 2856);
    EXPECT_EQ(illuminant_temperature(unknown, 2), 6504);
  }
}

TEST(CameraModel, WithoutMatricesTheCameraIsTreatedAsSrgb) {
  ColorSource s;
  s.maker_multipliers = Vec3{2.0, 1.0, 1.5};
  const CameraModel m = model_at(s, as_shot_white(s));
  EXPECT_TRUE(m.no_matrices);
  // Without matrices, the maker multipliers are kept as given.
  EXPECT_NEAR(m.multipliers[0], 2.0, 1e-5);
  EXPECT_NEAR(m.multipliers[1], 1.0, 1e-5);
  EXPECT_NEAR(m.multipliers[2], 1.5, 1e-5);
  // Camera white after white balance maps to working white.
  const Vec3 w = mul(m.matrix, Vec3{1, 1, 1});
  for (double c : w) EXPECT_NEAR(c, 1.0, 1e-9);
  // A singular characterisation behaves the same rather than failing.
  ColorSource bad;
  // Two equal rows make the matrix singular, so the model falls back rather than failing.
  bad.color_matrix1 = Mat3{{{1, 0, 0}, {1, 0, 0}, {0, 0, 1}}};
  EXPECT_TRUE(model_at(bad, kD65).no_matrices);
}

TEST(CameraModel, AsShotWhiteSourcesInOrder) {
  ColorSource s = two_matrix_source();
  // With nothing recorded, the as-shot white is D65.
  EXPECT_EQ(as_shot_white(s).x, kD65.x);
  s.maker_multipliers = Vec3{0, 1, 1};  // unusable
  EXPECT_EQ(as_shot_white(s).x, kD65.x);
  const Xy w = white_of(4000, 0);
  const Vec3 n = mul(xyz_to_camera_at(s, w), xyz_of(w));
  // Maker multipliers are reciprocals of the neutral, so this recovers the 4000 K white.
  s.maker_multipliers = Vec3{1 / n[0], 1 / n[1], 1 / n[2]};
  EXPECT_NEAR(as_shot_white(s).x, w.x, 1e-6);
  // A neutral takes priority over maker multipliers, and an explicit xy white takes priority over
  // both.
  s.as_shot_neutral = mul(xyz_to_camera_at(s, kD50), xyz_of(kD50));
  EXPECT_NEAR(as_shot_white(s).x, kD50.x, 1e-6);
  s.as_shot_white = Xy{0.4, 0.39};
  EXPECT_EQ(as_shot_white(s).x, 0.4);
}

TEST(DngColorTags, MalformedTagsAreDroppedOneByOne) {
  DngColorTags t;
  t.color_matrix1 = {0.88, -0.22, -0.04, -0.46, 1.26, 0.22, -0.10, 0.20, 0.62};
  // Each tag is checked on its own: eight values instead of nine, a NaN, a negative neutral
  // component and x = 0 each drop only that tag.
  t.color_matrix2 = {1, 2, 3, 4, 5, 6, 7, 8};  // wrong count
  t.forward_matrix1 = {1, 0, 0, 0, NAN, 0, 0, 0, 1};
  t.analog_balance = {1, 1, 1};
  t.as_shot_neutral = {0.5, 1, -0.7};
  t.as_shot_white_xy = {0.0, 0.33};
  t.baseline_exposure = {0.5};
  t.baseline_exposure_offset = {INFINITY};
  t.calibration_illuminant1 = 17;
  const ColorSource s = color_source_from_dng(t);
  EXPECT_TRUE(s.color_matrix1);
  EXPECT_FALSE(s.color_matrix2);
  EXPECT_FALSE(s.forward_matrix1);
  EXPECT_TRUE(s.analog_balance);
  EXPECT_FALSE(s.as_shot_neutral);
  EXPECT_FALSE(s.as_shot_white);
  // The infinite offset leaves the baseline exposure at 0.5.
  EXPECT_EQ(s.baseline_exposure, 0.5);
  EXPECT_EQ(s.calibration_illuminant1, 17);
  EXPECT_EQ(s.calibration_illuminant2, 0);
  t.as_shot_white_xy = {0.3457, 0.3585};
  EXPECT_TRUE(color_source_from_dng(t).as_shot_white);
}

}  // namespace pm
