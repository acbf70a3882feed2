// The demonstration set a new library starts with when it is opened by the page.
#pragma once

#include "engine/session/engine.h"

namespace pm {

inline constexpr int kDemoScenes = 24;

// The file name of a demonstration scene ("PM01207.JPG" for scene 1).
std::string demo_file_name(int scene);

// Adds the 24 demonstration photos and their albums to an empty catalog. The
// changes are queued for the journal; they are not an undo step.
CommandResult<void> seed_demo(Engine& engine);

}  // namespace pm
