// The file-name template's help and the rename preview.
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/naming/file_name_template.h"
#include "engine/naming/rename_plan.h"
#include "engine/session/selection.h"
#include "engine/commands/sidecar.h"
#include "engine/session/disk_moves.h"
#include "files/rename_executor.h"

#include <algorithm>

namespace pm {
namespace {

// The help is built from the tag table. Each tag gets its alias if it has one, its meaning, and
// its value for the fixed sample photo. The value uses sequence number 1 and the tag's shown
// argument, or an empty argument when it has none.
CommandResult<Json> photo_renameTokens(Engine&, const Json&) {
  const NamingFacts& sample = sample_photo();
  Json tokens = Json::array();
  for (const TemplateTag& t : template_tags()) {
    Json aliases = Json::array();
    if (t.alias) aliases.push_back(t.shown_alias());
    tokens.push_back({{"tag", t.shown()},
                      {"aliases", aliases},
                      {"meaning", t.meaning},
                      {"example", t.value(sample, 1, t.shown_argument ? t.shown_argument : "")}});
  }
  Json directives = Json::array();
  for (const DateDirective& d : date_directives())
    directives.push_back({{"directive", std::string("%") + d.letter}, {"meaning", d.meaning}});
  Json notes = Json::array();
  for (const char* rule : template_rules()) notes.push_back(rule);
  return Json{{"tokens", tokens}, {"dateDirectives", directives}, {"notes", notes}, {"sample", kSamplePhotoText}};
}

// The face's own listing, else the names the file layer lists.
ListFolder folder_lister(Engine& e) {
  // The engine's own lister is used when set. With no file system, the unset list_folder is
  // returned as it is.
  if (e.list_folder || !e.file_system) return e.list_folder;
  files::FileSystem* fs = e.file_system;
  // The lambda holds the file system by raw pointer, so that file system must outlive the lister.
  return [fs](const std::string& folder) -> Result<std::vector<std::string>> {
    auto entries = fs->list(folder);
    // A failed listing passes its error through unchanged.
    if (!entries) return entries.error();
    std::vector<std::string> names;
    for (const files::Entry& entry : *entries) names.push_back(entry.name);
    return names;
  };
}

// Preview and rename share this, so both get the same names. Parameter errors come back as invalid
// params; failures of the plan itself come back as failed.
CommandResult<std::vector<RenamePlan>> plan_rename(Engine& e, const Json& p, const char* command) {
  Params params(command, p);
  auto tmpl = params.text("template");
  if (!tmpl) return tmpl.error();
  auto start = params.opt_int("start");
  if (!start) return start.error();
  auto targets = photo_targets(e, command, p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  // `start` defaults to 1. A negative start is rejected before the cast to unsigned. sequence_fits
  // then checks the first number against the number of targets.
  const int64_t first = start.value().value_or(1);
  if (first < 0 || !sequence_fits(static_cast<uint64_t>(first), targets.value().size()))
    return params.invalid("start out of range");
  std::vector<const Photo*> photos;
  // The photos are listed in target order, and that order is the order the plan gives sequence
  // numbers in.
  for (PhotoId id : targets.value()) photos.push_back(e.catalog.photo(id));
  auto plan = build_rename_plan(photos, tmpl.value(), static_cast<uint64_t>(first), folder_lister(e));
  if (!plan) return CommandError::failed(plan.error().text);
  return std::move(plan.value());
}

// There is one JSON row per plan row, in plan order; preview and rename both reply with these.
Json rows_json(const std::vector<RenamePlan>& plan) {
  Json rows = Json::array();
  for (const RenamePlan& row : plan) rows.push_back(to_json(row));
  return rows;
}

CommandResult<Json> photo_renamePreview(Engine& e, const Json& p) {
  auto plan = plan_rename(e, p, "photo.renamePreview");
  if (!plan) return plan.error();
  return rows_json(plan.value());
}

// The photo's own sidecars under both namings, old path → new path.
std::vector<files::Move> sidecar_moves(const Engine& e, const Photo& photo, const std::string& new_path) {
  std::vector<files::Move> out;
  xmp::SidecarSubject before = sidecar_subject(e, photo);
  xmp::SidecarSubject after = before;
  after.path = new_path;
  for (auto naming : {xmp::SidecarNaming::stem, xmp::SidecarNaming::full}) {
    auto from = xmp::sidecar_path(before, naming);
    auto to = xmp::sidecar_path(after, naming);
    if (!from || !to || *from == *to) continue;
    if (std::none_of(out.begin(), out.end(), [&](const files::Move& m) { return m.from == *from; }))
      out.push_back({*from, *to});
  }
  return out;
}

// For example, 1 gives "1 Photo", while 3 and 0 give "3 Photos" and "0 Photos".
std::string photos_text(size_t n) { return std::to_string(n) + " Photo" + (n == 1 ? "" : "s"); }

// The flow is: plan the names, then gather one rename per source file with its sidecars, then run
// them all. Next the catalog is relinked to wherever files ended up, and the result is committed
// as one undo step. A partial result is reported as a failure that lists the files stuck under the
// new name.
CommandResult<Json> photo_rename(Engine& e, const Json& p) {
  auto plan = plan_rename(e, p, "photo.rename");
  if (!plan) return plan.error();
  files::FileSystem& fs = *e.file_system;
  // One move per file: a virtual copy shares its master's.
  std::vector<files::RenameItem> items;
  for (const RenamePlan& row : plan.value()) {
    const Photo* photo = e.catalog.photo(row.id);
    // Rows are skipped for photos no longer in the catalog, for sources that are not files, and
    // for names that stay the same.
    if (!photo || photo->source.type != Source::Type::file || row.from == row.to) continue;
    const std::string from = photo->source.path;
    const std::string to = files::join(row.folder, row.to);
    // When a later row has the same source path, it is skipped, so the first row's target name
    // wins for that file.
    if (std::any_of(items.begin(), items.end(), [&](const files::RenameItem& i) { return i.file.from == from; })) continue;
    items.push_back({{from, to}, sidecar_moves(e, *photo, to)});
  }
  const files::RenameReport report = files::execute_renames(fs, items, temporary_name_number());

  // The catalog follows every file that now sits elsewhere: renamed, or stuck
  // after a failure it could not be moved back from.
  std::vector<Change> changes;
  // Relinking happens before the error check, so files that did move are followed even when the
  // batch failed.
  const size_t renamed = relink_moved(e, items, report, changes);
  // A failure that left nothing stuck returns here, before anything is committed.
  if (!report.ok() && report.stuck() == 0) return CommandError::failed(report.error);
  const bool partly = !report.ok();
  // For example, two renamed files after a failure give "Rename 2 Photos (partly)".
  const std::string label = "Rename " + photos_text(renamed) + (partly ? " (partly)" : "");
  // This commits even on partial success, so the catalog matches the disk for the stuck files.
  if (auto committed = commit_moves(e, label, std::move(changes), items, report, "renamed files"); !committed)
    return committed.error();
  if (partly) {
    std::string moved;
    // Each stuck file is listed as "old → new", separated by commas.
    for (const files::Move& m : files::stuck_files(items, report)) moved += (moved.empty() ? "" : ", ") + m.from + " \u2192 " + m.to;
    const size_t n = report.stuck();
    return CommandError::failed(report.error + ". " + std::to_string(n) + " file" + (n == 1 ? "" : "s") +
                                " could not be moved back and kept the new name; the library now points there: " + moved);
  }
  // On success the reply holds the count of renamed files and every planned row, including rows
  // that were skipped.
  return Json{{"renamed", renamed}, {"plans", rows_json(plan.value())}};
}

}  // namespace

void add_naming_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"photo.renameTokens", "Rename Template Tags", nullptr, "", R"pm({} → {tokens: [{tag, aliases, meaning, example}], dateDirectives: [{directive, meaning}], notes: [..], sample} — the file-name template tags shared by photo.rename, library.import (rename) and app.export (naming); examples are for a sample photo)pm", available::always, photo_renameTokens, kQuery},
    {"photo.rename", "Rename Photos", nullptr, "", R"pm({template: e.g. `{date}_{name}`, `Trip-{seq:3}` (tokens: {name} {num} {seq} {seq:N} {date} {date:%Y%m%d} {folder} {camera} {lens} {iso} {rating} {title} {creator} {ext}; photo.renameTokens explains each), start?: first sequence number (1), ids?} — renames the files on disk (sidecars too, never overwriting: collisions get -1, -2…); undoable)pm", files_reachable, photo_rename, kHandlerChecksTargets},
    {"photo.renamePreview", "Rename Preview", nullptr, "", R"pm({template: e.g. `{date}_{name}`, `Trip-{seq:3}` (tokens: {name} {num} {seq} {seq:N} {date} {date:%Y%m%d} {folder} {camera} {lens} {iso} {rating} {title} {creator} {ext}; photo.renameTokens explains each), start?: first sequence number (1), ids?} → [{id, from, to, from_path?, to_path?}] — the new names photo.rename would give; nothing changes)pm", available::photos_selected, photo_renamePreview, kQuery},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
