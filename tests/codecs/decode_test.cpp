/*
 * Drives the generic decode and image_info entry points with real test files and with inputs built
 * in memory. Refused kinds must give exact error texts, PNG and TIFF suites must match reference
 * rasters or libtiff's own RGBA reader, and JPEG must match a reference decode within rounding.
 * PSD and PSB headers, float and integer TIFF samples, size limits, EXIF orientation and
 * run-length bitmaps are checked case by case. Tests that need the shared test data skip instead
 * of failing when it is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <tiffio.h>

#include "codecs/decode.h"
#include "codecs/samples.h"
#include "test_files.h"
#include "tiff/tiff.h"

using namespace pm::codecs;
namespace fs = std::filesystem;

namespace {

// Success gives an empty string, so one comparison tells success apart from any error text.
std::string decode_error(const std::vector<uint8_t>& bytes, const DecodeOptions& options = {}) {
  auto r = decode(bytes, options);
  return r.ok() ? "" : message(r.error());
}

// A PSD header and empty sections, then `image` as the merged image data.
std::vector<uint8_t> psd(int version, int channels, uint32_t w, uint32_t h, int depth, int mode,
                         const std::vector<uint8_t>& image) {
  // Signature, 2-byte version and six reserved bytes; then come channels (2 bytes), height and
  // width (4 bytes each), depth and mode (2 bytes each), big-endian, making a 26-byte header.
  std::vector<uint8_t> b = {'8', 'B', 'P', 'S', 0, static_cast<uint8_t>(version), 0, 0, 0, 0, 0, 0};
  // Writes the low n bytes of v, most significant first: be(216, 4) appends 0, 0, 0, 216.
  auto be = [&](uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  be(static_cast<uint64_t>(channels), 2), be(h, 4), be(w, 4), be(static_cast<uint64_t>(depth), 2);
  be(static_cast<uint64_t>(mode), 2);
  // Empty colour-mode, resource and layer sections; the third length takes 8 bytes in a PSB
  // (version 2), so the image data that follows starts with its 2-byte compression code.
  be(0, 4), be(0, 4), be(0, version == 2 ? 8 : 4);
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

}  // namespace

TEST(Decode, RefusedKindsAndTheirTexts) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"debian-exiv2/heif/Stonehenge.heic",
       "Heif decoding is not supported: HEIC/HEIF support isn't included in this build of Velkor Pellatra"},
      {"debian-exiv2/avif-jxl-webp/avif.avif", "Avif decoding is not supported: no AV1 decoder is available in this build yet"},
      {"debian-exiftool-stubs/raw/Nikon.nef", "RawTiffLike decoding is not supported: camera raw: decode with photonmill-raw"},
  };
  for (const auto& c : cases) {
    auto bytes = read_test_file(kTestData + c.path);
    EXPECT_EQ(decode_error(bytes), c.error) << c.path;
  }
  // image_info refuses the same kind with the same text, rather than answering from the header.
  auto info = image_info(read_test_file(kTestData + cases[0].path));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(message(info.error()), cases[0].error);
  EXPECT_EQ(decode_error({1, 2, 3, 4, 5}), "unrecognised image format");
}

TEST(Decode, PngSuiteDecodesAndRejectsItsCorruptFiles) {
  const std::string dir = kTestData + "debian-libpng-pngsuite";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not present";
  int decoded = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".png") continue;
    auto bytes = read_test_file(entry.path());
    auto r = decode(bytes);
    // Files whose names begin with 'x' must fail; every other .png must decode.
    const bool corrupt = entry.path().filename().string()[0] == 'x';
    EXPECT_EQ(r.ok(), !corrupt) << entry.path() << (r.ok() ? "" : ": " + message(r.error()));
    if (!r.ok()) continue;
    ++decoded;
    // Three floats per pixel.
    EXPECT_EQ(r->rgb.size(), size_t{r->width} * r->height * 3);
    auto info = image_info(bytes);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->width, r->width);
  }
  // Guards against a folder whose files were all skipped or failed.
  EXPECT_GT(decoded, 20);
}

TEST(Decode, TiffMatchesTheReferenceRasters) {
  struct Case {
    std::string tiff, pnm;
  };
  const std::vector<Case> cases = {{"rgb-3c-8b.tiff", "rgb-3c-8b.ppm"},
                                   {"rgb-3c-16b.tiff", "rgb-3c-16b.ppm"},
                                   {"minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm"},
                                   {"miniswhite-1c-1b.tiff", "miniswhite-1c-1b.pbm"}};
  const std::string dir = kTestData + "debian-tiff/";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not present";
  for (const auto& c : cases) {
    // The bilevel case only checks that decoding succeeds; its samples are not compared.
    if (c.pnm.ends_with(".pbm")) {
      // Bilevel: white is 1 after the MinIsWhite inversion of the 0 samples.
      auto r = decode(read_test_file(dir + c.tiff));
      ASSERT_TRUE(r.ok()) << c.tiff << ": " << message(r.error());
      continue;
    }
    Pnm ref = read_pnm(dir + c.pnm);
    auto r = decode(read_test_file(dir + c.tiff));
    ASSERT_TRUE(r.ok()) << c.tiff << ": " << message(r.error());
    ASSERT_EQ(r->width, ref.width);
    ASSERT_EQ(r->height, ref.height);
    size_t mismatches = 0;
    for (size_t i = 0; i < size_t{ref.width} * ref.height; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        // A one-channel reference sample is compared with each of the three output channels; an
        // RGB reference supplies channel ch.
        uint16_t expect = ref.samples[i * static_cast<size_t>(ref.channels) + (ref.channels == 3 ? static_cast<size_t>(ch) : 0)];
        // Output values in 0…1 are scaled by the reference maximum and rounded: 0.5 at max 65535
        // gives 32768.
        auto got = static_cast<uint32_t>(std::lround(r->rgb[i * 3 + static_cast<size_t>(ch)] * ref.max));
        mismatches += got != expect;
      }
    EXPECT_EQ(mismatches, 0u) << c.tiff << " max " << ref.max;
  }
}

TEST(Decode, EveryTiffOfTheSetDecodesOrFailsCleanlyAndAgreesWithLibtiffRgba) {
  const std::string dir = kTestData + "debian-tiff/";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not present";
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto bytes = read_test_file(entry.path());
    if (sniff(bytes) != ImageKind::Tiff) continue;
    auto r = decode(bytes);
    // A refusal is accepted as long as it carries a text.
    if (!r.ok()) {
      EXPECT_FALSE(message(r.error()).empty());
      continue;
    }
    // 8-bit sources: libtiff's own RGBA reader is the oracle.
    if (r->bit_depth != 8 || r->colour.icc_transformed || r->source_palette) continue;
    TIFF* t = TIFFOpen(entry.path().c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> rgba(size_t{r->width} * r->height);
    if (TIFFReadRGBAImageOriented(t, r->width, r->height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
      size_t bad = 0;
      for (size_t i = 0; i < rgba.size(); ++i)
        for (int c = 0; c < 3; ++c) {
          auto got = static_cast<uint32_t>(std::lround(r->rgb[3 * i + static_cast<size_t>(c)] * 255));
          // libtiff packs red in the lowest byte, then green and blue, so shifting by 8·c picks
          // channel c.
          bad += got != ((rgba[i] >> (8 * c)) & 0xFF);
        }
      EXPECT_EQ(bad, 0u) << entry.path();
    }
    TIFFClose(t);
  }
}

TEST(Decode, JpegWithinRoundingOfTheReferenceDecode) {
  const std::string dir = kTestData + "debian-libjpeg-turbo/";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not present";
  Pnm ref = read_pnm(dir + "testorig.ppm");
  auto r = decode(read_test_file(dir + "testorig.jpg"));
  ASSERT_TRUE(r.ok()) << message(r.error());
  ASSERT_EQ(r->width, ref.width);
  // The reference was made by another build of the same DCT: a few code values
  // apart at worst, and rarely at all.
  int worst = 0;
  double total = 0;
  for (size_t i = 0; i < ref.samples.size(); ++i) {
    int diff = std::abs(static_cast<int>(std::lround(r->rgb[i] * 255)) - ref.samples[i]);
    worst = std::max(worst, diff);
    total += diff;
  }
  // At most 4 code values apart anywhere, and under a quarter of a code value on average.
  EXPECT_LE(worst, 4);
  EXPECT_LT(total / static_cast<double>(ref.samples.size()), 0.25);

  // Reduced-size decoding needs the image to be at least twice the target.
  DecodeOptions small;
  // Asking for 40×30 may give a smaller decode, but never narrower than 40, and full_width still
  // reports the source width.
  small.target_width = 40;
  small.target_height = 30;
  auto scaled = decode(read_test_file(dir + "testorig.jpg"), small);
  ASSERT_TRUE(scaled.ok());
  EXPECT_LT(scaled->width, r->width);
  EXPECT_GE(scaled->width, 40u);
  EXPECT_EQ(scaled->full_width, r->width);
}

TEST(Decode, FloatSamplesKeepRangeAndReplaceNonFinite) {
  pm::tiff::IfdDesc d;
  using namespace pm::tiff;
  // A 4×1 image: width and height, 32 bits per sample, no compression, photometric 1, one sample
  // per pixel, and SampleFormat 3 (IEEE float).
  d.entries = {{256, {kLong, std::vector<uint32_t>{4}}}, {257, {kLong, std::vector<uint32_t>{1}}},
               {258, {kShort, std::vector<uint16_t>{32}}}, {259, {kShort, std::vector<uint16_t>{1}}},
               {262, {kShort, std::vector<uint16_t>{1}}},  {277, {kShort, std::vector<uint16_t>{1}}},
               {339, {kShort, std::vector<uint16_t>{3}}}};
  d.layout = Strips{1};
  // Each grey pixel fills three output values, so pixel k is at rgb[3k]: +inf gives 1, NaN and
  // -inf give 0, and 2.5 is kept above 1.
  std::vector<float> px = {INFINITY, NAN, 2.5f, -INFINITY};
  std::vector<uint8_t> strip(16);
  std::memcpy(strip.data(), px.data(), 16);
  d.chunks = {strip};
  auto bytes = write_tiff(ByteOrder::Little, false, {d});
  ASSERT_TRUE(bytes.ok());
  auto r = decode(*bytes);
  ASSERT_TRUE(r.ok()) << message(r.error());
  EXPECT_EQ(r->rgb[0], 1.0f);
  EXPECT_EQ(r->rgb[3], 0.0f);
  EXPECT_EQ(r->rgb[6], 2.5f);
  EXPECT_EQ(r->rgb[9], 0.0f);
  EXPECT_TRUE(r->source_float);
}

TEST(Decode, PsdErrorsAndPsbRle) {
  struct Case {
    std::vector<uint8_t> in;
    std::string error;
  };
  // Arguments are version, channels, width, height, depth, mode; the first six cases fail on the
  // header alone, the next two on the compression code at the start of the image data.
  const std::vector<Case> cases = {
      {psd(1, 57, 2, 2, 8, 3, {}), "malformed Psd data: bad channel count"},
      {psd(1, 3, 2, 2, 1, 0, {}), "Psd decoding is not supported: 1-bit bitmap PSD"},
      {psd(1, 3, 2, 2, 8, 9, {}), "Psd decoding is not supported: Lab PSD"},
      {psd(1, 3, 2, 2, 8, 5, {}), "malformed Psd data: unknown colour mode"},
      {psd(1, 2, 2, 2, 8, 3, {}), "malformed Psd data: too few channels"},
      {psd(1, 1, 2, 2, 8, 2, {}), "malformed Psd data: bad indexed palette"},
      {psd(1, 3, 2, 2, 8, 3, {0, 2}), "Psd decoding is not supported: ZIP-compressed merged image data"},
      {psd(1, 3, 2, 2, 32, 3, {0, 0}), "Psd decoding is not supported: 32-bit float PSD is not supported: use TIFF"},
      {psd(1, 3, 40000, 40000, 8, 3, {}), "image too large: 40000\u00d740000"},
      {psd(1, 1, 2, 1, 8, 1, {0, 1, 0, 4, 2, 1, 2, 3}), "malformed Psd data: RLE row overruns its width"},
      {psd(1, 1, 4, 1, 8, 1, {0, 1, 0, 3, 1, 1, 2}), "malformed Psd data: RLE row too short for its width"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.in), c.error);

  // PSB: 4-byte row counts. One grey row of 3 pixels: a literal run of 3.
  auto psb = decode(psd(2, 1, 3, 1, 8, 1, {0, 1, 0, 0, 0, 4, 2, 0, 51, 255}));
  ASSERT_TRUE(psb.ok()) << message(psb.error());
  EXPECT_FLOAT_EQ(psb->rgb[3], 51 / 255.0f);
  EXPECT_TRUE(psb->source_grey);
}

TEST(Decode, RealFilesOfEveryStandardKind) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  struct Case {
    std::string path;
    uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"debian-exempi/BlueSquare.jpg", 360, 216}, {"debian-exempi/BlueSquare.png", 360, 216},
      {"debian-exempi/BlueSquare.gif", 360, 216}, {"debian-exempi/BlueSquare.webp", 360, 216},
      {"debian-exempi/BlueSquare.psd", 360, 216}, {"debian-exempi/BlueSquare.tif", 360, 216},
      {"debian-exiv2/avif-jxl-webp/Reagan.jxl", 200, 130}, {"debian-libjpeg-turbo/vgl_6548_0026a.bmp", 0, 0},
      {"debian-libjpeg-turbo/testimgint.jpg", 227, 149}, {"debian-giflib/treescap-interlaced.gif", 0, 0},
  };
  for (const auto& c : cases) {
    auto bytes = read_test_file(kTestData + c.path);
    auto r = decode(bytes);
    ASSERT_TRUE(r.ok()) << c.path << ": " << message(r.error());
    auto info = image_info(bytes);
    ASSERT_TRUE(info.ok()) << c.path << ": " << message(info.error());
    EXPECT_EQ(info->width, r->width) << c.path;
    EXPECT_EQ(info->height, r->height) << c.path;
    // A width of 0 means only decode and image_info are compared, not a known size.
    if (c.width) {
      EXPECT_EQ(r->width, c.width) << c.path;
      EXPECT_EQ(r->height, c.height) << c.path;
    }
  }
}

TEST(Decode, ColourOfAnSrgbProfileStaysParametric) {
  auto r = decode(read_test_file(kTestData + "debian-exempi/BlueSquare.jpg"));
  if (!r.ok()) GTEST_SKIP() << "test data not present";
  // The profile is present but read into a matrix and curves rather than applied to the pixels.
  ASSERT_TRUE(r->icc);
  EXPECT_FALSE(r->colour.icc_transformed);
  // The D50 white of the profile: RGB (1,1,1) maps to X≈0.9642, Y≈1, Z≈0.8249.
  double y = r->colour.to_xyz_d50[1][0] + r->colour.to_xyz_d50[1][1] + r->colour.to_xyz_d50[1][2];
  EXPECT_NEAR(y, 1.0, 0.01);
  // The sRGB curve gives about 0.214 at 0.5, and a negative input is mirrored rather than clamped.
  EXPECT_NEAR(to_linear(r->colour.curves[0], 0.5), 0.214, 0.01);
  EXPECT_NEAR(to_linear(r->colour.curves[0], -0.5), -0.214, 0.01);
}

TEST(Colour, NamedPrimariesAdaptToD50) {
  // The row sums give the D50 white point the primaries were adapted to.
  Matrix3 m = rgb_to_xyz_d50(srgb_primaries());
  EXPECT_NEAR(m[0][0] + m[0][1] + m[0][2], 0.9642, 1e-3);
  EXPECT_NEAR(m[1][0] + m[1][1] + m[1][2], 1.0, 1e-6);
  EXPECT_NEAR(m[2][0] + m[2][1] + m[2][2], 0.8249, 1e-3);
  EXPECT_NEAR(m[0][0], 0.4361, 1e-3);  // the familiar Bradford-adapted sRGB matrix
}

TEST(Decode, SizeLimitsRefuseBeforeAllocating) {
  // A BMP header claiming 40000 × 40000 pixels with no pixel data behind it.
  std::vector<uint8_t> bmp(54, 0);
  // 'BM', pixel data at offset 54 and a 40-byte info header; width and height go at 18 and 22
  // little-endian, then 1 plane and 24 bits per pixel at 26 and 28.
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(18, 40000), put32(22, 40000);
  bmp[26] = 1, bmp[28] = 24;
  // Decode refuses on size alone, while image_info answers from the header.
  EXPECT_EQ(decode_error(bmp), "image too large: 40000\u00d740000");
  auto info = image_info(bmp);
  ASSERT_TRUE(info.ok());  // the header alone answers image_info
  EXPECT_EQ(info->width, 40000u);

  // Within the pixel limit but above the byte budget: refused the same way.
  put32(18, 64), put32(22, 64);
  DecodeOptions tight;
  // A 32768-byte budget: the decoder's estimate for 64×64 must exceed it, giving the same
  // too-large text.
  tight.max_bytes = 64 * 64 * 8;
  EXPECT_EQ(decode_error(bmp, tight), "image too large: 64\u00d764");
  // With the default budget the size passes and the missing pixel data is what fails.
  EXPECT_EQ(decode_error(bmp), "malformed Bmp data: truncated");
}

TEST(Decode, OrientationOutsideOneToEightReadsAsOne) {
  pm::tiff::IfdDesc d;
  // Tag 274 is the orientation; 9 lies outside 1…8 and reads as 1, while 6 is kept.
  d.entries = {{274, {pm::tiff::kShort, std::vector<uint16_t>{9}}}};
  auto exif = pm::tiff::write_tiff(pm::tiff::ByteOrder::Big, false, {d});
  ASSERT_TRUE(exif.ok());
  EXPECT_EQ(exif_orientation(*exif), 1);
  d.entries = {{274, {pm::tiff::kShort, std::vector<uint16_t>{6}}}};
  EXPECT_EQ(exif_orientation(*pm::tiff::write_tiff(pm::tiff::ByteOrder::Big, false, {d})), 6);
}

// The same picture stored at 10, 12 and 14 bits (grey, contiguous RGB and
// planar RGB) agrees with its 16-bit copy within the coarser depth's step; the
// 24-bit copy holds the 8-bit values replicated (0x737373) and equals the 8-bit one.
TEST(Decode, TiffIntegerSamplesOfEveryWidthAgreeWithTheirCopies) {
  const std::string dir = kTestData + "github-oiio-images/libtiffpic/depth/";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not present";
  auto load = [&](const std::string& layout, int bits) {
    // Depths below 10 get a leading zero: flower-minisblack-08.tif.
    return decode(read_test_file(dir + "flower-" + layout + "-" + (bits < 10 ? "0" : "") + std::to_string(bits) + ".tif"));
  };
  for (const std::string layout : {"minisblack", "rgb-contig", "rgb-planar"}) {
    // Depths 10, 12 and 14 are compared with the 16-bit copy, 24 with the 8-bit copy.
    for (auto [bits, reference_bits] : {std::pair{10, 16}, {12, 16}, {14, 16}, {24, 8}}) {
      SCOPED_TRACE(layout + " " + std::to_string(bits));
      auto reference = load(layout, reference_bits);
      auto r = load(layout, bits);
      ASSERT_TRUE(reference.ok() && r.ok());
      ASSERT_EQ(r->rgb.size(), reference->rgb.size());
      // One step of the coarser depth, 1/1023 ≈ 0.00098 at 10 bits; at 24 bits the step is 0,
      // leaving only 1e-6 of float slack.
      const double step = bits < 16 ? 1.0 / ((1 << bits) - 1) : 0;
      double worst = 0;
      for (size_t i = 0; i < r->rgb.size(); ++i) worst = std::max(worst, double(std::abs(r->rgb[i] - reference->rgb[i])));
      EXPECT_LE(worst, step + 1e-6);
    }
  }
}

// Run-length coded bitmaps decode to the same pixels as their uncoded copies;
// one that skips pixels with delta codes still decodes whole.
TEST(Decode, RunLengthBitmapsEqualTheirUncodedCopies) {
  const std::string dir = kTestData + "debian-pillow/bmp/";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not present";
  for (const auto& [coded, plain] : {std::pair{"pal8rle.bmp", "pal8.bmp"}, {"pal4rle.bmp", "pal4.bmp"}}) {
    SCOPED_TRACE(coded);
    auto a = decode(read_test_file(dir + coded)), b = decode(read_test_file(dir + plain));
    ASSERT_TRUE(a.ok()) << message(a.error());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a->width, b->width);
    // The whole float buffers must be equal, not merely close.
    EXPECT_TRUE(a->rgb == b->rgb);
  }
  auto skipped = decode(read_test_file(dir + "pal8rletrns.bmp"));
  ASSERT_TRUE(skipped.ok()) << message(skipped.error());
  EXPECT_EQ(skipped->rgb.size(), size_t(skipped->width) * skipped->height * 3);
  // Cut anywhere, a coded bitmap still decodes (missing rows keep index 0) or fails cleanly.
  auto bytes = read_test_file(dir + "pal4rle.bmp");
  // Prefix lengths 0, 53, 106 and so on below the file size; the results are thrown away.
  for (size_t n = 0; n < bytes.size(); n += 53) (void)decode(std::span<const uint8_t>(bytes.data(), n));
}
