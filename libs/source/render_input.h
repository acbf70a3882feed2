// A source picture as the rendering pipeline takes it: the plane and the
// description of where its values come from.
#pragma once

#include "color/rgb_image.h"
#include "pipeline/render_types.h"
#include "source/source_picture.h"

namespace pm {

struct RenderInput {
  RgbImage image;
  pipeline::SourceDescriptor descriptor;
};

// A raw's plane keeps its stored orientation for the render to turn with the
// settings' own; other pictures are turned upright here. Alpha is not rendered.
RenderInput render_input(SourcePicture&& source);

}  // namespace pm
