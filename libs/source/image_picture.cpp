/*
 * Converts a decoded image into the working picture in place. Each sample goes through its
 * channel's transfer curve and then one combined matrix. The result is marked as having relative
 * white balance, so it has no kelvin scale.
 */
#include "source/image_picture.h"

#include "base/parallel_for.h"
#include "codecs/colour.h"
#include "color/cie.h"

namespace pm {

SourcePicture image_picture(codecs::DecodedImage&& image, codecs::ImageKind kind) {
  // The matrix is built once so that each pixel costs a single 3×3 product. Read it right to left:
  // the description's matrix to XYZ D50, then Bradford adaptation to D65, then XYZ to Rec.2020.
  const Mat3 to_working =
      mul(xyz_to_rec2020(), mul(bradford_adaptation(xyz_of(kD50), xyz_of(kD65)), image.colour.to_xyz_d50));
  SourcePicture out;
  out.kind = kind;
  WorkingPicture& picture = out.picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb = std::move(image.rgb);
  picture.alpha = std::move(image.alpha);
  const size_t pixels = size_t(image.width) * image.height;
  parallel_for(pixels, 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Vec3 linear;
      // This reads from picture.rgb, which now holds the moved decoded samples. All three values
      // of a pixel are read before any of them is overwritten.
      for (int c = 0; c < 3; ++c) linear[c] = codecs::to_linear(image.colour.curves[c], picture.rgb[i * 3 + c]);
      const Vec3 w = mul(to_working, linear);
      for (int c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = float(w[c]);
    }
  });
  out.orientation = image.orientation >= 2 && image.orientation <= 8 ? image.orientation : 1;
  out.white_balance.relative_wb = true;
  return out;
}

}  // namespace pm
