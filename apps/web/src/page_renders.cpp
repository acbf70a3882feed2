/*
 * Keeps the page's renders moving each frame. Finished pool results are sorted by ticket into
 * either a list thumbnail or the active photo's render. A changed active photo or develop setting
 * gets a fresh ticket and job, and stale thumbnails of photos from files get jobs too. Both kinds
 * draw tickets from one counter, so a ticket found in thumb_jobs is a thumbnail and any other is
 * checked against the active photo's latest. A job the pool hands back is either kept for a later
 * frame or rendered inline from the originals the page holds.
 */
#include "page_renders.h"

#include <algorithm>

#include "engine/commands/develop_edit.h"
#include "engine/session/view.h"
#include "web_app.h"

namespace pm::web {
namespace {

// What a thumbnail is made from: the original and the develop settings.
std::string thumb_origin(const Photo& photo) {
  // The text changes whenever the photo's content, source path or develop settings do, so a
  // made_from equal to it means the thumbnail is current.
  return std::to_string(photo.id) + ":" + photo.content_hash + ":" + photo.source.path + ":" + dump_compact(photo.develop);
}

void take(PageRenders& r, PoolOutcome outcome) {
  if (auto job = r.thumb_jobs.find(outcome.ticket); job != r.thumb_jobs.end()) {
    ListThumb& thumb = r.thumbs[job->second];
    r.thumb_jobs.erase(job);
    // A thumbnail whose wanted was cleared no longer expects a result, so this one is dropped.
    if (!thumb.wanted) return;
    // made_from is set on failure too, so a failed thumbnail is not asked for again until its
    // photo or settings change.
    thumb.made_from = std::move(*thumb.wanted);
    thumb.wanted.reset();
    if (outcome.result) {
      thumb.image = std::move(outcome.result.value());
      thumb.error.reset();
      ++thumb.generation;
    } else {
      thumb.error = outcome.result.error().text;
    }
    return;
  }
  // Results of superseded active jobs are dropped.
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
  // The transport is stored before the pool is made, since the pool is built on a reference to it.
  app.renders.transport = std::move(transport);
  app.renders.pool = std::make_unique<RenderPool>(*app.renders.transport);
  app.renders.pool->start(count);
}

namespace {

std::optional<RenderJob> photo_job(const Photo* photo, uint64_t edge) {
  if (!photo) return std::nullopt;
  auto settings = photo_settings(*photo);
  if (!settings) return std::nullopt;
  RenderJob job;
  job.source_identity = std::to_string(photo->id) + ":" + photo->content_hash;
  job.level = SourceLevel::preview;
  job.origin = photo->source;
  job.max_edge = job.max_w = job.max_h = edge;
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

ReadOriginal held_reader(const WebApp& app) {
  return [&app](const std::string& path) { return held_original(app, path); };
}

// The thumbnails the view's photos from files need; each frame hands out as
// many jobs as workers take, or renders one inline.
void thumbs_frame(WebApp& app) {
  PageRenders& r = app.renders;
  std::erase_if(r.thumbs, [&](const auto& entry) {
    // Thumbnails of photos gone from the catalog are removed, unless a job is still out for them.
    return !entry.second.wanted && !app.engine.catalog.photo(entry.first);
  });
  for (PhotoId id : current_view(app.engine)) {
    const Photo* photo = app.engine.catalog.photo(id);
    if (!photo || photo->source.type != Source::Type::file) continue;
    ListThumb& thumb = r.thumbs[id];
    std::string origin = thumb_origin(*photo);
    if (thumb.wanted || thumb.made_from == origin) continue;
    auto job = list_thumb_job(app, id);
    if (!job) continue;
    const uint64_t ticket = r.next_ticket++;
    std::optional<PoolJob> back = r.pool->submit(PoolJob{ticket, std::move(job.value())});
    thumb.wanted = std::move(origin);
    if (!back) {
      r.thumb_jobs[ticket] = id;
      continue;
    }
    if (r.pool->may_take_later(back->job)) {
      // Clearing wanted lets a later frame submit this photo again; returning stops any further
      // jobs this frame.
      thumb.wanted.reset();
      return;
    }
    r.thumb_jobs[back->ticket] = id;
    take(r, r.pool->render_inline(*back, held_reader(app)));
    return;
  }
}

}  // namespace

std::optional<RenderJob> active_photo_job(const WebApp& app) {
  if (!app.engine.active) return std::nullopt;
  return photo_job(app.engine.catalog.photo(*app.engine.active), kActiveRenderEdge);
}

std::optional<RenderJob> list_thumb_job(const WebApp& app, PhotoId id) {
  return photo_job(app.engine.catalog.photo(id), kListThumbEdge);
}

void render_frame(WebApp& app) {
  PageRenders& r = app.renders;
  if (!r.pool) return;
  for (PoolOutcome& outcome : r.pool->poll()) take(r, std::move(outcome));

  const Photo* photo = app.engine.active ? app.engine.catalog.photo(*app.engine.active) : nullptr;
  const std::optional<PhotoId> id = photo ? std::optional(photo->id) : std::nullopt;
  // Clearing active and error hides the previous photo's render until the new one arrives, and the
  // fresh ticket makes take drop anything still out for the old job.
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

  if (r.pending) {
    std::optional<PoolJob> back = r.pool->submit(std::move(*r.pending));
    r.pending.reset();
    if (back && r.pool->may_take_later(back->job)) {
      // Returning here leaves the thumbnails for a later frame while the active photo's job waits.
      r.pending = std::move(back);
      return;
    }
    if (back) take(r, r.pool->render_inline(*back, held_reader(app), &r.inline_held));
  }
  thumbs_frame(app);
}

}  // namespace pm::web
