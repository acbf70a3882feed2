/*
 * Draws a text or picture watermark in place on the final samples of an export. draw_watermark
 * checks the sample count and hands over to draw_text or draw_picture. Each sizes its mark from
 * the photo, turns it by quarter turns through Turn, places it by anchor and insets, clips it to
 * the photo, and blends through composite_any with a per-pixel Mix. Text is rasterised only where
 * it can reach drawn pixels, with a blurred copy as the shadow. Pictures are resampled,
 * premultiplied by their alpha and encoded into the output space.
 */
#include "engine/export/watermark.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "codecs/decode.h"
#include "color/mat3.h"
#include "color/srgb_transfer.h"
#include "engine/export/watermark_text.h"
#include "pipeline/output_space.h"
#include "source/source_picture.h"

namespace pm {
namespace {

// The shadow, in line heights: how far it falls down and right, and the
// radius of each of its two box-blur passes; its strength under the text.
constexpr double kShadowOffset = 0.06;
constexpr double kShadowSoftness = 0.03;
constexpr float kShadowStrength = 0.6f;
// Glyph ink may pass the line box a little (accents, a j's left hook).
constexpr double kOvershoot = 0.15;
// 64 << 20 pixels, checked from the file's header before any decoding.
constexpr uint64_t kMaxPicturePixels = uint64_t{64} << 20;

using Rect = WatermarkBox;

// Rectangles are half-open, with x1 and y1 one past the last pixel; intersect returns an empty
// Rect{} when two don't overlap.
int64_t width_of(const Rect& r) { return r.x1 - r.x0; }
int64_t height_of(const Rect& r) { return r.y1 - r.y0; }
bool empty(const Rect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }
Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return empty(r) ? Rect{} : r;
}
Rect grown(const Rect& r, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return {r.x0 - left, r.y0 - top, r.x1 + right, r.y1 + bottom};
}
Rect relative_to(const Rect& r, const Rect& origin) {
  return {r.x0 - origin.x0, r.y0 - origin.y0, r.x1 - origin.x0, r.y1 - origin.y0};
}

// Quarter turns clockwise of a `tw` × `th` frame (the text's or the
// picture's) into its box on the photo, and back.
struct Turn {
  int quarters = 0;
  int64_t tw = 0, th = 0;
  // An odd number of quarter turns swaps the frame's width and height in the box.
  int64_t box_width() const { return quarters % 2 ? th : tw; }
  int64_t box_height() const { return quarters % 2 ? tw : th; }
  // For a 100 × 20 text turned once, frame pixel (0, 0) lands at box (19, 0): the text's start
  // moves to the top right, a clockwise turn, and to_frame maps (19, 0) back to (0, 0).
  std::array<int64_t, 2> to_box(int64_t u, int64_t v) const {
    switch (quarters) {
      case 1: return {th - 1 - v, u};
      case 2: return {tw - 1 - u, th - 1 - v};
      case 3: return {v, tw - 1 - u};
      default: return {u, v};
    }
  }
  std::array<int64_t, 2> to_frame(int64_t x, int64_t y) const {
    switch (quarters) {
      case 1: return {y, th - 1 - x};
      case 2: return {tw - 1 - x, th - 1 - y};
      case 3: return {tw - 1 - y, x};
      default: return {x, y};
    }
  }
  // The frame's pixels that land in `r` (box coordinates).
  Rect frame_rect(const Rect& r) const {
    // The last pixel of each corner is mapped, not the exclusive edge, and the two corners are
    // sorted because a turn can swap which one is smaller.
    const auto a = to_frame(r.x0, r.y0), b = to_frame(r.x1 - 1, r.y1 - 1);
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]) + 1, std::max(a[1], b[1]) + 1};
  }
};

