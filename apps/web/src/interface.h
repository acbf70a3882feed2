// Dear ImGui on the page's canvas: the WebGL 2 context, the font atlas, and our
// own glue from the browser's input events (through Emscripten's html5 bindings)
// to ImGui's input state. One interface per page.
#pragma once

#include <string>

#include "base/result.h"

namespace pm::web {

// Creates the WebGL 2 context on the canvas `selector` ("#photonmill_canvas"),
// starts ImGui with the OpenGL ES 3 renderer and installs the event handlers.
// A non-empty `chinese_font` (the page's Simplified Chinese face) is merged into
// the font atlas; one that cannot be read is left out with a warning.
Status start_interface(const std::string& selector, std::string chinese_font);

// Sizes the canvas to its CSS box at the device pixel ratio, hands the input
// gathered since the last frame to ImGui and begins its frame.
void begin_interface_frame(double now_ms);

// Paints what the frame built.
void paint_interface_frame();

}  // namespace pm::web
