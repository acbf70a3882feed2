// The export watermark: a line of text in the compiled-in face, or a picture,
// placed at one of nine anchors, turned by quarter turns and composited onto an
// export's final pixels in the output's own encoding and sample type.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/result.h"
#include "engine/export/export_options.h"
#include "pipeline/render_types.h"
#include "source/working_picture.h"

namespace pm {

// Photo pixels, x1 and y1 excluded; a box may reach past the photo.
struct WatermarkBox {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const WatermarkBox&) const = default;
};

struct WatermarkPlacement {
  // The text's line box (its advances by the line height, turned) or the
  // scaled picture, at its anchor and insets.
  WatermarkBox box;
  // The pixels the drawing may change, within the photo: the box with the
  // glyphs' overshoot and the shadow. Empty when nothing of it is visible.
  WatermarkBox drawn;
};

// An export's final pixels: interleaved RGB in the output space's encoding,
// 0 … 255, 0 … 65535 or 0 … 1 by sample type.
struct FinalPixels {
  uint32_t width = 0, height = 0;
  std::variant<std::span<uint8_t>, std::span<uint16_t>, std::span<float>> samples;
  pipeline::OutputSpace space = pipeline::OutputSpace::srgb;
};

// A watermark picture's file bytes as an upright working-space picture, with
// its alpha; pictures above 64 megapixels are refused.
Result<WorkingPicture> read_watermark_picture(std::span<const uint8_t> bytes, const std::string& name);

// Draws `picture` when given, else the record's text. The text line is
// `size` × the short edge high; the picture `imageWidth` × the photo's width
// wide (before turning) and as high as its aspect ratio makes it. The shadow
// is a black copy of the text, moved down and right by 6 % of the line height
// and softened over about 6 % of it, at 60 % of the text's opacity.
Result<WatermarkPlacement> draw_watermark(const FinalPixels& pixels, const WatermarkSpec& spec,
                                          const WorkingPicture* picture = nullptr);

}  // namespace pm
