// Where the engine's changes are written: the open library, if any.
#pragma once

#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace pm {

class Engine;

// What an open library provides to the engine; absent in an in-memory session.
class LibraryHooks {
 public:
  virtual ~LibraryHooks() = default;
  // Writes the pending changes (and whatever else is due) after a top-level command.
  virtual Status persist(Engine& engine) = 0;
  // The `persistence` (and `load`) members of "library.info".
  virtual Json info(const Engine& engine) const = 0;
  // "library.compact".
  virtual Status compact(Engine& engine) = 0;
  // Side files changed by a command (e.g. the library preferences).
  virtual void preferences_changed(Engine&) {}
};

struct PersistenceState {
  std::unique_ptr<LibraryHooks> library;
  std::string save_error;  // the last persisting failure, kept for the status surfaces
};

}  // namespace pm
