/*
 * Turns the session's view (source, browsed folder, library folder, sort, selection and active
 * photo) into the text of view.json and reads it back. read_view_file keeps what it can from an
 * older or edited file: members of the wrong shape leave the current value in place, and selected
 * or active ids whose photos the catalog lacks are dropped.
 */
#include "engine/view_file.h"

#include <set>

namespace pm {

std::string view_file_text(const Engine& e) {
  Json ids = Json::array();
  for (PhotoId id : e.selection) ids.push_back(id);
  Json j = Json::object();
  j["source"] = e.view_source;
  j["browse"] = e.view_browse;
  j["library_folder"] = e.view_library_folder;
  j["sort"] = e.view_sort;
  j["selection"] = Json{{"ids", ids}, {"active", e.active ? Json(*e.active) : Json(nullptr)}};
  return dump_pretty(j) + "\n";
}

Status read_view_file(Engine& e, std::string_view text) {
  std::set<std::string> seen;
  std::string duplicate;
  Json j;
  try {
    // Only the top level's members are checked for repeats.
    j = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
      // Only the first repeated name is kept for the message; returning true keeps every parsed
      // value.
      if (depth == 1 && event == Json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second &&
          duplicate.empty())
        duplicate = parsed.get<std::string>();
      return true;
    });
  } catch (const Json::parse_error& err) {
    return fail(err.what());
  }
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  if (!j.is_object()) return fail("view.json must hold an object");
  if (const Json* v = member(j, "source"); v && v->is_object()) e.view_source = *v;
  if (auto it = j.find("browse"); it != j.end()) e.view_browse = *it;
  if (auto it = j.find("library_folder"); it != j.end()) e.view_library_folder = *it;
  if (const Json* v = member(j, "sort"); v && v->is_object()) e.view_sort = *v;
  // A selection member replaces both the selection and the active photo, while without one they
  // stay as they were. E.g. ids [3, 99] with no photo 99 in the catalog select only 3.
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
