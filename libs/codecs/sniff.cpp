// Recognising a file from its first bytes: the first row of the codec table
// whose signature matches.
#include "codecs/decoders.h"
#include "codecs/image_kind.h"

namespace pm::codecs {

ImageKind sniff(Bytes b, ImageCodecs codecs) {
  if (b.size() < 4) return ImageKind::None;
  for (const ImageCodec* c : codecs)
    if (c->sniff && c->sniff(b)) return c->kind;
  return ImageKind::None;
}

ImageKind sniff(std::span<const uint8_t> b) { return sniff(b, image_codecs()); }

std::string kind_name(ImageKind kind) {
  const ImageCodec* codec = find_codec(kind);
  return codec ? codec->name : "none";
}

}  // namespace pm::codecs