// Anchors are numbered row by row, so index % 3 is the column and index / 3 the row; bottomRight,
// 8, gives column 2 and row 2. On a 6000 × 4000 photo an inset of 0.025 is 100 px. The box may
// reach past the photo, and callers clip it.
Rect place(int64_t w, int64_t h, uint32_t photo_w, uint32_t photo_h, const WatermarkSpec& spec) {
  const double short_edge = std::min(photo_w, photo_h);
  const int64_t ix = std::lround(spec.inset_x * short_edge), iy = std::lround(spec.inset_y * short_edge);
  const int column = int(spec.anchor) % 3, row = int(spec.anchor) / 3;
  const int64_t x0 = column == 0 ? ix : column == 1 ? (int64_t(photo_w) - w) >> 1 : int64_t(photo_w) - ix - w;
  const int64_t y0 = row == 0 ? iy : row == 1 ? (int64_t(photo_h) - h) >> 1 : int64_t(photo_h) - iy - h;
  return {x0, y0, x0 + w, y0 + h};
}

// Linear working-space RGB to the output space's encoded values.
struct OutputColour {
  const pipeline::OutputSpaceInfo& info;
  std::array<float, 3> encoded(const Vec3& working) const {
    const Vec3 linear = mul(info.from_working, working);
    std::array<float, 3> out{};
    // Each linear channel is clamped to 0 … 1 before the transfer curve, so colours outside the
    // gamut are clipped channel by channel.
    for (int c = 0; c < 3; ++c) out[c] = float(pipeline::encode_transfer(info, std::clamp(linear[c], 0.0, 1.0)));
    return out;
  }
};

Vec3 srgb_to_working(const std::array<int, 3>& rgb) {
  const Mat3 to_srgb = pipeline::output_space_info(pipeline::OutputSpace::srgb).from_working;
  // If the sRGB matrix can't be inverted, the identity is used instead.
  const Mat3 from_srgb = inverse(to_srgb).value_or(identity3());
  return mul(from_srgb, Vec3{srgb_decode(rgb[0] / 255.0), srgb_decode(rgb[1] / 255.0), srgb_decode(rgb[2] / 255.0)});
}

// What a pixel gets: out = in × (1 − a) + p, p premultiplied, colour in 0 … 1.
struct Mix {
  float a = 0;
  std::array<float, 3> p{};
};

template <class T, class MarkAt>
void composite(std::span<T> samples, uint32_t width, const Rect& r, MarkAt&& mark_at) {
  // The premultiplied 0 … 1 colour is scaled to the sample range: 255, 65535, or 1 for floats.
  constexpr float kTop = std::is_same_v<T, uint8_t> ? 255.0f : std::is_same_v<T, uint16_t> ? 65535.0f : 1.0f;
  for (int64_t y = r.y0; y < r.y1; ++y)
    for (int64_t x = r.x0; x < r.x1; ++x) {
      const Mix m = mark_at(x, y);
      // Untouched pixels keep their exact samples, whatever the depth.
      if (!(m.a > 0)) continue;
      // Samples are three per pixel with rows of `width` pixels; integers are rounded and clamped,
      // floats stored as they are.
      T* px = &samples[(size_t(y) * width + size_t(x)) * 3];
      for (int c = 0; c < 3; ++c) {
        const float v = float(px[c]) * (1 - m.a) + m.p[c] * kTop;
        if constexpr (std::is_floating_point_v<T>) px[c] = v;
        else px[c] = T(std::clamp(std::lround(v), 0L, long(kTop)));
      }
    }
}

template <class MarkAt>
void composite_any(const FinalPixels& pixels, const Rect& r, MarkAt&& mark_at) {
  std::visit([&](auto samples) { composite(samples, pixels.width, r, mark_at); }, pixels.samples);
}

