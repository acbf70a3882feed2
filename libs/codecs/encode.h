// Encoding a finished picture (already in its output space and bit depth) and
// its metadata into the bytes of an image file, by format. The error texts are
// the ones export shows per photo; no encoder leaves partial bytes behind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pm::codecs {

enum class EncodeLayout : uint8_t { grey, rgb, rgba };
enum class EncodeSampleType : uint8_t { u8, u16, f32 };

// Interleaved samples, row-major, top row first; only the vector of `type` is used.
struct EncodePicture {
  uint32_t width = 0, height = 0;
  EncodeLayout layout = EncodeLayout::rgb;
  EncodeSampleType type = EncodeSampleType::u8;
  std::vector<uint8_t> u8;
  std::vector<uint16_t> u16;
  std::vector<float> f32;
};

enum class EncodeFormat : uint8_t { jpeg, png, tiff, psd, webp, avif, jxl, original, dng };
enum class TiffCompression : uint8_t { none, lzw, zip, deflate };

struct EncodeOptions {
  EncodeFormat format = EncodeFormat::jpeg;
  int quality = 90;                     // JPEG, 1 … 100 (0 counts as 1)
  std::optional<uint32_t> jpeg_limit_kb;  // JPEG size limit
  TiffCompression tiff_compression = TiffCompression::none;
};

struct EncodeMetadata {
  std::optional<double> ppi;  // resolution in dots per inch
  std::vector<uint8_t> icc;   // the output space's profile
  std::vector<uint8_t> exif;  // TIFF-structured EXIF block
  std::vector<uint8_t> xmp;   // XMP packet
  // PNG colour signalled by code points (primaries, transfer, matrix, full
  // range) instead of a profile, for HDR PNG.
  std::optional<std::array<uint8_t, 4>> cicp;
};

// The largest side a PSD holds.
inline constexpr uint32_t kPsdMaxSide = 30000;

Result<std::vector<uint8_t>> encode(const EncodePicture& picture, const EncodeOptions& options,
                                    const EncodeMetadata& metadata);

// The format encoders behind encode(); each checks its own sample types.
Result<std::vector<uint8_t>> encode_png(const EncodePicture& picture, const EncodeMetadata& metadata);
Result<std::vector<uint8_t>> encode_tiff(const EncodePicture& picture, TiffCompression compression,
                                         const EncodeMetadata& metadata);
Result<std::vector<uint8_t>> encode_psd(const EncodePicture& picture, const EncodeMetadata& metadata);
Result<std::vector<uint8_t>> encode_webp(const EncodePicture& picture);

// The picture without its alpha channel when every alpha sample is at full
// value; otherwise nullopt (the picture stays as it is).
std::optional<EncodePicture> without_opaque_alpha(const EncodePicture& picture);

// Shared checks: a buffer that holds exactly width × height × channels samples.
std::optional<std::string> check_picture(const EncodePicture& picture);
int channel_count(EncodeLayout layout);

// TIFF's LZW (MSB-first codes, 9 to 12 bits, early change), as tag 259 value 5 reads it.
std::vector<uint8_t> tiff_lzw_encode(const uint8_t* data, size_t size);
// PackBits run-length encoding of one row.
void packbits_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace pm::codecs
