// Library-wide commands of the catalog: selection, Recently Deleted, info.
#include <algorithm>
#include <unordered_set>

#include "engine/command.h"
#include "engine/params.h"
#include "engine/selection.h"

namespace pm {
namespace {

// Every selection command answers with the number of selected photos and the active photo id, or
// null when none is active.
CommandResult<Json> selection_result(const Engine& e) {
  return Json{{"selected", e.selection.size()}, {"active", e.active ? Json(*e.active) : Json(nullptr)}};
}

// All ids are checked before anything changes, and the new selection is built on a copy and stored
// once at the end. Example: selection [4, 7], mode toggle, ids [7, 9] gives [4, 9], and with no
// `active` given, 9 becomes active as the last id that ended up selected.
CommandResult<Json> library_select(Engine& e, const Json& p) {
  Params params("library.select", p);
  const Json* ids_json = member(p, "ids");
  if (!ids_json) return params.invalid("missing `ids`");
  // photo_targets receives a fresh object holding only `ids`, so no other member of p affects how
  // the targets are read.
  auto ids = photo_targets(e, "library.select", Json{{"ids", *ids_json}});
  if (!ids) return ids.error();
  // An id that names no photo fails the command before the selection is touched.
  for (PhotoId id : ids.value()) {
    const Photo* ph = e.catalog.photo(id);
    if (!ph) return params.invalid("no photo " + std::to_string(id));
  }
  auto active = params.opt_id("active");
  if (!active) return active.error();
  auto mode_text = params.opt_text("mode");
  if (!mode_text) return mode_text.error();
  // An absent mode means replace.
  const std::string mode = mode_text.value().value_or("replace");

  std::vector<PhotoId> sel = e.selection;
  // A linear search keeps the selection in the order photos were added and free of duplicates; an
  // id repeated in `ids` is added once.
  auto contains = [&](PhotoId id) { return std::find(sel.begin(), sel.end(), id) != sel.end(); };
  if (mode == "replace") {
    sel.clear();
    for (PhotoId id : ids.value())
      if (!contains(id)) sel.push_back(id);
  } else if (mode == "add") {
    for (PhotoId id : ids.value())
      if (!contains(id)) sel.push_back(id);
  } else if (mode == "toggle") {
    for (PhotoId id : ids.value()) {
      auto it = std::find(sel.begin(), sel.end(), id);
      if (it != sel.end()) sel.erase(it);
      else sel.push_back(id);
    }
  } else if (mode == "range") {
    // From the active photo to each named photo, in view order.
    std::vector<PhotoId> view = e.view_photos();
    // The anchor is view.end() when no photo is active or the active photo is not in the current
    // view.
    auto anchor = e.active ? std::find(view.begin(), view.end(), *e.active) : view.end();
    for (PhotoId id : ids.value()) {
      auto to = std::find(view.begin(), view.end(), id);
      // Without an anchor, or for an id outside the view, the id alone is added, as in add mode.
      if (anchor == view.end() || to == view.end()) {
        if (!contains(id)) sel.push_back(id);
        continue;
      }
      // The span is inclusive whichever end comes first: with view [a, b, c, d], active b and id
      // d, b, c and d are appended in view order unless already selected.
      auto lo = std::min(anchor, to), hi = std::max(anchor, to);
      for (auto it = lo; it <= hi; ++it)
        if (!contains(*it)) sel.push_back(*it);
    }
  } else {
    return params.invalid("`mode` must be replace, add, toggle or range");
  }
  // Reached only for a known mode, so an unknown mode leaves the selection as it was.
  e.selection = std::move(sel);
  auto selected = [&](PhotoId id) { return std::find(e.selection.begin(), e.selection.end(), id) != e.selection.end(); };
  if (active.value()) {
    if (!e.catalog.photo(*active.value())) return params.invalid("no photo " + std::to_string(*active.value()));
    e.active = active.value();
  } else if (mode != "range" && !ids.value().empty() && selected(ids.value().back())) {
    e.active = ids.value().back();
  } else if (e.active && !selected(*e.active)) {
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.back());
  }
  return selection_result(e);
}

CommandResult<Json> library_selectAll(Engine& e, const Json&) {
  // The selection becomes the whole view in view order; the active photo stays if it is in it,
  // else the first photo becomes active.
  e.selection = e.view_photos();
  if (!e.active || std::find(e.selection.begin(), e.selection.end(), *e.active) == e.selection.end())
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.front());
  return selection_result(e);
}

CommandResult<Json> library_selectNone(Engine& e, const Json&) {
  e.selection.clear();
  e.active.reset();
  return selection_result(e);
}

CommandResult<Json> library_emptyRecentlyDeleted(Engine& e, const Json&) {
  std::vector<PhotoId> ids;
  // Collects every photo flagged deleted and removes them under the given label.
  for (const auto& [id, ph] : e.catalog.photos)
    if (ph.deleted) ids.push_back(id);
  return remove_photos(e, "Empty Recently Deleted", ids);
}

CommandResult<Json> library_info(Engine& e, const Json&) {
  // An open library reports its own info; without one the answer counts the non-local photos and
  // all albums and reports persistent as false.
  if (e.library) return e.library->info(e);
  size_t photos = 0;
  for (const auto& [id, ph] : e.catalog.photos)
    if (!ph.local) ++photos;
  return Json{{"persistence", Json{{"persistent", false}, {"photos", photos}, {"albums", e.catalog.albums.size()}}}};
}

CommandResult<Json> library_compact(Engine& e, const Json&) {
  // A failed compaction becomes a failed command carrying its text; on success the answer is the
  // persistence part of the library info. The table registers this command as available only when
  // a library is open.
  if (Status compacted = e.library->compact(e); !compacted) return CommandError::failed(compacted.error().text);
  return e.library->info(e)["persistence"];
}

}  // namespace

// Appends one spec per library command in table order; each row holds the id, title, shortcut,
// menu, parameter description, availability and handler.
void add_library_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"library.select", "Select Photos", nullptr, "", R"pm({ids: [id], active?: id, mode?: replace|add|toggle|range} — every id must be a photo of the library)pm", available::always, library_select, true, false},
    {"library.selectAll", "Select All", "Cmd+A", "Edit", R"pm({})pm", available::always, library_selectAll, true, false},
    {"library.selectNone", "Deselect All", "Cmd+Shift+A", "Edit", R"pm({})pm", available::always, library_selectNone, true, false},
    {"library.emptyRecentlyDeleted", "Empty Recently Deleted", nullptr, "Photo", R"pm({} → {deleted} — removes every photo in Recently Deleted from the library (files on disk stay))pm", available::always, library_emptyRecentlyDeleted, true, false},
    {"library.info", "Library Info", nullptr, "", R"pm({})pm", available::always, library_info, false, false},
    {"library.compact", "Optimize Library", nullptr, "File", R"pm({})pm", available::library_open, library_compact, true, false},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
