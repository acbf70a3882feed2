// The user's sets and presets, saved with the library preferences.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/model.h"
#include "xmp/sidecar_name.h"

namespace pm {

struct LabelSet {
  std::string name;
  std::array<std::string, 5> names;  // red, yellow, green, blue, purple
};

// XMP sidecars: the preference (saved as the `xmp` member of prefs.json) and
// the photos whose sidecar is due. The due ids are saved too, so that sidecars
// the user was told are waiting get written after the library is reopened.
struct SidecarState {
  bool auto_write = false;
  xmp::SidecarNaming naming = xmp::SidecarNaming::stem;
  std::set<PhotoId> pending;
  bool waiting = false;        // the last attempt failed; the user has been told
  int64_t next_attempt_ms = 0;  // no automatic attempt before this
  std::vector<std::string> notices;  // what the user is to be told, oldest first
};

// What an import gives new photos and the watched folder, saved with the
// library (the `import` member of prefs.json).
struct CameraDefault {
  std::string camera;  // "Make Model"
  std::optional<std::string> preset;
};
struct ImportDefaults {
  std::string raw_preset = "default";
  bool per_camera = false;
  std::vector<CameraDefault> cameras;
  std::string other_preset = "default";
  std::string copyright, creator;
  std::optional<std::string> metadata_preset;
  std::optional<std::string> auto_folder;
  bool auto_copy = false;
  std::optional<std::string> auto_album;
  bool show_on_card = false;
};
// The watched folder as the previous scan saw it: path → size, and the paths
// a scan must never take again.
struct AutoImportMemory {
  std::map<std::string, uint64_t> sizes;
  std::set<std::string> never;
};

// The `import` member of prefs.json; the reader takes what it understands.
Json to_json(const ImportDefaults& d, const AutoImportMemory& memory);
void read_import_defaults(const Json& j, ImportDefaults& d, AutoImportMemory& memory);
// The defaults as "library.preferences" reports them (without the scan memory).
Json import_defaults_json(const ImportDefaults& d);

struct LibraryPreferences {
  SidecarState sidecars;
  std::vector<LabelSet> label_sets;
  struct KeywordSet {
    std::string name;
    std::array<std::string, 9> keywords;
  };
  std::vector<KeywordSet> keyword_sets;
  std::string current_keyword_set = "Recent Keywords";
  std::deque<std::string> recent_keywords;  // newest first, at most nine
  std::vector<Json> curve_presets;          // the user's point-curve presets
  std::vector<Json> mask_effects;           // the user's mask effect presets
  Json mask_tool_effects = Json::object();  // mask kind → the effect new masks of that kind start with
  uint64_t cache_mb = 0;                     // the thumbnail cache's disk limit in MB; 0 = the default
  // The user's export presets ({name, params}) and the last export's params
  // (with the folder it wrote to as `dir`), null before the first export.
  std::vector<std::pair<std::string, Json>> export_presets;
  Json last_export;
  ImportDefaults import_defaults;
  AutoImportMemory auto_import;

  void note_recent_keyword(const std::string& path);
};

}  // namespace pm
