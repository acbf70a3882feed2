// Where an exported photo goes and under which name, and its writing: the
// destination folder, the name template, what happens when the name is taken,
// and the rule that no export ever replaces a photo's original or its sidecar.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalog/model.h"
#include "engine/export/export_options.h"

namespace pm {

class Engine;

struct ExportPlace {
  std::string path;  // one exact output file; else
  std::string dir;   // the destination folder (empty: each original's folder)
  bool original_plus_settings = false;  // `original` exports get their XMP sidecar beside them
};

struct ExportWrite {
  std::vector<std::string> files;  // written, the file first
  bool skipped = false;            // its name was taken and `conflict` is `skip`
};

// Why writing `path` is refused ("… is the original of IMG_1.CR3"), or nothing.
std::optional<std::string> protected_target(Engine& engine, const std::string& path);

// Renders (or copies) one photo and writes it in place; `seq` is its `{seq}`.
Result<ExportWrite> export_one(Engine& engine, PhotoId id, const ExportOptions& options, const ExportPlace& place,
                               int seq);

}  // namespace pm
