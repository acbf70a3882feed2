// Which road a file takes: the sniffed kind says whether it is a raw (the raw
// decoders) or a picture the image codecs read.
#pragma once

#include "codecs/image_kind.h"

namespace pm {

inline bool is_raw_kind(codecs::ImageKind kind) {
  return kind == codecs::ImageKind::RawTiffLike || kind == codecs::ImageKind::RawOther;
}

}  // namespace pm
