/*
 * Builds the page's first-frame snapshot. It holds the library, storage, language and source
 * label, then a row for each photo in the current view with selected and active flags. The source
 * list is "All Photos" followed by the album tree, and the status lines are the saving state
 * followed by the notices. Also builds the command parameters used for selecting a photo or
 * showing a source.
 */
#include "first_frame.h"

#include <algorithm>

#include "catalog/album_order.h"
#include "engine/session/view.h"
#include "language.h"

namespace pm::web {
namespace {

// Walks the tree depth-first, pre-order: a folder's children follow it directly, one level deeper.
// Ids with no album are skipped.
void add_albums(const Catalog& catalog, std::optional<AlbumId> parent, int depth, const LibrarySource& shown,
                std::vector<SourceRow>& out) {
  for (AlbumId id : album_siblings(catalog, parent)) {
    const Album* album = catalog.album(id);
    if (!album) continue;
    SourceRow row;
    row.label = album->name;
    row.album = id;
    row.depth = depth;
    row.folder = album->folder;
    row.shown = shown.kind == SourceKind::album && shown.album == id;
    out.push_back(std::move(row));
    if (album->folder) add_albums(catalog, id, depth + 1, shown, out);
  }
}

// The states are checked in priority order: a save error, then memory-only, then dirty or
// flushing, then saved.
std::string saving_state(const WebStats& stats) {
  if (stats.save_error) return "Not saved: browser storage: " + *stats.save_error;
  if (stats.storage == "memory") return "Kept in memory only: this session won't be saved";
  if (stats.dirty || stats.flushing) return "Saving…";
  return "Saved";
}

}  // namespace

FirstFrame first_frame(const WebApp& app) {
  const Engine& engine = app.engine;
  FirstFrame frame;
  WebStats stats = web_stats(app);
  frame.library = stats.library;
  frame.storage = stats.storage;
  frame.language = std::string(kLanguages[app.language].name);
  frame.source = source_label(engine);
  // Photos missing from the catalog are left out; each remaining photo is searched for linearly in
  // the selection.
  for (PhotoId id : current_view(engine)) {
    const Photo* photo = engine.catalog.photo(id);
    if (!photo) continue;
    PhotoRow row;
    row.id = id;
    row.name = photo->file_name;
    row.selected = std::find(engine.selection.begin(), engine.selection.end(), id) != engine.selection.end();
    row.active = engine.active == id;
    frame.photos.push_back(std::move(row));
  }
  SourceRow all;
  all.label = "All Photos";
  all.shown = engine.view.source.kind == SourceKind::all;
  frame.sources.push_back(std::move(all));
  add_albums(engine.catalog, std::nullopt, 0, engine.view.source, frame.sources);
  frame.status.push_back(saving_state(stats));
  for (const Notice& n : app.notices) frame.status.push_back(n.text);
  return frame;
}

// Replaces the selection with this one photo and makes it the active photo.
Json select_photo_params(PhotoId id) { return Json{{"ids", Json::array({id})}, {"active", id}}; }

Json show_source_params(const SourceRow& row) {
  // A row without an album is the "All Photos" row.
  if (!row.album) return Json{{"kind", "all"}};
  return Json{{"kind", "album"}, {"id", *row.album}};
}

}  // namespace pm::web
