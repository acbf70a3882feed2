// The module's C entry points, called by the page runtime script (runtime.js).
// Everything asynchronous (locks, storage, workers) lives in that script; the
// engine runs here, synchronously, inside the frame.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "web_app.h"

namespace {

std::unique_ptr<pm::web::WebApp> g_app;
std::string g_text;  // the last text handed to the script; valid until the next call

EM_JS(void, pm_js_settle, (int token, int ok, const char* text), {
  Module.pmSettle(token, ok !== 0, UTF8ToString(text));
});

EM_JS(void, pm_js_log, (int level, const char* target, const char* message), {
  var text = UTF8ToString(message);
  var where = UTF8ToString(target);
  if (level === 0) console.error(text, "(" + where + ")");
  else if (level === 1) console.warn(text, "(" + where + ")");
  else console.info(text, "(" + where + ")");
});

EM_JS(void, pm_js_draw, (const char* lines_json), {
  Module.pmDraw(JSON.parse(UTF8ToString(lines_json)));
});

void console_sink(pm::LogLevel level, std::string_view target, std::string_view message) {
  std::string t(target), m(message);
  pm_js_log(static_cast<int>(level), t.c_str(), m.c_str());
}

}  // namespace

extern "C" {

// Creates the application on the chosen storage; answers an empty text on
// success, else the error text.
EMSCRIPTEN_KEEPALIVE const char* pm_web_open(const char* storage_kind, const char* library) {
  pm::set_log_sink(console_sink);
  pm::set_log_threshold(pm::LogLevel::info);
  auto app = std::make_unique<pm::web::WebApp>();
  auto opened = pm::web::open_session(*app, storage_kind, library);
  g_text = opened ? std::string() : opened.error().text;
  if (opened) g_app = std::move(app);
  return g_text.c_str();
}

EMSCRIPTEN_KEEPALIVE void pm_web_command(const char* id, const char* params, int token) {
  g_app->queue.push(
      id, params, [token](std::string text) { pm_js_settle(token, 1, text.c_str()); },
      [token](std::string text) { pm_js_settle(token, 0, text.c_str()); });
}

EMSCRIPTEN_KEEPALIVE void pm_web_notice(const char* text, double now_ms) {
  pm::web::raise_notice(*g_app, text, now_ms);
}

EMSCRIPTEN_KEEPALIVE void pm_web_set_workers(double alive, double ready) {
  g_app->stats.workers_alive = static_cast<uint64_t>(alive);
  g_app->stats.workers_ready = static_cast<uint64_t>(ready);
}

EMSCRIPTEN_KEEPALIVE void pm_web_frame(double now_ms) {
  pm::web::run_frame(*g_app, now_ms);
  pm::Json lines = pm::web::status_lines(*g_app);
  pm_js_draw(pm::dump_compact(lines).c_str());
}

}  // extern "C"
