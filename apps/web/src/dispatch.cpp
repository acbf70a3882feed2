/*
 * Dispatcher offers each command to its interface layers in the order they were added; the first
 * answer wins, and otherwise the engine executes it. PageCommandQueue holds commands together with
 * their resolve and reject callbacks. drain runs them one by one, resolving with compact JSON on
 * success and rejecting with an error text otherwise. to_json gives WebStats camelCase keys, with
 * the worker counts nested.
 */
#include "dispatch.h"

#include <exception>

#include "base/json_read.h"

namespace pm {

CommandResult<Json> Dispatcher::dispatch(std::string_view id, const Json& params) {
  // A layer that answers with a failed result still claims the command, and the engine never sees
  // it.
  for (auto& layer : layers_)
    if (auto r = layer(id, params)) return std::move(*r);
  return execute(engine_, id, params);
}

// An absent save error becomes JSON null.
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
  // Swapping leaves pending_ empty, so a callback that pushes a new command queues it for the next
  // drain.
  batch.swap(pending_);
  for (auto& entry : batch) {
    // Whatever goes wrong with one entry settles that entry alone: the rest of
    // the queue still runs and every promise is answered.
    std::string answer;
    bool resolved = false;
    try {
      auto params = parse_json(entry.params);
      if (!params) {
        answer = entry.id + ": " + params.error().text;
      } else if (entry.id == "web.stats") {
        answer = dump_compact(to_json(stats()));
        resolved = true;
      } else if (auto result = dispatcher.dispatch(entry.id, params.value())) {
        answer = dump_compact(result.value());
        resolved = true;
      } else {
        // Dispatch errors keep their own text; parse errors and exceptions get the command id as a
        // prefix.
        answer = result.error().text();
      }
    } catch (const std::exception& e) {
      answer = entry.id + ": " + e.what();
    } catch (...) {
      answer = entry.id + ": unknown fault";
    }
    if (resolved) entry.resolve(std::move(answer));
    else entry.reject(std::move(answer));
  }
}

}  // namespace pm
