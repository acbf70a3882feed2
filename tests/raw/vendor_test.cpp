/*
 * Builds synthetic raw files of several formats with the test writers, checks that each decodes
 * back to the samples its writer was given, and pins the exact texts of refusals and damage.
 * fixtures() is the shared source: each Fixture pairs the written bytes with the expected samples,
 * kind, model, size and CFA text. The first two tests use it, one comparing it with committed
 * copies under tests/data/raw and the other reading levels and geometry from chosen fixtures by
 * file name. The helpers ramp, sony_curve, kodak_curve and sraw compute the expected values
 * without going through the decoders. The last test reads stripped real files and skips when they
 * are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>

#include "base/json.h"
#include "raw/preview.h"
#include "raw/raw_decode.h"
#include "vendor_writers.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

// Reduces a decode to "ok" or its error text, so refusal cases compare as plain strings.
std::string text_of(const std::vector<uint8_t>& b) {
  auto r = decode_raw(b);
  return r.ok() ? std::string("ok") : r.error().text();
}

// A smooth ramp with a little texture, below `limit`.
std::vector<uint16_t> ramp(uint32_t w, uint32_t h, uint32_t base, uint32_t limit) {
  // Each sample is base + 3x + 5y plus a texture term (7x + 3y) mod 11 in 0..10, clamped to limit
  // − 1. For example, base 1800 at x = 2, y = 1 gives 1800 + 6 + 5 + 6 = 1817. Callers keep limit
  // at or below 65536, so the uint16_t cast cannot wrap.
  std::vector<uint16_t> s(size_t(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      s[size_t(y) * w + x] = uint16_t(std::min<uint32_t>(base + 3 * x + 5 * y + (x * 7 + y * 3) % 11, limit - 1));
  return s;
}

// Sony's tone curve from four points, as the camera defines it (14-bit output).
std::vector<uint16_t> sony_curve(const std::vector<uint32_t>& p) {
  // Knots sit at the four points divided by 4, between the ends 0 and 4095; a point of 2000 puts a
  // knot at 500.
  uint32_t knots[6] = {0, p[0] / 4, p[1] / 4, p[2] / 4, p[3] / 4, 4095};
  std::vector<uint16_t> c(4096, 0);
  // Each step adds 2^k, where k counts the knots that i has passed (at most 4), so the slope
  // doubles past each knot. With a first knot at 500, c[i] = i up to 500 and c[501] = 502.
  for (uint32_t i = 1; i < 4096; ++i) {
    int k = 0;
    while (k < 4 && i > knots[k + 1]) ++k;
    // Output is capped at 16383, the 14-bit top.
    c[i] = uint16_t(std::min<uint32_t>(c[i - 1] + (1u << k), 16383));
  }
  return c;
}

// A companding curve: 8-bit stored values to 12-bit linear ones.
std::vector<uint16_t> kodak_curve() {
  std::vector<uint16_t> c(256);
  // Integer arithmetic gives c[0] = 0 and c[255] = 255 + 3825 = 4080, the white level that
  // MakerNoteLevelsAndGeometry expects for the kodak fixture.
  for (uint32_t i = 0; i < 256; ++i) c[i] = uint16_t(i + i * i * 15 / 255);
  return c;
}

// An sRAW frame of 32 x 8 luma samples in two slices of 8 MCUs per slice row,
// and the RGB it stands for (chroma scales 1).
struct Sraw {
  // The writer spec for the frame; stream is the coded sample sequence, and rgb the interleaved
  // three-channel decode expected from it.
  test::Cr2Spec spec;
  std::vector<uint16_t> stream, rgb;
};
// Each MCU holds h × v luma samples followed by two chroma samples. For h = v = 2 an MCU is 6
// samples and there are 16 × 4 = 64 MCUs, so the stream has 384 samples.
Sraw sraw(uint32_t h, uint32_t v) {
  Sraw out;
  test::Cr2Spec& s = out.spec;
  s.width = 32, s.height = 8, s.bits = 15, s.sraw_h = h, s.sraw_v = v;
  const uint32_t mcu = h * v + 2, mcus = (32 / h) * (8 / v);
  // Both slices are 8 MCUs of samples wide, so no slice cuts an MCU apart; Cr2SrawBecomesRgb shows
  // that cut is refused.
  s.slices = {1, 8 * mcu, 8 * mcu};
  out.stream.resize(size_t(mcus) * mcu);
  for (size_t i = 0; i < out.stream.size(); ++i) {
    // The last two samples of each MCU are chroma, centred on 16384 with offsets of (i mod 7) ×
    // 300 − 900, from −900 to +900. Luma runs from 3000 to 4999.
    const bool chroma = i % mcu >= h * v;
    out.stream[i] = uint16_t(chroma ? 16384 + int(i % 7) * 300 - 900 : 3000 + (i * 37) % 2000);
  }
  // MCU k of slice row r in slice j covers pixels x = 8 h j + h k + dx, y = v r + dy.
  const uint32_t width = 16 * h, height = mcus / 16 * v;
  out.rgb.resize(size_t(width) * height * 3);
  size_t at = 0;
  // Walks the stream in coded order (slice j, then its slice rows, then that row's 8 MCUs),
  // advancing at by one MCU each time, so at always points at the current MCU's first luma sample.
  for (uint32_t j = 0; j < 2; ++j)
    for (uint32_t r = 0; r < height / v; ++r)
      for (uint32_t k = 0; k < 8; ++k, at += mcu)
        for (uint32_t dy = 0; dy < v; ++dy)
          for (uint32_t dx = 0; dx < h; ++dx) {
            const double y = out.stream[at + dy * h + dx];
            // The two chroma values are read relative to 16384 and shared by every luma sample of
            // the MCU.
            const double c1 = out.stream[at + mcu - 2] - 16384.0, c2 = out.stream[at + mcu - 1] - 16384.0;
            uint16_t* px = &out.rgb[(size_t(v * r + dy) * width + 8 * h * j + h * k + dx) * 3];
            // Red is luma plus the first chroma, blue is luma plus the second, and green subtracts
            // weighted parts of both; each channel is rounded to the nearest integer.
            px[0] = uint16_t(std::lround(y + c1));
            px[1] = uint16_t(std::lround(y - 0.5093696763202726 * c1 - 0.19420783645655879 * c2));
            px[2] = uint16_t(std::lround(y + c2));
          }
  return out;
}

// One synthetic file and what decoding it must report. preview says whether embedded_preview must
// find an image, and cfa is the expected 2x2 pattern text, or "none" when the decode is RGB.
struct Fixture {
  std::string variant, file;
  RawKind kind;
  std::string model;
  uint32_t width, height;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> expected;  // decoded samples
  bool preview = true;
  std::string cfa = "RGGB";
};

// Each block writes one file through its test writer. expected is the writer's input except where
// a curve maps stored values (the curved NEF, compressed ARW and kodak fixtures) or the sRAW frame
// becomes RGB. MakerNoteLevelsAndGeometry takes all[0] as the sliced CR2, so that block must stay
// first.
std::vector<Fixture> fixtures() {
  std::vector<Fixture> v;
  {
    test::Cr2Spec s;
    s.width = 96, s.height = 64, s.bits = 14, s.slices = {2, 32, 32};
    // The inclusive borders 12,4 to 95,63 give the 84 × 60 active area checked later, and columns
    // 0 to 11 are left masked.
    s.sensor_area = {12, 4, 95, 63};
    // As-shot RGGB levels, from which the neutral becomes 1024 / 2048 = 0.5 for red and 1024 /
    // 1536 for blue.
    s.as_shot_rggb = {2048, 1024, 1024, 1536};
    auto px = ramp(s.width, s.height, 1800, 16384);
    v.push_back({"lossless-jpeg-slices", "cr2-lossless-jpeg-slices.cr2", RawKind::Cr2, "Canon EOS 350D DIGITAL", 96, 64,
                 test::write_cr2(s, px), px});
  }
  {
    test::Cr2Spec s;
    s.width = 64, s.height = 40, s.bits = 12, s.components = 4;
    auto px = ramp(s.width, s.height, 200, 4096);
    v.push_back({"lossless-jpeg-one-slice", "cr2-lossless-jpeg-one-slice.cr2", RawKind::Cr2, "Canon EOS 350D DIGITAL",
                 64, 40, test::write_cr2(s, px), px});
  }
  {
    Sraw sr = sraw(2, 2);
    Fixture f{"sraw-2x2", "cr2-sraw-2x2.cr2", RawKind::Cr2, "Canon EOS 350D DIGITAL", 32, 8,
              test::write_cr2(sr.spec, sr.stream), sr.rgb};
    f.cfa = "none";
    v.push_back(f);
  }
  auto nef = [&](std::string variant, test::NefSpec s, uint32_t base) {
    // With a curve, the ramp values are indices into it, so limit is the curve length and the base
    // is capped at limit / 2 to stay inside the table. Without a curve, limit is 2^bits and the
    // expected samples are the ramp itself.
    const uint32_t limit = s.curve.empty() ? (1u << s.bits) : uint32_t(s.curve.size());
    auto idx = ramp(s.width, s.height, std::min(base, limit / 2), limit);
    auto expected = idx;
    if (!s.curve.empty())
      for (auto& e : expected) e = s.curve[e];
    // A spec without a sub IFD is named, written and expected as NRW, and 14-bit specs are
    // labelled with the other model name.
    const bool nrw = !s.sub_ifd;
    v.push_back({variant, (nrw ? "nrw-" : "nef-") + variant + (nrw ? ".nrw" : ".nef"), nrw ? RawKind::Nrw : RawKind::Nef,
                 s.bits == 14 ? "NIKON D7000" : "NIKON D90", s.width, s.height, test::write_nef(s, idx), expected});
  };
  test::NefSpec lossless14;
  lossless14.width = 64, lossless14.height = 48, lossless14.bits = 14, lossless14.vpred = 2048;
  nef("lossless-14", lossless14, 600);
  test::NefSpec lossy12;
  lossy12.width = 64, lossy12.height = 48, lossy12.bits = 12, lossy12.lossless = false, lossy12.vpred = 512;
  // 683 entries of 6i reach 682 × 6 = 4092, which the level test expects as the white.
  for (uint32_t i = 0; i < 683; ++i) lossy12.curve.push_back(uint16_t(i * 6));  // a stretched curve, as cameras write
  nef("lossy-12-curve", lossy12, 100);
  // A copy of the lossy spec without its curve, so expected values are the raw 12-bit ramp.
  test::NefSpec split = lossy12;
  split.curve.clear();
  split.split_row = 30;
  nef("lossy-after-split-12", split, 300);
  test::NefSpec plain;
  plain.width = 64, plain.height = 48, plain.bits = 14, plain.compression = 1;
  nef("uncompressed-14", plain, 900);
  test::NefSpec packed = plain;
  packed.bits = 12, packed.packed = true;
  nef("uncompressed-12-packed", packed, 300);
  test::NefSpec nrw = plain;
  nrw.sub_ifd = false;
  // The variant name repeats the NEF above, but the missing sub IFD makes the file
  // "nrw-uncompressed-14.nrw", so file names stay distinct.
  nef("uncompressed-14", nrw, 700);
  {
    test::ArwSpec s;
    s.width = 64, s.height = 32;
    // 11-bit block values within 127 of each other per block (exact), mapped by the curve.
    std::vector<uint16_t> values(size_t(s.width) * s.height);
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x) values[size_t(y) * s.width + x] = uint16_t(300 + 17 * y + (x * 5) % 97);
    const auto curve = sony_curve(s.curve_points);
    std::vector<uint16_t> expected(values.size());
    // Decoding returns the curve at twice the stored value, so a stored 300 reads back as
    // curve[600].
    for (size_t i = 0; i < values.size(); ++i) expected[i] = curve[size_t(values[i]) * 2];
    v.push_back({"compressed", "arw-compressed.arw", RawKind::Arw, "ILCE-7M3", 64, 32, test::write_arw(s, values), expected});
    // The same spec reused uncompressed, where the 14-bit ramp decodes unchanged.
    s.compressed = false;
    auto px = ramp(s.width, s.height, 600, 16384);
    v.push_back({"uncompressed-16", "arw-uncompressed-16.arw", RawKind::Arw, "ILCE-7RM3", 64, 32, test::write_arw(s, px), px});
  }
  {
    test::OrfSpec s;
    s.width = 64, s.height = 48;
    auto px = ramp(s.width, s.height, 256, 4096);
    v.push_back({"12-bit-packed", "orf-12-bit-packed.orf", RawKind::Orf, "E-M5", 64, 48, test::write_orf(s, px), px});
    s.packed = false;
    px = ramp(s.width, s.height, 900, 65536);
    v.push_back({"16-bit", "orf-16-bit.orf", RawKind::Orf, "E-M5", 64, 48, test::write_orf(s, px), px});
  }
  {
    test::PefSpec s;
    s.width = 64, s.height = 48;
    auto px = ramp(s.width, s.height, 300, 4096);
    v.push_back({"huffman-12", "pef-huffman-12.pef", RawKind::Pef, "PENTAX K-3 II", 64, 48, test::write_pef(s, px), px});
  }
  {
    test::MrwSpec s;
    s.width = 64, s.height = 48;
    auto px = ramp(s.width, s.height, 128, 4096);
    Fixture f{"12-bit-packed", "mrw-12-bit-packed.mrw", RawKind::Mrw, "DYNAX 7D", 64, 48, test::write_mrw(s, px), px};
    // The MRW fixture is decoded but not searched for an embedded preview.
    f.preview = false;
    v.push_back(f);
  }
  {
    test::RafSpec s;
    // The writer pads each row, and the expected samples are still the unpadded ramp, so the
    // decoder must step over the padding.
    s.width = 64, s.height = 40, s.row_padding = 16;
    auto px = ramp(s.width, s.height, 1024, 16384);
    v.push_back({"uncompressed-14", "raf-uncompressed-14.raf", RawKind::Raf, "X-T3", 64, 40, test::write_raf(s, px), px});
  }
  {
    test::Rw2Spec s;
    s.width = 64, s.height = 40;
    auto px = ramp(s.width, s.height, 600, 16384);
    v.push_back({"format-8", "rw2-format-8.rw2", RawKind::Rw2, "DC-S1R", 64, 40, test::write_rw2(s, px), px});
    s.format8 = false;
    v.push_back({"uncompressed-16", "rw2-uncompressed-16.rw2", RawKind::Rw2, "DC-S1R", 64, 40, test::write_rw2(s, px), px});
  }
  // The three plain CFA formats share one writer. Each tuple gives variant, file name, kind and
  // the writer spec, whose model, width and height are also the expected metadata.
  for (const auto& [variant, file, kind, spec] :
       std::vector<std::tuple<std::string, std::string, RawKind, test::PlainCfaSpec>>{
           {"uncompressed-12-packed", "srw-uncompressed-12-packed.srw", RawKind::Srw,
            {"SAMSUNG", "NX300", 64, 40, 12, 1, true, true}},
           {"12-bit", "erf-12-bit.erf", RawKind::Erf, {"SEIKO EPSON CORP.", "R-D1", 64, 40, 12, 32769, false, true}},
           {"12-bit-packed", "mef-12-bit-packed.mef", RawKind::Mef, {"Mamiya-OP Co.,Ltd.", "ZD", 64, 40, 12, 1, true, false}},
       }) {
    auto px = ramp(spec.width, spec.height, 200, 4096);
    v.push_back({variant, file, kind, spec.model, spec.width, spec.height, test::write_plain_cfa(spec, px), px});
  }
  {
    test::KodakSpec s;
    s.width = 48, s.height = 32, s.curve = kodak_curve();
    // The stored values are ramp indices below 256, and decoding must return their 12-bit curve
    // values under a GRBG pattern.
    auto index = ramp(s.width, s.height, 10, 256);
    std::vector<uint16_t> px;
    for (uint16_t i : index) px.push_back(s.curve[i]);
    Fixture f{"lossless-jpeg-curve", "kodak-lossless-jpeg-curve.dcr", RawKind::KodakDcs, "DCS Pro 14N", 48, 32,
              test::write_kodak(s, index), px};
    f.cfa = "GRBG";
    v.push_back(f);
  }
  return v;
}

// The index lists every committed fixture; entries of other writers are kept.
void update_index(const Json& ours) {
  // A missing or unreadable index starts as an empty array, and so does content that is not an
  // array.
  std::ifstream in("tests/data/raw/index.json");
  Json index = in ? Json::parse(in, nullptr, false) : Json::array();
  if (!index.is_array()) index = Json::array();
  for (const Json& entry : ours) {
    bool replaced = false;
    // Entries are matched on "file": a match is overwritten in place and anything else is
    // appended, so entries from other writers survive.
    for (Json& old : index)
      if (old["file"] == entry["file"]) old = entry, replaced = true;
    if (!replaced) index.push_back(entry);
  }
  std::ofstream("tests/data/raw/index.json") << index.dump(2) << "\n";
}

// PM_WRITE_RAW_TEST_DATA=1 rewrites the committed copies in tests/data/raw.
TEST(VendorRaw, FixturesDecodeToWhatTheirEncoderWrote) {
  // With the variable set, each fixture is written before it is compared, so the staleness check
  // passes and the index is rewritten at the end.
  const bool write = std::getenv("PM_WRITE_RAW_TEST_DATA") != nullptr;
  Json index = Json::array();
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.file);
    const std::string path = "tests/data/raw/" + f.file;
    if (write) std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()), long(f.bytes.size()));
    // Without the variable, the committed copy must equal the freshly written bytes exactly.
    EXPECT_EQ(read_test_file(path), f.bytes) << path << " is stale; rerun with PM_WRITE_RAW_TEST_DATA=1";
    // Each fixture must stay under 512 KiB.
    EXPECT_LT(f.bytes.size(), 512u * 1024);
    EXPECT_EQ(detect_raw(f.bytes), f.kind);
    auto raw = decode_raw(f.bytes);
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    EXPECT_EQ(raw->kind, f.kind);
    EXPECT_EQ(raw->model, f.model);
    EXPECT_EQ(raw->width, f.width);
    EXPECT_EQ(raw->height, f.height);
    // "none" marks the sRAW fixture, which decodes to RGB without a CFA.
    if (f.cfa == "none") {
      EXPECT_FALSE(raw->cfa.has_value());
    } else {
      ASSERT_TRUE(raw->cfa.has_value());
      EXPECT_EQ(raw->cfa->text(), "2x2 " + f.cfa);
    }
    EXPECT_TRUE(raw->samples16 == f.expected) << "decoded samples differ from the encoder's";
    // An info-only decode must still report the same width.
    auto info = decode_raw(f.bytes, true);
    ASSERT_TRUE(info.ok()) << info.error().text();
    EXPECT_EQ(info->width, f.width);
    if (f.preview) {
      auto preview = embedded_preview(f.bytes, PreviewMode::largest, 0);
      ASSERT_TRUE(preview.has_value());
      // A preview is found for these fixtures, and its pixels field must test false.
      EXPECT_FALSE(preview->pixels);
    }
    // Every prefix fails with a message or decodes; none crashes.
    for (size_t n = 0; n < f.bytes.size(); n += 61) (void)decode_raw(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + long(n)));
    index.push_back({{"file", f.file}, {"kind", to_text(f.kind)}, {"variant", f.variant}, {"width", f.width},
                     {"height", f.height}, {"cfa", f.cfa}});
  }
  if (write) update_index(index);
}

TEST(VendorRaw, MakerNoteLevelsAndGeometry) {
  auto all = fixtures();
  auto by_file = [&](const std::string& file) {
    // The file name must belong to a fixture, since the found iterator is dereferenced unchecked.
    return std::find_if(all.begin(), all.end(), [&](const Fixture& f) { return f.file == file; })->bytes;
  };
  auto cr2 = decode_raw(all[0].bytes);
  ASSERT_TRUE(cr2.ok());
  // SensorInfo borders are inclusive; the masked columns give the black level.
  EXPECT_EQ(cr2->active_area.x, 12u);
  EXPECT_EQ(cr2->active_area.y, 4u);
  EXPECT_EQ(cr2->active_area.width, 84u);
  EXPECT_EQ(cr2->active_area.height, 60u);
  EXPECT_EQ(cr2->white, std::vector<float>{16383.0f});
  ASSERT_EQ(cr2->black.values.size(), 4u);
  // Even rows 4 to 62 and even columns 2 to 10 of the masked band give 30 × 5 = 150 same-colour
  // samples; the first black value must be their rounded mean.
  double sum = 0, n = 0;
  for (uint32_t y = 4; y < 64; y += 2)
    for (uint32_t x = 2; x < 12; x += 2) sum += all[0].expected[y * 96 + x], ++n;
  EXPECT_EQ(cr2->black.values[0], float(std::round(sum / n)));
  // As-shot levels R 2048, G 1024, B 1536: neutral = G/R, 1, G/B.
  ASSERT_EQ(cr2->color.as_shot_neutral.size(), 3u);
  EXPECT_DOUBLE_EQ(cr2->color.as_shot_neutral[0], 0.5);
  EXPECT_NEAR(cr2->color.as_shot_neutral[2], 2.0 / 3.0, 1e-12);

  auto nef = decode_raw(by_file("nef-lossless-14.nef"));
  ASSERT_TRUE(nef.ok());
  ASSERT_EQ(nef->color.as_shot_neutral.size(), 3u);
  EXPECT_DOUBLE_EQ(nef->color.as_shot_neutral[0], 0.5);  // WB_RBLevels red 2.0
  EXPECT_NEAR(nef->color.as_shot_neutral[2], 1 / 1.5, 1e-12);
  auto curved = decode_raw(by_file("nef-lossy-12-curve.nef"));
  ASSERT_TRUE(curved.ok());
  EXPECT_EQ(curved->white, std::vector<float>{682.0f * 6});  // the curve's top

  // Kodak's 8-bit stored values become 12-bit ones through the response curve.
  auto kodak = decode_raw(by_file("kodak-lossless-jpeg-curve.dcr"));
  ASSERT_TRUE(kodak.ok());
  // 4080 is kodak_curve's value at 255.
  EXPECT_EQ(kodak->white, std::vector<float>{4080.0f});
  EXPECT_EQ(kodak->bits, 12u);

  auto arw = decode_raw(by_file("arw-uncompressed-16.arw"));
  ASSERT_TRUE(arw.ok());
  EXPECT_EQ(arw->black.values, (std::vector<float>{512, 512, 512, 512}));
  EXPECT_EQ(arw->white, std::vector<float>{16383.0f});

  auto pef = decode_raw(by_file("pef-huffman-12.pef"));
  ASSERT_TRUE(pef.ok());
  EXPECT_EQ(pef->black.values, (std::vector<float>{64, 64, 64, 64}));
  ASSERT_EQ(pef->color.as_shot_neutral.size(), 3u);
  EXPECT_DOUBLE_EQ(pef->color.as_shot_neutral[0], 4096.0 / 8000);
  auto orf = decode_raw(by_file("orf-12-bit-packed.orf"));
  ASSERT_TRUE(orf.ok());
  EXPECT_EQ(orf->black.values, (std::vector<float>{256, 256, 256, 256}));
  ASSERT_EQ(orf->color.as_shot_neutral.size(), 3u);
  EXPECT_DOUBLE_EQ(orf->color.as_shot_neutral[0], 256.0 / 480);
  EXPECT_DOUBLE_EQ(orf->color.as_shot_neutral[2], 256.0 / 390);
  auto mrw = decode_raw(by_file("mrw-12-bit-packed.mrw"));
  ASSERT_TRUE(mrw.ok());
  EXPECT_EQ(mrw->make, "KONICA MINOLTA");
  ASSERT_EQ(mrw->color.as_shot_neutral.size(), 3u);
  EXPECT_DOUBLE_EQ(mrw->color.as_shot_neutral[2], 256.0 / 510);
  auto raf = decode_raw(by_file("raf-uncompressed-14.raf"));
  ASSERT_TRUE(raf.ok());
  EXPECT_EQ(raf->white, std::vector<float>{16383.0f});
  ASSERT_EQ(raf->color.as_shot_neutral.size(), 3u);
  EXPECT_DOUBLE_EQ(raf->color.as_shot_neutral[0], 0.5);  // G 302, R 604
}

// The lossless-coded file round-trips exactly, then a copy with the record's lossless marker byte
// changed must not give the same samples. A file both coded and recorded as lossy round-trips
// exactly again.
TEST(VendorRaw, NikonRecordSelectsTheTable) {
  // A 14-bit file coded with the lossless table decodes only under a lossless
  // record: the same bits read with the lossy table give other values or fail.
  test::NefSpec s;
  s.width = 32, s.height = 16, s.bits = 14, s.vpred = 1000;
  auto px = ramp(s.width, s.height, 1000, 16384);
  auto good = decode_raw(test::write_nef(s, px));
  ASSERT_TRUE(good.ok()) << good.error().text();
  EXPECT_EQ(good->samples16, px);
  // Swap the record's first byte (0x46 lossless) for a lossy one in place.
  auto bytes = test::write_nef(s, px);
  const uint8_t needle[] = {0x46, 0x30, 0x03, 0xE8};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(needle), std::end(needle));
  ASSERT_NE(at, bytes.end());
  *at = 0x44;
  auto lossy = decode_raw(bytes);
  // Either a refusal or different samples passes.
  EXPECT_TRUE(!lossy.ok() || lossy->samples16 != px);
  s.lossless = false;
  auto lossy_coded = decode_raw(test::write_nef(s, px));
  ASSERT_TRUE(lossy_coded.ok()) << lossy_coded.error().text();
  EXPECT_EQ(lossy_coded->samples16, px);
}

TEST(VendorRaw, SonyBlockShiftFollowsTheRange) {
  // max − min = 300 uses shift 2: values min + 4k decode exactly, others round down.
  uint16_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = uint16_t(100 + 20 * i);
  // After these edits the minimum is 100 (v[7]) and the maximum 400 (v[3]), a range of 300.
  v[3] = 400, v[7] = 100, v[0] = 103;  // 103 is not a multiple of 4 above min
  test::ArwSpec s;
  s.width = 32, s.height = 1;
  std::vector<uint16_t> values(32);
  // Even positions take v, and odd positions are all 200.
  for (int i = 0; i < 16; ++i) values[size_t(2 * i)] = v[i], values[size_t(2 * i + 1)] = 200;
  auto raw = decode_raw(test::write_arw(s, values));
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  // The curve is the identity doubled below 1000 (first knot 2000).
  EXPECT_EQ(raw->samples16[0], 2 * 100);  // (103 − 100) >> 2 << 2 = 0
  EXPECT_EQ(raw->samples16[6], 2 * 400);
  EXPECT_EQ(raw->samples16[14], 2 * 100);
  // v[1] = 120 lies 20 above the minimum, a multiple of 4, so the shift keeps it exact.
  EXPECT_EQ(raw->samples16[2], 2 * 120);
  EXPECT_EQ(raw->samples16[1], 2 * 200);
}

TEST(VendorRaw, RefusalsAndDamageHaveTheirTexts) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    std::string text;
  };
  const std::vector<uint16_t> px = ramp(64, 32, 500, 4096);
  // Each builder starts from a 64 × 32 spec, and the case's edit changes only the fields under
  // test.
  auto cr2 = [&](uint32_t raw_type) {
    test::Cr2Spec s;
    s.width = 64, s.height = 32, s.bits = 12, s.raw_type = raw_type;
    return test::write_cr2(s, px);
  };
  auto nef = [&](std::function<void(test::NefSpec&)> edit) {
    test::NefSpec s;
    s.width = 64, s.height = 32, s.bits = 12, s.vpred = 500;
    edit(s);
    return test::write_nef(s, px);
  };
  auto arw = [&](std::function<void(test::ArwSpec&)> edit) {
    test::ArwSpec s;
    s.width = 64, s.height = 32, s.compressed = false;
    edit(s);
    return test::write_arw(s, px);
  };
  const std::vector<Case> cases = {
      {"Canon raw type 3", [&] { return cr2(3); }, "unsupported raw variant: Canon raw type 3"},
      {"Canon sRAW without slices", [&] { return cr2(4); }, "corrupt raw data: sRAW without slice layout"},
      {"NEF 10-bit compressed", [&] { return nef([](test::NefSpec& s) { s.compression = 34713, s.bits = 10; }); },
       "unsupported raw variant: Nikon compressed NEF with 10-bit samples"},
      {"NEF High Efficiency", [&] { return nef([](test::NefSpec& s) { s.nef_compression = 13; }); },
       "unsupported raw variant: Nikon High Efficiency NEF (HE / HE\u2605, a JPEG XS-based codec with no public "
       "specification; shoot RAW Lossless compressed to edit the raw data)"},
      {"NEF without record", [&] { return nef([](test::NefSpec& s) { s.record = false; }); },
       "corrupt raw data: Nikon compressed NEF without a linearization table (maker note 0x96)"},
      {"NEF data too short", [&] { return nef([](test::NefSpec& s) { s.strip_bytes = 100; }); },
       "corrupt raw data: NEF: 100 bytes of compressed data for 64x32 pixels"},
      {"NEF data ends", [&] { return nef([](test::NefSpec& s) { s.strip_bytes = 64 * 32 / 4; }); },
       "corrupt raw data: NEF: compressed data ends at row 9 of 32"},
      {"NEF split row outside", [&] { return nef([](test::NefSpec& s) { s.lossless = false, s.split_row = 40; }); },
       "corrupt raw data: NEF: split row 40 outside the 32 rows"},
      {"ARW 12-bit packed strip",
       [&] {
         test::ArwSpec s;
         s.width = 64, s.height = 32, s.compressed = false;
         auto b = test::write_arw(s, px);
         // StripByteCounts down to 1.5 bytes per pixel.
         const uint8_t count[] = {0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
         auto at = std::search(b.begin(), b.end(), std::begin(count), std::end(count));
         // When the pattern is not found, the file is returned as written.
         if (at != b.end()) at[8] = 0x00, at[9] = 0x0C;
         return b;
       },
       "unsupported raw variant: Sony ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)"},
      {"Olympus compressed",
       [&] {
         test::OrfSpec s;
         // Only the strip byte count differs from a default ORF spec.
         s.width = 64, s.height = 32, s.strip_bytes = 64 * 32;
         return test::write_orf(s, px);
       },
       "unsupported raw variant: Olympus compressed ORF"},
      {"PEF without table",
       [&] {
         test::PefSpec s;
         s.width = 64, s.height = 32, s.table = false;
         return test::write_pef(s, px);
       },
       "corrupt raw data: compressed PEF without a Huffman table"},
      {"Mrw storage",
       [&] {
         test::MrwSpec s;
         s.width = 64, s.height = 32, s.storage = 0x41;
         return test::write_mrw(s, px);
       },
       "unsupported raw variant: Mrw storage 12/65 is not decoded yet"},
      {"RAF mode 5",
       [&] {
         test::RafSpec s;
         s.width = 64, s.height = 32, s.mode = 5;
         return test::write_raf(s, px);
       },
       "unsupported raw variant: Fujifilm RAF compression mode 5"},
      {"RAF compressed at 16 bits",
       [&] {
         test::RafSpec s;
         s.width = 64, s.height = 32, s.mode = 2, s.bits = 16;
         return test::write_raf(s, px);
       },
       "unsupported raw variant: Fujifilm compressed RAF at 16 bits"},
      {"RAF compressed",
       [&] {
         test::RafSpec s;
         s.width = 64, s.height = 32, s.mode = 3;
         return test::write_raf(s, px);
       },
       "unsupported raw variant: Fujifilm compressed RAF is not decoded yet"},
      {"RAF older layout",
       [&] {
         test::RafSpec s;
         s.width = 64, s.height = 32, s.raw_ifd = false;
         return test::write_raf(s, px);
       },
       "unsupported raw variant: RAF without a raw IFD (older FinePix layout)"},
      {"Samsung compressed",
       [&] { return test::write_plain_cfa({"SAMSUNG", "NX1", 64, 32, 14, 32770, true, true}, px); },
       "unsupported raw variant: Samsung compressed raw (compression 32770, 14 stored bits per sample)"},
      {"RW2 format 8 fixed tag",
       [&] {
         test::Rw2Spec s;
         s.width = 64, s.height = 32, s.tag57_first = 5;
         return test::write_rw2(s, px);
       },
       "unsupported raw variant: Panasonic raw format 8 with tag 57 = [5, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1]"},
      {"ARW6 in two strips", [&] { return arw([](test::ArwSpec& s) { s.arw6_bits = 14, s.arw6_strips = 2; }); },
       "corrupt raw data: ARW6 without exactly one strip"},
      {"ARW6 12-bit", [&] { return arw([](test::ArwSpec& s) { s.arw6_bits = 12; }); },
       "unsupported raw variant: ARW6 12-bit mode (no sample to verify)"},
      {"ARW6 14-bit", [&] { return arw([](test::ArwSpec& s) { s.arw6_bits = 14; }); },
       "unsupported raw variant: ARW6 (Sony lossless compressed raw) is not decoded yet"},
      {"Sony YCbCr", [&] { return arw([](test::ArwSpec& s) { s.ycbcr = true; }); },
       "unsupported raw variant: Sony YCbCr tiles are not decoded yet"},
      {"Kodak without a response curve",
       [&] {
         test::KodakSpec s;
         s.width = 64, s.height = 32;
         return test::write_kodak(s, std::vector<uint16_t>(px.size(), 7));
       },
       "corrupt raw data: Kodak raw without a usable response curve"},
      {"Kodak frame narrower than the image",
       [&] {
         test::KodakSpec s;
         s.width = 64, s.height = 32, s.curve = kodak_curve(), s.frame_width = 30;
         return test::write_kodak(s, std::vector<uint16_t>(px.size(), 7));
       },
       "corrupt raw data: Kodak lossless JPEG does not match the image size"},
      {"Crw", [] { return std::vector<uint8_t>{'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'}; },
       "unsupported raw variant: Crw files are not decoded yet"},
      {"X3f", [] { return std::vector<uint8_t>{'F', 'O', 'V', 'b', 0, 0, 0, 0}; },
       "unsupported raw variant: X3f files are not decoded yet"},
  };
  // Texts are compared exactly, so any change to a decoder's message must be made here too.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.make()), c.text) << c.what;

}

TEST(VendorRaw, Cr2SrawBecomesRgb) {
  // Both vertical factors must give 3 samples per pixel, no CFA, a 32 × 8 image and exactly the
  // RGB that sraw() computed.
  for (uint32_t v : {1u, 2u}) {
    SCOPED_TRACE(v);
    Sraw sr = sraw(2, v);
    auto raw = decode_raw(test::write_cr2(sr.spec, sr.stream));
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    EXPECT_EQ(raw->samples_per_pixel, 3u);
    EXPECT_FALSE(raw->cfa.has_value());
    EXPECT_EQ(raw->width, 32u);
    EXPECT_EQ(raw->height, 8u);
    EXPECT_TRUE(raw->samples16 == sr.rgb);
  }
  // Slices that cut an MCU apart are refused.
  test::Cr2Spec s;
  // With h = 2 and v = 1 an MCU is 4 samples, and slice widths of 30 and 34 are not multiples of
  // 4.
  s.width = 32, s.height = 8, s.bits = 15, s.sraw_h = 2, s.sraw_v = 1, s.slices = {1, 30, 34};
  // 16 × 8 × 4 = 512 samples make 128 MCUs, all set to 16384.
  EXPECT_EQ(text_of(test::write_cr2(s, std::vector<uint16_t>(16 * 8 * 4, 16384))),
            "corrupt raw data: sRAW slice is not a whole number of MCUs");
}

TEST(VendorRaw, Cr2RawIfdByCount) {
  // Three IFDs: the last one carrying CR2Slice holds the raw data.
  test::Cr2Spec s;
  // The raw IFD is found as the last IFD that carries slices, so the same pixels must come back.
  s.width = 64, s.height = 24, s.bits = 12, s.slices = {1, 32, 32}, s.three_ifds = true;
  auto px = ramp(s.width, s.height, 300, 4096);
  auto raw = decode_raw(test::write_cr2(s, px));
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  EXPECT_EQ(raw->samples16, px);
  // The same without CR2Slice has no raw IFD.
  s.slices.clear();
  EXPECT_EQ(text_of(test::write_cr2(s, px)), "corrupt raw data: CR2 without raw IFD");
}

// Real files from cameras with their pixel data stripped: each yields its
// metadata and the error for the missing pixels, or its refusal; none crashes.
TEST(VendorRaw, RealStubsGiveMetadataOrTheirError) {
  // One stripped real file with its expected kind, its make, and its full-decode text.
  struct Stub {
    const char* path;
    RawKind kind;
    const char* make;
    std::string decode_text;  // "ok" when the info-only read succeeds
  };
  const std::vector<Stub> stubs = {
      // The raw strip is inside the file but holds no lossless JPEG any more.
      {"debian-exiftool-stubs/raw/CanonRaw.cr2", RawKind::Cr2, "Canon", "corrupt raw data: missing SOI"},
      // Cut at 40 KB: the IFD chain ends before the raw IFD.
      {"debian-tracker-miners/raw-cr2.cr2", RawKind::Cr2, "Canon", "corrupt raw data: CR2 without raw IFD"},
      // The decoding record was replaced by the text "<Dummy NEF curve>".
      {"debian-exiftool-stubs/raw/Nikon.nef", RawKind::Nef, "NIKON CORPORATION",
       "corrupt raw data: NEF: linearization table too short (17 bytes)"},
      // Cut after the block list.
      {"debian-exiftool-stubs/raw/Minolta.mrw", RawKind::Mrw, "Konica Minolta Camera, Inc.",
       "corrupt raw data: Mrw sensor data truncated (needs 12054048 bytes)"},
      {"debian-exiftool-stubs/raw/FujiFilm.raf", RawKind::Raf, "",
       "unsupported raw variant: RAF without a raw IFD (older FinePix layout)"},
      {"debian-exiftool-stubs/raw/Panasonic.rw2", RawKind::Rw2, "Panasonic", "corrupt raw data: RW2 raw data truncated"},
      {"debian-exiftool-stubs/raw/CanonRaw.crw", RawKind::Crw, "", "unsupported raw variant: Crw files are not decoded yet"},
      {"debian-exiftool-stubs/raw/Sigma.x3f", RawKind::X3f, "", "unsupported raw variant: X3f files are not decoded yet"},
  };
  for (const Stub& s : stubs) {
    SCOPED_TRACE(s.path);
    auto bytes = read_test_file(std::string("../shared/testdata/") + s.path);
    // GTEST_SKIP returns from the test, so one missing file skips every later check as well.
    if (bytes.empty()) GTEST_SKIP() << "../shared/testdata/" << s.path << " is not available";
    EXPECT_EQ(detect_raw(bytes), s.kind);
    EXPECT_EQ(text_of(bytes), s.decode_text);
    auto info = decode_raw(bytes, true);
    // The make and width are checked only when the info-only read succeeds.
    if (info.ok()) {
      EXPECT_EQ(info->make, s.make);
      EXPECT_GT(info->width, 0u);
    }
  }
  // The NEF stub's info-only read must succeed, even though its full decode fails on the table.
  auto nef = decode_raw(read_test_file("../shared/testdata/debian-exiftool-stubs/raw/Nikon.nef"), true);
  ASSERT_TRUE(nef.ok()) << nef.error().text();
  EXPECT_EQ(nef->model, "NIKON D70");
  EXPECT_EQ(nef->width, 3040u);
  EXPECT_EQ(nef->height, 2014u);
  EXPECT_EQ(nef->cfa->text(), "2x2 BGGR");
  // Panasonic's IFD0 tags as a reference reader lists them for this file.
  auto rw2 = decode_raw(read_test_file("../shared/testdata/debian-exiftool-stubs/raw/Panasonic.rw2"), true);
  ASSERT_TRUE(rw2.ok()) << rw2.error().text();
  EXPECT_EQ(rw2->model, "DMC-LX3");
  EXPECT_EQ(rw2->width, 3724u);
  EXPECT_EQ(rw2->height, 2754u);
  EXPECT_EQ(rw2->active_area.x, 8u);
  EXPECT_EQ(rw2->active_area.y, 6u);
  EXPECT_EQ(rw2->active_area.width, 3648u);
  EXPECT_EQ(rw2->active_area.height, 2736u);
  EXPECT_EQ(rw2->cfa->text(), "2x2 BGGR");
  ASSERT_EQ(rw2->color.as_shot_neutral.size(), 3u);
  // The neutral's red entry is 263 / 570.
  EXPECT_DOUBLE_EQ(rw2->color.as_shot_neutral[0], 263.0 / 570);
  // Its full-size JPEG (IFD0 tag 0x2E) was shrunk to 8x8 with the pixel data.
  auto rw2_preview = embedded_preview(read_test_file("../shared/testdata/debian-exiftool-stubs/raw/Panasonic.rw2"), PreviewMode::largest, 0);
  ASSERT_TRUE(rw2_preview.has_value());
  EXPECT_EQ(rw2_preview->width, 8u);
  EXPECT_EQ(rw2_preview->height, 8u);
  EXPECT_EQ(rw2_preview->components, 3u);
  // A CR3's camera JPEGs live in boxes: the preview box's PRVW (1620 wide
  // here, the largest this pruned file keeps) and the metadata box's THMB (160 wide).
  const auto cr3 = read_test_file("../shared/testdata/debian-exiv2/raw-stubs/Canon-R6-pruned.CR3");
  // The largest preview mode picks the 1620-wide image over the 160-wide one.
  auto cr3_preview = embedded_preview(cr3, PreviewMode::largest, 0);
  ASSERT_TRUE(cr3_preview.has_value());
  EXPECT_EQ(cr3_preview->width, 1620u);
  // exiftool's PreviewImage, 389456 bytes, without the 6 zero bytes after the end marker.
  EXPECT_EQ(cr3_preview->bytes.size(), 389450u);
  // The MRW stub's header still gives the size, even though its sensor data is cut.
  auto mrw = decode_raw(read_test_file("../shared/testdata/debian-exiftool-stubs/raw/Minolta.mrw"), true);
  ASSERT_TRUE(mrw.ok()) << mrw.error().text();
  EXPECT_EQ(mrw->width, 3272u);
  EXPECT_EQ(mrw->height, 2456u);
  // The CR2 stub's maker note still gives the sensor geometry and as-shot balance.
  auto cr2 = decode_raw(read_test_file("../shared/testdata/debian-exiftool-stubs/raw/CanonRaw.cr2"), true);
  ASSERT_TRUE(cr2.ok()) << cr2.error().text();
  EXPECT_EQ(cr2->model, "Canon EOS 350D DIGITAL");
  EXPECT_EQ(cr2->width, 3516u);
  EXPECT_EQ(cr2->height, 2328u);
  // Only the neutral's length is checked here.
  EXPECT_EQ(cr2->color.as_shot_neutral.size(), 3u);
}

}  // namespace
}  // namespace pm
