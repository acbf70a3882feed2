// One photo through the export road up to the file's bytes: rendered with its
// develop settings at the output size, output-sharpened, in the output space
// and depth, with the profile and the metadata of its level, encoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalog/model.h"
#include "engine/export/export_options.h"

namespace pm {

class Engine;

struct EncodedExport {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
};

// The extension an export of the format gets ("jpg", "tif", …); `original`
// keeps the original's and has none here.
const char* export_extension(ExportFormat format);

// Fails with the text of the first step that fails; `original` and `dng`
// don't pass through here ("{} export does not encode pixels").
Result<EncodedExport> encode_export(Engine& engine, PhotoId id, const ExportOptions& options);

}  // namespace pm
