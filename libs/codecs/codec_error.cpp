#include "codecs/codec_error.h"

namespace pm::codecs {

std::string kind_name(ImageKind kind) {
  switch (kind) {
    case ImageKind::Jpeg: return "Jpeg";
    case ImageKind::Png: return "Png";
    case ImageKind::Tiff: return "Tiff";
    case ImageKind::WebP: return "WebP";
    case ImageKind::Avif: return "Avif";
    case ImageKind::Heif: return "Heif";
    case ImageKind::Jxl: return "Jxl";
    case ImageKind::Gif: return "Gif";
    case ImageKind::Bmp: return "Bmp";
    case ImageKind::Psd: return "Psd";
    case ImageKind::RawTiffLike: return "RawTiffLike";
    case ImageKind::RawOther: return "RawOther";
    case ImageKind::None: break;
  }
  return "none";
}

std::string message(const CodecError& error) {
  if (std::holds_alternative<UnrecognisedFormat>(error)) return "unrecognised image format";
  if (const auto* e = std::get_if<Unsupported>(&error))
    return kind_name(e->kind) + " decoding is not supported: " + e->reason;
  if (const auto* e = std::get_if<Malformed>(&error)) return "malformed " + kind_name(e->kind) + " data: " + e->detail;
  if (const auto* e = std::get_if<TooLarge>(&error))
    return "image too large: " + std::to_string(e->width) + "\u00d7" + std::to_string(e->height);
  return "encode error: " + std::get<Encode>(error).text;
}

}  // namespace pm::codecs
