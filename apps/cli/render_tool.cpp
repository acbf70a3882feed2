/*
 * Implements the `render` verb. run_render_tool parses the options and checks them against the
 * output extension. It then loads a file, or builds a demonstration scene, and merges the settings
 * record over the defaults. With `--hdr`, encode_hdr_render makes a float render at the settings'
 * headroom, plus an 8-bit SDR render when the output is JPEG, and hands both to the HDR encoder.
 * Otherwise one render, in a pixel format chosen by the extension, goes to encode_rendered or
 * encode_pfm. Argument problems go through usage, other problems through failed, and success
 * prints the output path with its pixel size.
 */
#include "apps/cli/render_tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstdio>

#include "apps/cli/file_io.h"
#include "apps/cli/picture_files.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "codecs/encode.h"
#include "codecs/encode_hdr.h"
#include "develop/groups.h"
#include "pipeline/demo_scene.h"
#include "pipeline/output_profile.h"
#include "pipeline/render.h"
#include "source/render_input.h"
#include "source/source_picture.h"

namespace pm::cli {
namespace {

// Printed after the message of every usage error.
const char* kRenderUsage =
    "usage: photonmill render FILE -o OUT.png|OUT.tiff|OUT.psd|OUT.webp|OUT.pfm|OUT.jpg [--quality N] [--settings JSON] "
    "[--long-edge N] [--draft] [--hdr]\n"
    "       photonmill render --demo-scene N -o OUT.png|OUT.tiff|OUT.psd|OUT.webp|OUT.pfm|OUT.jpg [--quality N] [--settings JSON] "
    "[--long-edge N] [--draft] [--hdr]\n"
    "  --hdr: HDR output (JPEG with a gain map, PQ PNG or float TIFF) at the settings' HDR headroom\n";

int usage(const std::string& text) { return cli::usage_error(text, kRenderUsage); }

int failed(const std::string& text) { return cli::failure(text); }

// Everything after the last dot, lowercased; for example "Out.JPG" gives "jpg", and a name without
// a dot gives "".
std::string lower_extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  return to_lower(path.substr(dot + 1));
}

// A read error or a decode error is passed on unchanged; the draft flag and the file's base name
// go to the decoder.
Result<RenderInput> load_file(const std::string& path, bool draft) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  SourceOptions options;
  options.draft = draft;
  auto source = load_source(bytes.value(), base_name(path), options);
  if (!source) return source.error();
  return render_input(std::move(source.value()));
}

// Empty text gives the default settings. Text starting with '{' is parsed as inline JSON; anything
// else is a path to a file holding the record. The object is merged over the defaults, so any key
// it leaves out keeps its default value.
Result<develop::DevelopSettings> read_settings(const std::string& text) {
  if (text.empty()) return develop::DevelopSettings{};
  Json partial;
  std::string source = text;
  if (!text.empty() && text[0] != '{') {  // a file holding the record
    auto bytes = read_file(text);
    if (!bytes) return bytes.error();
    source.assign(bytes->begin(), bytes->end());
  }
  auto parsed = parse_json(source);
  if (!parsed) return fail("`--settings` is not JSON: " + parsed.error().text);
  partial = std::move(parsed.value());
  // Valid JSON that is not an object, such as an array or a number, is refused here.
  if (!partial.is_object()) return fail("`--settings` must be a JSON object");
  return develop::merge_settings(develop::DevelopSettings{}, partial);
}

