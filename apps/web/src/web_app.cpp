/*
 * Ties the page runtime together: it opens the session on a browser store, reads held originals,
 * reports stats, and fixes the order of each frame's work. run_frame drops expired notices, runs
 * the import step, drains queued commands, pumps the store and the library, advances exports and
 * moves the renders last, so the renders see whatever the frame's commands changed.
 */
#include "web_app.h"

#include "engine/export/export_job.h"
#include "engine/library/library.h"

namespace pm::web {
namespace {

// The page's library lock is the Web Lock it holds for its whole life (the
// one-tab guard), taken before the library opens.
class PageLock : public LibraryLock {
 public:
  // There is nothing to release, since the page script keeps the lock for the page's whole life.
  Status release() override { return {}; }
};

}  // namespace

Status open_session(WebApp& app, const std::string& storage_kind, const std::string& library,
                    std::shared_ptr<BrowserBackend> backend, std::map<std::string, std::string> files) {
  app.store = std::make_shared<BrowserStore>(storage_kind, library, std::move(backend), std::move(files));
  LibraryOptions options;
  options.demo = true;
  // Each lock the library asks for is a new PageLock, which is never refused.
  options.lock = [] { return LockResult(std::unique_ptr<LibraryLock>(new PageLock)); };
  // The engine reads the originals the page holds in memory.
  app.engine.read_outside_file = [&app](const std::string& path) { return held_original(app, path); };
  auto opened = open_library(app.engine, app.store, std::move(options));
  if (!opened) return fail(opened.error().text);
  return {};
}

Result<std::string> held_original(const WebApp& app, const std::string& path) {
  auto it = app.originals.find(path);
  if (it == app.originals.end()) {
    // Only the file name goes in the error: "originals/h/IMG_1.jpg" gives "original IMG_1.jpg is
    // not in memory", and a path with no slash is used whole.
    const size_t slash = path.find_last_of('/');
    return fail("original " + path.substr(slash == std::string::npos ? 0 : slash + 1) + " is not in memory");
  }
  return it->second;
}

WebStats web_stats(const WebApp& app) {
  WebStats stats = app.stats;
  BrowserStoreStatus store = app.store->status();
  stats.storage = store.kind;
  stats.library = store.library;
  stats.dirty = store.dirty;
  stats.flushing = store.flushing;
  stats.save_error = store.save_error;
  stats.originals_in_memory = app.originals.size();
  stats.original_bytes_in_memory = 0;
  for (const auto& [path, bytes] : app.originals) stats.original_bytes_in_memory += bytes.size();
  // Before start_renders there is no pool, and the worker fields keep whatever app.stats holds.
  if (const RenderPool* pool = app.renders.pool.get()) {
    const PoolCounters c = pool->counters();
    stats.workers_alive = c.alive;
    stats.workers_ready = c.ready;
    stats.remote_jobs = c.remote_jobs;
    stats.inline_jobs = c.inline_jobs;
    stats.renders_in_flight = pool->in_flight();
  }
  // At most one job waits, so the queue reads 0 or 1.
  stats.render_queue = app.renders.pending ? 1 : 0;
  return stats;
}

void raise_notice(WebApp& app, std::string text, double now_ms) {
  app.notices.push_back({std::move(text), now_ms});
}

void run_frame(WebApp& app, double now_ms) {
  while (!app.notices.empty() && now_ms - app.notices.front().raised_ms >= kNoticeMs) app.notices.pop_front();
  import_frame(app, now_ms);
  // web_stats is passed as a callback rather than computed here.
  app.queue.drain(app.dispatcher, [&] { return web_stats(app); });
  app.store->pump(static_cast<int64_t>(now_ms));
  library_frame(app.engine, static_cast<int64_t>(now_ms));
  // Background exports go a photo per frame, each file handed over as a download.
  advance_exports(app.engine);
  // Export notices are moved into the page's notices and the list is cleared, so each is raised
  // once.
  for (std::string& text : app.engine.export_notices) raise_notice(app, std::move(text), now_ms);
  app.engine.export_notices.clear();
  // Renders go last, after this frame's commands may have changed the active photo or its
  // settings.
  render_frame(app);
}

Json widgets_json(const WebApp& app) {
  Json out = Json::array();
  for (const Widget& w : app.widgets)
    out.push_back(Json{{"kind", w.kind}, {"id", w.id}, {"label", w.label}, {"x", w.x}, {"y", w.y},
                       {"width", w.width}, {"height", w.height}});
  return out;
}

void add_interface_commands(WebApp& app) {
  // Ids this layer doesn't know answer nullopt, which leaves them to the rest of the dispatcher.
  app.dispatcher.add_layer([&app](std::string_view id, const Json&) -> std::optional<CommandResult<Json>> {
    if (id == "ui.widgets") return CommandResult<Json>(widgets_json(app));
    if (id == "ui.notices") {
      Json texts = Json::array();
      for (const Notice& n : app.notices) texts.push_back(n.text);
      return CommandResult<Json>(std::move(texts));
    }
    if (id == "app.settings") {
      // Opening settings only records the dialog and answers an empty object.
      app.dialog = "settings";
      return CommandResult<Json>(Json::object());
    }
    return std::nullopt;
  });
}

}  // namespace pm::web
