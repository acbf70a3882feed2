#include "source/raw_picture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "raw/binned.h"
#include "raw/embedded_lens.h"
#include "raw/opcode.h"
#include "source/raw_colour.h"

namespace pm {

// develop_mosaic already keeps only the default crop at full quality on Bayer
// data; other data comes back as the whole active area.
CameraRgb default_crop(CameraRgb rgb, const RawImage& raw) {
  const RawRect& crop = raw.default_crop;
  if (rgb.width != raw.active_area.width || rgb.height != raw.active_area.height) return rgb;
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

namespace {

// Whether the decoder changes values of the demosaiced image with list 3: warps
// and the record's vignette are left to the optics stage.
bool list3_changes_values(const RawImage& raw) {
  const OpcodeList list = decoder_opcodes3(raw);
  return std::any_of(list.begin(), list.end(), [](const RawOpcode& op) {
    const OpcodeId id = OpcodeId(op.id);
    return id != OpcodeId::WarpRectilinear && id != OpcodeId::WarpFisheye && id != OpcodeId::WarpRectilinear2 &&
           id != OpcodeId::TrimBounds;
  });
}

// The binned picture where it stands for the developed one: square pixels and
// no opcodes that change the demosaiced image's values.
std::optional<CameraRgb> binned(const RawImage& raw, uint32_t bin) {
  if (bin < 2 || std::fabs(raw.pixel_aspect - 1.0) >= 0.01 || list3_changes_values(raw)) return std::nullopt;
  auto rgb = decode_binned(raw, bin, 1.0f);
  if (!rgb || !*rgb) return std::nullopt;
  return std::move(**rgb);
}

}  // namespace

Result<SourcePicture> raw_picture(const RawImage& raw, const std::string& file_name, bool draft, uint32_t bin) {
  CameraRgb camera;
  if (auto small = binned(raw, bin)) {
    camera = std::move(*small);
  } else {
    auto developed = develop_mosaic(raw, draft ? 1 : 2);
    if (!developed) return fail(developed.error().text());
    camera = default_crop(std::move(developed.value()), raw);
  }

  RgbImage image;
  image.width = camera.width;
  image.height = camera.height;
  image.pixels = std::move(camera.rgb);
  const RawColourChoice colour = choose_raw_colour(raw, file_name);
  apply_colour_stage(image, colour.chosen.source, colour.white, colour.tables);

  SourcePicture out;
  out.picture.width = uint32_t(image.width);
  out.picture.height = uint32_t(image.height);
  out.picture.rgb = std::move(image.pixels);
  out.orientation = uint16_t(raw.orientation >= 1 && raw.orientation <= 8 ? raw.orientation : 1);
  out.scene_referred = true;
  out.white_balance.raw_sensor = true;
  out.white_balance.relative_wb = !colour.chosen.kelvin_scale;
  out.white_balance.as_shot = colour.as_shot.value_or(TempTint{6500, 0});
  out.white_balance.camera = colour.chosen.source;
  if (auto lens = embedded_lens(raw)) out.lens = std::make_shared<const EmbeddedLens>(std::move(*lens));
  return out;
}

}  // namespace pm
