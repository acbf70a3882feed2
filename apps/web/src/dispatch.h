// The page's dispatch (its interface layers before the engine) and its
// command queue.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/commands/command.h"

namespace pm {

// A layer of the interface that may claim a command before the engine sees it:
// it answers nothing for identifiers it doesn't handle.
using UiLayer = std::function<std::optional<CommandResult<Json>>(std::string_view id, const Json& params)>;

// Offers a command to the interface layers in order, then to the engine.
class Dispatcher {
 public:
  explicit Dispatcher(Engine& engine) : engine_(engine) {}
  void add_layer(UiLayer layer) { layers_.push_back(std::move(layer)); }
  CommandResult<Json> dispatch(std::string_view id, const Json& params);
  Engine& engine() { return engine_; }

 private:
  Engine& engine_;
  std::vector<UiLayer> layers_;
};

// The state of the page host reported by "web.stats".
struct WebStats {
  std::string storage = "memory";  // "opfs", "idb" or "memory"
  std::string library;
  bool dirty = false;
  bool flushing = false;
  std::optional<std::string> save_error;
  uint64_t workers_alive = 0, workers_ready = 0, remote_jobs = 0, inline_jobs = 0;
  uint64_t originals_in_memory = 0, original_bytes_in_memory = 0;
  uint64_t render_queue = 0, renders_in_flight = 0, thumb_textures = 0;
};
Json to_json(const WebStats& s);

// Commands sent by the automation entry point wait here until the next frame,
// then run in arrival order, each completely before the next.
class PageCommandQueue {
 public:
  using Settle = std::function<void(std::string)>;
  void push(std::string id, std::string params_text, Settle resolve, Settle reject);
  size_t size() const { return pending_.size(); }
  void drain(Dispatcher& dispatcher, const std::function<WebStats()>& stats);

 private:
  struct Entry {
    std::string id, params;
    Settle resolve, reject;
  };
  std::deque<Entry> pending_;
};

}  // namespace pm
