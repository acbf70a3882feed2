/*
 * Holds the background tasks in a vector behind one mutex, so workers can report progress while
 * commands list or cancel them. A task lives from start until finish removes it. Cancelling only
 * sets a flag, which the work reads back through cancel_requested.
 */
#include "engine/session/tasks.h"

#include <algorithm>

#include "base/clock.h"

namespace pm {

uint64_t TaskRegistry::start(std::string kind, std::string label, bool cancellable, std::string unit) {
  std::lock_guard lock(mutex_);
  TaskInfo t;
  // Ids start at 1 and only grow, so an id is not handed out twice while the registry lives.
  t.id = next_id_++;
  t.kind = std::move(kind);
  t.label = std::move(label);
  t.cancellable = cancellable;
  t.unit = std::move(unit);
  t.started_ms = steady_ms();
  tasks_.push_back(std::move(t));
  return tasks_.back().id;
}

// An update for an unknown or already finished id changes nothing.
void TaskRegistry::progress(uint64_t id, uint64_t done, uint64_t total, std::string detail) {
  std::lock_guard lock(mutex_);
  for (auto& t : tasks_)
    if (t.id == id) {
      t.done = done;
      t.total = total;
      t.detail = std::move(detail);
    }
}

void TaskRegistry::finish(uint64_t id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](const TaskInfo& t) { return t.id == id; }),
               tasks_.end());
}

// A finished or unknown task reports false.
bool TaskRegistry::cancel_requested(uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : tasks_)
    if (t.id == id) return t.cancelling;
  return false;
}

Status TaskRegistry::cancel(uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto& t : tasks_)
    if (t.id == id) {
      if (!t.cancellable) return fail(t.label + " can't be cancelled");
      t.cancelling = true;
      return {};
    }
  return fail("no task " + std::to_string(id));
}

// Tasks that can't be cancelled are skipped and not counted.
size_t TaskRegistry::cancel_all() {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& t : tasks_)
    if (t.cancellable) {
      t.cancelling = true;
      ++n;
    }
  return n;
}

std::vector<TaskInfo> TaskRegistry::list() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

Json TaskRegistry::to_json(int64_t now) const {
  Json a = Json::array();
  // list() copies the tasks under the lock, so the JSON is built without holding it. ageMs is
  // clamped at 0 when now is earlier than the start.
  for (const auto& t : list())
    a.push_back(Json{{"id", t.id},
                     {"kind", t.kind},
                     {"label", t.label},
                     {"done", t.done},
                     {"total", t.total},
                     {"unit", t.unit},
                     {"detail", t.detail},
                     {"cancellable", t.cancellable},
                     {"cancelling", t.cancelling},
                     {"ageMs", std::max<int64_t>(0, now - t.started_ms)}});
  return a;
}

}  // namespace pm
