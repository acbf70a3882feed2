#include "apps/cli/render_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apps/cli/file_io.h"
#include "apps/cli/picture_files.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "codecs/encode_jpeg.h"
#include "develop/groups.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"
#include "source/render_input.h"
#include "source/source_picture.h"
#include "tiff/tiff.h"

namespace pm::cli {
namespace {

const char* kRenderUsage =
    "usage: photonmill render FILE -o OUT.png|OUT.tiff|OUT.pfm|OUT.jpg [--quality N] [--settings JSON] "
    "[--long-edge N] [--draft]\n"
    "       photonmill render --demo-scene N -o OUT.png|OUT.tiff|OUT.pfm|OUT.jpg [--quality N] [--settings JSON] "
    "[--long-edge N] [--draft]\n";

int usage(const std::string& text) { return cli::usage_error(text, kRenderUsage); }

int failed(const std::string& text) { return cli::failure(text); }

std::string lower_extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  return to_lower(path.substr(dot + 1));
}

Result<RenderInput> load_file(const std::string& path, bool draft) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  SourceOptions options;
  options.draft = draft;
  auto source = load_source(bytes.value(), base_name(path), options);
  if (!source) return source.error();
  return render_input(std::move(source.value()));
}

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
  if (!partial.is_object()) return fail("`--settings` must be a JSON object");
  return develop::merge_settings(develop::DevelopSettings{}, partial);
}

Result<std::vector<uint8_t>> encode_png(const pipeline::RenderedImage& img) {
  const auto& words = std::get<std::vector<uint16_t>>(img.pixels);
  const size_t row_words = size_t(img.width) * 3;
  return encode_png16(img.width, img.height, 3, [&](uint32_t y, uint16_t* samples) {
    std::copy(words.begin() + ptrdiff_t(y * row_words), words.begin() + ptrdiff_t((y + 1) * row_words), samples);
  });
}

// 16-bit RGB TIFF, one strip per row band.
Result<std::vector<uint8_t>> encode_tiff(const pipeline::RenderedImage& img) {
  using namespace tiff;
  const auto& words = std::get<std::vector<uint16_t>>(img.pixels);
  IfdDesc d;
  d.entries = {{256, {kLong, std::vector<uint32_t>{img.width}}},  {257, {kLong, std::vector<uint32_t>{img.height}}},
               {258, {kShort, std::vector<uint16_t>{16, 16, 16}}}, {259, {kShort, std::vector<uint16_t>{1}}},
               {262, {kShort, std::vector<uint16_t>{2}}},          {277, {kShort, std::vector<uint16_t>{3}}},
               {284, {kShort, std::vector<uint16_t>{1}}}};
  const uint32_t rows_per_strip = std::max<uint32_t>(1, uint32_t(65536 / (size_t(img.width) * 6 + 1)));
  d.layout = Strips{rows_per_strip};
  const size_t row_bytes = size_t(img.width) * 6;
  for (uint32_t y = 0; y < img.height; y += rows_per_strip) {
    const uint32_t rows = std::min(rows_per_strip, img.height - y);
    std::vector<uint8_t> strip(row_bytes * rows);
    std::memcpy(strip.data(), words.data() + size_t(y) * img.width * 3, strip.size());
    d.chunks.push_back(std::move(strip));
  }
  auto bytes = write_tiff(ByteOrder::Little, false, {d});
  if (!bytes) return fail("encode error: " + message(bytes.error()));
  return std::move(bytes.value());
}

// 8-bit RGB at full chroma resolution, through our own encoder.
Result<std::vector<uint8_t>> encode_jpeg(const pipeline::RenderedImage& img, int quality) {
  const auto& rgba = std::get<std::vector<uint8_t>>(img.pixels);
  std::vector<uint8_t> rgb(size_t(img.width) * img.height * 3);
  for (size_t i = 0, n = size_t(img.width) * img.height; i < n; ++i) std::copy_n(&rgba[i * 4], 3, &rgb[i * 3]);
  codecs::JpegEncodeOptions options;
  options.quality = quality;
  auto bytes = codecs::encode_jpeg(codecs::JpegPixels{rgb, img.width, img.height, 3}, options, codecs::JpegMetadata{});
  if (!bytes) return fail(codecs::message(bytes.error()));
  return std::move(bytes.value());
}

std::vector<uint8_t> encode_pfm(const pipeline::RenderedImage& img) {
  WorkingPicture p;
  p.width = img.width;
  p.height = img.height;
  p.rgb = std::get<std::vector<float>>(img.pixels);
  return cli::encode_pfm(p);
}

}  // namespace

bool is_render_tool(const std::string& verb) { return verb == "render"; }

int run_render_tool(const std::vector<std::string>& args) {
  std::string file, out, settings_text;
  int scene = 0;
  uint32_t long_edge = 0;
  int quality = 0;  // 0: not given
  bool draft = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
      if (!v || *end != 0 || n < 1 || n > pipeline::kDemoSceneCount) return usage("`--demo-scene` must be 1 to 24");
      scene = int(n);
    } else if (a == "--draft") {
      draft = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option `" + a + "`");
    } else if (file.empty()) {
      file = a;
    } else {
      return usage("too many arguments");
    }
  }
  if (file.empty() == (scene == 0)) return usage("give FILE or `--demo-scene N`");
  if (out.empty()) return usage("missing `-o OUT`");
  const std::string ext = lower_extension(out);
  const bool jpeg = ext == "jpg" || ext == "jpeg";
  if (ext != "png" && ext != "pfm" && ext != "tiff" && ext != "tif" && !jpeg)
    return usage("OUT must end in .png, .tiff, .pfm or .jpg");
  if (quality != 0 && !jpeg) return usage("`--quality` is for JPEG output");

  auto settings = read_settings(settings_text);
  if (!settings) return failed(settings.error().text);
  RenderInput source;
  if (scene > 0) {
    auto picture = pipeline::demo_scene(scene, long_edge > 0 ? std::min<uint32_t>(long_edge, 8192) : 3000);
    if (!picture) return failed(picture.error().text);
    source.image = std::move(picture.value());
    source.descriptor.scene_referred = true;
  } else {
    auto loaded = load_file(file, draft);
    if (!loaded) return failed(loaded.error().text);
    source = std::move(loaded.value());
  }

  pipeline::RenderRequest request;
  request.quality = draft ? pipeline::Quality::draft : pipeline::Quality::full;
  request.width = request.height = long_edge;
  request.format = ext == "pfm" ? (settings->hdr.enabled ? pipeline::PixelFormat::floatHdr : pipeline::PixelFormat::floatSdr)
                   : jpeg       ? pipeline::PixelFormat::rgba8
                                : pipeline::PixelFormat::rgb16;
  if (settings->hdr.enabled) request.headroom = 16;
  auto rendered = pipeline::render(source.image, source.descriptor, settings.value(), request);
  if (!rendered) return failed(rendered.error().text);

  Result<std::vector<uint8_t>> bytes = std::vector<uint8_t>{};
  if (ext == "png") bytes = encode_png(rendered.value());
  else if (ext == "pfm") bytes = encode_pfm(rendered.value());
  else if (jpeg) bytes = encode_jpeg(rendered.value(), quality != 0 ? quality : 90);
  else bytes = encode_tiff(rendered.value());
  if (!bytes) return failed(bytes.error().text);
  if (auto written = write_file(out, bytes.value()); !written) return failed(written.error().text);
  std::printf("%s: %ux%u\n", out.c_str(), rendered->width, rendered->height);
  return 0;
}

}  // namespace pm::cli
