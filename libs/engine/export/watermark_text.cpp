/*
 * Lays out a line of UTF-8 text in the compiled-in face and later rasterises its glyphs from that
 * layout. lay_out decodes the code points and drops control characters. It sizes the face so that
 * its ascender-to-descender span equals the requested line height, then records each glyph's pen
 * position, either along one kerned line or stacked in a centred column. rasterise reuses the face
 * that lay_out opened, loads only glyphs that can reach the visible rectangle, and hands each grey
 * coverage bitmap to the caller, so it needs a successfully laid-out text.
 */
#include "engine/export/watermark_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>

#include "fonts/sans_font.h"

namespace pm {
namespace {

// Code points of UTF-8 text; a broken sequence counts as one U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the count of continuation bytes: 0xxxxxxx gives 0, 110xxxxx gives 1,
    // 1110xxxx gives 2 and 11110xxx gives 3; any other lead byte gives -1. For example, "é" as C3
    // A9 gives extra 1 and c = 0x03, and then (0x03 << 6) | 0x29 = 0xE9.
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    // The whole sequence must lie inside s. On any failure only the lead byte is consumed, so the
    // bytes after it are decoded afresh as new sequences.
    bool ok = extra >= 0 && i + size_t(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(s[i + size_t(k)]);
      ok = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += size_t(extra) + 1;
  }
  return out;
}

// Covers the C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

// Owns the FreeType library and face. The face is released before the library it belongs to, and a
// partly built Face frees only what was created.
struct WatermarkText::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

WatermarkText::WatermarkText(WatermarkText&&) noexcept = default;
WatermarkText& WatermarkText::operator=(WatermarkText&&) noexcept = default;
WatermarkText::~WatermarkText() = default;

Result<WatermarkText> WatermarkText::lay_out(std::string_view utf8, double line_height, bool vertical) {
  WatermarkText text;
  // A library of its own per text: exports on several threads share nothing.
  text.face_ = std::make_unique<Face>();
  Face& f = *text.face_;
  if (FT_Init_FreeType(&f.library) != 0) return fail("watermark: the font rasteriser could not start");
  const auto font = fonts::sans_font();
  if (FT_New_Memory_Face(f.library, font.data(), FT_Long(font.size()), 0, &f.face) != 0 || !FT_IS_SCALABLE(f.face))
    return fail("watermark: the compiled-in font could not be read");
  FT_Face face = f.face;

  // The face's ascender to descender fills the line height, so that no
  // glyph of the text's scripts leaves its line box.
  const double font_line = double(face->ascender) - double(face->descender);
  // For example, ascender 1900 and descender -500 give font_line 2400, so a 48-pixel line gives
  // scale 0.02. With 2048 units per em, that makes an em of 40.96 pixels.
  const double scale = line_height / font_line;  // pixels per font unit
  const double em_pixels = scale * face->units_per_EM;
  // The size is in 26.6 fixed point at 72 dpi, so a point equals a pixel: 40.96 × 64 rounds to
  // 2621. The floor of 1 keeps tiny line heights valid.
  if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(1, std::lround(em_pixels * 64)), 72, 72) != 0)
    return fail("watermark: the font can't be drawn at " + std::to_string(line_height) + " pixels");
  text.line_height_ = line_height;
  const double ascender = face->ascender * scale;

  std::vector<std::pair<uint32_t, double>> advances;  // glyph, advance in pixels
  for (char32_t c : code_points(utf8)) {
    if (is_control(c)) continue;
    const uint32_t glyph = FT_Get_Char_Index(face, c);
    FT_Fixed units = 0;
    // Advances are read unscaled in font units and scaled with the same factor as the line. A
    // failed read counts as a zero advance.
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) != 0) units = 0;
    advances.emplace_back(glyph, double(units) * scale);
  }

  if (vertical) {
    double column = 0;
    for (const auto& [glyph, advance] : advances) column = std::max(column, advance);
    for (size_t i = 0; i < advances.size(); ++i)
      text.glyphs_.push_back({advances[i].first, (column - advances[i].second) / 2, double(i) * line_height + ascender});
    text.width_ = column;
    text.height_ = double(advances.size()) * line_height;
    return text;
  }
  double pen = 0;
  uint32_t previous = 0;
  for (const auto& [glyph, advance] : advances) {
    FT_Vector kern{0, 0};
    // Kerning applies only between two glyphs and only when the face carries kerning data. It is
    // read in font units and scaled like the advances.
    if (previous && FT_HAS_KERNING(face) && FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0)
      pen += double(kern.x) * scale;
    text.glyphs_.push_back({glyph, pen, ascender});
    pen += advance;
    previous = glyph;
  }
  // Negative kerning can leave the pen below zero, so the width is clamped.
  text.width_ = std::max(0.0, pen);
  text.height_ = line_height;
  return text;
}

Status WatermarkText::rasterise(const TextRect& visible, const std::function<void(const GlyphCoverage&)>& put) const {
  FT_Face face = face_->face;
  // A glyph's ink stays within a line height of its pen position.
  const double reach = line_height_ * 2;
  for (const Placed& g : glyphs_) {
    if (g.x + reach < double(visible.x0) || g.x - reach > double(visible.x1) ||
        g.baseline + reach < double(visible.y0) || g.baseline - reach > double(visible.y1))
      continue;
    // Whole pixels from the pen, the fraction as FreeType's shift (y up).
    const double x = std::floor(g.x), y = std::floor(g.baseline);
    // The fraction becomes a 26.6 shift, negated for y because FreeType's y points up. For
    // example, x = 10.3 gives pixel 10 and a shift of 19.
    FT_Vector shift{FT_Pos(std::lround((g.x - x) * 64)), FT_Pos(-std::lround((g.baseline - y) * 64))};
    FT_Set_Transform(face, nullptr, &shift);
    if (FT_Load_Glyph(face, g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0)
      return fail("watermark: a glyph of the text could not be drawn");
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    // Skips bitmaps that are not 8-bit grey or that are stored bottom-up.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < 0) continue;
    // bitmap_top counts upward from the baseline, hence the subtraction in a y-down frame.
    put(GlyphCoverage{bitmap.buffer, int(bitmap.width), int(bitmap.rows), bitmap.pitch,
                      int64_t(x) + face->glyph->bitmap_left, int64_t(y) - face->glyph->bitmap_top});
  }
  // Clears the shift so later loads on this face are not offset.
  FT_Set_Transform(face, nullptr, nullptr);
  return {};
}

}  // namespace pm
