#include "engine/mask_effects/new_mask_sliders.h"

#include "engine/mask_effects/mask_effect.h"

namespace pm::effects {

develop::LocalAdjustments new_mask_sliders(const Engine& e, std::string_view kind) {
  const Json* name = member(e.mask_tool_effects, std::string(kind).c_str());
  if (!name || !name->is_string()) return {};
  // An effect deleted or damaged since it was chosen leaves new masks neutral.
  for (const Json& j : e.mask_effects)
    if (const Json* n = member(j, "name"); n && *n == *name)
      if (auto x = mask_effect_from_json(j)) return apply_effect(x.value(), {});
  return {};
}

}  // namespace pm::effects
