/*
 * Sends render jobs to a set of worker slots over a transport, or hands them back to the caller.
 * submit picks a free slot, preferring the one that last took the same source key, then posts the
 * job text and records its id. poll drains the transport's messages: it marks slots ready, matches
 * replies to the in-flight id, and retires slots that report an error. A slot holds at most one
 * job, and a failed slot is never chosen again.
 */
#include "workers/render_pool.h"

#include <algorithm>
#include <utility>

#include "base/log.h"

namespace pm {
namespace {

constexpr const char* kTarget = "photonmill_workers::pool";
constexpr size_t kMaxWorkers = 4;

// File origins need the original read, which only some transports support.
bool needs_original(const RenderJob& job) { return job.origin.type == Source::Type::file; }

}  // namespace

WorkerMessage WorkerMessage::ready(size_t slot) {
  WorkerMessage m;
  m.kind = Kind::ready;
  m.slot = slot;
  return m;
}

WorkerMessage WorkerMessage::reply(size_t slot, uint64_t id, bool ok) {
  WorkerMessage m;
  m.slot = slot;
  m.id = id;
  m.ok = ok;
  return m;
}

WorkerMessage WorkerMessage::error(size_t slot, std::string message) {
  WorkerMessage m;
  m.kind = Kind::error;
  m.slot = slot;
  m.message = std::move(message);
  return m;
}

// An explicit option is capped at kMaxWorkers, and 0 gives 0. Otherwise one core is left over: 8
// cores give min(7, 4) = 4, and 2, 1 or 0 cores give 1.
size_t pool_size(std::optional<uint64_t> workers_option, uint64_t hardware_concurrency) {
  if (workers_option) return size_t(std::min<uint64_t>(*workers_option, kMaxWorkers));
  const uint64_t others = hardware_concurrency > 1 ? hardware_concurrency - 1 : 1;
  return size_t(std::min<uint64_t>(others, kMaxWorkers));
}

void RenderPool::start(size_t count) {
  log(LogLevel::info, kTarget, "photonmill: " + std::to_string(count) + " render workers");
  for (size_t i = 0; i < count; ++i) {
    // A slot that fails to start is left out, so indices can have gaps. That is why slot()
    // searches by index rather than by position.
    if (auto started = transport_.start(i); !started) {
      log(LogLevel::warning, kTarget, "render worker " + std::to_string(i) + ": " + started.error().text);
      continue;
    }
    slots_.push_back(Slot{i, false, false, std::nullopt});
  }
}

RenderPool::Slot* RenderPool::slot(size_t index) {
  for (Slot& s : slots_)
    if (s.index == index) return &s;
  return nullptr;
}

RenderPool::Slot* RenderPool::choose(const std::string& source) {
  auto free = [](const Slot& s) { return s.ready && !s.failed && !s.in_flight; };
  // Affinity: reuse the slot that last took this source if it is free now; otherwise take the
  // first free slot.
  if (auto it = last_worker_.find(source); it != last_worker_.end())
    if (Slot* s = slot(it->second); s && free(*s)) return s;
  for (Slot& s : slots_)
    if (free(s)) return &s;
  return nullptr;
}

std::optional<PoolJob> RenderPool::submit(PoolJob job) {
  // Returning the job means it was not taken, and the caller keeps it.
  if (needs_original(job.job) && !transport_.reads_originals()) return job;
  const std::string source = job_source_key(job.job);
  Slot* s = choose(source);
  if (!s) return job;
  // Ids rise with each post, so a reply can be matched to the job in flight.
  const uint64_t id = next_id_++;
  transport_.post(s->index, id, render_job_text(job.job));
  s->in_flight = InFlight{id, job.ticket};
  last_worker_[source] = s->index;
  return std::nullopt;
}

void RenderPool::handle_reply(Slot& s, WorkerMessage& m, std::vector<PoolOutcome>& out) {
  // A reply with no job in flight, or with a different id, is dropped.
  if (!s.in_flight || m.id != s.in_flight->id) return;
  PoolOutcome outcome;
  outcome.ticket = s.in_flight->ticket;
  s.in_flight.reset();
  ++remote_jobs_;
  if (!m.ok) {
    outcome.result = fail(m.err ? *m.err : "render worker failed");
  } else if (uint64_t(m.result.w) * m.result.h * 4 != m.result.rgba.size()) {
    outcome.result = fail("render worker: bad image");
  } else {
    outcome.result = std::move(m.result);
  }
  out.push_back(std::move(outcome));
}

void RenderPool::handle_error(Slot& s, const std::string& message, std::vector<PoolOutcome>& out) {
  log(LogLevel::error, kTarget, "render worker " + std::to_string(s.index) + " failed: " + message);
  // A failed slot is terminated, and its in-flight job, if any, is reported with the error
  // message.
  s.failed = true;
  transport_.terminate(s.index);
  if (s.in_flight) {
    out.push_back(PoolOutcome{s.in_flight->ticket, fail(message)});
    s.in_flight.reset();
  }
}

std::vector<PoolOutcome> RenderPool::poll() {
  std::vector<PoolOutcome> out;
  for (WorkerMessage& m : transport_.receive()) {
    Slot* s = slot(m.slot);
    // Messages for unknown or already failed slots are ignored.
    if (!s || s->failed) continue;
    switch (m.kind) {
      case WorkerMessage::Kind::ready:
        s->ready = true;
        break;
      case WorkerMessage::Kind::reply:
        handle_reply(*s, m, out);
        break;
      case WorkerMessage::Kind::error:
        handle_error(*s, m.message, out);
        break;
    }
  }
  return out;
}

PoolOutcome RenderPool::render_inline(const PoolJob& job, const ReadOriginal& read, HeldSource* held) {
  ++inline_jobs_;
  return PoolOutcome{job.ticket, render_job(job.job, read, held)};
}

// True while any slot is still alive, even if it is busy or not yet ready. A job refused now may
// therefore be taken by a later submit.
bool RenderPool::may_take_later(const RenderJob& job) const {
  if (needs_original(job) && !transport_.reads_originals()) return false;
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.failed; });
}

PoolCounters RenderPool::counters() const {
  PoolCounters c;
  for (const Slot& s : slots_) {
    // Failed slots count as neither alive nor ready.
    if (s.failed) continue;
    ++c.alive;
    if (s.ready) ++c.ready;
  }
  c.remote_jobs = remote_jobs_;
  c.inline_jobs = inline_jobs_;
  return c;
}

size_t RenderPool::in_flight() const {
  return size_t(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.in_flight.has_value(); }));
}

}  // namespace pm
