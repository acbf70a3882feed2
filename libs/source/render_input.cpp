/*
 * Turns a source picture into the pipeline's plane and its descriptor. Scene-referred pictures
 * keep their stored orientation, which is recorded for the render to apply. Other pictures are
 * turned upright here. A demonstration scene takes the same path as a scene-referred source with
 * default white balance and orientation 1.
 */
#include "source/render_input.h"

#include "pipeline/demo_scene.h"

namespace pm {

RenderInput render_input(SourcePicture&& source) {
  RenderInput out;
  pipeline::SourceDescriptor& d = out.descriptor;
  d.scene_referred = source.scene_referred;
  d.white_balance = source.white_balance;
  // The record is already in the upright frame, where both kinds of plane end.
  d.lens = source.lens;
  WorkingPicture picture;
  if (source.scene_referred) {
    d.file_orientation = source.orientation;
    picture = std::move(source.picture);
  } else {
    picture = upright_picture(std::move(source));
  }
  out.image.width = picture.width;
  out.image.height = picture.height;
  // Only the RGB plane moves on; any alpha stays in picture and is dropped.
  out.image.pixels = std::move(picture.rgb);
  return out;
}

Result<RenderInput> demo_render_input(int scene, uint32_t long_edge) {
  // Numbers outside 1 … kDemoSceneCount fail before any scene is generated.
  if (scene < 1 || scene > pipeline::kDemoSceneCount) return fail("no demonstration scene " + std::to_string(scene));
  auto scene_picture = pipeline::demo_scene(scene, long_edge);
  if (!scene_picture) return fail(scene_picture.error().text);
  SourcePicture source;
  source.scene_referred = true;
  source.picture.width = uint32_t(scene_picture->width);
  source.picture.height = uint32_t(scene_picture->height);
  source.picture.rgb = std::move(scene_picture->pixels);
  return render_input(std::move(source));
}

}  // namespace pm
