// Sources by level: which picture each level decodes, its size, and what it
// tells the renderer about itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../codecs/test_files.h"
#include "media/decoded_source.h"
#include "media/fit.h"
#include "source/source_picture.h"
#include "vendor_writers.h"

namespace pm {
namespace {

// The longer side of the decoded plane, which a fitted level should match.
uint32_t long_side(const DecodedSource& s) { return std::max(s.input.image.width, s.input.image.height); }

TEST(DecodedSource, LevelsOfRealFilesAreFittedAndKnowTheOriginal) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  struct File {
    std::string path;
    bool raw;
    uint32_t width, height;  // as the plane is stored (upright unless raw), a raw at its default crop
  };
  struct Case {
    LevelRequest request;
    uint32_t expected_edge;  // 0: the original's own
  };
  // Requests list level, long edge and preview limit, then the edited and preview-only flags. The
  // full level ignores 300: the JPEG's 205 and the DNG's 1734 both come back unchanged.
  const std::vector<Case> cases = {
      {{SourceLevel::full, 300, 0, false, false}, 0},
      {{SourceLevel::preview, 0, 0, false, false}, 0},
      {{SourceLevel::preview, 150, 0, false, false}, 150},
      {{SourceLevel::preview, 150, 90, false, false}, 90},  // the Preview size caps the view
      {{SourceLevel::preview, 0, 90, false, false}, 90},
      {{SourceLevel::thumb, 60, 0, true, false}, 60},  // edited: never the camera's JPEG
  };
  for (const File& f : {File{"debian-goexif/has-lens-info.jpg", false, 102, 205},
                        File{"github-tinydng/colorchart.dng", true, 1734, 1156}}) {
    const std::vector<uint8_t> bytes = read_test_file(kTestData + f.path);
    for (const Case& c : cases) {
      SCOPED_TRACE(f.path + " " + std::string(level_name(c.request.level)) + " " +
                   std::to_string(c.request.long_edge) + "/" + std::to_string(c.request.preview_limit));
      auto source = decode_source(bytes, f.path, c.request);
      ASSERT_TRUE(source) << source.error().text;
      const auto& d = source->input.descriptor;
      // Only the raw file is sensor-referred and scene-referred; the JPEG carries relative white
      // balance.
      EXPECT_EQ(d.white_balance.raw_sensor, f.raw);
      EXPECT_EQ(d.scene_referred, f.raw);
      EXPECT_EQ(d.white_balance.relative_wb, !f.raw);
      EXPECT_FALSE(source->embedded_preview);
      // The native edge is the original's whatever level is decoded: 205 for the JPEG and 1734 for
      // the DNG.
      EXPECT_EQ(source->native_long_edge, std::max(f.width, f.height));
      const auto& img = source->input.image;
      // Three samples per pixel.
      EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height * 3);
      // Four bytes per sample plus a fixed 2,112 bytes.
      EXPECT_EQ(accounted_bytes(*source), img.pixels.size() * 4 + 2112);
      if (c.expected_edge == 0) {
        EXPECT_EQ(img.width, f.width);
        EXPECT_EQ(img.height, f.height);
        // An unresized plane leaves full_width at 0.
        EXPECT_EQ(d.full_width, 0u);
      } else {
        // A DNG fitted to 150 gets 150 on its long side, with the short side about 1156 × 150 /
        // 1734 = 100.
        EXPECT_EQ(long_side(*source), c.expected_edge);
        // The plane keeps the original's shape, which the render's scale reads.
        EXPECT_EQ(d.full_width, f.width);
        EXPECT_EQ(d.full_height, f.height);
        EXPECT_EQ(img.width > img.height, f.width > f.height);
      }
    }
  }
}

TEST(DecodedSource, LensComesFromTheMetadata) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  const std::vector<uint8_t> bytes = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
  auto source = decode_source(bytes, "has-lens-info.jpg", {SourceLevel::thumb, 40, 0, false, false});
  ASSERT_TRUE(source) << source.error().text;
  const meta::PhotoMetadata m = meta::read_metadata(bytes);
  // Without a lens in the file, the comparisons below would pass trivially on two empty values.
  ASSERT_TRUE(m.lens_model.has_value());
  EXPECT_EQ(source->lens.model, m.lens_model);
  EXPECT_EQ(source->lens.make, m.lens_make);
}

// A CR2 whose sensor data (64 × 40) is smaller than its embedded 192 × 128 JPEG.
std::vector<uint8_t> small_cr2() {
  test::Cr2Spec s;
  s.width = 64, s.height = 40, s.bits = 12, s.components = 4;
  std::vector<uint16_t> px(size_t(s.width) * s.height);
  // Values run from 200 to 3199, inside the 12-bit range.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(200 + (i * 7) % 3000);
  return test::write_cr2(s, px);
}

