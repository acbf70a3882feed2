// The photo as it is shown, for commands that point at it or measure it
// (targeted adjustment, point colours, automatic settings).
#pragma once

#include "base/result.h"
#include "catalog/model.h"
#include "color/rgb_image.h"
#include "develop/settings.h"
#include "pipeline/render_types.h"
#include "rawcolor/white_balance.h"

namespace pm {

class Engine;

// Long side of the preview the pointing commands read.
inline constexpr uint32_t kPointingPreviewEdge = 640;

// The photo rendered with its develop settings: the demonstration photos from
// their procedural scenes, other photos from their preview source decoded at
// kPointingPreviewEdge (kept in the media cache).
Result<pipeline::RenderedImage> render_photo(Engine& engine, PhotoId id, const pipeline::RenderRequest& request);
// The same with other settings than the photo's own (null: its own), e.g. the
// geometry analyses' uncropped, unturned frame.
Result<pipeline::RenderedImage> render_photo(Engine& engine, PhotoId id, const develop::DevelopSettings* settings,
                                             const pipeline::RenderRequest& request);

// render_photo as sRGB-encoded floats at kPointingPreviewEdge on its long side.
Result<RgbImage> render_photo_preview(Engine& engine, PhotoId id);
// The same with other settings than the photo's own (null: its own).
Result<RgbImage> render_photo_preview_with(Engine& engine, PhotoId id, const develop::DevelopSettings* settings);

// The photo's picture in the working space at its current white balance,
// before tone and colour: what white-balance measurements read.
struct WorkingView {
  RgbImage image;
  WhiteBalanceSource white_balance;  // what the photo's white balance is measured against
  TempTint current;                  // the white the picture is at
};
// A file's picture is its preview source shrunk to `long_edge` and turned upright.
Result<WorkingView> photo_working_view(Engine& engine, PhotoId id, uint32_t long_edge);

// A demonstration photo rendered from its procedural scene with its develop
// settings; the scene is made at the request's larger side.
Result<pipeline::RenderedImage> render_demo_photo(const Engine& engine, PhotoId id,
                                                  const pipeline::RenderRequest& request);

}  // namespace pm
