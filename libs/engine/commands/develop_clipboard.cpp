// Carrying settings between photos: the settings clipboard, paste from the
// previous photo, sync, Auto Sync and matching total exposures.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "develop/controls.h"
#include "develop/groups.h"
#include "develop/settings_json.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"

namespace pm {

using develop::DevelopSettings;
using develop::SettingsGroup;

namespace {

// Reads the optional `groups` list: a malformed value returns its error, an absent one returns
// `fallback`, and each name must parse as a settings group or the whole call fails naming it. A
// present but empty list gives no groups, not the fallback.
CommandResult<std::vector<SettingsGroup>> groups_param(const Params& params, std::vector<SettingsGroup> fallback) {
  auto names = params.opt_texts("groups");
  if (!names) return names.error();
  if (!names.value()) return fallback;
  std::vector<SettingsGroup> out;
  for (const auto& n : *names.value()) {
    auto g = develop::settings_group_from_text(n);
    if (!g) return params.invalid("unknown settings group `" + n + "`");
    out.push_back(*g);
  }
  return out;
}

// Merges a partial record into each target photo as one edit.
CommandResult<Json> paste_onto(Engine& e, const std::vector<PhotoId>& targets, const Json& partial,
                               const std::string& label) {
  // The open drag is committed as its own edit first, so its change is not folded into this one.
  close_interaction(e);
  std::vector<DevelopEdit> edits;
  // Every target is read and merged before anything is committed, so one unreadable record or
  // failed merge leaves all photos unchanged.
  for (PhotoId id : targets) {
    auto s = photo_settings(*e.catalog.photo(id));
    if (!s) return s.error();
    auto merged = develop::merge_settings(s.value(), partial);
    if (!merged) return CommandError::failed(merged.error().text);
    edits.push_back({id, std::move(merged.value())});
  }
  auto changed = commit_develop(e, label, edits);
  if (!changed) return changed.error();
  // The count comes from commit_develop, which leaves out targets the merge did not change.
  return Json{{"changed", changed.value()}};
}

Json group_names(const std::vector<SettingsGroup>& groups) {
  Json a = Json::array();
  for (SettingsGroup g : groups) a.push_back(develop::to_text(g));
  return a;
}

// Seconds of an exposure time written "1/250" or "2.5".
std::optional<double> shutter_seconds(const std::string& text) {
  // Empty text, or text longer than 32 characters, is refused before strtod runs.
  if (text.empty() || text.size() > 32) return std::nullopt;
  const char* s = text.c_str();
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s) return std::nullopt;
  // A slash makes the first number a numerator: "1/250" gives 1 / 250 = 0.004 seconds; a missing
  // or non-positive denominator refuses the text.
  if (*end == '/') {
    const char* d = end + 1;
    double den = std::strtod(d, &end);
    if (end == d || !(den > 0)) return std::nullopt;
    v /= den;
  }
  while (*end == ' ') ++end;
  // After any spaces, one trailing `s` is allowed, so "2.5 s" reads as 2.5.
  if (*end == 's') ++end;
  // Anything else left over, or a result that is not finite and positive, gives nothing.
  if (*end != '\0' || !std::isfinite(v) || !(v > 0)) return std::nullopt;
  return v;
}

// log2(t·S/N²), or nothing without shutter time, ISO and f-number.
std::optional<double> scene_value(const Photo& p) {
  auto t = shutter_seconds(p.meta.shutter);
  // All three values must be present and positive. For 1/250 s at ISO 100 and f/4 the result is
  // log2(0.004 × 100 / 16) = log2(0.025) ≈ −5.32; a larger value means more light was captured.
  if (!t || !p.meta.iso || *p.meta.iso <= 0 || !p.meta.aperture || !(*p.meta.aperture > 0)) return std::nullopt;
  const double n = *p.meta.aperture;
  const double e = std::log2(*t * static_cast<double>(*p.meta.iso) / (n * n));
  return std::isfinite(e) ? std::optional<double>(e) : std::nullopt;
}

}  // namespace

std::optional<std::string> settings_copied(const Engine& e) {
  // Returns a reason when the command can't run and nothing when it can; the selection check comes
  // first, so its reason wins.
  if (auto r = available::photos_selected(e)) return r;
  if (!e.develop.clipboard) return "no settings copied";
  return std::nullopt;
}

