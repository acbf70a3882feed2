/*
 * Decodes image and raw files into the command line's WorkingPicture: linear float RGB in Rec.2020
 * primaries at D65, turned upright. decode_picture sniffs the kind and sends raws through
 * decode_raw_picture, which develops the mosaic, keeps the default crop and applies the raw colour
 * stage. Other images go through working_from_decoded, and both paths finish in upright.
 */
#include "apps/cli/picture.h"

#include "apps/cli/raw_colour.h"
#include "base/parallel_for.h"
#include "codecs/decode.h"
#include "color/cie.h"
#include "raw/develop.h"
#include "raw/raw_decode.h"

namespace pm::cli {
namespace {

// The decoded samples through their transfer curves and the description's
// matrix (D50), adapted to D65 and expressed in Rec.2020 primaries.
// Converted in place: the decoded planes become the picture's, no second copy.
WorkingPicture working_from_decoded(codecs::DecodedImage&& image) {
  // Read right to left: the description's matrix to XYZ D50, then Bradford adaptation from D50 to
  // D65, then XYZ to Rec.2020, giving one matrix applied per pixel.
  const Mat3 to_working =
      mul(xyz_to_rec2020(), mul(bradford_adaptation(xyz_of(kD50), xyz_of(kD65)), image.colour.to_xyz_d50));
  WorkingPicture out;
  out.width = image.width;
  out.height = image.height;
  // The planes are moved, not copied, so from here on the samples are read through out.rgb;
  // image.colour stays readable.
  out.rgb = std::move(image.rgb);
  out.alpha = std::move(image.alpha);
  const size_t pixels = size_t(image.width) * image.height;
  // Each pixel reads and writes only its own three floats, so the ranges can run in parallel
  // without overlap.
  parallel_for(pixels, 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Vec3 linear;
      for (int c = 0; c < 3; ++c) linear[c] = codecs::to_linear(image.colour.curves[c], out.rgb[i * 3 + c]);
      const Vec3 w = mul(to_working, linear);
      for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = float(w[c]);
    }
  });
  return out;
}

Result<WorkingPicture> decode_raw_picture(std::span<const uint8_t> bytes, const std::string& file_name) {
  auto raw = decode_raw(bytes);
  if (!raw) return fail(raw.error().text());
  auto developed = develop_mosaic(raw.value(), 2);
  if (!developed) return fail(developed.error().text());
  CameraRgb camera = default_crop(std::move(developed.value()), raw.value());

  RgbImage image;
  image.width = camera.width;
  image.height = camera.height;
  image.pixels = std::move(camera.rgb);
  // The colour choice reads the file name as well as the record, for the lookups that depend on
  // the extension.
  const RawColourChoice colour = choose_raw_colour(raw.value(), file_name);
  apply_colour_stage(image, colour.chosen.source, colour.white, colour.tables);

  WorkingPicture stored;
  stored.width = uint32_t(image.width);
  stored.height = uint32_t(image.height);
  stored.rgb = std::move(image.pixels);
  // Orientations above 8 become 1; 0 passes through, and upright leaves such a picture as stored.
  return upright(stored, uint16_t(raw.value().orientation <= 8 ? raw.value().orientation : 1));
}

}  // namespace

Result<WorkingPicture> decode_picture(std::span<const uint8_t> bytes, const std::string& file_name) {
  const codecs::ImageKind kind = codecs::sniff(bytes);
  if (kind == codecs::ImageKind::RawTiffLike || kind == codecs::ImageKind::RawOther)
    return decode_raw_picture(bytes, file_name);
  auto image = codecs::decode(bytes);
  if (!image) return fail(codecs::message(image.error()));
  // Orientation is read before image is moved into the conversion.
  const uint16_t orientation = image.value().orientation;
  WorkingPicture stored = working_from_decoded(std::move(image.value()));
  // Returning here avoids upright's copy of the whole picture when no turn is needed.
  if (orientation < 2 || orientation > 8) return stored;
  return upright(stored, orientation);
}

WorkingPicture upright(const WorkingPicture& stored, uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const uint32_t w = stored.width, h = stored.height;
  // Orientations 5 to 8 swap the axes, so width and height trade places.
  const bool swaps = orientation >= 5;
  WorkingPicture out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.rgb.resize(stored.rgb.size());
  if (!stored.alpha.empty()) out.alpha.resize(stored.alpha.size());
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        // Each case maps an output pixel back to its stored pixel. For orientation 6 with a 4×2
        // stored picture, the output is 2×4, and output (0,0) reads stored (0,1), the bottom-left
        // pixel.
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      const size_t from = size_t(sy) * w + sx, to = size_t(y) * out.width + x;
      for (int c = 0; c < 3; ++c) out.rgb[to * 3 + c] = stored.rgb[from * 3 + c];
      if (!out.alpha.empty()) out.alpha[to] = stored.alpha[from];
    }
  }
  return out;
}

// The camera's framing: develop_mosaic already keeps only the default crop at
// full quality on Bayer data; other data comes back as the whole active area.
CameraRgb default_crop(CameraRgb rgb, const RawImage& raw) {
  const RawRect& crop = raw.default_crop;
  // Only a picture exactly the active area's size is cut; a picture of any other size is returned
  // untouched.
  if (rgb.width != raw.active_area.width || rgb.height != raw.active_area.height) return rgb;
  // 64-bit sums keep x plus width from wrapping. An empty, out-of-bounds or full-size crop leaves
  // the picture as it is.
  if (crop.width == 0 || crop.height == 0 || crop.x + uint64_t(crop.width) > rgb.width ||
      crop.y + uint64_t(crop.height) > rgb.height || (crop.width == rgb.width && crop.height == rgb.height))
    return rgb;
  CameraRgb out;
  out.width = crop.width;
  out.height = crop.height;
  out.rgb.resize(size_t(crop.width) * crop.height * 3);
  for (uint32_t y = 0; y < crop.height; ++y) {
    const float* from = rgb.rgb.data() + ((size_t(crop.y) + y) * rgb.width + crop.x) * 3;
    std::copy(from, from + size_t(crop.width) * 3, out.rgb.data() + size_t(y) * crop.width * 3);
  }
  return out;
}

}  // namespace pm::cli
