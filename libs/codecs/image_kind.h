// The sniffed container kind of an image file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pm::codecs {

enum class ImageKind : uint8_t {
  Jpeg = 0, Png = 1, Tiff = 2, WebP = 3, Avif = 4, Heif = 5, Jxl = 6, Gif = 7, Bmp = 8, Psd = 9,
  RawTiffLike = 10, RawOther = 11, None = 255,
};

// The kind's name as used in messages ("Jpeg", "RawTiffLike", …).
std::string kind_name(ImageKind kind);

// What a file is, from its first bytes; never fails (None when unrecognised).
ImageKind sniff(std::span<const uint8_t> bytes);

}  // namespace pm::codecs
