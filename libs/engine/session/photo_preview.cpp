/*
 * Renders catalog photos for the engine: photo_picture chooses the starting picture, a built-in
 * demonstration scene generated at the requested size or the photo's decoded preview source read
 * at kPointingPreviewEdge, with its parsed settings. render_photo renders demo scenes directly and
 * file sources through engine.planes, a render context kept between calls and rebuilt only when
 * the photo or its source object changes. The preview and working-view helpers build on these,
 * converting the output to float RGB or applying a white balance correction.
 */
#include "engine/session/photo_preview.h"

#include <algorithm>
#include <variant>

#include "engine/demo/demo.h"
#include "engine/session/engine.h"
#include "engine/session/photo_develop.h"
#include "engine/session/photo_source.h"
#include "media/fit.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"
#include "source/render_input.h"

namespace pm {
namespace {

// By the photo's source, never its name: a camera file may well be called
// like a demonstration photo.
int demo_scene_of(const Photo& photo) {
  if (photo.source.type != Source::Type::demo) return 0;
  // Scene numbers outside 1..kDemoSceneCount give 0, which callers take as no demonstration photo.
  return photo.source.scene >= 1 && photo.source.scene <= pipeline::kDemoSceneCount ? int(photo.source.scene) : 0;
}

// The picture a render of the photo starts from: the demonstration scene, or
// the photo's preview source (held alive by `source`), and its settings.
struct PhotoPicture {
  std::shared_ptr<const DecodedSource> source;
  RenderInput scene;
  develop::DevelopSettings settings;
  // A file source wins when set; `scene` only serves demonstration photos.
  const RenderInput& input() const { return source ? source->input : scene; }
};

// Files are read at the pointing edge whatever the caller's size, so that every
// pointing command and measurement reads the same cached preview.
Result<PhotoPicture> photo_picture(Engine& engine, PhotoId id, uint32_t long_edge) {
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  auto settings = photo_settings(*photo);
  if (!settings) return fail(settings.error().text());
  PhotoPicture out;
  out.settings = std::move(settings.value());
  // Scenes are generated at the asked long edge, unlike file sources.
  if (const int scene = demo_scene_of(*photo)) {
    auto input = demo_render_input(scene, long_edge);
    if (!input) return input.error();
    out.scene = std::move(input.value());
    return out;
  }
  auto source = load_photo_source(engine, id, SourceLevel::preview, kPointingPreviewEdge);
  if (!source) return source.error();
  out.source = std::move(source.value());
  return out;
}

// The input's plane upright at the long edge (a raw's is stored as the camera
// wrote it).
RgbImage upright_plane(const RenderInput& input, uint32_t long_edge) {
  WorkingPicture picture;
  picture.width = uint32_t(input.image.width);
  picture.height = uint32_t(input.image.height);
  picture.rgb = input.image.pixels;
  picture = fit_long_edge(std::move(picture), long_edge);
  // Fitting comes first so the turn works on the smaller plane; values below 2 leave the plane as
  // stored.
  if (input.descriptor.file_orientation >= 2) picture = upright(picture, input.descriptor.file_orientation);
  return RgbImage{picture.width, picture.height, std::move(picture.rgb)};
}

}  // namespace

Result<WorkingView> photo_working_view(Engine& engine, PhotoId id, uint32_t long_edge) {
  auto picture = photo_picture(engine, id, long_edge);
  if (!picture) return picture.error();
  const RenderInput& input = picture->input();
  WorkingView view;
  // A scene already has the asked size and needs no fitting or turning.
  view.image = picture->source ? upright_plane(input, long_edge) : std::move(picture->scene.image);
  view.white_balance = input.descriptor.white_balance;
  const WhiteBalanceSettings wb = pipeline::white_balance_settings(picture->settings.wb);
  view.current = effective_white_balance(view.white_balance, wb);
  // No correction means the source's white balance is kept; otherwise each RGB triple is
  // multiplied by the matrix, and the i + 2 bound skips a trailing partial triple.
  if (const auto m = white_balance_correction(view.white_balance, wb)) {
    for (size_t i = 0; i + 2 < view.image.pixels.size(); i += 3) {
      float* px = view.image.pixels.data() + i;
      const Vec3 v = mul(*m, Vec3{px[0], px[1], px[2]});
      for (int c = 0; c < 3; ++c) px[c] = float(v[c]);
    }
  }
  return view;
}

Result<pipeline::RenderedImage> render_photo(Engine& engine, PhotoId id, const pipeline::RenderRequest& request) {
  return render_photo(engine, id, nullptr, request);
}

Result<pipeline::RenderedImage> render_photo(Engine& engine, PhotoId id, const develop::DevelopSettings* settings,
                                             const pipeline::RenderRequest& request) {
  // The larger side is the long edge, so a 1200×800 request asks for 1200.
  auto picture = photo_picture(engine, id, std::max(request.width, request.height));
  if (!picture) return picture.error();
  // Caller settings replace the stored ones, but those must still parse, since photo_picture
  // checks them first.
  if (settings) picture->settings = *settings;
  const RenderInput& input = picture->input();
  if (!picture->source) {
    auto rendered = pipeline::render(input.image, input.descriptor, picture->settings, request);
    if (!rendered) return fail(rendered.error().text);
    return std::move(rendered.value());
  }
  auto& planes = engine.planes;
  // Rebuilt when there are no planes, another photo is rendered, or the cache returned a different
  // source object for this photo; otherwise the kept planes are reused.
  if (!planes || planes->photo != id || planes->source != picture->source) {
    // Aliasing pointer: it points at the source's image but shares ownership of the whole source,
    // keeping it alive as long as the context.
    const std::shared_ptr<const RgbImage> plane(picture->source, &picture->source->input.image);
    planes.emplace(EditedPlanes{id, picture->source,
                                pipeline::RenderContext{plane, input.descriptor,
                                                        pipeline::PlaneCache(8, engine.media.limits().work_limit)}});
  }
  auto rendered = pipeline::render(planes->context, picture->settings, request);
  if (!rendered) return fail(rendered.error().text);
  return std::move(rendered.value());
}

Result<pipeline::RenderedImage> render_demo_photo(const Engine& engine, PhotoId id,
                                                  const pipeline::RenderRequest& request) {
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  const int scene = demo_scene_of(*photo);
  // Refuses file photos rather than loading them, and never touches engine.planes.
  if (scene == 0) return fail("photo " + std::to_string(id) + " is no demonstration photo");
  auto settings = photo_settings(*photo);
  if (!settings) return fail(settings.error().text());
  auto input = demo_render_input(scene, std::max(request.width, request.height));
  if (!input) return input.error();
  auto rendered = pipeline::render(input->image, input->descriptor, settings.value(), request);
  if (!rendered) return fail(rendered.error().text);
  return std::move(rendered.value());
}

Result<RgbImage> render_photo_preview(Engine& engine, PhotoId id) { return render_photo_preview_with(engine, id, nullptr); }

Result<RgbImage> render_photo_preview_with(Engine& engine, PhotoId id, const develop::DevelopSettings* settings) {
  pipeline::RenderRequest request;
  // A square draft request at the pointing edge, in 16-bit words.
  request.width = request.height = kPointingPreviewEdge;
  request.format = pipeline::PixelFormat::rgb16;
  request.quality = pipeline::Quality::draft;
  auto rendered = render_photo(engine, id, settings, request);
  if (!rendered) return rendered.error();
  const auto& words = std::get<std::vector<uint16_t>>(rendered->pixels);
  RgbImage out{rendered->width, rendered->height, {}};
  out.pixels.reserve(words.size());
  // Each word over 65535 gives a float in 0..1, e.g. 32768 gives about 0.5.
  for (uint16_t w : words) out.pixels.push_back(float(w) / 65535.0f);
  return out;
}

}  // namespace pm
