/*
 * Renders demo photos only. render_demo_photo finds the demo scene whose file name matches the
 * photo, reads the photo's settings, generates that scene at the larger requested edge and renders
 * it as scene-referred data. render_photo_preview asks for a square draft rgb16 render of
 * kPointingPreviewEdge and turns its words into floats from 0 to 1.
 */
#include "engine/photo_preview.h"

#include <algorithm>
#include <variant>

#include "engine/commands_develop_edit.h"
#include "engine/demo.h"
#include "engine/engine.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"

namespace pm {
namespace {

int demo_scene_of(const Photo& photo) {
  for (int s = 1; s <= pipeline::kDemoSceneCount; ++s)
    if (demo_file_name(s) == photo.file_name) return s;
  return 0;
}

}  // namespace

Result<pipeline::RenderedImage> render_demo_photo(const Engine& engine, PhotoId id,
                                                  const pipeline::RenderRequest& request) {
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  const int scene = demo_scene_of(*photo);
  // A photo that matches no demo scene fails here.
  if (scene == 0) return fail("the original of \"" + photo->file_name + "\" can't be decoded in this session yet");
  auto settings = photo_settings(*photo);
  if (!settings) return fail(settings.error().text());
  auto picture = pipeline::demo_scene(scene, std::max(request.width, request.height));
  if (!picture) return fail(picture.error().text);
  pipeline::SourceDescriptor descriptor;
  // Tells render that the generated picture is scene-referred.
  descriptor.scene_referred = true;
  auto rendered = pipeline::render(picture.value(), descriptor, settings.value(), request);
  if (!rendered) return fail(rendered.error().text);
  return std::move(rendered.value());
}

Result<RgbImage> render_photo_preview(Engine& engine, PhotoId id) {
  pipeline::RenderRequest request;
  request.width = request.height = kPointingPreviewEdge;
  request.format = pipeline::PixelFormat::rgb16;
  request.quality = pipeline::Quality::draft;
  auto rendered = render_demo_photo(engine, id, request);
  if (!rendered) return rendered.error();
  // rgb16 was requested above, so the pixels are read as the uint16_t alternative.
  const auto& words = std::get<std::vector<uint16_t>>(rendered->pixels);
  RgbImage out{rendered->width, rendered->height, {}};
  out.pixels.reserve(words.size());
  // 65535 maps to 1.0 and 0 to 0.0.
  for (uint16_t w : words) out.pixels.push_back(float(w) / 65535.0f);
  return out;
}

}  // namespace pm
