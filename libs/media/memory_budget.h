// The process's memory budget and the limits that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace pm {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kDefaultMemoryBudget = 1536 * kMiB;
inline constexpr uint64_t kMinimumMemoryBudget = 64 * kMiB;

// The default budget, or the whole number of MiB above 63 that
// PHOTONMILL_MEMORY_MB holds (`value` is its text, null when unset).
uint64_t budget_from_environment(const char* value);
// The same, read from the process's environment.
uint64_t environment_budget();

// The budget of this process: the environment's until "app.memoryBudget" sets
// another (never below 64 MiB). Each library's media cache starts from it.
uint64_t process_budget();
void set_process_budget(uint64_t bytes);

struct MemoryLimits {
  uint64_t budget = 0;              // B, never below 64 MiB
  uint64_t cache_budget = 0;        // decoded sources and rendered thumbnails in memory
  uint64_t thumb_source_limit = 0;  // thumb sources alone
  uint64_t rendered_limit = 0;      // rendered thumbnails in memory
  uint64_t work_limit = 0;          // scratch memory of long operations
  uint64_t guard_limit = 0;         // the large-allocation guard of exports, within 32 bits
};
MemoryLimits memory_limits(uint64_t budget);

// What "app.memoryBudget" accepts: `mb` MiB within 64 … 1048576, as bytes.
Result<uint64_t> budget_of_mb(double mb);

}  // namespace pm
