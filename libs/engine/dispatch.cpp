/*
 * Routes command ids either to page-supplied layers or to the engine, and queues commands coming
 * from the page as text so they run once per frame. Dispatcher tries its layers in order before
 * falling back to execute; PageCommandQueue parses each queued entry's parameters, answers the
 * web.stats query itself, and settles each entry through resolve or reject with compact JSON or
 * error text.
 */
#include "engine/dispatch.h"

namespace pm {

// The first layer that returns a value claims the command; later layers and the engine never see
// it.
CommandResult<Json> Dispatcher::dispatch(std::string_view id, const Json& params) {
  for (auto& layer : layers_)
    if (auto r = layer(id, params)) return std::move(*r);
  return execute(engine_, id, params);
}

Json to_json(const WebStats& s) {
  return Json{{"storage", s.storage},
              {"library", s.library},
              {"dirty", s.dirty},
              {"flushing", s.flushing},
              {"saveError", s.save_error ? Json(*s.save_error) : Json(nullptr)},
              {"workers", Json{{"alive", s.workers_alive},
                               {"ready", s.workers_ready},
                               {"remoteJobs", s.remote_jobs},
                               {"inlineJobs", s.inline_jobs}}},
              {"originalsInMemory", s.originals_in_memory},
              {"originalBytesInMemory", s.original_bytes_in_memory},
              {"renderQueue", s.render_queue},
              {"rendersInFlight", s.renders_in_flight},
              {"thumbTextures", s.thumb_textures}};
}

void PageCommandQueue::push(std::string id, std::string params_text, Settle resolve, Settle reject) {
  pending_.push_back({std::move(id), std::move(params_text), std::move(resolve), std::move(reject)});
}

void PageCommandQueue::drain(Dispatcher& dispatcher, const std::function<WebStats()>& stats) {
  // Entries pushed while draining wait for the next frame.
  std::deque<Entry> batch;
  // Swapping empties pending_ before any entry runs.
  batch.swap(pending_);
  for (auto& entry : batch) {
    Json params;
    try {
      // Malformed parameter text rejects only this entry; the rest of the batch still runs.
      params = Json::parse(entry.params);
    } catch (const Json::parse_error& e) {
      entry.reject(entry.id + ": " + e.what());
      continue;
    }
    // Handled here before dispatch, so no layer or engine command can answer web.stats.
    if (entry.id == "web.stats") {
      entry.resolve(dump_compact(to_json(stats())));
      continue;
    }
    auto result = dispatcher.dispatch(entry.id, params);
    // Each entry gets exactly one settle call: resolve with the result, or reject with the error
    // text.
    if (result) entry.resolve(dump_compact(result.value()));
    else entry.reject(result.error().text());
  }
}

}  // namespace pm
