// Reading JSON text that comes from outside the program: command parameters,
// library files, files the user names.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace pm {

// The deepest nesting of arrays and objects read from outside text. Copying,
// comparing and printing a value recurse once per level, so deeper text is
// refused while it is read, before any of it is built (parse_large refuses it
// too). The deepest real input is a smart album's rules (32 groups of three
// levels each) inside a file.
inline constexpr size_t kMaxJsonDepth = 128;

// Parses outside JSON text; never throws. Every reader error — bad syntax, a
// number out of range, nesting deeper than kMaxJsonDepth — is an Error with the
// reader's message. A member given twice keeps its last value, as in
// Json::parse.
Result<Json> parse_json(std::string_view text);

// Whether a value nests arrays and objects deeper than `max_depth` (a scalar
// is depth 0). Walks the value without recursing.
bool json_deeper_than(const Json& j, size_t max_depth);

}  // namespace pm
