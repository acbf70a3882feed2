// Mask effects: named presets of a mask's sliders, saved with the library, the
// effect each kind of new mask starts with, and the ".pmeffect" file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "develop/local_adjustments.h"

namespace pm::effects {

inline constexpr size_t kMaxEffects = 2000;
inline constexpr size_t kMaxEffectName = 200;
inline constexpr size_t kMaxExtraBytes = 64 * 1024;  // the kept foreign settings of one effect, as JSON
inline constexpr const char* kEffectsFormat = "photonmill.maskEffects";

// The brush a painted mask starts with when the effect is chosen.
struct BrushDefaults {
  double size = 0.03;  // fraction of the long edge
  double feather = 50, flow = 100, density = 100;
  bool auto_mask = false;
  bool operator==(const BrushDefaults&) const = default;
};

struct MaskEffect {
  std::string name;
  develop::LocalAdjustments adjust;
  std::string group;  // "" when in none
  bool favorite = false;
  // The sliders it sets (Amount aside); none: all of them.
  std::optional<std::vector<std::string>> fields;
  bool with_amount = false;
  std::optional<BrushDefaults> brush;
  Json extra = Json::object();  // settings of an imported preset with no counterpart here
  bool operator==(const MaskEffect&) const = default;
};

Json to_json(const MaskEffect& e);
Result<MaskEffect> mask_effect_from_json(const Json& j);
Json to_json(const BrushDefaults& b);
Result<BrushDefaults> brush_from_json(const Json& j);

// The slider list of a `fields` value other than "all": names of sliders
// (Amount is carried by `with_amount`, not here), each once, in slider order.
Result<std::vector<std::string>> slider_list(const Json& j);

// The mask's sliders after the effect is applied: the sliders it carries
// replaced, Amount only when it carries it.
develop::LocalAdjustments apply_effect(const MaskEffect& e, develop::LocalAdjustments current);
// Whether the sliders the effect carries all have its values.
bool matches(const MaskEffect& e, const develop::LocalAdjustments& a);
// The sliders (Amount aside) that move something.
std::vector<std::string> changed_sliders(const develop::LocalAdjustments& a);

// The mask kinds a tool effect may be set for.
bool is_mask_kind(std::string_view kind);

// ".pmeffect": {format, version, groups: [{name, effects}], effects: [...]}.
std::string write_pmeffect(const std::vector<MaskEffect>& effects);
Result<std::vector<MaskEffect>> read_pmeffect(std::string_view text);

// Groups in menu order (by name, case-insensitive; the ungrouped last, under
// ""), each with its effects by name.
Json effect_groups(const std::vector<MaskEffect>& effects);

}  // namespace pm::effects
