/*
 * Runs work on a thread of its own where threads exist. Under Emscripten, start_background always
 * fails and the caller does the work itself.
 */
#include "store/background_task.h"

#ifndef __EMSCRIPTEN__
#include <atomic>
#include <system_error>
#include <thread>
#endif

namespace pm {

#ifdef __EMSCRIPTEN__

Result<std::unique_ptr<BackgroundTask>> start_background(std::function<Status()>) {
  return fail("threads are not available in this build");
}

#else

namespace {

class ThreadTask : public BackgroundTask {
 public:
  // The thread starts inside the constructor. The release store publishes outcome_, and done()
  // pairs it with an acquire load.
  explicit ThreadTask(std::function<Status()> work) : thread_([this, work = std::move(work)] {
      outcome_ = work();
      done_.store(true, std::memory_order_release);
    }) {}
  // Destruction joins the thread, so dropping an unfinished task blocks until its work ends.
  ~ThreadTask() override {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const override { return done_.load(std::memory_order_acquire); }
  // After the first join the thread is no longer joinable, so later calls just return the stored
  // outcome.
  Status wait() override {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  // Declared before the thread so they exist when it starts.
  std::atomic<bool> done_{false};
  Status outcome_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<BackgroundTask>> start_background(std::function<Status()> work) {
  try {
    return std::unique_ptr<BackgroundTask>(new ThreadTask(std::move(work)));
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

#endif

}  // namespace pm
