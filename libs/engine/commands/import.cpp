// Import commands: review, import, the watched folder, and the import
// defaults of the library preferences.
#include "engine/commands/import.h"

#include <algorithm>

#include "base/text.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/import/import_options.h"
#include "engine/import/import_run.h"

namespace pm {
namespace {

// Develop presets other than the built-in defaults come with the presets of
// the develop module; until then only "default" names one.
Status check_preset(const std::string& id) {
  // Only "default" passes. Any other id fails with a text that callers pass on as the reason.
  if (id == "default") return {};
  return fail("unknown preset `" + id + "`");
}

CommandResult<Json> library_import(Engine& e, const Json& p) {
  auto options = import::parse_import_options(p);
  // Option errors are reported as invalid parameters of library.import; run_import does the import
  // itself.
  if (!options) return CommandError::invalid("library.import", options.error().text);
  return import::run_import(e, std::move(options.value()));
}

CommandResult<Json> library_importPreview(Engine& e, const Json& p) {
  Params params("library.importPreview", p);
  auto paths = params.opt_texts("paths");
  if (!paths) return paths.error();
  // A missing `paths` and an empty list are both rejected.
  if (!*paths || paths.value()->empty()) return params.invalid("no paths");
  std::vector<std::string> list = **paths;
  // When the engine has no absolute_path hook, the paths are reviewed exactly as given.
  if (e.absolute_path)
    for (std::string& path : list) path = e.absolute_path(path);
  return import::review_import(e, list);
}

Json auto_import_json(const Engine& e) {
  const ImportDefaults& d = e.import_defaults;
  // An unset folder or album is written as an empty Json value rather than a text.
  return Json{{"folder", d.auto_folder ? Json(*d.auto_folder) : Json()},
              {"copy", d.auto_copy},
              {"album", d.auto_album ? Json(*d.auto_album) : Json()}};
}

CommandResult<Json> library_autoImport(Engine& e, const Json& p) {
  if (!p.is_object()) return CommandError::invalid("library.autoImport", "parameters must be an object");
  ImportDefaults& d = e.import_defaults;
  // All edits go to a copy that is assigned only at the end, so any invalid field leaves every
  // setting as it was; a valid `folder` with `copy: "yes"` changes nothing.
  ImportDefaults next = d;
  if (auto folder = p.find("folder"); folder != p.end()) {
    // An absent key leaves the folder unchanged, null turns it off, and an empty or non-text value
    // is rejected.
    if (folder->is_null()) next.auto_folder.reset();
    else if (folder->is_string() && !folder->get<std::string>().empty())
      next.auto_folder = e.absolute_path ? e.absolute_path(folder->get<std::string>()) : folder->get<std::string>();
    else return CommandError::invalid("library.autoImport", "`folder` must be a folder or null");
  }
  // A null `copy` is treated like an absent one.
  if (auto copy = p.find("copy"); copy != p.end() && !copy->is_null()) {
    if (!copy->is_boolean()) return CommandError::invalid("library.autoImport", "`copy` must be true or false");
    next.auto_copy = copy->get<bool>();
  }
  if (auto album = p.find("album"); album != p.end()) {
    // A name that is blank after trimming clears the album; any other name is stored trimmed.
    if (album->is_null() || (album->is_string() && trim(album->get<std::string>()).empty())) next.auto_album.reset();
    else if (album->is_string()) next.auto_album = trim(album->get<std::string>());
    else return CommandError::invalid("library.autoImport", "`album` must be an album name or null");
  }
  // Changing the watched folder resets the auto-import state, meaning the sizes seen and the paths
  // never to take again, so the new folder starts fresh.
  if (next.auto_folder != d.auto_folder) e.auto_import = {};
  d = next;
  // The library is told of the change even when nothing changed.
  if (e.library) e.library->preferences_changed(e);
  return auto_import_json(e);
}

CommandResult<Json> library_autoImportScan(Engine& e, const Json& p) {
  Params params("library.autoImportScan", p);
  auto start = params.opt_bool("start");
  if (!start) return start.error();
  const ImportDefaults& d = e.import_defaults;
  // With no watched folder, nothing is scanned and the auto-import state is left untouched.
  if (!d.auto_folder) return Json{{"imported", 0}, {"folder", Json()}};
  const std::string folder = *d.auto_folder;
  // The folder as listed now: given by the caller, else walked here.
  std::vector<std::pair<std::string, uint64_t>> listing;
  if (auto given = p.find("listing"); given != p.end() && !given->is_null()) {
    if (!given->is_array()) return params.invalid("`listing` must be a list of [path, size]");
    for (const Json& row : *given) {
      // Each row must be [text, unsigned integer]; negative or fractional sizes are rejected.
      if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_number_unsigned())
        return params.invalid("`listing` must be a list of [path, size]");
      listing.emplace_back(row[0].get<std::string>(), row[1].get<uint64_t>());
    }
  } else if (e.file_system) {
    // Without a given listing the folder is walked, but only when the engine has a file system.
    // Files whose stat fails or returns nothing are left out.
    for (const std::string& path : import::scan_paths(e.file_system, {folder}).files)
      if (auto info = e.file_system->stat(path); info && *info) listing.emplace_back(path, (*info)->size);
  }
  std::set<std::string> in_library;
  // Photos already in the library are matched by the path of their file source.
  for (const auto& [id, photo] : e.catalog.photos)
    if (photo.source.type == Source::Type::file) in_library.insert(photo.source.path);
  // A file is taken once the previous scan saw it with the same size: a file
  // still being copied grows between scans and waits.
  std::vector<std::string> taken;
  // This map holds the sizes of the files not taken in this scan. On a real run it replaces the
  // stored map, so a file missing from this listing loses its recorded size.
  std::map<std::string, uint64_t> sizes;
  for (const auto& [path, size] : listing) {
    // Files that are not importable, already in the library, or in the `never` set are skipped.
    if (!import::is_importable(path) || in_library.count(path) || e.auto_import.never.count(path)) continue;
    auto before = e.auto_import.sizes.find(path);
    // A file is taken on the second scan that sees it at the same non-zero size. If a.jpg is seen
    // at 1,000 bytes, then at 1,500, then at 1,500 again, it is taken on the third scan. A
    // zero-size file never matches.
    if (size != 0 && before != e.auto_import.sizes.end() && before->second == size) taken.push_back(path);
    else sizes[path] = size;
  }
  Json import_params{{"paths", taken}, {"mode", d.auto_copy ? "copy" : "add"}};
  if (d.auto_album) {
    std::optional<AlbumId> album;
    // The album is matched by name among regular albums; with several matches the last one found
    // wins. Without a match the name goes as `albumName` instead.
    for (const auto& [id, a] : e.catalog.albums)
      if (a.is_regular() && a.name == *d.auto_album) album = id;
    if (album) import_params["album"] = *album;
    else import_params["albumName"] = *d.auto_album;
  }
  // `start` defaults to true.
  const bool run_now = start.value().value_or(true);
  // Only a real run updates the state. With `start` false, neither the recorded sizes nor the
  // `never` set change.
  if (run_now) {
    e.auto_import.sizes = std::move(sizes);
    // Taken paths enter `never` before the import runs, so later scans skip them even if their
    // import fails.
    for (const std::string& path : taken) e.auto_import.never.insert(path);
  }
  if (e.library) e.library->preferences_changed(e);
  Json out{{"imported", 0}, {"folder", folder}};
  if (!run_now) {
    // With `start` false, the caller gets the library.import parameters to run itself, and
    // imported stays 0.
    out["import"] = import_params;
    return out;
  }
  // When nothing is taken, no import runs.
  if (taken.empty()) return out;
  auto options = import::parse_import_options(import_params);
  // These options are built here rather than given by the caller, so a rejection is reported as a
  // failure, not as invalid parameters.
  if (!options) return CommandError::failed(options.error().text);
  auto report = import::run_import(e, std::move(options.value()));
  if (!report) return report.error();
  // Only the imported count and any warnings are passed on from the import report.
  out["imported"] = (*report)["imported"];
  if (report->contains("warnings")) out["warnings"] = (*report)["warnings"];
  return out;
}

// This always returns a reason, so photo.convertToDng is never available.
std::optional<std::string> dng_writer_missing(const Engine&) { return "this build writes no DNG files yet"; }

CommandResult<Json> photo_convertToDng(Engine&, const Json&) {
  return CommandError::failed("this build writes no DNG files yet");
}

}  // namespace

