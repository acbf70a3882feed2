// Dispatch over the codec table: sniff, decode with the row's decoder, convert.
#include "codecs/decode.h"

#include "codecs/decoders.h"

namespace pm::codecs {
namespace {

// The row that decodes `kind`, or the error a caller gets instead.
CodecResult<const ImageCodec*> decoder_for(ImageKind kind, ImageCodecs codecs) {
  // A missing row and a row without a decoder both give UnrecognisedFormat. A row's refusal text
  // is checked first and reported as Unsupported.
  const ImageCodec* codec = find_codec(kind, codecs);
  if (!codec) return CodecError{UnrecognisedFormat{}};
  if (codec->refusal) return CodecError{Unsupported{kind, codec->refusal}};
  if (!codec->decode) return CodecError{UnrecognisedFormat{}};
  return codec;
}

}  // namespace

const ImageCodec* find_codec(ImageKind kind, ImageCodecs codecs) {
  // Returns the first row in table order whose kind matches.
  for (const ImageCodec* c : codecs)
    if (c->kind == kind) return c;
  return nullptr;
}

CodecResult<DecodedImage> decode(Bytes bytes, const DecodeOptions& options, ImageCodecs codecs) {
  const ImageKind kind = sniff(bytes, codecs);
  auto codec = decoder_for(kind, codecs);
  if (!codec) return codec.error();
  DecodedImage image;
  image.kind = kind;
  // The decoder fills metadata on image (size, EXIF, ICC) and returns the samples. finish then
  // converts them into the RGB planes and picks the colour description.
  auto decoded = codec.value()->decode(bytes, options, image);
  if (!decoded) return decoded.error();
  if (auto e = finish(std::move(decoded->samples), image, decoded->container, decoded->exif_orientation)) return *e;
  return image;
}

CodecResult<DecodedImage> decode(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  return decode(bytes, options, image_codecs());
}

CodecResult<ImageInfo> image_info(Bytes bytes, ImageCodecs codecs) {
  const ImageKind kind = sniff(bytes, codecs);
  auto codec = decoder_for(kind, codecs);
  if (!codec) return codec.error();
  // A row with a header-only reader answers directly; otherwise a full decode with default options
  // supplies the full size and orientation.
  if (codec.value()->info) return codec.value()->info(bytes);
  auto image = decode(bytes, DecodeOptions{}, codecs);
  if (!image) return image.error();
  return ImageInfo{image->full_width, image->full_height, image->orientation};
}

CodecResult<ImageInfo> image_info(std::span<const uint8_t> bytes) { return image_info(bytes, image_codecs()); }

std::optional<CodecError> size_refusal(uint64_t width, uint64_t height, const DecodeOptions& options) {
  // bytes_per_pixel 0 counts only the float RGB and alpha planes.
  return check_size(width, height, 0, options);
}

}  // namespace pm::codecs
