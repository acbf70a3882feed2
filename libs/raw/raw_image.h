// The raw image record every format decoder fills, the raw kinds and the raw
// error type. Samples stay as the file coded them (before linearisation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace pm {

enum class RawKind : uint8_t {
  Dng = 0,
  Cr2 = 1,
  Cr3 = 2,
  Nef = 3,
  Nrw = 4,
  Arw = 5,
  Raf = 6,
  Orf = 7,
  Rw2 = 8,
  Pef = 9,
  Srw = 10,
  Crw = 11,
  Mrw = 12,
  X3f = 13,
  CfaTiff = 14,
  KodakDcs = 15,
  Erf = 16,
  Mef = 17,
  OtherTiff = 18,
  NotRaw = 255,
};

const char* to_text(RawKind kind);

// Errors of the raw decoders. Each variant has its one-line display text.
struct RawError {
  enum class Kind { NotRaw, Unsupported, Corrupt, Limit, Tiff };
  Kind kind = Kind::Corrupt;
  std::string detail;  // the variant's text; for Tiff the TIFF error's own text

  std::string text() const;
};

RawError raw_not_raw();
RawError raw_unsupported(std::string what);
RawError raw_corrupt(std::string what);
RawError raw_limit(std::string what);
RawError raw_tiff(std::string tiff_error_text);

template <class T>
using RawResult = Result<T, RawError>;
using RawStatus = Result<void, RawError>;

// A colour-filter pattern: cell (x mod columns, y mod rows) holds 0 = red,
// 1 = green, 2 = blue.
struct CfaPattern {
  uint32_t columns = 0;
  uint32_t rows = 0;
  std::vector<uint8_t> cells;

  uint8_t at(uint32_t x, uint32_t y) const { return cells[(y % rows) * columns + (x % columns)]; }
  std::string text() const;  // e.g. "RGGB" or "2x2 [0,1,1,2]"
};

bool is_bayer(const CfaPattern& p);

struct RawRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct BlackLevels {
  uint32_t repeat_rows = 1;
  uint32_t repeat_columns = 1;
  std::vector<float> values;        // sample fastest, then column, then row
  std::vector<float> column_delta;  // per column of the active area
  std::vector<float> row_delta;     // per row of the active area
};

// One parsed DNG opcode list: the opcodes in file order with their parameters.
struct RawOpcode {
  uint32_t id = 0;
  uint32_t version = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> params;
};
using OpcodeList = std::vector<RawOpcode>;

// Colour data carried by the file, as read; interpreted by the raw colour stage.
struct RawColorData {
  std::vector<double> as_shot_neutral;
  std::vector<double> as_shot_white_xy;
  std::vector<double> color_matrix1, color_matrix2;
  std::vector<double> forward_matrix1, forward_matrix2;
  std::vector<double> camera_calibration1, camera_calibration2;
  uint32_t illuminant1 = 0, illuminant2 = 0;
  double baseline_exposure = 0;
  // White-balance presets from the maker notes: kelvin, then the R, G, B
  // multipliers, four values per preset, as read.
  std::vector<double> white_presets;
  // DNG only, as read (the raw colour stage drops malformed values).
  std::vector<double> analog_balance;
  double baseline_exposure_offset = 0;
  std::vector<double> baseline_sharpness;
  // Profile hue/saturation maps and look table: dimensions (hue, saturation,
  // value divisions), three values per entry, encoding (1 = sRGB).
  std::vector<uint32_t> hue_sat_map_dims;
  std::vector<double> hue_sat_map1, hue_sat_map2;
  uint32_t hue_sat_map_encoding = 0;
  std::vector<uint32_t> look_table_dims;
  std::vector<double> look_table;
  uint32_t look_table_encoding = 0;
  std::vector<double> profile_tone_curve;  // input, output pairs in 0–1
  // ProfileGainTableMap (tag 52525, or 52544 for its second version), kept for export.
  std::vector<uint8_t> profile_gain_table_map;
  uint16_t profile_gain_table_map_tag = 0;
};

// Bounds of a believable horizontal pixel-aspect factor.
inline constexpr double kMinPixelAspect = 0.25, kMaxPixelAspect = 4.0;

struct RawImage {
  RawKind kind = RawKind::NotRaw;
  std::string make, model;
  uint32_t orientation = 1;

  // Exactly one of the two sample buffers is used.
  std::vector<uint16_t> samples16;
  std::vector<float> samples32;
  bool is_float = false;

  uint32_t width = 0, height = 0;
  uint32_t samples_per_pixel = 1;
  std::optional<CfaPattern> cfa;
  RawRect active_area;
  RawRect default_crop;  // relative to the active area
  BlackLevels black;
  std::vector<float> white;  // per sample; empty means 65535
  OpcodeList opcodes1, opcodes2, opcodes3;
  double pixel_aspect = 1.0;  // horizontal stretch; decoders keep it within the bounds below
  RawColorData color;

  // What the decoder read, for reports: e.g. "lossless JPEG", and the stored bits.
  std::string compression;
  uint32_t bits = 16;

  size_t sample_count() const { return is_float ? samples32.size() : samples16.size(); }
  float sample(size_t i) const { return is_float ? samples32[i] : float(samples16[i]); }
};

inline constexpr uint64_t kMaxRawPixels = uint64_t(1) << 30;
// The sample buffer a decode may reserve (1.5 GiB): the pixel limit alone would allow
// 16 GiB of four-channel float samples from a header of a few bytes.
inline constexpr uint64_t kMaxRawSampleBytes = uint64_t(3) << 29;

// Refuses ("image too large") a sample buffer of `samples` values of `bytes_per_sample`
// above the pixel limit or the byte limit, before it is reserved.
RawStatus check_raw_buffer(uint64_t pixels, uint64_t samples_per_pixel, uint64_t bytes_per_sample);

// Checks dimensions, the sample count (when asked), the pattern and the active area.
RawStatus check_raw(const RawImage& raw, bool check_sample_count);

}  // namespace pm
