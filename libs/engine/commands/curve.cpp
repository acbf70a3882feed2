// The curve family: resetting the tone curve and the point-curve presets
// (built in, the user's saved with the library, and ".pmcurve" files).
#include "engine/commands/curve.h"

#include <algorithm>

#include "engine/commands/command.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "pipeline/pmcurve.h"
#include "pipeline/targeted.h"

namespace pm {

using develop::DevelopSettings;
using pipeline::CurvePreset;

// Resolves the target with develop_target, reads its stored settings, runs `edit` on that copy,
// and commits the result as one step under `label`. An error from any stage is returned at once,
// and nothing is committed before `edit` succeeds.
CommandResult<Json> edit_active_photo(Engine& e, std::string_view command, const Json& params, std::string label,
                                      const PhotoEdit& edit) {
  // A failed lookup (no active photo, unknown id) is returned as it stands, before any settings
  // are read.
  auto id = develop_target(e, command, params);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // `label` is a local copy passed by reference, so an edit that renames the step (as
  // develop.targeted does) changes what commit_develop records.
  auto reply = edit(s.value(), label);
  if (!reply) return reply.error();
  // The commit runs only after the edit has succeeded. If the commit fails, its error replaces the
  // edit's reply.
  if (auto changed = commit_develop(e, label, {{id.value(), s.value()}}); !changed) return changed.error();
  return reply;
}

// Uses active_target rather than develop_target to pick the photo. Rendering goes through the
// engine's optional `rendered_preview` callback.
CommandResult<RgbImage> photo_preview(Engine& e, std::string_view command, const Json& params) {
  auto id = active_target(e, command, params);
  if (!id) return id.error();
  // A session with no render callback gets a `failed` error that names the command, instead of a
  // call through an empty function.
  if (!e.rendered_preview)
    return CommandError::failed("`" + std::string(command) +
                                "` needs the rendered photo, which this session can't make yet");
  auto preview = e.rendered_preview(e, id.value());
  // Renderer errors are rewrapped as `failed`, and only their text is kept.
  if (!preview) return CommandError::failed(preview.error().text);
  return std::move(preview.value());
}

// Both coordinates are read before the preview is requested, so a missing `x` or `y` is reported
// without paying for a render.
CommandResult<std::array<float, 3>> sample_photo_at(Engine& e, std::string_view command, const Json& params) {
  auto x = required_number(command, params, "x");
  if (!x) return x.error();
  auto y = required_number(command, params, "y");
  if (!y) return y.error();
  auto preview = photo_preview(e, command, params);
  if (!preview) return preview.error();
  // Errors from sample_preview (for example coordinates it can't use) come back as invalid
  // parameters of this command, not as a failure.
  auto sample = pipeline::sample_preview(preview.value(), x.value(), y.value());
  if (!sample) return Params(command, params).invalid(sample.error().text);
  return sample.value();
}

// Tells a missing member apart from a present one that as_number can't read, and each case gets
// its own message naming the member.
CommandResult<double> required_number(std::string_view command, const Json& params, const char* name) {
  const Params p(command, params);
  const Json* v = member(params, name);
  if (!v) return p.invalid(std::string("missing `") + name + "`");
  const auto n = as_number(*v);
  if (!n) return p.invalid(std::string("`") + name + "` must be a number");
  return *n;
}

namespace {

// The user's presets as stored; entries that don't read are left out.
std::vector<CurvePreset> user_presets(const Engine& e) {
  // A preset is kept only if curve_preset_from_json reads it and its name isn't a built-in one. A
  // stored entry that uses a built-in name is dropped, so all_presets never lists a name twice.
  std::vector<CurvePreset> out;
  for (const Json& j : e.curve_presets)
    if (auto p = pipeline::curve_preset_from_json(j); p && !pipeline::is_builtin_curve_preset(p.value().name))
      out.push_back(std::move(p.value()));
  return out;
}

// Replaces the engine's whole stored list with `presets` in their given order. If a library is
// attached, it is told the preferences changed; without one the change lives only in the session.
void store_user_presets(Engine& e, const std::vector<CurvePreset>& presets) {
  e.curve_presets.clear();
  for (const CurvePreset& p : presets) e.curve_presets.push_back(pipeline::to_json(p));
  if (e.library) e.library->preferences_changed(e);
}

// Adds a user preset, replacing one of the same name in its place.
void put_preset(std::vector<CurvePreset>& presets, CurvePreset p) {
  // Clears the flag so that a preset read from a file or made from a photo is always stored as a
  // user preset.
  p.builtin = false;
  // Names match exactly, by byte comparison. Replacing keeps the old entry's position, so a
  // replaced preset does not move to the end.
  auto it = std::find_if(presets.begin(), presets.end(), [&](const CurvePreset& x) { return x.name == p.name; });
  if (it != presets.end())
    *it = std::move(p);
  else
    presets.push_back(std::move(p));
}

// Built-ins come first, then user presets. Because user_presets drops built-in names, a lookup by
// name finds at most one match.
std::vector<CurvePreset> all_presets(const Engine& e) {
  std::vector<CurvePreset> all = pipeline::builtin_curve_presets();
  for (CurvePreset& p : user_presets(e)) all.push_back(std::move(p));
  return all;
}

// Reads the required `name` text and checks its length. Every preset command shares this check, so
// one rule bounds stored, applied and deleted names alike.
CommandResult<std::string> preset_name(std::string_view command, const Json& p) {
  Params params(command, p);
  auto name = params.text("name");
  if (!name) return name.error();
  // The limit counts bytes, not characters: an empty name is rejected, and a name of exactly
  // kMaxPresetName bytes is accepted.
  if (name.value().empty() || name.value().size() > pipeline::kMaxPresetName)
    return params.invalid("`name` must be 1 to " + std::to_string(pipeline::kMaxPresetName) + " bytes");
  return name;
}

// Missing presets are reported as `not_found`, which lets callers tell them apart from bad
// parameters.
CommandError no_preset(const std::string& name) {
  return CommandError::of(CommandError::Kind::not_found, "no curve preset named `" + name + "`");
}

// Validates `channel` before touching the photo, then resets the chosen part of the tone curve as
// one "Reset Tone Curve" step.
CommandResult<Json> curve_reset(Engine& e, const Json& p) {
  Params params("curve.reset", p);
  auto channel = params.opt_text("channel");
  if (!channel) return channel.error();
  // An omitted `channel` means "all".
  const std::string ch = channel.value().value_or("all");
  static constexpr const char* kChannels[] = {"all", "point", "parametric", "master", "red", "green", "blue"};
  // A channel outside kChannels is rejected before any settings are read.
  if (std::find(std::begin(kChannels), std::end(kChannels), ch) == std::end(kChannels))
    return params.invalid("`channel` must be all, point, parametric, master, red, green or blue");
  return edit_active_photo(e, "curve.reset", p, "Reset Tone Curve", [&](DevelopSettings& s, std::string&) -> CommandResult<Json> {
    develop::ToneCurve& c = s.curve;
    // A default-constructed ToneCurve supplies the split-point values to return to. The four
    // region sliders are zeroed directly.
    const develop::ToneCurve linear;
    // "parametric" (or "all") resets only the region sliders and split points; point curves are
    // left alone.
    if (ch == "all" || ch == "parametric") {
      c.highlights = c.lights = c.darks = c.shadows = 0;
      c.split_shadows = linear.split_shadows;
      c.split_mid = linear.split_mid;
      c.split_highlights = linear.split_highlights;
    }
    // "point" clears all four point channels, and a colour name or "master" clears just that
    // channel. "parametric" clears none of them.
    if (ch == "all" || ch == "point" || ch == "master") c.master.clear();
    if (ch == "all" || ch == "point" || ch == "red") c.red.clear();
    if (ch == "all" || ch == "point" || ch == "green") c.green.clear();
    if (ch == "all" || ch == "point" || ch == "blue") c.blue.clear();
    // The reply echoes the channel that was applied, including the default "all".
    return Json{{"channel", ch}};
  });
}

// Lists every preset and which one the active photo's point curves match. If there is no target
// photo or its settings don't read, `current` stays null rather than the command failing.
CommandResult<Json> curve_presets(Engine& e, const Json& p) {
  const std::vector<CurvePreset> all = all_presets(e);
  Json list = Json::array();
  for (const CurvePreset& x : all) list.push_back(pipeline::to_json(x));
  Json current = nullptr;
  // A failed active_target is ignored here on purpose to keep this query always available, and the
  // photo pointer is checked before use.
  if (auto id = active_target(e, "curve.presets", p); id && e.catalog.photo(id.value()))
    if (auto s = photo_settings(*e.catalog.photo(id.value())); s)
      if (auto name = pipeline::matching_preset(s.value().curve, all)) current = *name;
  return Json{{"presets", std::move(list)}, {"current", std::move(current)}};
}

// The name is checked and looked up before the photo is edited, so an unknown preset leaves the
// History untouched.
CommandResult<Json> curve_applyPreset(Engine& e, const Json& p) {
  auto name = preset_name("curve.applyPreset", p);
  if (!name) return name.error();
  const std::vector<CurvePreset> all = all_presets(e);
  // `all` outlives edit_active_photo, so the iterator the edit lambda reads through stays valid.
  auto it = std::find_if(all.begin(), all.end(), [&](const CurvePreset& x) { return x.name == name.value(); });
  if (it == all.end()) return no_preset(name.value());
  return edit_active_photo(e, "curve.applyPreset", p, "Apply Point Curve Preset",
                           [&](DevelopSettings& s, std::string&) -> CommandResult<Json> {
                             // Only the four point curves are copied. The parametric sliders and
                             // split points keep the photo's values.
                             s.curve.master = it->master;
                             s.curve.red = it->red;
                             s.curve.green = it->green;
                             s.curve.blue = it->blue;
                             return Json{{"name", it->name}};
                           });
}

// Captures the target photo's point curves under a name and stores them with the user presets.
CommandResult<Json> curve_savePreset(Engine& e, const Json& p) {
  auto name = preset_name("curve.savePreset", p);
  if (!name) return name.error();
  // A built-in name is refused before the photo is read, so a user preset can never shadow a
  // built-in one.
  if (pipeline::is_builtin_curve_preset(name.value()))
    return CommandError::of(CommandError::Kind::refused, "`" + name.value() + "` is a built-in preset; choose another name");
  auto id = develop_target(e, "curve.savePreset", p);
  if (!id) return id.error();
  auto s = photo_settings(*e.catalog.photo(id.value()));
  if (!s) return s.error();
  // The current list is rebuilt from the engine's stored entries each time, so unreadable entries
  // are dropped on this save.
  std::vector<CurvePreset> presets = user_presets(e);
  // The cap only blocks new names. With kMaxCurvePresets presets stored, saving under an existing
  // name still replaces that preset, while any other name fails.
  if (presets.size() >= pipeline::kMaxCurvePresets &&
      std::none_of(presets.begin(), presets.end(), [&](const CurvePreset& x) { return x.name == name.value(); }))
    return CommandError::failed("at most " + std::to_string(pipeline::kMaxCurvePresets) + " curve presets");
  put_preset(presets, pipeline::preset_of(s.value().curve, name.value()));
  store_user_presets(e, presets);
  // `count` is the number of user presets after the save; built-ins are not counted.
  return Json{{"name", name.value()}, {"count", presets.size()}};
}

CommandResult<Json> curve_deletePreset(Engine& e, const Json& p) {
  auto name = preset_name("curve.deletePreset", p);
  if (!name) return name.error();
  // Built-ins are refused by name even though they are never in the user list.
  if (pipeline::is_builtin_curve_preset(name.value()))
    return CommandError::of(CommandError::Kind::refused, "`" + name.value() + "` is a built-in preset and can't be deleted");
  std::vector<CurvePreset> presets = user_presets(e);
  auto it = std::find_if(presets.begin(), presets.end(), [&](const CurvePreset& x) { return x.name == name.value(); });
  // A name that no user preset has gives `not_found`, and nothing is stored.
  if (it == presets.end()) return no_preset(name.value());
  presets.erase(it);
  store_user_presets(e, presets);
  // The reply echoes the deleted name and the number of user presets left.
  return Json{{"deleted", name.value()}, {"count", presets.size()}};
}

// Caps how many files one call may name. The error text below spells out 100, so the two must
// change together.
constexpr size_t kMaxImportFiles = 100;

// Imports presets from one or more files into the user list. `path` and `paths` may both be given;
// `path` is read first. Each file's problems are reported in `failed` instead of aborting the
// call.
CommandResult<Json> curve_importPresets(Engine& e, const Json& p) {
  Params params("curve.importPresets", p);
  std::vector<std::string> paths;
  if (const Json* one = member(p, "path")) {
    if (!one->is_string() || one->get<std::string>().empty()) return params.invalid("`path` must be a file path");
    paths.push_back(one->get<std::string>());
  }
  if (const Json* many = member(p, "paths")) {
    if (!many->is_array() || many->size() > kMaxImportFiles)
      return params.invalid("`paths` must be a list of at most 100 file paths");
    for (const Json& x : *many) {
      if (!x.is_string() || x.get<std::string>().empty()) return params.invalid("`paths` must be a list of file paths");
      paths.push_back(x.get<std::string>());
    }
  }
  // At least one path is required across both members.
  if (paths.empty()) return params.invalid("missing `path` / `paths`");
  // Reading outside the library depends on an engine callback, and a session without one fails
  // before any file is touched.
  if (!e.read_outside_file)
    return CommandError::failed("this session can't read files outside the library");
  // Changes collect in this working copy and are stored once at the end.
  std::vector<CurvePreset> presets = user_presets(e);
  Json imported = Json::array(), failed = Json::array();
  for (const std::string& path : paths) {
    auto bytes = e.read_outside_file(path);
    // An unreadable file and a file read_pmcurve rejects both become one `failed` entry for that
    // path, and the loop moves on to the next file.
    auto read = bytes ? pipeline::read_pmcurve(bytes.value()) : Result<std::vector<CurvePreset>>(bytes.error());
    if (!read) {
      failed.push_back(Json::array({path, read.error().text}));
      continue;
    }
    for (CurvePreset& x : read.value()) {
      // A built-in name is skipped on its own, and the file's other presets are still imported.
      if (pipeline::is_builtin_curve_preset(x.name)) {
        failed.push_back(Json::array({path, "`" + x.name + "` is a built-in preset name"}));
        continue;
      }
      // A name already present replaces the stored preset and doesn't count toward the cap.
      const bool known =
          std::any_of(presets.begin(), presets.end(), [&](const CurvePreset& y) { return y.name == x.name; });
      // At the cap, the first new name ends this file with one failure entry. The next file is
      // still read, so it can replace known names or add another cap failure.
      if (!known && presets.size() >= pipeline::kMaxCurvePresets) {
        failed.push_back(Json::array({path, "at most " + std::to_string(pipeline::kMaxCurvePresets) + " curve presets"}));
        break;
      }
      // A name imported from two files appears twice in `imported`, and the later file's preset is
      // the one kept.
      imported.push_back(x.name);
      put_preset(presets, std::move(x));
    }
  }
  // If nothing was imported, nothing is stored and the library is not notified, even when every
  // file failed.
  if (!imported.empty()) store_user_presets(e, presets);
  return Json{{"imported", std::move(imported)}, {"failed", std::move(failed)}};
}

// Writes chosen presets to one .pmcurve file: the named ones (built-ins allowed) or, by default,
// every user preset.
CommandResult<Json> curve_exportPresets(Engine& e, const Json& p) {
  Params params("curve.exportPresets", p);
  const Json* path = member(p, "path");
  if (!path) return params.invalid("missing `path`");
  if (!path->is_string() || path->get<std::string>().empty()) return params.invalid("`path` must be a file path");
  auto names = params.opt_texts("names");
  if (!names) return names.error();
  std::vector<CurvePreset> chosen;
  // With `names`, every name must exist. The first unknown one aborts the export with `not_found`
  // before anything is written.
  if (names.value()) {
    const std::vector<CurvePreset> all = all_presets(e);
    for (const std::string& n : *names.value()) {
      auto it = std::find_if(all.begin(), all.end(), [&](const CurvePreset& x) { return x.name == n; });
      if (it == all.end()) return no_preset(n);
      // A name listed twice is written twice.
      chosen.push_back(*it);
    }
  } else {
    chosen = user_presets(e);
  }
  // An empty choice fails before the write capability is checked, so its message is the one a user
  // sees.
  if (chosen.empty()) return CommandError::failed("no curve presets to export (save one first, or pass names)");
  if (!e.write_outside_file) return CommandError::failed("this session can't write files outside the library");
  // The whole list is serialised by write_pmcurve and handed to the engine's write callback. Any
  // write error is returned as `failed` with its text.
  if (auto ok = e.write_outside_file(path->get<std::string>(), pipeline::write_pmcurve(chosen)); !ok)
    return CommandError::failed(ok.error().text);
  // The reply gives the path written and how many presets went into the file.
  return Json{{"path", path->get<std::string>()}, {"count", chosen.size()}};
}

}  // namespace

// Declared here so its row in the table can name the handler.
CommandResult<Json> develop_targeted(Engine& e, const Json& p);

// Appends this family's command rows to `out`. curve.presets is the only one marked kQuery; the
// rest are kJournaled.
void add_curve_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"develop.targeted", "Targeted Adjustment", nullptr, "", R"pm({target: curve|hue|sat|lum, x, y (normalized image coords), delta (slider units; point curves: output levels 0..255), channel?: parametric|master|red|green|blue (curve)} — adjusts the curve region / colour-mixer bands under the point; returns the changed controls)pm", available::photo_selected, develop_targeted, kJournaled},
    {"curve.reset", "Reset Tone Curve", nullptr, "", R"pm({channel?: all|point|parametric|master|red|green|blue (default all)} — the active photo's tone curve (or one channel) back to linear)pm", available::photo_selected, curve_reset, kJournaled},
    {"curve.presets", "Point Curve Presets", nullptr, "", R"pm({} → {presets: [{name, master, red, green, blue: [[x,y],...], builtin?}], current: name of the preset the active photo's point curves match, or null})pm", available::always, curve_presets, kQuery},
    {"curve.applyPreset", "Apply Point Curve Preset", nullptr, "", R"pm({name} — sets the active photo's point curves (all four channels; the parametric curve stays))pm", available::photo_selected, curve_applyPreset, kJournaled},
    {"curve.savePreset", "Save Point Curve Preset", nullptr, "", R"pm({name} — the active photo's point curves under a name (replaces a user preset of that name; built-in names are reserved), saved with the library)pm", available::photo_selected, curve_savePreset, kJournaled},
    {"curve.deletePreset", "Delete Point Curve Preset", nullptr, "", R"pm({name} — a user preset (built-ins can't be deleted))pm", available::always, curve_deletePreset, kJournaled},
    {"curve.importPresets", "Import Point Curve Presets", nullptr, "", R"pm({path | paths: [file]} — .pmcurve JSON files ({format, version, presets: [...]}, an array of presets, or one preset); same-named user presets are replaced → {imported: [name], failed: [[file, error]]})pm", available::always, curve_importPresets, kJournaled},
    {"curve.exportPresets", "Export Point Curve Presets", nullptr, "", R"pm({path, names?: [name] (default: every user preset)} — writes a .pmcurve JSON file → {path, count})pm", available::always, curve_exportPresets, kJournaled},
  };
  // Rows are appended after whatever `out` already holds, in the table's order.
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
