// The export options record (validation texts, defaults, saved order, presets),
// the output size and output sharpening.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "engine/export/export_options.h"
#include "engine/export/export_size.h"
#include "pipeline/output_profile.h"
#include "pipeline/output_sharpen.h"

namespace pm {
namespace {

// Returns "" when the options are valid, otherwise the refusal text.
std::string refusal(const char* params_text) {
  auto options = read_export_options(Json::parse(params_text));
  return options.ok() ? "" : options.error().text;
}

// Each bad parameter gets its own exact refusal text, naming the key and its allowed values or
// range.
TEST(ExportOptions, ValidationTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"quality":0})", "`quality` must be an integer 1..100"},
      {R"({"quality":90.5})", "`quality` must be an integer 1..100"},
      {R"({"startNumber":1000000})", "`startNumber` must be an integer 0..999999"},
      {R"({"limitKb":-1})", "`limitKb` must be a number 0..1000000000"},
      {R"({"format":"gif"})", "`format` must be one of jpeg|png|tiff|webp|avif|jxl|dng|original"},
      {R"({"colorSpace":"p3"})", "`colorSpace` must be one of srgb|displayP3|adobeRgb|proPhoto|rec2020"},
      {R"({"dngCompression":"zip"})", "`dngCompression` must be one of lossless|deflate|uncompressed|lossy"},
      {R"({"conflict":"replace"})", "`conflict` must be one of unique|overwrite|skip"},
      {R"({"bitDepth":12})", "`bitDepth` must be 8, 10, 16 or 32"},
      {R"({"format":"png","bitDepth":10})", "`bitDepth` must be 8 or 16 for png"},
      {R"({"bitDepth":32,"format":"psd"})", "`bitDepth` must be 8 or 16 for psd"},
      {R"({"format":"jpeg","bitDepth":16})", "`bitDepth` must be 8 for jpeg"},
      {R"({"naming":7})", "`naming` must be a string"},
      {"{\"subfolder\":\"a\\u0000b\"}", "`subfolder` can't contain a NUL character"},
      {R"({"removeLocation":"yes"})", "`removeLocation` must be true or false"},
      {R"({"resize":5})", "`resize` must be an object {mode, value, height?, dontEnlarge?}"},
      {R"({"watermark":5})",
       "`watermark` must be text or an object {text, vertical, size, opacity, anchor, insetX, insetY, inset, "
       "rotation, color, shadow, image, imageWidth}"},
      {R"({"watermark":{"size":0.9}})", "`watermark.size` must be a number 0.005..0.5 (fraction of the short edge)"},
      {R"({"watermark":{"opacity":2}})", "`watermark.opacity` must be a number 0..1 (0 = invisible, 1 = solid)"},
      {R"({"watermark":{"imageWidth":0}})",
       "`watermark.imageWidth` must be a number 0.01..1 (fraction of the photo's width)"},
      {R"({"watermark":{"anchor":"middle"}})",
       "`watermark.anchor` must be one of topLeft|top|topRight|left|center|right|bottomLeft|bottom|bottomRight"},
      {R"({"watermark":{"rotation":45}})", "`watermark.rotation` must be 0, 90, 180 or 270 (degrees clockwise)"},
      {R"({"watermark":{"color":[0,0,300]}})", "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)"},
      {R"({"watermark":{"shadow":1}})", "`watermark.shadow` must be true or false"},
      {R"({"watermark":{"opactiy":1}})", "unknown watermark key `opactiy` (did you mean `opacity`?)"},
  };
  // The parameters text is printed with any failing comparison, so each case is identified.
  for (const auto& [params, text] : cases) EXPECT_EQ(refusal(params), text) << params;
}

