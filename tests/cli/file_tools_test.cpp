// The command line's file tools against real files and independent readers:
// the metadata listings shipped with the test files, libpng and libtiff.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/cli/file_info.h"
#include "apps/cli/picture_files.h"
#include "apps/cli/raw_report.h"
#include "raw/raw_decode.h"
#include "source/raw_picture.h"
#include "source/source_picture.h"

namespace pm::cli {
namespace {

// Relative to the test's working directory, so the tests must be run from where this path
// resolves; any file missing under it makes READ_OR_SKIP skip the test instead of failing it.
const std::string kTestData = "../shared/testdata/";

// Returns nullopt only when the file cannot be opened; an existing empty file gives an empty
// vector.
std::optional<std::vector<uint8_t>> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Declares `var##_read` plus a const reference `var` to its contents. GTEST_SKIP returns from the
// test body, so the reference is bound only after a successful read. Because it expands to several
// statements, it must stand at statement level inside a test body.
#define READ_OR_SKIP(var, path)                                             \
  auto var##_read = read_bytes(path);                                       \
  if (!var##_read) GTEST_SKIP() << (path) << " not found; skipping";        \
  const std::vector<uint8_t>& var = *var##_read

// ---- info against the reference tool's listings ---------------------------

// The value of the first listing line "[group...] tag - Label: value" whose
// group starts with `group` and whose label is `label`.
std::optional<std::string> listing_value(const std::string& listing, const std::string& group,
                                         const std::string& label) {
  // Only the first matching line counts. The group test is a prefix match, so "EXIF" also accepts
  // "[EXIF, ExifIFD]" and "[EXIF, GPS]". The value starts label.size() + 5 characters after the
  // match, the 5 being " - " plus ": ". For example, "[EXIF, IFD0] Make - Make: Canon" gives
  // "Canon".
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("[" + group, 0) != 0) continue;
    const size_t at = line.find(" - " + label + ": ");
    if (at != std::string::npos) return line.substr(at + label.size() + 5);
  }
  return std::nullopt;
}

// A slash marks a fraction, so "1/60" gives 0.01667. Otherwise std::stod reads the leading number
// and ignores trailing text, so "5.8 mm" gives 5.8. Text with no leading number throws, which
// fails the test.
double leading_number(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash != std::string::npos) return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
  return std::stod(text);
}

// "54 degrees 59.38 minutes" with its reference "North"/"West".
double degrees(const std::string& text, const std::string& ref) {
  // Reads degrees, a unit word, minutes and another unit word, then optional seconds. For example,
  // "54 degrees 59.38 minutes" gives 54 + 59.38/60 = 54.9897, and with "West" it gives -54.9897.
  std::istringstream in(text);
  double d = 0, m = 0, s = 0;
  std::string unit;
  in >> d >> unit >> m >> unit;
  if (!(in >> s)) s = 0;  // seconds are present only in some listings
  const double value = d + m / 60 + s / 3600;
  return ref == "South" || ref == "West" ? -value : value;
}

// Both paths are relative to kTestData: the image, and the listing it must agree with.
struct ListingCase {
  const char* file;
  const char* listing;
};

class InfoAgreesWithListing : public testing::TestWithParam<ListingCase> {};

