// Draws the first frame with Dear ImGui and runs the commands its clicks ask
// for. Where each list row was drawn is kept for "ui.widgets", so that tests
// and scripts can point at them.
#pragma once

#include "first_frame.h"

namespace pm::web {

// Between ImGui's NewFrame and Render.
void draw_first_frame(WebApp& app, double now_ms);

}  // namespace pm::web
