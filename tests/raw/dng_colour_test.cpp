// The colour description of DNG files: where each tag is read from, what the
// colour stage receives, and the real sample files.
#include <gtest/gtest.h>

#include <cmath>

#include "dng_writer.h"
#include "raw/raw_decode.h"
#include "rawcolor/camera_model.h"
#include "rawcolor/dng_profile.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

using tiff::WriteTag;

// Each value is rounded to a multiple of 1/10000, so 0.9 becomes 9000/10000 and decoded values
// match the inputs to about 1e-4; rationals is the unsigned form of the same encoding.
WriteTag srationals(uint16_t tag, const std::vector<double>& v) {
  std::vector<tiff::SRational> r;
  for (double d : v) r.push_back({int32_t(std::lround(d * 10000)), 10000});
  return {tag, {tiff::kSRational, r}};
}
WriteTag rationals(uint16_t tag, const std::vector<double>& v) {
  std::vector<tiff::Rational> r;
  for (double d : v) r.push_back({uint32_t(std::lround(d * 10000)), 10000});
  return {tag, {tiff::kRational, r}};
}
WriteTag floats(uint16_t tag, const std::vector<float>& v) { return {tag, {tiff::kFloat, v}}; }
WriteTag longs(uint16_t tag, const std::vector<uint32_t>& v) { return {tag, {tiff::kLong, v}}; }
WriteTag shorts(uint16_t tag, const std::vector<uint16_t>& v) { return {tag, {tiff::kShort, v}}; }

// A 6 × 2 × 1 table whose every entry is (hue shift, saturation scale, 1).
std::vector<float> table(float hue_shift, float sat_scale) {
  // Twelve entries of three floats fill a 6 × 2 × 1 hue/saturation table, the dimensions the tests
  // write in tags 50937 and 50981.
  std::vector<float> v;
  for (int i = 0; i < 12; ++i) v.insert(v.end(), {hue_shift, sat_scale, 1.0f});
  return v;
}

// Two row-major 3 × 3 matrices with different first entries, so the tests can tell which tag or
// IFD a matrix came from.
const std::vector<double> kCamera = {0.9, -0.3, -0.05, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6};
const std::vector<double> kCamera2 = {0.7, -0.1, -0.05, -0.5, 1.3, 0.2, -0.1, 0.25, 0.7};

// Every sample is 1000, since only the tags are under test; after a failed decode an empty
// RawImage is returned so the test can report further mismatches.
RawImage decode(const test::DngSpec& d) {
  auto raw = decode_raw(test::write_dng(d, std::vector<uint16_t>(size_t(d.width) * d.height, 1000)));
  EXPECT_TRUE(raw.ok()) << raw.error().text();
  return raw.ok() ? *raw : RawImage{};
}

TEST(DngColour, RawIfdFirstThenIfd0) {
  test::DngSpec d;
  d.width = d.height = 4, d.rows_per_strip = 4;
  // The raw IFD's matrix and exposure win; what only IFD0 has is taken from there.
  d.raw_tags = {srationals(50721, kCamera), srationals(50730, {0.5}), rationals(50727, {1.1, 1.0, 0.9})};
  d.ifd0_tags = {srationals(50721, kCamera2), srationals(50722, kCamera2), srationals(50730, {-2}),
                 shorts(50778, {17}), shorts(50779, {21}), rationals(50728, {0.5, 1.0, 0.7}),
                 srationals(51109, {0.25})};
  const RawImage raw = decode(d);
  const RawColorData& c = raw.color;
  ASSERT_EQ(c.color_matrix1.size(), 9u);
  EXPECT_NEAR(c.color_matrix1[0], 0.9, 1e-9);
  EXPECT_NEAR(c.color_matrix2[0], 0.7, 1e-9);
  EXPECT_EQ(c.illuminant1, 17u);
  EXPECT_EQ(c.illuminant2, 21u);
  EXPECT_EQ(c.baseline_exposure, 0.5);

  const ColorSource s = dng_color_source(c);
  ASSERT_TRUE(s.analog_balance);
  EXPECT_NEAR((*s.analog_balance)[0], 1.1, 1e-9);
  // 0.75 is the raw IFD's exposure 0.5 plus IFD0's offset 0.25; IFD0's own exposure of -2 is not
  // used.
  EXPECT_NEAR(s.baseline_exposure, 0.75, 1e-9);  // with the offset from IFD0
  ASSERT_TRUE(s.as_shot_neutral);
  EXPECT_NEAR((*s.as_shot_neutral)[2], 0.7, 1e-9);
  EXPECT_EQ(s.calibration_illuminant1, 17);
  // The analog balance is part of the camera response: a neutral under it stays neutral.
  const Xy white = as_shot_white(s);
  // Only a broad range is checked, enough to show the balance gives a finite, plausible
  // chromaticity.
  EXPECT_TRUE(std::isfinite(white.x) && white.x > 0.2 && white.x < 0.5);
}

