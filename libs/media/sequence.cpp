#include "media/sequence.h"

#include <atomic>

namespace pm {

uint64_t next_sequence() {
  // Render workers' thumbnail puts take numbers too; the counter is the one step they share.
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace pm
