// Mask effects: named presets of a mask's sliders, saved with the library,
// applied to masks, imported from other programs' local adjustment presets and
// exchanged as ".pmeffect" files.
#include <algorithm>
#include <map>
#include <set>

#include "codecs/zip_reader.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "engine/library/library.h"
#include "engine/mask_effects/effect_import.h"
#include "engine/mask_effects/mask_effect.h"
#include "files/file_system.h"

namespace pm {

using develop::DevelopSettings;
using develop::LocalAdjustments;
using effects::MaskEffect;

namespace {

// Upper bound on the `paths` list; the error text in mask_importEffects states 100, so the two
// must change together.
constexpr size_t kMaxImportPaths = 100;
// Bound on import sources gathered across all paths, folders and archives; it is checked before
// each addition, and once reached further files are dropped without being reported.
constexpr size_t kMaxImportFiles = 2000;
// add_sources starts at depth 0 and skips any directory reached at depth 4 or more, so a folder
// given directly can be followed down through three levels of subfolders.
constexpr int kMaxFolderDepth = 4;
// 64 << 20 bytes is 64 MiB, matching the message in read_preset_file; the limit is only enforced
// when a file system is present.
constexpr uint64_t kMaxPresetFileBytes = 64ull << 20;

// ---- The library's store ---------------------------------------------------

// The user's effects as stored; entries that don't read are left out.
std::vector<MaskEffect> stored_effects(const Engine& e) {
  // Entries that fail to parse are dropped here, and because every writer stores the full list it
  // read, they disappear from the library at the next store_effects.
  std::vector<MaskEffect> out;
  for (const Json& j : e.mask_effects)
    if (auto x = effects::mask_effect_from_json(j)) out.push_back(std::move(x.value()));
  return out;
}

void store_effects(Engine& e, const std::vector<MaskEffect>& list) {
  // Rewrites the whole JSON store from `list` and then tells the library, if there is one, that
  // preferences changed.
  e.mask_effects.clear();
  for (const MaskEffect& x : list) e.mask_effects.push_back(effects::to_json(x));
  if (e.library) e.library->preferences_changed(e);
}

void store_tool_effects(Engine& e) {
  // Tool-effect mappings are written straight into e.mask_tool_effects by the callers; this only
  // notifies the library.
  if (e.library) e.library->preferences_changed(e);
}

MaskEffect* find_effect(std::vector<MaskEffect>& list, const std::string& name) {
  // Returns the first effect with exactly this name; the pointer goes into `list` and is
  // invalidated by any insertion into it.
  auto it = std::find_if(list.begin(), list.end(), [&](const MaskEffect& x) { return x.name == name; });
  return it == list.end() ? nullptr : &*it;
}

// Adds an effect, replacing one of the same name in its place.
void put_effect(std::vector<MaskEffect>& list, MaskEffect x) {
  // A same-named effect is replaced where it stands, so the order of the list is kept.
  if (MaskEffect* old = find_effect(list, x.name))
    *old = std::move(x);
  else
    list.push_back(std::move(x));
}

CommandError no_effect(const std::string& name) {
  return CommandError::of(CommandError::Kind::not_found, "no mask effect named `" + name + "`");
}

CommandError too_many() {
  return CommandError::failed("at most " + std::to_string(effects::kMaxEffects) + " mask effects");
}

// The tool effects naming `from` follow a rename (`to`) or a removal (none).
void retarget_tool_effects(Engine& e, const std::string& from, const std::optional<std::string>& to) {
  // Rebuilds the mapping: entries naming other effects are kept, and entries naming `from` are
  // renamed or dropped; e.g. {brush: "A", radial: "B"} with from "A", to "C" gives {brush: "C",
  // radial: "B"}, and with no `to` gives {radial: "B"}.
  Json next = Json::object();
  for (const auto& [tool, name] : e.mask_tool_effects.items()) {
    if (name != from) next[tool] = name;
    else if (to) next[tool] = *to;
  }
  e.mask_tool_effects = std::move(next);
}

// ---- Masks of a photo's record ----------------------------------------------

std::optional<uint64_t> mask_id_of(const Json& mask) {
  // nullopt when the mask has no `id` or as_u64 rejects its value.
  const Json* id = member(mask, "id");
  return id ? as_u64(*id) : std::nullopt;
}

// Returns the first object mask whose id equals `id`; masks without a readable id never match,
// because the comparison is against a nullopt. The pointer goes into `s` and stays valid while
// s.masks is unchanged.
Json* find_mask(DevelopSettings& s, uint64_t id) {
  for (Json& m : s.masks)
    if (m.is_object() && mask_id_of(m) == id) return &m;
  return nullptr;
}

std::string mask_name(const Json& mask) {
  const Json* n = member(mask, "name");
  // An absent or non-string name reads as empty, which mask_applyEffect treats as an unnamed mask.
  return n && n->is_string() ? n->get<std::string>() : std::string();
}

// The kind of the mask's first component, which names the tool that made it.
std::string mask_kind(const Json& mask) {
  // Looks for `kind` on the first component itself, then on its `shape` object if it has one; a
  // missing or empty component list gives "".
  const Json* components = member(mask, "components");
  if (!components || !components->is_array() || components->empty()) return {};
  const Json& first = components->front();
  for (const Json* holder : {&first, member(first, "shape")}) {
    if (!holder) continue;
    if (const Json* k = member(*holder, "kind"); k && k->is_string()) return k->get<std::string>();
  }
  return {};
}

Result<LocalAdjustments> mask_adjust(const Json& mask) {
  const Json* a = member(mask, "adjust");
  // A mask with no `adjust`, or a null one, reads as default sliders, so effects can still be
  // applied to it; any other value is parsed, and a parse error is passed on.
  if (!a || a->is_null()) return LocalAdjustments{};
  return develop::local_adjustments_from_json(*a);
}

// Replaces the mask's whole `adjust` object with the serialised sliders.
void set_mask_adjust(Json& mask, const LocalAdjustments& a) { mask["adjust"] = develop::to_json(a); }

CommandResult<uint32_t> mask_id_param(const Params& p, const Json& v) {
  const auto n = as_u64(v);
  // Accepts 0 through 0xffffffff (4294967295); anything as_u64 rejects, or anything larger, is an
  // invalid parameter.
  if (!n || *n > 0xffffffffu) return p.invalid("`id` must be a non-negative integer that fits in u32");
  return static_cast<uint32_t>(*n);
}

CommandError no_mask(uint64_t id) {
  return CommandError::of(CommandError::Kind::not_found, "no mask with ID " + std::to_string(id));
}

CommandError no_mask_selected() { return CommandError::failed("no mask selected (give `id`)"); }

CommandResult<PhotoId> active_photo(const Engine& e) {
  // The active photo must be set and must still be in the catalog.
  if (!e.active || !e.catalog.photo(*e.active)) return CommandError::failed("no active photo");
  return *e.active;
}

// The one mask a command reads its sliders from: `id`.
CommandResult<LocalAdjustments> chosen_mask_sliders(Engine& e, const Params& p) {
  // Without `id` there is no mask to read, and this fails before the active photo is looked at.
  if (!p.has("id")) return no_mask_selected();
  auto id = mask_id_param(p, p.json()["id"]);
  if (!id) return id.error();
  auto photo = active_photo(e);
  if (!photo) return photo.error();
  // Reads a copy of the active photo's develop settings; nothing is written back.
  auto s = photo_settings(*e.catalog.photo(photo.value()));
  if (!s) return s.error();
  const Json* mask = find_mask(s.value(), id.value());
  if (!mask) return no_mask(id.value());
  auto a = mask_adjust(*mask);
  // Slider parse errors are prefixed with the mask ID so the caller can tell which mask was
  // unreadable.
  if (!a) return CommandError::failed("mask " + std::to_string(id.value()) + ": " + a.error().text);
  return a.value();
}

// ---- Shared parameters ----------------------------------------------------------

CommandResult<std::string> effect_name_param(const Params& p, const char* key = "name") {
  auto name = p.text(key);
  if (!name) return name.error();
  // Length is counted in bytes, between 1 and kMaxEffectName; errors from p.text itself are passed
  // through unchanged.
  if (name.value().empty() || name.value().size() > effects::kMaxEffectName)
    return p.invalid("`" + std::string(key) + "` must be 1 to " + std::to_string(effects::kMaxEffectName) + " bytes");
  return name;
}

// `name` or `names`.
CommandResult<std::vector<std::string>> effect_names_param(const Params& p) {
  // When `names` is present it wins over `name`; an empty list is rejected so that a bulk command
  // always names at least one effect.
  if (p.has("names")) {
    auto names = p.opt_texts("names");
    if (!names) return names.error();
    if (names.value()->empty()) return p.invalid("`names` must list at least one effect");
    return *names.value();
  }
  auto one = effect_name_param(p);
  if (!one) return one.error();
  return std::vector<std::string>{one.value()};
}

CommandResult<std::optional<std::string>> group_param(const Params& p) {
  auto group = p.opt_text("group");
  if (!group) return group.error();
  // A missing `group` gives nullopt; an empty string is allowed and is distinct from a missing
  // one.
  if (group.value() && group.value()->size() > effects::kMaxEffectName)
    return p.invalid("`group` must be at most " + std::to_string(effects::kMaxEffectName) + " bytes");
  return group.value();
}

// `fields`: "all" (none), "changed" (the sliders the mask moves) or a list.
CommandResult<std::optional<std::vector<std::string>>> fields_param(const Params& p, const LocalAdjustments& a) {
  // A missing `fields` or "all" both give nullopt, meaning every slider; "changed" asks
  // effects::changed_sliders for the sliders of `a`; anything else must parse as a slider list.
  if (!p.has("fields")) return std::optional<std::vector<std::string>>();
  const Json& v = p.json()["fields"];
  if (v.is_string() && v.get<std::string>() == "all") return std::optional<std::vector<std::string>>();
  if (v.is_string() && v.get<std::string>() == "changed")
    return std::optional<std::vector<std::string>>(effects::changed_sliders(a));
  auto list = effects::slider_list(v);
  if (!list) return p.invalid(list.error().text);
  return std::optional<std::vector<std::string>>(std::move(list.value()));
}

CommandResult<std::optional<effects::BrushDefaults>> brush_param(const Params& p) {
  // A missing `brush` gives nullopt, so the effect carries no brush settings.
  if (!p.has("brush")) return std::optional<effects::BrushDefaults>();
  auto b = effects::brush_from_json(p.json()["brush"]);
  if (!b) return p.invalid(b.error().text);
  return std::optional<effects::BrushDefaults>(b.value());
}

// ---- Replies ----------------------------------------------------------------

Json effects_list(const Engine& e, const std::vector<MaskEffect>& list, Json current = nullptr) {
  // `groups` is derived from the list by effects::effect_groups; `current` is null unless a caller
  // passes a name; `toolEffects` is the raw tool → effect mapping.
  Json out = Json::array();
  for (const MaskEffect& x : list) out.push_back(effects::to_json(x));
  return Json{{"effects", std::move(out)}, {"groups", effects::effect_groups(list)}, {"current", std::move(current)},
              {"toolEffects", e.mask_tool_effects}};
}

// ---- Commands ------------------------------------------------------------------

CommandResult<Json> mask_effects(Engine& e, const Json& params) {
  const Params p("mask.effects", params);
  // Without `id`, `current` stays null; with `id`, any failure to find or read the mask fails the
  // whole query rather than just leaving `current` empty.
  const std::vector<MaskEffect> list = stored_effects(e);
  Json current = nullptr;
  // Until the editor keeps a selected mask, `id` names the mask to match.
  if (p.has("id")) {
    auto a = chosen_mask_sliders(e, p);
    if (!a) return a.error();
    // The first stored effect that matches the mask's sliders wins, even when several match.
    for (const MaskEffect& x : list)
      if (effects::matches(x, a.value())) {
        current = x.name;
        break;
      }
  }
  return effects_list(e, list, std::move(current));
}

CommandResult<Json> mask_applyEffect(Engine& e, const Json& params) {
  // Everything is checked first, then the masks are edited on copies of the settings, then one
  // commit records them, and only after that commit succeeds is `remember` applied.
  const Params p("mask.applyEffect", params);
  auto name = effect_name_param(p);
  if (!name) return name.error();
  std::vector<MaskEffect> list = stored_effects(e);
  const MaskEffect* effect = find_effect(list, name.value());
  if (!effect) return no_effect(name.value());
  auto photos = p.opt_text("photos");
  if (!photos) return photos.error();
  // "selected" is the only accepted value for `photos`.
  if (photos.value() && *photos.value() != "selected") return p.invalid("`photos` must be \"selected\"");
  auto remember = p.opt_bool("remember");
  if (!remember) return remember.error();
  auto all = p.opt_bool("all");
  if (!all) return all.error();
  auto photo = active_photo(e);
  if (!photo) return photo.error();
  auto s = photo_settings(*e.catalog.photo(photo.value()));
  if (!s) return s.error();

  std::vector<uint32_t> ids;
  // Precedence is `id`, then `ids`, then `all: true`; with none of these the command fails.
  if (p.has("id")) {
    auto id = mask_id_param(p, params["id"]);
    if (!id) return id.error();
    ids.push_back(id.value());
  } else if (p.has("ids")) {
    const Json& v = params["ids"];
    if (!v.is_array()) return p.invalid("`ids` must be a list of mask IDs");
    for (const Json& x : v) {
      const auto n = as_u64(x);
      // A single bad entry rejects the whole `ids` list.
      if (!n || *n > 0xffffffffu) return p.invalid("`ids` must be a list of mask IDs");
      ids.push_back(static_cast<uint32_t>(*n));
    }
  } else if (all.value().value_or(false)) {
    // With `all`, masks with no id, or an id above the u32 range, are skipped without an error.
    for (const Json& m : s.value().masks)
      if (auto id = mask_id_of(m); id && *id <= 0xffffffffu) ids.push_back(static_cast<uint32_t>(*id));
  } else {
    return no_mask_selected();
  }
  // Reached with `ids: []` or with `all` on a photo that has no masks.
  if (ids.empty()) return CommandError::failed("no masks to apply the effect to");

  // Names and kinds come only from masks on the active photo; the sets collapse duplicates.
  std::set<std::string> names, kinds;
  size_t masks = 0;
  // A missing mask or unreadable sliders returns before the commit, so the edits already made to
  // the copy `s` are discarded.
  for (uint32_t id : ids) {
    Json* mask = find_mask(s.value(), id);
    if (!mask) return no_mask(id);
    auto a = mask_adjust(*mask);
    if (!a) return CommandError::failed("mask " + std::to_string(id) + ": " + a.error().text);
    set_mask_adjust(*mask, effects::apply_effect(*effect, a.value()));
    // Unnamed masks have no namesakes on other photos.
    if (std::string n = mask_name(*mask); !n.empty()) names.insert(std::move(n));
    // Only kinds that effects::is_mask_kind accepts are kept; they are the tools that `remember`
    // maps to this effect.
    if (std::string kind = mask_kind(*mask); effects::is_mask_kind(kind)) kinds.insert(kind);
    ++masks;
  }
  // The active photo's edit always comes first; `s` is moved out here and is not used again.
  std::vector<DevelopEdit> edits{{photo.value(), std::move(s.value())}};
  if (photos.value()) {
    // On the other selected photos, missing photos and settings that fail to read are skipped
    // silently rather than failing the command.
    for (PhotoId other : e.selection) {
      if (other == photo.value() || !e.catalog.photo(other)) continue;
      auto o = photo_settings(*e.catalog.photo(other));
      if (!o) continue;
      bool touched = false;
      for (Json& mask : o.value().masks) {
        // Matches masks by name; empty names were never collected, so unnamed masks never match,
        // while every same-named mask on a photo is changed.
        if (!mask.is_object() || !names.count(mask_name(mask))) continue;
        auto a = mask_adjust(mask);
        if (!a) continue;
        set_mask_adjust(mask, effects::apply_effect(*effect, a.value()));
        touched = true;
        ++masks;
      }
      // Only photos that had at least one mask changed are added to the commit.
      if (touched) edits.push_back({other, std::move(o.value())});
    }
  }
  // Counts the active photo plus every touched selected photo; e.g. the active photo plus two
  // touched photos gives 3.
  const size_t photo_count = edits.size();
  // All photos go through a single commit, so the whole application is one undo step.
  if (auto changed = commit_develop(e, "Apply Mask Effect", edits); !changed) return changed.error();
  if (remember.value().value_or(false) && !kinds.empty()) {
    // `effect` still points into `list`, which has not changed since the lookup, so its name is
    // still valid here.
    for (const std::string& kind : kinds) e.mask_tool_effects[kind] = effect->name;
    store_tool_effects(e);
  }
  // `brush` is null when the effect carries no brush settings.
  return Json{{"name", effect->name},
              {"masks", masks},
              {"photos", photo_count},
              {"brush", effect->brush ? effects::to_json(*effect->brush) : Json(nullptr)}};
}

CommandResult<Json> mask_saveEffect(Engine& e, const Json& params) {
  const Params p("mask.saveEffect", params);
  auto name = effect_name_param(p);
  if (!name) return name.error();
  auto group = group_param(p);
  if (!group) return group.error();
  auto amount = p.opt_bool("amount");
  if (!amount) return amount.error();
  auto brush = brush_param(p);
  if (!brush) return brush.error();
  auto a = chosen_mask_sliders(e, p);
  if (!a) return a.error();
  // A mask that moves no slider is refused, because its preset would do nothing.
  if (develop::changes_nothing(a.value()))
    return CommandError::of(CommandError::Kind::refused, "the mask changes no slider; nothing to save");
  auto fields = fields_param(p, a.value());
  if (!fields) return fields.error();
  std::vector<MaskEffect> list = stored_effects(e);
  // The limit is only checked for new names, so an existing effect can be saved over even when the
  // list is full.
  if (!find_effect(list, name.value()) && list.size() >= effects::kMaxEffects) return too_many();
  // A fresh effect is built here, and put_effect replaces the whole old entry, so saving over a
  // name resets its favorite and every field not set below to MaskEffect's defaults.
  MaskEffect x;
  x.name = name.value();
  x.adjust = a.value();
  // With no `group`, the effect is ungrouped ("").
  x.group = group.value().value_or("");
  x.fields = std::move(fields.value());
  x.with_amount = amount.value().value_or(false);
  x.brush = brush.value();
  put_effect(list, std::move(x));
  store_effects(e, list);
  Json reply = effects_list(e, list, name.value());
  reply["name"] = name.value();
  return reply;
}

CommandResult<Json> mask_updateEffect(Engine& e, const Json& params) {
  const Params p("mask.updateEffect", params);
  auto name = effect_name_param(p);
  if (!name) return name.error();
  auto amount = p.opt_bool("amount");
  if (!amount) return amount.error();
  auto brush = brush_param(p);
  if (!brush) return brush.error();
  std::vector<MaskEffect> list = stored_effects(e);
  MaskEffect* x = find_effect(list, name.value());
  // The effect must exist before the mask is read, so an unknown name is reported ahead of any
  // mask error.
  if (!x) return no_effect(name.value());
  auto a = chosen_mask_sliders(e, p);
  if (!a) return a.error();
  // `fields` is only replaced when given, and "changed" is worked out from the new sliders; group
  // and favorite are always kept.
  if (p.has("fields")) {
    auto fields = fields_param(p, a.value());
    if (!fields) return fields.error();
    x->fields = std::move(fields.value());
  }
  x->adjust = a.value();
  // Amount and brush change only when given, so this command can't remove an effect's brush.
  if (amount.value()) x->with_amount = *amount.value();
  if (brush.value()) x->brush = brush.value();
  store_effects(e, list);
  Json reply = effects_list(e, list, name.value());
  reply["name"] = name.value();
  return reply;
}

CommandResult<Json> mask_renameEffect(Engine& e, const Json& params) {
  const Params p("mask.renameEffect", params);
  auto name = effect_name_param(p);
  if (!name) return name.error();
  auto to = effect_name_param(p, "to");
  if (!to) return to.error();
  std::vector<MaskEffect> list = stored_effects(e);
  MaskEffect* x = find_effect(list, name.value());
  if (!x) return no_effect(name.value());
  // Renaming to the same name is allowed and simply stores the list again; only a different
  // existing name conflicts.
  if (to.value() != name.value() && find_effect(list, to.value()))
    return CommandError::of(CommandError::Kind::conflict, "a mask effect named `" + to.value() + "` already exists");
  x->name = to.value();
  // The tool mapping is updated before store_effects, so the library's preferences notice sees
  // both the rename and the new mapping.
  retarget_tool_effects(e, name.value(), to.value());
  store_effects(e, list);
  Json reply = effects_list(e, list);
  reply["name"] = to.value();
  return reply;
}

CommandResult<Json> mask_duplicateEffect(Engine& e, const Json& params) {
  const Params p("mask.duplicateEffect", params);
  auto name = effect_name_param(p);
  if (!name) return name.error();
  std::vector<MaskEffect> list = stored_effects(e);
  const MaskEffect* x = find_effect(list, name.value());
  if (!x) return no_effect(name.value());
  std::string to;
  if (p.has("to")) {
    auto given = effect_name_param(p, "to");
    if (!given) return given.error();
    if (find_effect(list, given.value()))
      return CommandError::of(CommandError::Kind::conflict, "a mask effect named `" + given.value() + "` already exists");
    to = given.value();
  } else {
    // Tries "<name> copy", then "<name> copy 2", "<name> copy 3" and so on, stopping at the first
    // free name.
    to = name.value() + " copy";
    for (int n = 2; find_effect(list, to); ++n) to = name.value() + " copy " + std::to_string(n);
    // The length is checked only after the free name is found, so a long source name fails instead
    // of being shortened.
    if (to.size() > effects::kMaxEffectName) return p.invalid("the copy's name would be too long; give `to`");
  }
  // The limit is checked after naming, so name errors are reported first.
  if (list.size() >= effects::kMaxEffects) return too_many();
  // The copy keeps the group, favorite, fields and brush, and is appended at the end of the list.
  MaskEffect copy = *x;
  copy.name = to;
  list.push_back(std::move(copy));
  store_effects(e, list);
  Json reply = effects_list(e, list);
  reply["name"] = to;
  return reply;
}

// Runs `change` on each named effect (all must exist) and stores the list.
template <class Change>
CommandResult<Json> change_named(Engine& e, const Params& p, Change change) {
  // Every name is checked before anything changes, so one unknown name leaves the list untouched;
  // a name listed twice is changed twice, so a toggle returns it to where it started.
  auto names = effect_names_param(p);
  if (!names) return names.error();
  std::vector<MaskEffect> list = stored_effects(e);
  for (const std::string& n : names.value())
    if (!find_effect(list, n)) return no_effect(n);
  for (const std::string& n : names.value())
    if (MaskEffect* x = find_effect(list, n)) change(list, *x);
  store_effects(e, list);
  return effects_list(e, list);
}

CommandResult<Json> mask_deleteEffect(Engine& e, const Json& params) {
  const Params p("mask.deleteEffect", params);
  auto names = effect_names_param(p);
  if (!names) return names.error();
  std::vector<MaskEffect> list = stored_effects(e);
  // Every name must exist first; then each name removes all entries with that name and clears the
  // tool mappings that point at it.
  for (const std::string& n : names.value())
    if (!find_effect(list, n)) return no_effect(n);
  for (const std::string& n : names.value()) {
    std::erase_if(list, [&](const MaskEffect& x) { return x.name == n; });
    retarget_tool_effects(e, n, std::nullopt);
  }
  store_effects(e, list);
  Json reply = effects_list(e, list);
  reply["deleted"] = names.value();
  return reply;
}

CommandResult<Json> mask_favoriteEffect(Engine& e, const Json& params) {
  const Params p("mask.favoriteEffect", params);
  auto favorite = p.opt_bool("favorite");
  if (!favorite) return favorite.error();
  return change_named(e, p, [&](std::vector<MaskEffect>&, MaskEffect& x) {
    // Without `favorite`, each named effect's star is toggled.
    x.favorite = favorite.value().value_or(!x.favorite);
  });
}

CommandResult<Json> mask_setEffectGroup(Engine& e, const Json& params) {
  const Params p("mask.setEffectGroup", params);
  auto group = group_param(p);
  if (!group) return group.error();
  // `group` is required here; "" moves the effects out of any group.
  if (!group.value()) return p.invalid("missing `group`");
  return change_named(e, p, [&](std::vector<MaskEffect>&, MaskEffect& x) { x.group = *group.value(); });
}

CommandResult<Json> mask_renameEffectGroup(Engine& e, const Json& params) {
  const Params p("mask.renameEffectGroup", params);
  // Every effect whose group equals `group` is moved, so `group: ""` gathers ungrouped effects
  // into `to`, a `to` of "" ungroups, and an existing `to` merges the groups.
  auto group = p.text("group");
  if (!group) return group.error();
  auto to = p.text("to");
  if (!to) return to.error();
  if (to.value().size() > effects::kMaxEffectName)
    return p.invalid("`to` must be at most " + std::to_string(effects::kMaxEffectName) + " bytes");
  std::vector<MaskEffect> list = stored_effects(e);
  size_t moved = 0;
  for (MaskEffect& x : list)
    if (x.group == group.value()) x.group = to.value(), ++moved;
  // Fails as not found when no effect had that group, and the list is not stored.
  if (moved == 0)
    return CommandError::of(CommandError::Kind::not_found, "no mask effect group named `" + group.value() + "`");
  store_effects(e, list);
  Json reply = effects_list(e, list);
  reply["moved"] = moved;
  return reply;
}

CommandResult<Json> mask_toolEffect(Engine& e, const Json& params) {
  const Params p("mask.toolEffect", params);
  auto tool = p.text("tool");
  if (!tool) return tool.error();
  // `tool` must be a mask kind that effects::is_mask_kind accepts; the list in the message must be
  // kept in step with it.
  if (!effects::is_mask_kind(tool.value()))
    return p.invalid("`tool` must be a mask kind (brush, linear, radial, colorRange, luminanceRange, depthRange, "
                     "subject, sky, background, object, prompt, people or landscape)");
  const std::vector<MaskEffect> list = stored_effects(e);
  // With `name`, the effect must exist and becomes the tool's mapping; without it, the tool's
  // mapping is removed. The effect list itself is not changed.
  if (p.has("name")) {
    auto name = effect_name_param(p);
    if (!name) return name.error();
    if (!std::any_of(list.begin(), list.end(), [&](const MaskEffect& x) { return x.name == name.value(); }))
      return no_effect(name.value());
    e.mask_tool_effects[tool.value()] = name.value();
  } else {
    e.mask_tool_effects.erase(tool.value());
  }
  store_tool_effects(e);
  return effects_list(e, list);
}

// ---- Import -----------------------------------------------------------------

// One file to read: where it came from (for the reply), the folder it sits in
// (dividers group what follows them there), the group the folder gives it, and
// its bytes or why they couldn't be had.
struct ImportSource {
  // Path reported in the reply; for an archive entry this is the archive path, "/", then the entry
  // name.
  std::string file;
  // Key in divider_of: a divider read from one container sets the group for the sources of that
  // same container that come after it.
  std::string container;
  std::string folder_group;
  // Read failures are kept with the source and recorded in `failed` when mask_importEffects
  // reaches it, so the reply keeps collection order.
  Result<std::string> bytes;
};

Result<std::string> read_preset_file(Engine& e, const std::string& path) {
  // With a file system: a stat error, a missing file, or more than 64 MiB each fail before
  // reading; without one, the session's read hook is used, with no size check.
  if (e.file_system) {
    auto info = e.file_system->stat(path);
    if (!info) return info.error();
    if (!info.value()) return fail("no such file");
    if (info.value()->size > kMaxPresetFileBytes) return fail("larger than 64 MiB");
    return e.file_system->read(path);
  }
  if (e.read_outside_file) return e.read_outside_file(path);
  return fail("this session can't read files outside the library");
}

// Folder part of a name inside an archive ("a/b/c.lrtemplate" → "a/b").
std::string_view zip_folder(std::string_view name) {
  // A name with no slash lies at the archive root and gets an empty folder.
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

void add_zip_sources(const std::string& path, const std::string& bytes, const std::string& group,
                     std::vector<ImportSource>& out, std::vector<std::pair<std::string, std::string>>& failed) {
  // If the archive's directory can't be read, the archive itself is recorded as failed and
  // contributes no sources.
  auto dir = codecs::read_zip_directory(bytes);
  if (!dir) {
    failed.emplace_back(path, dir.error().text);
    return;
  }
  std::vector<codecs::ZipEntry> entries = std::move(dir.value());
  // Entries are sorted by name so that within each folder, "after a divider" means later in name
  // order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const codecs::ZipEntry& z : entries) {
    // Folders, names that effects::is_effect_file_name rejects, and archiver metadata under
    // "__MACOSX/" are skipped.
    if (z.is_folder() || !effects::is_effect_file_name(z.name)) continue;
    if (z.name.find("__MACOSX/") == 0) continue;  // resource forks an archiver adds
    // The shared source limit stops the scan part way through the archive.
    if (out.size() >= kMaxImportFiles) break;
    const std::string_view folder = zip_folder(z.name);
    // Root entries take the group passed in (the enclosing folder's name, or "" for a path given
    // directly); others take the name files::name_of gives their folder.
    const std::string folder_group = folder.empty() ? group : std::string(files::name_of(folder));
    // Each entry is read right away; a read error is kept in the source rather than stopping the
    // scan.
    out.push_back({path + "/" + z.name, path + "/" + std::string(folder), folder_group,
                   codecs::read_zip_entry(bytes, z)});
  }
}

void add_sources(Engine& e, const std::string& path, const std::string& group, int depth,
                 std::vector<ImportSource>& out, std::vector<std::pair<std::string, std::string>>& failed) {
  // Recurses through folders in name order; a path that isn't a directory, or that can't be
  // stat'ed, or that is read without a file system, is treated as a file.
  if (out.size() >= kMaxImportFiles) return;
  if (e.file_system) {
    auto info = e.file_system->stat(path);
    if (info && info.value() && info.value()->is_dir) {
      // Directories at the depth limit are skipped without an entry in `failed`.
      if (depth >= kMaxFolderDepth) return;
      auto entries = e.file_system->list(path);
      if (!entries) {
        failed.emplace_back(path, entries.error().text);
        return;
      }
      std::vector<files::Entry> list = std::move(entries.value());
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      // Children are grouped under this folder's name, and only subfolders, effect files and zip
      // files are followed.
      const std::string folder_group(files::name_of(path));
      for (const files::Entry& x : list)
        if (x.is_dir || effects::is_effect_file_name(x.name) || effects::is_zip_name(x.name))
          add_sources(e, files::join(path, x.name), folder_group, depth + 1, out, failed);
      return;
    }
  }
  auto bytes = read_preset_file(e, path);
  // Zip handling is chosen by name, and only after a successful read; a zip that fails to read
  // becomes a source carrying its error.
  if (bytes && effects::is_zip_name(path)) {
    add_zip_sources(path, bytes.value(), group, out, failed);
    return;
  }
  // A plain file's container is its parent folder, so a divider applies to the later files of that
  // same folder.
  out.push_back({path, std::string(files::parent_of(path)), group, std::move(bytes)});
}

CommandResult<Json> mask_importEffects(Engine& e, const Json& params) {
  const Params p("mask.importEffects", params);
  std::vector<std::string> paths;
  // `path` and `paths` may both be given; their paths are combined in that order, and at least one
  // path is required.
  if (p.has("path")) {
    const Json& v = params["path"];
    if (!v.is_string() || v.get<std::string>().empty()) return p.invalid("`path` must be a file or folder path");
    paths.push_back(v.get<std::string>());
  }
  if (p.has("paths")) {
    const Json& v = params["paths"];
    if (!v.is_array() || v.size() > kMaxImportPaths) return p.invalid("`paths` must be a list of at most 100 paths");
    for (const Json& x : v) {
      if (!x.is_string() || x.get<std::string>().empty()) return p.invalid("`paths` must be a list of paths");
      paths.push_back(x.get<std::string>());
    }
  }
  if (paths.empty()) return p.invalid("missing `path` / `paths`");
  auto group = group_param(p);
  if (!group) return group.error();
  auto dry_run = p.opt_bool("dryRun");
  if (!dry_run) return dry_run.error();

  std::vector<ImportSource> sources;
  std::vector<std::pair<std::string, std::string>> failed;
  // Top-level paths start with an empty group and depth 0; sources from all paths share one list
  // and one file limit.
  for (const std::string& path : paths) add_sources(e, path, "", 0, sources, failed);

  std::vector<MaskEffect> list = stored_effects(e);
  Json imported = Json::array(), dividers = Json::array();
  std::map<std::string, std::string> divider_of;  // container → the group its last divider started
  // Sources are handled in collection order, which makes divider_of reflect the dividers read so
  // far.
  for (ImportSource& src : sources) {
    if (!src.bytes) {
      failed.emplace_back(src.file, src.bytes.error().text);
      continue;
    }
    auto read = effects::read_effect_file(src.file, src.bytes.value());
    if (!read) {
      failed.emplace_back(src.file, read.error().text);
      continue;
    }
    // A divider's group applies to effects read after it in the same container, including ones in
    // the divider's own file.
    if (read.value().divider) {
      const effects::EffectDivider& d = *read.value().divider;
      divider_of[src.container] = d.group;
      dividers.push_back(Json{{"name", d.name}, {"group", d.group}, {"file", src.file}});
    }
    for (effects::ImportedEffect& item : read.value().effects) {
      // Group precedence is settled in the lines that follow, each taking effect only when the
      // rules above it don't apply.
      MaskEffect& x = item.effect;
      // A divider is Lightroom's own grouping; then the group asked for; then the
      // file's own; then the folder's.
      if (auto d = divider_of.find(src.container); d != divider_of.end()) x.group = d->second;
      else if (group.value()) x.group = *group.value();
      else if (x.group.empty()) x.group = src.folder_group;
      // New names past the limit go to `failed`; a name that already exists, including one
      // imported earlier in this same run, is replaced even when the list is full.
      if (!find_effect(list, x.name) && list.size() >= effects::kMaxEffects) {
        failed.emplace_back(src.file, "at most " + std::to_string(effects::kMaxEffects) + " mask effects");
        continue;
      }
      // Every effect read is listed, even one replaced later in the run by a same-named effect
      // from another file.
      imported.push_back(Json{{"name", x.name}, {"group", x.group}, {"file", src.file}, {"unmapped", item.unmapped}});
      put_effect(list, std::move(x));
    }
  }
  // A dry run reports the same replies but stores nothing; tool mappings are never touched by an
  // import.
  if (!dry_run.value().value_or(false) && !imported.empty()) store_effects(e, list);
  Json failed_json = Json::array();
  // Each failure becomes a two-element [file, error] array.
  for (auto& [file, error] : failed) failed_json.push_back(Json::array({file, error}));
  return Json{{"imported", std::move(imported)}, {"dividers", std::move(dividers)}, {"failed", std::move(failed_json)}};
}

CommandResult<Json> mask_exportEffects(Engine& e, const Json& params) {
  const Params p("mask.exportEffects", params);
  // `path` must be a non-empty string.
  if (!p.has("path")) return p.invalid("missing `path`");
  const Json& path = params["path"];
  if (!path.is_string() || path.get<std::string>().empty()) return p.invalid("`path` must be a file path");
  auto names = p.opt_texts("names");
  if (!names) return names.error();
  auto group = group_param(p);
  if (!group) return group.error();
  std::vector<MaskEffect> list = stored_effects(e), chosen;
  // `names` wins over `group`, and every name must exist; a name listed twice is exported twice.
  if (names.value()) {
    for (const std::string& n : *names.value()) {
      const MaskEffect* x = find_effect(list, n);
      if (!x) return no_effect(n);
      chosen.push_back(*x);
    }
  } else {
    // Without `names`, a `group` filter must match exactly, and "" selects ungrouped effects; with
    // neither, every effect is exported.
    for (const MaskEffect& x : list)
      if (!group.value() || x.group == *group.value()) chosen.push_back(x);
  }
  if (chosen.empty()) return CommandError::failed("no effect presets to export");
  const std::string text = effects::write_pmeffect(chosen);
  // Writes atomically through the file system when there is one, otherwise through the session's
  // write hook; with neither, the write fails with the message given.
  Status written = e.file_system ? e.file_system->write_atomic(path.get<std::string>(), text)
                   : e.write_outside_file ? e.write_outside_file(path.get<std::string>(), text)
                                          : Status(fail("this session can't write files outside the library"));
  if (!written) return CommandError::failed(written.error().text);
  return Json{{"path", path.get<std::string>()}, {"count", chosen.size()}};
}

// `id` and `ids` name masks here, not photos: the handlers check the active photo.
constexpr CommandFlags kMaskQuery{.journaled = false, .targets_skip_check = true};

}  // namespace

// Appends the thirteen mask effect commands; the three that read a mask take the photo_selected
// condition together with a flag that leaves target checking to the handler.
void add_mask_effect_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"mask.effects", "Mask Effect Presets", nullptr, "", R"pm({id?: mask ID (the mask `current` is matched against)} → {effects: [{name, adjust, group?, favorite?, fields?, with_amount?, brush?, extra?}], groups: [{name, effects: [name]}] (menu order), current: the effect the mask matches or null, toolEffects: {tool: effect a new mask of that kind starts with}})pm", available::always, mask_effects, kMaskQuery},
    {"mask.applyEffect", "Apply Mask Effect", nullptr, "", R"pm({name, id? | ids?: [maskId] | all?: bool, photos?: "selected" (also the masks of the same names on the other selected photos, one undo step), remember?: bool (true: new masks of this kind start with it)} — sets the effect's sliders (all, or the ones it keeps; Amount only if it carries it) → {name, masks, photos, brush})pm", available::photo_selected, mask_applyEffect, kHandlerChecksTargets},
    {"mask.saveEffect", "Save Mask Effect", nullptr, "", R"pm({name, id?, group?, fields?: "all" (default) | "changed" | [slider], amount?: bool (carry Amount), brush?: {size, feather, flow, density, auto_mask}} — the selected mask's sliders as an effect preset (replaces one of that name), saved with the library)pm", available::photo_selected, mask_saveEffect, kHandlerChecksTargets},
    {"mask.updateEffect", "Update Mask Effect", nullptr, "", R"pm({name, id?, fields?, amount?, brush?} — overwrite the effect with the selected mask's sliders (keeps its group, star and which sliders it carries unless given))pm", available::photo_selected, mask_updateEffect, kHandlerChecksTargets},
    {"mask.renameEffect", "Rename Mask Effect", nullptr, "", R"pm({name, to})pm", available::always, mask_renameEffect, kJournaled},
    {"mask.duplicateEffect", "Duplicate Mask Effect", nullptr, "", R"pm({name, to?} (default "<name> copy") → list + {name})pm", available::always, mask_duplicateEffect, kJournaled},
    {"mask.deleteEffect", "Delete Mask Effect", nullptr, "", R"pm({name | names: [name]} — removes effect presets)pm", available::always, mask_deleteEffect, kJournaled},
    {"mask.favoriteEffect", "Favorite Mask Effect", nullptr, "", R"pm({name | names, favorite?: bool (default: toggle)})pm", available::always, mask_favoriteEffect, kJournaled},
    {"mask.setEffectGroup", "Move Mask Effect to Group", nullptr, "", R"pm({name | names, group: name ("" = none)})pm", available::always, mask_setEffectGroup, kJournaled},
    {"mask.renameEffectGroup", "Rename Mask Effect Group", nullptr, "", R"pm({group, to} ("" ungroups; an existing name merges))pm", available::always, mask_renameEffectGroup, kJournaled},
    {"mask.toolEffect", "Set Effect for New Masks", nullptr, "", R"pm({tool: brush|linear|radial|subject|…, name?} — the effect new masks of that kind start with (no name: none))pm", available::always, mask_toolEffect, kJournaled},
    {"mask.importEffects", "Import Mask Effects", nullptr, "", R"pm({path | paths: [file or folder], group?, dryRun?} — Lightroom Classic local adjustment presets (.lrtemplate), Camera Raw local correction presets (.xmp), .pmeffect files and .zip bundles of these; folders and Lightroom's divider presets ("10 ----- DETAIL ----- 10") become groups; same-named effects are replaced → {imported: [{name, group, file, unmapped}], dividers: [{name, group, file}], failed: [[file, error]]})pm", available::always, mask_importEffects, kJournaled},
    {"mask.exportEffects", "Export Mask Effects", nullptr, "", R"pm({path, names?: [name], group?: name (default: all)} — writes an .pmeffect JSON file (groups, stars and kept Lightroom settings included) → {path, count})pm", available::always, mask_exportEffects, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
