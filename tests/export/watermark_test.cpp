// The export watermark: its box at each anchor and turn against the sizes and
// insets of the record, the plain-text look, a picture's size from its aspect,
// depth kept outside the mark, and an unreadable picture through app.export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../codecs/test_files.h"
#include "../engine/engine_test_util.h"
#include "base/log.h"
#include "codecs/decode.h"
#include "codecs/encode.h"
#include "color/mat3.h"
#include "engine/export/watermark.h"
#include "engine/session/engine.h"
#include "files/fake_file_system.h"
#include "pipeline/output_space.h"

namespace pm {
namespace {

// Wraps the watermark JSON in an options object so it passes through the same reader as exports. A
// bare JSON string, such as "\"© Someone\"", is also accepted as text. If parsing fails, the
// failure is reported and a default spec is returned so the test can continue.
WatermarkSpec spec_of(const char* watermark_json) {
  auto options = read_export_options(Json{{"watermark", Json::parse(watermark_json)}});
  EXPECT_TRUE(options.ok()) << options.error().text;
  return options.ok() && options->watermark ? *options->watermark : WatermarkSpec{};
}

// Three equal bytes per pixel, row by row.
std::vector<uint8_t> grey8(uint32_t w, uint32_t h, uint8_t v) { return std::vector<uint8_t>(size_t(w) * h * 3, v); }

// The smallest box holding every pixel that differs; empty when none does.
template <class T>
WatermarkBox changed_box(const std::vector<T>& before, const std::vector<T>& after, uint32_t w) {
  // The box starts inverted, so the first differing sample sets all four sides. x1 and y1 are
  // exclusive.
  WatermarkBox b{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      // Sample index i / 3 gives the pixel index, which splits into column and row by the width.
      const int64_t x = int64_t(i / 3 % w), y = int64_t(i / 3 / w);
      b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x + 1), std::max(b.y1, y + 1)};
    }
  // A default WatermarkBox means no sample changed.
  return b.x0 == INT64_MAX ? WatermarkBox{} : b;
}

