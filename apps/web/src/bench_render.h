// The render step of the performance script (?bench): until the page has its
// render jobs, the active photo of the demonstration library is rendered
// inline, from its procedural scene, with its develop settings.
#pragma once

#include <cstdint>

#include "web_app.h"

namespace pm::web {

// Renders the active photo at `long_edge` pixels (draft or full quality).
Status bench_render(const WebApp& app, uint32_t long_edge, bool draft);

}  // namespace pm::web
