// The per-format decoders behind the dispatch; each returns its samples and
// fills the metadata blocks of the record.
#pragma once

#include <span>

#include "codecs/codec_error.h"
#include "codecs/decoded_image.h"
#include "codecs/samples.h"

namespace pm::codecs {

using Bytes = std::span<const uint8_t>;

struct Decoded {
  Samples samples;
  std::optional<ContainerColour> container;
  bool exif_orientation = true;  // orientation from the EXIF block (else the decoder set it)
};

// Each fills image.exif/xmp/icc/orientation/full size and returns the samples.
CodecResult<Decoded> decode_jpeg(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_png(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_gif(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_bmp(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_webp(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_jxl(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_tiff(Bytes bytes, const DecodeOptions& options, DecodedImage& image);
CodecResult<Decoded> decode_psd(Bytes bytes, const DecodeOptions& options, DecodedImage& image);

// Header-only size and orientation.
CodecResult<ImageInfo> jpeg_info(Bytes bytes);
CodecResult<ImageInfo> png_info(Bytes bytes);
CodecResult<ImageInfo> gif_info(Bytes bytes);
CodecResult<ImageInfo> bmp_info(Bytes bytes);
CodecResult<ImageInfo> webp_info(Bytes bytes);
CodecResult<ImageInfo> jxl_info(Bytes bytes);
CodecResult<ImageInfo> tiff_info(Bytes bytes);
CodecResult<ImageInfo> psd_info(Bytes bytes);

}  // namespace pm::codecs
