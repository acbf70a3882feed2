// The one data-parallel loop of the core. Natively it spreads the range over
// one pool of worker threads, started on first use and sized to the hardware,
// with the calling thread taking part; in the page each module instance runs it
// on its own thread.
#pragma once

#include <cstddef>
#include <functional>

namespace pm {

// Calls body(begin, end) over disjoint chunks covering [0, count); returns when
// all are done. Chunks hold at least `grain` items. A body may call
// parallel_for itself; that inner loop runs on the body's own thread. When
// bodies throw, every chunk still runs and the first exception caught is
// rethrown here once all have returned.
void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

// Threads that share the work of one parallel_for, the caller included (1 in the page).
unsigned parallel_threads();

}  // namespace pm
