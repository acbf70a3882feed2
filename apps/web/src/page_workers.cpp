// The render workers' C entry points on both sides of the messages. On the
// page: the pool's transport, whose workers the page script creates and whose
// messages it hands over here. In a worker (a second instance of this module):
// the job a message carries, rendered and posted back.
#include <emscripten/emscripten.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "web_app.h"
#include "workers/run_job.h"

pm::web::WebApp* pm_web_app();

namespace {

constexpr const char* kTarget = "photonmill_web::workers";

// Creates worker `slot` in the page script; a failure's text comes back in
// memory from malloc, which the caller frees.
EM_JS(char*, pm_js_worker_start, (int slot), {
  var error = Module.pmWorkerStart(slot);
  if (!error) return 0;
  var size = lengthBytesUTF8(error) + 1;
  var ptr = _malloc(size);
  stringToUTF8(error, ptr, size);
  return ptr;
});

EM_JS(void, pm_js_worker_post, (int slot, double id, const char* job, size_t size), {
  Module.pmWorkerPost(slot, id, UTF8ToString(job, size));
});

EM_JS(void, pm_js_worker_terminate, (int slot), { Module.pmWorkerTerminate(slot); });

EM_JS(void, pm_js_worker_reply,
      (double id, int ok, const char* err, uint32_t w, uint32_t h, const uint8_t* rgba, size_t size,
       const uint32_t* hist, double ms), {
  Module.pmWorkerReply(id, ok !== 0, ok ? null : UTF8ToString(err), w, h, HEAPU8.slice(rgba, rgba + size),
                       HEAPU32.slice(hist >> 2, (hist >> 2) + 768), ms);
});

class PageTransport : public pm::Transport {
 public:
  explicit PageTransport(bool reads_originals) : reads_originals_(reads_originals) {}
  pm::Status start(size_t slot) override {
    char* error = pm_js_worker_start(int(slot));
    if (!error) return {};
    std::string text = error;
    free(error);
    return pm::fail(text);
  }
  void post(size_t slot, uint64_t id, const std::string& job_text) override {
    pm_js_worker_post(int(slot), double(id), job_text.data(), job_text.size());
  }
  void terminate(size_t slot) override { pm_js_worker_terminate(int(slot)); }
  std::vector<pm::WorkerMessage> receive() override { return std::exchange(inbox_, {}); }
  bool reads_originals() const override { return reads_originals_; }
  void deliver(pm::WorkerMessage m) { inbox_.push_back(std::move(m)); }

 private:
  bool reads_originals_;
  std::vector<pm::WorkerMessage> inbox_;
};

PageTransport* g_transport = nullptr;  // owned by the app's renders

// A number from a message as a whole number up to `max`, else nothing.
std::optional<uint64_t> whole(double v, double max) {
  if (!std::isfinite(v) || v < 0 || v > max || std::floor(v) != v) return std::nullopt;
  return uint64_t(v);
}

// The worker's side: the original it read last and the source it decoded last.
struct WorkerState {
  std::string path, bytes;
  pm::HeldSource held;
};
WorkerState g_worker;

}  // namespace

extern "C" {

// `option` is the `workers` start option (negative: absent).
EMSCRIPTEN_KEEPALIVE void pm_web_start_workers(double option, double hardware, int have_module, const char* store) {
  pm::web::WebApp* app = pm_web_app();
  const auto workers = option < 0 ? std::nullopt : whole(option, 1e9);
  size_t count = pm::pool_size(workers, whole(hardware, 1e9).value_or(1));
  if (!have_module && count > 0) {
    pm::log(pm::LogLevel::warning, kTarget,
            "render workers: no compiled module on the page (window.photonmillModule); rendering on the main thread");
    count = 0;
  }
  auto transport = std::make_unique<PageTransport>(std::string(store) != "memory");
  g_transport = transport.get();
  pm::web::start_renders(*app, std::move(transport), count);
}

EMSCRIPTEN_KEEPALIVE void pm_web_worker_ready(int slot) {
  if (g_transport) g_transport->deliver(pm::WorkerMessage::ready(size_t(slot)));
}

// A reply as the worker sent it; members it lacked come as NaN or null.
EMSCRIPTEN_KEEPALIVE void pm_web_worker_reply(int slot, double id, int ok, const char* err, double w, double h,
                                              const uint8_t* rgba, size_t size, double ms) {
  if (!g_transport) return;
  pm::WorkerMessage m = pm::WorkerMessage::reply(size_t(slot), whole(id, 9007199254740991.0).value_or(0), ok != 0);
  if (err) m.err = err;
  const auto width = whole(w, 4294967295.0), height = whole(h, 4294967295.0);
  // A size that is no whole number matches no pixel array: the pool refuses it.
  m.result.w = width ? uint32_t(*width) : 0xffffffffu;
  m.result.h = height ? uint32_t(*height) : 0xffffffffu;
  if (ok && rgba) m.result.rgba.assign(rgba, rgba + size);
  m.result.hist = pm::rgba_histogram(m.result.rgba);
  m.result.ms = std::isfinite(ms) ? ms : 0;
  g_transport->deliver(std::move(m));
}

EMSCRIPTEN_KEEPALIVE void pm_web_worker_error(int slot, const char* message) {
  if (g_transport) g_transport->deliver(pm::WorkerMessage::error(size_t(slot), message));
}

// In a worker: the original the job needs read from storage first, or an empty
// text when it has what it needs (a scene, or the source still decoded).
EMSCRIPTEN_KEEPALIVE const char* pm_worker_needs(const char* job_text) {
  static std::string answer;
  answer.clear();
  auto job = pm::parse_render_job(job_text);
  if (job && job->origin.type == pm::Source::Type::file && !pm::holds(g_worker.held, job.value()) &&
      job->origin.path != g_worker.path)
    answer = job->origin.path;
  return answer.c_str();
}

EMSCRIPTEN_KEEPALIVE void pm_worker_hold(const char* path, const char* bytes, size_t size) {
  g_worker.path = path;
  g_worker.bytes.assign(bytes, size);
}

// Renders the job and posts its reply.
EMSCRIPTEN_KEEPALIVE void pm_worker_render(double id, const char* job_text) {
  auto job = pm::parse_render_job(job_text);
  pm::Result<pm::RenderResult> rendered =
      job ? pm::render_job(job.value(),
                           [](const std::string& path) -> pm::Result<std::string> {
                             if (path != g_worker.path) return pm::fail("render worker: original not read: " + path);
                             return g_worker.bytes;
                           },
                           &g_worker.held)
          : pm::Result<pm::RenderResult>(job.error());
  if (!rendered) {
    pm::Histogram none{};
    pm_js_worker_reply(id, 0, rendered.error().text.c_str(), 0, 0, nullptr, 0, none.data(), 0);
    return;
  }
  const pm::RenderResult& r = rendered.value();
  pm_js_worker_reply(id, 1, "", r.w, r.h, r.rgba.data(), r.rgba.size(), r.hist.data(), r.ms);
}

}  // extern "C"
