/*
 * Checks an export picture and hands it to the encoder of the requested format. encode() first
 * turns away the formats not encoded here. It then checks the buffer size with check_picture and
 * checks that the ICC profile's colour space fits a grey or colour layout. For PNG, TIFF and PSD
 * it drops an alpha channel whose samples are all at full value before dispatching. JPEG goes
 * through encode_jpeg_request, which always drops alpha. Under a size limit, that function
 * searches for the highest quality whose file fits.
 */
#include "codecs/encode.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "codecs/encode_jpeg.h"

namespace pm::codecs {
namespace {

// Only the vector named by `type` counts; the other two are ignored even when filled.
size_t sample_count(const EncodePicture& p) {
  switch (p.type) {
    case EncodeSampleType::u8: return p.u8.size();
    case EncodeSampleType::u16: return p.u16.size();
    case EncodeSampleType::f32: return p.f32.size();
  }
  // Reached only for a value outside the enum; a count of 0 makes check_picture reject the
  // picture.
  return 0;
}

template <class T>
bool alpha_opaque(const std::vector<T>& samples, T full) {
  // Starting at 3 and stepping by 4 visits each alpha sample of interleaved RGBA. Because the test
  // is written `!(x >= full)`, a NaN float alpha counts as not opaque.
  for (size_t i = 3; i < samples.size(); i += 4)
    if (!(samples[i] >= full)) return false;
  return true;
}

template <class T>
std::vector<T> drop_alpha(const std::vector<T>& samples) {
  // Three samples out for every four in, e.g. 2 pixels (8 samples) give 6.
  std::vector<T> out(samples.size() / 4 * 3);
  for (size_t i = 0, o = 0; i < samples.size(); i += 4, o += 3) {
    out[o] = samples[i];
    out[o + 1] = samples[i + 1];
    out[o + 2] = samples[i + 2];
  }
  return out;
}

// Grey stays grey; RGBA gives its colour (a JPEG has no alpha).
Result<std::vector<uint8_t>> encode_jpeg_at(const EncodePicture& picture, int quality, JpegChroma chroma,
                                            std::span<const JpegSegment> segments, std::optional<double> ppi) {
  std::vector<uint8_t> rgb;
  // Points at the caller's samples so grey and RGB pictures are not copied; only RGBA builds a new
  // buffer.
  const std::vector<uint8_t>* source = &picture.u8;
  if (picture.layout == EncodeLayout::rgba) {
    rgb = drop_alpha(picture.u8);
    source = &rgb;
  }
  JpegEncodeOptions options;
  options.quality = quality;
  options.chroma = chroma;
  // After drop_alpha an RGBA picture has 3 channels, the same as RGB.
  const uint8_t channels = picture.layout == EncodeLayout::grey ? 1 : 3;
  auto bytes = encode_jpeg(JpegPixels{*source, picture.width, picture.height, channels}, options, segments, ppi);
  if (!bytes) return fail(message(bytes.error()));
  return std::move(bytes.value());
}

Result<std::vector<uint8_t>> encode_jpeg_request(const EncodePicture& picture, const EncodeOptions& options,
                                                 const EncodeMetadata& metadata) {
  if (picture.width > 65535 || picture.height > 65535) return fail("JPEG dimensions are limited to 65535");
  if (picture.type != EncodeSampleType::u8) return fail("JPEG needs 8-bit samples");
  // The metadata segments are built once, however many qualities are tried.
  auto segments = jpeg_metadata_segments({metadata.ppi, metadata.exif, metadata.xmp, metadata.icc});
  if (!segments) return fail(message(segments.error()));
  // Out-of-range qualities are clamped, e.g. 0 becomes 1 and 150 becomes 100.
  const int quality = std::clamp(options.quality, 1, 100);
  if (!options.jpeg_limit_kb) return encode_jpeg_at(picture, quality, JpegChroma::full, *segments, metadata.ppi);
  // The best quality whose file fits the limit, with chroma halved both ways.
  const uint64_t limit = uint64_t(*options.jpeg_limit_kb) * 1024;
  std::optional<std::vector<uint8_t>> best;
  // Binary search over qualities 1 … quality, one full encode per step. It relies on file size
  // growing with quality. For quality 90 the first try is 45; if that fits, the next is 68,
  // otherwise 22. It takes about seven encodes in all.
  int low = 1, high = quality;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    auto bytes = encode_jpeg_at(picture, middle, JpegChroma::half, *segments, metadata.ppi);
    // An encoder error ends the whole search rather than counting as a file that is too big.
    if (!bytes) return bytes;
    if (bytes->size() <= limit) {
      best = std::move(bytes.value());
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // Not even quality 1 fits the limit.
  if (!best) return fail("cannot fit within " + std::to_string(*options.jpeg_limit_kb) + " KB");
  return std::move(*best);
}

}  // namespace

int channel_count(EncodeLayout layout) {
  return layout == EncodeLayout::grey ? 1 : layout == EncodeLayout::rgb ? 3 : 4;
}

std::optional<std::string> check_picture(const EncodePicture& picture) {
  // The product is taken in 64 bits, so two 65536 sides give 2^32 instead of wrapping to 0.
  const uint64_t pixels = uint64_t(picture.width) * picture.height;
  // Dividing by 4 leaves room for up to four channels, so width × height × channels still fits in
  // size_t.
  if (pixels > std::numeric_limits<size_t>::max() / 4) return "Image width * height exceeds usize";
  // A longer buffer passes and only its first samples are read; an empty picture and a short
  // buffer fail.
  if (pixels == 0 || sample_count(picture) < pixels * uint64_t(channel_count(picture.layout)))
    return "Input data slice is undersized for provided dimensions";
  return std::nullopt;
}

std::optional<EncodePicture> without_opaque_alpha(const EncodePicture& picture) {
  if (picture.layout != EncodeLayout::rgba) return std::nullopt;
  EncodePicture out;
  out.width = picture.width;
  out.height = picture.height;
  out.layout = EncodeLayout::rgb;
  out.type = picture.type;
  switch (picture.type) {
    case EncodeSampleType::u8:
      // Full value is 255 for u8, 65535 for u16 and 1.0 for f32.
      if (!alpha_opaque<uint8_t>(picture.u8, 255)) return std::nullopt;
      out.u8 = drop_alpha(picture.u8);
      break;
    case EncodeSampleType::u16:
      if (!alpha_opaque<uint16_t>(picture.u16, 65535)) return std::nullopt;
      out.u16 = drop_alpha(picture.u16);
      break;
    case EncodeSampleType::f32:
      if (!alpha_opaque<float>(picture.f32, 1.0f)) return std::nullopt;
      out.f32 = drop_alpha(picture.f32);
      break;
  }
  return out;
}

Result<std::vector<uint8_t>> encode(const EncodePicture& picture, const EncodeOptions& options,
                                    const EncodeMetadata& metadata) {
  switch (options.format) {
    // These four return before the picture is checked at all.
    case EncodeFormat::avif: return fail("AVIF encoding is not available in this build");
    case EncodeFormat::jxl: return fail("JPEG XL encoding is not available in this build");
    case EncodeFormat::original: return fail("original export does not encode pixels");
    case EncodeFormat::dng: return fail("dng export does not encode pixels");
    default: break;
  }
  if (auto bad = check_picture(picture)) return fail(*bad);
  // A profile describes the picture's channels: a grey picture with a colour
  // profile would be a file readers refuse or misread.
  if (!metadata.icc.empty() && metadata.icc.size() >= 20) {
    const std::string_view space(reinterpret_cast<const char*>(metadata.icc.data() + 16), 4);
    // A grey picture needs a "GRAY" profile and a colour picture any other space, e.g. an RGB
    // picture with a GRAY profile fails.
    if ((picture.layout == EncodeLayout::grey) != (space == "GRAY"))
      return fail(std::string("the ICC profile's colour space (") + std::string(space) + ") doesn't fit a " +
                  (picture.layout == EncodeLayout::grey ? "grey" : "colour") + " picture");
  }
  std::optional<EncodePicture> opaque;
  // JPEG drops alpha itself, and WebP gets the picture unchanged.
  if (options.format == EncodeFormat::png || options.format == EncodeFormat::tiff ||
      options.format == EncodeFormat::psd)
    opaque = without_opaque_alpha(picture);
  // `opaque` outlives the switch below, so the reference stays valid through each encoder call.
  const EncodePicture& p = opaque ? *opaque : picture;
  switch (options.format) {
    case EncodeFormat::jpeg: return encode_jpeg_request(p, options, metadata);
    case EncodeFormat::png: return encode_png(p, metadata);
    case EncodeFormat::tiff: return encode_tiff(p, options.tiff_compression, metadata);
    case EncodeFormat::psd: return encode_psd(p, metadata);
    case EncodeFormat::webp: return encode_webp(p);
    default: break;
  }
  // Every named format returns earlier, so only a value outside the enum gets here.
  return fail("unknown export format");
}

}  // namespace pm::codecs
