#include "apps/cli/session.h"

#include "engine/demo.h"

namespace pm::cli {
namespace {

class MemorySession : public Session {
 public:
  Status close(Engine&) override { return {}; }
};

}  // namespace

Result<std::unique_ptr<Session>> open_session(Engine& engine, const std::string& library, bool demo) {
  if (!library.empty())
    return fail("`--library` needs the library store, which this build doesn't have yet; use `--memory`");
  if (demo)
    if (auto seeded = seed_demo(engine); !seeded) return fail(seeded.error().text());
  engine.pending.clear();  // nothing is written in an in-memory session
  return std::unique_ptr<Session>(new MemorySession);
}

}  // namespace pm::cli
