// The error of a command: a tagged value that displays as one line.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace pm {

struct CommandError {
  enum class Kind {
    unknown_command,
    unavailable,
    invalid_params,
    not_persisted,
    detailed,
    failed,
    not_found,
    conflict,
    refused,
    storage,
  };
  Kind kind = Kind::failed;
  std::string id;       // unknown_command, unavailable, invalid_params
  std::string message;  // the reason, message or text
  std::optional<std::string> detail;

  static CommandError unknown(std::string id) { return {Kind::unknown_command, std::move(id), {}, {}}; }
  static CommandError unavailable(std::string id, std::string reason) {
    return {Kind::unavailable, std::move(id), std::move(reason), {}};
  }
  static CommandError invalid(std::string id, std::string message) {
    return {Kind::invalid_params, std::move(id), std::move(message), {}};
  }
  static CommandError not_persisted(std::string message) { return {Kind::not_persisted, {}, std::move(message), {}}; }
  static CommandError failed(std::string message) { return {Kind::failed, {}, std::move(message), {}}; }
  static CommandError detailed(std::string message, std::optional<std::string> detail) {
    return {Kind::detailed, {}, std::move(message), std::move(detail)};
  }
  static CommandError of(Kind kind, std::string message) { return {kind, {}, std::move(message), {}}; }

  // The one-line display text.
  std::string text() const;
  // The number the interface uses to choose how to show it.
  int kind_number() const { return static_cast<int>(kind); }
};

template <class T>
using CommandResult = Result<T, CommandError>;

}  // namespace pm