// Through the same encoders as exports, with the sRGB profile: 16-bit PNG,
// TIFF (zip) and PSD, 8-bit JPEG (full chroma) and lossless WebP.
Result<std::vector<uint8_t>> encode_rendered(const pipeline::RenderedImage& img, const std::string& ext, int quality) {
  codecs::EncodePicture picture;
  picture.width = img.width;
  picture.height = img.height;
  picture.layout = codecs::EncodeLayout::rgb;
  // 16-bit renders are copied whole; any other render must hold 8-bit RGBA, and its alpha is
  // dropped.
  if (const auto* words = std::get_if<std::vector<uint16_t>>(&img.pixels)) {
    picture.type = codecs::EncodeSampleType::u16;
    picture.u16 = *words;
  } else {
    const auto& rgba = std::get<std::vector<uint8_t>>(img.pixels);
    picture.type = codecs::EncodeSampleType::u8;
    picture.u8.resize(size_t(img.width) * img.height * 3);
    // Pixel i's RGBA starts at byte i*4 and its RGB at byte i*3; for example pixel 2 reads bytes
    // 8..10 and writes bytes 6..8.
    for (size_t i = 0, n = size_t(img.width) * img.height; i < n; ++i) std::copy_n(&rgba[i * 4], 3, &picture.u8[i * 3]);
  }
  codecs::EncodeOptions options;
  // Any extension not listed, including "tif" and "tiff", falls through to TIFF; run_render_tool
  // has already refused all other extensions.
  options.format = ext == "png"                     ? codecs::EncodeFormat::png
                   : ext == "psd"                   ? codecs::EncodeFormat::psd
                   : ext == "webp"                  ? codecs::EncodeFormat::webp
                   : ext == "jpg" || ext == "jpeg" ? codecs::EncodeFormat::jpeg
                                                    : codecs::EncodeFormat::tiff;
  options.quality = quality;
  options.tiff_compression = codecs::TiffCompression::zip;
  codecs::EncodeMetadata metadata;
  // WebP carries no ICC profile; every other format embeds the sRGB output profile.
  if (options.format != codecs::EncodeFormat::webp) metadata.icc = pipeline::output_profile(pipeline::OutputSpace::srgb);
  return codecs::encode(picture, options, metadata);
}

// Moves the float pixels out of `img`, which is why `img` is not const; 8-bit RGBA is stripped to
// RGB instead, as in encode_rendered.
codecs::EncodePicture rgb_picture(pipeline::RenderedImage& img) {
  codecs::EncodePicture picture;
  picture.width = img.width;
  picture.height = img.height;
  if (auto* floats = std::get_if<std::vector<float>>(&img.pixels)) {
    picture.type = codecs::EncodeSampleType::f32;
    picture.f32 = std::move(*floats);
  } else {
    const auto& rgba = std::get<std::vector<uint8_t>>(img.pixels);
    picture.u8.resize(size_t(img.width) * img.height * 3);
    for (size_t i = 0, n = size_t(img.width) * img.height; i < n; ++i) std::copy_n(&rgba[i * 4], 3, &picture.u8[i * 3]);
  }
  return picture;
}

