// The view commands of `library.`: source, filter bar, sort, date groups, hold
// view, selection and moving through the view, state.
#include <algorithm>
#include <unordered_set>

#include "base/clock.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/commands/sidecar.h"
#include "engine/session/selection.h"
#include "engine/session/view.h"

namespace pm {
namespace {

// Linear search. The selection is an ordered vector, not a set.
bool is_selected(const Engine& e, PhotoId id) {
  return std::find(e.selection.begin(), e.selection.end(), id) != e.selection.end();
}

// The reply shared by the select and step commands. "active" is null when there is no active
// photo.
Json selection_result(const Engine& e) {
  return Json{{"selected", e.selection.size()}, {"active", e.active ? Json(*e.active) : Json(nullptr)}};
}

// After the view changed: photos it no longer shows leave the selection.
void keep_selection_in_view(Engine& e) {
  const std::vector<PhotoId>& view = current_view(e);
  // Set for constant-time lookups. An active photo that left the view moves to the first photo
  // still selected, or to none.
  std::unordered_set<PhotoId> in_view(view.begin(), view.end());
  std::erase_if(e.selection, [&](PhotoId id) { return !in_view.count(id); });
  if (e.active && !in_view.count(*e.active))
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.front());
}

Json view_result(const Engine& e) {
  return Json{{"filter", e.view.filter}, {"photos", current_view(e).size()}};
}

// "folder" is refused even though the kind text parses, so only the kinds in the message are
// accepted. `album` needs an existing id. `libraryFolder` needs a non-empty string path. `missing`
// is allowed only when the session's view has is_missing set. The selection is then cut down to
// the new view.
CommandResult<Json> library_source(Engine& e, const Json& p) {
  Params params("library.source", p);
  auto kind_text = params.text("kind");
  if (!kind_text) return kind_text.error();
  auto kind = source_kind_from_text(kind_text.value());
  if (!kind || *kind == SourceKind::folder)
    return params.invalid("kind must be all|recentlyAdded|album|recentlyDeleted|picks|missing|libraryFolder");
  LibrarySource source;
  source.kind = *kind;
  if (*kind == SourceKind::album) {
    auto id = params.id("id");
    if (!id) return id.error();
    if (!e.catalog.album(id.value())) return CommandError::of(CommandError::Kind::not_found, "no such album");
    source.album = id.value();
  } else if (*kind == SourceKind::libraryFolder) {
    const Json* path = member(p, "path");
    if (!path || !path->is_string() || path->get<std::string>().empty())
      return params.invalid("libraryFolder needs the `path` of a folder from library.folders");
    source.path = path->get<std::string>();
  } else if (*kind == SourceKind::missing && !e.view.is_missing) {
    return CommandError::failed("missing photos can't be looked for in this session");
  }
  set_source(e, std::move(source));
  keep_selection_in_view(e);
  return Json{{"source", to_json(e.view.source)}, {"sourceLabel", source_label(e)}, {"photos", current_view(e).size()}};
}

// Setting or clearing the filter while it is put aside forgets the one put aside.
CommandResult<Json> set_filter(Engine& e, Json filter) {
  // Runs before keep_selection_in_view, which reads current_view and so needs the recomputed view.
  e.view.filter = std::move(filter);
  e.view.put_aside.reset();
  view_inputs_changed(e);
  keep_selection_in_view(e);
  return view_result(e);
}

CommandResult<Json> library_filter(Engine& e, const Json& p) {
  // While a filter is put aside, the partial filter is merged onto an empty object. set_filter
  // then forgets the put-aside one. Example: rating 3 put aside, then {flag: pick}, gives the
  // filter {flag: pick}, and rating 3 is gone.
  auto merged = merge_filter(e.view.put_aside ? Json::object() : e.view.filter, p);
  if (!merged) return CommandError::invalid("library.filter", merged.error().text);
  return set_filter(e, std::move(merged.value()));
}

CommandResult<Json> library_clearFilter(Engine& e, const Json&) { return set_filter(e, Json::object()); }

// A put-aside filter comes back whole. An empty filter with nothing aside stays as it is, and the
// view is still recomputed. "enabled" is true when nothing is put aside.
CommandResult<Json> library_toggleFilters(Engine& e, const Json&) {
  if (e.view.put_aside) {
    e.view.filter = std::move(*e.view.put_aside);
    e.view.put_aside.reset();
  } else if (!filter_is_empty(e.view.filter)) {
    e.view.put_aside = std::move(e.view.filter);
    e.view.filter = Json::object();
  }
  view_inputs_changed(e);
  keep_selection_in_view(e);
  return Json{{"enabled", !e.view.put_aside.has_value()}, {"count", current_view(e).size()}};
}

CommandResult<Json> library_sort(Engine& e, const Json& p) {
  // The current sort is passed in as the base the request is read against.
  auto sort = sort_from_json(p, e.view.sort);
  if (!sort) return CommandError::invalid("library.sort", sort.error().text);
  e.view.sort = sort.value();
  view_inputs_changed(e);
  return to_json(e.view.sort);
}

// Keeps the current sort and sets its key to random. A given seed must be a JSON number that
// as_u64 reads and that is at most kMaxSeed.
CommandResult<Json> library_shuffle(Engine& e, const Json& p) {
  Sort s = e.view.sort;
  s.key = SortKey::random;
  if (const Json* seed = member(p, "seed")) {
    auto x = as_u64(*seed);
    if (!seed->is_number() || !x || *x > kMaxSeed)
      return CommandError::invalid("library.shuffle", "`seed` must be a whole number 0..2^53-1");
    s.seed = *x;
  } else {
    // A new shuffle each time, even twice within one millisecond.
    uint64_t x = static_cast<uint64_t>(now_ms()) ^ (s.seed * 0x9e3779b97f4a7c15ull) ^ 0xd1b54a32d192ed03ull;
    // Mixes the clock with the previous seed, so two calls within one millisecond still differ.
    // The mask keeps the result within kMaxSeed.
    x = (x ^ (x >> 31)) * 0xbf58476d1ce4e5b9ull;
    uint64_t next = (x ^ (x >> 29)) & kMaxSeed;
    // If the mix lands on the current seed, one is added (wrapped through the mask), so each call
    // without `seed` changes it.
    s.seed = next == s.seed ? (next + 1) & kMaxSeed : next;
  }
  e.view.sort = s;
  view_inputs_changed(e);
  return to_json(e.view.sort);
}

// A query: `by` only shapes this answer and is not stored. A non-string `by` is invalid.
CommandResult<Json> library_groups(Engine& e, const Json& p) {
  Grouping by = e.view.sort.group;
  if (const Json* v = member(p, "by")) {
    auto g = v->is_string() ? grouping_from_text(v->get<std::string>()) : std::nullopt;
    if (!g) return CommandError::invalid("library.groups", "by must be auto|none|day|month|year");
    by = *g;
  }
  Json out = Json::array();
  for (const auto& g : date_groups(e.catalog, current_view(e), by, e.view.sort.key)) out.push_back(to_json(g));
  return out;
}

CommandResult<Json> library_holdView(Engine& e, const Json& p) {
  Params params("library.holdView", p);
  auto on = params.opt_bool("on");
  if (!on) return on.error();
  // Toggles when `on` is omitted. Asking for the current state skips set_hold and the preferences
  // notice. The notice is skipped too when e.library is null.
  const bool want = on.value().value_or(!e.view.hold);
  if (want != e.view.hold) {
    set_hold(e, want);
    if (e.library) e.library->preferences_changed(e);
  }
  return Json{{"hold", e.view.hold}};
}

CommandResult<Json> library_refresh(Engine& e, const Json&) {
  refresh_view(e);
  keep_selection_in_view(e);
  return Json{{"photos", current_view(e).size()}};
}

// Every criterion given must match. `flag` must be a string. A rating above 5 counts as 5, e.g. 9
// becomes 5. Any ratingOp other than "eq" or "lte", including a non-string one, acts as "gte". A
// non-string label is dumped compactly and matched as text. "none" means photos with no label.
CommandResult<Json> library_selectBy(Engine& e, const Json& p) {
  Params params("library.selectBy", p);
  const Json* flag_v = member(p, "flag");
  const Json* rating_v = member(p, "rating");
  const Json* label_v = member(p, "label");
  if (!flag_v && !rating_v && !label_v) return params.invalid("give flag, rating and/or label");
  std::optional<Flag> flag;
  if (flag_v) {
    flag = flag_v->is_string() ? flag_from_text(flag_v->get<std::string>()) : std::nullopt;
    if (!flag) return params.invalid("flag is pick, reject or none");
  }
  std::optional<int64_t> rating;
  if (rating_v) {
    auto r = as_u64(*rating_v);
    if (!rating_v->is_number() || !r) return params.invalid("`rating` must be a whole number");
    rating = static_cast<int64_t>(std::min<uint64_t>(*r, 5));
  }
  std::string op = "gte";
  if (const Json* o = member(p, "ratingOp"); o && o->is_string()) op = o->get<std::string>();
  std::optional<std::optional<ColorLabel>> label;  // the outer one: given; the inner one: none
  if (label_v) {
    const std::string s = label_v->is_string() ? label_v->get<std::string>() : dump_compact(*label_v);
    if (s == "none") label = std::optional<ColorLabel>();
    else if (auto l = color_label_from_text(s)) label = std::optional<ColorLabel>(*l);
    else return params.invalid("unknown label `" + s + "`");
  }
  auto add = params.opt_bool("add");
  if (!add) return add.error();

  // With `add`, the old selection keeps its order and new matches follow in view order. `chosen`
  // stops an id from being added twice.
  std::vector<PhotoId> sel = add.value().value_or(false) ? e.selection : std::vector<PhotoId>();
  std::unordered_set<PhotoId> chosen(sel.begin(), sel.end());
  for (PhotoId id : current_view(e)) {
    const Photo* ph = e.catalog.photo(id);
    if (!ph) continue;
    if (flag && ph->flag != *flag) continue;
    if (rating) {
      const bool ok = op == "eq" ? ph->rating == *rating : op == "lte" ? ph->rating <= *rating : ph->rating >= *rating;
      if (!ok) continue;
    }
    if (label && ph->label != *label) continue;
    if (chosen.insert(id).second) sel.push_back(id);
  }
  e.selection = std::move(sel);
  // The active photo stays if still selected; otherwise it becomes the first selected photo or
  // none.
  if (!e.active || !is_selected(e, *e.active))
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.front());
  return Json{{"selected", e.selection.size()}};
}

