// The import members of "library.preferences" (develop and metadata defaults
// for new photos), kept beside the import commands.
#pragma once

#include "base/json.h"
#include "engine/session/engine.h"

namespace pm {

// Applies `import` and `camera` of the parameters; true when anything changed.
CommandResult<bool> apply_import_preferences(Engine& e, const Json& params);

}  // namespace pm
