/*
 * Loads a file's bytes according to their sniffed kind: raws are decoded and developed, other
 * images go through the codecs, and both get the file's metadata. upright_picture and
 * decode_picture then give callers that do not handle orientation an upright plane.
 */
#include "source/source_picture.h"

#include "codecs/decode.h"
#include "raw/raw_decode.h"
#include "source/image_picture.h"
#include "source/raw_picture.h"
#include "source/source_kind.h"

namespace pm {

Result<SourcePicture> load_source(std::span<const uint8_t> bytes, const std::string& file_name,
                                  const SourceOptions& options) {
  const codecs::ImageKind kind = codecs::sniff(bytes);
  Result<SourcePicture> out = SourcePicture{};
  if (is_raw_kind(kind)) {
    auto raw = decode_raw(bytes);
    if (!raw) return fail(raw.error().text());
    // Development here uses the default bin of 1, so it always demosaics. The kind is set only
    // after success, because raw_picture leaves it at None.
    out = raw_picture(raw.value(), file_name, options.draft);
    if (!out) return out;
    out->kind = kind;
  } else {
    auto image = codecs::decode(bytes);
    if (!image) return fail(codecs::message(image.error()));
    out = image_picture(std::move(image.value()), kind);
  }
  out->metadata = meta::read_metadata(bytes);
  return out;
}

WorkingPicture upright_picture(SourcePicture&& source) {
  // Orientation 0 or 1 hands the plane over without a copy; anything else builds a new picture.
  if (source.orientation < 2) return std::move(source.picture);
  return upright(source.picture, source.orientation);
}

Result<WorkingPicture> decode_picture(std::span<const uint8_t> bytes, const std::string& file_name) {
  auto source = load_source(bytes, file_name);
  if (!source) return source.error();
  return upright_picture(std::move(source.value()));
}

}  // namespace pm
