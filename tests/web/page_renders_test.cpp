// The page's renders through the pool: the active photo is rendered when it or
// its settings change, by a worker when one is free, inline when none can be.
#include "../../apps/web/src/page_renders.h"

#include <gtest/gtest.h>

#include "../../apps/web/src/web_app.h"

namespace pm::web {
namespace {

// Workers played by the test: every posted job is kept for it to answer.
class ScriptedWorkers : public Transport {
 public:
  // One posted job: the worker slot, the job id and the job text.
  struct Post {
    size_t slot;
    uint64_t id;
    std::string text;
  };
  // These point into the owning Page, so the test can still read posts and feed replies after
  // start_renders takes ownership of the transport.
  std::vector<Post>* posts;
  std::vector<WorkerMessage>* inbox;
  bool storage;
  ScriptedWorkers(std::vector<Post>* p, std::vector<WorkerMessage>* i, bool s) : posts(p), inbox(i), storage(s) {}
  // Starting succeeds at once, but the page waits for a ready message in the inbox before it posts
  // to that worker.
  Status start(size_t) override { return {}; }
  void post(size_t slot, uint64_t id, const std::string& text) override { posts->push_back({slot, id, text}); }
  void terminate(size_t) override {}
  // exchange hands over the inbox and empties it, so each message is delivered once.
  std::vector<WorkerMessage> receive() override { return std::exchange(*inbox, {}); }
  bool reads_originals() const override { return storage; }
};

struct Page {
  WebApp app;
  std::vector<ScriptedWorkers::Post> posts;
  std::vector<WorkerMessage> inbox;
  Page(size_t workers) {
    auto opened = open_session(app, "memory", "library", nullptr, {});
    EXPECT_TRUE(opened) << opened.error().text;
    // The workers are reported unable to read originals.
    start_renders(app, std::make_unique<ScriptedWorkers>(&posts, &inbox, false), workers);
  }
  void run(std::string_view id, const Json& params) {
    auto r = app.dispatcher.dispatch(id, params);
    EXPECT_TRUE(r) << id << ": " << r.error().text();
  }
  WebStats stats() { return web_stats(app); }
};

TEST(PageRenders, WithoutWorkersTheActivePhotoRendersInline) {
  Page page(0);
  run_frame(page.app, 0);
  // With no active photo, a frame renders nothing.
  EXPECT_EQ(page.stats().inline_jobs, 0u) << "nothing is active yet";
  page.run("library.select", {{"ids", {3}}, {"active", 3}});
  run_frame(page.app, 16);
  ASSERT_TRUE(page.app.renders.active) << page.app.renders.error.value_or("");
  // The active render's longer edge is scaled to kActiveRenderEdge.
  EXPECT_EQ(std::max(page.app.renders.active->w, page.app.renders.active->h), kActiveRenderEdge);
  run_frame(page.app, 32);
  // The frame at 32 has no change to react to, so the count stays at 1.
  EXPECT_EQ(page.stats().inline_jobs, 1u) << "an unchanged photo is not rendered again";
  page.run("develop.set", {{"control", "light.exposure"}, {"value", 1}});
  run_frame(page.app, 48);
  EXPECT_EQ(page.stats().inline_jobs, 2u);
  // Inline renders run within the frame, leaving nothing queued.
  EXPECT_EQ(page.stats().render_queue, 0u);
}

TEST(PageRenders, AWorkerTakesTheJobAndOnlyTheLatestResultCounts) {
  Page page(1);
  page.run("library.select", {{"ids", {2}}, {"active", 2}});
  run_frame(page.app, 0);
  // The job is queued but not posted until the worker reports ready.
  EXPECT_EQ(page.stats().render_queue, 1u) << "the worker is not ready yet";
  EXPECT_TRUE(page.posts.empty());
  page.inbox.push_back(WorkerMessage::ready(0));
  run_frame(page.app, 16);
  ASSERT_EQ(page.posts.size(), 1u);
  EXPECT_EQ(page.stats().renders_in_flight, 1u);
  // The posted text parses back as a job for scene 2 at kActiveRenderEdge.
  auto job = parse_render_job(page.posts[0].text);
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(job->origin.scene, 2);
  EXPECT_EQ(job->max_w, kActiveRenderEdge);

  // The settings change while the worker renders: the old answer is dropped.
  page.run("develop.set", {{"control", "light.exposure"}, {"value", 1}});
  // A 1 × 1 answer to the first job's id. The exposure change made that job stale, so the next
  // frame drops it and posts a second job.
  WorkerMessage reply = WorkerMessage::reply(0, page.posts[0].id, true);
  reply.result.w = reply.result.h = 1;
  reply.result.rgba = {1, 2, 3, 255};
  page.inbox.push_back(reply);
  run_frame(page.app, 32);
  EXPECT_FALSE(page.app.renders.active);
  ASSERT_EQ(page.posts.size(), 2u);
  // The same answer sent to the second job's id is the latest result, so it is kept.
  reply.id = page.posts[1].id;
  page.inbox.push_back(reply);
  run_frame(page.app, 48);
  ASSERT_TRUE(page.app.renders.active);
  EXPECT_EQ(page.app.renders.active->rgba, (std::vector<uint8_t>{1, 2, 3, 255}));
  const WebStats s = page.stats();
  // Both jobs ran on the worker and none inline, and the worker stays alive and ready.
  EXPECT_EQ(s.remote_jobs, 2u);
  EXPECT_EQ(s.inline_jobs, 0u);
  EXPECT_EQ(s.workers_alive, 1u);
  EXPECT_EQ(s.workers_ready, 1u);
}

}  // namespace
}  // namespace pm::web
