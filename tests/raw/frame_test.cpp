/*
 * Exercises the raw record check, linearisation, saturation repair and bit unpacking against small
 * synthetic images. Each test starts from a valid 2x2-pattern Dng record made by bayer, changes or
 * damages one field, and compares what check_raw, linearise, fix_saturation or unpack_rows return
 * with values worked out by hand. The pack helper writes samples bit by bit, so unpack_rows is
 * checked against an independent encoder rather than against itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "raw/linearise.h"
#include "raw/raw_image.h"
#include "raw/unpack.h"

namespace pm {
namespace {

// Builds a record that check_raw accepts. Every sample equals value, the cells {0,1,1,2} form the
// 2x2 RGGB pattern, the active area and default crop cover the whole frame, and white is 16383, so
// each test changes only the field under test.
RawImage bayer(uint32_t w, uint32_t h, uint16_t value = 1000) {
  RawImage r;
  r.kind = RawKind::Dng;
  r.width = w;
  r.height = h;
  r.samples16.assign(size_t(w) * h, value);
  r.cfa = CfaPattern{2, 2, {0, 1, 1, 2}};
  r.active_area = {0, 0, w, h};
  r.default_crop = {0, 0, w, h};
  r.white = {16383};
  return r;
}

// Reduces a check to one string so the case table can compare outcomes directly. count is passed
// straight to check_raw; with it false, the empty-data record at the end of
// CheckFindsEachFaultInOrder is expected to pass.
std::string check_text(const RawImage& r, bool count = true) {
  auto st = check_raw(r, count);
  return st.ok() ? "ok" : st.error().text();
}

TEST(RawRecord, ErrorTextsCarryTheirPrefixes) {
  EXPECT_EQ(raw_not_raw().text(), "not a recognised raw file");
  EXPECT_EQ(raw_unsupported("x").text(), "unsupported raw variant: x");
  EXPECT_EQ(raw_corrupt("x").text(), "corrupt raw data: x");
  EXPECT_EQ(raw_limit("image too large").text(), "limit exceeded: image too large");
  EXPECT_EQ(raw_tiff("not a TIFF stream (bad header)").text(), "not a TIFF stream (bad header)");
  EXPECT_STREQ(to_text(RawKind::CfaTiff), "CfaTiff");
  EXPECT_STREQ(to_text(RawKind::OtherTiff), "OtherTiff");
}

TEST(RawRecord, CheckFindsEachFaultInOrder) {
  struct Case {
    const char* name;
    void (*damage)(RawImage&);
    const char* text;
  };
  // Each case damages one field of a fresh 8x8 record and names the fault check_raw must report. A
  // refused pattern is printed as its size plus one letter per cell, with an out-of-range colour
  // shown as its number in brackets, as the bad colour and 17 columns rows show.
  const Case cases[] = {
      {"good", [](RawImage&) {}, "ok"},
      {"zero width", [](RawImage& r) { r.width = 0; }, "corrupt raw data: bad dimensions"},
      {"five samples", [](RawImage& r) { r.samples_per_pixel = 5; }, "corrupt raw data: bad dimensions"},
      // Two samples per pixel is refused before the data length is looked at.
      {"two samples", [](RawImage& r) { r.samples_per_pixel = 2; }, "unsupported raw variant: 2 samples per pixel"},
      {"short data", [](RawImage& r) { r.samples16.pop_back(); }, "corrupt raw data: data length mismatch"},
      {"bad colour", [](RawImage& r) { r.cfa->cells[3] = 3; },
       "unsupported raw variant: CFA pattern 2x2 RGG[3]"},
      {"pattern cells", [](RawImage& r) { r.cfa->cells.pop_back(); }, "unsupported raw variant: CFA pattern 2x2 RGG"},
      {"17 columns", [](RawImage& r) { r.cfa = CfaPattern{17, 1, std::vector<uint8_t>(17, 1)}; },
       "unsupported raw variant: CFA pattern 17x1 GGGGGGGGGGGGGGGGG"},
      {"active area", [](RawImage& r) { r.active_area = {1, 0, 8, 8}; }, "corrupt raw data: active area outside image"},
      {"empty active area", [](RawImage& r) { r.active_area.width = 0; },
       "corrupt raw data: active area outside image"},
  };
  for (const Case& c : cases) {
    RawImage r = bayer(8, 8);
    c.damage(r);
    EXPECT_EQ(check_text(r), c.text) << c.name;
  }
  // With count false the data length is not compared, so an empty sample vector passes where the
  // short data case above fails.
  RawImage r = bayer(8, 8);
  r.samples16.clear();
  EXPECT_EQ(check_text(r, false), "ok");
}

// Black repeats over two columns, 512 then 514, and the divisor uses their mean 513: 16383-513 =
// 15870. Sample 0 is (16383-512)/15870, sample 1 at 514 is exactly 0, and the zero at sample 2
// gives -512/15870 instead of being clamped.
TEST(Linearise, ScalesByWhiteMinusMeanBlack) {
  RawImage r = bayer(4, 2, 16383);
  r.black.repeat_columns = 2;
  r.black.values = {512, 514};
  r.samples16[1] = 514;
  r.samples16[2] = 0;
  auto lin = linearise(r);
  ASSERT_TRUE(lin.ok()) << lin.error().text();
  const float scale = 1.0f / (16383.0f - 513.0f);
  EXPECT_FLOAT_EQ(lin->samples[0], (16383 - 512) * scale);
  EXPECT_FLOAT_EQ(lin->samples[1], 0.0f);
  EXPECT_FLOAT_EQ(lin->samples[2], -512 * scale);  // negative values are kept
  EXPECT_FLOAT_EQ(lin->samples[3], (16383 - 514) * scale);
}

// Inside the 4x2 active area starting at (1,1), each sample subtracts 10 plus the column and row
// delta for its place in that area. In the first row (row delta 0) samples 0 and 1 subtract 11 and
// 12, and sample 2, past the two column deltas, subtracts only 10. Sample 4 starts the second row
// and subtracts 10+1+5 = 16. The divisor is white 110 minus black 10 = 100.
TEST(Linearise, ActiveAreaRebasesThePatternAndAppliesDeltas) {
  RawImage r = bayer(6, 4, 100);
  r.active_area = {1, 1, 4, 2};
  r.black.values = {10};
  r.black.column_delta = {1, 2};
  r.black.row_delta = {0, 5};
  r.white = {110};
  auto lin = linearise(r);
  ASSERT_TRUE(lin.ok());
  EXPECT_EQ(lin->width, 4u);
  EXPECT_EQ(lin->height, 2u);
  // RGGB moved by one column and one row is BGGR.
  EXPECT_EQ(lin->cfa->text(), "2x2 BGGR");
  EXPECT_FLOAT_EQ(lin->samples[0], (100 - 11) / 100.0f);
  EXPECT_FLOAT_EQ(lin->samples[1], (100 - 12) / 100.0f);
  EXPECT_FLOAT_EQ(lin->samples[2], (100 - 10) / 100.0f);  // deltas end after two columns
  EXPECT_FLOAT_EQ(lin->samples[4], (100 - 16) / 100.0f);

  // Shifting by one column alone turns RGGB into GRBG.
  RawImage g = bayer(4, 2);
  g.active_area = {1, 0, 3, 2};
  EXPECT_EQ(linearise(g)->cfa->text(), "2x2 GRBG");
}

TEST(Linearise, OddLevelsAreSafe) {
  RawImage r = bayer(2, 2, 300);
  r.black.values = {std::nanf("")};
  auto lin = linearise(r);
  ASSERT_TRUE(lin.ok());
  for (float v : lin->samples) EXPECT_EQ(v, 0.0f);  // a NaN black gives black, not NaN

  // An empty white list must still give a finite scale: 65535 over zero black is expected to read
  // exactly 1.0.
  RawImage nw = bayer(2, 2, 65535);
  nw.white.clear();
  EXPECT_FLOAT_EQ(linearise(nw)->samples[0], 1.0f);

  RawImage inverted = bayer(2, 2, 50);
  inverted.black.values = {100};
  inverted.white = {90};
  EXPECT_FLOAT_EQ(linearise(inverted)->samples[0], -50.0f);  // scale 1 when white is not above black

  // Opcodes the sample stages do not apply (a warp, an unknown id, unparsable
  // parameters) are skipped, mandatory or not: the samples stay as they were.
  RawImage opcodes = bayer(2, 2);
  // Output with no opcodes, kept as the reference so the comparison below shows only the effect of
  // the opcode lists.
  const auto plain = linearise(opcodes)->samples;
  opcodes.opcodes1 = {{1, 0, 0, {}}, {99, 0, 0, {1, 2, 3}}, {7, 0, 0, {0, 0}}};
  opcodes.opcodes2 = {{1, 0, 1, {}}};
  auto skipped = linearise(opcodes);
  ASSERT_TRUE(skipped.ok()) << skipped.error().text();
  EXPECT_EQ(skipped->samples, plain);
}

TEST(Saturation, LiftsAPlateauBelowWhite) {
  RawImage r = bayer(200, 200);
  // Values cycle through 1000 to 5999, so nothing but the planted 15000 samples reaches 15000.
  for (size_t i = 0; i < r.samples16.size(); ++i) r.samples16[i] = uint16_t(1000 + i % 5000);
  // A third of the red and blue sites clip at 15000, short of the declared 16383.
  for (uint32_t y = 0; y < 200; y += 2)
    for (uint32_t x = 0; x < 200; x += 6) r.samples16[y * 200 + x] = 15000, r.samples16[(y + 1) * 200 + x + 1] = 15000;
  RawImage before = r;
  // Red sites sit at even rows and even columns and blue one row down and one column right.
  // Planting every sixth column gives 34 columns (0, 6, ... 198) in each of 100 rows for each
  // colour, so 2 * 100 * 34 samples are raised to white.
  size_t raised = fix_saturation(r);
  EXPECT_EQ(raised, 2 * 100 * 34u);
  EXPECT_EQ(r.samples16[0], 16383);
  EXPECT_EQ(r.samples16[201], 16383);
  EXPECT_EQ(r.samples16[1], before.samples16[1]);  // green has no plateau

  // The same plateau right at white (within 3 %) is left alone.
  RawImage near = before;
  for (uint16_t& v : near.samples16)
    if (v == 15000) v = 16000;
  EXPECT_EQ(fix_saturation(near), 0u);
  // Too few samples to be a plateau.
  RawImage sparse = bayer(40, 40);
  sparse.samples16[0] = 15000;
  EXPECT_EQ(fix_saturation(sparse), 0u);
}

// Packs samples the straightforward way, one bit at a time.
std::vector<uint8_t> pack(const std::vector<uint16_t>& v, uint32_t bits, PackLayout layout) {
  // Sizing the buffer with packed_row_bytes gives the length unpack_rows expects; bits past the
  // last sample stay zero.
  std::vector<uint8_t> out(packed_row_bytes(layout, v.size(), bits), 0);
  size_t bit = 0;
  for (uint16_t s : v)
    for (int i = int(bits) - 1; i >= 0; --i, ++bit) {
      int b = (s >> i) & 1;
      if (layout == PackLayout::PackedHighFirst) {
        out[bit / 8] |= uint8_t(b << (7 - bit % 8));
      } else if (layout == PackLayout::Packed32) {
        size_t word = bit / 32, in_word = 31 - bit % 32;  // from the word's high bits
        out[word * 4 + in_word / 8] |= uint8_t(b << (in_word % 8));
      }
    }
  // PackedLowFirst uses the opposite order: each sample's least significant bit goes first, and
  // each byte fills from bit 0 up.
  if (layout == PackLayout::PackedLowFirst) {
    bit = 0;
    for (uint16_t s : v)
      for (uint32_t i = 0; i < bits; ++i, ++bit) out[bit / 8] |= uint8_t(((s >> i) & 1) << (bit % 8));
  }
  return out;
}

TEST(Unpack, EveryLayoutRoundTrips) {
  const std::vector<uint16_t> values = {0, 1, 4095, 2048, 77, 3000, 5, 4094, 1234, 999, 17};
  for (PackLayout layout : {PackLayout::PackedHighFirst, PackLayout::PackedLowFirst, PackLayout::Packed32})
    for (uint32_t bits : {10u, 12u, 14u, 16u}) {
      std::vector<uint16_t> v;
      // Values are multiplied by 7 and reduced modulo 2^bits so they fill each width. For example,
      // at 10 bits 4095*7 = 28665 becomes 28665 mod 1024 = 1017.
      for (uint16_t s : values) v.push_back(uint16_t(s * 7 % (1u << bits)));
      auto bytes = pack(v, bits, layout);
      std::vector<uint16_t> out(v.size());
      unpack_rows(bytes, layout, bits, uint32_t(v.size()), 1, bytes.size(), out.data(), v.size());
      EXPECT_EQ(out, v) << int(layout) << " " << bits;
    }
  const std::vector<uint8_t> words = {0x34, 0x12, 0xff, 0x00};
  std::vector<uint16_t> out(2);
  unpack_rows(words, PackLayout::Words16Little, 16, 2, 1, 4, out.data(), 2);
  EXPECT_EQ(out, (std::vector<uint16_t>{0x1234, 0x00ff}));
  unpack_rows(words, PackLayout::Words16Big, 16, 2, 1, 4, out.data(), 2);
  EXPECT_EQ(out, (std::vector<uint16_t>{0x3412, 0xff00}));
  std::vector<uint16_t> bytes8(4);
  // At 8 bits the word layouts read one byte per sample, so the four bytes come back unchanged.
  unpack_rows(words, PackLayout::Words16Big, 8, 4, 1, 4, bytes8.data(), 4);
  EXPECT_EQ(bytes8, (std::vector<uint16_t>{0x34, 0x12, 0xff, 0x00}));

  // Rows beyond the data read as zero; two rows with padding between them.
  std::vector<uint8_t> two_rows = {0xAB, 0xC0, 0x99, 0x12, 0x34};
  std::vector<uint16_t> grid(6, 7);
  // One 12-bit sample per row, with rows 3 bytes apart in the input and 2 entries apart in the
  // output. Row 0 reads 0xABC from bytes 0-1. Row 1 reads 0x123 from bytes 3-4, with byte 2 as
  // padding. Row 2 would start at byte 6, past the end, so it reads 0. The odd grid entries keep
  // their 7.
  unpack_rows(two_rows, PackLayout::PackedHighFirst, 12, 1, 3, 3, grid.data(), 2);
  EXPECT_EQ(grid, (std::vector<uint16_t>{0xABC, 7, 0x123, 7, 0, 7}));
}

TEST(Unpack, FloatWideningAndPredictors) {
  EXPECT_EQ(half_to_float(0x3C00), 1.0f);
  EXPECT_EQ(half_to_float(0xC000), -2.0f);
  EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
  EXPECT_EQ(half_to_float(0x3555), 0.333251953125f);
  EXPECT_EQ(fp24_to_float(0x3F0000), 1.0f);
  EXPECT_EQ(fp24_to_float(0xC08000), -3.0f);
  EXPECT_EQ(fp24_to_float(0x000001), std::ldexp(1.0f, -78));

  std::vector<uint16_t> row = {10, 20, 1, 2, 65535, 3};
  // With two components each sample adds the one two places earlier, modulo 2^16: 1+10 = 11, 2+20
  // = 22, 65535+11 wraps to 10, and 3+22 = 25.
  undo_horizontal_predictor(row.data(), row.size(), 2, 16);
  EXPECT_EQ(row, (std::vector<uint16_t>{10, 20, 11, 22, 10, 25}));
  std::vector<uint16_t> row8 = {250, 10};
  // At 8 bits the sum wraps at 256: 250+10 = 260 gives 4.
  undo_horizontal_predictor(row8.data(), row8.size(), 1, 8);
  EXPECT_EQ(row8[1], 4);

  // Floating-point predictor: byte planes of big-endian floats, then differenced.
  const float values[3] = {1.5f, -2.25f, 1e-3f};
  std::vector<uint8_t> planes(12);
  // Builds the predictor's input by hand. Byte b of each float, most significant first, goes into
  // plane b.
  for (int k = 0; k < 3; ++k) {
    uint32_t u;
    std::memcpy(&u, &values[k], 4);
    for (int b = 0; b < 4; ++b) planes[size_t(b * 3 + k)] = uint8_t(u >> (24 - 8 * b));
  }
  // Then the 12-byte buffer is differenced from the end backwards, so each byte holds its
  // difference from the byte before it, which undo_float_predictor has to reverse.
  for (size_t i = planes.size() - 1; i >= 1; --i) planes[i] = uint8_t(planes[i] - planes[i - 1]);
  std::vector<uint8_t> scratch(12);
  undo_float_predictor(planes.data(), 3, 1, 4, scratch.data());
  // The result is read as one big-endian float per 4 bytes, so undoing the predictor must also
  // interleave the planes back into whole values.
  for (int k = 0; k < 3; ++k) {
    uint32_t u = uint32_t(planes[size_t(k * 4)]) << 24 | uint32_t(planes[size_t(k * 4 + 1)]) << 16 |
                 uint32_t(planes[size_t(k * 4 + 2)]) << 8 | planes[size_t(k * 4 + 3)];
    float f;
    std::memcpy(&f, &u, 4);
    EXPECT_EQ(f, values[k]);
  }
}

}  // namespace
}  // namespace pm
