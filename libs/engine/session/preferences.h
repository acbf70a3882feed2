// The user's sets and presets, saved with the library preferences.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/json.h"

namespace pm {

struct LabelSet {
  std::string name;
  std::array<std::string, 5> names;  // red, yellow, green, blue, purple
};

struct LibraryPreferences {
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

  void note_recent_keyword(const std::string& path);
};

}  // namespace pm
