// One photo through the export road to a file's bytes: sizes read back from the
// written file, and the metadata each level lets through as exiftool reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "codecs/decode.h"
#include "codecs/encode_hdr.h"
#include "codecs/jpeg_scan.h"
#include "codecs/mpf.h"
#include "engine/commands/develop_edit.h"
#include "pipeline/output_profile.h"
#include "pipeline/render.h"
#include "source/render_input.h"
#include "source/source_picture.h"
#include "engine/export/export_render.h"
#include "engine/session/engine.h"
#include "../codecs/test_files.h"

namespace pm {
namespace {

// Copies the test file's bytes unchanged, zero bytes included, into a string so they can be kept
// in the fixture's `files` map.
std::string read_text(const std::string& path) {
  const auto bytes = read_test_file(path);
  return {bytes.begin(), bytes.end()};
}

// Each test gets a fresh Engine whose catalog holds two photos: id 1 is the JPEG and id 2 is the
// DNG chart. Both are served from the in-memory `files` map rather than from disk.
class ExportRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp also keeps the test body from running, so no test runs against an
    // empty map.
    if (!have_test_data()) GTEST_SKIP() << kTestData << " not found; skipping";
    files["/photos/lens.jpg"] = read_text(kTestData + "debian-goexif/has-lens-info.jpg");
    files["/photos/chart.dng"] = read_text(kTestData + "github-tinydng/colorchart.dng");
    // The engine reads photo sources through this hook. A path missing from the map fails with a
    // message shaped like a missing-file error.
    e.read_outside_file = [this](const std::string& path) -> Result<std::string> {
      const auto it = files.find(path);
      if (it == files.end()) return fail(path + ": No such file or directory");
      return it->second;
    };
    std::vector<Change> added;
    PhotoId id = 0;
    // Ids are handed out in this order, and the tests rely on it: 1 is "/photos/lens.jpg" and 2 is
    // "/photos/chart.dng".
    for (const char* path : {"/photos/lens.jpg", "/photos/chart.dng"}) {
      Photo p;
      p.id = ++id;
      p.source = {Source::Type::file, path, 0};
      // substr(8) drops the eight characters of "/photos/", so "/photos/chart.dng" becomes
      // "chart.dng".
      p.file_name = std::string(path).substr(8);
      p.kind = p.file_name.ends_with(".dng") ? PhotoKind::raw : PhotoKind::image;
      p.file_size = files[path].size();
      // A std::hash of the file's bytes serves as the content hash, turned into a string.
      p.content_hash = std::to_string(std::hash<std::string>{}(files[path]));
      p.meta.copyright = "(c) Ana Reis 2026";
      p.meta.creator = "Ana Reis";
      p.meta.city = "Porto";
      added.push_back(op::AddPhoto{p});
    }
    // Both photos are added in one commit. An assertion failure here ends the test before its body
    // runs.
    ASSERT_TRUE(e.commit("Add Photos", std::move(added)).ok());
  }

  Engine e;
  std::map<std::string, std::string> files;
};

