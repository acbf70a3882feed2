#include "engine/session/photo_preview.h"

#include <algorithm>
#include <variant>

#include "engine/commands/develop_edit.h"
#include "engine/demo/demo.h"
#include "engine/session/engine.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"
#include "source/render_input.h"

namespace pm {
namespace {

int demo_scene_of(const Photo& photo) {
  for (int s = 1; s <= pipeline::kDemoSceneCount; ++s)
    if (demo_file_name(s) == photo.file_name) return s;
  return 0;
}

// The demonstration photo's scene and settings.
struct DemoPhoto {
  int scene = 0;
  develop::DevelopSettings settings;
};

Result<DemoPhoto> demo_photo(const Engine& engine, PhotoId id) {
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  const int scene = demo_scene_of(*photo);
  if (scene == 0) return fail("the original of \"" + photo->file_name + "\" can't be decoded in this session yet");
  auto settings = photo_settings(*photo);
  if (!settings) return fail(settings.error().text());
  return DemoPhoto{scene, std::move(settings.value())};
}

// The scene as the photo source gives a picture to the render: scene-referred
// light, upright, with no camera white of its own.
Result<RenderInput> demo_render_input(int scene, uint32_t long_edge) {
  auto scene_picture = pipeline::demo_scene(scene, long_edge);
  if (!scene_picture) return fail(scene_picture.error().text);
  SourcePicture source;
  source.scene_referred = true;
  source.picture.width = uint32_t(scene_picture->width);
  source.picture.height = uint32_t(scene_picture->height);
  source.picture.rgb = std::move(scene_picture->pixels);
  return render_input(std::move(source));
}

}  // namespace

Result<WorkingView> photo_working_view(const Engine& engine, PhotoId id, uint32_t long_edge) {
  auto demo = demo_photo(engine, id);
  if (!demo) return demo.error();
  auto input = demo_render_input(demo->scene, long_edge);
  if (!input) return input.error();
  WorkingView view;
  view.image = std::move(input->image);
  view.white_balance = input->descriptor.white_balance;
  const WhiteBalanceSettings wb = pipeline::white_balance_settings(demo->settings.wb);
  view.current = effective_white_balance(view.white_balance, wb);
  if (const auto m = white_balance_correction(view.white_balance, wb)) {
    for (size_t i = 0; i + 2 < view.image.pixels.size(); i += 3) {
      float* px = view.image.pixels.data() + i;
      const Vec3 v = mul(*m, Vec3{px[0], px[1], px[2]});
      for (int c = 0; c < 3; ++c) px[c] = float(v[c]);
    }
  }
  return view;
}

Result<pipeline::RenderedImage> render_demo_photo(const Engine& engine, PhotoId id,
                                                  const pipeline::RenderRequest& request) {
  auto demo = demo_photo(engine, id);
  if (!demo) return demo.error();
  auto input = demo_render_input(demo->scene, std::max(request.width, request.height));
  if (!input) return input.error();
  auto rendered = pipeline::render(input->image, input->descriptor, demo->settings, request);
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
  const auto& words = std::get<std::vector<uint16_t>>(rendered->pixels);
  RgbImage out{rendered->width, rendered->height, {}};
  out.pixels.reserve(words.size());
  for (uint16_t w : words) out.pixels.push_back(float(w) / 65535.0f);
  return out;
}

}  // namespace pm
