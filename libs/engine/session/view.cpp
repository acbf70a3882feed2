/*
 * Builds the list of photos the library shows and caches it. compute_view walks the catalog and
 * keeps photos the source holds that pass the picks flag, a smart album's rules and the view
 * filter. It then sorts them and hides every member but the first of each collapsed stack.
 * current_view recomputes only when the inputs counter, the catalog's change counter or its photo
 * count moved. While hold is on, it keeps photos that no longer match. The remaining functions
 * turn sources into text, JSON, labels and saved rules.
 */
#include "engine/session/view.h"

#include <algorithm>

#include "base/clock.h"
#include "catalog/match.h"

namespace pm {
namespace {

// Indexed by SourceKind's numeric value, so this order must match the enum's; to_text and
// source_kind_from_text both rely on that.
constexpr const char* kSourceKinds[] = {"all",   "recentlyAdded", "album",  "recentlyDeleted",
                                        "picks", "folder",        "missing", "libraryFolder"};

// Demonstration photos give an empty path.
std::string original_path(const Photo& p) { return p.source.type == Source::Type::file ? p.source.path : ""; }

// The folder being browsed ("library.browse"): its path and whether the
// folders inside it are shown too.
std::pair<std::string, bool> browsed_folder(const Engine& e) {
  // view_browse is either a bare path string, which means no subfolders, or an object with
  // optional path and subfolders. Anything else gives an empty path and false.
  const Json& b = e.view_browse;
  if (b.is_string()) return {b.get<std::string>(), false};
  std::string path;
  bool sub = false;
  if (const Json* p = member(b, "path"); p && p->is_string()) path = p->get<std::string>();
  if (const Json* s = member(b, "subfolders"); s && s->is_boolean()) sub = s->get<bool>();
  return {path, sub};
}

// Trailing separators are stripped first, so "a/b/" gives "b". A path with no separator is
// returned whole.
std::string last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Each collapsed stack keeps its first photo; every later member is removed from ids.
void collapse_stacks(const Catalog& c, std::vector<PhotoId>& ids) {
  std::unordered_set<PhotoId> hidden;
  for (const auto& [sid, s] : c.stacks)
    if (s.collapsed)
      for (size_t i = 1; i < s.photos.size(); ++i) hidden.insert(s.photos[i]);
  if (hidden.empty()) return;
  std::erase_if(ids, [&](PhotoId id) { return hidden.count(id) > 0; });
}

std::vector<PhotoId> compute_view(const Engine& e, const std::unordered_set<PhotoId>* held) {
  const Catalog& c = e.catalog;
  const LibrarySource& s = e.view.source;
  MatchContext ctx(c, now_ms());
  auto parsed = filter_from_json(e.view.filter);
  // A filter that can't be parsed counts as no filter, whereas an unreadable smart album empties
  // the view.
  Filter f = parsed ? std::move(parsed.value()) : Filter{};

  const Album* album = s.kind == SourceKind::album ? c.album(s.album) : nullptr;
  std::optional<Filter> smart;
  if (album && album->smart) {
    auto rules = filter_from_json(*album->smart);
    if (!rules) return {};  // rules this version can't read match nothing
    smart = std::move(rules.value());
  }
  std::unordered_set<PhotoId> album_photos;
  // Only regular albums contribute member ids; a smart album's membership comes from its rules.
  if (album && album->is_regular()) album_photos.insert(album->photos.begin(), album->photos.end());
  if (s.kind == SourceKind::recentlyDeleted) f.deleted = true;
  // Plain variables: clang 14 can't capture structured bindings in a lambda.
  const std::pair<std::string, bool> browsed = browsed_folder(e);
  const std::string& browse = browsed.first;
  const bool browse_sub = browsed.second;
  // The browsed folder applies only when the filter names no folder of its own.
  if (s.kind == SourceKind::folder && !f.folder) {
    f.folder = browse;
    f.subfolders = browse_sub;
  }
  // The cut-off is the first ten characters of the local time kRecentlyAddedDays ago. A photo
  // counts as recent when the first ten characters of its import text sort at or after this
  // cut-off.
  const std::string recent = format_local_time(now_ms() - int64_t{kRecentlyAddedDays} * 86400000).substr(0, 10);

  // `in_source`: photos the source holds (leaving it removes a photo at once,
  // even from a held view); `matches`: the narrowing a held view may ignore.
  auto in_source = [&](const Photo& p) {
    switch (s.kind) {
      case SourceKind::all:
      case SourceKind::picks: return p.in_library();
      case SourceKind::recentlyAdded: return p.in_library() && p.imported.compare(0, recent.size(), recent) >= 0;
      case SourceKind::album:
        // A folder album holds no photos. A smart album admits every library photo at this step
        // and leaves the narrowing to its rules in `matches`.
        if (!album || album->folder || !p.in_library()) return false;
        return smart || album_photos.count(p.id) > 0;
      case SourceKind::recentlyDeleted: return p.deleted;
      case SourceKind::folder: return !p.deleted && path_in_folder(original_path(p), browse, browse_sub);
      // Without an is_missing callback, no photo is in this source.
      case SourceKind::missing: return p.in_library() && e.view.is_missing && e.view.is_missing(e, p);
      case SourceKind::libraryFolder: return p.in_library() && path_in_folder(original_path(p), s.path, true);
    }
    return false;
  };
  std::vector<PhotoId> out;
  for (const auto& [id, p] : c.photos) {
    if (!in_source(p)) continue;
    const bool matches = (s.kind != SourceKind::picks || p.flag == Flag::pick) &&
                         (!smart || filter_matches(ctx, *smart, p)) && filter_matches(ctx, f, p);
    // In a held view, a photo that stops matching stays as long as it is still in the source. For
    // example, a photo unflagged in Picks remains shown until the hold ends.
    if (matches || (held && held->count(id))) out.push_back(id);
  }
  sort_photos(c, out, e.view.sort);
  collapse_stacks(c, out);
  return out;
}

}  // namespace

const std::vector<PhotoId>& current_view(const Engine& e) {
  ViewState::Cache& cache = e.view.cache;
  const bool same_inputs = cache.inputs == e.view.inputs;
  // The cache stands only when the inputs counter, the catalog's change counter and its photo
  // count are all unchanged.
  if (same_inputs && cache.catalog_counter == e.catalog.change_counter &&
      cache.catalog_photos == e.catalog.photos.size())
    return cache.photos;
  // The same view after an edit: a held view keeps what it showed.
  const bool keep = e.view.hold && same_inputs;
  // Held photos are passed only when the inputs are unchanged, so a new source or filter is
  // computed afresh.
  cache.photos = compute_view(e, keep ? &cache.held : nullptr);
  cache.held.clear();
  // The held set is rebuilt from the new result, so a photo that left the source is not held
  // again.
  if (e.view.hold) cache.held.insert(cache.photos.begin(), cache.photos.end());
  cache.inputs = e.view.inputs;
  cache.catalog_counter = e.catalog.change_counter;
  cache.catalog_photos = e.catalog.photos.size();
  return cache.photos;
}

// Bumping the counter makes the next current_view recompute, and clearing held drops what a hold
// had kept.
void view_inputs_changed(Engine& e) {
  ++e.view.inputs;
  e.view.cache.held.clear();
}

void set_source(Engine& e, LibrarySource source) {
  // The album on screen follows the source: set for an album source, cleared for any other.
  e.shown_album = source.kind == SourceKind::album ? std::optional<AlbumId>(source.album) : std::nullopt;
  e.view.source = std::move(source);
  view_inputs_changed(e);
}

void refresh_view(Engine& e) { view_inputs_changed(e); }

void set_hold(Engine& e, bool on) {
  if (e.view.hold == on) return;
  if (on) {
    // The view is brought up to date before hold turns on, so the held set is exactly what is
    // currently shown.
    current_view(e);
    e.view.hold = true;
    e.view.cache.held.insert(e.view.cache.photos.begin(), e.view.cache.photos.end());
  } else {
    e.view.hold = false;
    // Turning hold off recomputes, so photos kept only by the hold disappear.
    view_inputs_changed(e);
  }
}

// Unlike the view, an unreadable filter is an error here, and the query tests every catalog photo
// with no source restriction.
Result<std::vector<PhotoId>> query_photos(const Engine& e, const Json& filter, const Sort& sort) {
  auto f = filter_from_json(filter);
  if (!f) return f.error();
  MatchContext ctx(e.catalog, now_ms());
  std::vector<PhotoId> out;
  for (const auto& [id, p] : e.catalog.photos)
    if (filter_matches(ctx, f.value(), p)) out.push_back(id);
  sort_photos(e.catalog, out, sort);
  collapse_stacks(e.catalog, out);
  return out;
}

// kind must be one of the eight kinds listed in kSourceKinds.
const char* to_text(SourceKind kind) { return kSourceKinds[static_cast<int>(kind)]; }

// Compares the text against each listed kind in turn; an unknown text gives nullopt.
std::optional<SourceKind> source_kind_from_text(std::string_view s) {
  for (size_t i = 0; i < std::size(kSourceKinds); ++i)
    if (s == kSourceKinds[i]) return static_cast<SourceKind>(i);
  return std::nullopt;
}

Json to_json(const LibrarySource& s) {
  Json j{{"kind", to_text(s.kind)}};
  // Only album sources carry an id, and only library-folder sources carry a path.
  if (s.kind == SourceKind::album) j["id"] = s.album;
  if (s.kind == SourceKind::libraryFolder) j["path"] = s.path;
  return j;
}

std::string source_label(const Engine& e) {
  const LibrarySource& s = e.view.source;
  switch (s.kind) {
    case SourceKind::all: return "All Photos";
    case SourceKind::recentlyAdded: return "Recently Added";
    case SourceKind::album: {
      const Album* a = e.catalog.album(s.album);
      return a ? a->name : "Album";
    }
    case SourceKind::recentlyDeleted: return "Recently Deleted";
    case SourceKind::picks: return "Picks";
    // The label is the last component of the browsed path.
    case SourceKind::folder: return last_component(browsed_folder(e).first);
    case SourceKind::missing: return "Missing Photos";
    case SourceKind::libraryFolder: return last_component(s.path);
  }
  return "";
}

Result<Json> view_as_rules(const Engine& e) {
  // Starts from the view filter when it is an object, else from empty rules. The source's
  // restriction is added either as top-level members or as extra rules.
  Json rules = e.view.filter.is_object() ? e.view.filter : Json::object();
  const LibrarySource& s = e.view.source;
  Json extra = Json::array();
  switch (s.kind) {
    case SourceKind::all: break;
    case SourceKind::recentlyAdded:
      extra.push_back(Json{{"field", "importDate"}, {"op", "inLast"}, {"value", kRecentlyAddedDays}});
      break;
    case SourceKind::album: extra.push_back(Json{{"field", "album"}, {"op", "is"}, {"value", s.album}}); break;
    case SourceKind::recentlyDeleted: rules["deleted"] = true; break;
    case SourceKind::picks: extra.push_back(Json{{"field", "flag"}, {"op", "is"}, {"value", "pick"}}); break;
    case SourceKind::folder: {
      const auto [path, sub] = browsed_folder(e);
      // Setting the browsed folder would overwrite the filter's own folder, so this case fails
      // instead.
      if (rules.contains("folder")) return fail("the browsed folder and the filter's folder can't both be saved");
      rules["folder"] = path;
      rules["subfolders"] = sub;
      break;
    }
    case SourceKind::missing: return fail("the Missing Photos view can't be saved as rules");
    case SourceKind::libraryFolder:
      extra.push_back(Json{{"field", "filePath"}, {"op", "startsWith"}, {"value", s.path}});
      // When the filter already has a libraryFolder, the startsWith rule on the source's path is
      // kept. Otherwise the path is saved as that member and the rule just added is dropped.
      if (rules.contains("libraryFolder")) break;
      rules["libraryFolder"] = s.path;
      extra.erase(extra.end() - 1);
      break;
  }
  if (!extra.empty()) {
    // An existing rule set is nested as a group inside a new all-match set, so both the old rules
    // and the source's rules must hold.
    if (const Json* rs = member(rules, "ruleSet")) extra.push_back(Json{{"group", *rs}});
    rules["ruleSet"] = Json{{"match", "all"}, {"rules", extra}};
  }
  return merge_filter(Json::object(), rules);
}

}  // namespace pm
