// The photo source: what a file's picture says about itself, and how it meets
// the render (a raw keeps its stored orientation, other pictures arrive upright).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../codecs/test_files.h"
#include "dng_writer.h"
#include "raw/embedded_lens.h"
#include "raw/raw_decode.h"
#include "pipeline/render.h"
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

TEST(PhotoSource, ADngsLensWarpIsRenderedWithProfileCorrections) {
  // A 96 × 64 linear DNG: a dark field with one bright 2 × 2 dot, and a
  // centred WarpRectilinear with a strong r² term in opcode list 3 (every
  // output point samples inside the picture, so no neutral fill shows).
  constexpr uint32_t W = 96, H = 64;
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
  for (double v : {1.0, -0.15, 0.0, 0.0, 0.0, 0.0, 0.5, 0.5}) f64(v);
  test::DngSpec d;
  d.width = W, d.height = H, d.rows_per_strip = H;
  d.samples_per_pixel = 3, d.cfa.clear();
  d.opcodes3 = list;
  const double dot_x = 84, dot_y = 14;  // the dot's centre, pixels
  std::vector<uint16_t> samples(size_t(W) * H * 3, 600);
  for (uint32_t y = 13; y < 15; ++y)
    for (uint32_t x = 83; x < 85; ++x)
      for (int c = 0; c < 3; ++c) samples[(size_t(y) * W + x) * 3 + c] = 40000;
  auto source = load_source(test::write_dng(d, samples), "warp.dng");
  ASSERT_TRUE(source) << source.error().text;
  ASSERT_TRUE(source->lens && source->lens->warp);
  const double radius = source->lens->warp->radius * W;
  const RenderInput input = render_input(std::move(source.value()));

  // The brightness-weighted centre of the dot in a render.
  const auto dot = [&](bool profile) {
    develop::DevelopSettings s;
    s.optics.lens_profile = profile;
    pipeline::RenderRequest request;
    request.width = W, request.height = H;
    auto out = pipeline::render(input.image, input.descriptor, s, request);
    EXPECT_TRUE(out) << out.error().text;
    const auto& px = std::get<std::vector<uint8_t>>(out->pixels);
    double sx = 0, sy = 0, sw = 0;
    for (uint32_t y = 0; y < out->height; ++y)
      for (uint32_t x = 0; x < out->width; ++x) {
        const double v = px[(size_t(y) * out->width + x) * 4 + 1];
        const double weight = v > 128 ? v - 128 : 0;
        sx += weight * (x + 0.5), sy += weight * (y + 0.5), sw += weight;
      }
    EXPECT_GT(sw, 0);
    return std::array<double, 2>{sx / sw, sy / sw};
  };
  const auto plain = dot(false), corrected = dot(true);
  EXPECT_NEAR(plain[0], dot_x, 0.3);
  EXPECT_NEAR(plain[1], dot_y, 0.3);
  // An output point at offset o from the centre samples the source at
  // o (1 − 0.15 |o|² / radius²): the dot moves outwards to the o that samples it.
  const double cx = W / 2.0, cy = H / 2.0, sx = dot_x - cx, sy = dot_y - cy;
  double lo = 1, hi = 1.5;  // o = f × (sx, sy), found by bisection on f
  for (int i = 0; i < 60; ++i) {
    const double f = (lo + hi) / 2;
    (f * (1 - 0.15 * f * f * (sx * sx + sy * sy) / (radius * radius)) < 1 ? lo : hi) = f;
  }
  const double f = lo;
  EXPECT_GT(f, 1.05);
  EXPECT_NEAR(corrected[0], cx + sx * f, 0.4);
  EXPECT_NEAR(corrected[1], cy + sy * f, 0.4);
}

}  // namespace
}  // namespace pm
