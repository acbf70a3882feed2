// Work run on a thread of its own (background compaction). Builds without
// threads answer with an error, and the caller does the work itself.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"

namespace pm {

class BackgroundTask {
 public:
  virtual ~BackgroundTask() = default;
  virtual bool done() const = 0;
  // Waits for the work to end and returns its outcome (once).
  virtual Status wait() = 0;
};

Result<std::unique_ptr<BackgroundTask>> start_background(std::function<Status()> work);

}  // namespace pm
