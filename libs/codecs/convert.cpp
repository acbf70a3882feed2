// The common conversion of decoder output into the decoded-image record.
#include <algorithm>
#include <cmath>

#include "base/parallel_for.h"
#include "codecs/icc.h"
#include "codecs/samples.h"
#include "tiff/tiff.h"

namespace pm::codecs {
namespace {

// NaN becomes 0, +∞ becomes 1 and −∞ becomes 0. Finite values pass through unclamped, including
// negatives and values above 1.
float from_float(float v) {
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return v > 0 ? 1.0f : 0.0f;
  return v;
}

template <class T>
float scaled(T v) {
  // Integer samples are normalised to 0–1; for example, 128 in 8 bits gives ≈ 0.502. Float samples
  // only go through from_float.
  if constexpr (std::is_same_v<T, uint8_t>) return static_cast<float>(v) / 255.0f;
  else if constexpr (std::is_same_v<T, uint16_t>) return static_cast<float>(v) / 65535.0f;
  else return from_float(v);
}

template <class T>
void to_float(const std::vector<T>& src, const Samples& s, DecodedImage& out) {
  const int ch = s.channels;
  const int colour = s.has_alpha ? ch - 1 : ch;
  const size_t w = s.width;
  parallel_for(s.height, 16, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const T* row = src.data() + y * w * ch;
      float* dst = out.rgb.data() + y * w * 3;
      for (size_t x = 0; x < w; ++x) {
        const T* px = row + x * ch;
        if (colour == 1) {
          dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = scaled(px[0]);
        } else {
          for (int c = 0; c < 3; ++c) dst[3 * x + c] = scaled(px[c]);
        }
        if (s.has_alpha) out.alpha[y * w + x] = std::clamp(scaled(px[ch - 1]), 0.0f, 1.0f);
      }
    }
  });
}

// Without a CMYK profile: the plain subtractive formula.
template <class T>
void naive_cmyk(const std::vector<T>& src, size_t pixels, std::vector<float>& rgb) {
  // Each channel is (1 − ink)·(1 − K). For example, C = 0.2 with K = 0.5 gives R = 0.8 · 0.5 =
  // 0.4.
  for (size_t i = 0; i < pixels; ++i) {
    float k = 1.0f - scaled(src[4 * i + 3]);
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = (1.0f - scaled(src[4 * i + c])) * k;
  }
}

// Looks in the first IFD's child under tag 34665. A value of 1 under tag 40961 gives sRGB.
// Otherwise, an interop child whose tag-1 text is "R03" gives Adobe RGB primaries with gamma
// 563/256 ≈ 2.199. Every other case returns nothing, so the caller falls through to sRGB.
std::optional<ColourDescription> exif_colour(std::span<const uint8_t> exif) {
  auto tiff = tiff::read_tiff(exif);
  if (!tiff) return std::nullopt;
  const tiff::Ifd* e = tiff::child(tiff->ifds[0], 34665);
  if (!e) return std::nullopt;
  auto space = tiff::get_u32(*e, 40961);
  if (space == 1u) return srgb_description();
  if (const tiff::Ifd* interop = tiff::child(*e, 40965))
    if (tiff::get_text(*interop, 1) == "R03")
      return described(adobe_rgb_primaries(), GammaCurve{563.0 / 256.0}, "Adobe RGB (1998) compatible");
  return std::nullopt;
}

}  // namespace

std::optional<CodecError> check_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel,
                                     const DecodeOptions& options) {
  const TooLarge too_large{width, height};
  // Checks that width × height cannot overflow. A zero width skips the check and gives 0 pixels.
  if (width != 0 && height > UINT64_MAX / width) return too_large;
  uint64_t pixels = width * height;
  if (pixels > options.max_pixels) return too_large;
  // Float RGB and alpha planes plus the decoder's own samples.
  uint64_t per_pixel = 16 + bytes_per_pixel;
  if (pixels > UINT64_MAX / per_pixel || pixels * per_pixel > options.max_bytes) return too_large;
  // The division before the multiply keeps pixels × per_pixel from wrapping before it is compared.
  if (pixels * per_pixel > SIZE_MAX / 2) return too_large;
  return std::nullopt;
}

