// A real camera's DNG of a colour checker, decoded through the file's own
// colour matrix with the white balance taken from the chart's middle grey,
// compared with the chart's published colours.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "color/lab.h"
#include "raw/demosaic.h"
#include "raw/linearise.h"
#include "raw/raw_decode.h"
#include "rawcolor/camera_model.h"

namespace pm {
namespace {

// ColorChecker Classic, X-Rite's published CIELAB (D50) values, edition
// November 2014 and later; patches row by row from dark skin to black.
constexpr double kReference[24][3] = {
    {37.54, 14.37, 14.92},  {64.66, 19.27, 17.50},  {49.32, -3.82, -22.54}, {43.46, -12.74, 22.72},
    {54.94, 9.61, -24.79},  {70.48, -32.26, -0.37}, {62.73, 35.83, 56.50},  {39.43, 10.75, -45.17},
    {50.57, 48.64, 16.67},  {30.10, 22.54, -20.87}, {71.77, -24.13, 58.19}, {71.51, 18.24, 67.37},
    {28.37, 15.42, -49.80}, {54.38, -39.72, 32.27}, {42.43, 51.05, 28.62},  {81.80, 2.67, 80.41},
    {50.63, 51.28, -14.12}, {49.57, -29.71, -28.32}, {95.19, -1.03, 2.93},  {81.29, -0.57, 0.44},
    {66.89, -0.75, -0.06},  {50.76, -0.13, 0.14},   {35.63, -0.46, -0.48},  {20.64, 0.07, -0.46}};
constexpr int kMiddleGrey = 21;  // neutral 5

std::optional<std::string> read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(ColorChart, RealDngComesCloseToThePublishedChartColours) {
  const auto bytes = read_file("../shared/testdata/github-tinydng/colorchart.dng");
  if (!bytes) GTEST_SKIP() << "../shared/testdata/github-tinydng/colorchart.dng not found; skipping";
  auto raw = decode_raw(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(raw) << raw.error().text();
  auto mosaic = linearise(*raw);
  ASSERT_TRUE(mosaic) << mosaic.error().text();
  const CameraRgb rgb = demosaic(*mosaic, DemosaicQuality::fast);
  // The patch positions below are measured on this frame.
  ASSERT_EQ(rgb.width, 1734u);
  ASSERT_EQ(rgb.height, 1156u);

  Vec3 patch[24];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 6; ++col) {
      const int cx = int(2 * (357 + col * 53.8)), cy = int(2 * (312 + row * 50.4));
      Vec3 sum{0, 0, 0};
      int n = 0;
      for (int y = cy - 20; y <= cy + 20; ++y)
        for (int x = cx - 24; x <= cx + 24; ++x, ++n)
          for (int c = 0; c < 3; ++c) sum[c] += rgb.rgb[(size_t(y) * rgb.width + size_t(x)) * 3 + size_t(c)];
      for (double& v : sum) v /= n;
      patch[row * 6 + col] = sum;
    }

  DngColorTags tags;
  tags.color_matrix1 = raw->color.color_matrix1;
  tags.color_matrix2 = raw->color.color_matrix2;
  tags.forward_matrix1 = raw->color.forward_matrix1;
  tags.forward_matrix2 = raw->color.forward_matrix2;
  tags.calibration_illuminant1 = uint16_t(raw->color.illuminant1);
  tags.calibration_illuminant2 = uint16_t(raw->color.illuminant2);
  const ColorSource source = color_source_from_dng(tags);
  ASSERT_TRUE(source.color_matrix1) << "the DNG's colour matrix was not usable";

  const CameraModel model = model_at(source, neutral_to_white(source, patch[kMiddleGrey]));
  EXPECT_FALSE(model.no_matrices);
  const Mat3 to_d50 = mul(bradford_adaptation(xyz_of(kD65), kD50Xyz), rec2020_to_xyz());
  const auto xyz_of_patch = [&](int i) {
    Vec3 cam = patch[i];
    for (int c = 0; c < 3; ++c) cam[c] *= model.multipliers[c];
    return mul(to_d50, mul(model.matrix, cam));
  };
  // Exposure is free: the middle grey gets its published lightness.
  const double fy = (kReference[kMiddleGrey][0] + 16) / 116;
  const double exposure = fy * fy * fy / xyz_of_patch(kMiddleGrey)[1];
  double sum = 0;
  for (int i = 0; i < 24; ++i) {
    Vec3 xyz = xyz_of_patch(i);
    for (double& v : xyz) v *= exposure;
    const double de = delta_e_2000(lab_of(xyz, kD50Xyz), {kReference[i][0], kReference[i][1], kReference[i][2]});
    sum += de;
    if (i == kMiddleGrey) {
      EXPECT_LT(de, 0.5);
    }
  }
  const double mean = sum / 24;
  RecordProperty("mean_ciede2000", std::to_string(mean));
  // Measured 4.06: the chart is lit by mixed light, so its brighter greys carry a tint.
  EXPECT_LT(mean, 4.5);
}

}  // namespace pm