// The default options serialize their keys in a fixed order. Options read from JSON serialize back
// to the same JSON.
TEST(ExportOptions, DefaultsSavedOrderAndRoundTrip) {
  const Json defaults = export_options_json({});
  std::vector<std::string> order;
  for (const auto& [key, _] : defaults.items()) order.push_back(key);
  const std::vector<std::string> saved{"format",          "quality",   "resize",         "ppi",          "limitKb",
                                       "sharpen",         "sharpenAmount", "naming",     "startNumber",  "destinationMode",
                                       "subfolder",       "conflict",  "tiffCompression", "dngCompression", "metadata",
                                       "removeLocation",  "watermark", "colorSpace",     "bitDepth",     "hdr",
                                       "jxlLossless",     "jxlEffort", "jxlProgressive", "addToPhotos",  "photosAlbum",
                                       "hdrTransfer"};
  EXPECT_EQ(order, saved);
  EXPECT_EQ(defaults["quality"], 90);
  EXPECT_EQ(defaults["ppi"], 240);
  EXPECT_EQ(defaults["naming"], "{name}");
  EXPECT_EQ(defaults["tiffCompression"], "zip");
  // bitDepth is null by default, meaning the depth follows from the format.
  EXPECT_TRUE(defaults["bitDepth"].is_null());

  // A plain-text watermark takes the documented defaults; what is written reads back the same.
  auto read = read_export_options(Json::parse(
      R"({"format":"tiff","watermark":"© Ana","resize":{"mode":"dimensions","value":3000,"height":2000},"limitKb":300})"));
  ASSERT_TRUE(read.ok()) << read.error().text;
  // A plain string is accepted as the watermark text, and every other watermark field takes the
  // default checked below.
  ASSERT_TRUE(read->watermark);
  const WatermarkSpec& w = *read->watermark;
  EXPECT_EQ(w.color, (std::array<int, 3>{255, 255, 255}));
  EXPECT_DOUBLE_EQ(w.opacity, 0.7);
  EXPECT_DOUBLE_EQ(w.size, 0.035);
  EXPECT_EQ(w.anchor, WatermarkAnchor::bottomRight);
  EXPECT_DOUBLE_EQ(w.inset_x, 0.025);
  EXPECT_TRUE(w.shadow);
  // TIFF with no bitDepth given is written at 16 bits.
  EXPECT_EQ(output_depth(*read), 16);
  auto again = read_export_options(export_options_json(*read));
  ASSERT_TRUE(again.ok()) << again.error().text;
  // Writing, reading and writing again must give the same JSON.
  EXPECT_EQ(export_options_json(*again), export_options_json(*read));
}

// An unknown key gets a suggestion of a close known name, which also catches differences of letter
// case. A key close to none lists the accepted names instead.
TEST(ExportOptions, UnknownParametersSuggestTheClosestName) {
  const auto names = export_parameter_names();
  EXPECT_EQ(unknown_member(Json::parse(R"({"qualty":80})"), names), "unknown parameter `qualty` (did you mean `quality`?)");
  EXPECT_EQ(unknown_member(Json::parse(R"({"LongEdge":80})"), names),
            "unknown parameter `LongEdge` (did you mean `longEdge`?)");
  const auto far = unknown_member(Json::parse(R"({"zzzzzzzzzzzz":1})"), names);
  ASSERT_TRUE(far);
  // rfind(..., 0) finds the text only at position 0, which tests that the message starts with it.
  EXPECT_EQ(far->rfind("unknown parameter `zzzzzzzzzzzz` (one of format, quality, ", 0), 0u) << *far;
  // ids and fit are known names, so nothing is reported. The value of fit is not checked here.
  EXPECT_FALSE(unknown_member(Json::parse(R"({"ids":[1],"format":"png","fit":"WIDTHHEIGHT"})"), names));
}

TEST(ExportOptions, BuiltinPresetsComeInOrderAndLargeIsFullSize) {
  std::vector<std::string> names;
  for (const auto& p : builtin_export_presets()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"JPEG (Small)", "JPEG (Large)", "Original + Settings", "DNG"}));
  ExportOptions large;
  // The resize shortcuts of the "JPEG (Large)" preset leave resize unset, so it exports at full
  // size.
  ASSERT_TRUE(apply_resize_shortcuts(builtin_export_presets()[1].params, large).ok());
  EXPECT_FALSE(large.resize);
  ExportOptions small;
  ASSERT_TRUE(apply_resize_shortcuts(builtin_export_presets()[0].params, small).ok());
  ASSERT_TRUE(small.resize);
  // The small preset limits a 6000x4000 photo to 2048 on its long edge.
  EXPECT_EQ(output_size(6000, 4000, small.resize).width, 2048u);
}

// Each case turns resize shortcuts into a resize and sizes a photo w×h with it, checking the
// output's width and height.
TEST(ExportSize, ModesCapsAndClamps) {
  struct Case {
    const char* shortcut;
    uint32_t w, h;
    uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {R"({"longEdge":2048})", 6000, 4000, 2048, 1365},
      {R"({"width":3000,"height":2000})", 4000, 6000, 2000, 3000},
      {R"({"width":3000,"height":2000,"fit":"WidthHeight"})", 4000, 6000, 1333, 2000},
      {R"({"percent":50000})", 2000, 2000, 22627, 22627},
      {R"({})", 1, 100000, 1, 65535},
      {R"({"shortEdge":1000})", 6000, 4000, 1500, 1000},
      {R"({"megapixels":6})", 6000, 4000, 3000, 2000},
      {R"({"longEdge":9000,"dontEnlarge":true})", 6000, 4000, 6000, 4000},
      {R"({"height":10})", 6000, 4000, 15, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortcut);
    ExportOptions o;
    ASSERT_TRUE(apply_resize_shortcuts(Json::parse(c.shortcut), o).ok());
    const OutputSize size = output_size(c.w, c.h, o.resize);
    EXPECT_EQ(size.width, c.want_w);
    EXPECT_EQ(size.height, c.want_h);
  }
  ExportOptions o;
  // A percent of 0 is refused by apply_resize_shortcuts itself, before any size is worked out.
  auto bad = apply_resize_shortcuts(Json::parse(R"({"percent":0})"), o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "`percent` must be a number greater than 0");
}

