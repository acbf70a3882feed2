// The pool of render workers as the page (or the command thread) sees it:
// slots, the choice of worker for a job, the replies and failures, and the
// counters "web.stats" reports. The workers themselves sit behind a
// Transport: Web Workers in the page, threads natively, a fake in tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "workers/run_job.h"

namespace pm {

// What a worker sent back, as the transport received it. A reply's members
// are as the worker wrote them; the pool checks them.
struct WorkerMessage {
  enum class Kind { ready, reply, error };
  Kind kind = Kind::reply;
  size_t slot = 0;
  // reply
  uint64_t id = 0;  // 0 when the reply had no job number
  bool ok = false;
  std::optional<std::string> err;
  RenderResult result;
  // error: the worker's error event
  std::string message;

  static WorkerMessage ready(size_t slot);
  static WorkerMessage reply(size_t slot, uint64_t id, bool ok);
  static WorkerMessage error(size_t slot, std::string message);
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Creates worker `slot`; a worker that can't be created gives its text.
  virtual Status start(size_t slot) = 0;
  virtual void post(size_t slot, uint64_t id, const std::string& job_text) = 0;
  virtual void terminate(size_t slot) = 0;
  // The messages received since the last call, in arrival order.
  virtual std::vector<WorkerMessage> receive() = 0;
  // Whether workers can read originals themselves. Without storage (the
  // page's "memory" store keeps originals in the page only) jobs on files are
  // given back and rendered inline.
  virtual bool reads_originals() const = 0;
};

// The `workers` start option when present (0: none), else the hardware thread
// count minus one, 1 … 4.
size_t pool_size(std::optional<uint64_t> workers_option, uint64_t hardware_concurrency);

// A request with the caller's name for it.
struct PoolJob {
  uint64_t ticket = 0;
  RenderJob job;
};

struct PoolOutcome {
  uint64_t ticket = 0;
  Result<RenderResult> result = fail("not rendered");
};

struct PoolCounters {
  uint64_t alive = 0, ready = 0, remote_jobs = 0, inline_jobs = 0;
};

class RenderPool {
 public:
  explicit RenderPool(Transport& transport) : transport_(transport) {}

  // Starts `count` workers and logs "photonmill: {n} render workers"; one that
  // can't be created is logged and left out.
  void start(size_t count);

  // Sends the job to a free worker (the one that last rendered its source when
  // that one is free); answers the job back when no worker can take it now.
  std::optional<PoolJob> submit(PoolJob job);

  // Handles what the workers sent since the last call; answers the jobs they
  // finished or that failed with them.
  std::vector<PoolOutcome> poll();

  // Renders on the calling thread, counted as inline.
  PoolOutcome render_inline(const PoolJob& job, const ReadOriginal& read, HeldSource* held = nullptr);

  // Whether a job given back may still go to a worker later (some worker is
  // alive and the job's source is one workers can read); otherwise the caller
  // renders it inline.
  bool may_take_later(const RenderJob& job) const;

  PoolCounters counters() const;
  size_t in_flight() const;

 private:
  struct InFlight {
    uint64_t id = 0, ticket = 0;
  };
  struct Slot {
    size_t index = 0;  // the transport's slot number
    bool ready = false, failed = false;
    std::optional<InFlight> in_flight;
  };
  Slot* slot(size_t index);
  Slot* choose(const std::string& source);
  void handle_reply(Slot& slot, WorkerMessage& m, std::vector<PoolOutcome>& out);
  void handle_error(Slot& slot, const std::string& message, std::vector<PoolOutcome>& out);

  Transport& transport_;
  std::vector<Slot> slots_;
  std::map<std::string, size_t> last_worker_;  // source → transport slot
  uint64_t next_id_ = 1;
  uint64_t remote_jobs_ = 0, inline_jobs_ = 0;
};

}  // namespace pm
