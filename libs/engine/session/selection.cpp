/*
 * Keeps the selection, the active photo and the album references consistent with the catalog and
 * the shown view. Removal commits one undo step and then calls forget_removed. Navigation and the
 * after-edit move read current_view, so they see the view as it is once the edit is applied.
 */
#include "engine/session/selection.h"

#include <algorithm>
#include <unordered_map>

#include "engine/session/view.h"

namespace pm {

// Checks the ids in order and stops at the first unknown one; an empty list succeeds.
CommandResult<void> require_photos(const Engine& e, const std::vector<PhotoId>& ids) {
  for (PhotoId id : ids)
    if (!e.catalog.photo(id)) return CommandError::of(CommandError::Kind::not_found, "no photo " + std::to_string(id));
  return {};
}

void forget_removed(Engine& e) {
  std::erase_if(e.selection, [&](PhotoId id) { return !e.catalog.photo(id); });
  // When the active photo is gone, the last remaining selected photo takes its place, or none if
  // the selection emptied.
  if (e.active && !e.catalog.photo(*e.active))
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.back());
  if (e.target_album && !e.catalog.album(*e.target_album)) e.target_album.reset();
  if (e.shown_album && !e.catalog.album(*e.shown_album)) e.shown_album.reset();
}

// Removes photos from the catalog as one undo step and forgets them in the selection.
CommandResult<Json> remove_photos(Engine& e, const char* label, const std::vector<PhotoId>& ids) {
  // n is counted before the changes are moved into the commit. A failed commit returns its error
  // and leaves the selection as it was.
  std::vector<Change> changes;
  for (PhotoId id : ids) changes.push_back(op::RemovePhoto{id});
  const size_t n = changes.size();
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  forget_removed(e);
  return Json{{"deleted", n}};
}

void step_active(Engine& e, int64_t delta) {
  const std::vector<PhotoId>& view = current_view(e);
  if (view.empty()) return;
  // An active photo not found in the view counts as outside it: delta ≥ 0 then lands on the first
  // photo, a negative delta on the last.
  auto at = e.active ? std::find(view.begin(), view.end(), *e.active) : view.end();
  int64_t index;
  if (at == view.end()) {
    index = delta >= 0 ? 0 : static_cast<int64_t>(view.size()) - 1;
  } else {
    const int64_t last = static_cast<int64_t>(view.size()) - 1;
    // Clamped, so stepping past either end stays there: from index 3 of 5, delta 4 gives index 4,
    // and delta -9 gives index 0.
    index = std::clamp<int64_t>(at - view.begin() + delta, 0, last);
  }
  e.active = view[static_cast<size_t>(index)];
  e.selection = {*e.active};
}

void move_on_after_edit(Engine& e, const std::vector<PhotoId>& view_before, bool advance) {
  const std::vector<PhotoId>& view_after = current_view(e);
  std::unordered_map<PhotoId, size_t> position;
  for (size_t i = 0; i < view_after.size(); ++i) position.emplace(view_after[i], i);
  auto old = e.active ? std::find(view_before.begin(), view_before.end(), *e.active) : view_before.end();
  // If there was no active photo in the old view, or it is still in view, only the optional
  // advance applies.
  if (old == view_before.end() || position.count(*e.active)) {
    if (advance) step_active(e, 1);
    return;
  }
  // The edit took the active photo out of the view.
  std::erase_if(e.selection, [&](PhotoId id) { return !position.count(id); });
  if (!e.selection.empty()) {
    // Picks the remaining selected photo that comes first in the new view.
    e.active = *std::min_element(e.selection.begin(), e.selection.end(),
                                 [&](PhotoId a, PhotoId b) { return position[a] < position[b]; });
    return;
  }
  std::optional<PhotoId> next;
  // Searches forward from the old position in the old order, then backward, for the nearest photo
  // still in view. For example, with old view A B C D, B active and only A and D left, D is
  // chosen.
  for (auto it = old + 1; it != view_before.end() && !next; ++it)
    if (position.count(*it)) next = *it;
  for (auto it = std::make_reverse_iterator(old); it != view_before.rend() && !next; ++it)
    if (position.count(*it)) next = *it;
  e.active = next;
  e.selection.clear();
  if (next) e.selection.push_back(*next);
}

}  // namespace pm
