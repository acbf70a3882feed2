// Reading a sidecar (or an embedded XMP packet): the metadata, and the
// develop settings from the program's own record or else from Camera Raw's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "develop/settings.h"
#include "meta/metadata.h"

namespace pm::xmp {

struct SidecarContent {
  meta::PhotoMetadata meta;                          // a rating of -1 ("rejected") comes out as 0
  bool rejected = false;                             // the sidecar rated the photo -1
  std::optional<develop::DevelopSettings> settings;  // none when it carries no develop settings
  bool from_camera_raw = false;                      // the settings were mapped from crs properties
  std::map<std::string, std::string> own;            // the program's own simple elements ("flag", "location")
  std::vector<std::string> unmapped;                 // what of the crs settings was not applied
};

// Refuses a text larger than kMaxSidecarBytes before parsing it. Entities a
// DOCTYPE declares are never expanded: their references are dropped.
Result<SidecarContent> read_sidecar(std::string_view text);

}  // namespace pm::xmp
