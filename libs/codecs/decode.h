// Decoder dispatch: sniff, decode with the matching decoder, convert into the
// decoded-image record.
#pragma once

#include <optional>
#include <span>

#include "codecs/codec_error.h"
#include "codecs/decoded_image.h"

namespace pm::codecs {

CodecResult<DecodedImage> decode(std::span<const uint8_t> bytes, const DecodeOptions& options = {});
// Header-only for Jpeg, Png, Tiff, WebP, Psd, Gif, Bmp and Jxl; Heif fails at once.
CodecResult<ImageInfo> image_info(std::span<const uint8_t> bytes);
// The TooLarge error a full-size decode of a width × height picture would give
// before reading any pixel (the pixel limit, and the float planes against the
// byte budget), or nothing.
std::optional<CodecError> size_refusal(uint64_t width, uint64_t height, const DecodeOptions& options = {});

}  // namespace pm::codecs
