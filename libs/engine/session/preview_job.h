// The preview build job ("library.buildPreviews") and its progress record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace pm {

struct PreviewJob {
  uint64_t total = 0, done = 0, failed = 0;
  bool running = false, cancelled = false;
  std::string what = "previews";
  uint64_t repaired = 0;
  std::optional<std::string> error;
  bool cancel = false;  // asked to stop by "library.cancelPreviews"
  uint64_t task = 0;    // its row in the background tasks
};

// The progress record: total, done, failed, running, cancelled, what, repaired, error.
Json to_json(const PreviewJob& job);

}  // namespace pm
