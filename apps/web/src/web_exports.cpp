// The module's C entry points, called by the page runtime script (runtime.js).
// Everything asynchronous (locks, storage, workers) lives in that script; the
// engine runs here, synchronously, inside the frame.
#include <emscripten/emscripten.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "bench_render.h"
#include "browser_files.h"
#include "first_frame_view.h"
#include "interface.h"
#include "language.h"
#include "page_import.h"
#include "web_app.h"

namespace {

std::unique_ptr<pm::web::WebApp> g_app;
std::string g_text;  // the last text handed to the script; valid until the next call
std::map<std::string, std::string> g_preloaded;  // files handed over before the store exists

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

EM_JS(void, pm_js_backend_write,
      (int token, const char* path, int append, double offset, const char* bytes, size_t size), {
  Module.pmBackendWrite(token, UTF8ToString(path), append !== 0, offset, HEAPU8.slice(bytes, bytes + size));
});

// The persistent storage the page chose (OPFS or IndexedDB), reached through
// the page script; each write reports back through pm_web_backend_done.
class PageBackend : public pm::BrowserBackend {
 public:
  void write(const std::string& path, const pm::WriteBack& entry, std::string bytes,
             std::function<void(pm::Status)> done) override {
    int token = next_token_++;
    waiting_[token] = std::move(done);
    pm_js_backend_write(token, path.c_str(), entry.append ? 1 : 0, static_cast<double>(entry.offset), bytes.data(),
                        bytes.size());
  }
  void settle(int token, const char* error) {
    auto it = waiting_.find(token);
    if (it == waiting_.end()) return;
    auto done = std::move(it->second);
    waiting_.erase(it);
    if (error) done(pm::fail(error));
    else done(pm::Status{});
  }

 private:
  int next_token_ = 1;
  std::map<int, std::function<void(pm::Status)>> waiting_;
};

std::shared_ptr<PageBackend> g_backend;

void console_sink(pm::LogLevel level, std::string_view target, std::string_view message) {
  std::string t(target), m(message);
  pm_js_log(static_cast<int>(level), t.c_str(), m.c_str());
}

}  // namespace

// The application, for the render workers' entry points.
pm::web::WebApp* pm_web_app() { return g_app.get(); }

