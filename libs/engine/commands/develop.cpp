// The develop family: setting controls and whole records of photos, resetting,
// process versions, and the interaction that makes a drag one edit.
#include <algorithm>
#include <cmath>

#include "develop/controls.h"
#include "develop/groups.h"
#include "develop/settings_json.h"
#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "engine/session/photo_preview.h"
#include "rawcolor/auto_white_balance.h"

namespace pm {

using develop::DevelopSettings;

namespace {

// The value a relative change starts from: for Temp and Tint the numbers the
// current white-balance mode stands for.
double current_value(const DevelopSettings& s, const std::string& id, const develop::PhotoFacts& facts) {
  // Temp and Tint start from the numbers the current white-balance mode stands for, via
  // wb_numbers, so a nudge from a preset mode begins at what that mode shows.
  if (id == "wb.temp") return develop::wb_numbers(s, facts)[0];
  if (id == "wb.tint") return develop::wb_numbers(s, facts)[1];
  // Unknown ids fall back to 0. The handlers check that the control exists before calling this.
  return develop::control_value(s, id).value_or(0);
}

// Accepts only JSON numbers. This is stricter than required_number in curve.cpp, which goes
// through as_number.
CommandResult<double> number_param(const Params& params, const char* name) {
  const Json* v = member(params.json(), name);
  if (!v) return params.invalid(std::string("missing `") + name + "`");
  if (!v->is_number()) return params.invalid(std::string("`") + name + "` must be a number");
  return v->get<double>();
}

// A missing `control` and a non-text one get different messages. Whether the id names a real
// control is left to the caller.
CommandResult<std::string> control_param(const Params& params) {
  const Json* v = member(params.json(), "control");
  if (!v) return params.invalid("missing `control`");
  if (!v->is_string()) return params.invalid("`control` must be a text");
  return v->get<std::string>();
}

// With `required` false, an absent member gives an empty optional rather than an error. A present
// member that isn't a known section name is rejected, and its JSON is echoed in the message.
CommandResult<std::optional<develop::Section>> section_param(const Params& params, bool required) {
  const Json* v = member(params.json(), "section");
  if (!v) {
    if (required) return params.invalid("missing `section`");
    return std::optional<develop::Section>();
  }
  auto s = v->is_string() ? develop::section_from_text(v->get<std::string>()) : std::nullopt;
  if (!s) return params.invalid("unknown section " + dump_compact(*v));
  return std::optional<develop::Section>(*s);
}

// The reply shape shared by handlers that only report how many photos changed.
Json changed_result(size_t n) { return Json{{"changed", n}}; }

// ---- develop.set, adjust, quickAdjust ----

CommandResult<Json> develop_set(Engine& e, const Json& p) {
  // Sets one or more controls to absolute values on one photo or on every photo in `ids`. All of
  // them change as a single commit.
  Params params("develop.set", p);
  std::vector<std::pair<std::string, double>> pairs;
  const Json* control = member(p, "control");
  const Json* value = member(p, "value");
  const Json* values = member(p, "values");
  // Needs both `control` and `value`, or `values`. A lone `control` or a lone `value` without
  // `values` is rejected; both forms may be given together, with the single pair collected first.
  if (!(control && value) && !values) return params.invalid("give `control`+`value` or `values`");
  if (control && value) {
    if (!control->is_string()) return params.invalid("`control` must be a text");
    if (!value->is_number()) return params.invalid("`value` must be a number");
    pairs.emplace_back(control->get<std::string>(), value->get<double>());
  }
  if (values) {
    if (!values->is_object()) return params.invalid("`values` must be an object of control ids and numbers");
    for (auto it = values->begin(); it != values->end(); ++it) {
      if (!it.value().is_number()) return params.invalid("`" + it.key() + "` must be a number");
      pairs.emplace_back(it.key(), it.value().get<double>());
    }
  }
  // Known controls only, whatever the targets: the label and the reply name them.
  for (const auto& [cid, v] : pairs)
    if (!develop::find_control(cid)) return CommandError::failed("unknown control `" + cid + "`");
  // Every control id was checked above, so a bad id fails the same way however many targets there
  // are.
  std::vector<PhotoId> targets;
  // With `ids`, only that member is passed on, so other params don't change how the targets are
  // resolved.
  if (member(p, "ids")) {
    auto t = develop_targets(e, "develop.set", Json{{"ids", p["ids"]}});
    if (!t) return t.error();
    targets = t.value();
  } else {
    auto t = develop_target(e, "develop.set", p);
    if (!t) return t.error();
    targets = {t.value()};
  }
  std::vector<DevelopEdit> edits;
  for (PhotoId id : targets) {
    const Photo& photo = *e.catalog.photo(id);
    auto s = photo_settings(photo);
    if (!s) return s.error();
    // Facts are read per photo, because control rules that depend on the photo may differ between
    // targets.
    const develop::PhotoFacts facts = photo_facts(photo);
    for (const auto& [cid, v] : pairs)
      if (Status set = develop::set_control(s.value(), cid, v, facts); !set) return CommandError::failed(set.error().text);
    edits.push_back({id, std::move(s.value())});
  }
  // One control names the step by its own label; several controls use "Edit". find_control can't
  // be null here, because every id was checked earlier.
  std::string label = "Edit";
  if (pairs.size() == 1) label = develop::find_control(pairs[0].first)->spec->label;
  auto changed = commit_develop(e, label, edits);
  if (!changed) return changed.error();
  // An empty `ids` changes nothing and reports no values.
  Json set = Json::object();
  // Values are read back from the first target's settings, so the reply shows what was stored.
  // value_or falls back to the requested number only when read-back gives nothing.
  if (!edits.empty())
    for (const auto& [cid, v] : pairs) set[cid] = develop::control_value(edits.front().settings, cid).value_or(v);
  return Json{{"changed", changed.value()}, {"values", set}};
}

// Adds `delta` to one control on one photo. For example, a stored 0.5 with delta 0.25 asks
// set_control for 0.75, and the reply reports whatever value was then stored.
CommandResult<Json> develop_adjust(Engine& e, const Json& p) {
  Params params("develop.adjust", p);
  auto control = control_param(params);
  if (!control) return control.error();
  auto delta = number_param(params, "delta");
  if (!delta) return delta.error();
  auto id = develop_target(e, "develop.adjust", p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  auto s = photo_settings(photo);
  if (!s) return s.error();
  const develop::PhotoFacts facts = photo_facts(photo);
  // Existence is checked through control_value on the photo's settings before computing the start
  // value.
  if (!develop::control_value(s.value(), control.value()))
    return CommandError::failed("unknown control `" + control.value() + "`");
  const double from = current_value(s.value(), control.value(), facts);
  if (Status set = develop::set_control(s.value(), control.value(), from + delta.value(), facts); !set)
    return CommandError::failed(set.error().text);
  auto changed = commit_develop(e, "Nudge Develop Value", {{id.value(), s.value()}});
  if (!changed) return changed.error();
  // The value is read from the settings after the set, not from from + delta.
  return Json{{"control", control.value()}, {"value", *develop::control_value(s.value(), control.value())}};
}

// Like develop.adjust, but over every target, each starting from its own value. An unknown control
// or a failed set on any photo aborts before the single commit.
CommandResult<Json> develop_quickAdjust(Engine& e, const Json& p) {
  Params params("develop.quickAdjust", p);
  auto control = control_param(params);
  if (!control) return control.error();
  auto delta = number_param(params, "delta");
  if (!delta) return delta.error();
  auto targets = develop_targets(e, "develop.quickAdjust", p);
  if (!targets) return targets.error();
  std::vector<DevelopEdit> edits;
  for (PhotoId id : targets.value()) {
    const Photo& photo = *e.catalog.photo(id);
    auto s = photo_settings(photo);
    if (!s) return s.error();
    const develop::PhotoFacts facts = photo_facts(photo);
    if (!develop::control_value(s.value(), control.value()))
      return CommandError::failed("unknown control `" + control.value() + "`");
    const double from = current_value(s.value(), control.value(), facts);
    if (Status set = develop::set_control(s.value(), control.value(), from + delta.value(), facts); !set)
      return CommandError::failed(set.error().text);
    edits.push_back({id, std::move(s.value())});
  }
  auto changed = commit_develop(e, "Quick Develop", edits);
  if (!changed) return changed.error();
  return changed_result(changed.value());
}

// ---- whole records ----

CommandResult<Json> develop_merge(Engine& e, const Json& p) {
  // Merges a partial settings JSON into the target's stored settings.
  Params params("develop.merge", p);
  const Json* settings = member(p, "settings");
  if (!settings) return params.invalid("missing settings");
  auto label = params.opt_text("label");
  if (!label) return label.error();
  auto id = develop_target(e, "develop.merge", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // Merge errors are returned as `failed` with their text, and nothing is committed.
  auto merged = develop::merge_settings(s.value(), *settings);
  if (!merged) return CommandError::failed(merged.error().text);
  // The History label defaults to "Edit" when `label` is omitted.
  auto changed = commit_develop(e, label.value().value_or("Edit"), {{id.value(), merged.value()}});
  if (!changed) return changed.error();
  return changed_result(changed.value());
}

// Returns each target to its import state. Any open interaction is closed first, even when target
// lookup then fails.
CommandResult<Json> develop_reset(Engine& e, const Json& p) {
  close_interaction(e);
  auto targets = develop_targets(e, "develop.reset", p);
  if (!targets) return targets.error();
  std::vector<DevelopEdit> edits;
  for (PhotoId id : targets.value()) {
    // import_state supplies each photo's starting record; one failure aborts the whole reset.
    auto s = import_state(*e.catalog.photo(id));
    if (!s) return s.error();
    edits.push_back({id, std::move(s.value())});
  }
  auto changed = commit_develop(e, "Reset", edits);
  if (!changed) return changed.error();
  return changed_result(changed.value());
}

// Shared by the availability check and the handler, so the disabled reason and the error read the
// same.
std::string already_current() {
  return "already on the current process (version " + std::to_string(develop::kCurrentProcess) + ")";
}

// A photo whose develop JSON doesn't read counts as not on an older process.
bool on_older_process(const Photo& p) {
  auto s = develop::settings_from_json(p.develop);
  return s && s->process < develop::kCurrentProcess;
}

// An availability check: an empty optional means enabled, and text is the reason it's disabled.
// The photos_selected reason wins first; after that, the command is enabled if any selected photo
// (or the active one when nothing is selected) is on an older process.
std::optional<std::string> update_process_available(const Engine& e) {
  if (auto r = available::photos_selected(e)) return r;
  std::vector<PhotoId> ids = e.selection.empty() ? std::vector<PhotoId>{*e.active} : e.selection;
  for (PhotoId id : ids)
    if (const Photo* p = e.catalog.photo(id); p && on_older_process(*p)) return std::nullopt;
  return already_current();
}

// Moves target photos to the current process as one step. Photos already current are skipped, not
// treated as errors.
CommandResult<Json> develop_updateProcess(Engine& e, const Json& p) {
  close_interaction(e);
  Params params("develop.updateProcess", p);
  std::vector<PhotoId> targets;
  // Explicit ids are parsed here as unsigned integers instead of through develop_targets, and each
  // is looked up below. A missing photo gives `not_found`.
  if (const Json* ids = member(p, "ids")) {
    if (!ids->is_array()) return params.invalid("`ids` must be a list of photo ids");
    for (const auto& v : *ids) {
      auto x = as_u64(v);
      if (!x) return params.invalid("`ids` must be a list of photo ids");
      targets.push_back(*x);
    }
    // An empty list is rejected rather than reported as already current.
    if (targets.empty()) return params.invalid("`ids` names no photos");
  } else {
    auto t = photo_targets(e, "develop.updateProcess", p);
    if (!t) return t.error();
    targets = t.value();
  }
  std::vector<DevelopEdit> edits;
  for (PhotoId id : targets) {
    const Photo* photo = e.catalog.photo(id);
    if (!photo) return CommandError::of(CommandError::Kind::not_found, "no photo " + std::to_string(id));
    auto s = photo_settings(*photo);
    if (!s) return s.error();
    // Photos on the current process (or a newer number) are left out of the edit list.
    if (s->process >= develop::kCurrentProcess) continue;
    s->process = develop::kCurrentProcess;
    edits.push_back({id, std::move(s.value())});
  }
  // If no target was older, nothing is committed and the call fails with the "already current"
  // text.
  if (edits.empty()) return CommandError::failed(already_current());
  auto changed = commit_develop(e, "Update to Current Process", edits);
  if (!changed) return changed.error();
  return Json{{"changed", changed.value()}, {"process", develop::kCurrentProcess}};
}

// Resets the listed controls on one photo and commits them under `label`. The first reset that
// fails aborts before commit.
CommandResult<Json> reset_controls(Engine& e, const std::string& label, const std::vector<std::string>& ids,
                                   PhotoId id) {
  const Photo& photo = *e.catalog.photo(id);
  auto s = photo_settings(photo);
  if (!s) return s.error();
  const develop::PhotoFacts facts = photo_facts(photo);
  for (const auto& cid : ids)
    if (Status reset = develop::reset_control(s.value(), cid, facts); !reset)
      return CommandError::failed(reset.error().text);
  auto changed = commit_develop(e, label, {{id, s.value()}});
  if (!changed) return changed.error();
  return changed_result(changed.value());
}

// Closes any interaction, then resets the controls that section_control_ids lists for this photo's
// settings, so the set can depend on the record.
CommandResult<Json> develop_resetSection(Engine& e, const Json& p) {
  close_interaction(e);
  Params params("develop.resetSection", p);
  auto section = section_param(params, true);
  if (!section) return section.error();
  auto id = develop_target(e, "develop.resetSection", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // The section is known to be present because it was read with `required` true.
  return reset_controls(e, "Reset Section", develop::section_control_ids(s.value(), *section.value()), id.value());
}

// A missing `control` is an invalid parameter. A non-text or unknown one gives a `failed` "unknown
// control", checked against the target's settings.
CommandResult<Json> develop_resetControl(Engine& e, const Json& p) {
  close_interaction(e);
  Params params("develop.resetControl", p);
  const Json* control = member(p, "control");
  if (!control) return params.invalid("missing control");
  auto id = develop_target(e, "develop.resetControl", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  if (!control->is_string() || !develop::control_value(s.value(), control->get<std::string>()))
    return CommandError::failed("unknown control");
  return reset_controls(e, "Reset Control", {control->get<std::string>()}, id.value());
}

// ---- reading ----

CommandResult<Json> develop_get(Engine& e, const Json& p) {
  // Returns the stored JSON form of the settings with a `process` member added.
  auto id = develop_target(e, "develop.get", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // The stored form with its process always named, right after `version`.
  Json stored = develop::to_json(s.value());
  // `process` is written when the loop meets the `version` key, so a stored form without `version`
  // gets no `process` member.
  Json out = Json::object();
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    out[it.key()] = it.value();
    if (it.key() == "version") out["process"] = s->process;
  }
  return out;
}

// With no active photo, or one missing from the catalog, controls are listed against default
// settings; an active photo whose settings don't read is an error.
CommandResult<Json> develop_controls(Engine& e, const Json& p) {
  Params params("develop.controls", p);
  auto section = section_param(params, false);
  if (!section) return section.error();
  DevelopSettings s;
  if (e.active)
    if (const Photo* photo = e.catalog.photo(*e.active)) {
      auto read = photo_settings(*photo);
      if (!read) return read.error();
      s = read.value();
    }
  return develop::controls_json(s, section.value());
}

// ---- single members ----

// Runs `change` on the target photo's record and commits it under `label`.
template <class F>
CommandResult<Json> edit_one(Engine& e, const char* command, const Json& p, const std::string& label, F change) {
  // Every single-member edit below goes through here. If `change` returns an error, nothing is
  // committed.
  auto id = develop_target(e, command, p);
  if (!id) return id.error();
  const Photo& photo = *e.catalog.photo(id.value());
  auto s = photo_settings(photo);
  if (!s) return s.error();
  if (auto done = change(s.value(), photo_facts(photo)); !done) return done.error();
  auto changed = commit_develop(e, label, {{id.value(), s.value()}});
  if (!changed) return changed.error();
  return changed_result(changed.value());
}

// Turns one section on or off. Both `section` and `enabled` are required; opt_bool is used, and
// absence is then rejected explicitly.
CommandResult<Json> develop_sectionEnabled(Engine& e, const Json& p) {
  Params params("develop.sectionEnabled", p);
  auto section = section_param(params, true);
  if (!section) return section.error();
  auto enabled = params.opt_bool("enabled");
  if (!enabled) return enabled.error();
  if (!enabled.value()) return params.invalid("missing `enabled`");
  const develop::Section sec = *section.value();
  const bool on = *enabled.value();
  return edit_one(e, "develop.sectionEnabled", p, "Toggle Section",
                  [&](DevelopSettings& s, const develop::PhotoFacts&) -> CommandResult<void> {
                    // Enabling removes the first matching entry. Disabling adds the section only
                    // if absent, so the list holds no duplicates.
                    auto& off = s.disabled_sections;
                    auto it = std::find(off.begin(), off.end(), sec);
                    if (on && it != off.end()) off.erase(it);
                    if (!on && it == off.end()) off.push_back(sec);
                    return {};
                  });
}

// Sets the white-balance mode, with optional temp and tint. "auto" is handled separately and
// ignores `temp` and `tint`.
CommandResult<Json> develop_wb(Engine& e, const Json& p) {
  Params params("develop.wb", p);
  auto mode_text = params.text("mode");
  if (!mode_text) return mode_text.error();
  auto mode = develop::wb_mode_from_text(mode_text.value());
  if (!mode) return params.invalid("unknown white balance mode `" + mode_text.value() + "`");
  // Auto mode estimates Temp and Tint from a working view of the photo and stores them with the
  // auto mode on the kelvin scale.
  if (*mode == develop::WbMode::auto_) {
    auto id = develop_target(e, "develop.wb", p);
    if (!id) return id.error();
    auto view = photo_working_view(e, id.value(), 256);
    if (!view) return CommandError::failed(view.error().text);
    const TempTint found = auto_white_balance(view->image, view->white_balance, view->current);
    return edit_one(e, "develop.wb", p, "White Balance",
                    [&](DevelopSettings& s, const develop::PhotoFacts&) -> CommandResult<void> {
                      s.wb = {develop::WbMode::auto_, found.temperature, found.tint, develop::WbScale::kelvin};
                      return {};
                    });
  }
  // `temp` and `tint` are each optional and must be numbers when present.
  std::optional<double> temp, tint;
  if (params.has("temp")) {
    auto v = number_param(params, "temp");
    if (!v) return v.error();
    temp = v.value();
  }
  if (params.has("tint")) {
    auto v = number_param(params, "tint");
    if (!v) return v.error();
    tint = v.value();
  }
  return edit_one(e, "develop.wb", p, "White Balance",
                  [&](DevelopSettings& s, const develop::PhotoFacts& facts) -> CommandResult<void> {
                    // Switching into custom from another mode first seeds Temp and Tint from what
                    // that mode shows, clamped to 2000..50000 and -150..150. For example, a shown
                    // 1500 K is stored as 2000.
                    if (*mode == develop::WbMode::custom && s.wb.mode != develop::WbMode::custom) {
                      auto [t, n] = develop::wb_numbers(s, facts);
                      s.wb.temp = std::clamp(t, 2000.0, 50000.0);
                      s.wb.tint = std::clamp(n, -150.0, 150.0);
                    }
                    s.wb.mode = *mode;
                    // Results of these sets are discarded, so an out-of-rule value does not fail
                    // the command.
                    if (temp) (void)develop::set_control(s, "wb.temp", *temp, facts);
                    if (tint) (void)develop::set_control(s, "wb.tint", *tint, facts);
                    return {};
                  });
}

// The picked point's neighbourhood (a 5 × 5 patch of a 512-pixel view) made neutral.
CommandResult<Json> develop_wbPick(Engine& e, const Json& p) {
  // Both coordinates must be numbers in 0..1.
  Params params("develop.wbPick", p);
  auto x = number_param(params, "x");
  if (!x) return x.error();
  auto y = number_param(params, "y");
  if (!y) return y.error();
  // Written as a negated range test, so NaN fails too.
  if (!(x.value() >= 0 && x.value() <= 1 && y.value() >= 0 && y.value() <= 1))
    return params.invalid("`x` and `y` must be between 0 and 1");
  auto id = develop_target(e, "develop.wbPick", p);
  if (!id) return id.error();
  auto view = photo_working_view(e, id.value(), 512);
  if (!view) return CommandError::failed(view.error().text);
  const RgbImage& img = view->image;
  if (img.width == 0 || img.height == 0) return CommandError::failed("the photo has no pixels to pick from");
  // Maps 0..1 to a pixel index, with 1.0 clamped onto the last pixel. For width 512: x 0.5 gives
  // 256, and x 1.0 gives 512, which becomes 511.
  const auto at = [](double v, size_t n) { return std::min(n - 1, size_t(v * double(n))); };
  const size_t cx = at(x.value(), img.width), cy = at(y.value(), img.height);
  Vec3 sum{0, 0, 0};
  double count = 0;
  // The 5 × 5 window is clipped at the edges; at a corner only 3 × 3 = 9 pixels are averaged. The
  // centre is always inside, so `count` is never 0.
  for (size_t py = cy >= 2 ? cy - 2 : 0; py <= std::min(img.height - 1, cy + 2); ++py)
    for (size_t px = cx >= 2 ? cx - 2 : 0; px <= std::min(img.width - 1, cx + 2); ++px) {
      for (int c = 0; c < 3; ++c) sum[c] += img.at(px, py)[c];
      ++count;
    }
  const Vec3 mean{sum[0] / count, sum[1] / count, sum[2] / count};
  // The negated test rejects NaN as well as near-black patches.
  if (!(working_luminance(mean[0], mean[1], mean[2]) > 1e-4))
    return CommandError::failed("the picked point is too dark to set the white balance from");
  // The averaged patch is made neutral, and the result is stored as custom white balance on the
  // kelvin scale.
  const TempTint found = neutral_white_balance(mean, view->white_balance, view->current);
  return edit_one(e, "develop.wbPick", p, "White Balance",
                  [&](DevelopSettings& s, const develop::PhotoFacts&) -> CommandResult<void> {
                    s.wb = {develop::WbMode::custom, found.temperature, found.tint, develop::WbScale::kelvin};
                    return {};
                  });
}

// Sets black & white when `bw` is true and colour when it is false. Omitting `bw` toggles the
// photo's current treatment.
CommandResult<Json> develop_treatment(Engine& e, const Json& p) {
  Params params("develop.treatment", p);
  auto bw = params.opt_bool("bw");
  if (!bw) return bw.error();
  return edit_one(e, "develop.treatment", p, "Black & White",
                  [&](DevelopSettings& s, const develop::PhotoFacts&) -> CommandResult<void> {
                    // An omitted `bw` picks the opposite of the current treatment.
                    const bool to_bw = bw.value().value_or(s.treatment != develop::Treatment::bw);
                    s.treatment = to_bw ? develop::Treatment::bw : develop::Treatment::color;
                    return {};
                  });
}

// The upper bound on a profile id's length in bytes.
constexpr size_t kMaxProfileId = 256;

CommandResult<Json> develop_profile(Engine& e, const Json& p) {
  Params params("develop.profile", p);
  auto id = params.text("id");
  if (!id) return id.error();
  // An empty id or one over kMaxProfileId bytes is rejected. Whether the id names a real profile
  // is not checked here.
  if (id.value().empty() || id.value().size() > kMaxProfileId) return params.invalid("`id` must be a profile id");
  std::optional<double> amount;
  if (params.has("amount")) {
    auto v = number_param(params, "amount");
    if (!v) return v.error();
    amount = v.value();
  }
  // The amount goes through set_control with its status ignored; the id is stored as given.
  return edit_one(e, "develop.profile", p, "Set Profile",
                  [&](DevelopSettings& s, const develop::PhotoFacts& facts) -> CommandResult<void> {
                    s.profile.id = id.value();
                    if (amount) (void)develop::set_control(s, "profile.amount", *amount, facts);
                    return {};
                  });
}

// The most points one curve channel accepts.
constexpr size_t kMaxCurvePoints = 256;

CommandResult<Json> develop_curve(Engine& e, const Json& p) {
  Params params("develop.curve", p);
  auto channel = params.text("channel");
  if (!channel) return channel.error();
  const std::string& ch = channel.value();
  if (ch != "master" && ch != "red" && ch != "green" && ch != "blue")
    return params.invalid("`channel` must be master, red, green or blue");
  const Json* points = member(p, "points");
  if (!points) return params.invalid("missing `points`");
  const char* shape = "`points` must be a list of [x, y] pairs in 0..1";
  // A non-list, or more than kMaxCurvePoints entries, is rejected before any point is read.
  if (!points->is_array() || points->size() > kMaxCurvePoints) return params.invalid(shape);
  develop::CurvePoints curve;
  for (const auto& pt : *points) {
    if (!pt.is_array() || pt.size() != 2 || !pt[0].is_number() || !pt[1].is_number()) return params.invalid(shape);
    const double x = pt[0].get<double>(), y = pt[1].get<double>();
    // The negated range test also rejects NaN coordinates.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return params.invalid(shape);
    curve.push_back({x, y});
  }
  // The points are sorted by x. stable_sort keeps points with equal x in the order given.
  std::stable_sort(curve.begin(), curve.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  // Replaces only the named channel; the other channels and the parametric sliders keep their
  // values.
  return edit_one(e, "develop.curve", p, "Set Point Curve",
                  [&](DevelopSettings& s, const develop::PhotoFacts&) -> CommandResult<void> {
                    develop::ToneCurve& c = s.curve;
                    (ch == "master" ? c.master : ch == "red" ? c.red : ch == "green" ? c.green : c.blue) = curve;
                    return {};
                  });
}

// An omitted `enabled` toggles HDR. `maxEv` must be a number when present, and its set ignores
// status.
CommandResult<Json> develop_hdr(Engine& e, const Json& p) {
  Params params("develop.hdr", p);
  auto enabled = params.opt_bool("enabled");
  if (!enabled) return enabled.error();
  std::optional<double> max_ev;
  if (const Json* v = member(p, "maxEv")) {
    if (!v->is_number()) return params.invalid("`maxEv` must be a number");
    max_ev = v->get<double>();
  }
  return edit_one(e, "develop.hdr", p, "HDR",
                  [&](DevelopSettings& s, const develop::PhotoFacts& facts) -> CommandResult<void> {
                    s.hdr.enabled = enabled.value().value_or(!s.hdr.enabled);
                    if (max_ev) (void)develop::set_control(s, "hdr.maxEv", *max_ev, facts);
                    return {};
                  });
}

// ---- interactions ----

CommandResult<Json> develop_beginInteraction(Engine& e, const Json& p) {
  // Starts a drag-style edit on the active photo. An open interaction is ended first, even if this
  // call then fails for want of an active photo.
  Params params("develop.beginInteraction", p);
  auto label = params.opt_text("label");
  if (!label) return label.error();
  if (e.interaction) end_interaction(e);
  if (!e.active || !e.catalog.photo(*e.active)) return CommandError::failed("no active photo");
  const Photo& photo = *e.catalog.photo(*e.active);
  // The photo's settings must read before an interaction can open on it.
  if (auto s = photo_settings(photo); !s) return s.error();
  // Editing a photo loads its develop state; leaving it finalises the interaction.
  e.loaded.insert(photo.id);
  // The photo's develop record at this moment is kept in the interaction as its starting state.
  e.interaction = Interaction{photo.id, label.value().value_or("Edit"), photo.develop, false};
  return Json{{"photo", photo.id}, {"label", e.interaction->label}};
}

// Reports whether an interaction was open and whether ending it recorded an edit.
CommandResult<Json> develop_endInteraction(Engine& e, const Json&) {
  if (!e.interaction) return Json{{"ended", false}};
  const size_t pending_before = e.pending.size();  // a recorded edit queues its changes
  end_interaction(e);
  // Whether an edit was recorded is inferred from `pending` growing during end_interaction.
  return Json{{"ended", true}, {"recorded", e.pending.size() > pending_before}};
}

// cancel_interaction is called either way; the reply only says whether one was open.
CommandResult<Json> develop_cancelInteraction(Engine& e, const Json&) {
  const bool open = e.interaction.has_value();
  cancel_interaction(e);
  return Json{{"cancelled", open}};
}

}  // namespace

// Handlers of the clipboard, sync and before/after commands (their own files).
CommandResult<Json> develop_copy(Engine& e, const Json& p);
CommandResult<Json> develop_pastePrevious(Engine& e, const Json& p);
CommandResult<Json> develop_paste(Engine& e, const Json& p);
CommandResult<Json> develop_sync(Engine& e, const Json& p);
CommandResult<Json> develop_matchExposure(Engine& e, const Json& p);
CommandResult<Json> develop_autoSync(Engine& e, const Json& p);
// Serves as the availability check of develop.paste in the table below.
std::optional<std::string> settings_copied(const Engine& e);
void add_before_after_commands(std::vector<CommandSpec>& out);

// Appends the develop rows in table order, then the before/after commands.
void add_develop_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"develop.set", "Set Develop Values", nullptr, "", R"pm({control?: controlId, value?: number, values?: {controlId: number}, ids?: [photo]} — see develop.controls; `crop.angle` turns the crop as crop.straighten does (kept if it still fits, else the largest of its aspect inside the photo))pm", available::photo_selected, develop_set, kJournaled},
    {"develop.adjust", "Nudge Develop Value", nullptr, "", R"pm({control, delta})pm", available::photo_selected, develop_adjust, kJournaled},
    {"develop.merge", "Apply Settings JSON", nullptr, "", R"pm({settings: partial DevelopSettings JSON, label?})pm", available::photo_selected, develop_merge, kJournaled},
    {"develop.reset", "Reset Edits", "Cmd+Shift+R", "Photo", R"pm({ids?})pm", available::photos_selected, develop_reset, kJournaled},
    {"develop.updateProcess", "Update to Current Process", nullptr, "Photo", R"pm({ids?}: moves the target photos (`ids`, else the selection) that are on an older rendering process to the current one, as one undo step (their look can change; the sliders keep their values; see docs/process-versions.md). Enabled while a selected photo is on an older process; named photos are checked themselves (each must exist, one must be on an older process) → {changed, process})pm", update_process_available, develop_updateProcess, kHandlerChecksTargets},
    {"develop.resetSection", "Reset Section", nullptr, "", R"pm({section: light|curve|color|mixer|grading|effects|vignette|grain|detail|optics|geometry})pm", available::photo_selected, develop_resetSection, kJournaled},
    {"develop.resetControl", "Reset Control", nullptr, "", R"pm({control})pm", available::photo_selected, develop_resetControl, kJournaled},
    {"develop.get", "Get Develop Settings", nullptr, "", R"pm({id?} → the photo's develop settings; `process` is the rendering process they are interpreted by (see develop.updateProcess))pm", available::always, develop_get, kQuery},
    {"develop.sectionEnabled", "Toggle Section", nullptr, "", R"pm({section: string, enabled: bool})pm", available::photo_selected, develop_sectionEnabled, kJournaled},
    {"develop.controls", "List Develop Controls", nullptr, "", R"pm({section?} — every slider with range, default and current value)pm", available::always, develop_controls, kQuery},
    {"develop.wb", "White Balance", nullptr, "", R"pm({mode: asShot|auto|daylight|cloudy|shade|tungsten|fluorescent|flash|custom, temp?, tint?})pm", available::photo_selected, develop_wb, kJournaled},
    {"develop.wbPick", "White Balance Selector", "W", "", R"pm({x, y} normalized image coords of a neutral point)pm", available::photo_selected, develop_wbPick, kJournaled},
    {"develop.treatment", "Black & White", "V", "Photo", R"pm({bw?: bool} (toggles when omitted))pm", available::photo_selected, develop_treatment, kJournaled},
    {"develop.profile", "Set Profile", nullptr, "", R"pm({id: profile id (see profiles.list), amount?: 0..200})pm", available::photo_selected, develop_profile, kJournaled},
    {"develop.curve", "Set Point Curve", nullptr, "", R"pm({channel: master|red|green|blue, points: [[x,y],...] in 0..1})pm", available::photo_selected, develop_curve, kJournaled},
    {"develop.hdr", "HDR", nullptr, "", R"pm({enabled?: bool (default: toggle), maxEv?: number 0..5 (headroom limit, stops above SDR white)} — HDR editing: highlights above SDR white for HDR exports and displays; every SDR render uses the SDR rendition (the hdr.sdr* controls))pm", available::photo_selected, develop_hdr, kJournaled},
    {"develop.copy", "Copy Edit Settings", "Cmd+C", "Edit", R"pm({groups?: [settingsGroup]} (default: all but crop, masks, remove))pm", available::photo_selected, develop_copy, kJournaled},
    {"develop.pastePrevious", "Paste Settings from Previous", "Cmd+Alt+V", "Edit", R"pm({ids?, groups?: [settingsGroup] (default: the copy groups)} — from the photo that was active before this one)pm", available::photo_selected, develop_pastePrevious, kJournaled},
    {"develop.paste", "Paste Edit Settings", "Cmd+V", "Edit", R"pm({ids?, groups?: [settingsGroup] (paste only these of the copied groups)})pm", settings_copied, develop_paste, kJournaled},
    {"develop.sync", "Sync Settings", nullptr, "", R"pm({groups?} — copy the active photo's settings to all selected photos)pm", available::photos_selected, develop_sync, kJournaled},
    {"develop.quickAdjust", "Quick Develop", nullptr, "", R"pm({control: develop control id, delta, ids?} — add `delta` to the control on every target photo (each from its own value; Quick Develop) in one undo step → {changed})pm", available::photos_selected, develop_quickAdjust, kJournaled},
    {"develop.matchExposure", "Match Total Exposures", nullptr, "Photo", R"pm({ids?} — set each selected photo's Exposure so its total exposure (shutter × ISO ÷ aperture², plus the slider) equals the active photo's; photos without exposure data are skipped → {changed, skipped})pm", available::photos_selected, develop_matchExposure, kJournaled},
    {"develop.autoSync", "Auto Sync", "Cmd+Alt+Shift+A", "Edit", R"pm({on?: bool} (toggles when omitted) — edits to the active photo also change the other selected photos (only the settings that changed; not spot removal / red eye) → {on})pm", available::always, develop_autoSync, kJournaled},
    {"develop.beginInteraction", "Begin Interaction", nullptr, "", R"pm({label})pm", available::photo_selected, develop_beginInteraction, kJournaled},
    {"develop.endInteraction", "End Interaction", nullptr, "", R"pm({})pm", available::always, develop_endInteraction, kJournaled},
    {"develop.cancelInteraction", "Cancel Interaction", nullptr, "", R"pm({})pm", available::always, develop_cancelInteraction, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
  // The before/after rows come after every row of this table.
  add_before_after_commands(out);
}

}  // namespace pm