TEST(DngColour, MalformedTagsAreDroppedOneByOne) {
  test::DngSpec d;
  d.width = d.height = 4, d.rows_per_strip = 4;
  // Each faulty tag is dropped on its own: a ColorMatrix1 of five values, an AnalogBalance of two,
  // and an AsShotWhiteXY with x = 0, while the valid ColorMatrix2 still arrives.
  d.raw_tags = {srationals(50721, {1, 0, 0, 0, 1}),   // a short matrix
                rationals(50727, {1.0, 1.0}),         // analog balance of two values
                rationals(50729, {0.0, 0.33}),        // white xy not positive
                srationals(50722, kCamera2), shorts(50779, {21})};
  const ColorSource s = dng_color_source(decode(d).color);
  EXPECT_FALSE(s.color_matrix1);
  EXPECT_FALSE(s.analog_balance);
  EXPECT_FALSE(s.as_shot_white);
  EXPECT_TRUE(s.color_matrix2);
}

TEST(DngColour, ProfileTablesFollowTheWhite) {
  test::DngSpec d;
  d.width = d.height = 4, d.rows_per_strip = 4;
  // Both matrices and illuminants, hue/sat maps of 6 × 2 × 1 shifting hue by +10 and -10, a look
  // table halving saturation with encoding 1, and a tone curve through (0, 0), (0.5, 0.6) and (1,
  // 1).
  d.ifd0_tags = {srationals(50721, kCamera), srationals(50722, kCamera2), shorts(50778, {17}), shorts(50779, {21}),
                 longs(50937, {6, 2, 1}), floats(50938, table(10, 1)), floats(50939, table(-10, 1)),
                 longs(50981, {6, 2, 1}), floats(50982, table(0, 0.5f)), longs(51108, {1}),
                 floats(50940, {0, 0, 0.5f, 0.6f, 1, 1})};
  const RawImage raw = decode(d);
  const ColorSource s = dng_color_source(raw.color);
  const DngProfile p = dng_profile(raw.color);
  ASSERT_TRUE(p.hue_sat_map1 && p.hue_sat_map2 && p.look_table);
  EXPECT_TRUE(p.look_table->srgb_encoding);
  ASSERT_EQ(p.tone_curve.size(), 3u);
  // Point 1 is the curve's middle point, and index 1 is its output value.
  EXPECT_FLOAT_EQ(float(p.tone_curve[1][1]), 0.6f);

  struct Case {
    Xy white;
    double hue_shift;
  };
  // Illuminant A (code 17) is calibration 1, D65 (code 21) calibration 2; between them the shift is mixed.
  const Case cases[] = {{{0.44757, 0.40745}, 10}, {{0.31271, 0.32902}, -10}};
  for (const Case& c : cases) {
    const ProfileTables t = profile_tables_at(p, s, c.white);
    ASSERT_TRUE(t.hue_sat_map);
    EXPECT_NEAR(t.hue_sat_map->entries[0][0], c.hue_shift, 0.05);
  }
  // A white between the two illuminants must give a blend strictly inside the two shifts.
  const double mid = profile_tables_at(p, s, {0.38, 0.37}).hue_sat_map->entries[0][0];
  EXPECT_GT(mid, -10);
  EXPECT_LT(mid, 10);

  // A table whose data does not fit its dimensions, and a curve running backwards, are left out.
  d.ifd0_tags[5] = floats(50938, std::vector<float>(35, 1));
  d.ifd0_tags[10] = floats(50940, {0, 0, 0.7f, 0.6f, 0.5f, 0.8f, 1, 1});
  const DngProfile bad = dng_profile(decode(d).color);
  EXPECT_FALSE(bad.hue_sat_map1);
  EXPECT_TRUE(bad.hue_sat_map2);
  EXPECT_TRUE(bad.tone_curve.empty());
}

TEST(DngColour, RealSampleFiles) {
  struct Case {
    const char* file;
    uint16_t gain_table_tag;
    bool tone_curve;
  };
  // Each case gives a file under ../shared/testdata, the tag its gain table map is expected under
  // (0 for none), and whether its profile has a tone curve.
  const Case cases[] = {{"github-tinydng/colorchart.dng", 0, false},
                        {"dng-sdk-samples/05_PGTM2_unsigned8.dng", 52544, true},
                        {"dng-sdk-samples/08_PGTM2_float32.dng", 52525, true},
                        {"dng-sdk-samples/14_hdr_sdr_profiles.dng", 52544, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_test_file(std::string("../shared/testdata/") + c.file);
    // GTEST_SKIP ends the whole test, so cases after a missing file are not run either.
    if (bytes.empty()) GTEST_SKIP() << "../shared/testdata/" << c.file << " is not available";
    auto raw = decode_raw(bytes, true);
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    const ColorSource s = dng_color_source(raw->color);
    EXPECT_TRUE(s.color_matrix1) << "the file's own matrix";
    EXPECT_TRUE(s.as_shot_neutral || s.as_shot_white);
    const Xy white = as_shot_white(s);
    // The as-shot white must fall in a narrow band of chromaticities around neutral.
    EXPECT_TRUE(white.x > 0.25 && white.x < 0.5 && white.y > 0.25 && white.y < 0.45) << white.x << " " << white.y;
    EXPECT_EQ(raw->color.profile_gain_table_map_tag, c.gain_table_tag);
    EXPECT_EQ(raw->color.profile_gain_table_map.empty(), c.gain_table_tag == 0);
    const DngProfile p = dng_profile(raw->color);
    EXPECT_TRUE(s.analog_balance);
    EXPECT_EQ(p.tone_curve.size() >= 2, c.tone_curve);
  }
}

}  // namespace
}  // namespace pm
