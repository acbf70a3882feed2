#include "engine/export/export_job.h"

#include <algorithm>
#include <exception>

#include "engine/session/engine.h"

namespace pm {
namespace {

void release(Engine& e, ExportJob& job) {
  e.guard_held -= std::min(e.guard_held, job.reserved);
  job.reserved = 0;
}

}  // namespace

uint64_t export_memory_estimate(const Photo& photo) {
  // The working plane and the render's planes in floats, the output samples
  // and the encoded file: about 48 bytes a pixel; 24 MP when the size is not
  // known yet.
  const uint64_t pixels = photo.width && photo.height ? photo.width * photo.height : 24'000'000;
  return std::min<uint64_t>(pixels, uint64_t(1) << 32) * 48;
}

std::string export_notice(size_t exported, size_t total, size_t skipped, size_t failed, const std::string& first_error) {
  std::string text = "Exported " + std::to_string(exported) + " of " + std::to_string(total) + " photo" +
                     (total == 1 ? "" : "s");
  if (skipped) text += " \u00b7 " + std::to_string(skipped) + " skipped (file exists)";
  if (failed) text += " \u00b7 " + std::to_string(failed) + " failed: " + first_error;
  return text;
}

bool export_finished(Engine& e, const ExportJob& job) {
  return job.next >= job.photos.size() || (job.task && e.tasks.cancel_requested(job.task));
}

bool step_export(Engine& e, ExportJob& job) {
  if (export_finished(e, job)) return true;
  const PhotoId id = job.photos[job.next];
  const Photo* photo = e.catalog.photo(id);
  // A reservation waits while others are held and all together would pass the
  // limit; alone it goes ahead, however large.
  const uint64_t need = photo ? export_memory_estimate(*photo) : 0;
  const uint64_t limit = e.media.limits().guard_limit;
  if (e.guard_held > 0 && e.guard_held + need > limit) return false;
  job.reserved = need;
  e.guard_held += need;

  const std::string shown = photo ? photo->file_name : std::to_string(id);
  Result<ExportWrite> written = fail("");
  try {
    written = export_one(e, id, job.options, job.place, job.options.start_number + int(job.next));
  } catch (const std::exception& ex) {
    written = fail("exporting " + shown + " failed unexpectedly: " + ex.what());
  }
  release(e, job);
  if (!written) {
    if (!job.failed++) job.first_error = written.error().text;
  } else if (written->skipped) {
    ++job.skipped;
  } else {
    for (const std::string& f : written->files) job.files.push_back(f);
  }
  ++job.next;
  ++job.done;
  if (job.task) e.tasks.progress(job.task, job.done, job.photos.size(), shown);
  return true;
}

CommandResult<Json> finish_export(Engine& e, ExportJob& job) {
  release(e, job);
  if (job.task) e.tasks.finish(job.task);
  const size_t exported = job.done - job.skipped - job.failed;
  if (exported > 0 || job.skipped > 0) {
    Json last = export_options_json(job.options);
    if (!job.place.dir.empty()) last["dir"] = job.place.dir;
    e.last_export = std::move(last);
    if (e.library) e.library->preferences_changed(e);
  }
  // Nothing written and something failed: the export failed, with its first error.
  if (exported == 0 && job.skipped == 0 && job.failed > 0) return CommandError::failed(job.first_error);
  return Json{{"files", job.files},
              {"notice", export_notice(exported, job.photos.size(), job.skipped, job.failed, job.first_error)}};
}

void advance_exports(Engine& e) {
  for (size_t i = 0; i < e.export_jobs.size();) {
    ExportJob& job = *e.export_jobs[i];
    step_export(e, job);
    if (!export_finished(e, job)) {
      ++i;
      continue;
    }
    (void)finish_export(e, job);  // the notice below says what the answer would
    e.export_notices.push_back(export_notice(job.done - job.skipped - job.failed, job.photos.size(), job.skipped,
                                      job.failed, job.first_error));
    e.export_jobs.erase(e.export_jobs.begin() + std::ptrdiff_t(i));
  }
}

}  // namespace pm
