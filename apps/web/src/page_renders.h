// The page's renders of photos, through the pool of render workers: the active
// photo is rendered whenever it or its develop settings change. A job the
// workers can't take is kept for the next frame while some worker may still
// take it, else rendered inline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "catalog/model.h"
#include "workers/render_pool.h"

namespace pm::web {

struct WebApp;

// The long side of the active photo's render.
inline constexpr uint64_t kActiveRenderEdge = 640;

struct PageRenders {
  std::unique_ptr<Transport> transport;
  std::unique_ptr<RenderPool> pool;
  std::optional<PoolJob> pending;  // the latest job, not yet taken by a worker
  uint64_t next_ticket = 1;
  uint64_t wanted = 0;  // the ticket of the latest job; older results are dropped
  // What the latest job was made from.
  std::optional<PhotoId> photo;
  Json develop;
  // The active photo's latest render, or why it failed.
  std::optional<RenderResult> active;
  std::optional<std::string> error;
  HeldSource inline_held;
};

// Starts the pool on `transport` with `count` workers.
void start_renders(WebApp& app, std::unique_ptr<Transport> transport, size_t count);

// The active photo's render job as the pool sends it.
std::optional<RenderJob> active_photo_job(const WebApp& app);

// One frame: collects finished renders, asks for the active photo's when it
// changed, and hands the job to a worker or renders it inline.
void render_frame(WebApp& app);

}  // namespace pm::web
