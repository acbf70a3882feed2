// Selection helpers shared by the photo commands.
#pragma once

#include <vector>

#include "engine/session/engine.h"

namespace pm {

// Fails with "no photo {id}" for the first identifier the catalog doesn't hold.
CommandResult<void> require_photos(const Engine& e, const std::vector<PhotoId>& ids);

// After photos or albums left the catalog (a removal, an undo or redo that
// removes them): the selection, the active photo, the target album and the
// album on screen let go of them. The active photo falls back to the last
// selected one.
void forget_removed(Engine& e);

// Removes photos from the catalog as one undo step labelled `label` and drops
// them from the selection → {deleted: n}.
CommandResult<Json> remove_photos(Engine& e, const char* label, const std::vector<PhotoId>& ids);

// "library.next" and its kin: the active photo moves `delta` photos along the
// view (stopping at either end; from outside the view, to its first or last
// photo) and becomes the only selected photo.
void step_active(Engine& e, int64_t delta);

// After a rating, flag, label or delete command acted on the selection: when
// the edit took the active photo out of the view, the selection is cut down to
// the photos still in view and the first of them becomes active; with none
// left, the photo after the old active one in the old view order (else the
// nearest before it) becomes the active and only selected photo. Otherwise,
// `advance` moves on as "library.next" does.
void move_on_after_edit(Engine& e, const std::vector<PhotoId>& view_before, bool advance);

}  // namespace pm