TEST_P(InfoAgreesWithListing, CameraLensExposureTimeAndPlace) {
  const ListingCase c = GetParam();
  READ_OR_SKIP(bytes, kTestData + c.file);
  const auto listing_bytes = read_bytes(kTestData + c.listing);
  ASSERT_TRUE(listing_bytes);
  const std::string listing(listing_bytes->begin(), listing_bytes->end());

  auto info = file_info(bytes, c.file);
  ASSERT_TRUE(info) << info.error().text;
  const Json& m = info.value()["metadata"];
  SCOPED_TRACE(m.dump());

  // Make and model must appear in every listing and are compared as exact strings. A member that
  // is missing from the metadata compares as the empty default, so it fails as a mismatch.
  for (auto [label, member] : {std::pair{"Make", "make"}, {"Camera Model Name", "model"}}) {
    auto expected = listing_value(listing, "EXIF", label);
    ASSERT_TRUE(expected) << label;
    EXPECT_EQ(m.value(member, ""), *expected) << label;
  }
  // Falls back to the XMP-aux "Lens" line when the EXIF lens model is absent. When neither is
  // listed, the lens is not checked at all.
  auto lens = listing_value(listing, "EXIF", "Lens Model");
  if (!lens) lens = listing_value(listing, "XMP, XMP-aux", "Lens");
  if (lens) {
    EXPECT_EQ(m.value("lens_model", ""), *lens);
  }

  // The listing rounds for display: compare within its last printed digit.
  struct Number {
    const char* label;
    const char* member;
    double relative, absolute;
  };
  // The tolerance is absolute + relative × want. An exposure of 1/60 s (0.016667) may therefore
  // differ by 0.000333. ±0.051 covers one printed decimal for aperture and focal length, and ±0.5
  // covers whole ISO values. A label absent from the listing is skipped, but a listed one requires
  // the member.
  for (const Number& n : {Number{"Exposure Time", "exposure_time", 0.02, 0}, Number{"F Number", "f_number", 0, 0.051},
                          Number{"ISO", "iso", 0, 0.5}, Number{"Focal Length", "focal_length", 0, 0.051}}) {
    auto expected = listing_value(listing, "EXIF", n.label);
    if (!expected) continue;
    ASSERT_TRUE(m.contains(n.member)) << n.label;
    const double want = leading_number(*expected);
    EXPECT_NEAR(m[n.member].get<double>(), want, n.absolute + n.relative * want) << n.label;
  }

  auto original = listing_value(listing, "EXIF, ExifIFD", "Date/Time Original");
  ASSERT_TRUE(original);
  std::string want = *original;  // "2005:08:03 18:59:18" → "2005-08-03T18:59:18"
  // Positions 4 and 7 are the date's colons and position 10 is the space. Only the first 19
  // characters of capture_time are compared, so any fraction or zone after them is ignored.
  want[4] = want[7] = '-';
  want[10] = 'T';
  EXPECT_EQ(m.value("capture_time", "").substr(0, 19), want);

  // When a latitude is listed, "gps" must hold signed decimal degrees, latitude first and
  // longitude second. They must agree within 1e-4 degree. Without a listed latitude, "gps" must be
  // absent.
  auto lat = listing_value(listing, "EXIF, GPS", "GPS Latitude");
  if (lat) {
    ASSERT_TRUE(m.contains("gps"));
    EXPECT_NEAR(m["gps"][0].get<double>(), degrees(*lat, *listing_value(listing, "EXIF, GPS", "GPS Latitude Ref")), 1e-4);
    EXPECT_NEAR(m["gps"][1].get<double>(),
                degrees(*listing_value(listing, "EXIF, GPS", "GPS Longitude"),
                        *listing_value(listing, "EXIF, GPS", "GPS Longitude Ref")),
                1e-4);
  } else {
    EXPECT_FALSE(m.contains("gps"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoAgreesWithListing,
    testing::Values(ListingCase{"debian-exiftool-stubs/raw/DNG.dng", "debian-exiftool-stubs/expected/DNG_2.out"},
                    ListingCase{"debian-exiftool-stubs/xmp-jpeg/GPS.jpg", "debian-exiftool-stubs/expected/GPS_2.out"},
                    ListingCase{"debian-exiftool-stubs/xmp-jpeg/FujiFilm.jpg",
                                "debian-exiftool-stubs/expected/FujiFilm_2.out"},
                    ListingCase{"debian-exiftool-stubs/xmp-jpeg/Panasonic.jpg",
                                "debian-exiftool-stubs/expected/Panasonic_2.out"}));

// ---- decode against libpng ------------------------------------------------

struct Png16 {
  // Samples are interleaved row by row, `channels` per pixel, as host-order 16-bit values.
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint16_t> samples;
};

// Read cursor for libpng's callback: `pos` counts the bytes of `bytes` already handed out.
struct PngSource {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

// libpng's own read, expanded to 16-bit RGB (with alpha when the file has it).
std::optional<Png16> libpng_read(std::span<const uint8_t> bytes) {
  // The pointers and `source` are set up before setjmp. This lets the longjmp path destroy them
  // and return nullopt on any libpng error, including the callback's truncation error.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource source{bytes};
  Png16 out;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
    // The bound is written as a subtraction from the remaining size so that pos + n cannot
    // overflow. png_error does not return; it jumps to the setjmp above.
    if (n > s->bytes.size() - s->pos) png_error(p, "truncated");
    std::memcpy(data, s->bytes.data() + s->pos, n);
    s->pos += n;
  });
  png_read_info(png, info);
  // These transforms expand palette, low-bit grey and tRNS data, widen every sample to 16 bits,
  // turn grey into RGB and deinterlace. png_read_update_info must follow them, so that rowbytes
  // and channels describe the transformed rows.
  png_set_expand(png);
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> data(row_bytes * out.height);
  std::vector<png_bytep> rows(out.height);
  for (uint32_t y = 0; y < out.height; ++y) rows[y] = data.data() + y * row_bytes;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  // PNG stores 16-bit samples big-endian and no byte swap was requested, so each pair is joined
  // high byte first.
  out.samples.resize(data.size() / 2);
  for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = uint16_t(data[2 * i] << 8 | data[2 * i + 1]);
  return out;
}

uint16_t srgb_encoded(uint16_t linear) {
  // Applies the sRGB transfer curve: linear below 0.0031308, a 1/2.4 power above it. For example,
  // linear 0.5 encodes to about 0.7354 of full scale.
  const double v = linear / 65535.0;
  return uint16_t(std::lround((v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055) * 65535));
}

struct PngCase {
  const char* file;
  // When set, libpng's samples from the source are passed through srgb_encoded before they are
  // compared; alpha samples are never re-encoded.
  bool linear_source;  // gAMA 1.0: the written sRGB file holds the encoded values
};

class DecodeMatchesLibpng : public testing::TestWithParam<PngCase> {};

TEST_P(DecodeMatchesLibpng, SixteenBitSrgb) {
  const PngCase c = GetParam();
  READ_OR_SKIP(bytes, kTestData + "debian-libpng-pngsuite/" + c.file);
  // The file is decoded and written back out as 16-bit sRGB PNG. Then both the written bytes and
  // the original file are read back with libpng, and the two reads are compared sample by sample.
  auto picture = decode_picture(bytes, c.file);
  ASSERT_TRUE(picture) << picture.error().text;
  auto written = encode_png16_srgb(picture.value());
  ASSERT_TRUE(written) << written.error().text;

  auto ours = libpng_read(written.value());
  auto theirs = libpng_read(bytes);
  ASSERT_TRUE(ours && theirs);
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  ASSERT_EQ(ours->channels, theirs->channels);
  int worst = 0;
  for (size_t i = 0; i < theirs->samples.size(); ++i) {
    // With four channels, every fourth sample is alpha.
    const bool alpha = theirs->channels == 4 && i % 4 == 3;
    const uint16_t want = c.linear_source && !alpha ? srgb_encoded(theirs->samples[i]) : theirs->samples[i];
    // Keeps the largest difference, so a failure reports how far off the worst sample was; only an
    // exact match passes.
    worst = std::max(worst, std::abs(int(ours->samples[i]) - int(want)));
  }
  EXPECT_EQ(worst, 0);
}

// The first four files are compared directly. The last has gamma 1.0, so its expected values are
// sRGB-encoded first.
INSTANTIATE_TEST_SUITE_P(Suite, DecodeMatchesLibpng,
                         testing::Values(PngCase{"ibasn2c16.png", false}, PngCase{"ibasn0g16.png", false},
                                         PngCase{"ibasn3p08.png", false}, PngCase{"ibasn6a16.png", false},
                                         PngCase{"basn2c08.png", true}));

// ---- raw record and sensor dump -------------------------------------------

// The raw image's stored samples as libtiff reads them (strips or tiles, any
// IFD or sub-IFD with the colour-filter or linear-raw photometric), unpacked
// from their bit width high bits first.
std::optional<std::vector<uint16_t>> libtiff_raw_samples(const std::string& path, uint32_t width, uint32_t height,
                                                         uint32_t spp) {
  // Silences libtiff warnings for the whole process.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return std::nullopt;
  std::vector<toff_t> candidates;
  // A directory counts as the raw only if its photometric is 32803 (CFA) or 34892 (LinearRaw) and
  // its width equals the expected width. The first directory is tried, then each of its SubIFDs in
  // order.
  auto is_raw_ifd = [&] {
    uint16_t photometric = 0;
    uint32_t w = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    return (photometric == 32803 || photometric == 34892) && w == width;
  };
  bool found = is_raw_ifd();
  if (!found) {
    uint16_t count = 0;
    toff_t* offsets = nullptr;
    // The offsets are copied before switching directories, and the loop stops at the first SubIFD
    // that matches.
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets)) candidates.assign(offsets, offsets + count);
    for (toff_t offset : candidates)
      if (TIFFSetSubDirectory(tif, offset) && is_raw_ifd()) {
        found = true;
        break;
      }
  }
  uint16_t bits = 0, compression = 0;
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  // Only uncompressed, untiled data with 1 to 16 bits per sample is unpacked; anything else gives
  // nullopt rather than a failure.
  if (!found || compression != COMPRESSION_NONE || TIFFIsTiled(tif) || bits == 0 || bits > 16) {
    TIFFClose(tif);
    return std::nullopt;
  }
  std::vector<uint16_t> out;
  const size_t row_bytes = TIFFScanlineSize(tif);
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < height; ++y) {
    // A failed scanline ends the reading early; the size check below then turns the short result
    // into nullopt.
    if (TIFFReadScanline(tif, row.data(), y) < 0) break;
    // The bit accumulator restarts at each row because TIFF rows start on a byte boundary.
    uint64_t acc = 0;
    int have = 0;
    size_t at = 0;
    for (uint32_t i = 0; i < width * spp; ++i) {
      if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, &row[2 * i], 2);
        out.push_back(v);  // libtiff has already put 16-bit samples in host order
        continue;
      }
      while (have < bits) acc = acc << 8 | row[at++], have += 8;
      out.push_back(uint16_t(acc >> (have - bits) & ((1u << bits) - 1)));
      have -= bits;
    }
  }
  TIFFClose(tif);
  if (out.size() != size_t(width) * height * spp) return std::nullopt;
  return out;
}

