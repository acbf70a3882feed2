// Settings groups (the unit of copy, paste, sync and presets), the deep merge
// of partial records, and the difference between two records.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "develop/settings.h"

namespace pm::develop {

enum class SettingsGroup {
  profile, treatment, whiteBalance, light, toneCurve, color, colorMixer, colorGrading, effects, vignette, grain,
  detail, optics, geometry, crop, masks, spots, redEye, lensBlur, calibration
};
inline constexpr int kSettingsGroups = 20;

const char* to_text(SettingsGroup g);
std::optional<SettingsGroup> settings_group_from_text(std::string_view s);

// The record members a group stands for ("light" → `light`, `hdr`).
const std::vector<const char*>& group_members(SettingsGroup g);
std::vector<SettingsGroup> all_groups();
// What copying takes when no groups are named: all but crop, masks and spots.
std::vector<SettingsGroup> default_copy_groups();

// The partial record holding the chosen groups' members of `s`.
Json extract_groups(const DevelopSettings& s, const std::vector<SettingsGroup>& groups);
// Keeps only the members of a partial record that belong to the chosen groups.
Json restrict_to_groups(const Json& partial, const std::vector<SettingsGroup>& groups);

// Deep-merges a partial record into `base` (objects member by member; lists,
// numbers and texts replace; null returns a member to its default) and reads
// the result back; a partial that doesn't read as settings fails with the
// reader's message.
Result<DevelopSettings> merge_settings(const DevelopSettings& base, const Json& partial);

// The settings that differ from `before` to `after`, as a partial record down
// to single values (lists whole); `version`, `process`, `spots` and `red_eye`
// are left out: what Auto Sync carries to the other photos.
Json changed_settings(const DevelopSettings& before, const DevelopSettings& after);

}  // namespace pm::develop
