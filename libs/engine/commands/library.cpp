// Library-wide commands of the catalog: Recently Deleted, info.
#include <algorithm>
#include <unordered_set>

#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

// Gathers every photo flagged deleted, in the catalog's iteration order, and hands the whole list
// to remove_photos under one title; an empty list is passed on as well.
CommandResult<Json> library_emptyRecentlyDeleted(Engine& e, const Json&) {
  std::vector<PhotoId> ids;
  for (const auto& [id, ph] : e.catalog.photos)
    if (ph.deleted) ids.push_back(id);
  return remove_photos(e, "Empty Recently Deleted", ids);
}

// A library answers for itself; without one, the reply counts the photos not flagged local plus
// every album, and reports persistence as off.
CommandResult<Json> library_info(Engine& e, const Json&) {
  if (e.library) return e.library->info(e);
  size_t photos = 0;
  for (const auto& [id, ph] : e.catalog.photos)
    if (!ph.local) ++photos;
  return Json{{"persistence", Json{{"persistent", false}, {"photos", photos}, {"albums", e.catalog.albums.size()}}}};
}

CommandResult<Json> library_compact(Engine& e, const Json&) {
  // A failed compaction becomes a failed command carrying its text; on success the reply is only
  // the `persistence` part of the library's info.
  if (Status compacted = e.library->compact(e); !compacted) return CommandError::failed(compacted.error().text);
  return e.library->info(e)["persistence"];
}

}  // namespace

// Appends the three library commands; library.compact is only available when a library is open.
void add_library_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"library.emptyRecentlyDeleted", "Empty Recently Deleted", nullptr, "Photo", R"pm({} → {deleted} — removes every photo in Recently Deleted from the library (files on disk stay))pm", available::always, library_emptyRecentlyDeleted, kJournaled},
    {"library.info", "Library Info", nullptr, "", R"pm({})pm", available::always, library_info, kQuery},
    {"library.compact", "Optimize Library", nullptr, "File", R"pm({})pm", available::library_open, library_compact, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
