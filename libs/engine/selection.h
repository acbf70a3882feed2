// Selection helpers shared by the photo commands.
#pragma once

#include <vector>

#include "engine/engine.h"
#include "engine/params.h"

namespace pm {

// Fails with "no photo {id}" for the first identifier the catalog doesn't hold.
CommandResult<void> require_photos(const Engine& e, const std::vector<PhotoId>& ids);

// Removes photos from the catalog as one undo step labelled `label` and drops
// them from the selection → {deleted: n}.
CommandResult<Json> remove_photos(Engine& e, const char* label, const std::vector<PhotoId>& ids);

// After an edit of the selection: when the active photo left the view (or
// `advance` asks for it), the active photo moves on to the next photo of the
// view as it was before the edit (else the previous one), and the selection
// follows it. Photos that left the view leave the selection.
void move_on_after_edit(Engine& e, const std::vector<PhotoId>& view_before, bool advance);

}  // namespace pm
