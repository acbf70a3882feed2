/*
 * Turns one catalog photo into the bytes of an exported file. encode_export first refuses the
 * formats and option pairs it can't write, then loads the photo's develop settings and its
 * picture, planning the frame only to learn the crop size that output_size scales. It renders once
 * at the chosen depth, or as float HDR, and turns the samples into an encoder picture,
 * output-sharpening them on the way. The watermark goes onto those final samples, and then the
 * profile and metadata are attached. The HDR encoder, given an SDR base for JPEG gain maps, or the
 * plain encoder writes the bytes, and the helpers reach files only through the engine's hooks.
 */
#include "engine/export/export_render.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "base/log.h"
#include "codecs/encode.h"
#include "codecs/encode_hdr.h"
#include "codecs/metadata_blocks.h"
#include "engine/commands/develop_edit.h"
#include "engine/export/export_metadata.h"
#include "engine/export/export_size.h"
#include "engine/export/watermark.h"
#include "engine/session/engine.h"
#include "engine/session/photo_source.h"
#include "files/file_system.h"
#include "pipeline/geometry.h"
#include "pipeline/neutral_sections.h"
#include "pipeline/output_profile.h"
#include "pipeline/output_sharpen.h"
#include "pipeline/render.h"
#include "source/render_input.h"

namespace pm {
namespace {

// A demonstration photo's full size: its scene made at this long edge.
constexpr uint32_t kDemoFullEdge = 3000;

// Each export format maps to the encoder format of the same name; the trailing return is reached
// only by a value outside the enum.
codecs::EncodeFormat encode_format(ExportFormat f) {
  switch (f) {
    case ExportFormat::jpeg: return codecs::EncodeFormat::jpeg;
    case ExportFormat::png: return codecs::EncodeFormat::png;
    case ExportFormat::tiff: return codecs::EncodeFormat::tiff;
    case ExportFormat::psd: return codecs::EncodeFormat::psd;
    case ExportFormat::webp: return codecs::EncodeFormat::webp;
    case ExportFormat::avif: return codecs::EncodeFormat::avif;
    case ExportFormat::jxl: return codecs::EncodeFormat::jxl;
    case ExportFormat::original: return codecs::EncodeFormat::original;
    case ExportFormat::dng: return codecs::EncodeFormat::dng;
  }
  return codecs::EncodeFormat::jpeg;
}

// The picture a render starts from, held alive for the render.
struct ExportInput {
  // Set for photos read from a source; when null, `scene` holds a generated demonstration picture
  // and input() hands that out instead.
  std::shared_ptr<const DecodedSource> source;
  RenderInput scene;
  const RenderInput& input() const { return source ? source->input : scene; }
};

// Demonstration photos are built from their scene number at a 3000-pixel long edge, and other
// photos load their source at full level; any load error is passed on unchanged.
Result<ExportInput> export_input(Engine& engine, const Photo& photo) {
  ExportInput in;
  if (photo.source.type == Source::Type::demo) {
    auto scene = demo_render_input(int(photo.source.scene), kDemoFullEdge);
    if (!scene) return scene.error();
    in.scene = std::move(scene.value());
    return in;
  }
  auto source = load_photo_source(engine, photo.id, SourceLevel::full);
  if (!source) return source.error();
  in.source = std::move(source.value());
  return in;
}

// Integer samples are copied to floats, sharpened with `ceiling` as the top value, and rounded
// back to the same slots, so the vector keeps its size and layout.
template <class T>
void sharpen_samples(std::vector<T>& samples, uint32_t w, uint32_t h, int channels, pipeline::SharpenKernel kernel,
                     float ceiling) {
  std::vector<float> f(samples.begin(), samples.end());
  pipeline::output_sharpen(f, w, h, channels, kernel, ceiling);
  for (size_t i = 0; i < f.size(); ++i) samples[i] = T(std::lround(f[i]));
}

// The render's samples as the encoders take them, output-sharpened when a
// kernel is given (float samples up to `peak`).
codecs::EncodePicture encode_picture(pipeline::RenderedImage& rendered, const pipeline::SharpenKernel* kernel,
                                     float peak) {
  codecs::EncodePicture picture;
  picture.width = rendered.width;
  picture.height = rendered.height;
  picture.layout = codecs::EncodeLayout::rgb;
  // An 8-bit render has four samples per pixel, so it is sharpened as four channels and then only
  // the first three of each four are copied: pixel 1 reads indices 4 to 6 and writes 3 to 5.
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&rendered.pixels)) {
    if (kernel) sharpen_samples(*bytes, picture.width, picture.height, 4, *kernel, 255);
    picture.type = codecs::EncodeSampleType::u8;
    picture.u8.resize(size_t(picture.width) * picture.height * 3);
    for (size_t i = 0, o = 0; o < picture.u8.size(); i += 4, o += 3)
      picture.u8[o] = (*bytes)[i], picture.u8[o + 1] = (*bytes)[i + 1], picture.u8[o + 2] = (*bytes)[i + 2];
  } else if (auto* words = std::get_if<std::vector<uint16_t>>(&rendered.pixels)) {
    if (kernel) sharpen_samples(*words, picture.width, picture.height, 3, *kernel, 65535);
    picture.type = codecs::EncodeSampleType::u16;
    picture.u16 = std::move(*words);
  } else {
    // Float renders are sharpened in place up to `peak` (the HDR headroom) and moved, with nothing
    // converted.
    auto& floats = std::get<std::vector<float>>(rendered.pixels);
    if (kernel) pipeline::output_sharpen(floats, picture.width, picture.height, 3, *kernel, peak);
    picture.type = codecs::EncodeSampleType::f32;
    picture.f32 = std::move(floats);
  }
  return picture;
}

