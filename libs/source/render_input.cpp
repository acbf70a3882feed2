#include "source/render_input.h"

namespace pm {

RenderInput render_input(SourcePicture&& source) {
  RenderInput out;
  pipeline::SourceDescriptor& d = out.descriptor;
  d.scene_referred = source.scene_referred;
  d.white_balance = source.white_balance;
  WorkingPicture picture;
  if (source.scene_referred) {
    d.file_orientation = source.orientation;
    picture = std::move(source.picture);
  } else {
    picture = upright_picture(std::move(source));
  }
  out.image.width = picture.width;
  out.image.height = picture.height;
  out.image.pixels = std::move(picture.rgb);
  return out;
}

}  // namespace pm