// The HDR render at the settings' headroom (sRGB; Rec. 2020 for PNG) and, for
// a JPEG's base, the SDR render of the same frame. Gives the bytes and the size.
Result<std::pair<std::vector<uint8_t>, std::array<uint32_t, 2>>> encode_hdr_render(
    const RenderInput& source, const develop::DevelopSettings& settings, const std::string& ext, uint32_t long_edge,
    bool draft, int quality) {
  const bool png = ext == "png", jpeg = ext == "jpg" || ext == "jpeg";
  pipeline::RenderRequest request;
  request.quality = draft ? pipeline::Quality::draft : pipeline::Quality::full;
  // The same value goes to width and height; it is 0 when `--long-edge` was not given.
  request.width = request.height = long_edge;
  request.space = png ? pipeline::OutputSpace::rec2020 : pipeline::OutputSpace::srgb;
  request.format = pipeline::PixelFormat::floatHdr;
  // Negative max_ev is clamped to 0, so the headroom is at least 1; for example max_ev 3 gives 8,
  // and max_ev -1 gives 1.
  request.headroom = std::exp2(std::max(settings.hdr.max_ev, 0.0));
  auto rendered = pipeline::render(source.image, source.descriptor, settings, request);
  if (!rendered) return rendered.error();
  const codecs::EncodePicture picture = rgb_picture(rendered.value());
  std::optional<codecs::EncodePicture> sdr;
  // Only a JPEG gets a base image: the same request is rendered again as 8-bit at headroom 1. PNG
  // and TIFF pass a null SDR picture.
  if (jpeg) {
    request.format = pipeline::PixelFormat::rgba8;
    request.headroom = 1;
    auto base = pipeline::render(source.image, source.descriptor, settings, request);
    if (!base) return base.error();
    sdr = rgb_picture(base.value());
  }
  codecs::HdrEncodeOptions options;
  options.format = png ? codecs::EncodeFormat::png : jpeg ? codecs::EncodeFormat::jpeg : codecs::EncodeFormat::tiff;
  options.quality = quality;
  options.tiff_compression = codecs::TiffCompression::zip;
  options.space = png ? codecs::GainMapSpace::rec2020 : codecs::GainMapSpace::srgb;
  codecs::EncodeMetadata metadata;
  // JPEG embeds the gamma sRGB profile, while PNG and TIFF embed the linear sRGB profile.
  metadata.icc = jpeg ? pipeline::output_profile(pipeline::OutputSpace::srgb)
                      : pipeline::linear_output_profile(pipeline::OutputSpace::srgb);
  auto bytes = codecs::encode_hdr(picture, sdr ? &*sdr : nullptr, options, metadata);
  if (!bytes) return bytes.error();
  // The reported size is that of the HDR picture.
  return std::pair{std::move(bytes.value()), std::array<uint32_t, 2>{picture.width, picture.height}};
}

// Requires float pixels, which it copies into a WorkingPicture for the PFM writer.
std::vector<uint8_t> encode_pfm(const pipeline::RenderedImage& img) {
  WorkingPicture p;
  p.width = img.width;
  p.height = img.height;
  p.rgb = std::get<std::vector<float>>(img.pixels);
  return cli::encode_pfm(p);
}

}  // namespace

bool is_render_tool(const std::string& verb) { return verb == "render"; }

