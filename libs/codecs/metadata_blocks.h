// Where each container keeps its metadata blocks (EXIF, XMP, ICC, IPTC): the
// one walk both the decoders and the metadata reader use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pm::codecs {

struct MetadataBlocks {
  std::optional<std::vector<uint8_t>> exif;  // a TIFF stream
  std::optional<std::string> xmp;            // extended XMP already joined
  std::optional<std::vector<uint8_t>> icc;
  std::optional<std::vector<uint8_t>> iptc;  // IIM datasets
  std::optional<std::vector<uint8_t>> psd_resources;
  // CR3 keeps IFD0 (in `exif`), the EXIF IFD and the GPS IFD as separate TIFF streams.
  std::optional<std::vector<uint8_t>> cr3_exif, cr3_gps;
  // RW2 keeps its EXIF IFD only inside the JPEG stored in IFD0 tag 0x2E; that
  // JPEG's EXIF stream fills what the file's own IFD0 leaves empty.
  std::optional<std::vector<uint8_t>> embedded_exif;
  // A TIFF-based file is its own EXIF stream; with `TiffExif::in_file` it is
  // not copied into `exif` and this says so.
  bool exif_is_file = false;
};

enum class TiffExif { copied, in_file };

// The container walk over JPEG, PNG, WebP, PSD, TIFF and the raw containers
// that keep their blocks apart (RAF, MRW, CR3); never fails.
// A reader that parses the EXIF of a TIFF-based file straight from the file
// asks for `TiffExif::in_file` and saves copying the whole file (a raw's tens
// of megabytes).
MetadataBlocks find_metadata_blocks(std::span<const uint8_t> file, TiffExif tiff_exif = TiffExif::copied);

struct DecodedImage;
// Moves the EXIF, XMP and ICC blocks into the decoded-image record.
void take_blocks(MetadataBlocks&& blocks, DecodedImage& image);

}  // namespace pm::codecs
