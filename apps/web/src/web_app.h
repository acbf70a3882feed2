// The page runtime's state: the engine with its dispatcher, the page command
// queue, the storage status reported by "web.stats", and the notices. Plain C++
// so that it runs (and is tested) natively as well as in the page.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "engine/session/engine.h"
#include "page_import.h"
#include "page_renders.h"
#include "store/browser_store.h"

namespace pm::web {

// A short status text shown for a while after it is raised.
struct Notice {
  std::string text;
  double raised_ms = 0;
};

inline constexpr double kNoticeMs = 8000;

// Where a row of the interface was drawn in the last frame, in CSS pixels.
struct Widget {
  std::string kind;  // "photo", "source", "folder" or "button"
  uint64_t id = 0;   // the photo or album id (0: all photos)
  std::string label;
  float x = 0, y = 0, width = 0, height = 0;
};

struct WebApp {
  Engine engine;
  Dispatcher dispatcher{engine};
  PageCommandQueue queue;
  std::shared_ptr<BrowserStore> store;
  WebStats stats;  // what the store does not know
  PageRenders renders;
  std::deque<Notice> notices;
  std::vector<Widget> widgets;
  size_t language = 0;  // the interface language, an index into kLanguages
  // Originals read from browser storage and held for the engine, by their path
  // ("originals/{content hash}/{file name}").
  std::map<std::string, std::string> originals;
  PageImport import;
  // The dialog the interface shows ("settings"), or none.
  std::optional<std::string> dialog;
};

// Opens the session the page runs on: the browser store over the preloaded
// files of `library`, writing back through `backend` (null for "memory").
Status open_session(WebApp& app, const std::string& storage_kind, const std::string& library,
                    std::shared_ptr<BrowserBackend> backend, std::map<std::string, std::string> files);

// An original the page holds in memory, as the engine and inline renders read it.
Result<std::string> held_original(const WebApp& app, const std::string& path);

// "web.stats": the store's status with the page's own counters.
WebStats web_stats(const WebApp& app);

void raise_notice(WebApp& app, std::string text, double now_ms);

// One frame of the page runtime after the interface updated: drops notices
// that have been shown long enough, drains the command queue, starts a flush
// of the browser store when one is due and moves the renders on.
void run_frame(WebApp& app, double now_ms);

// "ui.widgets": the rows drawn in the last frame, for pointing at them.
Json widgets_json(const WebApp& app);

// Offers the interface's own commands ("ui.widgets", "ui.notices" and
// "app.settings") to the
// dispatcher ahead of the engine.
void add_interface_commands(WebApp& app);

}  // namespace pm::web
