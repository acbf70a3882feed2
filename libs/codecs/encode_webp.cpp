// Lossless WebP (VP8L) through libwebp, 8-bit RGB or RGBA, without metadata chunks.
#include <webp/encode.h>

#include "codecs/encode.h"

namespace pm::codecs {
namespace {

// libwebp writer callback: appends each piece of output to the vector in custom_ptr; returning 1
// lets encoding go on.
int write_bytes(const uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

}  // namespace

Result<std::vector<uint8_t>> encode_webp(const EncodePicture& picture) {
  if (auto bad = check_picture(picture)) return fail(*bad);
  if (picture.type != EncodeSampleType::u8) return fail("WebP needs 8-bit samples");
  if (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION)
    return fail("WebP dimensions are limited to " + std::to_string(WEBP_MAX_DIMENSION));
  std::vector<uint8_t> rgb;
  const uint8_t* samples = picture.u8.data();
  if (picture.layout == EncodeLayout::grey) {
    rgb.resize(size_t(picture.width) * picture.height * 3);
    // Grey becomes RGB by repeating each sample three times: bytes 3, 4 and 5 all take sample 1.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = picture.u8[i / 3];
    samples = rgb.data();
  }
  const bool alpha = picture.layout == EncodeLayout::rgba;
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) return fail("WebP encoding failed: library version");
  config.lossless = 1;
  config.exact = 1;  // lossless means the colour under transparent pixels too
  config.method = 4;
  pic.use_argb = 1;
  pic.width = int(picture.width);
  pic.height = int(picture.height);
  // Bytes per row: 3 per pixel for RGB and for grey, which was widened above, and 4 for RGBA.
  const int stride = int(picture.width) * (alpha ? 4 : 3);
  std::vector<uint8_t> out;
  const bool imported = alpha ? WebPPictureImportRGBA(&pic, samples, stride) : WebPPictureImportRGB(&pic, samples, stride);
  // The writer is attached after the import, so out collects bytes only during WebPEncode.
  pic.writer = write_bytes;
  pic.custom_ptr = &out;
  const bool ok = imported && WebPEncode(&config, &pic);
  // The error code is read before the picture is freed; freeing runs on every path past the init,
  // whether the import or the encode failed or not.
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) return fail("WebP encoding failed (code " + std::to_string(code) + ")");
  return out;
}

}  // namespace pm::codecs
