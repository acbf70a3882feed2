// Helpers shared by the curve and point-colour commands.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "develop/settings.h"
#include "engine/session/engine.h"

namespace pm {

// Changes the develop record of `id` (else the active photo) as one History
// step labelled `label` (which `edit` may change); `edit` returns the reply.
using PhotoEdit = std::function<CommandResult<Json>(develop::DevelopSettings&, std::string& label)>;
CommandResult<Json> edit_active_photo(Engine& e, std::string_view command, const Json& params, std::string label,
                                      const PhotoEdit& edit);

// The rendered preview of the photo the command acts on (its `id`, else the
// active photo), or why there is none.
CommandResult<RgbImage> photo_preview(Engine& e, std::string_view command, const Json& params);

// The rendered colour under the params' normalised `x`, `y` on the photo the
// command edits (for the point pickers).
CommandResult<std::array<float, 3>> sample_photo_at(Engine& e, std::string_view command, const Json& params);

// A number member that must be present and finite.
CommandResult<double> required_number(std::string_view command, const Json& params, const char* name);

}  // namespace pm
