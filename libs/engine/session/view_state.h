// The view's inputs (source, filter bar, sort, hold), its cached result and
// what the session keeps with it. view.h computes the view from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "catalog/model.h"
#include "catalog/query.h"

namespace pm {

class Engine;

enum class SourceKind { all, recentlyAdded, album, recentlyDeleted, picks, folder, missing, libraryFolder };

struct LibrarySource {
  SourceKind kind = SourceKind::all;
  AlbumId album = 0;  // album
  std::string path;   // libraryFolder
  bool operator==(const LibrarySource&) const = default;
};

struct FilterPreset {
  std::string name;
  Json filter;
};

struct ViewState {
  LibrarySource source;
  Sort sort;
  Json filter = Json::object();  // the filter bar, canonical member order
  std::optional<Json> put_aside;  // the filter "library.toggleFilters" put aside
  bool hold = false;              // kept with the library preferences
  std::vector<FilterPreset> presets;  // kept with the library preferences
  // Tells whether a photo's original can't be found; the "missing" source needs it.
  std::function<bool(const Engine&, const Photo&)> is_missing;

  // Bumped whenever an input changes; with the catalog's change counter it
  // decides when the cached view is stale.
  uint64_t inputs = 1;
  struct Cache {
    uint64_t inputs = 0;
    uint64_t catalog_counter = 0;
    size_t catalog_photos = 0;
    std::vector<PhotoId> photos;
    std::unordered_set<PhotoId> held;  // photos a held view keeps
  };
  mutable Cache cache;
};

// The view as the session holds it.
struct ViewSession {
  ViewState view;                      // source, filter bar, sort, hold (view.h)
  std::optional<AlbumId> shown_album;  // the album the view shows, if any
  Json view_browse = nullptr;          // the folder being browsed, as kept in "view.json"
};

}  // namespace pm
