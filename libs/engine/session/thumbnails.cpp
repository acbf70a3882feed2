/*
 * Renders photos for the thumbnail cache and names those renders. A request builds a key from the
 * photo's source identity, the edge and its develop settings, and returns the cached image on a
 * hit. On a miss it renders from the demonstration scene or the decoded source and stores the
 * image. Failures to store or flush are logged, not returned.
 */
#include "engine/session/thumbnails.h"

#include "base/log.h"
#include "engine/session/engine.h"
#include "engine/session/photo_develop.h"
#include "engine/session/photo_preview.h"
#include "engine/session/photo_source.h"
#include "pipeline/render.h"

namespace pm {
namespace {

// A request of 0 uses the full level. Edges up to kGridThumbnailEdge use the thumbnail level and
// larger ones the preview level: 300 gives thumb, 1024 gives preview.
SourceLevel level_for(uint32_t long_edge) {
  if (long_edge == 0) return SourceLevel::full;
  return long_edge <= kGridThumbnailEdge ? SourceLevel::thumb : SourceLevel::preview;
}

Result<pipeline::RenderedImage> render_for_cache(Engine& engine, const Photo& photo, uint32_t long_edge) {
  pipeline::RenderRequest request;
  // Width and height are both set to long_edge, so the render is bounded by a long_edge square
  // whatever the photo's orientation.
  request.width = request.height = long_edge;
  request.format = pipeline::PixelFormat::rgba8;
  if (photo.source.type != Source::Type::file) {
    // A demonstration scene has no pixels of its own, so a full-size request is made at
    // kDemoFullEdge.
    if (long_edge == 0) request.width = request.height = kDemoFullEdge;
    return render_demo_photo(engine, photo.id, request);
  }
  auto settings = photo_settings(photo);
  if (!settings) return fail(settings.error().text());
  auto source = load_photo_source(engine, photo.id, level_for(long_edge), long_edge);
  if (!source) return source.error();
  // A preview is never larger than the photo's own pixels.
  const uint32_t native = (*source)->native_long_edge;
  // Example: a 4000-pixel original asked for at 6000 renders at 4000. A native edge of 0 leaves
  // the request as asked.
  if (native && long_edge > native) request.width = request.height = native;
  const RenderInput& input = (*source)->input;
  auto rendered = pipeline::render(input.image, input.descriptor, settings.value(), request);
  if (!rendered) return fail(rendered.error().text);
  return std::move(rendered.value());
}

}  // namespace

std::string photo_source_identity(const Photo& photo) {
  if (photo.source.type != Source::Type::file) return "demo\n" + std::to_string(photo.source.scene) + '\n' + photo.file_name;
  return "file\n" + photo.source.path + '\n' + std::to_string(photo.file_size) + '\n' + photo.content_hash + '\n' +
         photo.preview_only;
}

ThumbKey photo_thumb_key(const Photo& photo, uint32_t long_edge) {
  // The develop settings enter the key as compact JSON, so any settings change gives a new key and
  // the older render is no longer found.
  return thumb_key(photo_source_identity(photo), long_edge, dump_compact(photo.develop));
}

Result<std::shared_ptr<const pipeline::RenderedImage>> photo_thumbnail(Engine& engine, PhotoId id, uint32_t long_edge,
                                                                       bool flush) {
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  const ThumbKey key = photo_thumb_key(*photo, long_edge);
  if (auto cached = engine.media.thumbnail(key)) return cached;
  auto rendered = render_for_cache(engine, *photo, long_edge);
  if (!rendered) return rendered.error();
  auto image = std::make_shared<const pipeline::RenderedImage>(std::move(rendered.value()));
  // The disk is a cache: a file that can't be written costs a render next time, nothing more.
  if (Status put = engine.media.put_thumbnail(key, image); !put)
    log(LogLevel::warning, "photonmill_engine::thumbnails", "thumbnail of photo " + std::to_string(id) + ": " + put.error().text);
  // This is reached only after a render, so a cache hit never writes the index.
  if (flush)
    if (Status written = engine.media.thumbnails().flush(); !written)
      log(LogLevel::warning, "photonmill_engine::thumbnails", "thumbnail index: " + written.error().text);
  return std::shared_ptr<const pipeline::RenderedImage>(std::move(image));
}

}  // namespace pm
