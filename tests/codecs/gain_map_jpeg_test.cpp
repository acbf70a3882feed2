// The HDR JPEG with a gain map, read back by the project's gain-map and
// multi-picture readers, by libjpeg and by exiftool.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <jpeglib.h>

#include "codecs/gain_map_jpeg.h"
#include "codecs/jpeg_scan.h"
#include "codecs/mpf.h"
#include "meta/gain_map.h"

namespace pm::codecs {
namespace {

using Bytes = std::vector<uint8_t>;

// pub must stay the first member so cinfo->err, which points at it, can be cast back to Errors.
struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Jumps back to decode's setjmp instead of letting libjpeg exit the process.
[[noreturn]] void error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
// libjpeg reports warnings with a negative level. Treating them as errors makes any complaint fail
// the decode.
void warning(j_common_ptr cinfo, int level) {
  if (level < 0) error_exit(cinfo);
}

// libjpeg's samples of a JPEG, and its size and components; false on any complaint.
bool decode(std::span<const uint8_t> jpeg, Bytes& samples, uint32_t& w, uint32_t& h, int& components) {
  jpeg_decompress_struct cinfo;
  Errors err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.emit_message = warning;
  // After the longjmp, setjmp returns nonzero, and the decompressor is destroyed before reporting
  // failure.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  w = cinfo.output_width, h = cinfo.output_height, components = cinfo.output_components;
  samples.resize(size_t(w) * h * size_t(components));
  while (cinfo.output_scanline < cinfo.output_height) {
    // Rows are read one at a time, each into its own slice of the interleaved buffer.
    JSAMPROW row = samples.data() + size_t(cinfo.output_scanline) * w * size_t(components);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The sRGB curve, taking an encoded value in [0, 1] to linear light.
double srgb_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// An SDR picture (a horizontal ramp) and its HDR render: the same light on the
// left half, four times brighter on the right half.
struct Scene {
  uint32_t w = 0, h = 0;
  Bytes sdr;
  std::vector<float> hdr;
};

Scene scene(uint32_t w, uint32_t h) {
  // Both renders are interleaved RGB of w × h pixels.
  Scene s{w, h, Bytes(size_t(w) * h * 3), std::vector<float>(size_t(w) * h * 3)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (size_t(y) * w + x) * 3 + size_t(c);
        // Integer division: with w = 101, x = 100 gives 60 + 148 + 10c, which is 208, 218 and 228.
        // The light check below uses these values.
        s.sdr[i] = uint8_t(60 + 150 * x / w + 10 * c);
        // With w = 101 the split is x < 50, where HDR equals the linear SDR. From there on it is
        // four times that.
        s.hdr[i] = float(srgb_linear(s.sdr[i] / 255.0) * (x < w / 2 ? 1 : 4));
      }
  return s;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST(GainMapJpeg, BaseAndMapAreFoundThroughTheIndexAndDescribeTheGain) {
  const Scene s = scene(101, 37);
  JpegMetadata metadata;
  const std::string photo_xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/>"
      "</rdf:RDF></x:xmpmeta>";
  metadata.xmp.assign(photo_xmp.begin(), photo_xmp.end());
  auto file = encode_gain_map_jpeg({s.hdr, s.w, s.h}, {s.sdr, s.w, s.h, 3}, GainMapSpace::srgb, {90}, metadata);
  ASSERT_TRUE(file) << message(file.error());
  const Bytes& bytes = file.value();

  auto header = scan_jpeg(bytes);
  ASSERT_TRUE(header && header->mpf);
  // The index entries are resolved against the MPF block's position in the file.
  auto images = read_mp_index(*header->mpf, header->mpf_offset, bytes.size());
  ASSERT_TRUE(images) << images.error().text;
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].offset, 0u);
  // Together with the offsets, the base and map cover the file exactly, with no gap or trailing
  // data.
  EXPECT_EQ((*images)[0].size + (*images)[1].size, bytes.size());
  EXPECT_EQ((*images)[1].offset, (*images)[0].size);
  EXPECT_EQ((*images)[0].attributes, 0x20030000u);

  // The base: the SDR render with the photo's XMP and the container directory.
  const std::span<const uint8_t> base(bytes.data(), (*images)[0].size);
  const std::span<const uint8_t> map(bytes.data() + (*images)[1].offset, (*images)[1].size);
  Bytes pixels;
  uint32_t w = 0, h = 0;
  int components = 0;
  ASSERT_TRUE(decode(base, pixels, w, h, components));
  EXPECT_EQ(w, s.w);
  EXPECT_EQ(h, s.h);
  ASSERT_TRUE(header->xmp);
  const std::string xmp(header->xmp->begin(), header->xmp->end());
  EXPECT_NE(xmp.find("xmp:Rating=\"4\""), std::string::npos);
  EXPECT_NE(xmp.find("Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" + std::to_string(map.size()) + "\""),
            std::string::npos)
      << xmp;
  EXPECT_NE(xmp.find("hdrgm:Version=\"1.0\""), std::string::npos);

  // The map: half size, grey, 0 where the renders agree and full where HDR is four times brighter.
  ASSERT_TRUE(decode(map, pixels, w, h, components));
  // Half size rounded up: 101 gives 51 and 37 gives 19.
  EXPECT_EQ(w, 51u);
  EXPECT_EQ(h, 19u);
  EXPECT_EQ(components, 1);
  // Map column 3 covers full-width columns 6–7, in the left half, where the ratio is 1.
  EXPECT_NEAR(pixels[size_t(5) * w + 3], 0, 2);
  // Map column 45 covers columns 90–91, in the right half, where HDR is four times brighter.
  EXPECT_GT(pixels[size_t(5) * w + 45], 230);

  auto g = meta::read_gain_map(bytes);
  ASSERT_TRUE(g) << g.error().text;
  EXPECT_EQ(g->offset, (*images)[1].offset);
  EXPECT_EQ(g->version, "1.0");
  EXPECT_EQ(g->channels, 1u);
  EXPECT_EQ(g->min[0], 0);
  // With the offsets the ratio grows with the light: the largest is the last
  // column's, alone in its map pixel.
  const double light = 0.2126 * srgb_linear(208 / 255.0) + 0.7152 * srgb_linear(218 / 255.0) +
                       0.0722 * srgb_linear(228 / 255.0);
  // Comes to about 1.98, slightly under log2 4 = 2, because the 1/64 offsets weigh more on the
  // smaller value.
  EXPECT_NEAR(g->max[0], std::log2((4 * light + 1.0 / 64) / (light + 1.0 / 64)), 1e-5);
  EXPECT_EQ(g->gamma[0], 1);
  EXPECT_EQ(g->offset_sdr[0], 1.0 / 64);
  EXPECT_EQ(g->offset_hdr[0], 1.0 / 64);
  EXPECT_EQ(g->capacity_min, 0);
  EXPECT_EQ(g->capacity_max, g->max[0]);

  // The binary block of the map image carries the same values as fractions.
  auto inner = scan_jpeg(map);
  ASSERT_TRUE(inner && inner->gain_map);
  const Bytes& iso = *inner->gain_map;
  // A 5-byte header followed by seven fractions. Each fraction is a signed 32-bit numerator and an
  // unsigned 32-bit denominator, big-endian.
  ASSERT_EQ(iso.size(), 5u + 2 * 8 + 5 * 8);
  EXPECT_EQ(iso[4], 0x40);
  auto fraction = [&](size_t at) { return double(int32_t(be32(&iso[at]))) / be32(&iso[at + 4]); };
  EXPECT_EQ(fraction(5), 0.0);                        // base headroom
  EXPECT_NEAR(fraction(13), g->max[0], 1e-6);         // alternate headroom
  EXPECT_EQ(fraction(21), 0.0);                       // minimum
  EXPECT_NEAR(fraction(29), g->max[0], 1e-6);         // maximum
  EXPECT_EQ(fraction(37), 1.0);                       // gamma
  EXPECT_EQ(fraction(45), 1.0 / 64);                  // offsets
  EXPECT_EQ(fraction(53), 1.0 / 64);
  ASSERT_TRUE(header->gain_map);
  EXPECT_EQ(header->gain_map->size(), 4u);            // the base announces the versions only
}

TEST(GainMapJpeg, ExiftoolReadsTheIndex) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "WebAssembly runs no other programs";
#endif
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  const Scene s = scene(64, 48);
  auto file = encode_gain_map_jpeg({s.hdr, s.w, s.h}, {s.sdr, s.w, s.h, 3}, GainMapSpace::srgb, {85}, {});
  ASSERT_TRUE(file);
  // The process ID in the name keeps concurrent runs apart.
  const auto path = std::filesystem::temp_directory_path() / ("pm_gain_map_" + std::to_string(::getpid()) + ".jpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file->data()), std::streamsize(file->size()));
  std::string out;
  if (FILE* f = ::popen(("exiftool -validate -warning -error -NumberOfImages -MPImageLength -a -s " + path.string() +
                         " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  // The file is removed before any check, so a failing expectation leaves nothing behind.
  std::filesystem::remove(path);
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  // The spacing matters. With -s, exiftool pads tag names to a fixed column.
  EXPECT_NE(out.find("NumberOfImages                  : 2"), std::string::npos) << out;
  // The map's size comes from our own index and must equal what exiftool reports.
  auto images = read_mp_index(*scan_jpeg(file.value())->mpf, scan_jpeg(file.value())->mpf_offset, file->size());
  ASSERT_TRUE(images);
  EXPECT_NE(out.find("MPImageLength                   : " + std::to_string((*images)[1].size)), std::string::npos) << out;
}

TEST(GainMapJpeg, SdrIsLinearisedWithTheSpaceCurve) {
  // Each space's own curve makes an HDR render equal to the linear SDR a map of zeros.
  struct Case {
    GainMapSpace space;
    // Plain function pointers, which the capture-less lambdas below convert to.
    double (*linear)(double);
  } cases[] = {
      {GainMapSpace::srgb, srgb_linear},
      {GainMapSpace::display_p3, srgb_linear},
      {GainMapSpace::adobe_rgb, [](double v) { return std::pow(v, 2.19921875); }},
      {GainMapSpace::pro_photo, [](double v) { return std::pow(v, 1.8); }},
      {GainMapSpace::rec2020,
       [](double v) { return v < 0.081242858 ? v / 4.5 : std::pow((v + 0.099296826809) / 1.099296826809, 1 / 0.45); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.space));
    const Bytes sdr(4 * 4, 0);
    Bytes grey(4 * 4);
    std::vector<float> hdr(4 * 4 * 3);
    for (size_t i = 0; i < grey.size(); ++i) {
      // Sixteen levels from 20 to 245 in steps of 15, so each curve is tested along its range.
      grey[i] = uint8_t(20 + 15 * i);
      for (int k = 0; k < 3; ++k) hdr[i * 3 + size_t(k)] = float(c.linear(grey[i] / 255.0));
    }
    // The parameters are in the order scale, gamma, then the two offsets.
    auto map = compute_gain_map({hdr, 4, 4}, {grey, 4, 4, 1}, c.space, {1, 1.0, 1.0 / 64, 1.0 / 64});
    ASSERT_TRUE(map) << message(map.error());
    EXPECT_NEAR(map->min, 0, 1e-9);
    // Even with equal renders the maximum comes out as 0.0001, not 0, so the map's range is never
    // empty.
    EXPECT_NEAR(map->max, 0.0001, 1e-9);
    for (uint8_t v : map->samples) EXPECT_LE(v, 1);
  }
}

TEST(GainMapJpeg, RangeRulesAndUndefinedRatios) {
  // A 4 × 2 picture, map scale 2: block 0 gains a stop, block 1 loses one
  // except a pixel whose ratio is undefined (negative light), which is left out.
  Bytes grey(8, 188);
  // o is the 1/64 offset added to both SDR and HDR light.
  const float base = float(srgb_linear(188 / 255.0)), o = 1.0f / 64;
  std::vector<float> hdr(8 * 3);
  for (size_t i = 0; i < 8; ++i) {
    const bool left = i % 4 < 2;
    // Left: (2·base + o + o)/(base + o) = 2, which is +1 stop. Right: ((base − o)/2 + o)/(base +
    // o) = 1/2, which is −1 stop.
    for (int k = 0; k < 3; ++k) hdr[i * 3 + size_t(k)] = left ? 2 * base + o : (base - o) / 2;
  }
  // Pixel 3 is row 0, x = 3, in the right block. Its negative HDR light gives no usable ratio.
  for (int k = 0; k < 3; ++k) hdr[3 * 3 + size_t(k)] = -10;
  auto map = compute_gain_map({hdr, 4, 2}, {grey, 4, 2, 1}, GainMapSpace::srgb, {});
  ASSERT_TRUE(map);
  // The default scale is 2, so 4 × 2 pixels give 2 × 1 map samples.
  ASSERT_EQ(map->samples.size(), 2u);
  EXPECT_NEAR(map->min, -1, 1e-6);
  EXPECT_NEAR(map->max, 1, 1e-6);
  // Block 0 is at the maximum, so it stores 255. Block 1 is at the minimum, so it stores 0.
  EXPECT_EQ(map->samples[0], 255);
  EXPECT_EQ(map->samples[1], 0);

  // Gamma 2 stores the square root of the normalised value.
  auto gamma = compute_gain_map({hdr, 4, 2}, {grey, 4, 2, 1}, GainMapSpace::srgb, {4, 2.0, o, o});
  ASSERT_TRUE(gamma);
  // Scale 4 reduces the 4 × 2 picture to a single sample.
  ASSERT_EQ(gamma->samples.size(), 1u);
  EXPECT_EQ(gamma->min, 0);  // the minimum is never above 0
}

TEST(GainMapJpeg, Refusals) {
  const Scene s = scene(8, 8);
  // 10 floats against the 8 × 8 × 3 = 192 that the stated size requires.
  const std::vector<float> short_hdr(10);
  struct Case {
    HdrPixels hdr;
    JpegPixels sdr;
    GainMapParams params;
    const char* text;
  } cases[] = {
      {{{}, 8, 8}, {s.sdr, 8, 8, 3}, {}, "encode error: HDR export needs a float HDR render"},
      {{s.hdr, 8, 8}, {s.sdr, 4, 16, 3}, {}, "encode error: HDR and SDR renders differ in size"},
      {{s.hdr, 8, 8}, {s.sdr, 8, 8, 3}, {3, 1, 0.1, 0.1},
       "encode error: gain map: scale must be 1, 2 or 4, gamma and offset positive"},
      {{s.hdr, 8, 8}, {s.sdr, 8, 8, 3}, {2, 0, 0.1, 0.1},
       "encode error: gain map: scale must be 1, 2 or 4, gamma and offset positive"},
      {{s.hdr, 8, 8}, {s.sdr, 8, 8, 3}, {2, 1, 0.1, 0}, "encode error: gain map: scale must be 1, 2 or 4, gamma and offset positive"},
      {{short_hdr, 8, 8}, {s.sdr, 8, 8, 3}, {}, "encode error: gain map: SDR and HDR renditions must match the image size"},
  };
  for (const Case& c : cases) {
    // The parameters follow the quality and metadata arguments, which are left empty here.
    auto file = encode_gain_map_jpeg(c.hdr, c.sdr, GainMapSpace::srgb, {}, {}, c.params);
    ASSERT_FALSE(file);
    EXPECT_EQ(message(file.error()), c.text);
  }
  JpegMetadata broken;
  // A well-formed-looking packet with no rdf:RDF element is refused.
  broken.xmp = {'<', 'x', '/', '>'};
  auto file = encode_gain_map_jpeg({s.hdr, 8, 8}, {s.sdr, 8, 8, 3}, GainMapSpace::srgb, {}, broken);
  ASSERT_FALSE(file);
  EXPECT_EQ(message(file.error()), "encode error: the photo's XMP packet has no rdf:RDF element");
}

}  // namespace
}  // namespace pm::codecs
