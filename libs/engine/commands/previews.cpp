// Preview commands: the preview build job, its progress and cancellation,
// Discard Preview Cache, the smart-preview status and the thumbnail cache's
// size preference.
#include <algorithm>
#include <cmath>

#include "engine/commands/command.h"
#include "engine/commands/import.h"
#include "engine/commands/params.h"
#include "engine/session/thumbnails.h"

namespace pm {
namespace {

// Bounds, in pixels, for an explicit `edge`. kStandardEdge is used when no numeric `edge` is
// given.
constexpr uint32_t kStandardEdge = 2048, kMinEdge = 256, kMaxEdge = 8192;

// The long edge of the loupe preview a build renders: 0 for full size.
CommandResult<uint32_t> build_edge(const Params& params) {
  // `size` defaults to standard. Both full and 1:1 map to 0, and any other text is rejected.
  auto size = params.opt_text("size");
  if (!size) return size.error();
  const std::string chosen = size.value().value_or("standard");
  if (chosen == "full" || chosen == "1:1") return uint32_t{0};
  if (chosen != "standard") return params.invalid("unknown size `" + chosen + "` (standard|full)");
  const Json* edge = member(params.json(), "edge");
  // A non-numeric `edge` is ignored, not rejected. For example, edge 100 clamps to 256, 10000
  // clamps to 8192, and 1500.6 rounds to 1501.
  if (!edge || !edge->is_number()) return kStandardEdge;
  const double clamped = std::clamp(edge->get<double>(), double(kMinEdge), double(kMaxEdge));
  return uint32_t(std::lround(clamped));
}

// `ids` or `id`, else the selection, else the photos in view.
CommandResult<std::vector<PhotoId>> build_photos(const Engine& e, const Json& p) {
  // Explicit ids go through the shared target resolver. Without them, an empty selection falls
  // back to the photos in view. That list may itself be empty, which gives a build of zero photos.
  if (member(p, "ids") || member(p, "id")) return photo_targets(e, "library.buildPreviews", p);
  if (!e.selection.empty()) return e.selection;
  return e.view_photos();
}

// Either source of a stop counts: the job's own flag, set by cancelPreviews, or a cancel request
// made through the task list.
bool stop_asked(const Engine& e, const PreviewJob& job) { return job.cancel || e.tasks.cancel_requested(job.task); }

CommandResult<Json> library_buildPreviews(Engine& e, const Json& p) {
  Params params("library.buildPreviews", p);
  auto edge = build_edge(params);
  if (!edge) return edge.error();
  if (auto wait = params.opt_bool("wait"); !wait) return wait.error();
  // Only one build may run at a time. A finished job stays in preview_job until the emplace below
  // replaces it.
  if (e.preview_job && e.preview_job->running) return CommandError::failed("a preview build is already running");
  auto photos = build_photos(e, p);
  if (!photos) return photos.error();

  // Emplacing discards the previous job's counters, so progress queries see only this build.
  PreviewJob& job = e.preview_job.emplace();
  job.total = photos->size();
  job.running = true;
  job.task = e.tasks.start("previews", "Building previews…", true);
  e.tasks.progress(job.task, 0, job.total);
  // This build has no thread of its own: it runs to its end here, and the
  // cancel flag is set by commands the build's own work lets run meanwhile.
  for (PhotoId id : photos.value()) {
    // The stop is checked before each photo and again between its two renders. A cancel therefore
    // stops after the grid thumbnail instead of also rendering the larger preview.
    if (stop_asked(e, job)) break;
    bool rendered = bool(photo_thumbnail(e, id, kGridThumbnailEdge, false));
    if (stop_asked(e, job)) break;
    // The loupe render is skipped when the grid thumbnail failed, and either failure counts the
    // photo once in `failed`. `done` counts every photo visited, whether it failed or not.
    if (rendered) rendered = bool(photo_thumbnail(e, id, edge.value(), false));
    ++job.done;
    if (!rendered) ++job.failed;
    e.tasks.progress(job.task, job.done, job.total);
  }
  // Taken from the stop check after the loop, so a build that ended with no request reports not
  // cancelled.
  job.cancelled = stop_asked(e, job);
  job.running = false;
  e.tasks.finish(job.task);
  // The thumbnail index is flushed even after a cancel. A flush failure goes into the job's error
  // instead of failing the command.
  if (Status written = e.media.thumbnails().flush(); !written) job.error = "thumbnail index: " + written.error().text;
  return to_json(job);
}

CommandResult<Json> library_previewProgress(Engine& e, const Json&) {
  // Returns the last job's state, running or finished, or null when no build has run.
  return e.preview_job ? to_json(*e.preview_job) : Json(nullptr);
}

CommandResult<Json> library_cancelPreviews(Engine& e, const Json&) {
  if (!e.preview_job) return Json(nullptr);
  PreviewJob& job = *e.preview_job;
  // A finished job is left as it is and only reported.
  if (job.running) {
    job.cancel = true;
    (void)e.tasks.cancel(job.task);
  }
  return to_json(job);
}

// Empties the media caches and drops the decoded planes, so later views must render again.
CommandResult<Json> library_clearPreviews(Engine& e, const Json&) {
  e.media.clear();
  e.planes.reset();  // they hold a decoded source too
  return Json(nullptr);
}

CommandResult<Json> photo_smartPreview(Engine& e, const Json& p) {
  Params params("photo.smartPreview", p);
  auto id = active_target(e, "photo.smartPreview", p);
  if (!id) return id.error();
  const Photo* photo = e.catalog.photo(id.value());
  if (!photo) return params.invalid("no photo " + std::to_string(id.value()));
  // Smart previews are never reported as present. Demo sources count as online. File sources ask
  // the view's missing-file hook when one is set, and otherwise try to read the original. Any
  // other source type counts as offline.
  bool online = photo->source.type == Source::Type::demo;
  if (photo->source.type == Source::Type::file) {
    if (e.view.is_missing) online = !e.view.is_missing(e, *photo);
    else online = e.read_outside_file && e.read_outside_file(photo->source.path).ok();
  }
  return Json{{"smartPreview", false}, {"originalOnline", online}};
}

CommandResult<Json> library_preferences(Engine& e, const Json& p) {
  Params params("library.preferences", p);
  // Rejected before anything else is applied, so a request that carries it changes no import
  // preference either.
  if (params.has("forgetLocalDays")) return params.invalid("`forgetLocalDays` is not supported in this build yet");
  auto imports = apply_import_preferences(e, p);
  if (!imports) return imports.error();
  // The library is told about import changes before `cacheMb` is validated. A bad `cacheMb`
  // therefore still leaves those import changes in place.
  if (*imports && e.library) e.library->preferences_changed(e);
  auto cache_mb = params.opt_int("cacheMb");
  if (!cache_mb) return cache_mb.error();
  if (const auto mb = cache_mb.value()) {
    // Accepts 0 through kMaxThumbDiskMb. A new limit is only applied, and the library only told,
    // when it differs from the current value.
    if (*mb < 0 || uint64_t(*mb) > kMaxThumbDiskMb)
      return params.invalid("`cacheMb` must be a whole number 0.." + std::to_string(kMaxThumbDiskMb));
    if (uint64_t(*mb) != e.cache_mb) {
      e.cache_mb = uint64_t(*mb);
      e.media.thumbnails().set_disk_limit(thumb_disk_limit(e.cache_mb));
      if (e.library) e.library->preferences_changed(e);
    }
  }
  // `persistent` is true whenever a library object is attached to receive preferences_changed.
  return Json{{"import", import_defaults_json(e.import_defaults)}, {"cacheMb", e.cache_mb}, {"persistent", e.library != nullptr}};
}

}  // namespace

// Appends the six preview commands to the registry list in table order.
void add_preview_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"library.preferences", "Library Preferences", nullptr, "", R"pm({import?: {rawPreset?: presetId|"default", otherPreset?: presetId|"default", perCamera?: bool, cameras?: [{camera: "Make Model", preset: presetId|null}], copyright?: text, creator?: text (given to imported photos without one), showOnCard?: bool (open the import review when a camera or card is connected)}, camera?: {camera, preset?, remove?: bool}, cacheMb?: n (0 = default), forgetLocalDays?: n (forget untouched Local photos of folders not browsed for n days; 0 = never)} — develop defaults applied on import (raws / other images / per camera) and the thumbnail cache size, saved with the library → {xmp, import, cacheMb, forgetLocalDays, persistent})pm", available::always, library_preferences, kJournaled},
    {"library.buildPreviews", "Build Previews", nullptr, "", R"pm({size?: standard (2048 px, or `edge`) | full (1:1), ids?, wait?: bool} — render the grid thumbnail and loupe view of the selected photos (else all in view) into the preview cache, in the background unless `wait` → {total, done, failed, running})pm", available::always, library_buildPreviews, kHandlerChecksTargets},
    {"library.previewProgress", "Preview Build Progress", nullptr, "", R"pm({} → {total, done, failed, repaired, running, cancelled, what, error} | null)pm", available::always, library_previewProgress, kQuery},
    {"library.cancelPreviews", "Cancel Preview Build", nullptr, "", R"pm({})pm", available::always, library_cancelPreviews, kJournaled},
    {"library.clearPreviews", "Discard Preview Cache", nullptr, "File", R"pm({})pm", available::always, library_clearPreviews, kJournaled},
    {"photo.smartPreview", "Smart Preview Status", nullptr, "", R"pm({id?} → {smartPreview: bool, originalOnline: bool})pm", available::always, photo_smartPreview, kQuery},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