TEST_F(ExportRender, SizesDepthsAndFormatsReadBackFromTheWrittenFile) {
  struct Case {
    const char* options;
    PhotoId id;
    uint32_t long_edge;
    uint8_t depth;
  };
  // The PSD case sets no bitDepth and still expects 16, and the WebP case expects 8. The percent
  // case expects the JPEG's long edge at 40% to come out as 82.
  const Case cases[] = {
      {R"({"format":"png","bitDepth":16,"resize":{"mode":"longEdge","value":300}})", 2, 300, 16},
      {R"({"format":"png","bitDepth":8,"resize":{"mode":"longEdge","value":250},"sharpen":"matte"})", 2, 250, 8},
      {R"({"format":"tiff","bitDepth":32,"tiffCompression":"lzw","resize":{"mode":"longEdge","value":120}})", 1, 120, 32},
      {R"({"format":"psd","resize":{"mode":"percent","value":40},"colorSpace":"adobeRgb"})", 1, 82, 16},
      {R"({"format":"webp","resize":{"mode":"longEdge","value":64}})", 1, 64, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Options are parsed from JSON first, so a malformed option fails here rather than inside
    // encode_export.
    auto options = read_export_options(Json::parse(c.options));
    ASSERT_TRUE(options.ok()) << options.error().text;
    auto out = encode_export(e, c.id, *options);
    ASSERT_TRUE(out.ok()) << out.error().text;
    // Decoding the returned bytes checks what was really written, not what the export reports
    // about itself.
    auto decoded = codecs::decode(out->bytes);
    ASSERT_TRUE(decoded.ok()) << codecs::message(decoded.error());
    EXPECT_EQ(std::max(decoded->width, decoded->height), c.long_edge);
    // The reported width must match the file's, so callers can rely on out->width without
    // decoding.
    EXPECT_EQ(decoded->width, out->width);
    EXPECT_EQ(decoded->bit_depth, c.depth);
    // The output space's profile, except in WebP, which is written in sRGB only.
    EXPECT_EQ(decoded->icc.has_value(), options->format != ExportFormat::webp);
  }
  // Refusals before anything is rendered.
  for (const auto& [options, text] : std::vector<std::pair<const char*, const char*>>{
           {R"({"format":"original"})", "original export does not encode pixels"},
           {R"({"format":"avif"})", "AVIF encoding is not available in this build"},
           {R"({"format":"webp","colorSpace":"displayP3"})",
            "WebP exports are written in sRGB only: choose the sRGB colour space or another format"},
       }) {
    // read_export_options is dereferenced without a check, so each of these options must parse.
    // The refusal has to come from encode_export itself.
    auto out = encode_export(e, 1, *read_export_options(Json::parse(options)));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text, text);
  }
}

// The luminance sampling byte of a JPEG's SOF0 (0x11 full chroma, 0x22 halved both ways).
int luma_sampling(const std::vector<uint8_t>& jpeg) {
  // Scans from index 2, past the start marker, for the first baseline frame marker FF C0. From the
  // marker, the bytes are: 2 for the marker, 2 for the length, 1 for precision, 2 for height, 2
  // for width, 1 for the component count and 1 for the first component id. That puts the first
  // component's sampling byte at i + 11, and the loop bound keeps it in range.
  for (size_t i = 2; i + 12 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 11];
  // -1 when no FF C0 marker is found.
  return -1;
}

TEST_F(ExportRender, SizeLimitSearchesQualityWithHalvedChroma) {
  struct Case {
    const char* options;
    const char* error;
    int sampling;
  };
  // A null limit and a limit of 0 both mean no limit and give full chroma. The sampling value 0 is
  // never checked for the error case, because that case continues before the check.
  const Case cases[] = {
      {R"({"format":"jpeg","limitKb":1})", "cannot fit within 1 KB", 0},
      {R"({"format":"jpeg","limitKb":300})", nullptr, 0x22},
      {R"({"format":"jpeg","limitKb":null})", nullptr, 0x11},
      {R"({"format":"jpeg","limitKb":0})", nullptr, 0x11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Photo 2 is used because the chart is large enough that an unlimited export exceeds 300 KB.
    auto out = encode_export(e, 2, *read_export_options(Json::parse(c.options)));
    if (c.error) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.error().text;
    // The chart at quality 90 is larger than 300 KB unless the limit holds it.
    EXPECT_EQ(out->bytes.size() <= 300u * 1024, c.sampling == 0x22) << out->bytes.size();
    EXPECT_EQ(luma_sampling(out->bytes), c.sampling);
  }
}

TEST_F(ExportRender, DefaultJpegOfARawMatchesTheRenderToolWithinJpegError) {
  // What `photonmill render chart.dng -o chart.png` computes: the file's source
  // rendered at full size with default settings.
  const auto& raw = files["/photos/chart.dng"];
  // Loads the same bytes the engine reads, without going through the engine, to build an
  // independent reference.
  auto source = load_source(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()), "chart.dng");
  ASSERT_TRUE(source.ok()) << source.error().text;
  const RenderInput input = render_input(std::move(source.value()));
  pipeline::RenderRequest request;
  // rgba8 makes the reference four bytes per pixel, which the i * 4 indexing in psnr relies on.
  request.format = pipeline::PixelFormat::rgba8;
  auto reference = pipeline::render(input.image, input.descriptor, develop::DevelopSettings{}, request);
  ASSERT_TRUE(reference.ok()) << reference.error().text;
  const auto& expected = std::get<std::vector<uint8_t>>(reference->pixels);

  // PSNR of a JPEG's decoded samples (0..1, as stored) against the reference.
  auto psnr = [&](const std::vector<uint8_t>& jpeg) {
    auto decoded = codecs::decode(jpeg);
    EXPECT_TRUE(decoded.ok());
    // On a failed decode or a size mismatch, psnr returns 0 dB, so both later EXPECT_GT checks
    // fail.
    if (!decoded.ok() || decoded->width != reference->width || decoded->height != reference->height) return 0.0;
    double squared = 0;
    const size_t pixels = size_t(decoded->width) * decoded->height;
    for (size_t i = 0; i < pixels; ++i)
      for (int c = 0; c < 3; ++c) {
        // Decoded samples are 0..1 and are scaled to 0..255 to meet the 8-bit reference. The
        // reference's fourth byte, alpha, is skipped.
        const double d = double(decoded->rgb[i * 3 + c]) * 255 - expected[i * 4 + c];
        squared += d * d;
      }
    // PSNR is 10·log10(255² / mean squared error). For example, a mean squared error of 65 gives
    // 10·log10(1000.4), about 30.0 dB, the floor checked below.
    return 10 * std::log10(255.0 * 255.0 / (squared / double(pixels * 3)));
  };
  // The reference itself through the JPEG encoder: the error JPEG alone makes.
  codecs::EncodePicture picture;
  picture.width = reference->width;
  picture.height = reference->height;
  picture.u8.resize(size_t(picture.width) * picture.height * 3);
  // Copies three of every four reference bytes, dropping alpha to fill the RGB picture.
  for (size_t i = 0, o = 0; o < picture.u8.size(); i += 4, o += 3) std::copy_n(&expected[i], 3, &picture.u8[o]);
  // Encoding the reference directly with default arguments measures the loss that encoding alone
  // causes.
  auto alone = codecs::encode(picture, {}, {});
  ASSERT_TRUE(alone.ok());

  auto out = encode_export(e, 2, *read_export_options(Json::parse(R"({"format":"jpeg"})")));
  ASSERT_TRUE(out.ok()) << out.error().text;
  const double jpeg_error = psnr(*alone), exported = psnr(out->bytes);
  EXPECT_GT(jpeg_error, 30);
  // The export may be at most 0.25 dB worse than encoding alone. A larger gap means the export's
  // pixels differ from the render tool's before encoding.
  EXPECT_GT(exported, jpeg_error - 0.25) << "the export differs from the render by more than JPEG error";
}