// Separable blur of a plane (zero outside it): two box passes of radius r
// along rows, then two along columns, a soft near-Gaussian.
void soften(std::vector<float>& plane, int64_t w, int64_t h, int64_t r) {
  std::vector<float> line;
  auto pass = [&](int64_t n, int64_t count, int64_t step, int64_t stride) {
    line.resize(size_t(n));
    const float norm = 1.0f / float(2 * r + 1);
    for (int64_t k = 0; k < count; ++k) {
      float* p = plane.data() + k * stride;
      for (int64_t i = 0; i < n; ++i) line[size_t(i)] = p[i * step];
      double sum = 0;
      for (int64_t i = 0; i < std::min(r, n); ++i) sum += line[size_t(i)];
      for (int64_t i = 0; i < n; ++i) {
        if (i + r < n) sum += line[size_t(i + r)];
        if (i - r - 1 >= 0) sum -= line[size_t(i - r - 1)];
        p[i * step] = float(sum) * norm;
      }
    }
  };
  for (int i = 0; i < 2; ++i) pass(w, h, 1, w);
  for (int i = 0; i < 2; ++i) pass(h, w, w, 1);
}

Result<WatermarkPlacement> draw_text(const FinalPixels& pixels, const WatermarkSpec& spec) {
  const Rect photo{0, 0, pixels.width, pixels.height};
  // The line height is a fraction of the short edge: 0.035 of 4000 is 140 px.
  const double line_height = spec.size * std::min(pixels.width, pixels.height);
  auto text = WatermarkText::lay_out(spec.text, line_height, spec.vertical);
  if (!text) return text.error();
  // The rotation is taken in whole quarter turns (135 degrees gives one), and the text height is
  // at least 1.
  const Turn turn{spec.rotation / 90 % 4, std::lround(text->width()), std::max<int64_t>(1, std::lround(text->height()))};
  WatermarkPlacement out;
  out.box = place(turn.box_width(), turn.box_height(), pixels.width, pixels.height, spec);
  // Empty text keeps its box but draws nothing.
  if (turn.tw == 0) return out;

  // At 140 px the overshoot is 21, the shadow offset 8 and the blur radius 4. Two passes of radius
  // 4 reach 8 px, which is the spread.
  const int64_t overshoot = int64_t(std::ceil(kOvershoot * line_height));
  const int64_t offset = spec.shadow ? std::max<int64_t>(1, std::lround(kShadowOffset * line_height)) : 0;
  const int64_t radius = spec.shadow ? std::max<int64_t>(1, std::lround(kShadowSoftness * line_height)) : 0;
  const int64_t spread = 2 * radius;
  const Rect ink = grown(out.box, overshoot, overshoot, overshoot, overshoot);
  // The shadow's box is the ink's shifted down and right by the offset and grown by the spread on
  // every side.
  const Rect shadow = grown(ink, spread - offset, spread - offset, spread + offset, spread + offset);
  out.drawn = intersect(Rect{std::min(ink.x0, shadow.x0), std::min(ink.y0, shadow.y0), std::max(ink.x1, shadow.x1),
                             std::max(ink.y1, shadow.y1)},
                        photo);
  if (empty(out.drawn)) return out;

  // Coverage of the ink that can reach a drawn pixel, the shadow's included.
  const Rect area = intersect(ink, grown(out.drawn, spread + offset, spread + offset, spread, spread));
  const int64_t aw = width_of(area), ah = height_of(area);
  std::vector<float> cover(size_t(aw * ah), 0.0f);
  // Only the part of the text frame that falls in `area` is rasterised.
  const Rect frame = turn.frame_rect(relative_to(area, out.box));
  auto rasterised = text->rasterise({frame.x0, frame.y0, frame.x1, frame.y1}, [&](const GlyphCoverage& g) {
    for (int row = 0; row < g.rows; ++row)
      for (int col = 0; col < g.width; ++col) {
        const uint8_t value = g.bytes[size_t(row) * size_t(g.pitch) + size_t(col)];
        if (!value) continue;
        // Glyph pixels are turned from text-frame coordinates into the box and then into `area`,
        // and those outside it are dropped.
        const auto [bx, by] = turn.to_box(g.left + col, g.top + row);
        const int64_t x = out.box.x0 + bx - area.x0, y = out.box.y0 + by - area.y0;
        if (x < 0 || y < 0 || x >= aw || y >= ah) continue;
        float& c = cover[size_t(y * aw + x)];
        const float a = value / 255.0f;
        c = c + a - c * a;  // overlapping glyphs, one over the other
      }
  });
  if (!rasterised) return rasterised.error();

  std::vector<float> shade;
  if (spec.shadow) {
    // The shadow is a blurred copy of the coverage, read `offset` pixels up and left, so it falls
    // down and right of the text.
    shade = cover;
    soften(shade, aw, ah, radius);
  }
  const float opacity = float(spec.opacity);
  // sRGB output takes the colour as it is given, not through a round trip.
  const auto colour = pixels.space == pipeline::OutputSpace::srgb
                          ? std::array<float, 3>{spec.color[0] / 255.0f, spec.color[1] / 255.0f, spec.color[2] / 255.0f}
                          : OutputColour{pipeline::output_space_info(pixels.space)}.encoded(srgb_to_working(spec.color));
  composite_any(pixels, out.drawn, [&](int64_t x, int64_t y) {
    const int64_t ax = x - area.x0, ay = y - area.y0;
    const float c = ax >= 0 && ay >= 0 && ax < aw && ay < ah ? cover[size_t(ay * aw + ax)] : 0.0f;
    const int64_t sx = ax - offset, sy = ay - offset;
    const float s = spec.shadow && sx >= 0 && sy >= 0 && sx < aw && sy < ah ? kShadowStrength * shade[size_t(sy * aw + sx)]
                                                                           : 0.0f;
    // The text over its shadow, the two together at the watermark's opacity.
    Mix m;
    // The shadow adds alpha but no colour, so it darkens towards black. Full text coverage at
    // opacity 0.7 gives a = 0.7 and p = 0.7 × colour.
    m.a = opacity * (c + s * (1 - c));
    for (int k = 0; k < 3; ++k) m.p[k] = opacity * c * colour[k];
    return m;
  });
  return out;
}

