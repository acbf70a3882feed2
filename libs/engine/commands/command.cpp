/*
 * Gathers every family's command table into one static registry, moves certain rows into their
 * family's order, and runs commands through a single path. execute looks a command up with
 * find_command, refuses over-deep parameters, and checks availability, against the photos the
 * parameters name when they name any, by briefly swapping them into the selection. It then calls
 * the handler through run_guarded with the engine's nesting depth raised. Only the outermost call
 * does the follow-up work: remembering the previous active photo, finalizing a photo left behind,
 * journaling, writing due sidecars and persisting the library. command_list reports each registry
 * row with its current availability.
 */
#include "engine/commands/command.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>

#include "base/json_read.h"
#include "base/log.h"
#include "engine/commands/develop_edit.h"
#include "engine/commands/params.h"
#include "engine/commands/sidecar.h"

namespace pm {

// Splits on '>' with no trimming: "File>Export" gives {"File", "Export"}, a trailing '>' adds no
// empty level, and null or "" gives an empty path.
std::vector<std::string> CommandSpec::menu_path() const {
  std::vector<std::string> out;
  std::string_view m = menu ? menu : "";
  while (!m.empty()) {
    size_t sep = m.find('>');
    out.emplace_back(m.substr(0, sep));
    if (sep == std::string_view::npos) break;
    m.remove_prefix(sep + 1);
  }
  return out;
}

namespace available {

std::optional<std::string> always(const Engine&) { return std::nullopt; }

std::optional<std::string> photo_selected(const Engine& e) {
  // The active photo must also still be in the catalog, not merely set.
  if (!e.active || !e.catalog.photo(*e.active)) return "no photo selected";
  return std::nullopt;
}

std::optional<std::string> photos_selected(const Engine& e) {
  // The active photo alone is enough; the selection may be empty.
  if (e.selection.empty() && !e.active) return "no photos selected";
  return std::nullopt;
}

static std::vector<PhotoId> selected(const Engine& e) {
  // The selection, or the active photo by itself when nothing is selected.
  if (e.selection.empty() && e.active) return {*e.active};
  return e.selection;
}

std::optional<std::string> stacked_selected(const Engine& e) {
  if (e.selection.empty() && !e.active) return "no photos selected";
  // Available as soon as one chosen photo belongs to a stack.
  for (PhotoId id : selected(e))
    if (e.catalog.stack_of(id)) return std::nullopt;
  return "no stacked photo selected";
}

std::optional<std::string> stacks_exist(const Engine& e) {
  if (e.catalog.stacks.empty()) return "no stacks";
  return std::nullopt;
}

std::optional<std::string> library_photos_selected(const Engine& e) {
  if (e.selection.empty() && !e.active) return "no photos selected";
  // Refused only when every chosen photo is found and local; the first photo that is missing or
  // not local makes the command available.
  for (PhotoId id : selected(e)) {
    const Photo* p = e.catalog.photo(id);
    if (!p || !p->local) return std::nullopt;
  }
  return kOnlyLocalPhotos;
}

std::optional<std::string> can_undo(const Engine& e) {
  // An open drag that changed its photo becomes an entry when undo closes it.
  if (e.undo_stack.empty() && !(e.interaction && e.interaction->changed)) return "nothing to undo";
  return std::nullopt;
}

std::optional<std::string> can_redo(const Engine& e) {
  if (e.redo_stack.empty()) return "nothing to redo";
  return std::nullopt;
}

std::optional<std::string> library_open(const Engine& e) {
  if (!e.library) return "no library is open (in-memory session)";
  return std::nullopt;
}

}  // namespace available

namespace {

// Moves the command `what` (or, for a name ending in a dot, that whole family
// in its order) to just after the command `after` (with `before`, just before it).
void place_after(std::vector<CommandSpec>& r, std::string_view what, std::string_view after, bool before = false) {
  // A `what` ending in '.' is a prefix naming a whole family, so "geometry." moves every
  // "geometry.*" row; otherwise the id must match exactly.
  auto moves = [&](const CommandSpec& spec) {
    const std::string_view id = spec.id;
    return what.ends_with('.') ? id.starts_with(what) : id == what;
  };
  std::vector<CommandSpec> moved;
  // Rows are copied out in registry order before being erased, so a moved family keeps its
  // internal order.
  for (const auto& spec : r)
    if (moves(spec)) moved.push_back(spec);
  std::erase_if(r, moves);
  auto at = std::find_if(r.begin(), r.end(), [&](const CommandSpec& spec) { return spec.id == after; });
  // When `after` is not found, `at` stays at the end and the moved rows are appended; with
  // `before`, `at` stays on the anchor so they land in front of it.
  if (at != r.end() && !before) ++at;
  r.insert(at, moved.begin(), moved.end());
}

}  // namespace

const std::vector<CommandSpec>& command_registry() {
  // A function-local static is built once, on the first call, and C++ runs that initialization
  // only once even with concurrent callers; nothing changes it afterwards, so returned references
  // and find_command pointers stay valid.
  static const std::vector<CommandSpec> registry = [] {
    std::vector<CommandSpec> r;
    // The order of these calls is the registry's order, and so the order of command_list.
    add_edit_commands(r);
    add_catalog_commands(r);
    add_view_commands(r);
    add_library_commands(r);
    add_preview_commands(r);
    add_filter_commands(r);
    add_album_commands(r);
    add_smart_album_commands(r);
    add_photo_commands(r);
    add_keyword_commands(r);
    add_label_commands(r);
    add_stack_commands(r);
    add_develop_commands(r);
    add_history_commands(r);
    add_version_commands(r);
    add_crop_commands(r);
    add_geometry_commands(r);
    add_curve_commands(r);
    add_point_color_commands(r);
    add_mask_commands(r);
    add_develop_auto_commands(r);
    add_mask_effect_commands(r);
    add_activity_commands(r);
    add_memory_commands(r);
    add_naming_commands(r);
    add_organize_commands(r);
    add_export_commands(r);
    add_folder_commands(r);
    add_import_commands(r);
    // Rows kept beside their handlers take their places in the catalogue order
    // of their family.
    place_after(r, "album.createSmart", "album.create");
    // Each move relies on the ones before it: album.ruleFields can only follow album.createSmart
    // once that row has itself been moved after album.create.
    place_after(r, "album.ruleFields", "album.createSmart");
    place_after(r, "album.setRules", "album.ruleFields");
    place_after(r, "develop.targeted", "develop.adjust");
    place_after(r, "develop.autoBwMix", "develop.controls");
    place_after(r, "develop.auto", "develop.autoBwMix");
    place_after(r, "beforeAfter.", "version.update");
    place_after(r, "crop.autoStraighten", "crop.straighten");
    place_after(r, "geometry.", "crop.reset");
    // library.preferences goes in front of library.state because `before` is set.
    place_after(r, "library.preferences", "library.state", true);
    place_after(r, "library.memory", "library.toggleAutoWriteXmp");
    place_after(r, "library.buildPreviews", "library.filter");
    place_after(r, "library.previewProgress", "library.buildPreviews");
    place_after(r, "library.autoImport", "library.emptyRecentlyDeleted");
    place_after(r, "library.autoImportScan", "library.autoImport");
    place_after(r, "library.importPreview", "library.autoImportScan");
    place_after(r, "library.import", "library.importPreview");
    place_after(r, "photo.convertToDng", "photo.virtualCopy");
    place_after(r, "library.cancelPreviews", "library.previewProgress");
    place_after(r, "library.clearPreviews", "library.compact");
    // photo.smartPreview is placed after photo.virtualCopy once photo.convertToDng already sits
    // there, so it lands between them; the next three moves finish the run as virtualCopy,
    // renameTokens, smartPreview, renamePreview, rename, convertToDng.
    place_after(r, "photo.smartPreview", "photo.virtualCopy");
    place_after(r, "photo.renameTokens", "photo.smartPreview", true);
    place_after(r, "photo.renamePreview", "photo.smartPreview");
    place_after(r, "photo.rename", "photo.renamePreview");
    place_after(r, "stack.auto", "stack.collapseAll");
    return r;
  }();
  return registry;
}

const CommandSpec* find_command(std::string_view id) {
  // A linear scan in registry order, so if two rows shared an id the first would win; the pointer
  // refers into the static registry.
  for (const auto& spec : command_registry()) {
    std::string_view sid = spec.id;
    if (sid.size() == id.size() && sid == id) return &spec;
  }
  return nullptr;
}

namespace {

// The photos a command's parameters name, when they name any: its description
// says which members are photos (`ids?` a list defaulting to the selection, a
// bare `id?` one photo defaulting to the active one, `photo?` one photo).
// Nothing when no such member is given, or when it is malformed (the handler
// reports that).
std::optional<std::vector<PhotoId>> named_photos(const CommandSpec& spec, const Engine& engine, const Json& params) {
  // A null description is read as empty, so the command names no photos.
  const std::string_view text = spec.params ? spec.params : "";
  auto names = [&](std::string_view word, bool bare) {
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      // The word must start the text or follow a non-alphanumeric character, so "id?" is not
      // matched inside a longer word such as "pid?".
      const bool starts_word = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
      const char next = at + word.size() < text.size() ? text[at + word.size()] : '\0';
      // A bare word must be followed directly by ',' or '}': "{id?, value}" names a photo, while
      // "{id?: number}" does not.
      if (starts_word && (!bare || next == ',' || next == '}')) return true;
    }
    return false;
  };
  const char* given = nullptr;
  // The order of precedence is ids, then id, then photo, and a member only counts when the
  // description lists it and the parameters contain it.
  if (names("ids?", false) && member(params, "ids")) given = "ids";
  else if (names("id?", true) && member(params, "id")) given = "id";
  else if (names("photo?", false) && member(params, "photo")) given = "photo";
  if (!given) return std::nullopt;
  // The resolver sees just the named member; a `photo` value is passed under the key "id".
  const Json only = given == std::string_view("ids") ? Json{{"ids", params["ids"]}} : Json{{"id", params[given]}};
  auto named = photo_targets(engine, spec.id, only);
  // Unresolvable targets make execute fall back to the ordinary check on the selection, and the
  // handler then reports the bad member.
  if (!named) return std::nullopt;
  return std::move(named.value());
}

// A command given its photos is checked on them instead of on the selection:
// they stand in for the selection (and the first for the active photo) while
// its check runs.
std::optional<std::string> available_for(const CommandSpec& spec, Engine& engine, std::vector<PhotoId> named) {
  // The engine's active photo and selection are replaced for the check and restored in reverse
  // order afterwards; the second swap takes the original selection back out of `named`.
  const std::optional<PhotoId> active = engine.active;
  // An empty list clears the active photo for the check.
  engine.active = named.empty() ? std::nullopt : std::optional<PhotoId>(named.front());
  std::swap(engine.selection, named);
  std::optional<std::string> reason = spec.available(engine);
  std::swap(engine.selection, named);
  engine.active = active;
  return reason;
}

}  // namespace

