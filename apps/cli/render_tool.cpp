#include "apps/cli/render_tool.h"

#include <png.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "apps/cli/file_io.h"
#include "apps/cli/picture.h"
#include "apps/cli/raw_colour.h"
#include "base/json.h"
#include "base/json_read.h"
#include "codecs/decode.h"
#include "develop/groups.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"
#include "raw/develop.h"
#include "raw/raw_decode.h"
#include "tiff/tiff.h"

namespace pm::cli {
namespace {

const char* kRenderUsage =
    "usage: photonmill render FILE -o OUT.png|OUT.tiff|OUT.pfm [--settings JSON] [--long-edge N] [--draft]\n"
    "       photonmill render --demo-scene N -o OUT.png|OUT.tiff|OUT.pfm [--settings JSON] [--long-edge N] "
    "[--draft]\n";

int usage(const std::string& text) { return cli::usage_error(text, kRenderUsage); }

int failed(const std::string& text) { return cli::failure(text); }

std::string lower_extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

struct LoadedSource {
  RgbImage image;
  pipeline::SourceDescriptor descriptor;
};

// A raw: demosaiced (the fast method for drafts), converted at its as-shot
// white; the render applies any other white balance and the orientation.
Result<LoadedSource> load_raw(std::span<const uint8_t> bytes, const std::string& name, bool draft) {
  auto raw = decode_raw(bytes);
  if (!raw) return fail(raw.error().text());
  auto developed = develop_mosaic(raw.value(), draft ? 1 : 2);
  if (!developed) return fail(developed.error().text());
  CameraRgb camera = default_crop(std::move(developed.value()), raw.value());
  LoadedSource out;
  out.image.width = camera.width;
  out.image.height = camera.height;
  out.image.pixels = std::move(camera.rgb);
  const RawColourChoice colour = choose_raw_colour(raw.value(), name);
  apply_colour_stage(out.image, colour.chosen.source, colour.white, colour.tables);
  pipeline::SourceDescriptor& d = out.descriptor;
  d.scene_referred = true;
  d.file_orientation = uint16_t(raw->orientation >= 1 && raw->orientation <= 8 ? raw->orientation : 1);
  d.white_balance.raw_sensor = true;
  d.white_balance.relative_wb = !colour.chosen.kelvin_scale;
  d.white_balance.as_shot = colour.as_shot.value_or(TempTint{6500, 0});
  d.white_balance.camera = colour.chosen.source;
  d.full_width = uint32_t(out.image.width);
  d.full_height = uint32_t(out.image.height);
  return out;
}

Result<LoadedSource> load_file(const std::string& path, bool draft) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const codecs::ImageKind kind = codecs::sniff(bytes.value());
  if (kind == codecs::ImageKind::RawTiffLike || kind == codecs::ImageKind::RawOther)
    return load_raw(bytes.value(), name, draft);
  // Other pictures arrive upright in the working space, display-referred.
  auto picture = decode_picture(bytes.value(), name);
  if (!picture) return picture.error();
  LoadedSource out;
  out.image.width = picture->width;
  out.image.height = picture->height;
  out.image.pixels = std::move(picture->rgb);
  out.descriptor.white_balance.relative_wb = true;
  return out;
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

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

Result<std::vector<uint8_t>> encode_png(const pipeline::RenderedImage& img) {
  const auto& words = std::get<std::vector<uint16_t>>(img.pixels);
  std::vector<uint8_t> rows(words.size() * 2);
  for (size_t i = 0; i < words.size(); ++i) {
    rows[i * 2] = uint8_t(words[i] >> 8);
    rows[i * 2 + 1] = uint8_t(words[i]);
  }
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!png) return fail("encode error: libpng could not start");
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> row_pointers(img.height);
  for (uint32_t y = 0; y < img.height; ++y) row_pointers[y] = rows.data() + size_t(y) * img.width * 6;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("encode error: libpng failed");
  }
  png_set_write_fn(png, &out, on_png_write, nullptr);
  png_set_IHDR(png, info, img.width, img.height, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_write_image(png, row_pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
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
  if (ext != "png" && ext != "pfm" && ext != "tiff" && ext != "tif") return usage("OUT must end in .png, .tiff or .pfm");

  auto settings = read_settings(settings_text);
  if (!settings) return failed(settings.error().text);
  LoadedSource source;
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
                                : pipeline::PixelFormat::rgb16;
  if (settings->hdr.enabled) request.headroom = 16;
  auto rendered = pipeline::render(source.image, source.descriptor, settings.value(), request);
  if (!rendered) return failed(rendered.error().text);

  Result<std::vector<uint8_t>> bytes = std::vector<uint8_t>{};
  if (ext == "png") bytes = encode_png(rendered.value());
  else if (ext == "pfm") bytes = encode_pfm(rendered.value());
  else bytes = encode_tiff(rendered.value());
  if (!bytes) return failed(bytes.error().text);
  if (auto written = write_file(out, bytes.value()); !written) return failed(written.error().text);
  std::printf("%s: %ux%u\n", out.c_str(), rendered->width, rendered->height);
  return 0;
}

}  // namespace pm::cli
