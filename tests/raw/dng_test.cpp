/*
 * Tests DNG decoding end to end. Real sample files must decode with known metadata, and with data
 * that looks like a real picture. A table of synthetic variants covers bit depth, byte order,
 * strips and tiles, and each compression: uncompressed, lossless JPEG, deflate with predictors,
 * lossy JPEG and JPEG XL. Each variant is written with test::write_dng and round-tripped through
 * decode_raw. The round trip also keeps the committed fixtures in tests/data/raw and their
 * index.json in step with the writer. Damaged, contradictory or oversized files must fail with
 * fixed error texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/json.h"
#include "dng_writer.h"
#include "raw/develop.h"
#include "raw/linearise.h"
#include "raw/raw_decode.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

TEST(Dng, RealCameraDngDecodes) {
  auto bytes = read_test_file("../shared/testdata/github-tinydng/colorchart.dng");
  if (bytes.empty()) GTEST_SKIP() << "../shared/testdata/github-tinydng/colorchart.dng is not available";
  EXPECT_EQ(detect_raw(bytes), RawKind::Dng);
  auto raw = decode_raw(bytes);
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  EXPECT_EQ(raw->make, "Canon");
  EXPECT_EQ(raw->model, "Canon EOS Kiss X4");
  EXPECT_EQ(raw->width, 1888u);
  EXPECT_EQ(raw->height, 1182u);
  EXPECT_EQ(raw->bits, 14u);
  EXPECT_EQ(raw->compression, "uncompressed");
  EXPECT_EQ(raw->cfa->text(), "2x2 RGGB");
  ASSERT_EQ(raw->black.values.size(), 1u);
  EXPECT_EQ(raw->black.values[0], 2056.0f);
  EXPECT_EQ(raw->white, std::vector<float>{15000.0f});
  EXPECT_EQ(raw->samples16.size(), size_t(1888) * 1182);

  // Correctly unpacked 14-bit data is smooth: same-colour neighbours two
  // columns apart differ far less than the values themselves vary.
  const auto& s = raw->samples16;
  // step sums differences between same-colour neighbours two columns apart, spread between each
  // sample and a distant one in another part of the frame; data unpacked with wrong bit boundaries
  // would make step comparable to spread.
  double step = 0, spread = 0;
  size_t n = 0, over = 0;
  for (size_t y = 100; y < 1100; y += 7)
    for (size_t x = 200; x < 1800; x += 3, ++n) {
      step += std::abs(int(s[y * 1888 + x]) - int(s[y * 1888 + x + 2]));
      spread += std::abs(int(s[y * 1888 + x]) - int(s[(y + 500) % 1000 * 1888 + (x + 800) % 1600 + 100]));
      // A value above 16383 cannot come from 14 bits.
      over += s[y * 1888 + x] > 16383;
    }
  EXPECT_EQ(over, 0u);
  EXPECT_LT(step, 0.25 * spread);

  auto lin = linearise(*raw);
  ASSERT_TRUE(lin.ok()) << lin.error().text();
  // Linearising crops to the active area, so the width shrinks to it.
  EXPECT_EQ(lin->width, raw->active_area.width);
}

TEST(Dng, SdkSamplesDecodeOrFailWithTheirText) {
  struct Case {
    const char* file;
    uint32_t width, height, spp;
    bool is_float;
  };
  // Each file's expected size, samples per pixel and float flag as decode_raw reports them; none
  // has a CFA pattern.
  const Case cases[] = {{"05_PGTM2_unsigned8.dng", 200, 200, 3, false},
                        {"08_PGTM2_float32.dng", 200, 200, 3, false},
                        {"09_ImageSequenceInfo_1_of_3.dng", 200, 200, 3, false},
                        {"14_hdr_sdr_profiles.dng", 1000, 100, 3, true}};
  for (const Case& c : cases) {
    auto bytes = read_test_file(std::string("../shared/testdata/dng-sdk-samples/") + c.file);
    // The first missing file skips the test, including the remaining files.
    if (bytes.empty()) GTEST_SKIP() << "../shared/testdata/dng-sdk-samples is not available";
    auto raw = decode_raw(bytes);
    ASSERT_TRUE(raw.ok()) << c.file << ": " << raw.error().text();
    EXPECT_EQ(raw->width, c.width) << c.file;
    EXPECT_EQ(raw->height, c.height) << c.file;
    EXPECT_EQ(raw->samples_per_pixel, c.spp) << c.file;
    EXPECT_EQ(raw->is_float, c.is_float) << c.file;
    EXPECT_FALSE(raw->cfa) << c.file;
    auto lin = linearise(*raw);
    ASSERT_TRUE(lin.ok()) << c.file << ": " << lin.error().text();
    double sum = 0;
    for (float v : lin->samples) sum += v;
    // A mean above 0.01 of the linearised range rules out an all-black decode.
    EXPECT_GT(sum / double(lin->samples.size()), 0.01) << c.file;  // a real picture, not black
  }
}

struct Variant {
  std::string name;
  // The description handed to test::write_dng, which also sets the expected size, layout and tags.
  test::DngSpec spec;
  bool smooth = false;  // a gradient that lossy coding keeps within a few levels
  uint32_t tolerance = 0;  // largest coding error allowed, in stored values
};

std::vector<Variant> variants() {
  // Every variant is 40 × 36 with 16-row strips. 36 rows leave a last strip of 4 rows, and 40
  // columns in 16-wide tiles leave a last tile 8 wide, so partial chunks are always exercised.
  auto base = [](uint32_t bits) {
    test::DngSpec d;
    d.width = 40;
    d.height = 36;
    d.bits = bits;
    d.rows_per_strip = 16;
    return d;
  };
  std::vector<Variant> v;
  v.push_back({"uncompressed-16-strips", base(16)});
  auto be = base(16);
  be.order = tiff::ByteOrder::Big;
  v.push_back({"uncompressed-16-bigendian", be});
  v.push_back({"uncompressed-8", base(8)});
  v.push_back({"uncompressed-10-packed", base(10)});
  v.push_back({"uncompressed-12-packed", base(12)});
  auto t14 = base(14);
  t14.tile_width = 16, t14.tile_height = 16;
  v.push_back({"uncompressed-14-packed-tiles", t14});
  auto lj = base(14);
  // Compression 7 is lossless JPEG, here in 16 × 16 tiles of 14-bit data.
  lj.compression = 7, lj.tile_width = 16, lj.tile_height = 16;
  v.push_back({"ljpeg-tiles", lj});
  auto lj2 = lj;
  lj2.ljpeg_components = 2;
  v.push_back({"ljpeg-tiles-two-components", lj2});
  auto ljs = base(12);
  ljs.compression = 7, ljs.rows_per_strip = 36;
  v.push_back({"ljpeg-strip", ljs});
  auto dz = base(16);
  // Compression 8 is deflate, and predictor 2 is horizontal differencing of integers.
  dz.compression = 8, dz.predictor = 2, dz.tile_width = 16, dz.tile_height = 16;
  v.push_back({"deflate-predictor2-tiles", dz});
  for (uint32_t bits : {16u, 24u, 32u}) {
    auto f = base(bits);
    // Float data at 16, 24 and 32 bits with the floating-point predictor 3, all deflated in tiles.
    f.is_float = true, f.compression = 8, f.predictor = 3, f.tile_width = 16, f.tile_height = 16;
    v.push_back({"deflate-float" + std::to_string(bits) + "-predictor3", f});
  }
  auto fu = base(32);
  fu.is_float = true;
  v.push_back({"uncompressed-float32", fu});
  auto lin = base(16);
  lin.samples_per_pixel = 3, lin.cfa.clear();
  v.push_back({"linear-raw-rgb16", lin});
  auto lt = base(12);
  lt.linearization.resize(4096);
  // The table squares its index and divides by 256, so stored 2048 decodes to 16384 and 4095 to
  // 65504.
  for (size_t i = 0; i < 4096; ++i) lt.linearization[i] = uint16_t(i * i / 256);
  lt.black = {64};
  lt.white = {65000};
  // The active area is given as top, left, bottom, right, and the crop as x, y, width, height, as
  // the checks at the end of the round trip read them.
  lt.active_area = {2, 4, 34, 40};
  lt.crop = {1, 2, 30, 28};
  v.push_back({"linearization-active-area-crop", lt});
  // Lossy JPEG stores 8-bit gamma-coded values; its LinearizationTable maps them back.
  auto lossy = base(8);
  lossy.samples_per_pixel = 3, lossy.cfa.clear();
  lossy.compression = 34892, lossy.tile_width = 16, lossy.tile_height = 16;
  lossy.linearization.resize(256);
  // A 2.2 power curve maps stored 255 to 65535; the lossy check turns decoded values back into
  // stored levels through this table.
  for (size_t i = 0; i < 256; ++i) lossy.linearization[i] = uint16_t(std::lround(65535 * std::pow(i / 255.0, 2.2)));
  v.push_back({"lossy-jpeg-tiles-rgb8", lossy, true, 3});
  auto lossy_grey = base(8);
  lossy_grey.compression = 34892, lossy_grey.rows_per_strip = 16;
  // A single-component CFA mosaic coded as lossy JPEG in strips, without a table, so decoded
  // values are compared directly in stored units.
  v.push_back({"lossy-jpeg-strips-cfa8", lossy_grey, true, 3});
  auto jxl = base(16);
  jxl.compression = 52546, jxl.tile_width = 16, jxl.tile_height = 16;
  v.push_back({"jxl-tiles-16", jxl});
  auto jxl12 = base(12);
  jxl12.samples_per_pixel = 3, jxl12.cfa.clear(), jxl12.compression = 52546;
  v.push_back({"jxl-strips-rgb12", jxl12});
  auto jxlf = base(32);
  jxlf.is_float = true, jxlf.compression = 52546, jxlf.tile_width = 16, jxlf.tile_height = 16;
  v.push_back({"jxl-float32-tiles", jxlf});
  return v;
}

std::vector<uint16_t> int_samples(const test::DngSpec& d, bool smooth) {
  // A smooth gradient rises by 2 per pixel and 30 per channel, peaking at 20 + 78 + 70 + 60 = 228
  // for three channels, so it fits 8 bits. The other pattern mixes position terms and masks them
  // to the bit depth; for 10 bits the mask is 0x3ff.
  std::vector<uint16_t> s(size_t(d.width) * d.height * d.samples_per_pixel);
  if (smooth) {
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x)
        for (uint32_t c = 0; c < d.samples_per_pixel; ++c)
          s[(size_t(y) * d.width + x) * d.samples_per_pixel + c] = uint16_t(20 + 2 * x + 2 * y + 30 * c);
    return s;
  }
  const uint32_t mask = d.bits >= 16 ? 0xffff : (1u << d.bits) - 1;
  for (uint32_t y = 0; y < d.height; ++y)
    for (uint32_t x = 0; x < d.width; ++x)
      for (uint32_t c = 0; c < d.samples_per_pixel; ++c)
        s[(size_t(y) * d.width + x) * d.samples_per_pixel + c] =
            uint16_t((x * 97 + y * 389 + c * 1201 + ((x * y) % 13) * 4099) & mask);
  return s;
}

std::vector<float> float_samples(const test::DngSpec& d) {
  std::vector<float> s(size_t(d.width) * d.height * d.samples_per_pixel);
  for (size_t i = 0; i < s.size(); ++i) s[i] = float((i * 37) % 512) / 256.0f;  // exact in half floats
  return s;
}

const char* cfa_name(const test::DngSpec& d) { return d.cfa.empty() ? "none" : "RGGB"; }

// Lossy coding: every decoded value is the linearised form of a stored value
// within the tolerance of the one written.
void expect_within(const std::vector<uint16_t>& decoded, const std::vector<uint16_t>& written,
                   const std::vector<uint16_t>& table, uint32_t tolerance) {
  ASSERT_EQ(decoded.size(), written.size());
  size_t bad = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    uint32_t stored = decoded[i];
    // lower_bound returns the first table index whose value is not below the decoded one, turning
    // a linear value back into a stored level; this needs a non-decreasing table.
    if (!table.empty()) stored = uint32_t(std::lower_bound(table.begin(), table.end(), decoded[i]) - table.begin());
    bad += uint32_t(std::abs(int(stored) - int(written[i]))) > tolerance;
  }
  EXPECT_EQ(bad, 0u) << "samples coded further than " << tolerance << " from their value";
}

// The index lists every committed fixture; entries of other writers are kept.
void update_index(const Json& ours) {
  std::ifstream in("tests/data/raw/index.json");
  // A missing, unparsable or non-array index starts as an empty array.
  Json index = in ? Json::parse(in, nullptr, false) : Json::array();
  if (!index.is_array()) index = Json::array();
  for (const Json& entry : ours) {
    bool replaced = false;
    for (Json& old : index)
      if (old.value("file", "") == entry["file"].get<std::string>()) old = entry, replaced = true;
    if (!replaced) index.push_back(entry);
  }
  std::ofstream("tests/data/raw/index.json") << index.dump(2) << "\n";
}

TEST(Dng, EveryCompressionAndLayoutRoundTrips) {
  // PM_WRITE_RAW_TEST_DATA=1 rewrites the committed copies in tests/data/raw.
  const bool write = std::getenv("PM_WRITE_RAW_TEST_DATA") != nullptr;
  Json index = Json::array();
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    const test::DngSpec& d = v.spec;
#if !defined(PM_HAVE_ZLIB)
    if (d.compression == 8) {
      std::printf("skipping %s: this build has no zlib\n", v.name.c_str());
      continue;
    }
#endif
    // Float variants get only float samples and integer variants only 16-bit ones.
    auto s16 = d.is_float ? std::vector<uint16_t>{} : int_samples(d, v.smooth);
    auto s32 = d.is_float ? float_samples(d) : std::vector<float>{};
    const std::string file = "tests/data/raw/" + v.name + ".dng";
#if defined(PM_HAVE_JXL_ENCODER)
    const bool can_write = true;
#else
    // Without the encoder only JPEG XL variants (52546) are read from their committed copies.
    const bool can_write = d.compression != 52546;
#endif
    // Without an encoder the committed copy is decoded on its own.
    auto bytes = can_write ? test::write_dng(d, s16, s32) : read_test_file(file);
    // Every fixture stays below 512 KiB.
    EXPECT_LT(bytes.size(), 512u * 1024);
    if (write && can_write) {
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
      index.push_back(Json{{"file", v.name + ".dng"}, {"kind", "Dng"}, {"variant", v.name}, {"width", d.width},
                           {"height", d.height}, {"cfa", cfa_name(d)}});
    }
    // The committed copy must be the file this writer makes.
    EXPECT_EQ(read_test_file(file), bytes) << file << " is stale; rerun with PM_WRITE_RAW_TEST_DATA=1";

    auto raw = decode_raw(bytes);
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    EXPECT_EQ(raw->width, d.width);
    EXPECT_EQ(raw->height, d.height);
    EXPECT_EQ(raw->samples_per_pixel, d.samples_per_pixel);
    if (d.is_float) {
      EXPECT_EQ(raw->samples32, s32);
      continue;
    }
    // Lossy variants end at the tolerance check; their exact values are not compared.
    if (v.tolerance) {
      expect_within(raw->samples16, s16, d.linearization, v.tolerance);
      continue;
    }
    if (!d.linearization.empty())
      for (uint16_t& x : s16) x = d.linearization[std::min<size_t>(x, d.linearization.size() - 1)];
    EXPECT_EQ(raw->samples16, s16);
    if (!d.active_area.empty()) {
      // x is the area's left edge, y its top, and the width is right minus left: {2, 4, 34, 40}
      // gives x = 4, y = 2 and width 36.
      EXPECT_EQ(raw->active_area.x, d.active_area[1]);
      EXPECT_EQ(raw->active_area.y, d.active_area[0]);
      EXPECT_EQ(raw->active_area.width, d.active_area[3] - d.active_area[1]);
      EXPECT_EQ(raw->default_crop.x, d.crop[0]);
      EXPECT_EQ(raw->default_crop.height, d.crop[3]);
      EXPECT_EQ(raw->black.values, std::vector<float>{64.0f});
    }
  }
  // The index is written only when rewriting was requested, after every variant has added its
  // entry.
  if (write) update_index(index);
}

TEST(Dng, RefusalsAndDamage) {
  test::DngSpec d;
  d.width = 8, d.height = 8, d.rows_per_strip = 8;
  auto good = test::write_dng(d, std::vector<uint16_t>(64, 5));
  auto text_of = [](const std::vector<uint8_t>& b) {
    auto r = decode_raw(b);
    return r.ok() ? std::string("ok") : r.error().text();
  };
  ASSERT_EQ(text_of(good), "ok");
  // An empty buffer is recognised as no raw file, while the four-byte magic is recognised as X3f
  // but refused.
  EXPECT_EQ(text_of({}), "not a recognised raw file");
  EXPECT_EQ(text_of({'F', 'O', 'V', 'b', 0, 0, 0, 0}), "unsupported raw variant: X3f files are not decoded yet");

  // Every prefix of a good file fails cleanly or decodes (bytes past the end read as zero).
  for (size_t n = 0; n < good.size(); n += 7) {
    // Each 7-byte prefix is decoded and the result discarded; only returning without crashing is
    // checked.
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    (void)decode_raw(cut);
  }

  auto f = d;
  // Predictor 3 is the floating-point one, here applied to integer samples.
  f.predictor = 3;
  EXPECT_EQ(text_of(test::write_dng(f, std::vector<uint16_t>(64, 5))),
            "corrupt raw data: floating-point predictor on integer data");
  auto g = d;
  // Predictor 2 is the integer one, here applied to 32-bit float samples.
  g.is_float = true, g.bits = 32, g.predictor = 2;
  EXPECT_EQ(text_of(test::write_dng(g, {}, std::vector<float>(64, 0.5f))),
            "corrupt raw data: integer predictor on float data");
  // DefaultScale: a real 2:1 sensor keeps its stretch; a damaged factor of a million is ignored
  // rather than developed into a picture a million times wider.
  for (auto [sx, aspect] : {std::pair{2u, 2.0}, {1000000u, 1.0}}) {
    auto s = d;
    // Tag 50718, DefaultScale, holds {sx, 1}: a factor of 2 gives aspect 2 and widens the 8-pixel
    // image to 16, while a factor of a million is dropped, leaving aspect 1 and width 8.
    s.raw_tags.push_back({50718, {tiff::kLong, std::vector<uint32_t>{sx, 1}}});
    auto r = decode_raw(test::write_dng(s, std::vector<uint16_t>(64, 5)));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->pixel_aspect, aspect);
    EXPECT_EQ(develop_mosaic(*r, 0)->width, uint32_t(8 * aspect));
  }
  // A header of a few bytes can't make the decoder reserve gigabytes: 30000 x 30000 samples
  // (1.8 GB at 16 bits) are refused before the strip is looked at.
  auto big = d;
  // Tags 256, 257 and 278 set width, height and rows per strip to 30000 in the raw IFD, while the
  // strip still holds only 64 samples.
  for (uint16_t tag : {256, 257, 278}) big.raw_tags.push_back({tag, {tiff::kLong, std::vector<uint32_t>{30000}}});
  EXPECT_EQ(text_of(test::write_dng(big, std::vector<uint16_t>(64, 5))), "limit exceeded: image too large");
  auto c = d;
  // A colour index of 4 falls outside the three colours a pattern may use.
  c.cfa = {0, 1, 1, 4};
  EXPECT_EQ(text_of(test::write_dng(c, std::vector<uint16_t>(64, 5))), "unsupported raw variant: CFA pattern 2x2 RGG[255]");
}

}  // namespace
}  // namespace pm
