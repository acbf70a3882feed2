/*
 * Reads typed members out of a command's JSON parameters and works out which photos a command acts
 * on. Each typed getter goes through optional_member, which uses the shared member reader with
 * strict faults. A value read is returned; a read fault becomes InvalidParams naming the command;
 * anything else is empty. required_member turns empty into a "missing `name`" error. photo_targets
 * and active_target use explicit `ids` or `id` first, and only then fall back to the session's
 * selection or active photo.
 */
#include "engine/commands/params.h"

#include <unordered_set>

#include "base/json_member.h"
#include "engine/session/engine.h"

namespace pm {

bool Params::has(const char* name) const { return member(p_, name) != nullptr; }

template <class T>
CommandResult<std::optional<T>> Params::optional_member(const char* name) const {
  ReadFaults faults = ReadFaults::strict();
  MemberReader reader(p_, faults, "");
  T value{};
  // When reading fails, the reader's status separates a real fault, such as a wrong type, from a
  // member that is simply absent.
  if (reader.read(name, value)) return std::optional<T>(std::move(value));
  if (Status s = reader.status(); !s) return invalid(s.error().text);
  return std::optional<T>();
}

template <class T>
CommandResult<T> Params::required_member(const char* name) const {
  auto v = optional_member<T>(name);
  if (!v) return v.error();
  if (!v.value()) return invalid(std::string("missing `") + name + "`");
  return std::move(*v.value());
}

CommandResult<uint64_t> Params::id(const char* name) const { return required_member<uint64_t>(name); }
CommandResult<std::optional<uint64_t>> Params::opt_id(const char* name) const {
  return optional_member<uint64_t>(name);
}
CommandResult<std::string> Params::text(const char* name) const { return required_member<std::string>(name); }
CommandResult<std::optional<std::string>> Params::opt_text(const char* name) const {
  return optional_member<std::string>(name);
}
CommandResult<std::optional<bool>> Params::opt_bool(const char* name) const { return optional_member<bool>(name); }
CommandResult<std::optional<int64_t>> Params::opt_int(const char* name) const {
  return optional_member<int64_t>(name);
}
CommandResult<std::optional<std::vector<std::string>>> Params::opt_texts(const char* name) const {
  return optional_member<std::vector<std::string>>(name);
}

// With `ids`, order of first appearance is kept and repeats are dropped, so [3,5,3] gives [3,5]. A
// non-array or any element that is not a whole number rejects the whole list. An empty array gives
// no targets.
CommandResult<std::vector<PhotoId>> photo_targets(const Engine& engine, std::string_view command, const Json& params) {
  if (const Json* ids = member(params, "ids")) {
    // A photo named twice is one target: counts count photos, and no edit is
    // made twice.
    std::vector<PhotoId> out;
    std::unordered_set<PhotoId> seen;
    bool ok = ids->is_array();
    if (ok)
      for (const auto& e : *ids) {
        auto x = as_u64(e);
        if (!x) {
          ok = false;
          break;
        }
        if (seen.insert(*x).second) out.push_back(*x);
      }
    if (!ok) return CommandError::invalid(std::string(command), "`ids` must be photo ids (whole numbers)");
    return out;
  }
  if (const Json* id = member(params, "id")) {
    auto x = as_u64(*id);
    if (!x) return CommandError::invalid(std::string(command), "`id` must be photo ids (whole numbers)");
    return std::vector<PhotoId>{*x};
  }
  // An empty selection falls back to the active photo. With neither, the result is an empty list;
  // checking for that is left to the caller.
  if (engine.selection.empty() && engine.active) return std::vector<PhotoId>{*engine.active};
  return engine.selection;
}

CommandResult<PhotoId> active_target(const Engine& engine, std::string_view command, const Json& params) {
  if (const Json* id = member(params, "id")) {
    auto x = as_u64(*id);
    if (!x) return CommandError::invalid(std::string(command), "`id` must be a photo id (a whole number)");
    return *x;
  }
  // The command fails, rather than reporting invalid params, because nothing in the parameters was
  // wrong.
  if (!engine.active) return CommandError::failed("no active photo");
  return *engine.active;
}

}  // namespace pm
