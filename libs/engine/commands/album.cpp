// Albums, folders of albums, the target album and the Quick Collection.
#include <algorithm>

#include "catalog/album_order.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

// Strips spaces, tabs, carriage returns and newlines from both ends, so "  Trip \n" becomes
// "Trip". An empty or all-blank string gives an empty string, because then both finds return npos.
std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Whether `candidate` is `folder` or inside it, walking up the parents (a
// loaded catalog's folders form no cycle, the walk is bounded all the same).
bool folder_within(const Catalog& c, AlbumId candidate, AlbumId folder) {
  // The walk starts at `candidate` itself, so an album counts as within itself. An id the catalog
  // can't resolve ends the walk with false.
  std::optional<AlbumId> at = candidate;
  // At most albums.size() + 1 albums are checked, and a parent chain longer than that must repeat
  // an album. With 3 albums, the fourth step is the last one tried.
  for (size_t steps = 0; at && steps <= c.albums.size(); ++steps) {
    if (*at == folder) return true;
    const Album* a = c.album(*at);
    at = a ? a->parent : std::nullopt;
  }
  return false;
}

// Reads the album id under `name` ("id" unless given) and resolves it in the catalog. A malformed
// id fails with the params error, and an unknown one fails with not_found.
CommandResult<const Album*> need_album(const Engine& e, const Params& params, const char* name = "id") {
  auto id = params.id(name);
  if (!id) return id.error();
  const Album* a = e.catalog.album(id.value());
  if (!a) return CommandError::of(CommandError::Kind::not_found, "no such album");
  return a;
}

// An optional folder: absent means `fallback`, null the top level.
CommandResult<std::optional<AlbumId>> folder_param(const Engine& e, const Params& params, const char* name,
                                                   std::optional<AlbumId> fallback) {
  // There are three cases. A missing key gives `fallback`, and JSON null gives the top level as an
  // empty optional. A number must name an existing folder, so {"parent": 7} fails when album 7 is
  // a regular album or doesn't exist.
  auto it = params.json().find(name);
  if (it == params.json().end()) return fallback;
  if (it->is_null()) return std::optional<AlbumId>();
  auto id = as_u64(*it);
  if (!id) return params.invalid(std::string("`") + name + "` must be a folder id or null");
  const Album* a = e.catalog.album(*id);
  if (!a || !a->folder) return params.invalid("parent must be an existing folder");
  return std::optional<AlbumId>(*id);
}

// The cover after a change of photos: kept while still in the album, else the first photo.
std::optional<PhotoId> cover_for(const Album& a, const std::vector<PhotoId>& photos) {
  // With cover 5, photos [3,5] keep 5 and photos [3,4] switch to 3. An empty list clears the
  // cover.
  if (a.cover && std::find(photos.begin(), photos.end(), *a.cover) != photos.end()) return a.cover;
  if (photos.empty()) return std::nullopt;
  return photos.front();
}

void set_photos(std::vector<Change>& changes, const Album& a, std::vector<PhotoId> photos) {
  // The cover is worked out against the new list before that list is stored.
  std::optional<PhotoId> cover = cover_for(a, photos);
  // Only real differences become changes, so a call that leaves both list and cover as they were
  // adds nothing.
  if (photos != a.photos) changes.push_back(op::SetAlbumPhotos{a.id, photos});
  if (cover != a.cover) changes.push_back(op::SetAlbumCover{a.id, cover});
}

// Splits targets into library photos and the number of Local ones skipped.
CommandResult<std::pair<std::vector<PhotoId>, size_t>> library_targets(const Engine& e, const char* command,
                                                                       const Json& p) {
  // require_photos has already checked every target, and that is why photo(id) is dereferenced
  // below without a null test.
  auto targets = photo_targets(e, command, p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  std::vector<PhotoId> keep;
  size_t skipped = 0;
  // Local photos are counted on each occurrence. Library photos are de-duplicated and keep the
  // order of their first appearance: targets [4,4,9] give [4,9].
  for (PhotoId id : targets.value()) {
    if (e.catalog.photo(id)->local) ++skipped;
    else if (std::find(keep.begin(), keep.end(), id) == keep.end()) keep.push_back(id);
  }
  // It fails only when every target was Local. No targets at all gives an empty list with 0
  // skipped, not an error.
  if (keep.empty() && skipped > 0) return CommandError::failed(kOnlyLocalPhotos);
  return std::make_pair(std::move(keep), skipped);
}

// The name is stored trimmed, and the new album takes the catalog's next_album as its id. Without
// `parent` it goes to the top level, and `folder` defaults to false.
CommandResult<Json> album_create(Engine& e, const Json& p) {
  Params params("album.create", p);
  auto name = params.text("name");
  if (!name) return name.error();
  if (trimmed(name.value()).empty()) return params.invalid("empty name");
  auto parent = folder_param(e, params, "parent", std::nullopt);
  if (!parent) return parent.error();
  auto folder = params.opt_bool("folder");
  if (!folder) return folder.error();
  auto add_selected = params.opt_bool("addSelected");
  if (!add_selected) return add_selected.error();
  Album a;
  a.id = e.catalog.next_album;
  a.name = trimmed(name.value());
  a.parent = parent.value();
  a.folder = folder.value().value_or(false);
  size_t skipped = 0;
  // Selected ids the catalog no longer knows are passed over without being counted. Local photos
  // go to `skipped`, and the first photo added becomes the cover.
  if (add_selected.value().value_or(false)) {
    if (a.folder) return params.invalid("folders can't hold photos");
    for (PhotoId id : e.selection) {
      const Photo* ph = e.catalog.photo(id);
      if (!ph) continue;
      if (ph->local) ++skipped;
      else a.photos.push_back(id);
    }
    if (!a.photos.empty()) a.cover = a.photos.front();
  }
  if (auto ok = e.commit("New Album", {op::AddAlbum{a}}); !ok) return ok.error();
  return Json{{"id", a.id}, {"skipped", skipped}};
}

// The rename is recorded only when the trimmed name differs. The commit still runs with an empty
// change list, and the reply always echoes the trimmed name.
CommandResult<Json> album_rename(Engine& e, const Json& p) {
  Params params("album.rename", p);
  auto a = need_album(e, params);
  if (!a) return a.error();
  auto name = params.text("name");
  if (!name) return name.error();
  if (trimmed(name.value()).empty()) return params.invalid("empty name");
  std::vector<Change> changes;
  if (a.value()->name != trimmed(name.value())) changes.push_back(op::RenameAlbum{a.value()->id, trimmed(name.value())});
  if (auto ok = e.commit("Rename Album", std::move(changes)); !ok) return ok.error();
  return Json{{"id", a.value()->id}, {"name", trimmed(name.value())}};
}

// `tree` maps each parent id to its ordered child ids. `next` lets the walk return to a folder
// after finishing one child.
CommandResult<Json> album_delete(Engine& e, const Json& p) {
  Params params("album.delete", p);
  auto a = need_album(e, params);
  if (!a) return a.error();
  // Descendants first, so that every folder is empty when it goes: a walk
  // with its own stack, as folders may nest without limit.
  std::vector<Change> changes;
  const auto tree = album_tree(e.catalog);
  struct Open {
    AlbumId id;
    size_t next;  // the next child to remove
  };
  // This is a post-order walk. For album A holding folder B, which holds C, the changes are
  // RemoveAlbum C, then B, then A, all in the one commit.
  std::vector<Open> walk{{a.value()->id, 0}};
  while (!walk.empty()) {
    Open& at = walk.back();
    auto children = tree.find(at.id);
    if (children != tree.end() && at.next < children->second.size()) {
      // push_back may reallocate `walk`, which would leave `at` dangling, so the loop goes
      // straight back and takes back() again.
      walk.push_back({children->second[at.next++], 0});
      continue;
    }
    changes.push_back(op::RemoveAlbum{at.id});
    walk.pop_back();
  }
  const size_t n = changes.size();
  if (auto ok = e.commit("Delete Album", std::move(changes)); !ok) return ok.error();
  // The target and shown albums are dropped if the delete took them away, so no stale id survives.
  if (e.target_album && !e.catalog.album(*e.target_album)) e.target_album.reset();
  if (e.shown_album && !e.catalog.album(*e.shown_album)) e.shown_album.reset();
  return Json{{"deleted", n}};
}

CommandResult<Json> album_move(Engine& e, const Json& p) {
  Params params("album.move", p);
  auto a = need_album(e, params);
  if (!a) return a.error();
  std::optional<AlbumId> parent;
  // Without `parent` the album moves to the top level. Here there is no fallback to its current
  // place, unlike album.reorder.
  if (const Json* v = member(p, "parent")) {
    auto id = as_u64(*v);
    if (!id) return params.invalid("`parent` must be a folder id or null");
    parent = *id;
  }
  // Only a folder can contain its new parent. Moving folder F under its descendant D is refused,
  // because the walk up from D reaches F.
  if (parent && *parent != a.value()->id && a.value()->folder && folder_within(e.catalog, *parent, a.value()->id))
    return CommandError::failed("cycle in album folders");
  std::vector<Change> changes;
  if (a.value()->parent != parent) changes.push_back(op::MoveAlbum{a.value()->id, parent});
  if (auto ok = e.commit("Move Album", std::move(changes)); !ok) return ok.error();
  return Json{{"id", a.value()->id}, {"parent", parent ? Json(*parent) : Json(nullptr)}};
}

CommandResult<Json> album_reorder(Engine& e, const Json& p) {
  Params params("album.reorder", p);
  auto a = need_album(e, params);
  if (!a) return a.error();
  // `parent` defaults to where the album already is. reorder_album works out the edits, and its
  // failure text is passed on.
  auto parent = folder_param(e, params, "parent", a.value()->parent);
  if (!parent) return parent.error();
  auto before = params.opt_id("before");
  if (!before) return before.error();
  auto changes = reorder_album(e.catalog, a.value()->id, parent.value(), before.value());
  if (!changes) return CommandError::failed(changes.error().text);
  // The number of edits is counted before they are moved into the commit. A count of 0 means the
  // album was already in place.
  const size_t n = changes.value().size();
  if (auto ok = e.commit("Reorder Album", std::move(changes.value())); !ok) return ok.error();
  return Json{{"changed", n}};
}

CommandResult<Json> album_sort(Engine& e, const Json& p) {
  Params params("album.sort", p);
  auto parent = folder_param(e, params, "parent", std::nullopt);
  if (!parent) return parent.error();
  std::vector<Change> changes;
  // Only siblings that carry a hand-set order get a change. The reply's count is therefore the
  // number of albums that lost their place, and it can be 0.
  for (AlbumId id : album_siblings(e.catalog, parent.value()))
    if (e.catalog.album(id)->order) changes.push_back(op::SetAlbumOrder{id, std::nullopt});
  const size_t n = changes.size();
  if (auto ok = e.commit("Sort Albums by Name", std::move(changes)); !ok) return ok.error();
  return Json{{"changed", n}};
}

CommandResult<Json> album_addPhotos(Engine& e, const Json& p) {
  Params params("album.addPhotos", p);
  auto a = need_album(e, params);
  if (!a) return a.error();
  const Album& album = *a.value();
  if (!album.is_regular()) return CommandError::failed("smart albums and folders can't hold photos");
  // Only `ids` is forwarded, as null when absent, so library_targets picks the photos from that
  // alone.
  auto targets = library_targets(e, "album.addPhotos", Json{{"ids", member(p, "ids") ? p["ids"] : Json(nullptr)}});
  if (!targets) return targets.error();
  std::vector<PhotoId> photos = album.photos;
  size_t added = 0;
  // New photos are appended in target order, and ones already in the album are passed over without
  // counting as added.
  for (PhotoId id : targets.value().first)
    if (std::find(photos.begin(), photos.end(), id) == photos.end()) {
      photos.push_back(id);
      ++added;
    }
  std::vector<Change> changes;
  set_photos(changes, album, std::move(photos));
  if (auto ok = e.commit("Add to Album", std::move(changes)); !ok) return ok.error();
  return Json{{"added", added}, {"skipped", targets.value().second}};
}

CommandResult<Json> album_toggleTarget(Engine& e, const Json& p) {
  auto targets = library_targets(e, "album.toggleTarget", p);
  if (!targets) return targets.error();
  const std::vector<PhotoId>& ids = targets.value().first;
  const size_t skipped = targets.value().second;

  const Album* target = nullptr;
  // A set target that no longer resolves, or is no longer a regular album, is an error. The code
  // doesn't fall back to the Quick Collection in that case.
  if (e.target_album) {
    target = e.catalog.album(*e.target_album);
    if (!target || !target->is_regular()) return CommandError::failed("no target album");
  }
  // With no target set, it uses the first quick regular album in the iteration order of
  // catalog.albums.
  if (!target)
    for (const auto& [id, a] : e.catalog.albums)
      if (a.quick && a.is_regular()) {
        target = &a;
        break;
      }
  // When no Quick Collection exists, one is created in its own commit, ahead of the commit that
  // changes its photos.
  if (!target) {
    Album quick;
    quick.id = e.catalog.next_album;
    quick.name = "Quick Collection";
    quick.quick = true;
    if (auto ok = e.commit("New Quick Collection", {op::AddAlbum{quick}}); !ok) return ok.error();
    target = e.catalog.album(quick.id);
  }
  const Album& album = *target;
  // The toggle removes only when every id is already in the album, so a mix of in and out adds the
  // missing ones. An empty id list counts as all in, and nothing is removed.
  const bool all_in = std::all_of(ids.begin(), ids.end(), [&](PhotoId id) {
    return std::find(album.photos.begin(), album.photos.end(), id) != album.photos.end();
  });
  std::vector<PhotoId> photos = album.photos;
  if (all_in) std::erase_if(photos, [&](PhotoId id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
  else
    for (PhotoId id : ids)
      if (std::find(photos.begin(), photos.end(), id) == photos.end()) photos.push_back(id);
  // `count` is the album's size after the change, not the number of photos moved.
  const size_t count = photos.size();
  std::vector<Change> changes;
  set_photos(changes, album, std::move(photos));
  // The id and name for the reply are copied before the commit.
  const AlbumId album_id = album.id;
  const std::string name = album.name;
  if (auto ok = e.commit(all_in ? "Remove from Target Album" : "Add to Target Album", std::move(changes)); !ok)
    return ok.error();
  return Json{{"album", album_id}, {"name", name}, {"added", !all_in}, {"count", count}, {"skipped", skipped}};
}

CommandResult<Json> album_setTarget(Engine& e, const Json& p) {
  Params params("album.setTarget", p);
  // Without `id` the target is cleared, and album.toggleTarget then falls back to the Quick
  // Collection.
  if (!params.has("id")) {
    e.target_album.reset();
    return Json{{"target", nullptr}};
  }
  auto a = need_album(e, params);
  if (!a) return a.error();
  if (!a.value()->is_regular()) return CommandError::failed("album must be a regular album");
  e.target_album = a.value()->id;
  return Json{{"target", a.value()->id}, {"name", a.value()->name}};
}

CommandResult<Json> album_clearQuick(Engine& e, const Json&) {
  std::vector<Change> changes;
  size_t removed = 0;
  // Each quick regular album is emptied. With an empty list, set_photos also clears its cover, and
  // `removed` sums their photo counts.
  for (const auto& [id, a] : e.catalog.albums)
    if (a.quick && a.is_regular()) {
      removed += a.photos.size();
      set_photos(changes, a, {});
    }
  if (auto ok = e.commit("Clear Quick Collection", std::move(changes)); !ok) return ok.error();
  return Json{{"removed", removed}};
}

CommandResult<Json> album_removePhotos(Engine& e, const Json& p) {
  Params params("album.removePhotos", p);
  const Album* album = nullptr;
  // An explicit `id` wins. Otherwise the shown album is used, and if that no longer resolves the
  // call fails as missing `id`.
  if (params.has("id")) {
    auto a = need_album(e, params);
    if (!a) return a.error();
    album = a.value();
  } else if (e.shown_album) {
    album = e.catalog.album(*e.shown_album);
  }
  if (!album) return params.invalid("missing `id` (no album is shown)");
  if (!album->is_regular()) return CommandError::failed("smart albums and folders can't hold photos");
  // Targets come from photo_targets, not library_targets, so Local ids are not filtered out here.
  auto targets = photo_targets(e, "album.removePhotos", Json{{"ids", member(p, "ids") ? p["ids"] : Json(nullptr)}});
  if (!targets) return targets.error();
  std::vector<PhotoId> photos = album->photos;
  const size_t before = photos.size();
  std::erase_if(photos, [&](PhotoId id) {
    return std::find(targets.value().begin(), targets.value().end(), id) != targets.value().end();
  });
  // The removed count comes from the size difference, so targets the album doesn't hold count for
  // nothing.
  const size_t removed = before - photos.size();
  std::vector<Change> changes;
  set_photos(changes, *album, std::move(photos));
  const std::string name = album->name;
  if (auto ok = e.commit("Remove from Album", std::move(changes)); !ok) return ok.error();
  return Json{{"removed", removed}, {"album", name}};
}

CommandResult<Json> album_setCover(Engine& e, const Json& p) {
  Params params("album.setCover", p);
  auto a = need_album(e, params);
  if (!a) return a.error();
  auto photo = params.opt_id("photo");
  if (!photo) return photo.error();
  // The photo defaults to the active photo, else to 0. The membership check below then decides, so
  // 0 passes only if the album's list holds it.
  PhotoId id = photo.value().value_or(e.active.value_or(0));
  const Album& album = *a.value();
  if (!album.is_regular()) return CommandError::failed("album must be a regular album");
  if (std::find(album.photos.begin(), album.photos.end(), id) == album.photos.end())
    return CommandError::failed("photo " + std::to_string(id) + " is not in the album");
  std::vector<Change> changes;
  // An unchanged cover adds no change, and the reply reports the cover either way.
  if (album.cover != id) changes.push_back(op::SetAlbumCover{album.id, id});
  if (auto ok = e.commit("Set as Album Cover", std::move(changes)); !ok) return ok.error();
  return Json{{"album", album.id}, {"cover", id}};
}

CommandResult<Json> albums_list(Engine& e, const Json&) {
  Json out = Json::array();
  const auto tree = album_tree(e.catalog);
  // `none` gives parents without children an empty list, so the lambda can always return a
  // reference.
  const std::vector<AlbumId> none;
  auto children = [&](std::optional<AlbumId> parent) -> const std::vector<AlbumId>& {
    auto it = tree.find(parent);
    return it == tree.end() ? none : it->second;
  };
  // Depth first, in sibling order, with its own stack.
  struct Open {
    // This points into `tree`, which isn't modified during the walk, so the pointers stay valid.
    const std::vector<AlbumId>* siblings;
    size_t next;
  };
  std::vector<Open> walk{{&children(std::nullopt), 0}};
  while (!walk.empty()) {
    Open& at = walk.back();
    if (at.next == at.siblings->size()) {
      walk.pop_back();
      continue;
    }
    const AlbumId id = (*at.siblings)[at.next++];
    const Album& a = *e.catalog.album(id);
    Json j = to_json(a);
    // Top-level albums get depth 0, and the children of a top-level folder get depth 1.
    j["depth"] = walk.size() - 1;
    j["target"] = e.target_album == id;
    out.push_back(std::move(j));
    // Only folders are descended into. Their children are listed right after them, before the
    // folder's next sibling.
    if (a.folder) walk.push_back({&children(id), 0});
  }
  return out;
}

}  // namespace

void add_album_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"album.create", "New Album", nullptr, "File", R"pm({name, parent?: folderId, folder?: bool, addSelected?: bool} → {id, skipped} (skipped: Local photos of the selection, which albums can't hold))pm", available::always, album_create, kJournaled},
    {"album.rename", "Rename Album", nullptr, "", R"pm({id, name})pm", available::always, album_rename, kJournaled},
    {"album.delete", "Delete Album", nullptr, "", R"pm({id} — deletes the album or folder and its descendants, keeping photos in the library; one undo step)pm", available::always, album_delete, kJournaled},
    {"album.move", "Move Album", nullptr, "", R"pm({id, parent?: folderId|null})pm", available::always, album_move, kJournaled},
    {"album.reorder", "Reorder Album", nullptr, "", R"pm({id, parent?: folderId|null, before?: albumId|null} — places the album (or folder) in `parent` (default: where it is; null: the top level) before the sibling `before` of the same kind, or last of its kind; the folder is then ordered by hand. One undo step. → {changed}: how many edits it took (0: already there))pm", available::always, album_reorder, kJournaled},
    {"album.sort", "Sort Albums by Name", nullptr, "", R"pm({parent?: folderId|null} — drops the hand order of the albums inside the folder (default: the top level), so they are listed by name → {changed}: how many albums lost their place)pm", available::always, album_sort, kJournaled},
    {"album.addPhotos", "Add to Album", nullptr, "Photo", R"pm({id: albumId, ids?: [photoIds]} (default: selection) → {added, skipped}; Local photos are skipped (albums hold library photos), only Local ones is an error)pm", available::library_photos_selected, album_addPhotos, kJournaled},
    {"album.toggleTarget", "Add to Target Album", nullptr, "", R"pm({ids?} — B: adds the photos to the target album (the Quick Collection unless one is set), or removes them when they're all in it → {album, added, skipped}; Local photos are skipped)pm", available::library_photos_selected, album_toggleTarget, kJournaled},
    {"album.setTarget", "Set as Target Album", nullptr, "", R"pm({id: albumId | null} (null = the Quick Collection))pm", available::always, album_setTarget, kJournaled},
    {"album.clearQuick", "Clear Quick Collection", nullptr, "", R"pm({})pm", available::always, album_clearQuick, kJournaled},
    {"album.removePhotos", "Remove from Album", nullptr, "Photo", R"pm({id?: albumId (default: the album on screen), ids?} — takes the photos out of the album only: they stay in the library and in their folders (issue #1805; photo.delete removes them from the library) → {removed, album: name})pm", available::photos_selected, album_removePhotos, kJournaled},
    {"album.setCover", "Set as Album Cover", nullptr, "", R"pm({id: albumId, photo?: photoId})pm", available::photo_selected, album_setCover, kJournaled},
    {"albums.list", "List Albums", nullptr, "", R"pm({})pm", available::always, albums_list, kQuery},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