bool contains(const std::vector<uint8_t>& bytes, std::string_view text) {
  // A plain byte search: the text counts wherever it appears in the file.
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST_F(ExportRender, HdrPhotosExportAsGainMapJpegPqOrHlgPngAndLinearFloatTiff) {
  auto settings = photo_settings(*e.catalog.photo(2));
  ASSERT_TRUE(settings.ok());
  settings->hdr.enabled = true;
  // exposure 1.5 pushes highlights above SDR white, so the HDR outputs have range beyond 1 to
  // encode.
  settings->hdr.max_ev = 2;
  settings->light.exposure = 1.5;  // highlights above SDR white
  ASSERT_TRUE(commit_develop(e, "HDR", {{2, *settings}}).ok());
  // Every call forces HDR on and a long edge of 101. The odd size makes the half-size gain map
  // round up: (101 + 1) / 2 = 51.
  auto hdr_export = [&](const char* text, PhotoId id = 2) {
    Json params = Json::parse(text);
    params["hdr"] = true;
    params["resize"] = Json{{"mode", "longEdge"}, {"value", 101}};
    return encode_export(e, id, *read_export_options(params));
  };

  // JPEG: the SDR base with a multi-picture index pointing at a grey map of
  // half the size, and the map's description in XMP and the ISO block.
  auto jpeg = hdr_export(R"({"format":"jpeg"})");
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().text;
  auto header = codecs::scan_jpeg(jpeg->bytes);
  ASSERT_TRUE(header.ok() && header->mpf);
  // Resolves the multi-picture index into image offsets and sizes within the file. Entry 1 is the
  // gain map.
  auto images = codecs::read_mp_index(*header->mpf, header->mpf_offset, jpeg->bytes.size());
  ASSERT_TRUE(images.ok()) << images.error().text;
  ASSERT_EQ(images->size(), 2u);
  // The subspan is taken from the whole file, so the entry's offset is absolute.
  auto map = codecs::decode(std::span(jpeg->bytes).subspan((*images)[1].offset, (*images)[1].size));
  ASSERT_TRUE(map.ok());
  EXPECT_TRUE(map->source_grey);
  EXPECT_EQ(map->width, (jpeg->width + 1) / 2);
  EXPECT_EQ(map->height, (jpeg->height + 1) / 2);
  EXPECT_TRUE(contains(jpeg->bytes, "hdrgm:Version"));
  EXPECT_TRUE(contains(jpeg->bytes, "urn:iso:std:iso:ts:21496:-1"));

  // PNG: 16-bit Rec. 2020 with cICP (primaries 9, PQ 16 or HLG 18) and no profile.
  for (const auto& [text, transfer] : {std::pair{R"({"format":"png"})", 16}, {R"({"format":"png","hdrTransfer":"hlg"})", 18}}) {
    auto png = hdr_export(text);
    ASSERT_TRUE(png.ok()) << png.error().text;
    auto decoded = codecs::decode(png->bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->bit_depth, 16);
    EXPECT_FALSE(decoded->icc);
    // cICP payload: primaries 9, the transfer code, matrix coefficients 0 (RGB) and full-range
    // flag 1. The payload is searched together with the chunk type, so these bytes must directly
    // follow it.
    const std::string cicp = std::string("cICP") + char(9) + char(transfer) + char(0) + char(1);
    EXPECT_TRUE(contains(png->bytes, cicp)) << text;
    // No iCCP chunk may be present at all; cICP alone describes the colour space.
    EXPECT_FALSE(contains(png->bytes, "iCCP"));
  }
  // SDR white at 203 cd/m²: PQ about 0.58, HLG 0.75.
  EXPECT_NEAR(codecs::pq_signal(1.0), 0.5807, 1e-3);
  const float white[3] = {1, 1, 1};
  double hlg[3];
  // hlg_signal takes three linear components and writes three signals. Only green is checked,
  // since white gives equal channels.
  codecs::hlg_signal(white, hlg);
  EXPECT_NEAR(hlg[1], 0.75, 2e-3);

  // TIFF: linear floats above 1 where the photo is brighter than SDR white, with
  // a linear profile.
  auto tiff = hdr_export(R"({"format":"tiff","colorSpace":"displayP3"})");
  ASSERT_TRUE(tiff.ok()) << tiff.error().text;
  auto decoded = codecs::decode(tiff->bytes);
  ASSERT_TRUE(decoded.ok()) << codecs::message(decoded.error());
  EXPECT_EQ(decoded->bit_depth, 32);
  ASSERT_TRUE(decoded->icc);
  // Byte-for-byte equality with the linear Display P3 profile: HDR TIFF carries the linear variant
  // of the chosen space's profile.
  EXPECT_EQ(*decoded->icc, pipeline::linear_output_profile(pipeline::OutputSpace::displayP3));

  auto psd = hdr_export(R"({"format":"psd"})");
  ASSERT_FALSE(psd.ok());
  EXPECT_EQ(psd.error().text,
            "HDR exports are written as JPEG (with a gain map), PNG or TIFF: choose one of them or turn HDR off");
  // A photo not edited in HDR exports as usual.
  auto sdr = hdr_export(R"({"format":"jpeg"})", 1);
  ASSERT_TRUE(sdr.ok());
  EXPECT_FALSE(contains(sdr->bytes, "hdrgm:Version"));
}

#ifndef __EMSCRIPTEN__
// The tags exiftool finds in a file, as "Group:Tag" names.
std::map<std::string, std::string> exiftool_tags(const std::vector<uint8_t>& bytes, const std::string& name) {
  // Prefixing the process id keeps parallel test processes from overwriting each other's temporary
  // file.
  const auto path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string output;
  // -j gives JSON, -G1 gives "Group:Tag" names, -a keeps duplicate tags, -n gives numeric values,
  // and -validate adds the Validate counts. If popen fails, output stays empty and an empty map is
  // returned.
  if (FILE* pipe = popen(("exiftool -j -G1 -a -n -validate -all '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  std::map<std::string, std::string> tags;
  // Parsing with exceptions off yields a discarded value on bad output, which fails is_array.
  const Json j = Json::parse(output, nullptr, false);
  if (!j.is_array() || j.empty()) return tags;
  // Non-string values are kept as their JSON text, so numbers are compared as strings.
  for (const auto& [key, value] : j[0].items()) tags[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return tags;
}

// Matches a tag by the end of its "Group:Tag" name. Keys starting with System:, File: or
// Composite: are skipped, because they describe the file on disk or values exiftool derives, not
// written metadata.
bool has_tag(const std::map<std::string, std::string>& tags, const std::string& suffix) {
  for (const auto& [key, _] : tags)
    if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        key.find("System:") != 0 && key.find("File:") != 0 && key.find("Composite:") != 0)
      return true;
  return false;
}

TEST_F(ExportRender, EachMetadataLevelLetsThroughExactlyItsFields) {
  // The test is skipped rather than failed where exiftool is missing.
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    const char* options;
    std::vector<const char*> present, absent;
  };
  // An absent entry with "=" only forbids that value. ":Orientation=6" may appear, but not with 6.
  // With metadata "none", the ICC profile's description must still be present.
  const Case cases[] = {
      {R"({"metadata":"all"})",
       {":Make", ":Model", ":ExposureTime", ":GPSLatitude", ":DateTimeOriginal", ":Copyright", ":Artist", ":City",
        ":Rights", ":ProfileDescription"},
       {":MakerNoteVersion", ":Orientation=6"}},
      {R"({"metadata":"all","removeLocation":true})",
       {":Make", ":DateTimeOriginal", ":Copyright"},
       {":GPSLatitude", ":GPSLongitude", ":City"}},
      {R"({"metadata":"allExceptCamera"})",
       {":DateTimeOriginal", ":Copyright", ":GPSLatitude"},
       {":Make", ":Model", ":ExposureTime", ":FNumber", ":ISO", ":LensModel", ":FocalLength"}},
      {R"({"metadata":"copyright"})",
       {":Copyright", ":Artist", ":Rights", ":Creator"},
       {":Make", ":DateTimeOriginal", ":GPSLatitude", ":City", ":ExposureTime"}},
      {R"({"metadata":"none"})", {":ProfileDescription"}, {":Make", ":Copyright", ":Rights", ":DateTimeOriginal"}},
  };
  for (const Case& c : cases)
    for (const char* format : {"tiff", "jpeg"}) {
    SCOPED_TRACE(testing::Message() << c.options << " " << format);
    Json params = Json::parse(c.options);
    params["format"] = format;
    params["bitDepth"] = 8;
    // exiftool's validation knows only the baseline TIFF compressions, not Deflate.
    params["tiffCompression"] = "lzw";
    // A 64 px long edge keeps each written file small.
    params["resize"] = Json{{"mode", "longEdge"}, {"value", 64}};
    auto out = encode_export(e, 1, *read_export_options(params));
    ASSERT_TRUE(out.ok()) << out.error().text;
    // The format name becomes the temporary file's extension.
    const auto tags = exiftool_tags(out->bytes, std::string("level.") + format);
    // exiftool finds nothing wrong with a JPEG ("errors warnings minor"); of a
    // TIFF it also asks what TIFF/EP wants of GPS (a processing method), which
    // the original may not have given.
    const std::string validate = tags.count("ExifTool:Validate") ? tags.at("ExifTool:Validate") : "";
    const std::string warning = tags.count("ExifTool:Warning") ? tags.at("ExifTool:Warning") : "";
    if (std::string(format) == "jpeg") {
      EXPECT_EQ(validate, "0 0 0") << warning;
    } else {
      // rfind("0 ", 0) == 0 is a prefix test: a TIFF must have zero errors, but warnings are
      // allowed.
      EXPECT_EQ(validate.rfind("0 ", 0), 0u) << warning;
    }
    // An empty map means exiftool gave nothing parseable. Stopping here keeps the absent checks
    // from passing vacuously.
    ASSERT_FALSE(tags.empty());
    for (const char* tag : c.present) EXPECT_TRUE(has_tag(tags, tag)) << tag;
    for (const char* tag : c.absent) {
      const std::string t = tag;
      // A tag with "=" is split into name and forbidden value, e.g. ":Orientation" and "6".
      if (const auto eq = t.find('='); eq != std::string::npos) {
        for (const auto& [key, value] : tags)
          if (key.ends_with(t.substr(0, eq))) {
            EXPECT_NE(value, t.substr(eq + 1)) << key;
          }
      } else {
        // Without "=", the tag may not appear in any written group.
        EXPECT_FALSE(has_tag(tags, t)) << t;
      }
    }
    }
}
#endif

}  // namespace
}  // namespace pm
