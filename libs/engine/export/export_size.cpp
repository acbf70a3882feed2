/*
 * Computes the pixel size of an export from the crop's size and an optional resize record, and
 * turns `app.export`'s resize shortcuts into that record. output_size derives one scale for both
 * axes from the mode, clamps it between the enlargement cap, a one-pixel short edge and the
 * encoders' 65535 limit, and rounds each side. apply_resize_shortcuts validates the shortcut
 * members and overwrites `options.resize`.
 */
#include "engine/export/export_size.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace pm {

// Zero sides count as 1, and every target in pixels is capped at 65535 first. For dimensions, a
// 1920 × 1080 box on a 4000 × 6000 portrait gives min(1080 / 4000, 1920 / 6000) = 0.27, which
// yields 1080 × 1620.
OutputSize output_size(uint32_t width, uint32_t height, const std::optional<ResizeSpec>& resize) {
  const double w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  const double long_side = std::max(w, h), short_side = std::min(w, h);
  double s = 1;
  if (resize) {
    const double v = resize->value, box_h = std::min<double>(resize->height, 65535);
    switch (resize->mode) {
      case ResizeMode::longEdge: s = std::min(v, 65535.0) / long_side; break;
      case ResizeMode::shortEdge: s = std::min(v, 65535.0) / short_side; break;
      case ResizeMode::width: s = std::min(v, 65535.0) / w; break;
      case ResizeMode::height: s = std::min(v, 65535.0) / h; break;
      case ResizeMode::widthHeight: s = std::min(std::min(v, 65535.0) / w, box_h / h); break;
      case ResizeMode::dimensions: {
        const double a = std::min(v, 65535.0);
        // The box fits the photo in either orientation.
        s = std::min(std::min(a, box_h) / short_side, std::max(a, box_h) / long_side);
        break;
      }
      // A 12-megapixel target on a 6000 × 4000 photo gives sqrt(12e6 / 24e6) ≈ 0.707, which yields
      // 4243 × 2828.
      case ResizeMode::megapixels: s = std::sqrt(v * 1e6 / (w * h)); break;
      case ResizeMode::percent: s = v / 100; break;
    }
    // A zero, negative, NaN or infinite scale becomes 0, and the minimum below then raises it to a
    // one-pixel short edge.
    if (!(s > 0) || !std::isfinite(s)) s = 0;
    if (resize->dont_enlarge) s = std::min(s, 1.0);
  }
  // Enlargement stops at 512 million pixels, but because of the max with 1 a photo already larger
  // than that still keeps scale 1 or less.
  s = std::min(s, std::max(1.0, std::sqrt(kMaxEnlargedPixels / (w * h))));
  // The short edge keeps a pixel, but the encoders' 65535 wins over that.
  s = std::max(s, 1 / short_side);
  s = std::min(s, 65535 / long_side);
  // Each side is rounded half up and clamped to 1 … 65535.
  const auto side = [&](double n) { return uint32_t(std::clamp(std::floor(n * s + 0.5), 1.0, 65535.0)); };
  return {s, side(w), side(h)};
}

// Parameters that aren't an object leave the options untouched.
Status apply_resize_shortcuts(const Json& params, ExportOptions& options) {
  if (!params.is_object()) return Status{};
  const auto number = [&](const char* name) -> Result<std::optional<double>> {
    // A member that is absent or null gives an empty value and is skipped. Only `longEdge` may be
    // 0.
    if (!params.contains(name) || params[name].is_null()) return std::optional<double>{};
    const Json& v = params[name];
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0 ||
        (v.get<double>() == 0 && std::string(name) != "longEdge"))
      return fail("`" + std::string(name) + "` must be a number greater than 0");
    return std::optional<double>(v.get<double>());
  };
  std::optional<ResizeSpec> resize = options.resize;
  bool given = false;
  // Each shortcut that is given replaces the previous record, so when several are present the last
  // in this order wins, and width or height override them all.
  for (auto [name, mode] : {std::pair{"longEdge", ResizeMode::longEdge}, std::pair{"shortEdge", ResizeMode::shortEdge},
                            std::pair{"megapixels", ResizeMode::megapixels}, std::pair{"percent", ResizeMode::percent}}) {
    auto v = number(name);
    if (!v) return fail(v.error().text);
    if (!*v) continue;
    given = true;
    // A long edge of 0 is the full size (the "JPEG (Large)" preset).
    if (mode == ResizeMode::longEdge && **v == 0) resize.reset();
    else resize = ResizeSpec{mode, float(**v), 0, false};
  }
  auto width = number("width"), height = number("height");
  if (!width) return fail(width.error().text);
  if (!height) return fail(height.error().text);
  if (*width && *height) {
    std::string fit = "dimensions";
    if (params.contains("fit") && !params["fit"].is_null()) {
      if (!params["fit"].is_string()) return fail("`fit` must be one of dimensions|widthHeight");
      fit = to_lower(params["fit"].get<std::string>());
      if (fit != "dimensions" && fit != "widthheight") return fail("`fit` must be one of dimensions|widthHeight");
    }
    resize = ResizeSpec{fit == "widthheight" ? ResizeMode::widthHeight : ResizeMode::dimensions, float(**width),
                        uint32_t(std::min(**height, 4e9)), false};
    given = true;
  } else if (*width || *height) {
    resize = ResizeSpec{*width ? ResizeMode::width : ResizeMode::height, float(*width ? **width : **height), 0, false};
    given = true;
  }
  // An explicit `dontEnlarge` applies only when some resize remains. Without it, a shortcut that
  // replaced an earlier record keeps that record's flag.
  if (params.contains("dontEnlarge") && !params["dontEnlarge"].is_null()) {
    if (!params["dontEnlarge"].is_boolean()) return fail("`dontEnlarge` must be true or false");
    if (resize) resize->dont_enlarge = params["dontEnlarge"].get<bool>();
  } else if (given && resize && options.resize) {
    resize->dont_enlarge = options.resize->dont_enlarge;
  }
  options.resize = resize;
  return Status{};
}

}  // namespace pm