// Resampling taps of one axis: a box over each output pixel's footprint when
// shrinking, linear interpolation when enlarging (edges repeated).
struct Taps {
  int64_t first = 0;
  std::vector<float> weights;
};

Taps taps_for(int64_t i, int64_t out_size, int64_t in_size) {
  Taps t;
  const double scale = double(in_size) / double(out_size);
  if (scale > 1) {
    const double lo = double(i) * scale, hi = lo + scale;
    t.first = int64_t(lo);
    for (int64_t j = t.first; j < in_size && double(j) < hi; ++j)
      t.weights.push_back(float((std::min(hi, double(j + 1)) - std::max(lo, double(j))) / scale));
    return t;
  }
  const double centre = (double(i) + 0.5) * scale - 0.5;
  const double j0 = std::floor(centre), f = centre - j0;
  // For 2 to 4, pixel 0's centre is −0.25 and takes input 0 alone, while pixel 1's is 0.25 and
  // takes 0.75 and 0.25.
  const int64_t a = std::clamp<int64_t>(int64_t(j0), 0, in_size - 1), b = std::clamp<int64_t>(int64_t(j0) + 1, 0, in_size - 1);
  t.first = std::min(a, b);
  t.weights = a == b ? std::vector<float>{1.0f} : std::vector<float>{float(1 - f), float(f)};
  return t;
}

