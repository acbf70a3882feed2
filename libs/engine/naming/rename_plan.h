// Rename plans: the new file name of each photo under a template, with names
// that collide in a folder moved aside ("-1", "-2"…) so no file is overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "catalog/model.h"

namespace pm {

struct RenamePlan {
  PhotoId id = 0;
  std::string from, to;  // file names
  // Only when the file changes folder too.
  std::optional<std::string> from_path, to_path;
  std::string folder;  // the folder holding the file ("" for a photo without one); not part of the row's text
  bool operator==(const RenamePlan&) const = default;
};

Json to_json(const RenamePlan& row);

// The names of the entries in a folder on disk.
using ListFolder = std::function<Result<std::vector<std::string>>(const std::string& folder)>;

// Whether `count` sequence numbers from `start` stay within 32 bits unsigned.
bool sequence_fits(uint64_t start, size_t count);

// The plan for `photos` in this order, `{seq}` counting from `start`. Names are
// compared without regard to letter case, against each other and against the
// other files `list_folder` finds in the photo's folder; a photo whose file is
// already in the plan (a virtual copy beside its master) gets that file's row.
// Fails with "start out of range" unless the sequence fits, or with the folder
// listing's error.
Result<std::vector<RenamePlan>> build_rename_plan(const std::vector<const Photo*>& photos, std::string_view tmpl,
                                                  uint64_t start, const ListFolder& list_folder);

}  // namespace pm
