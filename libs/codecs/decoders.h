// The table of image codecs: one row per sniffed kind with its signature, its
// one required decoding entry point and an optional header-only fast path.
// Adding a codec is its file (decoder and row) plus one entry in codec_table.cpp.
#pragma once

#include <optional>
#include <span>

#include "codecs/codec_error.h"
#include "codecs/decoded_image.h"
#include "codecs/samples.h"

namespace pm::codecs {

using Bytes = std::span<const uint8_t>;

struct Decoded {
  Samples samples;
  std::optional<ContainerColour> container;
  bool exif_orientation = true;  // orientation from the EXIF block (else the decoder set it)
};

struct ImageCodec {
  ImageKind kind = ImageKind::None;
  const char* name = "";  // as messages show it ("Jpeg", …)
  // Recognises the kind from the file's first bytes (at least 4); rows are tried in table order.
  bool (*sniff)(Bytes bytes) = nullptr;
  // Set for kinds recognised but not decoded here: the reason messages give.
  const char* refusal = nullptr;
  // Required for decodable kinds: fills image.exif/xmp/icc/orientation/full
  // size and returns the samples.
  CodecResult<Decoded> (*decode)(Bytes bytes, const DecodeOptions& options, DecodedImage& image) = nullptr;
  // Optional: size and orientation from the header alone. Without it the
  // information comes from a full decode.
  CodecResult<ImageInfo> (*info)(Bytes bytes) = nullptr;
};

using ImageCodecs = std::span<const ImageCodec* const>;

// This library's codecs in sniffing order.
ImageCodecs image_codecs();

// The row of `kind`, or null.
const ImageCodec* find_codec(ImageKind kind, ImageCodecs codecs = image_codecs());

// Sniffing, decoding and information over a given table (the forms without
// one in image_kind.h and decode.h use image_codecs()).
ImageKind sniff(Bytes bytes, ImageCodecs codecs);
CodecResult<DecodedImage> decode(Bytes bytes, const DecodeOptions& options, ImageCodecs codecs);
CodecResult<ImageInfo> image_info(Bytes bytes, ImageCodecs codecs);

}  // namespace pm::codecs
