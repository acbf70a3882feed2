// Organizing on disk: photos' files moved into a folder, folders renamed and
// moved with their photos relinked, and folder colour labels. Each step that
// moves files keeps the moves that take them back, for undo.
#include <algorithm>

#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/commands/sidecar.h"
#include "engine/session/disk_moves.h"
#include "engine/session/engine.h"
#include "files/folder_operations.h"
#include "files/rename_executor.h"

namespace pm {
namespace {

// The photo's own sidecars that exist now.
std::vector<std::string> existing_sidecars(Engine& e, const Photo& photo) {
  std::vector<std::string> out;
  const xmp::SidecarSubject subject = sidecar_subject(e, photo);
  // Both naming schemes are tried; a path both produce is checked once, and only files that stat
  // reports as present are listed.
  for (auto naming : {xmp::SidecarNaming::stem, xmp::SidecarNaming::full}) {
    auto path = xmp::sidecar_path(subject, naming);
    if (!path || std::find(out.begin(), out.end(), *path) != out.end()) continue;
    if (auto there = e.file_system->stat(*path); there && *there) out.push_back(*path);
  }
  return out;
}

CommandResult<Json> photo_moveToFolder(Engine& e, const Json& p) {
  Params params("photo.moveToFolder", p);
  auto folder = params.opt_text("folder");
  if (!folder) return folder.error();
  // A missing folder and an empty one are both refused.
  if (!*folder || folder.value()->empty()) return params.invalid("missing folder");
  auto targets = photo_targets(e, "photo.moveToFolder", p);
  if (!targets) return targets.error();
  if (targets->empty()) return params.invalid("no photos to move: select some or give ids");
  std::vector<files::PhotoFiles> photos;
  for (PhotoId id : targets.value()) {
    const Photo* photo = e.catalog.photo(id);
    if (!photo) return params.invalid("no photo " + std::to_string(id));
    // A virtual copy moves its master's file.
    if (photo->copy_of)
      if (const Photo* master = e.catalog.photo(*photo->copy_of)) photo = master;
    // Checks run on the file that will actually move; the first failing photo fails the whole
    // command before any file moves.
    if (photo->local) return CommandError::failed(photo->file_name + " is not in the library (Local): add it first");
    if (photo->source.type != Source::Type::file) return CommandError::failed(photo->file_name + " has no file on disk");
    if (photo->file_name.empty()) return CommandError::failed(std::to_string(photo->id) + ": no file name");
    auto there = e.file_system->stat(photo->source.path);
    if (!there || !*there)
      return CommandError::failed(photo->file_name + " is missing or offline: find it first (Find Missing Photos)");
    // A master and its virtual copies share one file, which is planned only once.
    if (std::none_of(photos.begin(), photos.end(), [&](const files::PhotoFiles& f) { return f.path == photo->source.path; }))
      photos.push_back({photo->source.path, existing_sidecars(e, *photo)});
  }
  auto items = files::plan_move_to_folder(*e.file_system, photos, **folder);
  if (!items) return CommandError::failed(items.error().text);
  // The renames run now, on disk; the report says which items moved.
  const files::RenameReport report = files::execute_renames(*e.file_system, *items, temporary_name_number());
  std::vector<Change> changes;
  // Relinks are built from the report, so only photos whose files moved are relinked.
  const size_t moved = relink_moved(e, *items, report, changes);
  // When the renames failed and report.stuck() is zero, the relinks are dropped and only the error
  // is returned.
  if (!report.ok() && report.stuck() == 0) return CommandError::failed(report.error);
  // Otherwise the relinks are committed along with the move list, so undo can move the files back;
  // a failed run is labelled "(partly)" and its error is still returned after the commit.
  if (auto committed = commit_moves(e, report.ok() ? "Move to Folder" : "Move to Folder (partly)", std::move(changes),
                                    *items, report);
      !committed)
    return committed.error();
  if (!report.ok()) return CommandError::failed(report.error);
  return Json{{"moved", moved}, {"folder", **folder}};
}

// A folder renamed or moved on disk: its photos and folder records follow.
CommandResult<Json> relocate_folder(Engine& e, const std::string& label, const std::string& from, const std::string& to) {
  std::vector<Change> changes;
  size_t relinked = 0;
  for (const auto& [id, photo] : e.catalog.photos) {
    // Only photos backed by a file are relinked; files::relocated gives a new path only for those
    // under `from`.
    if (photo.source.type != Source::Type::file) continue;
    if (auto moved = files::relocated(photo.source.path, from, to)) {
      Source source = photo.source;
      source.path = *moved;
      changes.push_back(op::SetFile{id, photo.file_name, source});
      ++relinked;
    }
  }
  for (const auto& [path, record] : e.catalog.folder_records)
    if (auto moved = files::relocated(path, from, to)) {
      changes.push_back(op::SetFolderRecord{path, std::nullopt});
      changes.push_back(op::SetFolderRecord{*moved, record});
    }
  // The step exists even when no photo lives there, so that undo takes the folder back.
  if (changes.empty()) changes.push_back(op::SetFolderRecord{to, std::nullopt});
  // One item standing for the whole folder, reported as renamed to `to`, lets commit_moves keep
  // the move from `to` back to `from` for undo.
  const std::vector<files::RenameItem> items{{{from, to}, {}}};
  files::RenameReport report;
  report.items.push_back({files::ItemState::renamed, to, {}});
  if (auto committed = commit_moves(e, label, std::move(changes), items, report); !committed) return committed.error();
  return Json{{"path", to}, {"relinked", relinked}};
}

CommandResult<Json> folder_create(Engine& e, const Json& p) {
  Params params("folder.create", p);
  auto parent = params.opt_text("parent");
  auto name = params.opt_text("name");
  if (!parent) return parent.error();
  if (!name) return name.error();
  if (!*parent || parent.value()->empty()) return params.invalid("missing parent");
  // An absent name is passed as empty text, and create_folder's refusal is reported as invalid
  // parameters.
  auto made = files::create_folder(*e.file_system, **parent, name.value().value_or(""));
  if (!made) return params.invalid(made.error().text);
  // The catalog has nothing to say of an empty folder; the step is the folder
  // itself, which undo removes while it is still empty.
  const std::string label = "Create Folder \u201c" + std::string(files::name_of(*made)) + "\u201d";
  // If the commit fails, the new folder is removed again so the disk matches the undo stack.
  if (auto committed = e.commit(label, {op::SetFolderRecord{*made, std::nullopt}}); !committed) {
    (void)e.file_system->remove_dir(*made);
    return committed.error();
  }
  // Attached to the step just committed, so undoing that step removes the folder.
  e.undo_stack.back().remove_dirs.push_back(*made);
  return Json{{"path", *made}};
}

CommandResult<Json> folder_rename(Engine& e, const Json& p) {
  Params params("folder.rename", p);
  auto path = params.opt_text("path");
  auto name = params.opt_text("name");
  if (!path) return path.error();
  if (!name) return name.error();
  if (!*path || path.value()->empty()) return params.invalid("missing path");
  // The disk rename happens first; its failure is reported as invalid parameters and nothing is
  // committed.
  auto renamed = files::rename_folder(*e.file_system, **path, name.value().value_or(""));
  if (!renamed) return params.invalid(renamed.error().text);
  return relocate_folder(e, "Rename Folder", **path, *renamed);
}

CommandResult<Json> folder_move(Engine& e, const Json& p) {
  Params params("folder.move", p);
  auto path = params.opt_text("path");
  auto into = params.opt_text("into");
  if (!path) return path.error();
  if (!into) return into.error();
  if (!*path || path.value()->empty()) return params.invalid("missing path");
  if (!*into || into.value()->empty()) return params.invalid("missing into");
  // Same order as folder.rename: move on disk first, then relink in the catalog.
  auto moved = files::move_folder(*e.file_system, **path, **into);
  if (!moved) return params.invalid(moved.error().text);
  return relocate_folder(e, "Move Folder", **path, *moved);
}

CommandResult<Json> folder_label(Engine& e, const Json& p) {
  Params params("folder.label", p);
  auto path = params.opt_text("path");
  if (!path) return path.error();
  if (!*path || path.value()->empty()) return params.invalid("missing `path`");
  auto label = params.opt_text("label");
  if (!label) return label.error();
  if (!*label) return params.invalid("missing `label` (red|yellow|green|blue|purple|none)");
  std::optional<FolderRecord> record;
  // `none` clears the folder's record; any other text must parse as a colour, which becomes the
  // whole record.
  if (**label != "none") {
    auto colour = color_label_from_text(**label);
    if (!colour) return params.invalid("unknown label " + **label);
    record = FolderRecord{colour};
  }
  // Each label change is its own undo step.
  if (auto committed = e.commit("Set Folder Color Label", {op::SetFolderRecord{**path, record}}); !committed)
    return committed.error();
  return Json{{"path", **path}, {"label", **label}};
}

}  // namespace

void add_folder_commands(std::vector<CommandSpec>& out) {
  // Commands that touch the disk need files_reachable; labelling only changes the catalog and is
  // always available.
  const CommandSpec rows[] = {
    {"folder.create", "New Folder on Disk", nullptr, "", R"pm({parent, name} → {path}; undo removes the folder while it is empty; step "Create Folder “{}”")pm", files_reachable, folder_create, kJournaled},
    {"folder.rename", "Rename Folder", nullptr, "", R"pm({path, name} → {path, relinked}; the folder's files and sidecars go along and its photos are relinked; undo renames it back, refused when the old name is taken)pm", files_reachable, folder_rename, kJournaled},
    {"folder.move", "Move Folder", nullptr, "", R"pm({path, into} → {path, relinked}; undo moves it back, refused when the old place is taken)pm", files_reachable, folder_move, kJournaled},
    {"folder.label", "Set Folder Color Label", nullptr, "", R"pm({path, label: red|yellow|green|blue|purple|none} → {path, label}; the label follows the folder through folder.rename and folder.move)pm", available::always, folder_label, kJournaled},
    {"photo.moveToFolder", "Move to Folder", nullptr, "", R"pm({folder, ids?} → {moved, folder})pm", files_reachable, photo_moveToFolder, kHandlerChecksTargets},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
