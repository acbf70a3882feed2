// DNG opcode lists: parsing hostile bytes, and the value-changing opcodes on
// small images with hand-computed results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dng_writer.h"
#include "raw/develop.h"
#include "raw/linearise.h"
#include "raw/opcode.h"
#include "raw/raw_decode.h"

namespace pm {
namespace {

// Big-endian parameter bytes, as DNG stores them.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return *this;
  }
  Bytes& u16(uint16_t v) {
    b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
    return *this;
  }
  Bytes& f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int s = 56; s >= 0; s -= 8) b.push_back(uint8_t(u >> s));
    return *this;
  }
  Bytes& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  // top, left, bottom, right, plane, planes, row pitch, column pitch
  Bytes& area(uint32_t t, uint32_t l, uint32_t bo, uint32_t r, uint32_t plane = 0, uint32_t planes = 1,
              uint32_t row_pitch = 1, uint32_t column_pitch = 1) {
    return u32(t).u32(l).u32(bo).u32(r).u32(plane).u32(planes).u32(row_pitch).u32(column_pitch);
  }
};

RawOpcode op(OpcodeId id, const Bytes& params, uint32_t flags = 0) { return {uint32_t(id), 0x01030000, flags, params.b}; }

std::vector<uint8_t> list_bytes(const OpcodeList& ops, uint32_t declared) {
  Bytes out;
  out.u32(declared);
  for (const RawOpcode& o : ops) {
    out.u32(o.id).u32(o.version).u32(o.flags).u32(uint32_t(o.params.size()));
    out.b.insert(out.b.end(), o.params.begin(), o.params.end());
  }
  return out.b;
}

TEST(OpcodeList, HostileListsKeepWhatIsReadable) {
  const RawOpcode trim = op(OpcodeId::TrimBounds, Bytes().u32(1).u32(2).u32(3).u32(4));
  // A list that declares 10,000 opcodes reads at most 4,096.
  EXPECT_EQ(parse_opcode_list(list_bytes(OpcodeList(5000, trim), 10000)).size(), 4096u);
  // A cut inside the third opcode keeps the first two.
  auto bytes = list_bytes(OpcodeList(3, trim), 3);
  bytes.resize(bytes.size() - 5);
  const OpcodeList kept = parse_opcode_list(bytes);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].params, trim.params);
  // Parameter byte counts past the end, or no bytes at all.
  auto huge = list_bytes({trim}, 1);
  huge[4 + 12] = 0x7f;
  EXPECT_TRUE(parse_opcode_list(huge).empty());
  EXPECT_TRUE(parse_opcode_list({}).empty());
}

