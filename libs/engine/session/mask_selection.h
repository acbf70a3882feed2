// The develop view's selected mask and component, per photo: view state of
// the editor, never part of the develop record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "catalog/model.h"

namespace pm {

struct MaskSelection {
  std::optional<uint32_t> mask;  // a mask id
  size_t component = 0;
};

using MaskSelections = std::map<PhotoId, MaskSelection>;

}  // namespace pm
