// What the caches hold against the budget ("library.memory", "app.memoryBudget").
#pragma once

#include <cstdint>
#include <optional>

#include "base/json.h"

namespace pm {

struct Usage {
  uint64_t count = 0, bytes = 0;
};

struct GpuUsage {
  uint64_t allocated = 0, pooled = 0, retired = 0;
};

struct HeapUsage {
  uint64_t current = 0, peak = 0;
};

struct MemoryReport {
  Usage thumb_sources, preview_sources, full_source, rendered;
  uint64_t engine_bytes = 0;  // the four byte counts together
  GpuUsage gpu;
  uint64_t budget = 0, cache_budget = 0;
  uint64_t work_bytes = 0, work_limit = 0;
  std::optional<HeapUsage> heap;  // only in builds that count heap use
};

// Members in the report's order, lower camel case.
Json to_json(const MemoryReport& report);

}  // namespace pm
