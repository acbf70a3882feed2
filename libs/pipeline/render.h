// The rendering pipeline: one decoded photo and its develop settings to
// output pixels, for previews, thumbnails, histograms and exports alike.
#pragma once

#include <memory>

#include "base/result.h"
#include "color/rgb_image.h"
#include "develop/settings.h"
#include "pipeline/plane_cache.h"
#include "pipeline/render_types.h"

namespace pm::pipeline {

// One decoded source with its descriptor and the cache of its planes; lives
// as long as the decoded source is kept. Renders through one context run one
// at a time.
struct RenderContext {
  std::shared_ptr<const RgbImage> source;  // working-space plane, stored orientation
  SourceDescriptor descriptor;
  PlaneCache cache;
};

Result<RenderedImage> render(RenderContext& context, const develop::DevelopSettings& settings,
                             const RenderRequest& request);

// The same without keeping planes between calls.
Result<RenderedImage> render(const RgbImage& source, const SourceDescriptor& descriptor,
                             const develop::DevelopSettings& settings, const RenderRequest& request);

// The settings' white balance as the colour model reads it.
WhiteBalanceSettings white_balance_settings(const develop::WhiteBalance& wb);

}  // namespace pm::pipeline
