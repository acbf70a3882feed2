// The registry of background tasks ("activity.list"). Progress may be reported
// from background work, so the registry is guarded by a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace pm {

struct TaskInfo {
  uint64_t id = 0;
  std::string kind;
  std::string label;
  uint64_t done = 0;
  uint64_t total = 0;
  std::string unit = "count";  // "count", "bytes" or "percent"
  std::string detail;
  bool cancellable = false;
  bool cancelling = false;
  int64_t started_ms = 0;
};

class TaskRegistry {
 public:
  uint64_t start(std::string kind, std::string label, bool cancellable, std::string unit = "count");
  void progress(uint64_t id, uint64_t done, uint64_t total, std::string detail = {});
  void finish(uint64_t id);
  // Whether the task was asked to stop.
  bool cancel_requested(uint64_t id) const;
  // Asks one task to stop: an error text when there is no such task or it can't be cancelled.
  Status cancel(uint64_t id);
  // Asks every cancellable task to stop; returns how many were asked.
  size_t cancel_all();
  std::vector<TaskInfo> list() const;
  Json to_json(int64_t now_ms) const;

 private:
  mutable std::mutex mutex_;
  std::vector<TaskInfo> tasks_;
  uint64_t next_id_ = 1;
};

}  // namespace pm