TEST(OpcodeList, ParametersThatDoNotParseAreLeftRaw) {
  struct Case {
    const char* what;
    RawOpcode opcode;
    bool parses;
  };
  const Case cases[] = {
      {"map table", op(OpcodeId::MapTable, Bytes().area(0, 0, 2, 2).u32(2).u16(1).u16(2)), true},
      {"map table shorter than its count", op(OpcodeId::MapTable, Bytes().area(0, 0, 2, 2).u32(3).u16(1).u16(2)), false},
      {"empty map table", op(OpcodeId::MapTable, Bytes().area(0, 0, 2, 2).u32(0)), false},
      {"area with bottom above top", op(OpcodeId::MapTable, Bytes().area(3, 0, 2, 2).u32(1).u16(1)), false},
      {"zero pitch", op(OpcodeId::DeltaPerRow, Bytes().area(0, 0, 2, 2, 0, 1, 0, 1).u32(2).f32(0).f32(0)), false},
      {"fewer deltas than rows", op(OpcodeId::DeltaPerRow, Bytes().area(0, 0, 4, 2, 0, 1, 2, 1).u32(1).f32(0)), false},
      {"deltas for every second row", op(OpcodeId::DeltaPerRow, Bytes().area(0, 0, 4, 2, 0, 1, 2, 1).u32(2).f32(0).f32(0)), true},
      {"non-finite scale", op(OpcodeId::ScalePerColumn, Bytes().area(0, 0, 1, 1).u32(1).f32(NAN)), false},
      {"polynomial of degree 9", op(OpcodeId::MapPolynomial, [] {
         Bytes b;
         b.area(0, 0, 1, 1).u32(9);
         for (int i = 0; i < 10; ++i) b.f64(1);
         return b;
       }()), false},
      {"gain map with zero spacing",
       op(OpcodeId::GainMap, Bytes().area(0, 0, 1, 1).u32(1).u32(1).f64(0).f64(1).f64(0).f64(0).u32(1).f32(1)), false},
      {"gain map of 2^32 points",
       op(OpcodeId::GainMap, Bytes().area(0, 0, 1, 1).u32(65536).u32(65536).f64(1).f64(1).f64(0).f64(0).u32(1).f32(1)), false},
      {"bad pixel list longer than its bytes", op(OpcodeId::FixBadPixelsList, Bytes().u32(0).u32(0xffffffff).u32(0)), false},
      {"warp with five planes", op(OpcodeId::WarpFisheye, Bytes().u32(5)), false},
      {"fisheye warp", op(OpcodeId::WarpFisheye, Bytes().u32(1).f64(1).f64(0).f64(0).f64(0).f64(0.5).f64(0.5)), true},
      {"unknown id", RawOpcode{77, 0, 0, {1, 2, 3, 4}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_opcode_params(c.opcode).has_value(), c.parses) << c.what;
}

TEST(OpcodeList, ValueOpcodesOnSmallImages) {
  const std::vector<float> ramp = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f};  // 4 x 3
  struct Case {
    const char* what;
    RawOpcode opcode;
    std::vector<float> expected;
  };
  const Case cases[] = {
      // 4 entries: any value above 3 / 65535 of white (0.9 looks up index 58982) is past the end: the last entry.
      {"map table past its end", op(OpcodeId::MapTable, Bytes().area(0, 0, 1, 4).u32(4).u16(0).u16(100).u16(200).u16(65535)),
       {1, 1, 1, 1, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f}},
      {"map polynomial 0.5 + 2x on the middle row",
       op(OpcodeId::MapPolynomial, Bytes().area(1, 0, 2, 4).u32(1).f64(0.5).f64(2)),
       {0.1f, 0.2f, 0.3f, 0.4f, 1.5f, 1.7f, 1.9f, 2.1f, 0.9f, 1.0f, 1.1f, 1.2f}},
      {"delta per row, every second row",
       op(OpcodeId::DeltaPerRow, Bytes().area(0, 0, 3, 4, 0, 1, 2, 1).u32(2).f32(1).f32(-1)),
       {1.1f, 1.2f, 1.3f, 1.4f, 0.5f, 0.6f, 0.7f, 0.8f, -0.1f, 0.0f, 0.1f, 0.2f}},
      {"scale per column inside columns 1 to 2",
       op(OpcodeId::ScalePerColumn, Bytes().area(0, 1, 3, 3).u32(2).f32(2).f32(10)),
       {0.1f, 0.4f, 3.0f, 0.4f, 0.5f, 1.2f, 7.0f, 0.8f, 0.9f, 2.0f, 11.0f, 1.2f}},
      {"delta per column with column pitch 3",
       op(OpcodeId::DeltaPerColumn, Bytes().area(0, 0, 1, 4, 0, 1, 1, 3).u32(2).f32(1).f32(2)),
       {1.1f, 0.2f, 0.3f, 2.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f}},
      // Map points at 0 and 1 of the width: pixel 0 (centre 0.125) gets 1 + 0.125, pixel 3 gets 1 + 0.875.
      {"gain map across the width",
       op(OpcodeId::GainMap, Bytes().area(0, 0, 1, 4).u32(1).u32(2).f64(1).f64(1).f64(0).f64(0).u32(1).f32(1).f32(2)),
       {0.1f * 1.125f, 0.2f * 1.375f, 0.3f * 1.625f, 0.4f * 1.875f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.2f}},
  };
  for (const Case& c : cases) {
    std::vector<float> s = ramp;
    apply_opcodes({c.opcode}, s, 4, 3, 1, std::nullopt, 1.0f);
    ASSERT_EQ(s.size(), c.expected.size());
    for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], c.expected[i], 1e-6) << c.what << " at " << i;
  }
}

TEST(OpcodeList, NanAndNegativeValuesMapToTheFirstEntry) {
  std::vector<float> s = {NAN, -5.0f, 65535.0f};
  apply_opcodes({op(OpcodeId::MapTable, Bytes().area(0, 0, 1, 3).u32(2).u16(7).u16(9))}, s, 3, 1, 1, std::nullopt, 65535.0f);
  EXPECT_EQ(s, (std::vector<float>{7, 7, 9}));
}

