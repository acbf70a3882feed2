// `photonmill info`: what a file is and what it carries, as one JSON object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "meta/metadata.h"

namespace pm::cli {

// The metadata record with its members in snake_case; absent fields are left out.
Json metadata_json(const meta::PhotoMetadata& m);

// kind, image_info, colour, orientation and metadata; for raws also the raw
// record's summary and the raw colour choice. An image the codecs cannot read
// fails with the codec's text; a raw whose sensor data cannot be decoded still
// reports its metadata, with the raw decoder's text under `raw.error`.
Result<Json> file_info(std::span<const uint8_t> bytes, const std::string& file_name);

}  // namespace pm::cli
