// Bringing files into the library: the review of what an import would do,
// and the import itself (decide each file, copy or move it, make its record,
// commit all new photos as one undo step).
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "engine/import/import_options.h"
#include "engine/import/import_scan.h"
#include "engine/session/command_error.h"

namespace pm {
class Engine;
}

namespace pm::import {

// "library.importPreview": one candidate row per file, nothing changed.
Json review_import(Engine& e, const std::vector<std::string>& paths, ScanLimits limits = {});

// "library.import" with checked options: the import report (with `album`
// when the photos went into one). Errors of the options end it with nothing
// changed; a file that fails is listed and the others go on.
CommandResult<Json> run_import(Engine& e, ImportOptions options, ScanLimits limits = {});

// The text of the task kind the activity list shows while an import runs.
inline constexpr const char* kImportTask = "import";

}  // namespace pm::import
