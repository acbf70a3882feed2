// Photos rendered through the thumbnail cache: a grid thumbnail or a loupe
// preview is taken from memory, else from the library's thumbs folder, else
// rendered from the photo's source with its develop settings and kept in both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "catalog/model.h"
#include "media/thumb_key.h"
#include "pipeline/render_types.h"

namespace pm {

class Engine;

// Long edge of the grid's thumbnails: the largest grid cell at twice its points.
inline constexpr uint32_t kGridThumbnailEdge = 512;
// The edge a demonstration photo's scene is made at for a full-size render.
inline constexpr uint32_t kDemoFullEdge = 2048;

// What names the photo's original in its current state: path, size and
// content hash of a file (or its demonstration scene), and a preview-only reason.
std::string photo_source_identity(const Photo& photo);
// The key of the photo's render at `long_edge` (0: full size) with its current settings.
ThumbKey photo_thumb_key(const Photo& photo, uint32_t long_edge);

// The photo rendered at `long_edge` (0: its own pixels) through the thumbnail
// cache. A photo that can't be rendered gives its text (a damaged original its
// decoder's) and nothing is kept. With `flush`, the cache's index is written
// when the render added a file.
Result<std::shared_ptr<const pipeline::RenderedImage>> photo_thumbnail(Engine& engine, PhotoId id, uint32_t long_edge,
                                                                       bool flush = true);

}  // namespace pm