TEST(DecodedSource, RawsTakeTheCameraJpegForUneditedThumbsAndWhenPreviewOnly) {
  const std::vector<uint8_t> cr2 = small_cr2();
  struct Case {
    const char* what;
    LevelRequest request;
    bool embedded;
    uint32_t width, height;
  };
  // 192 × 128 fitted to 100 gives 100 × 66.7, rounded to 67; fitted to 50, it gives 50 × 33.3,
  // rounded to 33.
  const std::vector<Case> cases = {
      {"unedited thumb: the smallest JPEG that reaches the edge", {SourceLevel::thumb, 100, 0, false, false}, true,
       100, 67},
      {"edited thumb: the sensor data", {SourceLevel::thumb, 100, 0, true, false}, false, 64, 40},
      {"preview: the sensor data", {SourceLevel::preview, 0, 0, false, false}, false, 64, 40},
      {"preview-only preview: the largest JPEG", {SourceLevel::preview, 0, 0, false, true}, true, 192, 128},
      {"preview-only full: the largest JPEG", {SourceLevel::full, 0, 0, false, true}, true, 192, 128},
      {"preview-only edited thumb: still the JPEG", {SourceLevel::thumb, 50, 0, true, true}, true, 50, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = decode_source(cr2, "small.cr2", c.request);
    ASSERT_TRUE(source) << source.error().text;
    EXPECT_EQ(source->embedded_preview, c.embedded);
    // Sensor data and the camera JPEG exclude each other.
    EXPECT_EQ(source->input.descriptor.white_balance.raw_sensor, !c.embedded);
    EXPECT_EQ(source->input.image.width, c.width);
    EXPECT_EQ(source->input.image.height, c.height);
    // The JPEG stands for the sensor's picture, whose size is the original's.
    EXPECT_EQ(source->native_long_edge, 64u);
  }
}

TEST(DecodedSource, DamagedFilesGiveTheDecodersText) {
  std::vector<uint8_t> cr2 = small_cr2();
  const auto from_source = [](const std::vector<uint8_t>& bytes) {
    auto s = load_source(bytes, "x.cr2");
    return s ? std::string() : s.error().text;
  };
  // Dropping the last 200 bytes must make loading fail, which the next assertion checks.
  std::vector<uint8_t> cut(cr2.begin(), cr2.begin() + ptrdiff_t(cr2.size() - 200));
  const std::string expected = from_source(cut);
  ASSERT_FALSE(expected.empty());
  auto full = decode_source(cut, "x.cr2", {SourceLevel::full, 0, 0, false, false});
  ASSERT_FALSE(full);
  // decode_source passes on the loader's error text unchanged.
  EXPECT_EQ(full.error().text, expected);

  // 4000 bytes of 0x5A under a .jpg name.
  const std::vector<uint8_t> noise(4000, 0x5a);
  auto image = decode_source(noise, "x.jpg", {SourceLevel::thumb, 64, 0, false, false});
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().text, from_source(noise));
}

TEST(FitLongEdge, AveragesAreasAndKeepsTheShape) {
  WorkingPicture p;
  p.width = 5, p.height = 3;
  for (uint32_t i = 0; i < 15; ++i) p.rgb.insert(p.rgb.end(), {float(i % 5), 1.0f, 2.0f});
  p.alpha.assign(15, 1.0f);
  // 5 × 3 fitted to a long edge of 2 gives 2 × 1.2, so the height becomes 1.
  WorkingPicture fitted = fit_long_edge(WorkingPicture(p), 2);
  ASSERT_EQ(fitted.width, 2u);
  ASSERT_EQ(fitted.height, 1u);
  EXPECT_TRUE(fitted.alpha.empty());
  // Each half covers 2.5 columns: (0 + 1 + 0.5·2) / 2.5 and (0.5·2 + 3 + 4) / 2.5.
  EXPECT_FLOAT_EQ(fitted.rgb[0], 0.8f);
  EXPECT_FLOAT_EQ(fitted.rgb[3], 3.2f);
  // A channel that is constant in the input stays constant after averaging.
  EXPECT_FLOAT_EQ(fitted.rgb[1], 1.0f);
  EXPECT_FLOAT_EQ(fitted.rgb[5], 2.0f);
  // An edge of 0, one equal to the width, or one beyond it returns the picture unchanged.
  for (uint32_t edge : {0u, 5u, 9u}) EXPECT_EQ(fit_long_edge(WorkingPicture(p), edge).rgb, p.rgb);
}

}  // namespace
}  // namespace pm
