// The page's renders of photos, through the pool of render workers: the active
// photo is rendered whenever it or its develop settings change, and the photo
// list's thumbnails of photos from files whenever theirs do. A job the workers
// can't take is kept for the next frame while some worker may still take it,
// else rendered inline (one thumbnail a frame).
#pragma once

#include <cstdint>
#include <map>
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

// The long side of a thumbnail in the photo list.
inline constexpr uint64_t kListThumbEdge = 96;

// A photo's thumbnail in the list: the latest render and what it was made
// from, and the job out for it.
struct ListThumb {
  std::string made_from;  // the source and develop settings of `image`
  std::optional<RenderResult> image;
  std::optional<std::string> error;
  uint64_t generation = 0;  // counts the images, for the interface's copies of them
  std::optional<std::string> wanted;  // what the job out for it is made from
};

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
  std::map<PhotoId, ListThumb> thumbs;
  std::map<uint64_t, PhotoId> thumb_jobs;  // ticket → photo, for the jobs out
};

// Starts the pool on `transport` with `count` workers.
void start_renders(WebApp& app, std::unique_ptr<Transport> transport, size_t count);

// The active photo's render job as the pool sends it.
std::optional<RenderJob> active_photo_job(const WebApp& app);

// The list thumbnail's job of a photo from a file.
std::optional<RenderJob> list_thumb_job(const WebApp& app, PhotoId id);

// One frame: collects finished renders, asks for the active photo's when it
// changed and for the thumbnails of the view's photos from files whose
// thumbnail is missing or stale, and hands the jobs to workers or renders
// them inline.
void render_frame(WebApp& app);

}  // namespace pm::web
