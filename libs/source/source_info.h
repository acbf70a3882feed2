// What a file is and what it carries, without developing its pixels: the facts
// a face reports about a file before (or instead of) showing it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/result.h"
#include "codecs/decoded_image.h"
#include "codecs/image_kind.h"
#include "meta/metadata.h"
#include "raw/raw_image.h"
#include "source/raw_colour.h"

namespace pm {

// An image's header and its colour description and flags, from a reduced,
// describe-only decode (its planes are empty or small).
struct ImageFacts {
  codecs::ImageInfo header;
  codecs::DecodedImage described;
};

// A raw record without its samples, and the colour it would be developed with.
struct RawFacts {
  RawImage record;
  RawColourChoice colour;
};

// A raw whose sensor data cannot be read still has its metadata.
struct RawFailure {
  std::string text;
};

struct SourceInfo {
  codecs::ImageKind kind = codecs::ImageKind::None;
  std::variant<ImageFacts, RawFacts, RawFailure> facts;
  meta::PhotoMetadata metadata;
};

// An image the codecs cannot read fails with the codec's text, as does one
// that decoding would refuse at full size.
Result<SourceInfo> read_source_info(std::span<const uint8_t> bytes, const std::string& file_name);

}  // namespace pm
