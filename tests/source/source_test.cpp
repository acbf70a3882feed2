// The photo source: what a file's picture says about itself, and how it meets
// the render (a raw keeps its stored orientation, other pictures arrive upright).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../codecs/test_files.h"
#include "dng_writer.h"
#include "raw/embedded_lens.h"
#include "raw/raw_decode.h"
#include "source/render_input.h"
#include "source/source_kind.h"
#include "source/source_picture.h"

namespace pm {
namespace {

TEST(PhotoSource, RealFilesCarryTheirKindColourOrientationAndMetadata) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  struct Case {
    std::string path;
    bool raw;
    uint16_t orientation;
    std::string make;
  };
  for (const Case& c : {Case{"debian-goexif/has-lens-info.jpg", false, 6, "Apple"},
                        Case{"github-tinydng/colorchart.dng", true, 1, "Canon"}}) {
    SCOPED_TRACE(c.path);
    const std::vector<uint8_t> bytes = read_test_file(kTestData + c.path);
    auto source = load_source(bytes, c.path);
    ASSERT_TRUE(source) << source.error().text;
    EXPECT_EQ(is_raw_kind(source->kind), c.raw);
    EXPECT_EQ(source->scene_referred, c.raw);
    EXPECT_EQ(source->white_balance.raw_sensor, c.raw);
    EXPECT_EQ(source->white_balance.camera.has_value(), c.raw);
    EXPECT_EQ(source->orientation, c.orientation);
    EXPECT_EQ(source->metadata.make.value_or(""), c.make);
    const size_t pixels = size_t(source->picture.width) * source->picture.height;
    ASSERT_GT(pixels, 0u);
    EXPECT_EQ(source->picture.rgb.size(), pixels * 3);

    auto upright = decode_picture(bytes, c.path);
    ASSERT_TRUE(upright) << upright.error().text;
    const bool turned = c.orientation >= 5;
    EXPECT_EQ(upright->width, turned ? source->picture.height : source->picture.width);
    EXPECT_EQ(upright->height, turned ? source->picture.width : source->picture.height);
  }
}

TEST(PhotoSource, RenderInputTurnsOnlyDisplayReferredPicturesUpright) {
  // A 3 × 2 picture stored at orientation 6 (turned a quarter clockwise).
  SourcePicture stored;
  stored.picture = WorkingPicture{3, 2, {}, {}};
  for (int i = 0; i < 6; ++i) stored.picture.rgb.insert(stored.picture.rgb.end(), {float(i), 0, 0});
  stored.orientation = 6;
  for (const bool scene_referred : {false, true}) {
    SCOPED_TRACE(scene_referred ? "raw" : "image");
    SourcePicture source = stored;
    source.scene_referred = scene_referred;
    source.white_balance.raw_sensor = scene_referred;
    source.white_balance.as_shot = TempTint{5000, 7};
    const RenderInput input = render_input(std::move(source));
    EXPECT_EQ(input.descriptor.scene_referred, scene_referred);
    EXPECT_EQ(input.descriptor.white_balance.raw_sensor, scene_referred);
    EXPECT_EQ(input.descriptor.white_balance.as_shot.temperature, 5000);
    EXPECT_EQ(input.descriptor.file_orientation, scene_referred ? 6 : 1);
    EXPECT_EQ(input.image.width, scene_referred ? 3u : 2u);
    EXPECT_EQ(input.image.height, scene_referred ? 2u : 3u);
    // The first pixel of the upright picture is the stored bottom-left one.
    EXPECT_EQ(input.image.pixels[0], scene_referred ? 0.0f : 3.0f);
  }
}

TEST(PhotoSource, RawsCarryTheCameraLensCorrectionsToTheRender) {
  // A DNG stored at orientation 6 whose opcode list 3 holds an off-centre WarpRectilinear.
  std::vector<uint8_t> list;
  const auto u32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) list.push_back(uint8_t(v >> s));
  };
  const auto f64 = [&](double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int s = 56; s >= 0; s -= 8) list.push_back(uint8_t(u >> s));
  };
  u32(1), u32(1), u32(0x01030000), u32(1), u32(4 + 8 * 8), u32(1);
  for (double v : {0.97, 0.02, 0.0, 0.0, 0.001, 0.0, 0.3, 0.5}) f64(v);
  test::DngSpec d;
  d.width = 12, d.height = 8, d.rows_per_strip = 8;
  d.orientation = 6;
  d.opcodes3 = list;
  const std::vector<uint8_t> bytes = test::write_dng(d, std::vector<uint16_t>(96, 800));
  auto raw = decode_raw(bytes);
  ASSERT_TRUE(raw.ok());
  const auto expected = embedded_lens(*raw);
  ASSERT_TRUE(expected && expected->warp);

  auto source = load_source(bytes, "lens.dng");
  ASSERT_TRUE(source) << source.error().text;
  ASSERT_TRUE(source->lens);
  EXPECT_EQ(*source->lens, *expected);
  // Turned by the file's orientation: the centre left of the middle is now above it.
  EXPECT_LT(source->lens->warp->center[1], 0.5);
  const auto lens = source->lens;
  const RenderInput input = render_input(std::move(source.value()));
  EXPECT_EQ(input.descriptor.lens, lens);

  // Pictures without corrections have none.
  d.opcodes3.clear();
  auto plain = load_source(test::write_dng(d, std::vector<uint16_t>(96, 800)), "plain.dng");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->lens);
}

}  // namespace
}  // namespace pm
