/*
 * Keeps the recent-keyword list and converts import defaults and the watched-folder memory to and
 * from JSON. Writing emits every default, with absent optionals as null, and adds the scan memory
 * only when it holds something. Reading changes a field only when its member is present and of the
 * expected type, so a partial or older object leaves the other values as they were.
 */
#include "engine/session/preferences.h"

#include <type_traits>

namespace pm {

// Moves a keyword to the front. An existing copy is removed first, so the list never holds
// duplicates, and then anything past nine is dropped. Example: nine entries plus a new path drops
// the oldest; noting the third again makes it first and keeps nine.
void LibraryPreferences::note_recent_keyword(const std::string& path) {
  for (auto it = recent_keywords.begin(); it != recent_keywords.end(); ++it)
    if (*it == path) {
      recent_keywords.erase(it);
      break;
    }
  recent_keywords.push_front(path);
  if (recent_keywords.size() > 9) recent_keywords.pop_back();
}

namespace {

// An absent optional becomes JSON null, which read_optional turns back into an empty optional.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// A missing member, or one of another type, leaves `out` untouched; only null clears it.
void read_optional(const Json& j, const char* name, std::optional<std::string>& out) {
  if (auto it = j.find(name); it != j.end()) {
    if (it->is_string()) out = it->get<std::string>();
    else if (it->is_null()) out.reset();
  }
}

// For bool only JSON booleans are taken; for any other T only a JSON string is accepted and
// assigned to `out`.
template <class T>
void read_value(const Json& j, const char* name, T& out) {
  if (auto it = j.find(name); it != j.end()) {
    if constexpr (std::is_same_v<T, bool>) {
      if (it->is_boolean()) out = it->get<bool>();
    } else if (it->is_string()) {
      out = it->get<std::string>();
    }
  }
}

}  // namespace

Json import_defaults_json(const ImportDefaults& d) {
  Json cameras = Json::array();
  for (const CameraDefault& c : d.cameras) cameras.push_back(Json{{"camera", c.camera}, {"preset", optional_text(c.preset)}});
  return Json{{"rawPreset", d.raw_preset},         {"perCamera", d.per_camera},
              {"cameras", cameras},                {"otherPreset", d.other_preset},
              {"copyright", d.copyright},          {"creator", d.creator},
              {"metadataPreset", optional_text(d.metadata_preset)}, {"autoFolder", optional_text(d.auto_folder)},
              {"autoCopy", d.auto_copy},           {"autoAlbum", optional_text(d.auto_album)},
              {"showOnCard", d.show_on_card}};
}

Json to_json(const ImportDefaults& d, const AutoImportMemory& memory) {
  Json j = import_defaults_json(d);
  // Empty maps and sets are left out, so a library whose folder was never scanned writes no scan
  // members.
  if (!memory.sizes.empty()) j["autoSizes"] = Json(memory.sizes);
  if (!memory.never.empty()) j["autoNever"] = Json(memory.never);
  return j;
}

void read_import_defaults(const Json& j, ImportDefaults& d, AutoImportMemory& memory) {
  if (!j.is_object()) return;
  read_value(j, "rawPreset", d.raw_preset);
  read_value(j, "perCamera", d.per_camera);
  read_value(j, "otherPreset", d.other_preset);
  read_value(j, "copyright", d.copyright);
  read_value(j, "creator", d.creator);
  read_optional(j, "metadataPreset", d.metadata_preset);
  read_optional(j, "autoFolder", d.auto_folder);
  read_value(j, "autoCopy", d.auto_copy);
  read_optional(j, "autoAlbum", d.auto_album);
  read_value(j, "showOnCard", d.show_on_card);
  // Camera rows are appended to whatever d.cameras already holds. A row without a string camera is
  // skipped, and its preset stays empty unless given.
  if (auto cams = j.find("cameras"); cams != j.end() && cams->is_array())
    for (const Json& c : *cams)
      if (c.is_object() && c.contains("camera") && c["camera"].is_string()) {
        CameraDefault row{c["camera"].get<std::string>(), std::nullopt};
        read_optional(c, "preset", row.preset);
        d.cameras.push_back(std::move(row));
      }
  // Sizes must be unsigned integers; a negative or fractional size skips that path.
  if (auto sizes = j.find("autoSizes"); sizes != j.end() && sizes->is_object())
    for (const auto& [path, size] : sizes->items())
      if (size.is_number_unsigned()) memory.sizes[path] = size.get<uint64_t>();
  if (auto never = j.find("autoNever"); never != j.end() && never->is_array())
    for (const Json& path : *never)
      if (path.is_string()) memory.never.insert(path.get<std::string>());
}

}  // namespace pm
