// Codec-coded DNG tiles: damage and mismatched tiles fail with the decoder's text.
#include <gtest/gtest.h>


#include "codec_tile_writer.h"
#include "raw/dng_tiles.h"
#include "raw/raw_decode.h"
#include "tiff/tiff.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

TEST(DngCodecTiles, DamagedFilesFailCleanly) {
  for (const char* name : {"lossy-jpeg-tiles-rgb8.dng", "lossy-jpeg-strips-cfa8.dng", "jxl-tiles-16.dng",
                           "jxl-float32-tiles.dng"}) {
    SCOPED_TRACE(name);
    // These are committed fixtures in tests/data/raw; the undamaged copy must decode before any
    // damage is tried.
    const auto good = read_test_file(std::string("tests/data/raw/") + name);
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(decode_raw(good).ok());
    // Cut anywhere, or with coded bytes overwritten: an error text or a picture, never a crash.
    size_t failed = 0;
    // Stepping by 97 bytes spreads both the cut points and the 24-byte XOR damage over headers and
    // coded data alike.
    for (size_t n = 0; n < good.size(); n += 97) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
      // Only truncations are counted; at least one must fail, so cutting is shown to be noticed
      // rather than silently accepted.
      failed += !decode_raw(cut).ok();
      std::vector<uint8_t> hit = good;
      for (size_t i = n; i < std::min(hit.size(), n + 24); ++i) hit[i] ^= 0x5a;
      auto r = decode_raw(hit);
      if (!r.ok()) {
        EXPECT_FALSE(r.error().text().empty());
      }
    }
    EXPECT_GT(failed, 0u);
  }
}

TEST(DngCodecTiles, TileThatDoesNotMatchItsChunk) {
  struct Case {
    uint32_t tile_width, tile_height, components, raw_spp;
    const char* text;
  };
  const Case cases[] = {
      {16, 16, 3, 1, "corrupt raw data: lossy JPEG tile: 3 components for 1 samples per pixel"},
      {8, 16, 1, 1, "corrupt raw data: lossy JPEG tile: short output"},
      {16, 8, 1, 1, "corrupt raw data: lossy JPEG tile: short output"},
      {512, 512, 1, 1, "corrupt raw data: lossy JPEG tile larger than its tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each tile holds the constant 99 and is decoded into a 16 × 16 chunk. Three components meet
    // one sample per pixel, an 8-wide or 8-high tile yields too few samples, and a 512 × 512 tile
    // overflows the chunk.
    auto tile = test::encode_jpeg_tile(std::vector<uint16_t>(size_t(c.tile_width) * c.tile_height * c.components, 99),
                                       c.tile_width, c.tile_height, c.components, 90);
    RawImage raw;
    raw.width = raw.height = 16;
    raw.samples_per_pixel = c.raw_spp;
    raw.samples16.assign(size_t(16) * 16 * c.raw_spp, 0);
    tiff::Chunk chunk;
    chunk.width = chunk.height = 16;
    // Compression 34892 is lossy JPEG and 52546 JPEG XL, matching the error texts expected for
    // each.
    auto st = decode_codec_chunk(tile, 34892, 16, 16, chunk, raw);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.text);
  }
  RawImage raw;
  raw.width = raw.height = 16;
  raw.samples16.assign(256, 0);
  tiff::Chunk chunk;
  chunk.width = chunk.height = 16;
  const std::vector<uint8_t> junk = {0xff, 0x0a, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(decode_codec_chunk(junk, 52546, 16, 16, chunk, raw).error().text(), "corrupt raw data: JPEG XL tile: bad data");
  // An empty stream is reported as truncated rather than as bad data.
  EXPECT_EQ(decode_codec_chunk({}, 34892, 16, 16, chunk, raw).error().text(), "corrupt raw data: lossy JPEG tile: truncated");
}

}  // namespace
}  // namespace pm
