#include "engine/commands/params.h"

#include <unordered_set>

#include "engine/session/engine.h"

namespace pm {

bool Params::has(const char* name) const { return member(p_, name) != nullptr; }

CommandResult<uint64_t> Params::id(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return invalid(std::string("missing `") + name + "`");
  auto x = as_u64(*v);
  if (!x) return invalid(std::string("`") + name + "` must be a whole number");
  return *x;
}

CommandResult<std::optional<uint64_t>> Params::opt_id(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return std::optional<uint64_t>();
  auto x = as_u64(*v);
  if (!x) return invalid(std::string("`") + name + "` must be a whole number");
  return std::optional<uint64_t>(*x);
}

CommandResult<std::string> Params::text(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return invalid(std::string("missing `") + name + "`");
  if (!v->is_string()) return invalid(std::string("`") + name + "` must be a text");
  return v->get<std::string>();
}

CommandResult<std::optional<std::string>> Params::opt_text(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return invalid(std::string("`") + name + "` must be a text");
  return std::optional<std::string>(v->get<std::string>());
}

CommandResult<std::optional<bool>> Params::opt_bool(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return invalid(std::string("`") + name + "` must be true or false");
  return std::optional<bool>(v->get<bool>());
}

CommandResult<std::optional<int64_t>> Params::opt_int(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return std::optional<int64_t>();
  auto x = as_i64(*v);
  if (!x) return invalid(std::string("`") + name + "` must be a whole number");
  return std::optional<int64_t>(*x);
}

CommandResult<std::optional<std::vector<std::string>>> Params::opt_texts(const char* name) const {
  const Json* v = member(p_, name);
  if (!v) return std::optional<std::vector<std::string>>();
  if (!v->is_array()) return invalid(std::string("`") + name + "` must be a list of texts");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) return invalid(std::string("`") + name + "` must be a list of texts");
    out.push_back(e.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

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
  if (engine.selection.empty() && engine.active) return std::vector<PhotoId>{*engine.active};
  return engine.selection;
}

CommandResult<PhotoId> active_target(const Engine& engine, std::string_view command, const Json& params) {
  if (const Json* id = member(params, "id")) {
    auto x = as_u64(*id);
    if (!x) return CommandError::invalid(std::string(command), "`id` must be a photo id (a whole number)");
    return *x;
  }
  if (!engine.active) return CommandError::failed("no active photo");
  return *engine.active;
}

}  // namespace pm