struct Pnm {
  std::string magic;
  uint32_t width = 0, height = 0, maxval = 0;
  std::vector<uint16_t> samples;
};

Pnm parse_pnm(const std::vector<uint8_t>& bytes) {
  Pnm p;
  // The header is parsed from at most the first 64 bytes.
  std::string header(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(header);
  in >> p.magic >> p.width >> p.height >> p.maxval;
  // The binary data begins one byte after maxval, skipping the single whitespace character that
  // ends the header.
  const size_t data = size_t(in.tellg()) + 1;
  // Each big-endian byte pair becomes one sample; a trailing odd byte is ignored.
  for (size_t i = data; i + 1 < bytes.size(); i += 2) p.samples.push_back(uint16_t(bytes[i] << 8 | bytes[i + 1]));
  return p;
}

// Every generated DNG: the record agrees with the index written beside the
// files, and the dump of an uncompressed file equals what libtiff reads.
TEST(RawTool, GeneratedDngsAgreeWithTheirIndexAndLibtiff) {
  // This path is relative to the working directory rather than kTestData. Each entry names a file
  // and gives its kind, width, height, cfa pattern ("none" for no pattern) and variant.
  READ_OR_SKIP(index_bytes, std::string("tests/data/raw/index.json"));
  const Json index = Json::parse(index_bytes.begin(), index_bytes.end());
  int compared = 0;
  for (const Json& entry : index) {
    const std::string path = "tests/data/raw/" + entry["file"].get<std::string>();
    SCOPED_TRACE(path);
    auto bytes = read_bytes(path);
    ASSERT_TRUE(bytes);
    auto raw = decode_raw(*bytes);
    ASSERT_TRUE(raw) << raw.error().text();
    const Json j = raw_json(raw.value());
    EXPECT_EQ(j["kind"], entry["kind"]);
    EXPECT_EQ(j["width"], entry["width"]);
    EXPECT_EQ(j["height"], entry["height"]);
    if (entry["cfa"] != "none") {
      EXPECT_EQ(j["cfa"]["pattern"], entry["cfa"]);
    } else {
      EXPECT_TRUE(j["cfa"].is_null());
    }

    auto pnm = raw_pnm(raw.value());
    // Float raws have no PNM dump, so raw_pnm must fail for them.
    if (raw->is_float) {
      EXPECT_FALSE(pnm);
      continue;
    }
    ASSERT_TRUE(pnm) << pnm.error().text;
    const Pnm p = parse_pnm(pnm.value());
    // Single-sample raws must dump as P5 and any other sample count as P6, always with maxval
    // 65535.
    EXPECT_EQ(p.magic, raw->samples_per_pixel == 1 ? "P5" : "P6");
    EXPECT_EQ(p.width, raw->width);
    EXPECT_EQ(p.height, raw->height);
    EXPECT_EQ(p.maxval, 65535u);
    ASSERT_EQ(p.samples.size(), size_t(raw->width) * raw->height * raw->samples_per_pixel);
    // Files with a linearisation table dump the table's output instead.
    if (entry["variant"].get<std::string>().find("linearization") != std::string::npos) continue;
    if (entry["kind"] != "Dng") continue;  // vendor packings are not TIFF's
    // libtiff_raw_samples returns nullopt for layouts it does not unpack, such as compressed or
    // tiled data. `compared` makes sure at least one file really was checked against libtiff.
    if (auto stored = libtiff_raw_samples(path, raw->width, raw->height, raw->samples_per_pixel)) {
      EXPECT_EQ(p.samples, *stored);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(RawTool, RealCameraDngDumpsItsPackedSamples) {
  // A real 14-bit RGGB DNG read with one sample per pixel. Here libtiff must succeed, so the
  // comparison cannot be skipped.
  const std::string path = kTestData + "github-tinydng/colorchart.dng";
  READ_OR_SKIP(bytes, path);
  auto raw = decode_raw(bytes);
  ASSERT_TRUE(raw) << raw.error().text();
  const Json j = raw_json(raw.value());
  EXPECT_EQ(j["kind"], "Dng");
  EXPECT_EQ(j["bits"], 14);
  EXPECT_EQ(j["cfa"]["pattern"], "RGGB");
  auto pnm = raw_pnm(raw.value());
  ASSERT_TRUE(pnm) << pnm.error().text;
  auto stored = libtiff_raw_samples(path, raw->width, raw->height, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(parse_pnm(pnm.value()).samples, *stored);
}

// ---- the colour path of a raw -----------------------------------------------

TEST(DecodeTool, RealCameraDngReachesTheWorkingSpaceThroughItsOwnMatrices) {
  const std::string path = kTestData + "github-tinydng/colorchart.dng";
  READ_OR_SKIP(bytes, path);
  auto info = file_info(bytes, "colorchart.dng");
  ASSERT_TRUE(info) << info.error().text;
  const Json& colour = info.value()["colour"];
  EXPECT_EQ(colour["source"], "dng");
  // The bounds are wide on purpose: they only require a plausible as-shot colour temperature in
  // kelvin.
  EXPECT_GT(colour["as_shot"]["temperature"].get<double>(), 1500);
  EXPECT_LT(colour["as_shot"]["temperature"].get<double>(), 20000);

  auto picture = decode_picture(bytes, "colorchart.dng");
  ASSERT_TRUE(picture) << picture.error().text;
  const Json& crop = info.value()["raw"]["default_crop"];
  // Orientations 5 to 8 swap width and height, so the decoded picture must match the default crop
  // with its sides exchanged.
  const bool turned = info.value()["orientation"].get<int>() >= 5;
  EXPECT_EQ(picture->width, (turned ? crop["height"] : crop["width"]).get<uint32_t>());
  EXPECT_EQ(picture->height, (turned ? crop["width"] : crop["height"]).get<uint32_t>());
  double mean = 0;
  for (float v : picture->rgb) {
    ASSERT_TRUE(std::isfinite(v));
    mean += v;
  }
  mean /= double(picture->rgb.size());
  // Every value must be finite, and the overall mean must lie strictly between 0.01 and 1.
  EXPECT_GT(mean, 0.01);
  EXPECT_LT(mean, 1.0);
}

// ---- orientation and failures ----------------------------------------------

TEST(DecodeTool, UprightFollowsEveryOrientation) {
  // A 3 × 2 picture whose red channel numbers the pixels 0 … 5 row by row.
  WorkingPicture stored{3, 2, {}, {}};
  // The red channel of each pixel holds its index and green and blue are zero, so red alone
  // identifies where a stored pixel landed.
  for (int i = 0; i < 6; ++i) stored.rgb.insert(stored.rgb.end(), {float(i), 0, 0});
  struct Case {
    uint16_t orientation;
    uint32_t width;
    std::vector<int> order;
  };
  // Each order lists the stored indices in output row order. For 6, the first output row is stored
  // column 0 read bottom up, giving 3, 0. Orientation 9 is expected to leave the picture as it is,
  // like 1.
  for (const Case& c : {Case{1, 3, {0, 1, 2, 3, 4, 5}}, Case{2, 3, {2, 1, 0, 5, 4, 3}}, Case{3, 3, {5, 4, 3, 2, 1, 0}},
                        Case{4, 3, {3, 4, 5, 0, 1, 2}}, Case{5, 2, {0, 3, 1, 4, 2, 5}}, Case{6, 2, {3, 0, 4, 1, 5, 2}},
                        Case{7, 2, {5, 2, 4, 1, 3, 0}}, Case{8, 2, {2, 5, 1, 4, 0, 3}}, Case{9, 3, {0, 1, 2, 3, 4, 5}}}) {
    const WorkingPicture out = upright(stored, c.orientation);
    EXPECT_EQ(out.width, c.width) << c.orientation;
    // Every output holds six pixels, so the expected height is 6 divided by the expected width.
    EXPECT_EQ(out.height, 6 / c.width) << c.orientation;
    std::vector<int> order;
    for (size_t i = 0; i < 6; ++i) order.push_back(int(out.rgb[i * 3]));
    EXPECT_EQ(order, c.order) << c.orientation;
  }
}

TEST(DecodeTool, PngClipsWhatSixteenBitSrgbCannotHold) {
  const float nan = std::nanf("");
  // Three pixels with an alpha plane. The first has RGB 2 and alpha 0.5, the second RGB -1 and NaN
  // alpha, the third NaN RGB and alpha 2.
  const WorkingPicture picture{3, 1, {2, 2, 2, -1, -1, -1, nan, nan, nan}, {0.5f, nan, 2}};
  auto written = encode_png16_srgb(picture);
  ASSERT_TRUE(written) << written.error().text;
  auto read = libpng_read(written.value());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->channels, 4u);
  // Out-of-range values clamp: 2 becomes 65535, while -1 and NaN become 0. Alpha 0.5 becomes
  // 32768, since 0.5 × 65535 = 32767.5 rounds up. The alpha plane makes libpng report four
  // channels.
  EXPECT_EQ(read->samples, (std::vector<uint16_t>{65535, 65535, 65535, 32768, 0, 0, 0, 0, 0, 0, 0, 65535}));
}

TEST(DecodeTool, PfmStoresLittleEndianFloatRowsBottomUp) {
  // Two rows of two RGB pixels: the top row is (0,0,0) and (1,1,1), the bottom row (-0.5,2,3) and
  // (4,5,6).
  const WorkingPicture picture{2, 2, {0, 0, 0, 1, 1, 1, -0.5f, 2, 3, 4, 5, 6}, {}};
  const std::vector<uint8_t> pfm = encode_pfm(picture);
  // "PF" marks three channels, and the negative scale -1.0 marks little-endian floats.
  const std::string header = "PF\n2 2\n-1.0\n";
  ASSERT_EQ(pfm.size(), header.size() + 12 * 4);
  EXPECT_EQ(std::string(pfm.begin(), pfm.begin() + header.size()), header);
  std::vector<float> values(12);
  std::memcpy(values.data(), pfm.data() + header.size(), 48);  // the test host is little-endian
  // Rows are stored bottom-up, so the picture's second row comes first.
  EXPECT_EQ(values, (std::vector<float>{-0.5f, 2, 3, 4, 5, 6, 0, 0, 0, 1, 1, 1}));
}

TEST(FileTools, UnreadableFilesFailWithTheDecodersText) {
  struct Case {
    std::string path;
    bool cut_in_half;
    const char* text;  // the error text, or its start for the codecs
    bool raw;
  };
  // If any listed file is missing, READ_OR_SKIP skips the rest of the test, including the final
  // unrecognised-format check.
  for (const Case& c : {Case{kTestData + "debian-libpng-pngsuite/basn2c16.png", true, "malformed Png data: ", false},
                        Case{kTestData + "debian-exiftool-stubs/xmp-jpeg/GPS.jpg", true, "malformed Jpeg data: ", false},
                        // Its IFDs follow the data: what is left is an ordinary TIFF cut short.
                        Case{"tests/data/raw/ljpeg-strip.dng", true, "malformed Tiff data: ", false},
                        Case{kTestData + "debian-exiftool-stubs/raw/CanonRaw.crw", false,
                             "unsupported raw variant: Crw files are not decoded yet", true}}) {
    SCOPED_TRACE(c.path);
    READ_OR_SKIP(whole, c.path);
    // With cut_in_half set, integer division keeps the first floor(size/2) bytes.
    const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + (c.cut_in_half ? whole.size() / 2 : whole.size()));
    auto picture = decode_picture(bytes, c.path);
    ASSERT_FALSE(picture);
    // rfind with position 0 is a prefix test: the error text must start with the expected text.
    EXPECT_EQ(picture.error().text.rfind(c.text, 0), 0u) << picture.error().text;
    auto info = file_info(bytes, c.path);
    if (c.raw) {
      // A raw's metadata is still reported; the raw decoder's text says what failed.
      ASSERT_TRUE(info) << info.error().text;
      // Here the raw's error text must equal the expected text exactly, not just start with it.
      EXPECT_EQ(info.value()["raw"].value("error", ""), c.text);
      EXPECT_TRUE(info.value()["metadata"].is_object());
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().text.rfind(c.text, 0), 0u) << info.error().text;
    }
  }
  // Twelve bytes of plain text match no format, and the error text must be exactly "unrecognised
  // image format".
  auto info = file_info(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "x");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text, "unrecognised image format");
}

}  // namespace
}  // namespace pm::cli
