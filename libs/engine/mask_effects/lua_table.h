// A small reader of the Lua table assignments Lightroom Classic templates are
// written as ("s = { title = "…", value = { … } }"): strings with escapes,
// numbers (also hexadecimal and negative), booleans, nil and nested tables.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace pm::effects {

inline constexpr int kMaxLuaNesting = 32;
inline constexpr size_t kMaxLuaBytes = 4 << 20;

// The assigned table as JSON: a table of only positional values becomes a
// list, any other an object (positional values under "1", "2", …); nil
// becomes null. Errors end in " at byte {}" (0-based offset).
Result<Json> read_lua_table(std::string_view text);

// The text with every byte that doesn't begin a well-formed UTF-8 sequence
// replaced by U+FFFD: names from templates and archives are stored and looked
// up as JSON text, which must be UTF-8.
std::string with_valid_utf8(std::string_view s);

}  // namespace pm::effects
