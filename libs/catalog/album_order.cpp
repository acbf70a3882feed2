/*
 * Orders the albums under one parent and rewrites that order when an album is moved. Siblings sort
 * by a key of kind, presence of an explicit order, order, case-folded name and id. reorder_album
 * checks the move, splices the album into its new sibling list, and returns changes that set each
 * listed sibling's order to its position.
 */
#include "catalog/album_order.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"

namespace pm {

std::string lower_ascii(std::string s) { return to_lower(s); }

namespace {

// Compared field by field: folders before albums, explicitly ordered before unordered, then order,
// then lower-case name, with id last to break ties.
struct SiblingKey {
  bool album;  // folders (false) come first
  bool unordered;
  int64_t order;
  std::string name;
  AlbumId id;
  bool operator<(const SiblingKey& o) const {
    return std::tie(album, unordered, order, name, id) < std::tie(o.album, o.unordered, o.order, o.name, o.id);
  }
};

SiblingKey sibling_key(const Album& a) { return {!a.folder, !a.order, a.order.value_or(0), lower_ascii(a.name), a.id}; }

std::vector<AlbumId> ids_in_order(std::vector<SiblingKey>& keys) {
  std::sort(keys.begin(), keys.end());
  std::vector<AlbumId> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(k.id);
  return out;
}

}  // namespace

std::vector<AlbumId> album_siblings(const Catalog& c, std::optional<AlbumId> parent) {
  std::vector<SiblingKey> keys;
  for (const auto& [id, a] : c.albums)
    if (a.parent == parent) keys.push_back(sibling_key(a));
  return ids_in_order(keys);
}

std::map<std::optional<AlbumId>, std::vector<AlbumId>> album_tree(const Catalog& c) {
  std::map<std::optional<AlbumId>, std::vector<SiblingKey>> keys;
  for (const auto& [id, a] : c.albums) keys[a.parent].push_back(sibling_key(a));
  std::map<std::optional<AlbumId>, std::vector<AlbumId>> out;
  for (auto& [parent, siblings] : keys) out.emplace(parent, ids_in_order(siblings));
  return out;
}

Result<std::vector<Change>> reorder_album(const Catalog& c, AlbumId id, std::optional<AlbumId> parent,
                                          std::optional<AlbumId> before) {
  const Album* album = c.album(id);
  if (!album) return fail("no such album");
  // Placing an album before itself yields no changes at all.
  if (before == id) return std::vector<Change>{};
  if (parent) {
    const Album* p = c.album(*parent);
    if (!p || !p->folder) return fail("parent must be an existing folder");
    if (*parent == id) return fail("parent must be another folder");
    if (album->folder) {
      // Walk up from the new parent: meeting the album means a cycle.
      std::optional<AlbumId> cur = parent;
      // The guard caps the walk at one step more than there are albums, so an existing loop among
      // other folders cannot spin forever.
      for (size_t guard = 0; cur && guard <= c.albums.size(); ++guard) {
        if (*cur == id) return fail("cycle in album folders");
        const Album* a = c.album(*cur);
        cur = a ? a->parent : std::nullopt;
      }
    }
  }
  std::vector<AlbumId> list = album_siblings(c, parent);
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  if (before) {
    auto pos = std::find(list.begin(), list.end(), *before);
    if (pos == list.end()) return fail("`before` is not inside that folder");
    if (c.album(*before)->folder != album->folder)
      return fail("folders are placed among folders and albums among albums");
    list.insert(pos, id);
  } else if (album->folder) {
    // A folder with no `before` goes after the last folder and ahead of the first album: [F1, A1]
    // becomes [F1, F, A1].
    auto pos = std::find_if(list.begin(), list.end(), [&](AlbumId a) { return !c.album(a)->folder; });
    list.insert(pos, id);
  } else {
    list.push_back(id);
  }
  std::vector<Change> changes;
  if (album->parent != parent) changes.push_back(op::MoveAlbum{id, parent});
  // Positions become orders 0, 1, 2, and so on; only siblings whose stored order differs,
  // unordered ones included, get a change.
  for (size_t i = 0; i < list.size(); ++i) {
    const Album* a = c.album(list[i]);
    if (a->order != static_cast<int64_t>(i)) changes.push_back(op::SetAlbumOrder{list[i], static_cast<int64_t>(i)});
  }
  return changes;
}

}  // namespace pm
