// The library's view state as kept in "view.json": source, browsed folder,
// library folder, sort (with its shuffle seed) and selection with the active photo.
#pragma once

#include <string>
#include <string_view>

#include "engine/session/engine.h"

namespace pm {

// The file's text: pretty-printed, one member per line, two-space indents.
std::string view_file_text(const Engine& engine);

// Restores the view state from the file's text; a missing member keeps its
// default. Fails on text that isn't a view file (also on a member given twice,
// "duplicate field `{name}`").
Status read_view_file(Engine& engine, std::string_view text);

}  // namespace pm
