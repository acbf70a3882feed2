// The view: the photos of the source that match the filter bar (and a smart
// album's rules), sorted, with collapsed stacks shown by their top photo.
#pragma once

#include <string>
#include <vector>

#include "catalog/filter.h"
#include "engine/session/engine.h"

namespace pm {

// The current view, recomputed only when the catalog or the view's inputs
// changed since the last call.
const std::vector<PhotoId>& current_view(const Engine& engine);

// Shows another source (also noting the album on screen).
void set_source(Engine& engine, LibrarySource source);

// A source, filter or sort changed: the view is computed afresh and a held
// view lets go of its photos.
void view_inputs_changed(Engine& engine);
// "library.refresh": a held view lets go of the photos that stopped matching.
void refresh_view(Engine& engine);
// Turns holding on (keeping what is shown now) or off.
void set_hold(Engine& engine, bool on);

// The photos matching a whole filter among the library (or, with `deleted`,
// Recently Deleted), sorted, with collapsed stacks shown by their top photo.
Result<std::vector<PhotoId>> query_photos(const Engine& engine, const Json& filter, const Sort& sort);

Json to_json(const LibrarySource& source);
const char* to_text(SourceKind kind);
std::optional<SourceKind> source_kind_from_text(std::string_view s);
// What the interface shows as the source's name.
std::string source_label(const Engine& engine);
// The current view (source and filter bar) as smart-album rules.
Result<Json> view_as_rules(const Engine& engine);

// The photos "recentlyAdded" shows were imported within this many days.
inline constexpr int kRecentlyAddedDays = 30;

}  // namespace pm
