/*
 * Builds a command error's one-line text: kinds tied to a command quote its name, not_persisted
 * adds a retry note, and detailed appends the detail in parentheses only when there is one.
 */
#include "engine/session/command_error.h"

namespace pm {

std::string CommandError::text() const {
  switch (kind) {
    case Kind::unknown_command: return "unknown command `" + id + "`";
    case Kind::unavailable: return "command `" + id + "` is not available right now: " + message;
    case Kind::invalid_params: return "invalid parameters for `" + id + "`: " + message;
    case Kind::not_persisted:
      return "saved in memory but not written to disk: " + message + "; Velkor Pellatra will retry";
    case Kind::detailed: return detail ? message + " (" + *detail + ")" : message;
    default: return message;
  }
}

}  // namespace pm
