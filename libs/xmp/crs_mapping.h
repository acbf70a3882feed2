// Camera Raw settings (crs: properties found in sidecars, presets and DNG
// files) turned into the develop record, with the list of what could not be
// carried over.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "develop/settings.h"
#include "meta/xml_tree.h"

namespace pm::xmp {

// One crs property: its text, or its element when it is an array or structure.
struct CrsValue {
  std::string text;
  const meta::XmlNode* element = nullptr;
};
using CrsProperties = std::map<std::string, CrsValue>;  // by local name

struct CrsResult {
  develop::DevelopSettings settings;
  std::vector<std::string> unmapped;  // crs names (or a name with why) not applied; bookkeeping left out
};

// White balance comes out on the relative scale: a step from the photo's own
// as-shot white, which is what a raw's crs Temperature with AsShotTemperature
// and a rendered file's IncrementalTemperature both describe.
CrsResult map_crs(const CrsProperties& props);

// Never reported as unmapped: they describe the settings, not the picture.
bool is_bookkeeping(std::string_view crs_name);

}  // namespace pm::xmp
