// The sliders a new mask starts with: the effect chosen for its kind
// (`mask.toolEffect`, or `mask.applyEffect` with `remember`), else neutral.
#pragma once

#include <string_view>

#include "develop/local_adjustments.h"
#include "engine/session/engine.h"

namespace pm::effects {

develop::LocalAdjustments new_mask_sliders(const Engine& e, std::string_view kind);

}  // namespace pm::effects