// Sharpening a step edge must overshoot on both sides of the edge, leave the flat ends as they are
// and never change alpha.
TEST(OutputSharpen, ScreenStandardOnARowAndEdgesAndAlphaKept) {
  // Three identical rows, so the column pass changes nothing; 8-bit scale.
  const float row[5] = {100, 100, 200, 200, 200};
  std::vector<float> rgba;
  for (int y = 0; y < 3; ++y)
    for (float v : row) rgba.insert(rgba.end(), {v, v, v, 77});
  // Arguments: a 5x3 image with 4 channels, the screen/standard kernel, and 255 as the full-scale
  // value.
  pipeline::output_sharpen(rgba, 5, 3, 4,
                           pipeline::sharpen_kernel(pipeline::SharpenMedium::screen, pipeline::SharpenStrength::standard),
                           255);
  // At the 100→200 step, the dark side drops by 12 to 88 and the bright side rises by 12 to 212.
  const float want[5] = {100, 88, 212, 200, 200};
  for (int x = 0; x < 5; ++x) {
    // 4 * 5 is the start of the middle row, which has a row on each side for the column pass.
    EXPECT_EQ(std::lround(rgba[size_t(4 * 5 + x * 4)]), want[x]) << x;
    EXPECT_EQ(rgba[size_t(x * 4 + 3)], 77);
  }
  // Too small to sharpen: unchanged.
  std::vector<float> tiny{0, 0, 0, 255, 255, 255};
  // A 2x1 image with 3 channels is below the size that is sharpened, so it is left as it is.
  pipeline::output_sharpen(tiny, 2, 1, 3, {0.5f, 1}, 255);
  EXPECT_EQ(tiny, (std::vector<float>{0, 0, 0, 255, 255, 255}));
  const auto matte = pipeline::sharpen_kernel(pipeline::SharpenMedium::matte, pipeline::SharpenStrength::high);
  EXPECT_FLOAT_EQ(matte.strength, 0.9f);
  EXPECT_EQ(matte.radius, 2);
}

// The embedded profiles read back, in the colour engine, as their spaces:
// white is white, and mid-grey lands where the space's transfer curve puts it.
TEST(OutputProfile, EachSpaceReadsBackWithItsWhiteAndCurve) {
  using pipeline::OutputSpace;
  // For each output space, the CIE L* that mid-grey 0.5 is expected to reach.
  const std::pair<OutputSpace, double> cases[] = {{OutputSpace::srgb, 53.39},     {OutputSpace::displayP3, 53.39},
                                                  {OutputSpace::adobeRgb, 53.8},  {OutputSpace::proPhoto, 60.6},
                                                  {OutputSpace::rec2020, 58.0}};
  for (const auto& [space, grey_lightness] : cases) {
    SCOPED_TRACE(int(space));
    const auto& bytes = pipeline::output_profile(space);
    // The data must be larger than the 128-byte ICC header.
    ASSERT_GT(bytes.size(), 128u);
    // The same reference is returned each time, so the profile bytes are built once and kept.
    EXPECT_EQ(&bytes, &pipeline::output_profile(space));
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_TRUE(profile);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Converting to a Lab v4 profile with relative colorimetric intent maps each space's white to
    // L* 100.
    cmsHTRANSFORM t = cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(t);
    const double rgb[6] = {1, 1, 1, 0.5, 0.5, 0.5};
    cmsCIELab out[2];
    // Converts white and mid-grey in one call, three doubles each.
    cmsDoTransform(t, rgb, out, 2);
    EXPECT_NEAR(out[0].L, 100, 0.05);
    EXPECT_NEAR(out[0].a, 0, 0.05);
    EXPECT_NEAR(out[0].b, 0, 0.05);
    EXPECT_NEAR(out[1].L, grey_lightness, 0.3);
    // The transform and both profiles are freed by hand, because the lcms2 C API has no RAII.
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
  }
}

}  // namespace
}  // namespace pm
