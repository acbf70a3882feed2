/*
 * Renders the engine's active photo once, with the given long edge and quality, and keeps only
 * success or the error; with no active photo it fails before any rendering.
 */
#include "bench_render.h"

#include "engine/session/photo_preview.h"

namespace pm::web {

Status bench_render(const WebApp& app, uint32_t long_edge, bool draft) {
  const Engine& engine = app.engine;
  if (!engine.active) return fail("no active photo");
  pipeline::RenderRequest request;
  request.quality = draft ? pipeline::Quality::draft : pipeline::Quality::full;
  request.width = request.height = long_edge;
  auto rendered = render_demo_photo(engine, *engine.active, request);
  if (!rendered) return rendered.error();
  return {};
}

}  // namespace pm::web