// Depth 8 fills u8, 16 fills u16, and any other depth fills f32. All are zero-filled with width ×
// height × channels entries.
void allocate(Samples& s) {
  size_t n = size_t{s.width} * s.height * static_cast<size_t>(s.channels);
  if (s.depth == 8) s.u8.assign(n, 0);
  else if (s.depth == 16) s.u16.assign(n, 0);
  else s.f32.assign(n, 0.0f);
}

uint16_t exif_orientation(std::span<const uint8_t> exif) {
  auto tiff = tiff::read_tiff(exif);
  if (!tiff) return 1;
  auto o = tiff::get_u32(tiff->ifds[0], 274);
  // Unreadable data, a missing tag or a value outside 1–8 all give 1.
  return o && *o >= 1 && *o <= 8 ? static_cast<uint16_t>(*o) : 1;
}

std::optional<CodecError> finish(Samples&& s, DecodedImage& image, const std::optional<ContainerColour>& container,
                                 bool use_exif_orientation) {
  // A description without pixels (DecodeOptions::describe_only) has no sample buffer.
  const bool has_pixels = !(s.u8.empty() && s.u16.empty() && s.f32.empty());
  const size_t pixels = has_pixels ? size_t{s.width} * s.height : 0;
  image.width = s.width;
  image.height = s.height;
  // Decoders that scale (JPEG) set full_width beforehand; otherwise the decoded size is the full
  // size.
  if (image.full_width == 0) image.full_width = s.width, image.full_height = s.height;
  image.source_float = s.depth == 32;
  image.source_alpha = s.has_alpha;
  image.bit_depth = static_cast<uint8_t>(s.depth);
  // Sized before any path writes into it. When there are no pixels it stays empty.
  image.rgb.assign(pixels * 3, 0.0f);
  const bool grey = !s.cmyk && (s.has_alpha ? s.channels - 1 : s.channels) == 1;
  image.source_grey = grey;
  if (use_exif_orientation && image.exif) image.orientation = exif_orientation(*image.exif);
  // Also resets an orientation the decoder stored, when it is outside 1–8.
  if (image.orientation < 1 || image.orientation > 8) image.orientation = 1;

  std::span<const uint8_t> icc;
  if (image.icc) icc = *image.icc;

  if (!has_pixels) {
    image.colour = srgb_description();
    return std::nullopt;
  }
  // CMYK output never carries an alpha plane. A CMYK profile is used only when the transform
  // succeeds; otherwise the naive formula runs and the result is tagged sRGB.
  if (s.cmyk) {
    const void* data = s.depth == 16 ? static_cast<const void*>(s.u16.data()) : s.u8.data();
    if (!icc.empty() && icc_space(icc) == IccSpace::Cmyk && icc_transform_cmyk(icc, data, s.depth, pixels, image.rgb)) {
      image.colour = transformed_description();
    } else {
      if (s.depth == 16) naive_cmyk(s.u16, pixels, image.rgb);
      else naive_cmyk(s.u8, pixels, image.rgb);
      image.colour = srgb_description();
    }
    return std::nullopt;
  }

  if (s.has_alpha) image.alpha.assign(pixels, 0.0f);
  if (s.depth == 8) to_float(s.u8, s, image);
  else if (s.depth == 16) to_float(s.u16, s, image);
  else to_float(s.f32, s, image);
  // Runs only after to_float has read every sample, because it empties the buffers that s refers
  // to.
  s = Samples{};  // release the source samples before any transform

  // Colour source, in order of preference: parametric ICC, ICC transform, container description,
  // EXIF, then sRGB. A profile whose space doesn't match (for example, an RGB profile on grey
  // data) is skipped entirely.
  const IccSpace want = grey ? IccSpace::Grey : IccSpace::Rgb;
  if (!icc.empty() && icc_space(icc) == want) {
    if (auto parametric = parametric_from_icc(icc)) {
      image.colour = *parametric;
      return std::nullopt;
    }
    if (icc_transform_rgb(icc, image.rgb, grey)) {
      image.colour = transformed_description();
      return std::nullopt;
    }
  }
  if (container) {
    image.colour = container->description;
    return std::nullopt;
  }
  if (image.exif)
    if (auto c = exif_colour(*image.exif)) {
      image.colour = *c;
      return std::nullopt;
    }
  image.colour = srgb_description();
  return std::nullopt;
}

}  // namespace pm::codecs
