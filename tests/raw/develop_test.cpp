#include <gtest/gtest.h>

#include "raw/binned.h"
#include "raw/demosaic.h"
#include "raw/develop.h"
#include "raw/linearise.h"
#include "raw/preview.h"
#include "tiff/tiff.h"

namespace pm {
namespace {

RawImage flat_bayer(uint32_t w, uint32_t h) {
  RawImage r;
  r.kind = RawKind::Dng;
  r.width = w, r.height = h;
  r.cfa = CfaPattern{2, 2, {0, 1, 1, 2}};
  r.samples16.resize(size_t(w) * h);
  // Red 1100, green 2100, blue 600 over black 100 and white 4100.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) r.samples16[size_t(y) * w + x] = uint16_t(std::array{1100, 2100, 600}[r.cfa->at(x, y)]);
  r.black.values = {100};
  r.white = {4100};
  r.active_area = {2, 2, w - 4, h - 4};
  r.default_crop = {1, 3, w - 8, h - 10};
  return r;
}

TEST(DevelopMosaic, FullQualityCoversTheCropAndFastTheActiveArea) {
  RawImage r = flat_bayer(40, 30);
  auto full = develop_mosaic(r, 2);
  ASSERT_TRUE(full.ok()) << full.error().text();
  EXPECT_EQ(full->width, 32u);
  EXPECT_EQ(full->height, 20u);
  auto fast = develop_mosaic(r, 0);
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(fast->width, 36u);
  EXPECT_EQ(fast->height, 26u);
  for (const CameraRgb* img : {&full.value(), &fast.value()})
    for (size_t i = 0; i < img->rgb.size(); i += 3) {
      ASSERT_NEAR(img->rgb[i], 0.25f, 1e-6);
      ASSERT_NEAR(img->rgb[i + 1], 0.5f, 1e-6);
      ASSERT_NEAR(img->rgb[i + 2], 0.125f, 1e-6);
    }
  r.pixel_aspect = 1.5;
  EXPECT_EQ(develop_mosaic(r, 2)->width, 48u);
  r.pixel_aspect = 1.005;  // within 1 %: left alone
  EXPECT_EQ(develop_mosaic(r, 2)->width, 32u);
}

TEST(Binned, AveragesEachColourOfTheBlock) {
  RawImage r = flat_bayer(40, 30);
  r.samples16[size_t(5) * 40 + 4] = 3100;  // a green site in the first 4x4 block of the crop (origin 3,5)
  auto b = decode_binned(r, 4, 2.0f);
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE(b.value());
  const CameraRgb& img = *b.value();
  EXPECT_EQ(img.width, 8u);
  EXPECT_EQ(img.height, 5u);
  EXPECT_FLOAT_EQ(img.rgb[0], 0.5f);
  EXPECT_FLOAT_EQ(img.rgb[1], 2.0f * (7 * 2000 + 3000) / 8.0f / 4000.0f);
  EXPECT_FLOAT_EQ(img.rgb[5], 0.25f);

  EXPECT_FALSE(decode_binned(r, 33, 1.0f).value());  // larger than the crop
  EXPECT_FALSE(decode_binned(r, 1, 1.0f).value());   // a 1x1 block has one colour only
}

// A JPEG-looking stream: SOI, a comment of `pad` bytes, SOF0 with the size, EOI.
std::vector<uint8_t> fake_jpeg(uint16_t w, uint16_t h, size_t pad, size_t garbage = 0) {
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xFE, uint8_t((pad + 2) >> 8), uint8_t(pad + 2)};
  j.resize(j.size() + pad, 0x55);
  std::vector<uint8_t> sof = {0xFF, 0xC0, 0, 17, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3,
                              1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  j.insert(j.end(), sof.begin(), sof.end());
  j.insert(j.end(), {0xFF, 0xD9});
  j.resize(j.size() + garbage, 0x42);
  return j;
}

std::vector<uint8_t> tiff_with(std::vector<std::vector<uint8_t>> streams) {
  std::vector<tiff::IfdDesc> ifds;
  for (auto& s : streams) {
    tiff::IfdDesc d;
    d.entries = {{256, {tiff::kLong, std::vector<uint32_t>{8}}},
                 {257, {tiff::kLong, std::vector<uint32_t>{8}}},
                 {259, {tiff::kShort, std::vector<uint16_t>{6}}}};
    d.layout = tiff::Strips{8};
    d.chunks = {std::move(s)};
    ifds.push_back(std::move(d));
  }
  return tiff::write_tiff(tiff::ByteOrder::Little, false, ifds).value();
}

TEST(EmbeddedPreview, PicksBySizeAndCutsAfterTheLastEoi) {
  auto file = tiff_with({fake_jpeg(6000, 4000, 3000), fake_jpeg(1620, 1080, 500, 20), fake_jpeg(160, 120, 10)});
  auto largest = embedded_preview(file, PreviewMode::largest, 0);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->width, 6000u);

  // 1620 wide reaches 1600 and has the aspect of the largest; 160 x 120 has another aspect.
  auto at_least = embedded_preview(file, PreviewMode::atLeast, 1600);
  ASSERT_TRUE(at_least);
  EXPECT_EQ(at_least->width, 1620u);
  EXPECT_EQ(at_least->bytes, fake_jpeg(1620, 1080, 500));  // the 20 bytes after EOI are cut

  EXPECT_EQ(embedded_preview(file, PreviewMode::atLeast, 7000)->width, 6000u);  // none reaches: the largest
  EXPECT_EQ(embedded_preview(file, PreviewMode::atLeast, 100)->width, 1620u);   // 160x120 has the wrong aspect

  auto garbage = tiff_with({std::vector<uint8_t>(100, 0x11)});
  EXPECT_FALSE(embedded_preview(garbage, PreviewMode::largest, 0));
}

}  // namespace
}  // namespace pm
