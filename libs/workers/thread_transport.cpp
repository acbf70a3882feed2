/*
 * Runs render workers as native threads behind the Transport interface. post queues a job text on
 * the worker of that slot and wakes it. Each thread renders its jobs in order through render_job,
 * keeping its own HeldSource between them. It pushes a ready message and then one reply per job
 * into an outbox that every thread shares under outbox_mutex_, and receive moves that outbox out.
 * terminate and the destructor mark a worker stopping and join it, so jobs still queued are
 * dropped unanswered.
 */
#include "workers/thread_transport.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace pm {
namespace {

class ThreadTransport : public Transport {
 public:
  explicit ThreadTransport(ReadOriginal read) : read_(std::move(read)) {}
  ~ThreadTransport() override {
    for (auto& w : workers_) stop(*w);
  }

  Status start(size_t slot) override {
    auto w = std::make_unique<Worker>();
    w->slot = slot;
    try {
      // The thread holds a raw pointer, and the unique_ptr keeps the Worker at a fixed address
      // while the vector grows. If creating the thread throws, the Worker is discarded and the
      // exception's text is returned.
      w->thread = std::thread([this, raw = w.get()] { run(*raw); });
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    workers_.push_back(std::move(w));
    return {};
  }

  void post(size_t slot, uint64_t id, const std::string& job_text) override {
    Worker* w = find(slot);
    // An unknown slot, such as one whose start failed, drops the job and sends no reply.
    if (!w) return;
    std::lock_guard lock(w->mutex);
    w->jobs.push_back({id, job_text});
    w->wake.notify_one();
  }

  void terminate(size_t slot) override {
    if (Worker* w = find(slot)) stop(*w);
  }

  std::vector<WorkerMessage> receive() override {
    std::lock_guard lock(outbox_mutex_);
    std::vector<WorkerMessage> out(std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
    outbox_.clear();
    return out;
  }

  bool reads_originals() const override { return true; }

 private:
  struct Worker {
    size_t slot = 0;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<uint64_t, std::string>> jobs;
    bool stopping = false;
  };

  Worker* find(size_t slot) {
    for (auto& w : workers_)
      if (w->slot == slot) return w.get();
    return nullptr;
  }

  void stop(Worker& w) {
    {
      std::lock_guard lock(w.mutex);
      w.stopping = true;
    }
    w.wake.notify_one();
    // The join waits for any render in progress to finish. A second stop finds the thread no
    // longer joinable.
    if (w.thread.joinable()) w.thread.join();
  }

  void send(WorkerMessage m) {
    std::lock_guard lock(outbox_mutex_);
    outbox_.push_back(std::move(m));
  }

  // A fault escaping a render is what a crashing page worker is: the worker
  // reports it as its error and takes no more jobs.
  void run(Worker& w) {
    send(WorkerMessage::ready(w.slot));
    HeldSource held;
    for (;;) {
      std::pair<uint64_t, std::string> job;
      {
        std::unique_lock lock(w.mutex);
        w.wake.wait(lock, [&] { return w.stopping || !w.jobs.empty(); });
        // Stopping is checked before the queue, so a stop request wins over jobs that are still
        // waiting.
        if (w.stopping) return;
        job = std::move(w.jobs.front());
        w.jobs.pop_front();
      }
      // The reply starts as failed; ok and either the result or the error text are then filled in
      // from the render.
      WorkerMessage reply = WorkerMessage::reply(w.slot, job.first, false);
      try {
        auto parsed = parse_render_job(job.second);
        auto rendered = parsed ? render_job(parsed.value(), read_, &held) : Result<RenderResult>(parsed.error());
        reply.ok = rendered.ok();
        if (rendered) reply.result = std::move(rendered.value());
        else reply.err = rendered.error().text;
      } catch (const std::exception& e) {
        send(WorkerMessage::error(w.slot, e.what()));
        // The thread ends here, so jobs posted to this slot afterwards are queued but never run.
        return;
      }
      send(std::move(reply));
    }
  }

  ReadOriginal read_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex outbox_mutex_;
  std::vector<WorkerMessage> outbox_;
};

}  // namespace

std::unique_ptr<Transport> make_thread_transport(ReadOriginal read) {
  return std::make_unique<ThreadTransport>(std::move(read));
}

}  // namespace pm
