/*
 * Names the twenty settings groups, maps each group to the top-level members of the full settings
 * JSON, and builds partial records from those members. members_table is built once from
 * settings_fields by filing each field's first path segment under its group. extract_groups and
 * restrict_to_groups use that table to filter a full or partial record. merge_settings and
 * changed_settings both work on the full JSON form: the first applies a merge patch and reads the
 * result back, and the second takes a recursive difference in the same patch form.
 */
#include "develop/groups.h"

#include <iterator>

#include "develop/settings_fields.h"
#include "develop/settings_json.h"

namespace pm::develop {
namespace {

// Indexed by the enum's value, so the order must follow SettingsGroup; the assertion checks only
// the count.
constexpr const char* kGroupNames[] = {"profile",  "treatment", "whiteBalance", "light",      "toneCurve",
                                       "color",    "colorMixer", "colorGrading", "effects",    "vignette",
                                       "grain",    "detail",    "optics",       "geometry",   "crop",
                                       "masks",    "spots",     "redEye",       "lensBlur",   "calibration"};
static_assert(std::size(kGroupNames) == kSettingsGroups);

// Each group's top-level members, in the record's order.
const std::vector<std::vector<const char*>>& members_table() {
  // Built on first use and kept for the program's life; group_members hands out references into
  // it.
  static const std::vector<std::vector<const char*>> t = [] {
    std::vector<std::vector<const char*>> out(kSettingsGroups);
    // The reserve below allows one name per field, which is more than can ever be pushed, so the
    // vector never reallocates and every c_str pointer stored in the table stays valid.
    static std::vector<std::string> names;  // the members' names, kept for the table's lifetime
    names.reserve(settings_fields().size());
    for (const auto& f : settings_fields()) {
      if (!f.group) continue;
      // The member is the path up to its first dot, so a field at "light.exposure" belongs to
      // "light"; a path with no dot is taken whole.
      const std::string top = f.path.substr(0, f.path.find('.'));
      auto& members = out[static_cast<size_t>(*f.group)];
      // Only a repeat of the last member added is skipped, so the fields of one member count once
      // only when they sit next to each other.
      if (!members.empty() && members.back() == top) continue;
      names.push_back(top);
      members.push_back(names.back().c_str());
    }
    return out;
  }();
  return t;
}

// Members equal on both sides are left out, and objects on both sides recurse so only changed
// leaves remain. Anything else (a list, number, text or change of type) is taken whole from after.
// Example: {a:{b:1,c:2}} to {a:{b:1,c:3}} gives {a:{c:3}}.
Json diff(const Json& before, const Json& after) {
  Json out = Json::object();
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto old = before.find(it.key());
    if (old != before.end() && *old == it.value()) continue;
    if (old != before.end() && old->is_object() && it.value().is_object()) out[it.key()] = diff(*old, it.value());
    else out[it.key()] = it.value();
  }
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!after.contains(it.key())) out[it.key()] = nullptr;
  return out;
}

}  // namespace

const char* to_text(SettingsGroup g) {
  auto i = static_cast<size_t>(g);
  // Values outside the table give an empty text.
  return i < std::size(kGroupNames) ? kGroupNames[i] : "";
}

std::optional<SettingsGroup> settings_group_from_text(std::string_view s) {
  for (size_t i = 0; i < std::size(kGroupNames); ++i)
    if (s == kGroupNames[i]) return static_cast<SettingsGroup>(i);
  return std::nullopt;
}

const std::vector<const char*>& group_members(SettingsGroup g) { return members_table()[static_cast<size_t>(g)]; }

std::vector<SettingsGroup> all_groups() {
  std::vector<SettingsGroup> out;
  for (int i = 0; i < kSettingsGroups; ++i) out.push_back(static_cast<SettingsGroup>(i));
  return out;
}

std::vector<SettingsGroup> default_copy_groups() {
  std::vector<SettingsGroup> out;
  for (SettingsGroup g : all_groups())
    if (g != SettingsGroup::crop && g != SettingsGroup::masks && g != SettingsGroup::spots) out.push_back(g);
  return out;
}

Json extract_groups(const DevelopSettings& s, const std::vector<SettingsGroup>& groups) {
  return restrict_to_groups(to_json(s, JsonForm::full), groups);
}

Json restrict_to_groups(const Json& partial, const std::vector<SettingsGroup>& groups) {
  Json out = Json::object();
  // A partial that isn't an object yields an empty object rather than a failure.
  if (!partial.is_object()) return out;
  // Members keep the record's order, whatever the order of the groups.
  for (auto it = partial.begin(); it != partial.end(); ++it)
    for (SettingsGroup g : groups)
      for (const char* m : group_members(g))
        if (it.key() == m) out[it.key()] = it.value();
  return out;
}

Result<DevelopSettings> merge_settings(const DevelopSettings& base, const Json& partial) {
  if (!partial.is_object()) return fail("develop settings must be a JSON object");
  Json j = to_json(base, JsonForm::full);
  // Starting from base's full form means the partial only overrides. The patch replaces lists and
  // scalars whole, recurses into objects and removes members set to null. settings_from_json then
  // reads the whole record and reports any invalid value.
  j.merge_patch(partial);
  return settings_from_json(j);
}

Json changed_settings(const DevelopSettings& before, const DevelopSettings& after) {
  Json d = diff(to_json(before, JsonForm::full), to_json(after, JsonForm::full));
  // Erasing a key the difference doesn't hold does nothing.
  for (const char* m : {"version", "process", "spots", "red_eye"}) d.erase(m);
  return d;
}

}  // namespace pm::develop