// The watermark's picture through the file access the face lends; nothing,
// after the log line, when it can't be read, and the photo goes without it.
std::optional<WorkingPicture> watermark_picture(Engine& engine, const std::string& path) {
  // The path is resolved through the engine's hook when it has one. The engine's file system is
  // tried first, then the outside-file reader, and with neither the read fails. A failed read or a
  // failed decode both end at the warning below.
  const std::string where = engine.absolute_path ? engine.absolute_path(path) : path;
  Result<std::string> bytes = engine.file_system      ? engine.file_system->read(where)
                              : engine.read_outside_file ? engine.read_outside_file(where)
                                                         : Result<std::string>(fail("no file access"));
  if (bytes) {
    const std::string& b = bytes.value();
    auto picture = read_watermark_picture(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()),
                                          std::string(files::name_of(where)));
    if (picture) return std::move(picture.value());
  }
  log(LogLevel::warning, "photonmill_engine::export", "watermark: can't read " + path);
  return std::nullopt;
}

// Only photos from a file have an original to read, and only when the outside-file hook is set.
// Otherwise, or when the read fails or the file has no EXIF block, this returns empty bytes.
std::vector<uint8_t> original_exif(Engine& engine, const Photo& photo) {
  if (photo.source.type != Source::Type::file || !engine.read_outside_file) return {};
  auto bytes = engine.read_outside_file(photo.source.path);
  if (!bytes) return {};
  const std::string& text = bytes.value();
  auto blocks = codecs::find_metadata_blocks(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return blocks.exif ? std::move(*blocks.exif) : std::vector<uint8_t>{};
}

}  // namespace

// The switch is exhaustive, so the final empty string is reached only by a value outside the enum.
const char* export_extension(ExportFormat format) {
  switch (format) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::png: return "png";
    case ExportFormat::tiff: return "tif";
    case ExportFormat::psd: return "psd";
    case ExportFormat::webp: return "webp";
    case ExportFormat::avif: return "avif";
    case ExportFormat::jxl: return "jxl";
    case ExportFormat::dng: return "dng";
    case ExportFormat::original: return "";
  }
  return "";
}