bool inside(const WatermarkBox& inner, const WatermarkBox& outer) {
  return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

TEST(Watermark, BoxFollowsAnchorInsetsAndTurns) {
  constexpr uint32_t W = 600, H = 400;  // short edge 400
  const std::vector<uint8_t> plain = grey8(W, H, 90);
  // The text's own length, measured once unturned: a turn swaps the box's sides.
  std::vector<uint8_t> probe = plain;
  // Shadow is off so only glyph pixels change. `probe` is kept as the unturned reference for the
  // pixel-by-pixel comparison below.
  auto flat = draw_watermark({W, H, std::span(probe)}, spec_of(R"({"text":"Velkor 2026","size":0.05,"shadow":false})"));
  ASSERT_TRUE(flat.ok()) << flat.error().text;
  const int64_t length = flat->box.x1 - flat->box.x0;
  // Text longer than 100 px keeps the anchor positions far enough apart to tell them apart.
  ASSERT_GT(length, 100);

  struct Case {
    const char* anchor;
    int rotation;
    int64_t x0, y0;  // expected, with the box's sides from `length` and the line height
  };
  // The line height is the size fraction times the short edge: 0.05 × 400 = 20.
  const int64_t line = 20;  // 0.05 × 400
  // Both insets are fractions of the short edge: 0.03 × 400 = 12 and 0.08 × 400 = 32.
  const int64_t ix = 12, iy = 32;  // insetX 0.03, insetY 0.08 of 400
  // Centring uses integer halving. Turned 90 or 270, the box is `line` wide and `length` tall, so
  // "right" at 90 starts at x = 600 − 12 − 20 = 568.
  const Case cases[] = {
      {"topLeft", 0, ix, iy},
      {"top", 0, (W - length) / 2, iy},
      {"topRight", 0, W - ix - length, iy},
      {"left", 0, ix, (H - line) / 2},
      {"center", 0, (W - length) / 2, (H - line) / 2},
      {"right", 0, W - ix - length, (H - line) / 2},
      {"bottomLeft", 0, ix, H - iy - line},
      {"bottom", 0, (W - length) / 2, H - iy - line},
      {"bottomRight", 0, W - ix - length, H - iy - line},
      {"bottomRight", 180, W - ix - length, H - iy - line},
      {"topLeft", 90, ix, iy},
      {"right", 90, W - ix - line, (H - length) / 2},
      {"bottomRight", 270, W - ix - line, H - iy - length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.anchor) + " " + std::to_string(c.rotation));
    const std::string json = R"({"text":"Velkor 2026","size":0.05,"insetX":0.03,"insetY":0.08,"shadow":false,"anchor":")" +
                             std::string(c.anchor) + R"(","rotation":)" + std::to_string(c.rotation) + "}";
    std::vector<uint8_t> pixels = plain;
    auto placed = draw_watermark({W, H, std::span(pixels)}, spec_of(json.c_str()));
    ASSERT_TRUE(placed.ok()) << placed.error().text;
    // 0 and 180 keep the box's long side horizontal; 90 and 270 swap its sides.
    const bool upright = c.rotation % 180 == 0;
    const int64_t bw = upright ? length : line, bh = upright ? line : length;
    EXPECT_EQ(placed->box, (WatermarkBox{c.x0, c.y0, c.x0 + bw, c.y0 + bh}));
    // The ink lies in the box (give or take the glyphs' overshoot) and runs along it.
    const WatermarkBox ink = changed_box(plain, pixels, W);
    // The ink is checked against `drawn`, not `box`, since glyph overshoot may reach past the
    // layout box.
    EXPECT_TRUE(inside(ink, placed->drawn));
    EXPECT_TRUE(inside(placed->drawn, {0, 0, W, H}));
    const int64_t run = upright ? ink.x1 - ink.x0 : ink.y1 - ink.y0;
    const int64_t across = upright ? ink.y1 - ink.y0 : ink.x1 - ink.x0;
    // The ink must span at least 90% of the measured length along the text, and between half a
    // line and line + 2 px across it.
    EXPECT_GT(run, length * 9 / 10);
    EXPECT_LE(across, line + 2);
    EXPECT_GT(across, line / 2);
    // A turned mark is the unturned one turned clockwise, pixel for pixel (not mirrored).
    for (int64_t dy = 0; dy < bh && c.rotation; ++dy)
      for (int64_t dx = 0; dx < bw; ++dx) {
        // Clockwise turn mapping: at 90, turned (dx, dy) comes from unturned (u = dy, v = bw − 1 −
        // dx). So the turned box's top-right pixel (bw − 1, 0) is the text's top-left (0, 0). At
        // 180 both axes flip; at 270, u = bh − 1 − dy and v = dx. The loop is skipped at rotation
        // 0.
        const int64_t u = c.rotation == 90 ? dy : c.rotation == 180 ? bw - 1 - dx : bh - 1 - dy;
        const int64_t v = c.rotation == 90 ? bw - 1 - dx : c.rotation == 180 ? bh - 1 - dy : dx;
        const size_t turned = size_t((c.y0 + dy) * W + c.x0 + dx) * 3;
        const size_t unturned = size_t((flat->box.y0 + v) * W + flat->box.x0 + u) * 3;
        // ASSERT stops at the first mismatch instead of reporting every pixel.
        ASSERT_EQ(pixels[turned], probe[unturned]) << dx << "," << dy;
      }
  }

  // Vertical text stacks its characters a line height apart, in a column as wide as the widest.
  std::vector<uint8_t> pixels = plain;
  // "inset" sets both insets, which puts the column at 12, 12. Its height is three characters
  // times the 20 px line.
  auto column = draw_watermark(
      {W, H, std::span(pixels)},
      spec_of(R"({"text":"MIW","vertical":true,"size":0.05,"anchor":"topLeft","inset":0.03,"shadow":false})"));
  ASSERT_TRUE(column.ok());
  EXPECT_EQ(column->box.x0, 12);
  EXPECT_EQ(column->box.y0, 12);
  EXPECT_EQ(column->box.y1, 12 + 3 * line);
  EXPECT_GT(column->box.x1 - column->box.x0, line / 2);
  EXPECT_LT(column->box.x1 - column->box.x0, line);
  const WatermarkBox ink = changed_box(plain, pixels, W);
  EXPECT_GT(ink.y1 - ink.y0, 2 * line);
  EXPECT_LT(ink.x1 - ink.x0, line);
}

