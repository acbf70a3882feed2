// The page runtime's state: the engine with its dispatcher, the page command
// queue, the storage status reported by "web.stats", and the notices. Plain C++
// so that it runs (and is tested) natively as well as in the page.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/engine.h"

namespace pm::web {

// A short status text shown for a while after it is raised.
struct Notice {
  std::string text;
  double raised_ms = 0;
};

inline constexpr double kNoticeMs = 8000;

struct WebApp {
  Engine engine;
  Dispatcher dispatcher{engine};
  PageCommandQueue queue;
  WebStats stats;
  std::deque<Notice> notices;
};

// Opens the session the page runs on. Until the library store can be opened
// from the preloaded files, that is an in-memory engine seeded with the
// demonstration set.
Status open_session(WebApp& app, const std::string& storage_kind, const std::string& library);

void raise_notice(WebApp& app, std::string text, double now_ms);

// One frame of the page runtime after the interface updated: drops notices
// that have been shown long enough and drains the command queue.
void run_frame(WebApp& app, double now_ms);

// The lines the minimal canvas shows (library, storage, photos, albums, notices).
std::vector<std::string> status_lines(const WebApp& app);

}  // namespace pm::web
