// The pool's rules over a fake transport: pool size, the choice of worker,
// the replies (stale, failed, malformed), worker failures and inline renders.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "workers/render_pool.h"

namespace pm {
namespace {

// Records what the pool sends; the test plays the workers.
class FakeTransport : public Transport {
 public:
  // One recorded post: the slot, the job id the pool assigned, and the job as text that
  // parse_render_job reads back.
  struct Post {
    size_t slot;
    uint64_t id;
    std::string text;
  };
  std::set<size_t> refuse;  // slots whose creation fails
  // What reads_originals reports; false makes the pool give back file jobs instead of posting
  // them.
  bool storage = true;
  std::vector<Post> posts;
  std::vector<size_t> terminated;
  // Queued by the test; receive hands over the whole queue and empties it, so each poll sees each
  // message once.
  std::vector<WorkerMessage> inbox;

  Status start(size_t slot) override {
    if (refuse.count(slot)) return fail("Worker is not defined");
    return {};
  }
  void post(size_t slot, uint64_t id, const std::string& text) override { posts.push_back({slot, id, text}); }
  void terminate(size_t slot) override { terminated.push_back(slot); }
  std::vector<WorkerMessage> receive() override { return std::exchange(inbox, {}); }
  bool reads_originals() const override { return storage; }

  void ready(size_t slot) { inbox.push_back(WorkerMessage::ready(slot)); }
  void crash(size_t slot, std::string message) {
    inbox.push_back(WorkerMessage::error(slot, std::move(message)));
  }
  // A successful reply with `bytes` pixel bytes; a count other than w*h*4 plays a worker sending a
  // malformed image.
  void reply(size_t slot, uint64_t id, uint32_t w, uint32_t h, size_t bytes) {
    WorkerMessage m = WorkerMessage::reply(slot, id, true);
    m.result.w = w;
    m.result.h = h;
    m.result.rgba.assign(bytes, 7);
    inbox.push_back(std::move(m));
  }
};

// Keeps each log line as "level: message" and lowers the threshold to info so the start-up line is
// kept; the destructor restores the previous sink and sets the threshold to warning.
struct Logged {
  std::vector<std::string> lines;
  LogSink previous;
  Logged() {
    previous = set_log_sink([this](LogLevel level, std::string_view, std::string_view m) {
      lines.push_back(std::string(log_level_name(level)) + ": " + std::string(m));
    });
    set_log_threshold(LogLevel::info);
  }
  ~Logged() {
    set_log_sink(previous);
    set_log_threshold(LogLevel::warning);
  }
};

// A small draft job for a synthetic scene, needing no file; jobs with the same scene count as one
// source when the pool picks a worker.
PoolJob demo(uint64_t ticket, int64_t scene) {
  PoolJob j;
  j.ticket = ticket;
  j.job.origin.type = Source::Type::demo;
  j.job.origin.scene = scene;
  j.job.max_w = j.job.max_h = j.job.max_edge = 32;
  j.job.draft = true;
  return j;
}

PoolJob file(uint64_t ticket, std::string path) {
  PoolJob j;
  j.ticket = ticket;
  j.job.origin.path = std::move(path);
  return j;
}

TEST(RenderPool, SizeFromTheOptionOrTheHardware) {
  struct Case {
    std::optional<uint64_t> option;
    uint64_t hardware;
    size_t expected;
  };
  // Without an option: 0, 1 or 2 hardware threads give 1 worker, 4 give 3, and 16 are capped at 4.
  // A given option is used as is, 0 meaning no workers, but 9 is capped at 4 too.
  for (const Case& c : std::vector<Case>{{std::nullopt, 0, 1}, {std::nullopt, 1, 1}, {std::nullopt, 2, 1},
                                         {std::nullopt, 4, 3}, {std::nullopt, 16, 4}, {0, 16, 0},
                                         {2, 1, 2}, {9, 1, 4}}) {
    SCOPED_TRACE(std::to_string(c.option.value_or(99)) + " " + std::to_string(c.hardware));
    EXPECT_EQ(pool_size(c.option, c.hardware), c.expected);
  }
}

TEST(RenderPool, StartLogsAndLeavesOutWorkersThatCannotBeCreated) {
  Logged logged;
  FakeTransport t;
  // Slot 1 refuses to start, so only slots 0 and 2 are alive, and the warning repeats the
  // transport's error for slot 1.
  t.refuse = {1};
  RenderPool pool(t);
  pool.start(3);
  EXPECT_EQ(logged.lines, (std::vector<std::string>{"info: photonmill: 3 render workers",
                                                    "warning: render worker 1: Worker is not defined"}));
  EXPECT_EQ(pool.counters().alive, 2u);
  EXPECT_EQ(pool.counters().ready, 0u);
  // Nobody is ready yet: the job comes back, but a worker may take it later.
  EXPECT_TRUE(pool.submit(demo(1, 1)).has_value());
  EXPECT_TRUE(pool.may_take_later(demo(1, 1).job));
  t.ready(0);
  t.ready(2);
  EXPECT_TRUE(pool.poll().empty());
  EXPECT_EQ(pool.counters().ready, 2u);
}

TEST(RenderPool, JobsGoToFreeWorkersPreferringTheSourcesLastOne) {
  FakeTransport t;
  RenderPool pool(t);
  pool.start(2);
  t.ready(0);
  t.ready(1);
  (void)pool.poll();

  EXPECT_FALSE(pool.submit(demo(10, 5)));  // slot 0, job 1
  EXPECT_FALSE(pool.submit(demo(11, 6)));  // slot 1, job 2
  // Both workers are busy: the job comes back unchanged, nothing is posted and no id is used up,
  // since the next post below gets id 3.
  auto back = pool.submit(demo(12, 7));
  ASSERT_TRUE(back);  // both busy: given back as it was
  EXPECT_EQ(back->ticket, 12u);
  EXPECT_EQ(pool.in_flight(), 2u);
  ASSERT_EQ(t.posts.size(), 2u);
  EXPECT_EQ(t.posts[0].slot, 0u);
  EXPECT_EQ(t.posts[0].id, 1u);
  EXPECT_EQ(t.posts[1].slot, 1u);
  EXPECT_EQ(t.posts[1].id, 2u);
  auto text = parse_render_job(t.posts[1].text);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(text->origin.scene, 6);

  // Each reply names its slot and job id; the pool maps ids back to tickets (1 to 10, 2 to 11) and
  // keeps the order the replies arrived in.
  t.reply(0, 1, 2, 2, 16);
  t.reply(1, 2, 2, 2, 16);
  auto done = pool.poll();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].ticket, 10u);
  EXPECT_EQ(done[1].ticket, 11u);
  ASSERT_TRUE(done[1].result);
  EXPECT_EQ(done[1].result->rgba.size(), 16u);

