// The export options record: what the Export dialog, export presets, Export
// with Previous and `app.export` share. Its fields are described once (see
// export_fields.cpp): the JSON reader with its validation texts, the writer in
// the saved order, and the defaults all walk that one table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pipeline/render_types.h"

namespace pm {

enum class ExportFormat : uint8_t { jpeg, png, tiff, psd, webp, avif, jxl, original, dng };
enum class OutputSharpen : uint8_t { none, screen, matte, glossy };
enum class SharpenAmount : uint8_t { low, standard, high };
enum class DestinationMode : uint8_t { specificFolder, sameAsOriginal };
enum class ExportConflict : uint8_t { unique, overwrite, skip };
enum class ExportTiffCompression : uint8_t { none, lzw, zip, deflate };
enum class DngCompression : uint8_t { lossless, deflate, uncompressed, lossy };
enum class MetadataLevel : uint8_t { all, allExceptCamera, copyright, none };
enum class JxlEffort : uint8_t { fast, normal };
enum class HdrTransfer : uint8_t { pq, hlg };

enum class ResizeMode : uint8_t { longEdge, shortEdge, width, height, widthHeight, dimensions, megapixels, percent };

struct ResizeSpec {
  ResizeMode mode = ResizeMode::longEdge;
  float value = 0;       // pixels, megapixels or percent
  uint32_t height = 0;   // widthHeight and dimensions
  bool dont_enlarge = false;
};

enum class WatermarkAnchor : uint8_t { topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight };

struct WatermarkSpec {
  std::string text;
  bool vertical = false;
  double size = 0.035;     // text height, fraction of the short edge
  double opacity = 0.7;
  WatermarkAnchor anchor = WatermarkAnchor::bottomRight;
  double inset_x = 0.025;  // fractions of the short edge
  double inset_y = 0.025;
  int rotation = 0;        // degrees clockwise
  std::array<int, 3> color{255, 255, 255};
  bool shadow = true;
  std::optional<std::string> image;  // a picture drawn instead of the text
  double image_width = 0.2;          // fraction of the photo's width
};

struct ExportOptions {
  ExportFormat format = ExportFormat::jpeg;
  int quality = 90;
  std::optional<ResizeSpec> resize;
  int ppi = 240;
  std::optional<double> limit_kb;
  OutputSharpen sharpen = OutputSharpen::none;
  SharpenAmount sharpen_amount = SharpenAmount::standard;
  std::string naming = "{name}";
  int start_number = 1;
  DestinationMode destination_mode = DestinationMode::specificFolder;
  std::string subfolder;
  ExportConflict conflict = ExportConflict::unique;
  ExportTiffCompression tiff_compression = ExportTiffCompression::zip;
  DngCompression dng_compression = DngCompression::lossless;
  MetadataLevel metadata = MetadataLevel::all;
  bool remove_location = false;
  std::optional<WatermarkSpec> watermark;
  pipeline::OutputSpace color_space = pipeline::OutputSpace::srgb;
  std::optional<int> bit_depth;  // absent: the format's first depth
  bool hdr = false;
  bool jxl_lossless = false;
  JxlEffort jxl_effort = JxlEffort::normal;
  bool jxl_progressive = false;
  bool add_to_photos = false;
  std::string photos_album;
  HdrTransfer hdr_transfer = HdrTransfer::pq;
};

const char* format_name(ExportFormat f);
// The depths a format takes, its own depth first; empty where depth does not apply.
std::vector<int> format_depths(ExportFormat f);
// The depth an export writes: the given one, else the format's first.
int output_depth(const ExportOptions& options);

// The record in its saved order, every field written.
Json export_options_json(const ExportOptions& options);

// Reads the members of `params` that are export options over `base`; other
// members are left to the caller. Errors carry the validation texts.
Result<ExportOptions> read_export_options(const Json& params, ExportOptions base = {});

// The names `app.export` accepts besides the record's fields.
const std::vector<std::string>& export_command_extras();
// Every parameter name of `app.export`, for "did you mean".
std::vector<std::string> export_parameter_names();
// "unknown parameter `x` (did you mean `y`?)" or "… (one of …)" for the first
// member of `params` not in `names`; nothing when all are known.
std::optional<std::string> unknown_member(const Json& params, const std::vector<std::string>& names,
                                          const char* what = "parameter");

struct ExportPreset {
  std::string name;
  Json params;
  bool builtin = false;
};
// "JPEG (Small)", "JPEG (Large)", "Original + Settings", "DNG".
const std::vector<ExportPreset>& builtin_export_presets();

}  // namespace pm
