// Opening and closing what the command line works on: an in-memory session or
// a library folder.
#pragma once

#include <memory>
#include <string>

#include "engine/session/engine.h"

namespace pm::cli {

class Session {
 public:
  virtual ~Session() = default;
  virtual Status close(Engine& engine) = 0;
};

// An empty `library` is an in-memory session. `demo` seeds the demonstration set
// into a session or library created by this open.
Result<std::unique_ptr<Session>> open_session(Engine& engine, const std::string& library, bool demo);

}  // namespace pm::cli
