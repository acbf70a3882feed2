// The develop settings record described once: every member with its place in
// the stored JSON, the settings group and panel section it belongs to, and its
// slider when it has one. The JSON writer and reader, the control table, the
// settings groups and the neutral values of switched-off sections all walk
// this table, so a new member is one row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_member.h"
#include "develop/controls.h"
#include "develop/groups.h"
#include "develop/settings_json.h"

namespace pm::develop {

struct SettingsField {
  std::string path;                    // dotted place in the stored JSON: "light.exposure", "mixer.red.hue"
  std::optional<SettingsGroup> group;  // none for the record's own bookkeeping (version, process, ...)
  std::optional<Section> section;      // the section whose switch returns it to its default
  std::optional<ControlSpec> control;  // its slider; such a field is a number
  // Read before the per-pixel chain, by the stages whose results the render
  // keeps between calls: part of the key of those kept planes.
  bool feeds_planes = false;
  std::function<double&(DevelopSettings&)> number;             // number fields
  std::function<double(const DevelopSettings&)> number_value;  // number fields

  // Writes the member as `key` of its object, or leaves it out where the form allows.
  std::function<void(const DevelopSettings&, Json& object, const std::string& key, JsonForm)> write;
  // Reads the member `key` of its object; faults go to the reader.
  std::function<void(MemberReader& object, const std::string& key, DevelopSettings&)> read;
  // Gives `to` the member's value in `from`.
  std::function<void(DevelopSettings& to, const DevelopSettings& from)> copy;
};

// In the record's stored order.
const std::vector<SettingsField>& settings_fields();

// The fields with a slider, in the order the panel shows them.
const std::vector<const SettingsField*>& control_fields();

}  // namespace pm::develop
