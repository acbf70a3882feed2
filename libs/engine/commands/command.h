// The engine registry: every engine command as a static descriptor, looked up
// by identifier and run through one wrapper (availability, fault guard, nesting,
// command journal, persistence).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/engine.h"

namespace pm {

// Decides whether a command can run now: nothing, or the reason it can't.
using AvailableFn = std::optional<std::string> (*)(const Engine&);
using HandlerFn = CommandResult<Json> (*)(Engine&, const Json& params);

// What the wrapper does around a handler besides running it.
struct CommandFlags {
  bool journaled = true;  // a success is recorded in the command journal
  // Photos named by `ids` or `id` are checked by the handler rather than
  // against the command's availability.
  bool targets_skip_check = false;
  // With automatic XMP writing on, the photos it changes get their sidecars written.
  bool makes_sidecars_due = true;
};
// A change to the library: journaled.
inline constexpr CommandFlags kJournaled{};
// A read: nothing to journal.
inline constexpr CommandFlags kQuery{.journaled = false};
// A journaled change whose handler checks the photos it is given itself.
inline constexpr CommandFlags kHandlerChecksTargets{.targets_skip_check = true};
// A journaled change that came from the sidecars themselves: they are not made due.
inline constexpr CommandFlags kFromSidecars{.makes_sidecars_due = false};

struct CommandSpec {
  const char* id;
  const char* label;
  const char* shortcut;  // nullptr when none
  const char* menu;      // path with ">" between levels (a name may hold "/"); "" when in no menu
  const char* params;
  AvailableFn available;
  HandlerFn run;
  CommandFlags flags = kJournaled;

  std::vector<std::string> menu_path() const;
};

// Shared availability checks.
namespace available {
std::optional<std::string> always(const Engine&);
std::optional<std::string> photo_selected(const Engine&);     // "no photo selected"
std::optional<std::string> photos_selected(const Engine&);    // "no photos selected"
std::optional<std::string> stacked_selected(const Engine&);   // "no stacked photo selected"
std::optional<std::string> stacks_exist(const Engine&);       // "no stacks"
std::optional<std::string> library_photos_selected(const Engine&);
std::optional<std::string> can_undo(const Engine&);
std::optional<std::string> can_redo(const Engine&);
std::optional<std::string> library_open(const Engine&);
}  // namespace available

inline constexpr const char* kOnlyLocalPhotos =
    "only Local photos: albums hold library photos (Add to My Photos first)";

const std::vector<CommandSpec>& command_registry();
const CommandSpec* find_command(std::string_view id);

// Runs a command by identifier; `params` null is the same as {}.
CommandResult<Json> execute(Engine& engine, std::string_view id, const Json& params);

// Calls a handler inside the fault guard: an unexpected fault becomes the error
// "`{id}` failed unexpectedly: {message}", logged under photonmill_engine::guard.
CommandResult<Json> run_guarded(const CommandSpec& spec, Engine& engine, const Json& params);

// The command list entry of an engine command.
Json command_list_entry(const CommandSpec& spec, const Engine& engine);
Json command_list(const Engine& engine);

// Family tables, in registry order.
void add_edit_commands(std::vector<CommandSpec>& out);
void add_catalog_commands(std::vector<CommandSpec>& out);
void add_library_commands(std::vector<CommandSpec>& out);
void add_view_commands(std::vector<CommandSpec>& out);
void add_filter_commands(std::vector<CommandSpec>& out);
void add_album_commands(std::vector<CommandSpec>& out);
void add_smart_album_commands(std::vector<CommandSpec>& out);
void add_photo_commands(std::vector<CommandSpec>& out);
void add_keyword_commands(std::vector<CommandSpec>& out);
void add_label_commands(std::vector<CommandSpec>& out);
void add_stack_commands(std::vector<CommandSpec>& out);
void add_develop_commands(std::vector<CommandSpec>& out);
void add_history_commands(std::vector<CommandSpec>& out);
void add_develop_auto_commands(std::vector<CommandSpec>& out);
void add_geometry_commands(std::vector<CommandSpec>& out);
void add_version_commands(std::vector<CommandSpec>& out);
void add_crop_commands(std::vector<CommandSpec>& out);
void add_activity_commands(std::vector<CommandSpec>& out);
void add_memory_commands(std::vector<CommandSpec>& out);
void add_export_commands(std::vector<CommandSpec>& out);
void add_folder_commands(std::vector<CommandSpec>& out);
void add_import_commands(std::vector<CommandSpec>& out);
void add_curve_commands(std::vector<CommandSpec>& out);
void add_mask_effect_commands(std::vector<CommandSpec>& out);
void add_point_color_commands(std::vector<CommandSpec>& out);
void add_mask_commands(std::vector<CommandSpec>& out);
void add_preview_commands(std::vector<CommandSpec>& out);
void add_naming_commands(std::vector<CommandSpec>& out);
void add_organize_commands(std::vector<CommandSpec>& out);

}  // namespace pm
