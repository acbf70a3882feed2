// Reading command parameters with the shared error texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/model.h"
#include "engine/session/command_error.h"

namespace pm {

class Engine;

// Reads members of one command's parameter object; every error is an
// InvalidParams naming the command.
class Params {
 public:
  Params(std::string_view command, const Json& params) : id_(command), p_(params) {}

  const Json& json() const { return p_; }
  bool has(const char* name) const;  // present and not null

  CommandResult<uint64_t> id(const char* name) const;  // a photo, album or stack identifier
  CommandResult<std::optional<uint64_t>> opt_id(const char* name) const;
  CommandResult<std::string> text(const char* name) const;
  CommandResult<std::optional<std::string>> opt_text(const char* name) const;
  CommandResult<std::optional<bool>> opt_bool(const char* name) const;
  CommandResult<std::optional<int64_t>> opt_int(const char* name) const;
  CommandResult<std::optional<std::vector<std::string>>> opt_texts(const char* name) const;

  CommandError invalid(std::string message) const { return CommandError::invalid(std::string(id_), std::move(message)); }

 private:
  // A missing or null member is empty; a wrongly typed one is invalid, in the
  // shared member reader's words.
  template <class T>
  CommandResult<std::optional<T>> optional_member(const char* name) const;
  template <class T>
  CommandResult<T> required_member(const char* name) const;

  std::string_view id_;
  const Json& p_;
};

// The photos a command acts on: `ids`, else `id`, else the selection.
CommandResult<std::vector<PhotoId>> photo_targets(const Engine& engine, std::string_view command, const Json& params);
// The one photo a command acts on: `id`, else the active photo.
CommandResult<PhotoId> active_target(const Engine& engine, std::string_view command, const Json& params);

}  // namespace pm
