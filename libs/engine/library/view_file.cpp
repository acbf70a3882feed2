/*
 * Saves and restores the library view (source, browse state, sort and selection) as the text of
 * view.json. view_file_text renders the current state. read_view_file parses with a callback that
 * refuses deep nesting and repeated top-level keys, then applies browse, source and sort, calls
 * view_inputs_changed, and only then restores the selection. Albums and photos no longer in the
 * catalog are dropped on the way in.
 */
#include "engine/library/view_file.h"

#include <set>

#include "base/json_read.h"
#include "engine/session/view.h"

namespace pm {
namespace {

// A source whose album or folder is gone falls back to every photo.
LibrarySource read_source(const Engine& e, const Json& v, const Json& file) {
  // An unknown kind, a missing album or an empty path returns this default source.
  LibrarySource s;
  const Json* kind = member(v, "kind");
  auto k = kind && kind->is_string() ? source_kind_from_text(kind->get<std::string>()) : std::nullopt;
  if (!k) return s;
  if (*k == SourceKind::album) {
    auto id = member(v, "id") ? as_u64(v["id"]) : std::nullopt;
    if (!id || !e.catalog.album(*id)) return s;
    s.album = *id;
  } else if (*k == SourceKind::libraryFolder) {
    const Json* path = member(v, "path");
    // A path missing from the source is looked up in the file's top-level library_folder, which
    // view_file_text also writes.
    if (!path) path = member(file, "library_folder");
    if (!path || !path->is_string() || path->get<std::string>().empty()) return s;
    s.path = path->get<std::string>();
  } else if (*k == SourceKind::folder && e.view_browse.is_null()) {
    return s;
  }
  s.kind = *k;
  return s;
}

}  // namespace

std::string view_file_text(const Engine& e) {
  Json ids = Json::array();
  for (PhotoId id : e.selection) ids.push_back(id);
  Json j = Json::object();
  const LibrarySource& source = e.view.source;
  j["source"] = to_json(source);
  j["browse"] = e.view_browse;
  // The folder path is repeated at the top level for libraryFolder sources and is null for every
  // other kind.
  j["library_folder"] = source.kind == SourceKind::libraryFolder ? Json(source.path) : Json(nullptr);
  j["sort"] = to_json(e.view.sort);
  j["selection"] = Json{{"ids", ids}, {"active", e.active ? Json(*e.active) : Json(nullptr)}};
  return dump_pretty(j) + "\n";
}

Status read_view_file(Engine& e, std::string_view text) {
  std::set<std::string> seen;
  std::string duplicate;
  bool too_deep = false;
  Json j;
  try {
    // Only the top level's members are checked for repeats. A container
    // nested too deeply is dropped unbuilt and refuses the file.
    j = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Only the first repeated key is kept for the message.
      if (depth == 1 && event == Json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second &&
          duplicate.empty())
        duplicate = parsed.get<std::string>();
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          static_cast<size_t>(depth) >= kMaxJsonDepth) {
        too_deep = true;
        return false;
      }
      return true;
    });
  } catch (const Json::exception& err) {
    // Any reader error, a number out of range too.
    return fail(err.what());
  }
  if (too_deep) return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  if (!j.is_object()) return fail("view.json must hold an object");
  // "browse" is taken as any JSON value, null included.
  if (auto it = j.find("browse"); it != j.end()) e.view_browse = *it;
  if (const Json* v = member(j, "source"); v && v->is_object()) set_source(e, read_source(e, *v, j));
  // A sort this version can't read keeps the default rather than refusing the file.
  if (const Json* v = member(j, "sort"); v && v->is_object()) {
    auto sort = sort_from_json(*v, Sort{});
    // A sort that fails to read resets to the default instead of keeping the current sort.
    e.view.sort = sort ? sort.value() : Sort{};
  }
  view_inputs_changed(e);
  if (const Json* sel = member(j, "selection"); sel && sel->is_object()) {
    e.selection.clear();
    if (const Json* ids = member(*sel, "ids"); ids && ids->is_array())
      for (const auto& id : *ids)
        if (auto x = as_u64(id); x && e.catalog.photo(*x)) e.selection.push_back(*x);
    e.active.reset();
    if (const Json* a = member(*sel, "active"))
      if (auto x = as_u64(*a); x && e.catalog.photo(*x)) e.active = *x;
  }
  return {};
}

}  // namespace pm