CommandResult<Json> library_select(Engine& e, const Json& p) {
  Params params("library.select", p);
  const Json* ids_json = member(p, "ids");
  if (!ids_json) return params.invalid("missing `ids`");
  // Only `ids` is passed on, so no other member of the request affects how targets are resolved.
  // Every resolved id must be a catalog photo.
  auto ids = photo_targets(e, "library.select", Json{{"ids", *ids_json}});
  if (!ids) return ids.error();
  for (PhotoId id : ids.value())
    if (!e.catalog.photo(id)) return params.invalid("no photo " + std::to_string(id));
  auto active = params.opt_id("active");
  if (!active) return active.error();
  auto mode_text = params.opt_text("mode");
  if (!mode_text) return mode_text.error();
  const std::string mode = mode_text.value().value_or("replace");

  std::vector<PhotoId> sel = e.selection;
  auto contains = [&](PhotoId id) { return std::find(sel.begin(), sel.end(), id) != sel.end(); };
  // Replace keeps the order of `ids` and drops repeats.
  if (mode == "replace") {
    sel.clear();
    for (PhotoId id : ids.value())
      if (!contains(id)) sel.push_back(id);
  } else if (mode == "add") {
    for (PhotoId id : ids.value())
      if (!contains(id)) sel.push_back(id);
  } else if (mode == "toggle") {
    // An id named twice is toggled twice and ends as it started.
    for (PhotoId id : ids.value()) {
      auto it = std::find(sel.begin(), sel.end(), id);
      if (it != sel.end()) sel.erase(it);
      else sel.push_back(id);
    }
  } else if (mode == "range") {
    // From the active photo to each named photo, in view order.
    const std::vector<PhotoId>& view = current_view(e);
    // Each id ranges from the same anchor, the active photo. If there is no anchor in view, or the
    // id is not in view, the id alone is added. Example: view [1,2,3,4,5], active 2, ids [4] adds
    // 2, 3 and 4.
    auto anchor = e.active ? std::find(view.begin(), view.end(), *e.active) : view.end();
    for (PhotoId id : ids.value()) {
      auto to = std::find(view.begin(), view.end(), id);
      if (anchor == view.end() || to == view.end()) {
        if (!contains(id)) sel.push_back(id);
        continue;
      }
      auto lo = std::min(anchor, to), hi = std::max(anchor, to);
      for (auto it = lo; it <= hi; ++it)
        if (!contains(*it)) sel.push_back(*it);
    }
  } else {
    return params.invalid("`mode` must be replace, add, toggle or range");
  }
  // Checked before the selection is stored, so an unknown `active` leaves the selection unchanged.
  if (active.value() && !e.catalog.photo(*active.value()))
    return params.invalid("no photo " + std::to_string(*active.value()));
  e.selection = std::move(sel);
  // An explicit `active` wins even if it is not selected. Otherwise, except in range mode, the
  // last named id becomes active when it is selected. Otherwise an active photo that was dropped
  // moves to the last selected photo, or to none.
  if (active.value()) {
    e.active = active.value();
  } else if (mode != "range" && !ids.value().empty() && is_selected(e, ids.value().back())) {
    e.active = ids.value().back();
  } else if (e.active && !is_selected(e, *e.active)) {
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.back());
  }
  return selection_result(e);
}

