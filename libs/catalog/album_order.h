// Sibling order of albums and the reorder algorithm ("album.reorder").
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "base/result.h"
#include "catalog/change.h"

namespace pm {

// The albums directly inside `parent` (nullopt: the top level), in sibling
// order: folders first, hand-ordered before unordered, then order, lower-case
// name and identifier.
std::vector<AlbumId> album_siblings(const Catalog& c, std::optional<AlbumId> parent);

// Every folder's albums (key nullopt: the top level) in sibling order, built
// in one pass over the catalog; a folder without albums has no entry.
std::map<std::optional<AlbumId>, std::vector<AlbumId>> album_tree(const Catalog& c);

// The changes that place album `id` in `parent` before `before` (or last of its
// kind), numbering the siblings 0, 1, 2 ... Empty when it is already there.
Result<std::vector<Change>> reorder_album(const Catalog& c, AlbumId id, std::optional<AlbumId> parent,
                                          std::optional<AlbumId> before);

// ASCII lower case, the key albums are sorted by.
std::string lower_ascii(std::string s);

}  // namespace pm
