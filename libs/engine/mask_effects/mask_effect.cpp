/*
 * Converts mask effects and their brush defaults to and from JSON, applies an effect to a mask's
 * local adjustments, and reads and writes .pmeffect files. Slider handling goes through
 * local_sliders(), whose entries give a name, a member pointer into LocalAdjustments, a neutral
 * value and a range. An effect's optional `fields` list restricts which sliders it sets (unset
 * means all), while amount is governed only by with_amount. write_pmeffect stores the effects plus
 * a derived list of named groups. read_pmeffect validates each effect through
 * mask_effect_from_json, then uses that group list to fill in missing groups.
 */
#include "engine/mask_effects/mask_effect.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/json_read.h"

namespace pm::effects {

using develop::LocalAdjustments;
using develop::local_sliders;

namespace {

// Twice the Lua and XMP input limits, as the 8 MiB error text in read_pmeffect states.
constexpr size_t kMaxPmeffectBytes = 8 << 20;

// Amount never appears in `fields`; only with_amount decides whether it is set.
bool is_amount(std::string_view slider) { return slider == "amount"; }

// Whether the effect sets this slider (Amount aside).
bool carries(const MaskEffect& e, std::string_view slider) {
  // An unset fields list means every slider.
  if (!e.fields) return true;
  return std::find(e.fields->begin(), e.fields->end(), slider) != e.fields->end();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Json to_json(const BrushDefaults& b) {
  return Json{{"size", b.size}, {"feather", b.feather}, {"flow", b.flow}, {"density", b.density}, {"auto_mask", b.auto_mask}};
}

// Members may be any subset. An unknown member or a wrong type fails. size is clamped to [0.001,
// 1], and feather, flow and density to [0, 100], so {"size": 2} gives size 1 with the other
// members at their defaults.
Result<BrushDefaults> brush_from_json(const Json& j) {
  if (!j.is_object()) return fail("`brush` must be an object {size, feather, flow, density, auto_mask}");
  BrushDefaults b;
  for (const auto& [key, value] : j.items()) {
    if (key == "auto_mask") {
      if (!value.is_boolean()) return fail("`brush.auto_mask` must be true or false");
      b.auto_mask = value.get<bool>();
      continue;
    }
    double* field = key == "size" ? &b.size : key == "feather" ? &b.feather : key == "flow" ? &b.flow
                  : key == "density" ? &b.density : nullptr;
    if (!field) return fail("unknown brush member `" + key + "`");
    const auto n = as_number(value);
    if (!n || !std::isfinite(*n)) return fail("`brush." + key + "` must be a number");
    *field = key == "size" ? std::clamp(*n, 0.001, 1.0) : std::clamp(*n, 0.0, 100.0);
  }
  return b;
}

// Returns names in local_sliders() order, not input order, with duplicates merged. The index is
// taken as the offset of find_local_slider's pointer within local_sliders(). "amount" is refused
// even though it names a slider.
Result<std::vector<std::string>> slider_list(const Json& j) {
  if (!j.is_array()) return fail("`fields` must be \"all\", \"changed\" or a list of slider names");
  std::vector<bool> chosen(local_sliders().size(), false);
  for (const Json& x : j) {
    if (!x.is_string()) return fail("`fields` must be \"all\", \"changed\" or a list of slider names");
    const std::string name = x.get<std::string>();
    const auto* s = develop::find_local_slider(name);
    if (!s || is_amount(name)) return fail("`fields`: unknown slider `" + name + "`");
    chosen[static_cast<size_t>(s - local_sliders().data())] = true;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i]) out.emplace_back(local_sliders()[i].name);
  return out;
}

// fields is written as "all" when unset. group, favorite, with_amount, brush and extra are written
// only when non-empty, true or set.
Json to_json(const MaskEffect& e) {
  Json j{{"name", e.name}, {"adjust", develop::to_json(e.adjust)}};
  if (!e.group.empty()) j["group"] = e.group;
  if (e.favorite) j["favorite"] = true;
  j["fields"] = e.fields ? Json(*e.fields) : Json("all");
  if (e.with_amount) j["with_amount"] = true;
  if (e.brush) j["brush"] = to_json(*e.brush);
  if (!e.extra.empty()) j["extra"] = e.extra;
  return j;
}

// Only name and adjust are required, and members not read here are ignored. Every error after the
// name check carries the effect's name.
Result<MaskEffect> mask_effect_from_json(const Json& j) {
  if (!j.is_object()) return fail("a mask effect must be an object");
  MaskEffect e;
  const Json* name = member(j, "name");
  if (!name || !name->is_string() || name->get<std::string>().empty() || name->get<std::string>().size() > kMaxEffectName)
    return fail("a mask effect needs a `name` of 1 to " + std::to_string(kMaxEffectName) + " bytes");
  e.name = name->get<std::string>();
  const Json* adjust = member(j, "adjust");
  if (!adjust) return fail("mask effect `" + e.name + "`: missing `adjust`");
  auto a = develop::local_adjustments_from_json(*adjust);
  if (!a) return fail("mask effect `" + e.name + "`: " + a.error().text);
  e.adjust = a.value();
  if (const Json* g = member(j, "group")) {
    if (!g->is_string() || g->get<std::string>().size() > kMaxEffectName)
      return fail("mask effect `" + e.name + "`: `group` must be a name");
    e.group = g->get<std::string>();
  }
  if (const Json* f = member(j, "favorite")) {
    if (!f->is_boolean()) return fail("mask effect `" + e.name + "`: `favorite` must be true or false");
    e.favorite = f->get<bool>();
  }
  // An absent member and "all" both leave fields unset. Any other string, "changed" included,
  // fails in slider_list because it is not an array.
  if (const Json* f = member(j, "fields"); f && !(f->is_string() && f->get<std::string>() == "all")) {
    auto list = slider_list(*f);
    if (!list) return fail("mask effect `" + e.name + "`: " + list.error().text);
    e.fields = std::move(list.value());
  }
  if (const Json* w = member(j, "with_amount")) {
    if (!w->is_boolean()) return fail("mask effect `" + e.name + "`: `with_amount` must be true or false");
    e.with_amount = w->get<bool>();
  }
  // A null brush counts as absent.
  if (const Json* b = member(j, "brush"); b && !b->is_null()) {
    auto brush = brush_from_json(*b);
    if (!brush) return fail("mask effect `" + e.name + "`: " + brush.error().text);
    e.brush = brush.value();
  }
  if (const Json* x = member(j, "extra")) {
    if (!x->is_object()) return fail("mask effect `" + e.name + "`: `extra` must be an object");
    // The same compact-size cap that import applies through check_extra.
    if (dump_compact(*x).size() > kMaxExtraBytes) return fail("mask effect `" + e.name + "`: `extra` is too large");
    e.extra = *x;
  }
  return e;
}

// Each slider the effect carries overwrites `current`, and the rest keep their values; amount is
// copied only when with_amount is set. A fields list holding one slider therefore changes just
// that slider.
LocalAdjustments apply_effect(const MaskEffect& e, LocalAdjustments current) {
  for (const auto& s : local_sliders()) {
    const bool set = is_amount(s.name) ? e.with_amount : carries(e, s.name);
    if (set) current.*s.field = e.adjust.*s.field;
  }
  return current;
}

// True when applying the effect changes nothing: every carried slider, and amount if with_amount
// is set, already holds the effect's value.
bool matches(const MaskEffect& e, const LocalAdjustments& a) {
  return apply_effect(e, a) == a;
}

// Lists in table order the sliders, amount aside, that differ from their neutral value.
std::vector<std::string> changed_sliders(const LocalAdjustments& a) {
  std::vector<std::string> out;
  for (const auto& s : local_sliders()) {
    if (is_amount(s.name)) continue;
    // The colour's hue means something only with its saturation.
    const bool moved = s.name == "color_hue" ? a.color_sat != 0 : a.*s.field != s.neutral;
    if (moved) out.emplace_back(s.name);
  }
  return out;
}

// Exact, case-sensitive match against a fixed list of thirteen kinds.
bool is_mask_kind(std::string_view kind) {
  static constexpr std::string_view kKinds[] = {"brush",   "linear", "radial",     "colorRange", "luminanceRange",
                                                "depthRange", "subject", "sky", "background", "object",
                                                "prompt",  "people", "landscape"};
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

Json effect_groups(const std::vector<MaskEffect>& effects) {
  // The map key is the lower-cased group, a NUL, then the exact group. Groups therefore sort
  // case-insensitively, yet "Sky" and "sky" remain separate groups.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> by_key;  // lower-case name → (name, effects)
  std::vector<std::string> ungrouped;
  for (const MaskEffect& e : effects) {
    if (e.group.empty()) {
      ungrouped.push_back(e.name);
      continue;
    }
    auto& g = by_key[lower(e.group) + '\0' + e.group];
    g.first = e.group;
    g.second.push_back(e.name);
  }
  // Case-insensitive order with ties broken by the exact bytes, so the result does not depend on
  // input order.
  auto by_name = [](const std::string& a, const std::string& b) {
    const std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
  };
  Json out = Json::array();
  for (auto& [key, g] : by_key) {
    std::sort(g.second.begin(), g.second.end(), by_name);
    out.push_back(Json{{"name", g.first}, {"effects", g.second}});
  }
  // Ungrouped effects come last, under an empty name.
  if (!ungrouped.empty()) {
    std::sort(ungrouped.begin(), ungrouped.end(), by_name);
    out.push_back(Json{{"name", ""}, {"effects", ungrouped}});
  }
  return out;
}

// The groups list leaves out the unnamed entry, and the text ends with a newline.
std::string write_pmeffect(const std::vector<MaskEffect>& effects) {
  Json list = Json::array();
  for (const MaskEffect& e : effects) list.push_back(to_json(e));
  Json groups = Json::array();
  for (const Json& g : effect_groups(effects))
    if (!g["name"].get<std::string>().empty()) groups.push_back(g);
  return dump_pretty(Json{{"format", kEffectsFormat}, {"version", 1}, {"groups", groups}, {"effects", list}}) + "\n";
}

Result<std::vector<MaskEffect>> read_pmeffect(std::string_view text) {
  if (text.size() > kMaxPmeffectBytes) return fail("a mask effect file is larger than 8 MiB");
  auto parsed = parse_json(text);
  if (!parsed || !parsed.value().is_object()) return fail("not a mask effect file (not a JSON object)");
  const Json& j = parsed.value();
  const Json* format = member(j, "format");
  if (!format || !format->is_string() || format->get<std::string>() != kEffectsFormat)
    return fail(std::string("not a mask effect file (format is not \"") + kEffectsFormat + "\")");
  const Json* version = member(j, "version");
  if (!version || as_u64(*version) != 1u) return fail("mask effect file version is not 1");
  const Json* list = member(j, "effects");
  if (!list || !list->is_array()) return fail("`effects` must be a list");
  // The count is checked before any effect is parsed; one invalid effect fails the whole file.
  if (list->size() > kMaxEffects) return fail("more than " + std::to_string(kMaxEffects) + " mask effects");
  std::vector<MaskEffect> out;
  for (const Json& x : *list) {
    auto e = mask_effect_from_json(x);
    if (!e) return e.error();
    out.push_back(std::move(e.value()));
  }
  // A group list names members the effects themselves may leave out.
  if (const Json* groups = member(j, "groups"); groups && groups->is_array())
    for (const Json& g : *groups) {
      const Json* name = member(g, "name");
      const Json* names = member(g, "effects");
      if (!name || !name->is_string() || !names || !names->is_array()) continue;
      // Only effects without a group of their own are filled, so the first group listing a name
      // wins; names are matched exactly as JSON strings.
      for (MaskEffect& e : out)
        if (e.group.empty() && std::find(names->begin(), names->end(), Json(e.name)) != names->end())
          e.group = name->get<std::string>();
    }
  return out;
}

}  // namespace pm::effects
