// Export commands: presets, the output-path check, and the export itself
// (every photo rendered, encoded and written under its name without ever
// replacing an original or its sidecar).
#include <algorithm>
#include <exception>

#include "base/text.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/export/export_job.h"
#include "engine/export/export_naming.h"
#include "engine/export/export_options.h"
#include "engine/export/export_render.h"
#include "engine/export/export_size.h"
#include "engine/library/library.h"
#include "engine/session/engine.h"

namespace pm {
namespace {

// Compared with the `preset` name in run_export: exporting with this preset sets
// original_plus_settings on the place.
constexpr const char* kOriginalPlusSettings = "Original + Settings";

// Exports need a way to write files or hand them over, which the face lends.
std::optional<std::string> writer_present(const Engine& e) {
  // Available when the engine has a file system or an export hand-over; otherwise the reason given
  // is "no writer".
  return e.file_system || e.hand_over_export ? std::nullopt : std::optional<std::string>("no writer");
}

Json presets_json(const Engine& e) {
  Json out = Json::array();
  // Built-in presets come first, then user presets in their saved order; run_export searches this
  // same list by name.
  for (const ExportPreset& p : builtin_export_presets())
    out.push_back(Json{{"name", p.name}, {"builtin", true}, {"params", p.params}});
  for (const auto& [name, params] : e.export_presets)
    out.push_back(Json{{"name", name}, {"builtin", false}, {"params", params}});
  return out;
}

bool is_builtin(const std::string& name) {
  const auto& b = builtin_export_presets();
  return std::any_of(b.begin(), b.end(), [&](const ExportPreset& p) { return p.name == name; });
}

CommandResult<Json> export_presets(Engine& e, const Json&) { return presets_json(e); }

CommandResult<Json> export_savePreset(Engine& e, const Json& p) {
  Params params("export.savePreset", p);
  auto name = params.opt_text("name");
  if (!name) return name.error();
  // A missing `name` and an empty one are both refused.
  if (!*name || name.value()->empty()) return params.invalid("missing `name`");
  // Built-in names are reserved, so no user preset ever shares a name with a built-in one in the
  // list.
  if (is_builtin(**name)) return params.invalid("`" + **name + "` is a built-in preset; choose another name");
  Json saved;
  if (params.has("params")) {
    saved = p["params"];
    if (!saved.is_object()) return params.invalid("`params` must be an object of app.export params");
    // Given params are checked as app.export would read them: only known members, readable options
    // and valid resize shortcuts. The shortcut result goes into a throwaway ExportOptions only to
    // test it.
    if (auto unknown = unknown_member(saved, export_parameter_names())) return params.invalid(*unknown);
    auto options = read_export_options(saved);
    if (!options) return params.invalid(options.error().text);
    ExportOptions shortcuts;
    if (auto resized = apply_resize_shortcuts(saved, shortcuts); !resized) return params.invalid(resized.error().text);
  } else {
    // Without `params` the last export's params are saved, which needs an earlier export.
    if (e.last_export.is_null()) return params.invalid("no `params` and no previous export to save");
    saved = e.last_export;
  }
  auto it = std::find_if(e.export_presets.begin(), e.export_presets.end(), [&](const auto& x) { return x.first == **name; });
  // Saving an existing name replaces its params and keeps its position; a new name is appended.
  if (it != e.export_presets.end()) it->second = std::move(saved);
  else e.export_presets.emplace_back(**name, std::move(saved));
  // The library, when one is open, is told so that the presets are saved with its preferences.
  if (e.library) e.library->preferences_changed(e);
  return presets_json(e);
}

CommandResult<Json> export_deletePreset(Engine& e, const Json& p) {
  Params params("export.deletePreset", p);
  auto name = params.opt_text("name");
  if (!name) return name.error();
  if (!*name || name.value()->empty()) return params.invalid("missing `name`");
  auto it = std::find_if(e.export_presets.begin(), e.export_presets.end(), [&](const auto& x) { return x.first == **name; });
  // Only user presets are searched here, so a built-in name is reported as unknown.
  if (it == e.export_presets.end()) return params.invalid("no user export preset `" + **name + "`");
  e.export_presets.erase(it);
  if (e.library) e.library->preferences_changed(e);
  return presets_json(e);
}

CommandResult<Json> export_checkTarget(Engine& e, const Json& p) {
  Params params("export.checkTarget", p);
  auto path = params.text("path");
  if (!path) return path.error();
  // Refused when writing the path would replace an original or its sidecar; otherwise the path is
  // echoed back.
  if (auto refused = protected_target(e, path.value())) return CommandError::failed(*refused);
  return Json{{"path", path.value()}};
}

CommandResult<Json> run_export(Engine& e, const Json& p, const char* command) {
  Params params(command, p);
  // Non-object params and unknown members are refused before any preset is looked up.
  if (!p.is_object()) return params.invalid("parameters must be an object");
  if (auto unknown = unknown_member(p, export_parameter_names())) return params.invalid(*unknown);
  // A preset's params, with the given fields over them.
  Json merged = Json::object();
  std::string preset_name;
  if (params.has("preset")) {
    if (!p["preset"].is_string()) return params.invalid("`preset` must be a string");
    preset_name = p["preset"].get<std::string>();
    const Json presets = presets_json(e);
    // Presets are matched by exact name against the same list export.presets returns.
    auto it = std::find_if(presets.begin(), presets.end(), [&](const Json& x) { return x["name"] == preset_name; });
    if (it == presets.end()) return params.invalid("unknown export preset `" + preset_name + "` (see export.presets)");
    merged = (*it)["params"];
  }
  // Given fields override the preset's, except `preset` itself: a preset with longEdge 2048 called
  // with longEdge 1024 exports at 1024.
  for (const auto& [key, value] : p.items())
    if (key != "preset") merged[key] = value;
  auto options = read_export_options(merged);
  if (!options) return params.invalid(options.error().text);
  if (auto resized = apply_resize_shortcuts(merged, *options); !resized) return params.invalid(resized.error().text);
  // `ids`, when present, must be an array before photo_targets reads it.
  if (const Json* ids = member(p, "ids"); ids && !ids->is_array()) return params.invalid("`ids` must be a list of photo ids");
  auto photos = photo_targets(e, command, p);
  if (!photos) return photos.error();
  if (photos->empty()) return params.invalid("no photo selected");
  ExportPlace place;
  if (params.has("path")) {
    auto path = params.text("path");
    if (!path) return path.error();
    // `path` names a single file, so it takes exactly one photo.
    if (photos->size() != 1) return params.invalid("`path` names one file: export one photo with it, or give `dir`");
    place.path = path.value();
  } else if (params.has("dir")) {
    auto dir = params.text("dir");
    if (!dir) return dir.error();
    // When exports can only be handed over, a folder is refused.
    if (!e.file_system && e.hand_over_export)
      return params.invalid("exports here are handed over as downloads: leave out `dir`");
    place.dir = dir.value();
  } else if (options->destination_mode == DestinationMode::specificFolder && !e.hand_over_export) {
    // With neither `path` nor `dir`, options asking for a specific folder and no hand-over, the
    // last export's non-empty `dir` is used, then the default export folder; with neither the user
    // must choose one.
    if (const Json* dir = member(e.last_export, "dir"); dir && dir->is_string() && !dir->get<std::string>().empty())
      place.dir = dir->get<std::string>();
    else if (!e.default_export_folder.empty())
      place.dir = e.default_export_folder;
    else
      return params.invalid("Choose an export folder first.");
  }
  // Only an explicit `preset` of that name counts; the same options given field by field do not.
  place.original_plus_settings = preset_name == kOriginalPlusSettings;

  // Anything other than a boolean true in `background` means a foreground export.
  const bool background = member(p, "background") && p["background"].is_boolean() && p["background"].get<bool>();
  auto job = std::make_shared<ExportJob>();
  job->options = std::move(options.value());
  job->place = std::move(place);
  job->photos = std::move(photos.value());
  // A background export starts a task whose total is the photo count; unless the face exports by
  // steps, the job still runs to completion within this call.
  if (background) {
    job->task = e.tasks.start("export", "Exporting", true);
    e.tasks.progress(job->task, 0, job->photos.size());
    // A face that can't wait takes the job a photo at a time.
    if (e.exports_by_steps) {
      // Queued jobs are advanced elsewhere; this returns the task id at once without exporting
      // anything yet.
      e.export_jobs.push_back(job);
      return Json{{"task", job->task}, {"started", true}};
    }
  }
  while (!export_finished(e, *job)) step_export(e, *job);
  return finish_export(e, *job);
}

CommandResult<Json> app_export(Engine& e, const Json& p) { return run_export(e, p, "app.export"); }

CommandResult<Json> app_exportPrevious(Engine& e, const Json& p) {
  Params params("app.exportPrevious", p);
  if (e.last_export.is_null()) return params.invalid("no previous export: export once first");
  // The last export's params are replayed, with only `id` and `ids` replaceable.
  Json again = e.last_export;
  for (const char* target : {"id", "ids"})
    if (const Json* v = member(p, target)) again[target] = *v;
  return run_export(e, again, "app.exportPrevious");
}

}  // namespace

void add_export_commands(std::vector<CommandSpec>& out) {
  // The two export commands need a writer through writer_present; the preset and path commands are
  // always available.
  const CommandSpec rows[] = {
    {"export.presets", "Export Presets", nullptr, "", R"pm({} → [{name, builtin, params}] (use with app.export {preset: name, …overrides}))pm", available::always, export_presets, kQuery},
    {"export.savePreset", "Save Export Preset", nullptr, "", R"pm({name, params?: app.export params (default: the last export's)} — adds or replaces a user preset, saved with the library → presets)pm", available::always, export_savePreset, kJournaled},
    {"export.deletePreset", "Delete Export Preset", nullptr, "", R"pm({name} — removes a user preset → presets)pm", available::always, export_deletePreset, kJournaled},
    {"export.checkTarget", "Check Output Path", nullptr, "", R"pm({path} — fails when writing `path` would replace a photo's original (or its XMP sidecar) in the library; front ends call it before saving a render or screenshot to a user-given path → {path})pm", available::always, export_checkTarget, kQuery},
    {"app.export", "Export Now", nullptr, "", R"pm({…ExportOptions fields, id?, ids?, path?, dir?, preset?, background?, longEdge?, shortEdge?, megapixels?, percent?, width?, height?, fit?, dontEnlarge?} — render, encode and write the photos (default the selection) → {files, notice})pm", writer_present, app_export, kHandlerChecksTargets},
    {"app.exportPrevious", "Export with Previous", "Cmd+Alt+Shift+E", "File", R"pm({ids?} — the last export's options again → {files, notice})pm", writer_present, app_exportPrevious, kHandlerChecksTargets},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
