/*
 * Writes an HDR render, linear float RGB with 1.0 at SDR white, as a JPEG, PNG or TIFF. A JPEG is
 * built by encode_gain_map_jpeg over the 8-bit SDR render as its base. A PNG is made by turning
 * each pixel into a 16-bit PQ or HLG signal and signalling the transfer by cICP instead of a
 * profile. A TIFF takes the floats as they are. pq_signal and hlg_signal map linear light through
 * kSdrWhiteNits to the 0..1 signal of each transfer.
 */
#include "codecs/encode_hdr.h"

#include <algorithm>
#include <cmath>

#include "codecs/jpeg_markers.h"

namespace pm::codecs {

double pq_signal(double linear) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                   c3 = 2392.0 / 4096 * 32;
  // Linear 1.0 is 203 cd/m², i.e. y = 0.0203 of the 10,000 cd/m² range. Values above about 49.3
  // clip to 1 and negatives to 0.
  const double y = std::clamp(linear * kSdrWhiteNits / 10000, 0.0, 1.0);
  const double p = std::pow(y, m1);
  // At y = 1, p = 1, and (c1 + c2) / (1 + c3) = 19.6875 / 19.6875 gives exactly 1. At y = 0 the
  // result is c1^m2, about 7e-7.
  return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

void hlg_signal(const float* rgb, double out[3]) {
  // Display light on a 1,000 cd/m² display back to scene light through the
  // inverse of the system gamma 1.2 on luminance, then the HLG curve.
  constexpr double gamma = 1.2, a = 0.17883277, b = 1 - 4 * a;
  // This c makes the two branches meet at e = 1/12: sqrt(3/12) = 0.5, and a·ln(12/12 − b) =
  // a·ln(4a) cancels c's term, giving 0.5 too.
  const double c = 0.5 - a * std::log(4 * a);
  double f[3];
  // Linear 1.0 becomes 0.203 of the 1,000 cd/m² peak; values above about 4.93 clip.
  for (int i = 0; i < 3; ++i) f[i] = std::clamp(double(rgb[i]) * kSdrWhiteNits / 1000, 0.0, 1.0);
  const double yd = 0.2627 * f[0] + 0.6780 * f[1] + 0.0593 * f[2];
  // The exponent (1 − 1.2) / 1.2 is −1/6, so the gain grows as luminance falls. A black pixel gets
  // 0 instead of pow(0, negative), which is infinite.
  const double gain = yd > 0 ? std::pow(yd, (1 - gamma) / gamma) : 0;
  for (int i = 0; i < 3; ++i) {
    const double e = std::min(f[i] * gain, 1.0);
    // At e = 1 the log branch gives about 0.4401 + 0.5599 = 1.0, the top of the signal.
    out[i] = e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
  }
}

Result<std::vector<uint8_t>> encode_hdr(const EncodePicture& hdr, const EncodePicture* sdr,
                                        const HdrEncodeOptions& options, const EncodeMetadata& metadata) {
  // Only linear float RGB is accepted; an alpha or integer render fails here.
  if (hdr.type != EncodeSampleType::f32 || hdr.layout != EncodeLayout::rgb)
    return fail(options.format == EncodeFormat::tiff ? "HDR TIFF needs 32-bit float."
                                                     : "HDR export needs a float HDR render");
  if (auto bad = check_picture(hdr)) return fail(*bad);
  switch (options.format) {
    case EncodeFormat::jpeg: {
      if (!sdr || sdr->type != EncodeSampleType::u8 || sdr->layout != EncodeLayout::rgb)
        return fail("HDR export needs an 8-bit SDR render for the JPEG's base");
      if (sdr->width != hdr.width || sdr->height != hdr.height) return fail("HDR and SDR renders differ in size");
      if (auto bad = check_picture(*sdr)) return fail(*bad);
      if (hdr.width > 65535 || hdr.height > 65535) return fail("JPEG dimensions are limited to 65535");
      JpegEncodeOptions jpeg;
      jpeg.quality = std::clamp(options.quality, 1, 100);
      auto bytes = encode_gain_map_jpeg(HdrPixels{hdr.f32, hdr.width, hdr.height},
                                        JpegPixels{sdr->u8, sdr->width, sdr->height, 3}, options.space, jpeg,
                                        JpegMetadata{metadata.ppi, metadata.exif, metadata.xmp, metadata.icc});
      if (!bytes) return fail(message(bytes.error()));
      return std::move(bytes.value());
    }
    case EncodeFormat::png: {
      // The cICP written below fixes the primaries, so a render in any other space would be
      // mislabelled.
      if (options.space != GainMapSpace::rec2020) return fail("HDR PNG needs a Rec. 2020 render");
      EncodePicture picture;
      picture.width = hdr.width;
      picture.height = hdr.height;
      picture.type = EncodeSampleType::u16;
      // check_picture above already ensured hdr.f32 holds this many samples.
      picture.u16.resize(size_t(hdr.width) * hdr.height * 3);
      const bool pq = options.transfer == HdrTransfer::pq;
      // One pixel per step: PQ works channel by channel, while HLG needs all three values for the
      // pixel's luminance.
      for (size_t i = 0; i < picture.u16.size(); i += 3) {
        double s[3];
        if (pq) {
          for (int k = 0; k < 3; ++k) s[k] = pq_signal(hdr.f32[i + k]);
        } else {
          hlg_signal(&hdr.f32[i], s);
        }
        // For example, a signal of 0.5 becomes lround(32767.5) = 32768.
        for (int k = 0; k < 3; ++k) picture.u16[i + k] = uint16_t(std::lround(std::clamp(s[k], 0.0, 1.0) * 65535));
      }
      EncodeMetadata png = metadata;
      png.icc.clear();  // cICP describes the colour; a profile would contradict it
      // Code points in the order primaries, transfer, matrix, full range: 16 is written for PQ and
      // 18 for HLG, the matrix is 0 as the samples are RGB, and full range is on.
      png.cicp = std::array<uint8_t, 4>{9, uint8_t(pq ? 16 : 18), 0, 1};
      return encode_png(picture, png);
    }
    // The linear floats go out unchanged with the caller's profile; `sdr` is not read.
    case EncodeFormat::tiff: return encode_tiff(hdr, options.tiff_compression, metadata);
    default: break;
  }
  return fail("HDR pictures are written as JPEG (with a gain map), PNG or TIFF");
}

}  // namespace pm::codecs
