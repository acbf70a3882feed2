// Load source (photo id, level): a photo's decoded source from the media cache,
// or decoded from its original and kept there.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "catalog/model.h"
#include "media/decoded_source.h"

namespace pm {

class Engine;

// A hit is returned as it is, whatever edge it was decoded for, unless the
// photo's original or edited state changed since; a miss reads
// the original through the face's file access, decodes it at the level
// (`long_edge` as in LevelRequest) and stores it. A file that can't be read or
// decoded gives its text and is not cached.
Result<std::shared_ptr<const DecodedSource>> load_photo_source(Engine& engine, PhotoId id, SourceLevel level,
                                                               uint32_t long_edge = 0);

}  // namespace pm
