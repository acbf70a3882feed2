// Photo metadata: the blocks each container carries (EXIF, XMP, ICC, IPTC),
// their parsers, and the merged record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "codecs/metadata_blocks.h"

namespace pm::meta {

using Bytes = std::span<const uint8_t>;

// The blocks are found by the one container walk the decoders use too.
using MetadataBlocks = codecs::MetadataBlocks;

enum class CaptureSource : uint8_t { DateTimeOriginal, DateTimeDigitized, DateTime, Iptc, Xmp };

struct CaptureTime {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t milliseconds = 0;
  std::optional<int16_t> utc_offset_minutes;
  CaptureSource source = CaptureSource::DateTimeOriginal;
};

struct LensSpecification {
  double min_focal = 0, max_focal = 0, min_f_number = 0, max_f_number = 0;
};

struct Gps {
  double latitude = 0, longitude = 0;
  std::optional<double> altitude;
};

enum class Flash : uint8_t { Unknown, Fired, NotFired };

struct Region {
  double x = 0, y = 0, w = 0, h = 0;  // normalised centre and size
  std::optional<double> rotation;
  std::string type, name, description;
  std::optional<double> applied_width, applied_height;
};

struct PhotoMetadata {
  std::optional<std::string> make, model, body_serial, software;
  std::optional<std::string> lens_make, lens_model, lens_serial;
  std::optional<LensSpecification> lens_specification;
  std::optional<double> exposure_time, f_number;
  std::optional<uint32_t> iso;
  std::optional<double> focal_length, focal_length_35mm, exposure_bias;
  std::optional<uint16_t> exposure_program, metering_mode, white_balance;
  Flash flash = Flash::Unknown;
  std::optional<CaptureTime> capture_time;
  std::optional<uint32_t> width, height;
  std::optional<uint16_t> orientation;
  std::optional<Gps> gps;
  std::optional<std::string> title, description, alt_text, extended_description;
  std::vector<std::string> creator;
  std::optional<std::string> copyright;
  std::optional<bool> copyright_marked;
  std::optional<std::string> usage_terms, web_statement, city, state, country, location;
  std::vector<std::string> keywords;
  std::vector<std::string> hierarchical_keywords;
  std::optional<int> rating;
  std::optional<std::string> label;
  std::vector<Region> regions;
  std::optional<std::string> pm_settings;  // the program's own develop settings, as XML text
};

// The container walk; never fails.
inline MetadataBlocks read_blocks(Bytes file) { return codecs::find_metadata_blocks(file); }
// The container walk, then EXIF, then IPTC and XMP merged.
PhotoMetadata read_metadata(Bytes file);

PhotoMetadata parse_exif(Bytes tiff);
// EXIF whose EXIF and GPS IFDs come as their own TIFF streams (CR3).
PhotoMetadata parse_exif_streams(Bytes ifd0_stream, Bytes exif_stream, Bytes gps_stream);
PhotoMetadata parse_iptc(Bytes iim);
// Canon's CIFF heap (CRW): camera, firmware, serial, capture time, size, rotation, focal length.
bool is_ciff(Bytes file);
PhotoMetadata parse_ciff(Bytes file);
Result<PhotoMetadata> parse_xmp(std::string_view packet);
// XMP over `base` with the merge precedence (also used for sidecars).
void merge_xmp(PhotoMetadata& base, const PhotoMetadata& xmp);
// IPTC fills only what is still empty.
void merge_fill(PhotoMetadata& base, const PhotoMetadata& other);

// Date-time helpers.
std::optional<CaptureTime> parse_exif_datetime(std::string_view text);
void apply_subseconds(CaptureTime& time, std::string_view subseconds);
std::optional<int16_t> parse_offset(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS", with ".mmm" when there are milliseconds and the offset as ±HH:MM when known.
std::string format_capture_time(const CaptureTime& time);

}  // namespace pm::meta
