// WebP through libwebp: the first frame, with the EXIF, XMP and ICC chunks.
#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

#include "codecs/decoders.h"
#include "codecs/metadata_blocks.h"

namespace pm::codecs {
namespace {

// Deletes the demuxer when the Demux handle goes out of scope, so every return in decode_webp
// after open() frees it.
struct DemuxCloser {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxCloser>;

Demux open(Bytes bytes) {
  WebPData data{bytes.data(), bytes.size()};
  // WebPDemux parses the RIFF container and returns null for bytes it cannot read, which
  // decode_webp reports as a bad container.
  return Demux(WebPDemux(&data));
}

}  // namespace

static CodecResult<ImageInfo> webp_info(Bytes bytes) {
  int w = 0, h = 0;
  // WebPGetInfo reads only the header, so no pixels are decoded; a zero return means no readable
  // WebP header.
  if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return CodecError{Malformed{ImageKind::WebP, "bad header"}};
  ImageInfo info{static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1};
  // Orientation stays 1 unless an EXIF block is found.
  if (auto exif = find_metadata_blocks(bytes).exif) info.orientation = exif_orientation(*exif);
  return info;
}

static CodecResult<Decoded> decode_webp(Bytes bytes, const DecodeOptions& options, DecodedImage& image) {
  Demux demux = open(bytes);
  if (!demux) return CodecError{Malformed{ImageKind::WebP, "bad container"}};
  take_blocks(find_metadata_blocks(bytes), image);
  WebPIterator frame;
  // Frames are numbered from 1, so only an animation's first frame is decoded. From here on, every
  // failure path releases the iterator.
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return CodecError{Malformed{ImageKind::WebP, "no frame"}};
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK) {
    WebPDemuxReleaseIterator(&frame);
    return CodecError{Malformed{ImageKind::WebP, "bad frame header"}};
  }
  // Alpha flagged by either the frame's bitstream or the container selects RGBA output and four
  // channels.
  const bool alpha = features.has_alpha || frame.has_alpha;
  // libwebp's own output buffer, then the samples moved out of it.
  if (auto e = check_size(static_cast<uint64_t>(features.width), static_cast<uint64_t>(features.height), 8, options)) {
    WebPDemuxReleaseIterator(&frame);
    return *e;
  }
  // libwebp reserves its output without filling it: a stream that ends early
  // fails before the memory of the whole picture is touched.
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    WebPDemuxReleaseIterator(&frame);
    return CodecError{Malformed{ImageKind::WebP, "decoder could not start"}};
  }
  // The mode fixes 3 or 4 bytes a pixel, which must match s.channels below.
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
  WebPDemuxReleaseIterator(&frame);
  if (status != VP8_STATUS_OK) {
    // WebPDecode may have allocated the output before failing, so it is freed here too.
    WebPFreeDecBuffer(&config.output);
    return CodecError{Malformed{ImageKind::WebP, "corrupt image data"}};
  }
  Decoded d;
  Samples& s = d.samples;
  s.width = static_cast<uint32_t>(features.width);
  s.height = static_cast<uint32_t>(features.height);
  s.channels = alpha ? 4 : 3;
  s.has_alpha = alpha;
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  // libwebp's stride may exceed width × channels, so rows are copied one by one without padding; a
  // 100-pixel RGBA row is 400 bytes.
  const size_t row = size_t{s.width} * static_cast<size_t>(s.channels);
  s.u8.reserve(row * s.height);
  for (uint32_t y = 0; y < s.height; ++y) {
    const uint8_t* from = rgba.rgba + size_t{y} * static_cast<size_t>(rgba.stride);
    s.u8.insert(s.u8.end(), from, from + row);
  }
  WebPFreeDecBuffer(&config.output);
  return d;
}

extern const ImageCodec kWebPCodec{.kind = ImageKind::WebP,
    .name = "WebP",
    .sniff =
        [](Bytes b) {
      // Bytes 4 to 7 hold the RIFF size and are not checked.
      return b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0;
    },
    .decode = decode_webp,
    .info = webp_info};

}  // namespace pm::codecs