CommandResult<bool> apply_import_preferences(Engine& e, const Json& p) {
  // Every edit goes to a copy that is assigned at the end; the first invalid field returns early
  // and leaves the preferences unchanged.
  ImportDefaults next = e.import_defaults;
  auto bad = [](std::string text) { return CommandError::invalid("library.preferences", std::move(text)); };
  // An absent or null `import` skips this whole block.
  if (auto it = p.find("import"); it != p.end() && !it->is_null()) {
    const Json& j = *it;
    if (!j.is_object()) return bad("`import` must be an object");
    // Each pair links a key to the field it sets, so both preset keys get the same checks; an
    // absent or null key leaves its field as it was.
    for (auto [name, target] : {std::pair{"rawPreset", &next.raw_preset}, std::pair{"otherPreset", &next.other_preset}})
      if (auto v = j.find(name); v != j.end() && !v->is_null()) {
        if (!v->is_string()) return bad(std::string("`import.") + name + "` must be a preset id or \"default\"");
        if (Status ok = check_preset(v->get<std::string>()); !ok) return bad(ok.error().text);
        *target = v->get<std::string>();
      }
    for (auto [name, target] : {std::pair{"copyright", &next.copyright}, std::pair{"creator", &next.creator}})
      if (auto v = j.find(name); v != j.end() && !v->is_null()) {
        if (!v->is_string()) return bad(std::string("`import.") + name + "` must be a text");
        *target = v->get<std::string>();
      }
    for (auto [name, target] : {std::pair{"perCamera", &next.per_camera}, std::pair{"showOnCard", &next.show_on_card}})
      if (auto v = j.find(name); v != j.end() && !v->is_null()) {
        if (!v->is_boolean()) return bad(std::string("`import.") + name + "` must be true or false");
        *target = v->get<bool>();
      }
    // A given `cameras` list replaces the whole stored list in its own order; rows with the same
    // camera are not merged.
    if (auto v = j.find("cameras"); v != j.end() && !v->is_null()) {
      if (!v->is_array()) return bad("`import.cameras` must be a list of {camera, preset}");
      next.cameras.clear();
      for (const Json& row : *v) {
        if (!row.is_object() || !row.contains("camera") || !row["camera"].is_string())
          return bad("`import.cameras` must be a list of {camera, preset}");
        // A row with no `preset`, or a null one, gets no preset.
        CameraDefault c{row["camera"].get<std::string>(), std::nullopt};
        if (auto preset = row.find("preset"); preset != row.end() && !preset->is_null()) {
          if (!preset->is_string()) return bad("a camera's preset must be a preset id or null");
          if (Status ok = check_preset(preset->get<std::string>()); !ok) return bad(ok.error().text);
          c.preset = preset->get<std::string>();
        }
        next.cameras.push_back(std::move(c));
      }
    }
  }
  // `camera` edits one row after the `import` block, so it applies on top of a `cameras` list
  // given in the same call. For example, `cameras: [{camera: "X"}]` with `camera: {camera: "X",
  // remove: true}` ends with an empty list.
  if (auto it = p.find("camera"); it != p.end() && !it->is_null()) {
    const Json& j = *it;
    if (!j.is_object() || !j.contains("camera") || !j["camera"].is_string())
      return bad("`camera` must be {camera, preset?, remove?}");
    const std::string camera = j["camera"].get<std::string>();
    // Only the first row with that camera name is edited or removed.
    auto row = std::find_if(next.cameras.begin(), next.cameras.end(), [&](const CameraDefault& c) { return c.camera == camera; });
    if (j.value("remove", false)) {
      // Removing a camera that has no row does nothing.
      if (row != next.cameras.end()) next.cameras.erase(row);
    } else {
      std::optional<std::string> preset;
      if (auto v = j.find("preset"); v != j.end() && !v->is_null()) {
        if (!v->is_string()) return bad("a camera's preset must be a preset id or null");
        if (Status ok = check_preset(v->get<std::string>()); !ok) return bad(ok.error().text);
        preset = v->get<std::string>();
      }
      // An existing row gets the new preset, and an absent or null preset clears it. Otherwise a
      // new row is appended.
      if (row != next.cameras.end()) row->preset = preset;
      else next.cameras.push_back({camera, preset});
    }
  }
  // The change is judged on the JSON form, so setting `creator` to its current value returns
  // false.
  const bool changed = import_defaults_json(next) != import_defaults_json(e.import_defaults);
  e.import_defaults = std::move(next);
  return changed;
}

