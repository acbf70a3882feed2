// What the user has picked out in the open library.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "catalog/model.h"

namespace pm {

struct SelectionState {
  std::vector<PhotoId> selection;
  std::optional<PhotoId> active;
  std::set<PhotoId> loaded;  // photos whose develop state is loaded (the loupe)
  std::optional<AlbumId> target_album;  // where "Add to Target Album" puts photos
};

}  // namespace pm