// The checks come before any loading, so a format that can't be written fails without rendering
// anything.
Result<EncodedExport> encode_export(Engine& engine, PhotoId id, const ExportOptions& options) {
  if (options.format == ExportFormat::original || options.format == ExportFormat::dng)
    return fail(std::string(format_name(options.format)) + " export does not encode pixels");
  if (options.format == ExportFormat::avif) return fail("AVIF encoding is not available in this build");
  if (options.format == ExportFormat::jxl) return fail("JPEG XL encoding is not available in this build");
  // WebP carries no profile here, and a reader takes its pixels as sRGB.
  if (options.format == ExportFormat::webp && options.color_space != pipeline::OutputSpace::srgb)
    return fail("WebP exports are written in sRGB only: choose the sRGB colour space or another format");
  // A missing photo and unreadable settings fail here, before the source is loaded.
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  auto settings = photo_settings(*photo);
  if (!settings) return fail(settings.error().text());
  // HDR output is for photos edited in HDR; the others export as usual.
  const bool hdr = options.hdr && settings->hdr.enabled;
  if (hdr && options.format != ExportFormat::jpeg && options.format != ExportFormat::png &&
      options.format != ExportFormat::tiff)
    return fail("HDR exports are written as JPEG (with a gain map), PNG or TIFF: choose one of them or turn HDR off");
  // `in` owns the source and must outlive the render, because `input` is a reference into it.
  auto in = export_input(engine, *photo);
  if (!in) return in.error();
  const RenderInput& input = in->input();

  pipeline::RenderRequest request;
  // An HDR PNG is Rec. 2020 with a PQ or HLG signal, whatever the space chosen.
  request.space = hdr && options.format == ExportFormat::png ? pipeline::OutputSpace::rec2020 : options.color_space;
  request.quality = pipeline::Quality::full;
  // The frame is planned only to learn the crop's size in pixels, from the image size, its
  // orientation, the settings with neutral sections, and the lens.
  auto frame = pipeline::plan_frame(uint32_t(input.image.width), uint32_t(input.image.height),
                                    input.descriptor.file_orientation, pipeline::with_sections_neutral(*settings),
                                    request, input.descriptor.lens);
  if (!frame) return frame.error();
  // The crop size is scaled by the resize record. A 6000 × 4000 crop with a 2048 long edge gives a
  // scale of about 0.341 and a 2048 × 1365 render.
  const OutputSize size = output_size(frame->crop_width, frame->crop_height, options.resize);
  request.width = size.width;
  request.height = size.height;
  const int depth = output_depth(options);
  // A depth of 8 renders RGBA bytes and 16 renders three-channel words; any other depth renders
  // SDR floats.
  request.format = depth == 8 ? pipeline::PixelFormat::rgba8 : depth == 16 ? pipeline::PixelFormat::rgb16
                                                                           : pipeline::PixelFormat::floatSdr;
  if (hdr) {
    request.format = pipeline::PixelFormat::floatHdr;
    // Negative max_ev is clamped to 0, so the headroom is at least 1; a max_ev of 2 gives a
    // headroom of 4.
    request.headroom = std::exp2(std::max(settings->hdr.max_ev, 0.0));
  }
  auto rendered = pipeline::render(input.image, input.descriptor, *settings, request);
  if (!rendered) return fail(rendered.error().text);
  std::optional<WorkingPicture> mark_picture;
  // The picture is read only when the watermark names one. If it can't be read, `watermarked`
  // comes out false and the photo is exported unmarked, while a text-only watermark is always
  // drawn.
  if (options.watermark && options.watermark->image) mark_picture = watermark_picture(engine, *options.watermark->image);
  const bool watermarked = options.watermark && (!options.watermark->image || mark_picture);

  const bool sharpen = options.sharpen != OutputSharpen::none;
  // OutputSharpen lists none first, so subtracting 1 maps screen, matte and glossy to media 0 to
  // 2, while the amount maps low, standard and high to strengths 0 to 2 as they stand.
  const auto kernel = sharpen ? pipeline::sharpen_kernel(pipeline::SharpenMedium(int(options.sharpen) - 1),
                                                         pipeline::SharpenStrength(int(options.sharpen_amount)))
                              : pipeline::SharpenKernel{};
  codecs::EncodePicture picture = encode_picture(rendered.value(), sharpen ? &kernel : nullptr, float(request.headroom));
  // The gain map's base: the SDR rendition of the same frame.
  std::optional<codecs::EncodePicture> sdr;
  if (hdr && options.format == ExportFormat::jpeg) {
    // The base copies the HDR request's space and size, so both renditions match pixel for pixel.
    // It renders 8-bit with headroom 1 and is sharpened with the same kernel.
    pipeline::RenderRequest sdr_request = request;
    sdr_request.format = pipeline::PixelFormat::rgba8;
    sdr_request.headroom = 1;
    auto sdr_rendered = pipeline::render(input.image, input.descriptor, *settings, sdr_request);
    if (!sdr_rendered) return fail(sdr_rendered.error().text);
    sdr = encode_picture(sdr_rendered.value(), sharpen ? &kernel : nullptr, 1);
  }
  // On the final pixels, after sharpening, so that the mark itself isn't
  // sharpened; an HDR JPEG's base carries it too.
  auto mark = [&](codecs::EncodePicture& target) -> Status {
    FinalPixels final_pixels{target.width, target.height, {}, request.space};
    if (target.type == codecs::EncodeSampleType::u8) final_pixels.samples = std::span(target.u8);
    else if (target.type == codecs::EncodeSampleType::u16) final_pixels.samples = std::span(target.u16);
    else final_pixels.samples = std::span(target.f32);
    auto drawn = draw_watermark(final_pixels, *options.watermark, mark_picture ? &*mark_picture : nullptr);
    if (!drawn) return drawn.error();
    return {};
  };
  // When there is an SDR base it is marked as well, and the first drawing error aborts the export.
  if (watermarked) {
    if (Status drawn = mark(picture); !drawn) return drawn.error();
    if (sdr)
      if (Status drawn = mark(*sdr); !drawn) return drawn.error();
  }

  codecs::EncodeMetadata metadata;
  metadata.ppi = options.ppi;
  // Float samples are linear light: their profile has a linear curve.
  metadata.icc = picture.type == codecs::EncodeSampleType::f32 ? pipeline::linear_output_profile(request.space)
                                                               : pipeline::output_profile(request.space);
  // Level none attaches neither EXIF nor XMP. Otherwise EXIF starts from the original's block and
  // is told the output size, the ppi, and whether the target is JPEG or TIFF.
  if (options.metadata != MetadataLevel::none) {
    metadata.exif = export_exif(original_exif(engine, *photo), *photo, options.metadata, options.remove_location,
                                {picture.width, picture.height, options.ppi, options.format == ExportFormat::jpeg,
                                 options.format == ExportFormat::tiff});
    const std::string xmp = export_xmp(*photo, options.metadata, options.remove_location, picture.width, picture.height);
    metadata.xmp.assign(xmp.begin(), xmp.end());
  }
  if (hdr) {
    codecs::HdrEncodeOptions hdr_options;
    hdr_options.format = encode_format(options.format);
    hdr_options.quality = options.quality;
    // These casts, here and for the gain-map space below, rely on the enums listing their values
    // in the same order.
    hdr_options.tiff_compression = codecs::TiffCompression(int(options.tiff_compression));
    hdr_options.transfer = options.hdr_transfer == HdrTransfer::hlg ? codecs::HdrTransfer::hlg : codecs::HdrTransfer::pq;
    hdr_options.space = codecs::GainMapSpace(int(request.space));
    // The HDR path ignores `limit_kb`; the SDR base is passed only for JPEG and is null otherwise.
    auto bytes = codecs::encode_hdr(picture, sdr ? &*sdr : nullptr, hdr_options, metadata);
    if (!bytes) return bytes.error();
    return EncodedExport{std::move(bytes.value()), picture.width, picture.height};
  }
  codecs::EncodeOptions encode_options;
  encode_options.format = encode_format(options.format);
  encode_options.quality = options.quality;
  // A size limit applies only to JPEG and only when it is positive, rounded up to whole kilobytes:
  // 250.3 becomes 251.
  if (options.format == ExportFormat::jpeg && options.limit_kb && *options.limit_kb > 0)
    encode_options.jpeg_limit_kb = uint32_t(std::ceil(*options.limit_kb));
  encode_options.tiff_compression = codecs::TiffCompression(int(options.tiff_compression));
  auto bytes = codecs::encode(picture, encode_options, metadata);
  if (!bytes) return bytes.error();
  return EncodedExport{std::move(bytes.value()), picture.width, picture.height};
}

}  // namespace pm
