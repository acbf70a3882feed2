/*
 * Helpers that photo commands call on the engine: checking identifiers against the catalog,
 * removing photos as one undo step, and picking a new active photo after an edit changed what the
 * view shows. The last two keep `e.selection` and `e.active` consistent with the catalog and the
 * view.
 */
#include "engine/selection.h"

#include <algorithm>
#include <unordered_set>

namespace pm {

CommandResult<void> require_photos(const Engine& e, const std::vector<PhotoId>& ids) {
  // Stops at the first missing identifier; an empty list passes.
  for (PhotoId id : ids)
    if (!e.catalog.photo(id)) return CommandError::of(CommandError::Kind::not_found, "no photo " + std::to_string(id));
  return {};
}

// Removes photos from the catalog as one undo step and forgets them in the selection.
CommandResult<Json> remove_photos(Engine& e, const char* label, const std::vector<PhotoId>& ids) {
  std::vector<Change> changes;
  for (PhotoId id : ids) changes.push_back(op::RemovePhoto{id});
  // Counted before the move, so the reply counts the identifiers asked for, duplicates included.
  const size_t n = changes.size();
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  // Filters by the catalog after the commit rather than by `ids`.
  std::erase_if(e.selection, [&](PhotoId id) { return !e.catalog.photo(id); });
  if (e.active && !e.catalog.photo(*e.active)) {
    // An active photo that is gone falls back to the last selected photo, or to none.
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.back());
  }
  return Json{{"deleted", n}};
}

void move_on_after_edit(Engine& e, const std::vector<PhotoId>& view_before, bool advance) {
  std::vector<PhotoId> view_after = e.view_photos();
  std::unordered_set<PhotoId> in_view(view_after.begin(), view_after.end());
  const bool left = e.active && !in_view.count(*e.active);
  std::erase_if(e.selection, [&](PhotoId id) { return !in_view.count(id); });
  // Nothing moves when there is no active photo, or when it stayed in view and no advance was
  // asked.
  if (!e.active || (!left && !advance)) return;
  auto pos = std::find(view_before.begin(), view_before.end(), *e.active);
  std::optional<PhotoId> next;
  if (pos != view_before.end()) {
    // With view_before [A,B,C] and B active: C if still shown; only if B left does the search turn
    // back to A.
    for (auto it = pos + 1; it != view_before.end() && !next; ++it)
      if (in_view.count(*it)) next = *it;
    for (auto it = std::make_reverse_iterator(pos); it != view_before.rend() && !next; ++it)
      if (left && in_view.count(*it)) next = *it;
  }
  // No neighbour found: an active photo that left the view clears the selection, one that stayed
  // keeps it.
  if (!next) {
    if (left) {
      e.active.reset();
      e.selection.clear();
    }
    return;
  }
  e.active = next;
  e.selection = {*next};
}

}  // namespace pm
