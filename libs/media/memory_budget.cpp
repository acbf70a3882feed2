/*
 * Derives memory budgets. The budget comes from the PHOTONMILL_MEMORY_MB text or from a setting in
 * MiB. It is cached for the process in an atomic that the first read fills from the environment,
 * and `memory_limits` splits it into the per-cache limits.
 */
#include "media/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace pm {
namespace {

// 1048576 MiB is 1 TiB, the highest setting `budget_of_mb` accepts.
constexpr uint64_t kMaxBudgetMb = 1048576;

// Zero until first read; render threads only read it.
std::atomic<uint64_t> g_budget{0};

}  // namespace

uint64_t budget_from_environment(const char* value) {
  if (!value || !*value) return kDefaultMemoryBudget;
  uint64_t mb = 0;
  for (const char* c = value; *c; ++c) {
    // Any non-digit, such as a sign, space or decimal point, gives the default.
    if (*c < '0' || *c > '9') return kDefaultMemoryBudget;
    mb = mb * 10 + uint64_t(*c - '0');
    // Above what the bytes can hold it is no budget at all.
    if (mb > std::numeric_limits<uint64_t>::max() / kMiB / 10) return kDefaultMemoryBudget;
  }
  // Example: "2048" gives 2 GiB, while "32" gives the default 1536 MiB.
  return mb > 63 ? mb * kMiB : kDefaultMemoryBudget;
}

uint64_t environment_budget() { return budget_from_environment(std::getenv("PHOTONMILL_MEMORY_MB")); }

uint64_t process_budget() {
  uint64_t b = g_budget.load();
  if (b == 0) {
    b = environment_budget();
    g_budget.store(b);
  }
  return b;
}

void set_process_budget(uint64_t bytes) { g_budget.store(std::max(bytes, kMinimumMemoryBudget)); }

MemoryLimits memory_limits(uint64_t budget) {
  MemoryLimits l;
  l.budget = std::max(budget, kMinimumMemoryBudget);
  // Worked example with 1536 MiB: a cache budget of 768 MiB, thumbs min(768, 384) = 384 MiB,
  // rendered min(192, 128) = 128 MiB, work 384 MiB, guard 3072 MiB.
  l.cache_budget = l.budget / 2;
  l.thumb_source_limit = std::min(l.budget / 2, 384 * kMiB);
  l.rendered_limit = std::min(l.budget / 8, 128 * kMiB);
  l.work_limit = l.budget / 4;
  const uint64_t max32 = std::numeric_limits<uint32_t>::max();
  // Doubling is used only while it fits in 32 bits; above half of that range the guard stays at
  // the 32-bit maximum.
  l.guard_limit = l.budget > max32 / 2 ? max32 : 2 * l.budget;
  return l;
}

Result<uint64_t> budget_of_mb(double mb) {
  // The negated range test also rejects NaN.
  if (!(mb >= 64 && mb <= double(kMaxBudgetMb))) return fail("mb must be 64..1048576");
  // A fractional MiB count is truncated to whole bytes.
  return uint64_t(mb * double(kMiB));
}

}  // namespace pm
