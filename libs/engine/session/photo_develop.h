// A photo's develop settings as its record holds them: read from the stored
// form, the facts the controls need, the state a reset returns to, and the
// `edited` time new settings give.
#pragma once

#include <optional>
#include <string>

#include "catalog/model.h"
#include "develop/controls.h"
#include "develop/settings.h"
#include "engine/session/command_error.h"

namespace pm {

// A photo's develop record, read from its stored form.
CommandResult<develop::DevelopSettings> photo_settings(const Photo& p);
// What setting controls needs to know about a photo.
develop::PhotoFacts photo_facts(const Photo& p);
// The settings a photo returns to on reset: its import look, else the defaults
// of a new photo; always on the current process.
CommandResult<develop::DevelopSettings> import_state(const Photo& p);

// The `edited` time a photo gets with new settings: now, or nothing when the
// settings are the photo's starting state (reset to its import look or the
// defaults), so that a reset photo counts as unedited everywhere.
std::optional<std::string> edit_time(const Photo& p, const develop::DevelopSettings& s);
std::optional<std::string> edit_time(const Photo& p, const DevelopRecord& stored);

}  // namespace pm
