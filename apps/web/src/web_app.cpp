#include "web_app.h"

#include "engine/library.h"

namespace pm::web {
namespace {

// The page's library lock is the Web Lock it holds for its whole life (the
// one-tab guard), taken before the library opens.
class PageLock : public LibraryLock {
 public:
  Status release() override { return {}; }
};

}  // namespace

Status open_session(WebApp& app, const std::string& storage_kind, const std::string& library,
                    std::shared_ptr<BrowserBackend> backend, std::map<std::string, std::string> files) {
  app.store = std::make_shared<BrowserStore>(storage_kind, library, std::move(backend), std::move(files));
  LibraryOptions options;
  options.demo = true;
  options.lock = [] { return LockResult(std::unique_ptr<LibraryLock>(new PageLock)); };
  auto opened = open_library(app.engine, app.store, std::move(options));
  if (!opened) return fail(opened.error().text);
  return {};
}

WebStats web_stats(const WebApp& app) {
  WebStats stats = app.stats;
  BrowserStoreStatus store = app.store->status();
  stats.storage = store.kind;
  stats.library = store.library;
  stats.dirty = store.dirty;
  stats.flushing = store.flushing;
  stats.save_error = store.save_error;
  return stats;
}

void raise_notice(WebApp& app, std::string text, double now_ms) {
  app.notices.push_back({std::move(text), now_ms});
}

void run_frame(WebApp& app, double now_ms) {
  while (!app.notices.empty() && now_ms - app.notices.front().raised_ms >= kNoticeMs) app.notices.pop_front();
  app.queue.drain(app.dispatcher, [&] { return web_stats(app); });
  app.store->pump(static_cast<int64_t>(now_ms));
  library_frame(app.engine, static_cast<int64_t>(now_ms));
}

std::vector<std::string> status_lines(const WebApp& app) {
  const Catalog& catalog = app.engine.catalog;
  size_t photos = 0;
  for (const auto& [id, photo] : catalog.photos)
    if (!photo.local) ++photos;
  std::vector<std::string> lines;
  WebStats stats = web_stats(app);
  std::string saving = stats.storage == "memory" ? "kept in memory only" : "stored in " + stats.storage;
  lines.push_back("Library \"" + stats.library + "\" (" + saving + (stats.dirty ? ", saving…" : "") + ")");
  lines.push_back(std::to_string(photos) + " photos, " + std::to_string(catalog.albums.size()) + " albums");
  std::string files;
  for (const auto& [id, photo] : catalog.photos)
    if (!photo.local) files += (files.empty() ? "Photos: " : ", ") + photo.file_name;
  if (!files.empty()) lines.push_back(files);
  std::string names;
  for (const auto& [id, album] : catalog.albums) names += (names.empty() ? "Albums: " : ", ") + album.name;
  if (!names.empty()) lines.push_back(names);
  if (stats.save_error) lines.push_back("Not saved: browser storage: " + *stats.save_error);
  for (const auto& n : app.notices) lines.push_back(n.text);
  return lines;
}

}  // namespace pm::web
