// An export of several photos as a job: one photo at a time, under the
// large-allocation guard, with its counters, written files and closing notice.
// A command runs a job to its end; a face that can't block advances background
// jobs a photo at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/model.h"
#include "engine/export/export_naming.h"
#include "engine/export/export_options.h"
#include "engine/session/command_error.h"

namespace pm {

class Engine;

struct ExportJob {
  ExportOptions options;
  ExportPlace place;
  std::vector<PhotoId> photos;
  uint64_t task = 0;  // its row in the background tasks; 0 when run in the foreground
  size_t next = 0;    // the next photo's index
  size_t done = 0, skipped = 0, failed = 0;
  std::string first_error;
  Json files = Json::array();
  uint64_t reserved = 0;  // bytes held in the guard while a photo is exported
};

// What exporting a photo may take at once: its decoded source, the render's
// planes and the encoded output, from the photo's recorded size.
uint64_t export_memory_estimate(const Photo& photo);

// Exports the job's next photo. False without doing anything when the guard
// holds other reservations that leave no room for it: try again later.
bool step_export(Engine& e, ExportJob& job);

// Stopped by its task's cancel, or every photo done.
bool export_finished(Engine& e, const ExportJob& job);

// Closes the job: the task ends, a job that wrote or skipped anything becomes
// the last export, and the answer {files, notice} (or the first error when
// nothing was written and something failed).
CommandResult<Json> finish_export(Engine& e, ExportJob& job);

// "Exported 2 of 3 photos · 1 failed: …".
std::string export_notice(size_t exported, size_t total, size_t skipped, size_t failed, const std::string& first_error);

// The face's step for background jobs: each running job exports at most one
// photo; finished jobs close and leave their closing notice in
// `export_notices`.
void advance_exports(Engine& e);

}  // namespace pm