TEST(OpcodeList, VignetteAndBadPixels) {
  // Radial gain 1 + r²: 1 at the centre of a 5 x 5 image, 1 + (2²+2²)/(2.5²+2.5²) at a corner pixel.
  std::vector<float> v(25, 1.0f);
  apply_opcodes({op(OpcodeId::FixVignetteRadial, Bytes().f64(1).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5))}, v, 5, 5,
                1, std::nullopt, 1.0f);
  EXPECT_FLOAT_EQ(v[12], 1.0f);
  EXPECT_FLOAT_EQ(v[0], 1.0f + 8.0f / 12.5f);

  // Bayer data: a bad pixel takes the mean of its same-colour neighbours two away that exist.
  const CfaPattern bayer{2, 2, {0, 1, 1, 2}};
  std::vector<float> s(36);
  for (size_t i = 0; i < s.size(); ++i) s[i] = float(i);
  s[14] = 4095;  // (2, 2): neighbours (0,0) (2,0) (4,0) (0,2) (4,2) (0,4) (2,4) (4,4)
  s[0] = 4095;   // (0, 0): neighbours (2,0) (0,2) (2,2)
  auto fixed = s;
  apply_opcodes({op(OpcodeId::FixBadPixelsConstant, Bytes().u32(4095).u32(0))}, fixed, 6, 6, 1, bayer, 65535.0f);
  EXPECT_FLOAT_EQ(fixed[14], (4095 + 2 + 4 + 12 + 16 + 24 + 26 + 28) / 8.0f);  // read from the unrepaired data
  EXPECT_FLOAT_EQ(fixed[0], (2 + 12 + 4095) / 3.0f);
  auto listed = s;
  apply_opcodes({op(OpcodeId::FixBadPixelsList, Bytes().u32(0).u32(1).u32(1).u32(5).u32(5).u32(0).u32(4).u32(1).u32(6))},
                listed, 6, 6, 1, bayer, 65535.0f);
  EXPECT_FLOAT_EQ(listed[35], (21 + 23 + 33) / 3.0f);  // the point (5, 5)
  EXPECT_FLOAT_EQ(listed[4], (2 + 4095 + 16) / 3.0f);  // the rectangle's (row 0, column 4)
  EXPECT_FLOAT_EQ(listed[14], 4095);                   // not listed
}

TEST(OpcodeList, DngListsApplyAtTheirStages) {
  test::DngSpec d;
  d.width = 8, d.height = 6, d.rows_per_strip = 6;
  d.black = {100};
  d.white = {1100};
  std::vector<uint16_t> s(48, 600);
  s[9] = 4000;  // a stuck pixel at (1, 1), repaired from its green neighbours in raw units
  d.opcodes1 = list_bytes({op(OpcodeId::FixBadPixelsConstant, Bytes().u32(4000).u32(0)),
                           op(OpcodeId::WarpRectilinear, Bytes().u32(7))},  // unparsable: skipped
                          2);
  d.opcodes2 = list_bytes({op(OpcodeId::ScalePerRow, Bytes().area(0, 0, 6, 8, 0, 1, 3, 1).u32(2).f32(2).f32(2))}, 1);
  d.opcodes3 = list_bytes({op(OpcodeId::DeltaPerRow, Bytes().area(0, 0, 6, 8, 0, 3).u32(6).f32(0.25f).f32(0).f32(0).f32(0).f32(0).f32(0))}, 1);
  auto raw = decode_raw(test::write_dng(d, s));
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  ASSERT_EQ(raw->opcodes1.size(), 2u);
  auto lin = linearise(*raw);
  ASSERT_TRUE(lin.ok()) << lin.error().text();
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(lin->samples[y * 8 + x], y == 0 || y == 3 ? 1.0f : 0.5f) << x << "," << y;
  auto rgb = develop_mosaic(*raw, 0);
  RawImage without3 = *raw;
  without3.opcodes3.clear();
  auto plain = develop_mosaic(without3, 0);
  ASSERT_TRUE(rgb.ok() && plain.ok());
  ASSERT_EQ(rgb->rgb.size(), plain->rgb.size());
  for (size_t i = 0; i < rgb->rgb.size(); ++i)  // list 3 adds 0.25 to every channel of the first row only
    EXPECT_NEAR(rgb->rgb[i] - plain->rgb[i], i < 8 * 3 ? 0.25f : 0.0f, 1e-6) << i;

  // A damaged list never fails the decode.
  d.opcodes1.resize(d.opcodes1.size() - 3);
  auto cut = decode_raw(test::write_dng(d, s));
  ASSERT_TRUE(cut.ok()) << cut.error().text();
  EXPECT_EQ(cut->opcodes1.size(), 1u);
}

}  // namespace
}  // namespace pm

namespace pm {
namespace {

// 4,096 whole-image opcodes would pass over the image 4,096 times: the list
// stops at its work budget, after the passes a real list needs.
TEST(OpcodeApply, WholeImageOpcodesStopAtTheWorkBudget) {
  const uint32_t w = 2048, h = 1024;
  const uint64_t samples = uint64_t(w) * h;
  // y = 1 + x: each applied opcode adds 1 (scale 1).
  const RawOpcode add_one = op(OpcodeId::MapPolynomial, Bytes().area(0, 0, h, w).u32(1).f64(1.0).f64(1.0));
  std::vector<float> s(samples, 0.0f);
  apply_opcodes(OpcodeList(4096, add_one), s, w, h, 1, std::nullopt, 1.0f);
  EXPECT_EQ(s[0], float((kOpcodeWorkPerSample * samples + kOpcodeWorkFloor) / samples));
  EXPECT_EQ(s[samples - 1], s[0]);
  // Two whole-image passes, as real lists make, are both applied.
  std::fill(s.begin(), s.end(), 0.0f);
  apply_opcodes(OpcodeList(2, add_one), s, w, h, 1, std::nullopt, 1.0f);
  EXPECT_EQ(s[12345], 2.0f);
}

}  // namespace
}  // namespace pm