Result<WatermarkPlacement> draw_picture(const FinalPixels& pixels, const WatermarkSpec& spec,
                                        const WorkingPicture& picture) {
  const int64_t pw = picture.width, ph = picture.height;
  // A picture without pixels, or with fewer RGB samples than its size needs, is refused.
  if (pw == 0 || ph == 0 || picture.rgb.size() < size_t(pw * ph) * 3) return fail("watermark: the picture is empty");
  const int64_t tw = std::max<int64_t>(1, std::lround(spec.image_width * pixels.width));
  // The width is a fraction of the photo's width and the height keeps the picture's aspect: 0.2 of
  // 6000 is 1200, so an 800 × 400 picture becomes 1200 × 600.
  const int64_t th = std::max<int64_t>(1, std::llround(double(tw) * double(ph) / double(pw)));
  const Turn turn{spec.rotation / 90 % 4, tw, th};
  WatermarkPlacement out;
  out.box = place(turn.box_width(), turn.box_height(), pixels.width, pixels.height, spec);
  out.drawn = intersect(out.box, Rect{0, 0, pixels.width, pixels.height});
  if (empty(out.drawn)) return out;

  // Taps for the picture's columns and rows that show.
  const Rect frame = turn.frame_rect(relative_to(out.drawn, out.box));
  std::vector<Taps> columns, rows;
  // Taps are made only for the frame's columns and rows that show, indexed from the frame's
  // origin.
  for (int64_t u = frame.x0; u < frame.x1; ++u) columns.push_back(taps_for(u, tw, pw));
  for (int64_t v = frame.y0; v < frame.y1; ++v) rows.push_back(taps_for(v, th, ph));

  // A picture whose alpha plane is smaller than its pixel count is treated as opaque.
  const bool has_alpha = picture.alpha.size() >= size_t(pw * ph);
  const OutputColour colour{pipeline::output_space_info(pixels.space)};
  const float opacity = float(spec.opacity);
  composite_any(pixels, out.drawn, [&](int64_t x, int64_t y) {
    const auto [u, v] = turn.to_frame(x - out.box.x0, y - out.box.y0);
    const Taps& cx = columns[size_t(u - frame.x0)];
    const Taps& cy = rows[size_t(v - frame.y0)];
    // Premultiplied, so that transparent pixels lend no colour to their neighbours.
    Vec3 sum{0, 0, 0};
    double alpha = 0;
    for (size_t j = 0; j < cy.weights.size(); ++j)
      for (size_t i = 0; i < cx.weights.size(); ++i) {
        const size_t at = size_t(cy.first + int64_t(j)) * size_t(pw) + size_t(cx.first + int64_t(i));
        const double w = double(cy.weights[j]) * cx.weights[i];
        const double a = has_alpha ? std::clamp(picture.alpha[at], 0.0f, 1.0f) : 1.0;
        for (int c = 0; c < 3; ++c) sum[c] += w * a * picture.rgb[at * 3 + size_t(c)];
        alpha += w * a;
      }
    Mix m;
    // Where the picture is fully transparent, the photo's pixel is left untouched.
    if (!(alpha > 0)) return m;
    // Dividing by the summed alpha undoes the premultiplication before the colour is encoded;
    // alpha is capped at 1 and then premultiplies the result again.
    const auto encoded = colour.encoded(Vec3{sum[0] / alpha, sum[1] / alpha, sum[2] / alpha});
    m.a = opacity * float(std::min(alpha, 1.0));
    for (int c = 0; c < 3; ++c) m.p[c] = m.a * encoded[c];
    return m;
  });
  return out;
}

}  // namespace

Result<WorkingPicture> read_watermark_picture(std::span<const uint8_t> bytes, const std::string& name) {
  // The size is read from the header and checked before decoding, so pictures that are empty or
  // too large are refused without being decoded.
  auto info = codecs::image_info(bytes);
  if (!info) return fail(codecs::message(info.error()));
  if (info->width == 0 || info->height == 0) return fail("the picture is empty");
  if (uint64_t(info->width) * info->height > kMaxPicturePixels) return fail("the picture is larger than 64 megapixels");
  auto picture = decode_picture(bytes, name);
  if (!picture) return picture.error();
  if (picture->width == 0 || picture->height == 0) return fail("the picture is empty");
  return picture;
}

Result<WatermarkPlacement> draw_watermark(const FinalPixels& pixels, const WatermarkSpec& spec,
                                          const WorkingPicture* picture) {
  // Three samples per pixel must be present before anything is drawn. A photo with no pixels
  // returns an empty placement, and a given picture is drawn instead of the text.
  const size_t need = size_t(pixels.width) * pixels.height * 3;
  const size_t have = std::visit([](auto s) { return s.size(); }, pixels.samples);
  if (have < need) return fail("watermark: the picture holds fewer samples than its size needs");
  if (pixels.width == 0 || pixels.height == 0) return WatermarkPlacement{};
  return picture ? draw_picture(pixels, spec, *picture) : draw_text(pixels, spec);
}

}  // namespace pm
