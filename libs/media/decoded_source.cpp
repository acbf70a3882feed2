/*
 * Turns a photo file's bytes into a `DecodedSource` at the level a `LevelRequest` asks for.
 * `decode_source` sniffs the file's kind, works out the edge to fit to, and sends raws to
 * `raw_source` and every other image to `picture_source`. `raw_source` may take the camera's
 * embedded picture through `embedded_source` before it falls back to developing the sensor data.
 * Each path builds a `SourcePicture` with the file's metadata and passes it, with the original's
 * size, to `finish`. `finish` shrinks it to the edge and, when it shrank, records the full size so
 * the render can scale.
 */
#include "media/decoded_source.h"

#include <algorithm>
#include <utility>

#include "codecs/colour.h"
#include "codecs/decode.h"
#include "media/fit.h"
#include "raw/preview.h"
#include "raw/raw_decode.h"
#include "source/image_picture.h"
#include "source/raw_picture.h"
#include "source/source_kind.h"

namespace pm {
namespace {

struct Size {
  uint32_t width = 0, height = 0;
  uint32_t long_side() const { return std::max(width, height); }
};

// The developed picture's size from a raw record without samples: the default
// crop where it lies within the active area, as the development cuts it.
Size raw_native_size(const RawImage& raw) {
  // Worked example: an active area of 6000×4000 and a crop of 5980×3980 at (10, 10) gives 10 +
  // 5980 = 5990 ≤ 6000, so the size is 5980×3980; the 64-bit sums keep x + width from wrapping.
  const RawRect& a = raw.active_area;
  const RawRect& c = raw.default_crop;
  if (c.width && c.height && c.x + uint64_t(c.width) <= a.width && c.y + uint64_t(c.height) <= a.height)
    return {c.width, c.height};
  // A crop that is empty or runs outside the active area is ignored; an empty active area falls
  // back to the record's whole size.
  if (a.width && a.height) return {a.width, a.height};
  return {raw.width, raw.height};
}

LensDescription lens_of(const meta::PhotoMetadata& m) {
  return {m.lens_make, m.lens_model, m.lens_specification};
}

// A reduced decode that still reaches `edge` on the long side.
codecs::DecodeOptions reduced_to(Size full, uint32_t edge) {
  codecs::DecodeOptions options;
  // A zero edge, or a picture already within it, leaves the options at their defaults, which means
  // a full decode.
  if (edge == 0 || full.long_side() <= edge) return options;
  const uint64_t long_side = full.long_side();
  // Rounds up, so the reduced decode never falls short of the edge: 6000×4000 to 1000 gives 1000 ×
  // 667 (4,000,000 / 6000 = 666.7, rounded up).
  options.target_width = uint32_t((uint64_t(full.width) * edge + long_side - 1) / long_side);
  options.target_height = uint32_t((uint64_t(full.height) * edge + long_side - 1) / long_side);
  return options;
}

// Fits the picture and records the original's size for the render's scale.
// `full` is in the stored orientation.
DecodedSource finish(SourcePicture&& source, Size full, uint32_t edge, bool embedded) {
  DecodedSource out;
  // The lens is read before `source` is moved into `render_input` below.
  out.lens = lens_of(source.metadata);
  out.embedded_preview = embedded;
  // The long side is the same in either orientation, so the stored orientation of `full` does not
  // matter here.
  out.native_long_edge = full.long_side();
  source.picture = fit_long_edge(std::move(source.picture), edge);
  // In the embedded case `full` can be the sensor's size rather than the JPEG's, which counts as
  // reduced even when the fit changed nothing.
  const bool reduced = source.picture.width != full.width || source.picture.height != full.height;
  // A plane that is not scene-referred arrives upright.
  const bool turned = !source.scene_referred && source.orientation >= 5 && source.orientation <= 8;
  out.input = render_input(std::move(source));
  // When nothing was reduced, the descriptor keeps the sizes `render_input` gave it.
  if (reduced) {
    // Orientations 5 to 8 turn the picture a quarter turn, so for an upright plane the stored
    // width and height swap.
    out.input.descriptor.full_width = turned ? full.height : full.width;
    out.input.descriptor.full_height = turned ? full.width : full.height;
  }
  return out;
}

// The camera's JPEG (or uncompressed thumbnail) of a raw as a display-referred
// picture; nothing when the file has none.
Result<std::optional<DecodedSource>> embedded_source(std::span<const uint8_t> bytes, codecs::ImageKind kind,
                                                     const LevelRequest& request, uint32_t edge) {
  const bool thumb = request.level == SourceLevel::thumb;
  // A thumbnail asks for a preview that reaches `edge`; other levels take the largest one, with no
  // edge.
  auto preview = embedded_preview(bytes, thumb ? PreviewMode::atLeast : PreviewMode::largest, thumb ? edge : 0);
  // Having no embedded picture is not an error: the empty optional lets the caller develop the
  // sensor data instead.
  if (!preview) return std::optional<DecodedSource>{};
  codecs::DecodedImage image;
  if (preview->pixels) {
    // An uncompressed thumbnail must be 8-bit RGB with exactly three bytes per pixel, for example
    // 160×120 → 57,600 bytes; the product is 64-bit so it cannot wrap.
    const uint64_t values = uint64_t(preview->width) * preview->height * 3;
    if (preview->components != 3 || values != preview->bytes.size())
      return fail("the embedded thumbnail's size does not match its samples");
    image.width = preview->width;
    image.height = preview->height;
    image.colour = codecs::srgb_description();
    image.rgb.reserve(values);
    // Each byte becomes a 0..1 float in the sRGB description set above.
    for (uint8_t v : preview->bytes) image.rgb.push_back(float(v) / 255.0f);
  } else {
    const Size jpeg{preview->width, preview->height};
    // The JPEG is decoded reduced towards `edge` when that saves work; a zero edge decodes it
    // whole.
    auto decoded = codecs::decode(preview->bytes, reduced_to(jpeg, edge));
    if (!decoded) return fail(codecs::message(decoded.error()));
    image = std::move(decoded.value());
  }
  // A zero full size means the decoder reported none, so the decoded size is the original's.
  Size full{image.full_width ? image.full_width : image.width, image.full_height ? image.full_height : image.height};
  SourcePicture source = image_picture(std::move(image), kind);
  source.metadata = meta::read_metadata(bytes);
  // The metadata's orientation fills in only when the picture carries none (0 or 1) and the value
  // is a valid 1..8; `max` turns a 0 into 1.
  if (source.orientation < 2 && source.metadata.orientation && *source.metadata.orientation <= 8)
    source.orientation = std::max<uint16_t>(1, *source.metadata.orientation);
  // The camera's JPEG stands for the sensor's picture, whose size it reports
  // when the raw's header can be read.
  if (auto record = decode_raw(bytes, true)) full = raw_native_size(record.value());
  // When the raw header can't be read, `full` stays the embedded picture's own size.
  return std::optional<DecodedSource>{finish(std::move(source), full, edge, true)};
}

Result<DecodedSource> raw_source(std::span<const uint8_t> bytes, codecs::ImageKind kind, const std::string& file_name,
                                 const LevelRequest& request, uint32_t edge) {
  // An edited raw's thumbnail skips the embedded picture and is developed, so that it shows the
  // edits.
  if (request.preview_only || (request.level == SourceLevel::thumb && !request.edited)) {
    auto embedded = embedded_source(bytes, kind, request, edge);
    // A broken embedded picture (a size mismatch or a failed decode) fails the request rather than
    // falling through to development.
    if (!embedded) return embedded.error();
    if (*embedded) return std::move(**embedded);
    // An unedited thumbnail without an embedded picture falls through to development; a
    // preview-only raw has nothing else to offer.
    if (request.preview_only) return fail("\"" + file_name + "\" has no embedded preview");
  }
  auto raw = decode_raw(bytes);
  if (!raw) return fail(raw.error().text());
  // A picture at least twice smaller than the sensor averages its pixels
  // instead of demosaicing them all.
  const Size native = raw_native_size(raw.value());
  // Integer ratio of the sensor's long side to the edge: 6000 over an edge of 1000 gives 6, and
  // over 4000 gives 1; the full level and a zero edge always use 1.
  const uint32_t bin = request.level != SourceLevel::full && edge > 0 ? std::max(native.width, native.height) / edge : 1;
  auto source = raw_picture(raw.value(), file_name, request.level != SourceLevel::full, bin);
  if (!source) return source.error();
  source->kind = kind;
  source->metadata = meta::read_metadata(bytes);
  // A developed picture is the original's own size (stretched where its pixels aren't square).
  const bool was_binned = source->picture.width < native.width && source->picture.height < native.height;
  const Size full = was_binned ? native : Size{source->picture.width, source->picture.height};
  return finish(std::move(source.value()), full, edge, false);
}

Result<DecodedSource> picture_source(std::span<const uint8_t> bytes, codecs::ImageKind kind, uint32_t edge) {
  codecs::DecodeOptions options;
  if (edge > 0) {
    // The header's dimensions are read only when fitting, so that the decode can be asked for a
    // reduced size.
    auto info = codecs::image_info(bytes);
    if (!info) return fail(codecs::message(info.error()));
    options = reduced_to({info->width, info->height}, edge);
  }
  auto image = codecs::decode(bytes, options);
  if (!image) return fail(codecs::message(image.error()));
  const Size full{image->full_width ? image->full_width : image->width,
                  image->full_height ? image->full_height : image->height};
  SourcePicture source = image_picture(std::move(image.value()), kind);
  source.metadata = meta::read_metadata(bytes);
  return finish(std::move(source), full, edge, false);
}

}  // namespace

// Example: 2,000,000 floats give 8,000,000 + 2112 = 8,002,112 bytes.
uint64_t accounted_bytes(const DecodedSource& source) {
  return uint64_t(source.input.image.pixels.size()) * sizeof(float) + kSourceBookkeepingBytes;
}

uint32_t fitted_edge(const LevelRequest& request) {
  switch (request.level) {
    case SourceLevel::thumb:
      return request.long_edge;
    // Worked cases: a view edge of 2560 with a cap of 1920 gives 1920; an edge of 0 with a cap of
    // 1920 gives 1920; a cap of 0 gives the view's edge unchanged.
    case SourceLevel::preview:
      if (request.preview_limit == 0) return request.long_edge;
      return request.long_edge == 0 ? request.preview_limit : std::min(request.long_edge, request.preview_limit);
    case SourceLevel::full:
      break;
  }
  // The full level falls through here: 0 keeps the original's own size.
  return 0;
}

Result<DecodedSource> decode_source(std::span<const uint8_t> bytes, const std::string& file_name,
                                    const LevelRequest& request) {
  // The sniffed kind alone decides between the raw path and the image path; the file name is used
  // only for messages and the raw development.
  const codecs::ImageKind kind = codecs::sniff(bytes);
  const uint32_t edge = fitted_edge(request);
  if (is_raw_kind(kind)) return raw_source(bytes, kind, file_name, request, edge);
  return picture_source(bytes, kind, edge);
}

}  // namespace pm