CommandResult<Json> develop_copy(Engine& e, const Json& p) {
  Params params("develop.copy", p);
  auto groups = groups_param(params, develop::default_copy_groups());
  if (!groups) return groups.error();
  auto id = develop_target(e, "develop.copy", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // The clipboard keeps only the chosen groups (by default the default copy groups) and replaces
  // whatever was copied before.
  e.develop.clipboard = develop::extract_groups(s.value(), groups.value());
  return Json{{"groups", group_names(groups.value())}};
}

CommandResult<Json> develop_paste(Engine& e, const Json& p) {
  Params params("develop.paste", p);
  // The default here is every group, so pasting without `groups` applies everything that was
  // copied; a narrower list filters the clipboard further.
  if (!e.develop.clipboard) return CommandError::failed("no settings copied");
  auto groups = groups_param(params, develop::all_groups());
  if (!groups) return groups.error();
  auto targets = develop_targets(e, "develop.paste", p);
  if (!targets) return targets.error();
  return paste_onto(e, targets.value(), develop::restrict_to_groups(*e.develop.clipboard, groups.value()),
                    "Paste Settings");
}

CommandResult<Json> develop_pastePrevious(Engine& e, const Json& p) {
  Params params("develop.pastePrevious", p);
  auto groups = groups_param(params, develop::default_copy_groups());
  if (!groups) return groups.error();
  // The previous photo must still be in the catalog, not only recorded as previous.
  const std::optional<PhotoId> previous = e.develop.previous_active;
  if (!previous || !e.catalog.photo(*previous)) return CommandError::failed("no previous photo");
  std::vector<PhotoId> targets;
  // With `ids` or `id` the targets can be several photos; with neither it is the active photo
  // alone, not the selection.
  if (member(p, "ids") || member(p, "id")) {
    auto t = develop_targets(e, "develop.pastePrevious", p);
    if (!t) return t.error();
    targets = t.value();
  } else {
    auto t = develop_target(e, "develop.pastePrevious", p);
    if (!t) return t.error();
    targets = {t.value()};
  }
  auto s = photo_settings(*e.catalog.photo(*previous));
  if (!s) return s.error();
  return paste_onto(e, targets, develop::extract_groups(s.value(), groups.value()), "Paste from Previous");
}

CommandResult<Json> develop_sync(Engine& e, const Json& p) {
  Params params("develop.sync", p);
  auto groups = groups_param(params, develop::default_copy_groups());
  if (!groups) return groups.error();
  if (!e.active || !e.catalog.photo(*e.active)) return CommandError::failed("no active photo");
  auto s = photo_settings(*e.catalog.photo(*e.active));
  if (!s) return s.error();
  // The active photo is the source, so it and any ids missing from the catalog are left out; with
  // nothing else selected the edit has no targets.
  std::vector<PhotoId> others;
  for (PhotoId id : e.selection)
    if (id != *e.active && e.catalog.photo(id)) others.push_back(id);
  return paste_onto(e, others, develop::extract_groups(s.value(), groups.value()), "Sync Settings");
}

CommandResult<Json> develop_autoSync(Engine& e, const Json& p) {
  Params params("develop.autoSync", p);
  auto on = params.opt_bool("on");
  if (!on) return on.error();
  // Without `on` the setting flips, so a bare call toggles Auto Sync.
  e.develop.auto_sync = on.value().value_or(!e.develop.auto_sync);
  return Json{{"on", e.develop.auto_sync}};
}

CommandResult<Json> develop_matchExposure(Engine& e, const Json& p) {
  auto targets = develop_targets(e, "develop.matchExposure", p);
  if (!targets) return targets.error();
  if (!e.active || !e.catalog.photo(*e.active)) return CommandError::failed("no active photo");
  const Photo& active = *e.catalog.photo(*e.active);
  auto reference = scene_value(active);
  if (!reference) return CommandError::failed("the active photo has no shutter / aperture / ISO");
  auto active_settings = photo_settings(active);
  if (!active_settings) return active_settings.error();
  // The level every target should reach: the active photo's scene value plus its exposure setting.
  // With the active photo at −5.32 and +0.5 exposure the target is −4.82.
  const double target = *reference + active_settings->light.exposure;
  std::vector<DevelopEdit> edits;
  size_t skipped = 0;
  for (PhotoId id : targets.value()) {
    // The active photo is the reference and keeps its setting even when it is among the targets.
    if (id == active.id) continue;
    const Photo& photo = *e.catalog.photo(id);
    auto own = scene_value(photo);
    // Photos without shutter time, ISO and f-number are counted in `skipped` and not edited.
    if (!own) {
      ++skipped;
      continue;
    }
    auto s = photo_settings(photo);
    if (!s) return s.error();
    // The exposure set is the target minus the photo's own scene value: a photo at 1/125 s, ISO
    // 100, f/4 has −4.32 and gets −4.82 − (−4.32) = −0.5. Any failing set aborts before anything
    // is committed.
    if (Status set = develop::set_control(s.value(), "light.exposure", target - *own, photo_facts(photo)); !set)
      return CommandError::failed(set.error().text);
    edits.push_back({id, std::move(s.value())});
  }
  auto changed = commit_develop(e, "Match Total Exposures", edits);
  if (!changed) return changed.error();
  return Json{{"changed", changed.value()}, {"skipped", skipped}};
}

}  // namespace pm
