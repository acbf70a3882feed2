// A source picture as the rendering pipeline takes it: the plane and the
// description of where its values come from.
#pragma once

#include "base/result.h"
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

// A demonstration scene (1 … the scene count) as a photo source gives it:
// scene-referred light, upright, with no camera white of its own.
Result<RenderInput> demo_render_input(int scene, uint32_t long_edge);

}  // namespace pm
