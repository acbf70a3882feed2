// The HDR JPEG with a gain map: the SDR render as an ordinary JPEG, followed
// by a grey JPEG of log2(HDR / SDR) per region that a capable viewer applies to
// the base to show the HDR rendition. A multi-picture index in the base says
// where the second image lies; XMP and a binary block describe the map.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/codec_error.h"
#include "codecs/encode_jpeg.h"
#include "codecs/jpeg_markers.h"

namespace pm::codecs {

// The output colour space of the renders: its transfer curve linearises the
// SDR base, its primaries weigh the luminance of both renders.
enum class GainMapSpace : uint8_t { srgb, display_p3, adobe_rgb, pro_photo, rec2020 };

// Linear RGB floats of the HDR render, 1.0 at SDR white.
struct HdrPixels {
  std::span<const float> rgb;
  uint32_t width = 0, height = 0;
};

struct GainMapParams {
  uint32_t scale = 2;  // map pixels are scale × scale image pixels
  double gamma = 1.0;
  double offset_sdr = 1.0 / 64, offset_hdr = 1.0 / 64;
};

// One channel of the map and its range in log2 units.
struct GainMapImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> samples;
  double min = 0, max = 0;
};

// The map of an SDR render (8-bit, in `space`) against the HDR render.
CodecResult<GainMapImage> compute_gain_map(const HdrPixels& hdr, const JpegPixels& sdr, GainMapSpace space,
                                           const GainMapParams& params);

// The whole file: the SDR render with `metadata` as the base (quality and
// sampling from `options`), the map as a grey JPEG at the same quality.
CodecResult<std::vector<uint8_t>> encode_gain_map_jpeg(const HdrPixels& hdr, const JpegPixels& sdr,
                                                       GainMapSpace space, const JpegEncodeOptions& options,
                                                       const JpegMetadata& metadata, const GainMapParams& params = {});

}  // namespace pm::codecs
