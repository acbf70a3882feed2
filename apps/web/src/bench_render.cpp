#include "bench_render.h"

#include "engine/commands_develop_edit.h"
#include "engine/demo.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"

namespace pm::web {

Status bench_render(const WebApp& app, uint32_t long_edge, bool draft) {
  const Engine& engine = app.engine;
  if (!engine.active) return fail("no active photo");
  const Photo* photo = engine.catalog.photo(*engine.active);
  if (!photo) return fail("no active photo");
  int scene = 0;
  for (int s = 1; s <= 24 && scene == 0; ++s)
    if (demo_file_name(s) == photo->file_name) scene = s;
  if (scene == 0) return fail("the page renders only the demonstration photos so far");
  auto settings = photo_settings(*photo);
  if (!settings) return fail(settings.error().text());
  auto picture = pipeline::demo_scene(scene, long_edge);
  if (!picture) return fail(picture.error().text);
  pipeline::SourceDescriptor descriptor;
  descriptor.scene_referred = true;
  pipeline::RenderRequest request;
  request.quality = draft ? pipeline::Quality::draft : pipeline::Quality::full;
  request.width = request.height = long_edge;
  auto rendered = pipeline::render(picture.value(), descriptor, settings.value(), request);
  if (!rendered) return fail(rendered.error().text);
  return {};
}

}  // namespace pm::web