// The handler's own return passes straight through; only an escaping exception turns into a failed
// result carrying the command's id and the exception's message, or "unknown fault" for an
// exception of another type.
CommandResult<Json> run_guarded(const CommandSpec& spec, Engine& engine, const Json& params) {
  std::string fault;
  try {
    return spec.run(engine, params);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  std::string text = std::string("`") + spec.id + "` failed unexpectedly: " + fault;
  log(LogLevel::error, "photonmill_engine::guard", text);
  return CommandError::failed(text);
}

CommandResult<Json> execute(Engine& engine, std::string_view id, const Json& received) {
  const CommandSpec* spec = find_command(id);
  if (!spec) return CommandError::unknown(std::string(id));
  // Checked before anything copies or prints the parameters: both recurse
  // once per level.
  if (json_deeper_than(received, kMaxJsonDepth))
    return CommandError::invalid(spec->id, "parameters nest deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // Only `ids` and `id` count as explicit targets here; `photo` does not.
  const bool explicit_targets = member(received, "ids") || member(received, "id");
  // With targets_skip_check and explicit targets no availability check runs at all, and the
  // handler checks the photos itself.
  if (!(spec->flags.targets_skip_check && explicit_targets)) {
    // An empty list names nothing to check: the handler answers that nothing changed.
    auto named = named_photos(*spec, engine, received);
    // With no named photos the usual check on the selection runs; an empty list gets no check;
    // otherwise the named photos are checked.
    auto reason = !named ? spec->available(engine)
                  : named->empty() ? std::nullopt
                                   : available_for(*spec, engine, std::move(*named));
    if (reason) return CommandError::unavailable(spec->id, *reason);
  }
  static const Json kNoParams = Json::object();
  // A null parameter value becomes {}; any other value, object or not, is passed on as received.
  const Json& params = received.is_null() ? kNoParams : received;

  // These snapshots are taken before the handler runs so the follow-up work can tell what it
  // changed.
  const size_t pending_before = engine.pending.size();
  const std::optional<PhotoId> active_before = engine.active;
  const bool loaded_before = active_before && engine.loaded.count(*active_before);
  const bool top_level = engine.depth == 0;

  // Nested execute calls made from inside a handler see a depth above zero and return straight
  // after their handler, so journaling, sidecars and persistence happen once, for the outermost
  // command; run_guarded catches exceptions, so the decrement always runs.
  ++engine.depth;
  CommandResult<Json> result = run_guarded(*spec, engine, params);
  --engine.depth;

  if (!top_level) return result;

  // Recorded only when there was an active photo and the command changed it.
  if (active_before && engine.active != active_before) engine.develop.previous_active = active_before;

  // The photo that was active and loaded is finalized once it is no longer active or no longer
  // loaded.
  if (loaded_before && (engine.active != active_before || !engine.loaded.count(*active_before)))
    finalize_photo(engine, *active_before);

  // Only successful journaled commands are recorded, with their parameters as received, so a null
  // stays null.
  if (result.ok() && spec->flags.journaled) engine.push_journal({spec->id, received});

  // Only changes queued by this command, those after pending_before, are marked due, but due
  // sidecars are written after every top-level command.
  if (spec->flags.makes_sidecars_due) mark_sidecars_due(engine, pending_before);
  write_due_sidecars(engine);

  // Measured after the sidecar step, so anything that step queued counts too.
  const bool queued = engine.pending.size() > pending_before;

  if (!engine.library) {
    engine.pending.clear();  // an in-memory session writes nothing
  } else {
    // A failed save is kept in save_error; a successful command becomes a not_persisted error only
    // if it queued changes, and other commands keep their result. A successful save clears the
    // message.
    Status saved = engine.library->persist(engine);
    if (!saved) {
      engine.save_error = saved.error().text;
      if (result.ok() && queued) return CommandError::not_persisted(saved.error().text);
    } else {
      engine.save_error.clear();
    }
  }
  return result;
}

Json command_list_entry(const CommandSpec& spec, const Engine& engine) {
  // Availability is checked against the current selection, not against any photos a call might
  // name.
  auto reason = spec.available(engine);
  Json j = Json::object();
  j["id"] = spec.id;
  j["label"] = spec.label;
  j["menu"] = spec.menu_path();
  j["shortcut"] = spec.shortcut ? Json(spec.shortcut) : Json(nullptr);
  j["params"] = spec.params;
  j["enabled"] = !reason.has_value();
  j["disabled_reason"] = reason ? Json(*reason) : Json(nullptr);
  return j;
}

Json command_list(const Engine& engine) {
  Json a = Json::array();
  // One entry per registry row, in registry order.
  for (const auto& spec : command_registry()) a.push_back(command_list_entry(spec, engine));
  return a;
}

}  // namespace pm
