// The user's sets and presets, saved with the library preferences.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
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
  uint64_t cache_mb = 0;                     // the thumbnail cache's disk limit in MB; 0 = the default
  // The user's export presets ({name, params}) and the last export's params
  // (with the folder it wrote to as `dir`), null before the first export.
  std::vector<std::pair<std::string, Json>> export_presets;
  Json last_export;

  void note_recent_keyword(const std::string& path);
};

}  // namespace pm