CommandResult<Json> library_selectAll(Engine& e, const Json&) {
  // The selection becomes the whole view in view order. The active photo stays if it is in view.
  e.selection = current_view(e);
  if (!e.active || !is_selected(e, *e.active))
    e.active = e.selection.empty() ? std::nullopt : std::optional<PhotoId>(e.selection.front());
  return selection_result(e);
}

CommandResult<Json> library_selectNone(Engine& e, const Json&) {
  e.selection.clear();
  e.active.reset();
  return selection_result(e);
}

// `rows` is read only for up and down; next and previous always move one. `sign` gives the
// direction: library.up with rows 4 calls step_active(-4). A non-number or a value over 1000000 is
// invalid.
CommandResult<Json> step(Engine& e, const char* command, const Json& p, int sign, bool with_rows) {
  int64_t rows = 1;
  if (with_rows) {
    Params params(command, p);
    if (const Json* r = member(p, "rows")) {
      auto n = as_u64(*r);
      if (!r->is_number() || !n || *n > 1000000) return params.invalid("`rows` must be a whole number");
      rows = static_cast<int64_t>(*n);
    }
  }
  step_active(e, sign * rows);
  return selection_result(e);
}

CommandResult<Json> library_next(Engine& e, const Json& p) { return step(e, "library.next", p, 1, false); }
CommandResult<Json> library_previous(Engine& e, const Json& p) { return step(e, "library.previous", p, -1, false); }
CommandResult<Json> library_down(Engine& e, const Json& p) { return step(e, "library.down", p, 1, true); }
CommandResult<Json> library_up(Engine& e, const Json& p) { return step(e, "library.up", p, -1, true); }