  // Scene 6 was last on slot 1: it goes there again although slot 0 is free.
  EXPECT_FALSE(pool.submit(demo(13, 6)));
  EXPECT_EQ(t.posts.back().slot, 1u);
  EXPECT_EQ(t.posts.back().id, 3u);
  // With its worker busy, a source goes to the first free one.
  EXPECT_FALSE(pool.submit(demo(14, 6)));
  EXPECT_EQ(t.posts.back().slot, 0u);
  // Four posts but two answers: remote_jobs counts answers.
  EXPECT_EQ(pool.counters().remote_jobs, 2u);
}

TEST(RenderPool, RepliesAreCheckedAgainstTheJobInFlight) {
  struct Case {
    const char* what;
    WorkerMessage reply;  // to slot 0, whose job in flight is number 1
    std::optional<std::string> error;  // nullopt: ignored; "": succeeded
  };
  auto reply = [](uint64_t id, bool ok, std::optional<std::string> err, uint32_t w, uint32_t h, size_t bytes) {
    WorkerMessage m = WorkerMessage::reply(0, id, ok);
    m.err = std::move(err);
    m.result.w = w;
    m.result.h = h;
    m.result.rgba.assign(bytes, 1);
    return m;
  };
  // A 3 by 2 image needs 3 * 2 * 4 = 24 bytes, so 23 and 25 fail; with 0xffffffff for both sides,
  // w * h * 4 in 32 bits wraps to exactly 4, the bytes supplied, and must still fail. Ids start at
  // 1, so 7 and 0 match nothing in flight.
  const std::vector<Case> cases = {
      {"good", reply(1, true, {}, 3, 2, 24), ""},
      {"stale id", reply(7, true, {}, 3, 2, 24), std::nullopt},
      {"no id", reply(0, true, {}, 3, 2, 24), std::nullopt},
      {"failed with a text", reply(1, false, "original gone", 0, 0, 0), "original gone"},
      {"failed without one", reply(1, false, {}, 0, 0, 0), "render worker failed"},
      {"short pixels", reply(1, true, {}, 3, 2, 23), "render worker: bad image"},
      {"long pixels", reply(1, true, {}, 3, 2, 25), "render worker: bad image"},
      {"size overflowing", reply(1, true, {}, 0xffffffffu, 0xffffffffu, 4), "render worker: bad image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransport t;
    RenderPool pool(t);
    pool.start(1);
    t.ready(0);
    (void)pool.poll();
    ASSERT_FALSE(pool.submit(demo(5, 1)));
    t.inbox.push_back(c.reply);
    auto done = pool.poll();
    if (!c.error) {
      EXPECT_TRUE(done.empty());
      EXPECT_EQ(pool.in_flight(), 1u);
      EXPECT_TRUE(pool.submit(demo(6, 2)).has_value()) << "the worker is still busy";
      continue;
    }
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].ticket, 5u);
    if (c.error->empty()) EXPECT_TRUE(done[0].result);
    else EXPECT_EQ(done[0].result ? std::string() : done[0].result.error().text, *c.error);
    EXPECT_EQ(pool.counters().remote_jobs, 1u);
    EXPECT_EQ(pool.in_flight(), 0u);
    // A second reply to the same job is stale now.
    t.inbox.push_back(c.reply);
    EXPECT_TRUE(pool.poll().empty());
    EXPECT_FALSE(pool.submit(demo(6, 2))) << "the worker is free again";
  }
}

