// The one data-parallel loop of the core. Natively it spreads the range over
// hardware threads; in the page each module instance runs it on its own thread.
#pragma once

#include <cstddef>
#include <functional>

namespace pm {

// Calls body(begin, end) over disjoint chunks covering [0, count); returns when
// all are done. Chunks hold at least `grain` items.
void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

// Worker threads used by parallel_for (1 in the page).
unsigned parallel_threads();

}  // namespace pm
