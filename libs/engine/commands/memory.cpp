// What the caches hold and the memory budget they share.
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "media/memory_budget.h"

namespace pm {
namespace {

CommandResult<Json> library_memory(Engine& e, const Json&) { return to_json(memory_report(e)); }

// With no `mb` this only reports. With `mb`, the new budget goes to the process-wide budget, to
// the media cache and, when planes exist, to the planes' work cache. The report is then built
// after these calls.
CommandResult<Json> app_memoryBudget(Engine& e, const Json& p) {
  Params params("app.memoryBudget", p);
  if (params.has("mb")) {
    const Json& mb = p["mb"];
    // A non-number `mb` is rejected before conversion. Range errors for numbers come from
    // budget_of_mb's own text.
    if (!mb.is_number()) return params.invalid("mb must be 64..1048576");
    auto bytes = budget_of_mb(mb.get<double>());
    if (!bytes) return params.invalid(bytes.error().text);
    set_process_budget(*bytes);
    e.media.set_budget(*bytes);
    // The limit is read after media.set_budget, so the planes' cache takes the work limit of the
    // budget just set.
    if (e.planes) e.planes->context.cache.set_max_bytes(e.media.limits().work_limit);
  }
  return to_json(memory_report(e));
}

}  // namespace

void add_memory_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"library.memory", "Memory Usage", nullptr, "", R"pm({} — bytes held by each cache (decoded sources, rendered previews, GPU buffers; heap when instrumented))pm", available::always, library_memory, kQuery},
    {"app.memoryBudget", "Memory Budget", nullptr, "", R"pm({mb?: number} — set the memory budget shared by the caches (default 1536 MB); returns the report)pm", available::always, app_memoryBudget, kQuery},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
