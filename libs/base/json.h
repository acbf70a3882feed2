// JSON as used throughout: objects keep their members in insertion order, so
// every record serialises in the member order its format defines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Parses JSON text in time linear in its size, also for objects with very many
// members (Json::parse checks every new member against the earlier ones). A
// member given twice is kept twice; lookups find the first. Throws
// Json::parse_error like Json::parse.
Json parse_large(std::string_view text);

// As above, but each member of the object at `path` (keys from the root) is
// handed to `take` as soon as it is complete instead of being kept, so a
// large collection can be converted member by member without holding the
// whole document. The object itself stays, empty.
struct MemberStream {
  std::vector<std::string> path;
  std::function<void(std::string key, Json value)> take;
};
Json parse_large(std::string_view text, const MemberStream& stream);

// Appends a member without looking for an existing one of that name: for
// building large objects whose keys are known to be distinct.
void append_member(Json& object, std::string key, Json value);

// Member lookup that treats a missing member and null alike.
const Json* member(const Json& obj, const char* name);

}  // namespace pm