// Plain text defaults to the bottom-right: 0.035 × 800 = 28 px high and 0.025 × 800 = 20 px from
// each edge.
TEST(Watermark, PlainTextIsWhiteSeventyPercentInTheBottomRightWithAShadow) {
  constexpr uint32_t W = 1000, H = 800;  // short edge 800: 28 px high, 20 px in
  const std::vector<uint8_t> plain = grey8(W, H, 100);
  std::vector<uint8_t> pixels = plain;
  const WatermarkSpec spec = spec_of(R"("© Someone")");
  auto placed = draw_watermark({W, H, std::span(pixels)}, spec);
  ASSERT_TRUE(placed.ok()) << placed.error().text;
  EXPECT_EQ(placed->box.y1 - placed->box.y0, 28);
  EXPECT_EQ(placed->box.x1, W - 20);
  EXPECT_EQ(placed->box.y1, H - 20);
  EXPECT_TRUE(inside(changed_box(plain, pixels, W), placed->drawn));

  // Full coverage gives 100 + 0.7 × (255 − 100); the shadow darkens beside the strokes.
  int brightest = 0, darkest = 255, lit = 0;
  // Only the drawn box is scanned, since nothing outside it changed.
  for (int64_t y = placed->drawn.y0; y < placed->drawn.y1; ++y)
    for (int64_t x = placed->drawn.x0; x < placed->drawn.x1; ++x) {
      const size_t i = (size_t(y) * W + size_t(x)) * 3;
      EXPECT_EQ(pixels[i], pixels[i + 1]);  // white stays neutral
      brightest = std::max<int>(brightest, pixels[i]);
      darkest = std::min<int>(darkest, pixels[i]);
      lit += pixels[i] > 150;
    }
  // 100 + 0.7 × 155 = 208.5; ±1 allows for rounding to bytes.
  EXPECT_NEAR(brightest, 208.5, 1);
  // A value below the grey of 100 can only come from the shadow.
  EXPECT_LT(darkest, 90);
  // More than 150 pixels above 150 shows the strokes have real coverage, not just edge pixels.
  EXPECT_GT(lit, 150);

  // Without the shadow nothing gets darker.
  std::vector<uint8_t> bare = plain;
  WatermarkSpec no_shadow = spec;
  no_shadow.shadow = false;
  ASSERT_TRUE(draw_watermark({W, H, std::span(bare)}, no_shadow).ok());
  // The minimum over every sample equals the background, so nothing was darkened.
  EXPECT_EQ(*std::min_element(bare.begin(), bare.end()), 100);
}

