// The text watermark's glyphs: a line of text laid out in the compiled-in face
// at a line height in pixels, and its glyphs rasterised with anti-aliased
// coverage. Coordinates are the text's own frame: origin at the top-left of
// its line box, x right, y down, before any rotation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pm {

// A glyph's coverage (0 … 255), `width` × `rows` bytes `pitch` apart, whose
// top-left pixel sits at (`left`, `top`) in the text's frame.
struct GlyphCoverage {
  const uint8_t* bytes = nullptr;
  int width = 0, rows = 0, pitch = 0;
  int64_t left = 0, top = 0;
};

// Pixels of the text's frame, x1 and y1 excluded.
struct TextRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class WatermarkText {
 public:
  // Horizontal text runs left to right on one line; vertical text stacks its
  // characters upright, one line height apart, centred in a column as wide as
  // the widest. Control characters are left out.
  static Result<WatermarkText> lay_out(std::string_view utf8, double line_height, bool vertical);

  WatermarkText(WatermarkText&&) noexcept;
  WatermarkText& operator=(WatermarkText&&) noexcept;
  ~WatermarkText();

  // The line box in pixels: the advances (or the column) by the line height
  // (or the characters' line heights).
  double width() const { return width_; }
  double height() const { return height_; }

  // Rasterises the glyphs that can reach `visible` and hands each to `put`.
  Status rasterise(const TextRect& visible, const std::function<void(const GlyphCoverage&)>& put) const;

 private:
  struct Face;
  struct Placed {
    uint32_t glyph = 0;
    double x = 0, baseline = 0;  // pen position on the baseline
  };
  WatermarkText() = default;

  std::unique_ptr<Face> face_;
  std::vector<Placed> glyphs_;
  double width_ = 0, height_ = 0;
  double line_height_ = 0;
};

}  // namespace pm