// photo.convertToDng is registered with dng_writer_missing, so it is never available.
void add_import_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
      {"library.importPreview", "Review Import", nullptr, "", R"pm({paths: [file or folder (recursive)]} → {candidates: [{path, name, format, kind, width, height, fileSize, captured, duplicate?: path|content, existing?, error?, previewOnly?: why a raw can only be shown from its embedded preview}], duplicates, scanned} — nothing is added)pm", available::always, library_importPreview, kQuery},
      {"library.import", "Import Photos", "Cmd+Shift+I", "File", R"pm({paths: [file or folder (recursive)], mode?: add|copy|move (add = reference the files in place; copy = into the library's Originals/YYYY/YYYY-MM-DD/; move = as copy, then each original and its XMP sidecars are removed from the source — only after the copy is verified and its catalog record is saved; failed, duplicate and unchecked files keep their sources; a taken name gets -1, -2…; undo removes the photos from the library but leaves the files at the destination), destination?: folder for copies / moves, organize?: date (YYYY/YYYY-MM-DD) | month (YYYY/YYYY-MM) | flat | a folder template, e.g. `{date:%Y}/{date:%Y%m%d}` (each level expanded with the rename tokens and made a safe folder name: never outside the destination; a level with missing metadata is `unknown`) — dated by capture time, else the import time, rename?: file-name template for copies, original extension added (photo.renameTokens explains the tags; blank = keep names), renameStart?: 1, metadataPreset?: name, dng?: bool (copy raws as DNG; copy only), local?: bool (browsing: the photos stay out of the library; not with move), album?: albumId, albumName?: new album, preset?: presetId, keywords?: [..], onDeleted?: restore|skip|fresh} → {imported, duplicates: [{path, existing, reason, existingDeleted?}], restored?: [photoId], moved?: [{from, to, sidecars?}], kept?: [{path, reason}], failed: [[path, message]], scanned, sidecars, warnings?: [{path, code: cameraProfile|uprightGeometry|unmappedXmp, profile?, mode?, fields?}], cancelled?, album?})pm", available::always, library_import, kJournaled},
      {"library.autoImport", "Auto Import Settings", nullptr, "", R"pm({folder?: path | null (off), copy?: bool (copy into the library's Originals, else add in place), album?: name | null} — a watched folder whose new photos are added as they arrive (library.autoImportScan; the app scans every few seconds) → the settings)pm", available::always, library_autoImport, kJournaled},
      {"library.autoImportScan", "Auto Import Now", nullptr, "", R"pm({listing?: [[path, size]] (the folder as listed by the caller, e.g. on a worker thread), start?: bool (false: return the `library.import` params as `import` instead of importing)} — add the watched folder's new photos (files the library doesn't have yet; partial / still-copying files wait for the next scan) → {imported, folder, warnings?: [{path, code, profile?, mode?, fields?}], import?})pm", available::always, library_autoImportScan, kJournaled},
      {"photo.convertToDng", "Convert to DNG", nullptr, "Photo", R"pm({ids?} — write each raw photo as a lossless DNG next to it (settings embedded) and relink the photo to it; originals are kept → {converted: [{id, path, original}], skipped})pm", dng_writer_missing, photo_convertToDng, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