TEST(Watermark, PictureTakesItsHeightFromItsAspectAndKeepsItsColourAndAlpha) {
  constexpr uint32_t W = 400, H = 300;
  // 40 × 10: a red left half, a transparent right half (working space is linear).
  WorkingPicture logo{40, 10, std::vector<float>(40 * 10 * 3, 0.0f), std::vector<float>(40 * 10, 0.0f)};
  const Mat3 to_srgb = pipeline::output_space_info(pipeline::OutputSpace::srgb).from_working;
  // Pure sRGB red is taken back into working space through the inverse of the working-to-sRGB
  // matrix, so an exact export of it yields 255, 0, 0.
  const Mat3 from_srgb = *inverse(to_srgb);
  const Vec3 red = mul(from_srgb, Vec3{1, 0, 0});
  // i % 40 < 20 selects the left 20 columns of each 40-pixel row.
  for (size_t i = 0; i < 400; ++i)
    if (i % 40 < 20) {
      for (int c = 0; c < 3; ++c) logo.rgb[i * 3 + size_t(c)] = float(red[size_t(c)]);
      logo.alpha[i] = 1;
    }
  struct Case {
    const char* spec;
    WatermarkBox box;
  };
  // imageWidth 0.25 of 400 gives 100 px, and the 4:1 aspect gives 25 px. Turned 90, the box is 25
  // × 100, and the default inset leaves 8 px to the right and bottom edges. At imageWidth 1 the
  // logo is 400 × 100, turned 100 × 400, and centred at (300 − 400) / 2 = −50.
  const Case cases[] = {
      {R"({"image":"logo.png","imageWidth":0.25,"opacity":1,"anchor":"topLeft","inset":0})", {0, 0, 100, 25}},
      {R"({"image":"logo.png","imageWidth":0.25,"opacity":1,"anchor":"bottomRight","rotation":90})", {367, 192, 392, 292}},
      // Larger than the photo: clipped.
      {R"({"image":"logo.png","imageWidth":1,"opacity":1,"anchor":"center","rotation":270})", {150, -50, 250, 350}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::vector<uint8_t> pixels = grey8(W, H, 128);
    auto placed = draw_watermark({W, H, std::span(pixels)}, spec_of(c.spec), &logo);
    ASSERT_TRUE(placed.ok()) << placed.error().text;
    EXPECT_EQ(placed->box, c.box);
    // `drawn` is `box` clamped to the photo's bounds.
    EXPECT_EQ(placed->drawn, (WatermarkBox{std::max<int64_t>(0, c.box.x0), std::max<int64_t>(0, c.box.y0),
                                           std::min<int64_t>(W, c.box.x1), std::min<int64_t>(H, c.box.y1)}));
  }
  // Unturned at the top-left: the red half is red, the transparent half untouched.
  std::vector<uint8_t> pixels = grey8(W, H, 128);
  // The first case again: the logo at the origin, 100 × 25, unturned.
  ASSERT_TRUE(draw_watermark({W, H, std::span(pixels)}, spec_of(cases[0].spec), &logo).ok());
  auto at = [&](int x, int y) { return std::array<int, 3>{pixels[(y * W + x) * 3], pixels[(y * W + x) * 3 + 1], pixels[(y * W + x) * 3 + 2]}; };
  // Column 20 of the photo falls on logo column 8 of 40, in the red half.
  EXPECT_EQ(at(20, 12), (std::array<int, 3>{255, 0, 0}));
  // Column 80 falls on logo column 32, in the transparent half, so the grey is unchanged.
  EXPECT_EQ(at(80, 12), (std::array<int, 3>{128, 128, 128}));
  // Column 150 lies outside the 100 px wide box.
  EXPECT_EQ(at(150, 12), (std::array<int, 3>{128, 128, 128}));
}

TEST(Watermark, MarksLargerThanThePhotoAreClipped) {
  const std::string long_text(3000, 'W');
  // A 1 × 5000 white strip. At imageWidth 1 on a 300 px photo, its aspect makes it 1.5 million px
  // tall.
  WorkingPicture strip{1, 5000, std::vector<float>(5000 * 3, 1.0f), {}};
  struct Case {
    uint32_t w, h;
    std::string spec;
    bool picture;
  };
  // Each case forces clipping a different way: text on a 1 × 1 photo, 3000 characters turned on 7
  // × 3, a 3000-character column on a 40 px high photo, an oversized strip, and a picture far
  // narrower than a pixel.
  const Case cases[] = {
      {1, 1, R"("© Someone")", false},
      {7, 3, R"({"text":")" + long_text + R"(","size":0.5,"anchor":"center","rotation":90})", false},
      {300, 40, R"({"text":")" + long_text + R"(","size":0.5,"anchor":"topLeft","vertical":true})", false},
      {300, 40, R"({"image":"strip.png","imageWidth":1,"anchor":"bottom","rotation":180})", true},
      {2, 2, R"({"image":"strip.png","imageWidth":0.01})", true},
  };
  for (const Case& c : cases) {
    // The trace is cut to 80 characters so the long texts don't flood failure messages.
    SCOPED_TRACE(c.spec.substr(0, 80));
    const std::vector<uint8_t> plain = grey8(c.w, c.h, 60);
    std::vector<uint8_t> pixels = plain;
    auto placed = draw_watermark({c.w, c.h, std::span(pixels)}, spec_of(c.spec.c_str()), c.picture ? &strip : nullptr);
    ASSERT_TRUE(placed.ok()) << placed.error().text;
    // The only rules checked are that drawing stays inside the photo and changes nothing outside
    // `drawn`.
    EXPECT_TRUE(inside(placed->drawn, {0, 0, c.w, c.h}));
    EXPECT_TRUE(inside(changed_box(plain, pixels, c.w), placed->drawn));
  }
}

TEST(Watermark, SixteenBitAndFloatOutputsKeepTheirPrecision) {
  constexpr uint32_t W = 300, H = 200;
  std::vector<float> floats(size_t(W) * H * 3);
  std::vector<uint16_t> words(floats.size());
  for (size_t i = 0; i < floats.size(); ++i) {
    // Values run from 0.3 to 0.5 in steps of about 0.0002, well below the 8-bit step of 1/255 ≈
    // 0.0039. Any detour through 8 bits would show.
    floats[i] = 0.3f + 0.2f * float(i % 997) / 997.0f;  // steps finer than 8 bits
    words[i] = uint16_t(std::lround(floats[i] * 65535));
  }
  const auto floats_before = floats;
  const auto words_before = words;
  const WatermarkSpec spec = spec_of(R"({"text":"Velkor","anchor":"center","size":0.2})");
  auto f = draw_watermark({W, H, std::span(floats)}, spec);
  auto w = draw_watermark({W, H, std::span(words)}, spec);
  ASSERT_TRUE(f.ok() && w.ok());
  // The same spec on the same size gives the same box whatever the sample type.
  ASSERT_EQ(f->drawn, w->drawn);
  EXPECT_TRUE(inside(changed_box(floats_before, floats, W), f->drawn));
  EXPECT_TRUE(inside(changed_box(words_before, words, W), w->drawn));
  // Inside the mark, the 16-bit samples follow the float ones to 16-bit steps.
  double worst = 0;
  // Scanned over the whole image: outside the mark, the difference is just the initial rounding,
  // at most 0.5 of a 16-bit step. Inside it, the difference may not exceed 1.5 steps.
  for (size_t i = 0; i < floats.size(); ++i) worst = std::max(worst, std::abs(words[i] / 65535.0 - floats[i]));
  EXPECT_LT(worst, 1.5 / 65535);
  // Checks the mark really changed the float samples, so the comparison above is not between two
  // untouched images.
  EXPECT_NE(floats, floats_before);
}

// Through app.export: a picture that can't be read leaves the photo exported
// without it, after the log line; a readable one changes the pixels.
TEST(Watermark, UnreadablePictureExportsWithoutItAndLogs) {
  if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
  files::FakeFileSystem fs{files::FakeFileSystem::Options{false, std::nullopt}};
  Engine e;
  const auto jpeg = read_test_file(kTestData + "debian-goexif/has-lens-info.jpg");
  fs.put("/photos/lens.jpg", std::string(jpeg.begin(), jpeg.end()));
  // A file that is not a decodable picture.
  fs.put("/marks/broken.png", "\x89PNG\r\n\x1a\n not really");
  codecs::EncodePicture logo;
  // An opaque white 8 × 4 RGBA logo, encoded as a real PNG so the readable case has something to
  // draw.
  logo.width = 8, logo.height = 4, logo.layout = codecs::EncodeLayout::rgba;
  logo.u8.assign(8 * 4 * 4, 255);
  codecs::EncodeOptions as_png;
  as_png.format = codecs::EncodeFormat::png;
  auto png = codecs::encode(logo, as_png, {});
  ASSERT_TRUE(png.ok());
  fs.put("/marks/logo.png", std::string(png->begin(), png->end()));
  e.file_system = &fs;
  // Reads outside the catalog go through the same fake file system as everything else.
  e.read_outside_file = [&fs](const std::string& path) { return fs.read(path); };
  Photo p;
  p.id = 1;
  p.source = {Source::Type::file, "/photos/lens.jpg", 0};
  p.file_name = "lens.jpg";
  p.kind = PhotoKind::image;
  p.content_hash = "lens";
  ASSERT_TRUE(e.commit("Add Photos", {op::AddPhoto{p}}).ok());

  std::vector<std::string> logged;
  // Only log lines starting with "watermark" are captured. The previous sink is kept so it can be
  // restored.
  const LogSink previous = set_log_sink([&](LogLevel, std::string_view, std::string_view m) {
    if (m.starts_with("watermark")) logged.emplace_back(m);
  });
  // Returns the bytes of the first file the export reports. Outputs are compared byte for byte, so
  // a missing or unreadable picture must give exactly the export without a watermark.
  auto exported = [&](const std::string& watermark) {
    const std::string params = R"({"ids":[1],"format":"png","dir":"/out","longEdge":120,"conflict":"overwrite","metadata":"none")" +
                               (watermark.empty() ? "" : R"(,"watermark":)" + watermark) + "}";
    const Json r = test::ok(e, "app.export", params.c_str());
    return fs.files().at(r["files"][0].get<std::string>());
  };
  const std::string without = exported("");
  EXPECT_EQ(exported(R"({"image":"/marks/missing.png"})"), without);
  EXPECT_EQ(exported(R"({"image":"/marks/broken.png"})"), without);
  EXPECT_NE(exported(R"({"image":"/marks/logo.png"})"), without);
  // The sink is restored before the checks, while `logged`, which the capture writes to, is still
  // in scope.
  set_log_sink(previous);
  // Exactly one line for each unreadable picture, in call order. The readable logo logs nothing.
  EXPECT_EQ(logged, (std::vector<std::string>{"watermark: can't read /marks/missing.png",
                                              "watermark: can't read /marks/broken.png"}));
}

}  // namespace
}  // namespace pm
