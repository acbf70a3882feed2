// The pool on native threads: jobs cross as text, render off the calling
// thread to the same pixels as inline, and a worker that faults is failed.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "workers/thread_transport.h"

namespace pm {
namespace {

// Like the pool test's demo job, but bounded at 48 pixels.
PoolJob demo(uint64_t ticket, int64_t scene) {
  PoolJob j;
  j.ticket = ticket;
  j.job.origin.type = Source::Type::demo;
  j.job.origin.scene = scene;
  j.job.max_w = j.job.max_h = j.job.max_edge = 48;
  j.job.draft = true;
  return j;
}

// Polls until `n` outcomes arrived (or a generous while passed).
std::vector<PoolOutcome> wait_for(RenderPool& pool, size_t n) {
  std::vector<PoolOutcome> out;
  // 3000 rounds with 10 ms sleeps give about half a minute; on timeout it returns what arrived,
  // and the caller's size check fails.
  for (int i = 0; i < 3000 && out.size() < n; ++i) {
    for (auto& o : pool.poll()) out.push_back(std::move(o));
    if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

// Fails if any outcome appears while waiting, since no job has been submitted yet; the final
// assert fails the test if n workers never report ready.
void wait_ready(RenderPool& pool, uint64_t n) {
  for (int i = 0; i < 3000 && pool.counters().ready < n; ++i) {
    EXPECT_TRUE(pool.poll().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(pool.counters().ready, n);
}

TEST(ThreadTransport, RendersOffTheCallingThreadAsInline) {
  auto transport = make_thread_transport(nullptr);
  RenderPool pool(*transport);
  pool.start(2);
  wait_ready(pool, 2);
  // Two ready workers, so both jobs are posted rather than given back.
  ASSERT_FALSE(pool.submit(demo(1, 2)));
  ASSERT_FALSE(pool.submit(demo(2, 9)));
  auto done = wait_for(pool, 2);
  ASSERT_EQ(done.size(), 2u);
  for (const PoolOutcome& o : done) {
    ASSERT_TRUE(o.result) << o.result.error().text;
    // The reference is the same job rendered inline: ticket 1 was scene 2, ticket 2 scene 9.
    auto expected = render_job(demo(o.ticket, o.ticket == 1 ? 2 : 9).job, nullptr);
    ASSERT_TRUE(expected);
    EXPECT_EQ(o.result->rgba, expected->rgba);
    EXPECT_EQ(o.result->hist, expected->hist);
  }
  EXPECT_EQ(pool.counters().remote_jobs, 2u);
}

TEST(ThreadTransport, AFaultingWorkerIsFailedAndItsJobAnswered) {
  // The reader throws instead of returning an error; the job still gets an outcome carrying the
  // exception's message, and the worker stops being alive.
  auto transport = make_thread_transport([](const std::string&) -> Result<std::string> {
    throw std::runtime_error("read exploded");
  });
  RenderPool pool(*transport);
  pool.start(1);
  wait_ready(pool, 1);
  PoolJob job;
  job.ticket = 4;
  job.job.origin.path = "originals/a/b.jpg";
  job.job.max_w = job.job.max_h = 32;
  ASSERT_FALSE(pool.submit(job));
  auto done = wait_for(pool, 1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ticket, 4u);
  ASSERT_FALSE(done[0].result);
  EXPECT_EQ(done[0].result.error().text, "read exploded");
  EXPECT_EQ(pool.counters().alive, 0u);
  // With its only worker failed, the pool gives the next job back.
  EXPECT_TRUE(pool.submit(demo(5, 1)).has_value());
}

}  // namespace
}  // namespace pm
