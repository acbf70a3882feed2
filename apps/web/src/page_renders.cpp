#include "page_renders.h"

#include <algorithm>

#include "engine/commands/develop_edit.h"
#include "web_app.h"

namespace pm::web {
namespace {

void take(PageRenders& r, PoolOutcome outcome) {
  if (outcome.ticket != r.wanted) return;
  if (outcome.result) {
    r.active = std::move(outcome.result.value());
    r.error.reset();
  } else {
    r.error = outcome.result.error().text;
  }
}

}  // namespace

void start_renders(WebApp& app, std::unique_ptr<Transport> transport, size_t count) {
  app.renders.transport = std::move(transport);
  app.renders.pool = std::make_unique<RenderPool>(*app.renders.transport);
  app.renders.pool->start(count);
}

std::optional<RenderJob> active_photo_job(const WebApp& app) {
  if (!app.engine.active) return std::nullopt;
  const Photo* photo = app.engine.catalog.photo(*app.engine.active);
  if (!photo) return std::nullopt;
  auto settings = photo_settings(*photo);
  if (!settings) return std::nullopt;
  RenderJob job;
  job.source_identity = std::to_string(photo->id) + ":" + photo->content_hash;
  job.level = SourceLevel::preview;
  job.origin = photo->source;
  job.max_edge = job.max_w = job.max_h = kActiveRenderEdge;
  job.raw = photo->kind == PhotoKind::raw;
  if (photo->as_shot_wb) {
    job.as_shot_temp = (*photo->as_shot_wb)[0];
    job.as_shot_tint = (*photo->as_shot_wb)[1];
  }
  job.lens = photo->embedded_lens;
  if (const uint64_t long_edge = std::max(photo->width, photo->height)) job.native_long = long_edge;
  job.settings = std::move(settings.value());
  return job;
}

void render_frame(WebApp& app) {
  PageRenders& r = app.renders;
  if (!r.pool) return;
  for (PoolOutcome& outcome : r.pool->poll()) take(r, std::move(outcome));

  const Photo* photo = app.engine.active ? app.engine.catalog.photo(*app.engine.active) : nullptr;
  const std::optional<PhotoId> id = photo ? std::optional(photo->id) : std::nullopt;
  if (id != r.photo || (photo && photo->develop != r.develop)) {
    r.photo = id;
    r.develop = photo ? photo->develop : Json();
    r.pending.reset();
    r.active.reset();
    r.error.reset();
    if (auto job = active_photo_job(app)) {
      r.wanted = r.next_ticket++;
      r.pending = PoolJob{r.wanted, std::move(job.value())};
    }
  }

  if (!r.pending) return;
  std::optional<PoolJob> back = r.pool->submit(std::move(*r.pending));
  r.pending.reset();
  if (!back) return;
  if (r.pool->may_take_later(back->job)) {
    r.pending = std::move(back);
    return;
  }
  take(r, r.pool->render_inline(*back, [&app](const std::string& path) { return held_original(app, path); },
                                &r.inline_held));
}

}  // namespace pm::web