// Options may appear in any order. A later repeat of the same option overwrites the earlier value.
int run_render_tool(const std::vector<std::string>& args) {
  std::string file, out, settings_text;
  int scene = 0;
  uint32_t long_edge = 0;
  int quality = 0;  // 0: not given
  bool draft = false, hdr = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances `i` past the option's argument; returns null when the option is the last argument.
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "-o") {
      const std::string* v = value();
      if (!v) return usage("`-o` needs a file");
      out = *v;
    } else if (a == "--settings") {
      const std::string* v = value();
      if (!v) return usage("`--settings` needs a JSON record");
      settings_text = *v;
    } else if (a == "--long-edge") {
      const std::string* v = value();
      char* end = nullptr;
      // The `*end != 0` test rejects trailing text such as "12px". An empty value parses to 0 and
      // fails the range check.
      const long n = v ? std::strtol(v->c_str(), &end, 10) : 0;
      if (!v || *end != 0 || n < 1 || n > 65535) return usage("`--long-edge` must be 1 to 65535");
      long_edge = uint32_t(n);
    } else if (a == "--quality") {
      const std::string* v = value();
      char* end = nullptr;
      const long n = v ? std::strtol(v->c_str(), &end, 10) : 0;
      if (!v || *end != 0 || n < 1 || n > 100) return usage("`--quality` must be 1 to 100");
      quality = int(n);
    } else if (a == "--demo-scene") {
      const std::string* v = value();
      char* end = nullptr;
      const long n = v ? std::strtol(v->c_str(), &end, 10) : 0;
      // The upper bound is kDemoSceneCount.
      if (!v || *end != 0 || n < 1 || n > pipeline::kDemoSceneCount) return usage("`--demo-scene` must be 1 to 24");
      scene = int(n);
    } else if (a == "--draft") {
      draft = true;
    } else if (a == "--hdr") {
      hdr = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option `" + a + "`");
    } else if (file.empty()) {
      file = a;
    } else {
      return usage("too many arguments");
    }
  }
  // Exactly one source is required: giving both FILE and a scene is rejected, and so is giving
  // neither.
  if (file.empty() == (scene == 0)) return usage("give FILE or `--demo-scene N`");
  if (out.empty()) return usage("missing `-o OUT`");
  const std::string ext = lower_extension(out);
  const bool jpeg = ext == "jpg" || ext == "jpeg";
  // JPEG and WebP are rendered as 8-bit; PNG, TIFF and PSD as 16-bit.
  const bool eight_bit = jpeg || ext == "webp";
  if (ext != "png" && ext != "pfm" && ext != "tiff" && ext != "tif" && ext != "psd" && ext != "webp" && !jpeg)
    return usage("OUT must end in .png, .tiff, .psd, .webp, .pfm or .jpg");
  // `--quality` applies only to JPEG; when it is not given, 90 is used further down.
  if (quality != 0 && !jpeg) return usage("`--quality` is for JPEG output");
  // HDR output is written only to JPEG, PNG or TIFF.
  if (hdr && (ext == "psd" || ext == "webp" || ext == "pfm")) return usage("`--hdr` writes .jpg, .png or .tif files");

  auto settings = read_settings(settings_text);
  if (!settings) return failed(settings.error().text);
  RenderInput source;
  if (scene > 0) {
    // A scene is built at the long edge capped at 8192, or at 3000 when none was given, and is
    // marked scene-referred.
    auto picture = pipeline::demo_scene(scene, long_edge > 0 ? std::min<uint32_t>(long_edge, 8192) : 3000);
    if (!picture) return failed(picture.error().text);
    source.image = std::move(picture.value());
    source.descriptor.scene_referred = true;
  } else {
    auto loaded = load_file(file, draft);
    if (!loaded) return failed(loaded.error().text);
    source = std::move(loaded.value());
  }

  if (hdr) {
    // `--hdr` turns HDR on whatever the settings record says.
    settings->hdr.enabled = true;
    auto bytes = encode_hdr_render(source, settings.value(), ext, long_edge, draft, quality != 0 ? quality : 90);
    if (!bytes) return failed(bytes.error().text);
    if (auto written = write_file(out, bytes->first); !written) return failed(written.error().text);
    std::printf("%s: %ux%u\n", out.c_str(), bytes->second[0], bytes->second[1]);
    return 0;
  }

  pipeline::RenderRequest request;
  request.quality = draft ? pipeline::Quality::draft : pipeline::Quality::full;
  request.width = request.height = long_edge;
  // PFM gets float output, using the HDR form when the settings enable HDR; JPEG and WebP get
  // 8-bit; PNG, TIFF and PSD get 16-bit.
  request.format = ext == "pfm" ? (settings->hdr.enabled ? pipeline::PixelFormat::floatHdr : pipeline::PixelFormat::floatSdr)
                   : eight_bit  ? pipeline::PixelFormat::rgba8
                                : pipeline::PixelFormat::rgb16;
  // When HDR comes from the settings without `--hdr`, the headroom is fixed at 16 instead of the
  // 2^max_ev used by the `--hdr` path.
  if (settings->hdr.enabled) request.headroom = 16;
  auto rendered = pipeline::render(source.image, source.descriptor, settings.value(), request);
  if (!rendered) return failed(rendered.error().text);

  // This starting value is always overwritten by one of the two encoders.
  Result<std::vector<uint8_t>> bytes = std::vector<uint8_t>{};
  if (ext == "pfm") bytes = encode_pfm(rendered.value());
  else bytes = encode_rendered(rendered.value(), ext, quality != 0 ? quality : 90);
  if (!bytes) return failed(bytes.error().text);
  if (auto written = write_file(out, bytes.value()); !written) return failed(written.error().text);
  // Prints the rendered size, for example "out.png: 3000x2000".
  std::printf("%s: %ux%u\n", out.c_str(), rendered->width, rendered->height);
  return 0;
}

}  // namespace pm::cli