// A read-only snapshot. "libraryFolder" repeats the source path only for that kind and is null
// otherwise.
CommandResult<Json> library_state(Engine& e, const Json&) {
  Json ids = Json::array();
  for (PhotoId id : e.selection) ids.push_back(id);
  const LibrarySource& s = e.view.source;
  Json j = Json::object();
  j["source"] = to_json(s);
  j["libraryFolder"] = s.kind == SourceKind::libraryFolder ? Json(s.path) : Json(nullptr);
  j["sourceLabel"] = source_label(e);
  j["filter"] = e.view.filter;
  j["selection"] = Json{{"ids", ids}, {"active", e.active ? Json(*e.active) : Json(nullptr)}};
  j["visibleCount"] = current_view(e).size();
  // The develop commands own these two; they are filled in where those commands keep them.
  j["activeMask"] = nullptr;
  j["activeSpot"] = nullptr;
  // The settings "develop.copy" took: a partial develop record.
  j["clipboard"] = e.develop.clipboard ? *e.develop.clipboard : Json(nullptr);
  return j;
}

}  // namespace

// Appends the view command rows. The three sidecar rows come from sidecar_command by id and sit
// right after library.state.
void add_view_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"library.state", "Library State", nullptr, "", R"pm({})pm", available::always, library_state, kQuery},
    sidecar_command("library.xmpPreferences"),
    sidecar_command("library.retrySidecars"),
    sidecar_command("library.toggleAutoWriteXmp"),
    {"library.source", "Show Source", nullptr, "", R"pm({kind: all|recentlyAdded|album|recentlyDeleted|picks|missing|libraryFolder, id?: albumId, path?: a path from library.folders (for libraryFolder)})pm", available::always, library_source, kJournaled},
    {"library.filter", "Filter", nullptr, "", R"pm(partial Filter: {text?, rating?, ratingOp?: atLeast|exactly|atMost, flag?: pick|reject|none|null, label?, kind?, merged?: hdr|panorama|hdrPanorama|any, edited?, date?, libraryFolder?: a path from library.folders, keyword?, person?, camera?})pm", available::always, library_filter, kJournaled},
    {"library.clearFilter", "Clear Filters", nullptr, "View", R"pm({})pm", available::always, library_clearFilter, kJournaled},
    {"library.toggleFilters", "Enable Filters", "Cmd+L", "View", R"pm({} — with a filter set, puts it aside and shows everything; with one put aside, brings it back as it was (stars, flag, text… together). Setting or clearing a filter while it is off forgets the one put aside → {enabled, count})pm", available::always, library_toggleFilters, kJournaled},
    {"library.sort", "Sort", nullptr, "View>Sort", R"pm({key?: captureDate|importDate|editDate|fileName|rating|fileSize|random, ascending?: bool, group?: auto|none|day|month|year, seed?: u64 (the shuffle `random` gives)})pm", available::always, library_sort, kJournaled},
    {"library.refresh", "Refresh View", nullptr, "View", R"pm({} — show what matches now: a view that holds its photos (`library.holdView`) lets go of the ones that stopped matching a smart album's rules, Picks or the filter bar since it was opened, sorted or last refreshed)pm", available::always, library_refresh, kJournaled},
    {"library.holdView", "Hold View Until Refreshed", nullptr, "View", R"pm({on?: bool (toggles when omitted)} → {hold} — when on, an edit that makes a photo stop matching the view (a keyword given in a smart album of photos without keywords, a flag taken off in Picks, a rating under the filter bar's) keeps it in the view until `library.refresh`, Reshuffle, or another source, filter or sort; photos that start matching still appear at once, and deleting a photo or taking it out of the album or folder shown still takes it out of the view. Changing a smart album's rules is another view too. Off (the default): the view follows every edit. Kept with the library's preferences; asking for the state it already has changes nothing)pm", available::always, library_holdView, kJournaled},
    {"library.shuffle", "Reshuffle", nullptr, "View>Sort", R"pm({seed?: 0..2^53-1} — sort at random; without `seed` a new shuffle each time)pm", available::always, library_shuffle, kJournaled},
    {"library.groups", "Date Groups", nullptr, "", R"pm({by?: day|month|year (default: the sort's grouping; auto = day)} → [{key, label, start, count}] date headers of the grid)pm", available::always, library_groups, kQuery},
    {"library.select", "Select Photos", nullptr, "", R"pm({ids: [id], active?: id, mode?: replace|add|toggle|range} — every id must be a photo of the library)pm", available::always, library_select, kJournaled},
    {"library.selectAll", "Select All", "Cmd+A", "Edit", R"pm({})pm", available::always, library_selectAll, kJournaled},
    {"library.selectBy", "Select by Flag, Rating or Label", nullptr, "", R"pm({flag?: pick|reject|none, rating?: 0..5, ratingOp?: gte|eq|lte (default gte), label?: red|…|none, add?: bool (extend the selection)} — among the photos in view)pm", available::always, library_selectBy, kJournaled},
    {"library.selectNone", "Deselect All", "Cmd+Shift+A", "Edit", R"pm({})pm", available::always, library_selectNone, kJournaled},
    {"library.next", "Next Photo", "Right", "", R"pm({})pm", available::always, library_next, kJournaled},
    {"library.previous", "Previous Photo", "Left", "", R"pm({})pm", available::always, library_previous, kJournaled},
    {"library.down", "Photo Below", "Down", "", R"pm({rows?: n (photos to move forward; default 1, the grid passes the distance to the cell below)})pm", available::always, library_down, kJournaled},
    {"library.up", "Photo Above", "Up", "", R"pm({rows?: n (photos to move back; default 1, the grid passes the distance to the cell above)})pm", available::always, library_up, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
