// What a render is asked for and what it returns: the render request, the
// source descriptor made once per decoded photo, and the rendered pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "rawcolor/white_balance.h"

namespace pm {
struct EmbeddedLens;
}

namespace pm::pipeline {

struct SoftProof;

// Output colour spaces in their index order (0 … 4).
enum class OutputSpace { srgb, displayP3, adobeRgb, proPhoto, rec2020 };
enum class PixelFormat { rgba8, rgb16, floatHdr, floatSdr };
enum class Quality { draft, full };

// A part of the cropped frame, normalised 0 … 1 (zoomed views).
struct Region {
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
};

struct RenderRequest {
  // Size of the whole cropped frame in output pixels. With both given the
  // picture fits inside them keeping the crop's aspect ratio; with one given
  // the other follows from the aspect ratio; with none, the source's scale.
  uint32_t width = 0, height = 0;
  std::optional<Region> region;  // only this part of the frame is rendered
  OutputSpace space = OutputSpace::srgb;
  PixelFormat format = PixelFormat::rgba8;
  Quality quality = Quality::full;
  double headroom = 1;  // HDR peak in SDR-white units; 1 for SDR
  std::shared_ptr<const SoftProof> proof;  // soft_proof.h; none renders for the output itself
};

// A camera-matching tone curve: output luminance at scene luminance, sampled
// at increasing scene luminances (linear interpolation in log luminance), and
// the saturation by output luminance (entries at 0, 1/7, … 1).
struct CameraToneCurve {
  std::vector<std::array<double, 2>> points;
  std::array<double, 8> saturation{1, 1, 1, 1, 1, 1, 1, 1};
};

struct SourceDescriptor {
  WhiteBalanceSource white_balance;  // as-shot white and the raw's colour source
  bool scene_referred = false;       // raw sensor data and other linear sources
  std::optional<CameraToneCurve> camera_curve;
  double white_reference = 1;  // W: the airlight of Dehaze, in working-space units
  // EXIF orientation (1 … 8) of the stored plane: the render turns the picture
  // upright before the settings' own orientation applies.
  uint16_t file_orientation = 1;
  // Size of the full-resolution picture the plane was decoded from (0: the
  // plane's own), so that detail radii know the render's scale.
  uint32_t full_width = 0, full_height = 0;
  // The camera's own lens corrections (raw/embedded_lens.h) in the frame of the
  // picture turned by the file's orientation; applied when profile corrections are on.
  std::shared_ptr<const EmbeddedLens> lens;
};

struct RenderedImage {
  uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::rgba8;
  OutputSpace space = OutputSpace::srgb;
  // RGBA bytes, RGB 16-bit words, or RGB floats, by format.
  std::variant<std::vector<uint8_t>, std::vector<uint16_t>, std::vector<float>> pixels;
};

}  // namespace pm::pipeline
