// The metadata an exported file carries, by the options' level: EXIF rebuilt
// from the original's block (camera, exposure, copyright and location tags
// kept or left out), and the XMP packet of the photo's catalog metadata.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalog/model.h"
#include "engine/export/export_options.h"

namespace pm {

// The exported picture is upright and `width` × `height`: the orientation and
// pixel dimensions say so. `original_exif` (a TIFF stream) may be empty; the
// catalog's capture time, creator and copyright win over the original's.
// Empty for the level `none`.
// `ppi` is written as the resolution; a JPEG also says how its samples are
// laid out (YCbCr positioning and components), as readers expect of one.
struct ExportPicture {
  uint32_t width = 0, height = 0;
  int ppi = 240;
  bool jpeg = false;
  bool tiff = false;  // its own tags give the size: EXIF's pixel dimensions don't belong there
};
std::vector<uint8_t> export_exif(std::span<const uint8_t> original_exif, const Photo& photo, MetadataLevel level,
                                 bool remove_location, const ExportPicture& picture);

// The XMP packet of the photo's catalog metadata at the level; empty for `none`.
std::string export_xmp(const Photo& photo, MetadataLevel level, bool remove_location, uint32_t width,
                       uint32_t height);

}  // namespace pm
