// Develop state that lives as long as the open library and is not stored.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "catalog/model.h"
#include "engine/session/mask_selection.h"

namespace pm {

// An open gesture that becomes one History step and one undo entry.
struct Interaction {
  PhotoId photo = 0;
  std::string label = "Edit";
  DevelopRecord start;
  bool changed = false;
};

// The "before" side of the before/after view of one photo.
struct BeforeSide {
  std::string source;  // "import", "current", "history" or "version"
  DevelopRecord settings;
};

struct DevelopSession {
  std::optional<Json> clipboard;  // a partial develop record
  bool auto_sync = false;
  std::optional<PhotoId> previous_active;  // the photo that was active before the active one
  std::map<PhotoId, BeforeSide> before;
  MaskSelections masks;
};

struct DevelopState {
  std::optional<Interaction> interaction;
  DevelopSession develop;
};

}  // namespace pm
