#include "base/parallel_for.h"

#include <algorithm>
#include <exception>

#if !defined(__EMSCRIPTEN__)
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace pm {

unsigned parallel_threads() {
#if defined(__EMSCRIPTEN__)
  return 1;
#else
  static const unsigned n = [] {
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1u : hw;
  }();
  return n;
#endif
}

#if !defined(__EMSCRIPTEN__)
namespace {

// One call's chunks. It lives on the calling thread's stack; every field but
// the constants is guarded by the pool's mutex, and the caller returns only
// once `unfinished` is 0, so no worker can touch it afterwards.
struct Job {
  Job(const std::function<void(size_t, size_t)>& b, size_t n, size_t c)
      : body(&b), count(n), per((n + c - 1) / c), chunks(c) {}
  const std::function<void(size_t, size_t)>* body;
  size_t count, per, chunks;
  size_t next = 0;        // first chunk nobody has taken yet
  size_t unfinished = 0;  // chunks taken or not, that have not returned
  std::exception_ptr error;
};

// Set while a thread runs a chunk, so that a body calling parallel_for runs
// that inner loop on its own thread: the outer loop already keeps every thread
// busy, and a chunk never waits on work that only a busy thread could do.
thread_local bool t_in_chunk = false;

// True once the pool has been destroyed at exit; later calls run inline. A
// plain atomic has no destructor, so reading it during static destruction is safe.
std::atomic<bool> g_pool_closed{false};

// Runs chunk c of job, without the pool's lock; returns what it threw, if anything.
std::exception_ptr run_chunk(const Job& job, size_t c) {
  const size_t b = c * job.per, e = std::min(job.count, b + job.per);
  if (b >= e) return nullptr;
  t_in_chunk = true;
  std::exception_ptr error;
  try {
    (*job.body)(b, e);
  } catch (...) {
    error = std::current_exception();
  }
  t_in_chunk = false;
  return error;
}

// Worker threads that live from the first parallel call to the end of the
// program. The calling thread takes chunks of its own job too, so a call never
// depends on a worker being free: it only waits for chunks already running.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers only means callers do more chunks themselves
      }
    }
  }

  ~Pool() {
    g_pool_closed.store(true);
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& t : workers_) t.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void run(Job& job) {
    std::unique_lock lock(mutex_);
    job.unfinished = job.chunks;
    queue_.push_back(&job);
    lock.unlock();
    // Wake only as many workers as there are chunks for besides the caller's.
    for (size_t i = 1; i < job.chunks; ++i) work_ready_.notify_one();
    lock.lock();
    while (job.next < job.chunks) {
      const size_t c = take(job);
      lock.unlock();
      std::exception_ptr error = run_chunk(job, c);
      lock.lock();
      finish(job, error);
    }
    chunk_done_.wait(lock, [&] { return job.unfinished == 0; });
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to help with
      Job& job = *queue_.front();
      const size_t c = take(job);
      lock.unlock();
      std::exception_ptr error = run_chunk(job, c);
      lock.lock();
      finish(job, error);
    }
  }

  // Takes the next chunk of a job with chunks left; a job leaves the queue
  // with its last chunk. Called with the lock held.
  size_t take(Job& job) {
    const size_t c = job.next++;
    if (job.next == job.chunks) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    return c;
  }

  // Called with the lock held.
  void finish(Job& job, std::exception_ptr error) {
    if (error && !job.error) job.error = std::move(error);
    if (--job.unfinished == 0) chunk_done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

Pool& pool() {
  // The caller is one of the hardware threads.
  static Pool instance(parallel_threads() - 1);
  return instance;
}

}  // namespace
#endif

void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
#if defined(__EMSCRIPTEN__)
  (void)grain;
  body(0, count);
#else
  grain = std::max<size_t>(grain, 1);
  const size_t chunks = std::min<size_t>(parallel_threads(), (count + grain - 1) / grain);
  if (chunks <= 1 || t_in_chunk || g_pool_closed.load()) {
    body(0, count);
    return;
  }
  Job job(body, count, chunks);
  pool().run(job);
  if (job.error) std::rethrow_exception(job.error);
#endif
}

}  // namespace pm