TEST(RenderPool, AFailedWorkerFailsItsJobAndStaysFailed) {
  Logged logged;
  FakeTransport t;
  RenderPool pool(t);
  pool.start(2);
  t.ready(0);
  t.ready(1);
  (void)pool.poll();
  ASSERT_FALSE(pool.submit(demo(1, 1)));  // slot 0
  // A crash while busy fails the job with the crash text, logs it at error level, terminates the
  // slot once and drops it from the alive and ready counts.
  t.crash(0, "RuntimeError: unreachable");
  auto done = pool.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].ticket, 1u);
  ASSERT_FALSE(done[0].result);
  EXPECT_EQ(done[0].result.error().text, "RuntimeError: unreachable");
  EXPECT_EQ(logged.lines.back(), "error: render worker 0 failed: RuntimeError: unreachable");
  EXPECT_EQ(t.terminated, std::vector<size_t>{0});
  EXPECT_EQ(pool.counters().alive, 1u);
  EXPECT_EQ(pool.counters().ready, 1u);

  // Later messages from it change nothing; its sources move to the others.
  t.ready(0);
  // From the failed slot, a ready, a reply to its old job and a second crash change nothing: no
  // outcome, no revival, no second terminate.
  t.reply(0, 1, 1, 1, 4);
  t.crash(0, "again");
  EXPECT_TRUE(pool.poll().empty());
  EXPECT_EQ(t.terminated.size(), 1u);
  // Scene 1 last ran on slot 0, now failed, so it goes to slot 1.
  ASSERT_FALSE(pool.submit(demo(2, 1)));
  EXPECT_EQ(t.posts.back().slot, 1u);

  // With every worker failed, jobs are given back for good and rendered inline.
  t.crash(1, "out of memory");
  done = pool.poll();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result.error().text, "out of memory");
  // Unlike at start-up, no worker is left that could take the job later.
  EXPECT_TRUE(pool.submit(demo(3, 1)).has_value());
  EXPECT_FALSE(pool.may_take_later(demo(3, 1).job));
  // A demo needs no reader, so nullptr is passed. remote_jobs stays 0 below: jobs ended by crashes
  // are not counted, while failed replies are counted in the previous test.
  auto inline_done = pool.render_inline(demo(3, 1), nullptr);
  EXPECT_EQ(inline_done.ticket, 3u);
  ASSERT_TRUE(inline_done.result) << inline_done.result.error().text;
  EXPECT_EQ(inline_done.result->rgba.size(), size_t(inline_done.result->w) * inline_done.result->h * 4);
  const PoolCounters c = pool.counters();
  EXPECT_EQ(c.alive, 0u);
  EXPECT_EQ(c.ready, 0u);
  EXPECT_EQ(c.remote_jobs, 0u);
  EXPECT_EQ(c.inline_jobs, 1u);
}

TEST(RenderPool, WithoutWorkerStorageFileJobsStayInline) {
  FakeTransport t;
  t.storage = false;
  RenderPool pool(t);
  pool.start(1);
  t.ready(0);
  (void)pool.poll();
  // With reads_originals false a file job comes back at once with nothing posted, though a worker
  // is ready.
  auto back = pool.submit(file(1, "originals/ab/x.jpg"));
  ASSERT_TRUE(back);
  EXPECT_FALSE(pool.may_take_later(back->job));
  EXPECT_TRUE(t.posts.empty());
  // Scenes need no storage.
  EXPECT_FALSE(pool.submit(demo(2, 4)));
  EXPECT_EQ(t.posts.size(), 1u);
}

TEST(RenderPool, NoWorkersMeansEverythingInline) {
  Logged logged;
  FakeTransport t;
  RenderPool pool(t);
  // No worker is started, so every job is given back for good.
  pool.start(0);
  EXPECT_EQ(logged.lines, std::vector<std::string>{"info: photonmill: 0 render workers"});
  EXPECT_TRUE(pool.submit(demo(1, 2)).has_value());
  EXPECT_FALSE(pool.may_take_later(demo(1, 2).job));
  // The callback's error becomes the outcome's error unchanged, and the job still counts as
  // inline.
  auto missing = pool.render_inline(file(2, "originals/ab/x.jpg"), [](const std::string& path) -> Result<std::string> {
    return fail("original " + path + " is not in browser storage");
  });
  ASSERT_FALSE(missing.result);
  EXPECT_EQ(missing.result.error().text, "original originals/ab/x.jpg is not in browser storage");
  EXPECT_EQ(pool.counters().inline_jobs, 1u);
}

}  // namespace
}  // namespace pm
