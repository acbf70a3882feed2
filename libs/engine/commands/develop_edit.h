// How develop commands change photos: reading a photo's record, committing new
// records as one edit (History step, undo entry, Auto Sync), and the open
// interaction that turns a drag into one edit.
#pragma once

#include <string>
#include <vector>

#include "develop/controls.h"
#include "develop/settings.h"
#include "engine/session/engine.h"
#include "engine/session/photo_develop.h"

namespace pm {

struct DevelopEdit {
  PhotoId id = 0;
  develop::DevelopSettings settings;
};

// Commits new records as one edit labelled `label`: photos whose record doesn't
// change are left alone; each changed photo gets one History step (later steps
// after its cursor are dropped); the whole edit is one undo entry. Changes to
// the photo of the open interaction only update it for display. With Auto Sync
// on, the settings that changed on the active photo go to the other selected
// photos in the same edit. Returns the number of photos changed.
CommandResult<size_t> commit_develop(Engine& e, const std::string& label, const std::vector<DevelopEdit>& edits);

// The photo a single-photo develop command acts on: `id`, else the active photo.
CommandResult<PhotoId> develop_target(const Engine& e, std::string_view command, const Json& params);
// The photos of a multi-photo command (`ids`, else `id`, else the selection), all existing.
CommandResult<std::vector<PhotoId>> develop_targets(const Engine& e, std::string_view command, const Json& params);

// Closes the open interaction: commits its change as one edit, or records
// nothing when the photo is back where it started.
void end_interaction(Engine& e);
// Discrete edits (reset, paste, version restore, before/after swap) call this
// first: the open drag becomes its own edit instead of taking theirs in.
inline void close_interaction(Engine& e) {
  if (e.interaction) end_interaction(e);
}

// Closes the open interaction and puts the photo back to its start.
void cancel_interaction(Engine& e);

// Finishes a photo that stops being the active loaded one: a drag still open
// on it becomes its own edit.
void finalize_photo(Engine& e, PhotoId id);

}  // namespace pm
