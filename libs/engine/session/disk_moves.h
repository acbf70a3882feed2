// Photos' files moved on disk as the engine moves them: the number in
// temporary names, whether file commands can run, the catalog following
// moved files, and a commit that puts the files back when it is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/change.h"
#include "engine/session/command_error.h"
#include "files/rename_executor.h"

namespace pm {

class Engine;

// The same for the whole session, so that a leftover temporary name says
// which run made it.
uint64_t temporary_name_number();

// Availability of commands that move files: the face must lend a way to them.
std::optional<std::string> files_reachable(const Engine& e);

// Relinks every photo whose file the report moved (renamed, or stuck after a
// failure it could not be moved back from); returns how many.
size_t relink_moved(const Engine& e, const std::vector<files::RenameItem>& items, const files::RenameReport& report,
                    std::vector<Change>& changes);

// Commits the changes with the moves that take the files back; a refused
// commit puts the files back at once ("the {files} could not all be moved
// back" when that fails too).
CommandResult<void> commit_moves(Engine& e, const std::string& label, std::vector<Change> changes,
                                 const std::vector<files::RenameItem>& items, const files::RenameReport& report,
                                 std::string_view files = "moved files");

}  // namespace pm
