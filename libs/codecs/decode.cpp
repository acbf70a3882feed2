// Dispatch: sniff, decode with the format's decoder, convert.
#include "codecs/decode.h"

#include "codecs/decoders.h"

namespace pm::codecs {
namespace {

const char* kHeifReason = "HEIC/HEIF support isn't included in this build of Velkor Pellatra";
const char* kAvifReason = "no AV1 decoder is available in this build yet";
const char* kRawReason = "camera raw: decode with photonmill-raw";

std::optional<CodecError> refused(ImageKind kind) {
  switch (kind) {
    case ImageKind::None: return UnrecognisedFormat{};
    case ImageKind::Heif: return Unsupported{kind, kHeifReason};
    case ImageKind::Avif: return Unsupported{kind, kAvifReason};
    case ImageKind::RawTiffLike: case ImageKind::RawOther: return Unsupported{kind, kRawReason};
    default: return std::nullopt;
  }
}

CodecResult<Decoded> run_decoder(ImageKind kind, Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  switch (kind) {
    case ImageKind::Jpeg: return decode_jpeg(bytes, options, image);
    case ImageKind::Png: return decode_png(bytes, options, image);
    case ImageKind::Gif: return decode_gif(bytes, options, image);
    case ImageKind::Bmp: return decode_bmp(bytes, options, image);
    case ImageKind::WebP: return decode_webp(bytes, options, image);
    case ImageKind::Jxl: return decode_jxl(bytes, options, image);
    case ImageKind::Tiff: return decode_tiff(bytes, options, image);
    case ImageKind::Psd: return decode_psd(bytes, options, image);
    default: return CodecError{UnrecognisedFormat{}};
  }
}

}  // namespace

CodecResult<DecodedImage> decode(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  const ImageKind kind = sniff(bytes);
  if (auto e = refused(kind)) return *e;
  DecodedImage image;
  image.kind = kind;
  auto decoded = run_decoder(kind, bytes, options, image);
  if (!decoded) return decoded.error();
  if (auto e = finish(std::move(decoded->samples), image, decoded->container, decoded->exif_orientation)) return *e;
  return image;
}

CodecResult<ImageInfo> image_info(std::span<const uint8_t> bytes) {
  const ImageKind kind = sniff(bytes);
  if (auto e = refused(kind)) return *e;
  switch (kind) {
    case ImageKind::Jpeg: return jpeg_info(bytes);
    case ImageKind::Png: return png_info(bytes);
    case ImageKind::Tiff: return tiff_info(bytes);
    case ImageKind::WebP: return webp_info(bytes);
    case ImageKind::Psd: return psd_info(bytes);
    // Their headers carry the size too: no full decode just to learn it.
    case ImageKind::Gif: return gif_info(bytes);
    case ImageKind::Bmp: return bmp_info(bytes);
    case ImageKind::Jxl: return jxl_info(bytes);
    default: return CodecError{UnrecognisedFormat{}};
  }
}

std::optional<CodecError> size_refusal(uint64_t width, uint64_t height, const DecodeOptions& options) {
  return check_size(width, height, 0, options);
}

}  // namespace pm::codecs
