// Encoding an HDR render: a JPEG with a gain map over its SDR rendition, a
// 16-bit PNG in Rec. 2020 with the PQ or HLG transfer signalled by cICP, or a
// 32-bit float TIFF in linear light.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "codecs/encode.h"
#include "codecs/gain_map_jpeg.h"

namespace pm::codecs {

enum class HdrTransfer : uint8_t { pq, hlg };

struct HdrEncodeOptions {
  EncodeFormat format = EncodeFormat::jpeg;  // jpeg, png or tiff
  int quality = 90;                          // JPEG
  TiffCompression tiff_compression = TiffCompression::none;
  HdrTransfer transfer = HdrTransfer::pq;    // PNG
  GainMapSpace space = GainMapSpace::srgb;   // the renders' colour space
};

// SDR white in cd/m² where an absolute transfer needs one.
inline constexpr double kSdrWhiteNits = 203;

// `hdr`: linear RGB floats, 1.0 at SDR white, in `options.space`. `sdr`: the
// SDR render of the same photo at the same size, 8-bit RGB in the same space
// (the JPEG's base; the other formats don't read it). A PNG needs a Rec. 2020
// render and carries no profile; the metadata's profile goes into JPEG and TIFF.
Result<std::vector<uint8_t>> encode_hdr(const EncodePicture& hdr, const EncodePicture* sdr,
                                        const HdrEncodeOptions& options, const EncodeMetadata& metadata);

// The 0..1 signal of a linear value (1.0 at SDR white) under each transfer.
double pq_signal(double linear);
// HLG with a 1,000 cd/m² display: `rgb` is one pixel's linear Rec. 2020 values.
void hlg_signal(const float* rgb, double out[3]);

}  // namespace pm::codecs
