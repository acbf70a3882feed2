// The open library's media cache: decoded sources of its photos and rendered
// thumbnails, under the process's memory budget; and its preview build.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/model.h"
#include "engine/session/preview_job.h"
#include "media/media_cache.h"
#include "pipeline/render.h"

namespace pm {

// The planes of the photo being edited, kept between its renders so that a
// slider re-runs only the per-pixel chain. They are scratch memory: they count
// as the report's work bytes, under its work limit.
struct EditedPlanes {
  PhotoId photo = 0;
  std::shared_ptr<const DecodedSource> source;
  pipeline::RenderContext context;
};

struct ExportJob;

struct MediaState {
  MediaCache media;
  std::optional<EditedPlanes> planes;
  std::optional<PreviewJob> preview_job;  // the current or last build
  // Background exports that advance a photo at a time, oldest first.
  std::vector<std::shared_ptr<ExportJob>> export_jobs;
  // Closing notices of background exports that ended, oldest first, until
  // the face shows them.
  std::vector<std::string> export_notices;
  // Bytes reserved in the large-allocation guard by exports in progress.
  uint64_t guard_held = 0;
};

// The media cache's report with the planes' bytes as work in use.
inline MemoryReport memory_report(const MediaState& state) {
  MemoryReport r = state.media.report();
  if (state.planes) r.work_bytes = state.planes->context.cache.bytes();
  return r;
}

}  // namespace pm