extern "C" {

// One preloaded library file (name inside the library folder), before pm_web_open.
EMSCRIPTEN_KEEPALIVE void pm_web_preload(const char* name, const char* bytes, size_t size) {
  g_preloaded[name] = std::string(bytes, size);
}

// Creates the application on the chosen storage; answers an empty text on
// success, else the error text.
// The default interface language for the browser's language tags (a JSON
// array of texts): its code, or empty when none of them matches.
EMSCRIPTEN_KEEPALIVE const char* pm_web_default_language(const char* tags_json) {
  std::vector<std::string> tags;
  pm::Json parsed = pm::Json::parse(tags_json, nullptr, false);
  if (parsed.is_array())
    for (const auto& t : parsed)
      if (t.is_string()) tags.push_back(t.get<std::string>());
  auto found = pm::web::default_language(tags);
  g_text = found ? std::string(pm::web::kLanguages[*found].code) : std::string();
  return g_text.c_str();
}

// `browser_language` is what pm_web_default_language answered.
EMSCRIPTEN_KEEPALIVE const char* pm_web_open(const char* storage_kind, const char* library,
                                             const char* browser_language) {
  pm::set_log_sink(console_sink);
  pm::set_log_threshold(pm::LogLevel::info);
  auto app = std::make_unique<pm::web::WebApp>();
  std::optional<std::string> ui_json;
  if (auto it = g_preloaded.find("ui.json"); it != g_preloaded.end()) ui_json = it->second;
  app->language = pm::web::start_language(ui_json, pm::web::default_language({browser_language}));
  std::string kind = storage_kind;
  if (kind != "memory") g_backend = std::make_shared<PageBackend>();
  auto opened = pm::web::open_session(*app, kind, library, g_backend, std::move(g_preloaded));
  g_preloaded.clear();
  g_text = opened ? std::string() : opened.error().text;
  if (opened) {
    // Exports leave the page as downloads, a photo per frame.
    app->engine.hand_over_export = [](const std::string& name, std::string_view bytes) {
      return pm::web::save_download(name, bytes);
    };
    app->engine.exports_by_steps = true;
    pm::web::add_interface_commands(*app);
    g_app = std::move(app);
  }
  return g_text.c_str();
}

// Starts the interface on the page's canvas with the optional Simplified
// Chinese font; answers an empty text on success, else the error text.
EMSCRIPTEN_KEEPALIVE const char* pm_web_start_interface(const char* font, size_t size) {
  auto started = pm::web::start_interface("#photonmill_canvas", std::string(font, size));
  g_text = started ? std::string() : started.error().text;
  return g_text.c_str();
}

// An original read from browser storage, held in memory for the engine.
EMSCRIPTEN_KEEPALIVE void pm_web_hold_original(const char* path, const char* bytes, size_t size) {
  g_app->originals[path] = std::string(bytes, size);
}

EMSCRIPTEN_KEEPALIVE void pm_web_release_original(const char* path) { g_app->originals.erase(path); }

// `count` picked or dropped files arrive; 0 when they are refused (the
// notice says why).
EMSCRIPTEN_KEEPALIVE int pm_web_files_arriving(int count, double now_ms) {
  return pm::web::begin_files(*g_app, static_cast<size_t>(count), now_ms) ? 1 : 0;
}

// One arriving file's bytes, held for the engine: answers the path to store
// it under, or an empty text when it was refused (the notice names it).
EMSCRIPTEN_KEEPALIVE const char* pm_web_hold_file(const char* name, const char* bytes, size_t size, double now_ms) {
  auto path = pm::web::hold_file(*g_app, name, std::string_view(bytes, size));
  if (!path) pm::web::file_refused(*g_app, "", name, path.error().text, now_ms);
  g_text = path ? path.value() : std::string();
  return g_text.c_str();
}

EMSCRIPTEN_KEEPALIVE void pm_web_file_stored(const char* path) { pm::web::file_stored(*g_app, path); }

EMSCRIPTEN_KEEPALIVE void pm_web_file_refused(const char* path, const char* name, const char* error, double now_ms) {
  pm::web::file_refused(*g_app, path, name, error, now_ms);
}

EMSCRIPTEN_KEEPALIVE void pm_web_file_unreadable(const char* name, const char* error, double now_ms) {
  pm::web::file_unreadable(*g_app, name, error, now_ms);
}

EMSCRIPTEN_KEEPALIVE void pm_web_pick_files() { pm::web::pick_files(); }

// Answers an empty text, else the error text.
EMSCRIPTEN_KEEPALIVE const char* pm_web_save_download(const char* name, const char* bytes, size_t size) {
  auto saved = pm::web::save_download(name, std::string_view(bytes, size));
  g_text = saved ? std::string() : saved.error().text;
  return g_text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* pm_web_open_link(const char* url) {
  auto opened = pm::web::open_link(url);
  g_text = opened ? std::string() : opened.error().text;
  return g_text.c_str();
}

// ?bench: one inline render of the active photo; answers an empty text, else the error.
EMSCRIPTEN_KEEPALIVE const char* pm_web_bench_render(int long_edge, int draft) {
  auto rendered = pm::web::bench_render(*g_app, static_cast<uint32_t>(long_edge), draft != 0);
  g_text = rendered ? std::string() : rendered.error().text;
  return g_text.c_str();
}

// A write-back finished: `error` is null on success.
EMSCRIPTEN_KEEPALIVE void pm_web_backend_done(int token, const char* error) {
  if (g_backend) g_backend->settle(token, error);
}

EMSCRIPTEN_KEEPALIVE void pm_web_command(const char* id, const char* params, int token) {
  g_app->queue.push(
      id, params, [token](std::string text) { pm_js_settle(token, 1, text.c_str()); },
      [token](std::string text) { pm_js_settle(token, 0, text.c_str()); });
}

EMSCRIPTEN_KEEPALIVE void pm_web_notice(const char* text, double now_ms) {
  pm::web::raise_notice(*g_app, text, now_ms);
}

// One display frame: the interface is built (its clicks run their commands),
// then the page runtime's work of the frame, then the paint.
EMSCRIPTEN_KEEPALIVE void pm_web_frame(double now_ms) {
  pm::web::begin_interface_frame(now_ms);
  pm::web::draw_first_frame(*g_app, now_ms);
  pm::web::run_frame(*g_app, now_ms);
  pm::web::paint_interface_frame();
}

}  // extern "C"
