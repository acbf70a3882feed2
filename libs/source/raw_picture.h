// A raw record developed to the working space: demosaiced, cut to the camera's
// framing and converted at its as-shot white.
#pragma once

#include <string>

#include "base/result.h"
#include "raw/develop.h"
#include "raw/raw_image.h"
#include "source/source_picture.h"

namespace pm {

// The camera's framing: a picture developed over the whole active area is cut
// to the raw's default crop; any other picture comes back as it is.
CameraRgb default_crop(CameraRgb rgb, const RawImage& raw);

// Metadata is left to the caller, which holds the file's bytes. A `bin` of 2
// or more averages that many sensor pixels each way instead of demosaicing
// (for pictures shown smaller than the sensor), where the data allows it.
Result<SourcePicture> raw_picture(const RawImage& raw, const std::string& file_name, bool draft, uint32_t bin = 1);

}  // namespace pm
