// Decoder dispatch: sniff, decode with the matching decoder, convert into the
// decoded-image record.
#pragma once

#include <span>

#include "codecs/codec_error.h"
#include "codecs/decoded_image.h"

namespace pm::codecs {

CodecResult<DecodedImage> decode(std::span<const uint8_t> bytes, const DecodeOptions& options = {});
// Header-only for Jpeg, Png, Tiff, WebP, Psd, Gif, Bmp and Jxl; Heif fails at once.
CodecResult<ImageInfo> image_info(std::span<const uint8_t> bytes);

}  // namespace pm::codecs
