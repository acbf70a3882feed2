// JSON as used throughout: objects keep their members in insertion order, so
// every record serialises in the member order its format defines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pm {

using Json = nlohmann::ordered_json;

// Compact one-line text, with invalid UTF-8 replaced rather than thrown on.
std::string dump_compact(const Json& j);
// Two-space indented text, one member per line.
std::string dump_pretty(const Json& j);

// A JSON number that is a whole number fitting u64 (also 3.0); nothing otherwise.
std::optional<uint64_t> as_u64(const Json& j);
std::optional<int64_t> as_i64(const Json& j);
// A finite number of any kind.
std::optional<double> as_number(const Json& j);

// Member lookup that treats a missing member and null alike.
const Json* member(const Json& obj, const char* name);

}  // namespace pm
