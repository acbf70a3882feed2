// Render workers as native threads: each thread takes one job text at a time,
// reads and renders it as a page worker would, and keeps its last source
// decoded for the next job on it. Native builds only.
#pragma once

#include <memory>

#include "workers/render_pool.h"

namespace pm {

// `read` is called from the worker threads and must be safe to call from
// several at once.
std::unique_ptr<Transport> make_thread_transport(ReadOriginal read);

}  // namespace pm
