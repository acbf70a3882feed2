// Reading other programs' local adjustment presets as mask effects: Lightroom
// Classic templates (.lrtemplate), Camera Raw local correction presets (.xmp)
// and the program's own .pmeffect files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/mask_effects/mask_effect.h"

namespace pm::effects {

struct ImportedEffect {
  MaskEffect effect;
  std::vector<std::string> unmapped;  // settings kept in `extra`, by their own names
};

// A Lightroom divider preset: its title, and the group it starts.
struct EffectDivider {
  std::string name, group;
};

struct EffectFile {
  std::vector<ImportedEffect> effects;
  std::optional<EffectDivider> divider;
};

// Whether a file of this name is one of the kinds read here (by extension).
bool is_effect_file_name(std::string_view name);
bool is_zip_name(std::string_view name);

// The group a divider title names ("10 ----- DETAIL ----- 10" → "DETAIL"),
// or none when the title is not a divider's.
std::optional<std::string> divider_group(std::string_view title);

// One file by its extension; `name` (the file's name) gives an effect with no
// title of its own its name.
Result<EffectFile> read_effect_file(std::string_view name, std::string_view bytes);
Result<EffectFile> read_lrtemplate(std::string_view bytes, std::string_view fallback_name);
Result<EffectFile> read_crs_local_preset(std::string_view bytes, std::string_view fallback_name);

}  // namespace pm::effects
