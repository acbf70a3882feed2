// The open library's media cache: decoded sources of its photos and rendered
// thumbnails, under the process's memory budget; and its preview build.
#pragma once

#include <optional>

#include "engine/session/preview_job.h"
#include "media/media_cache.h"

namespace pm {

struct MediaState {
  MediaCache media;
  std::optional<PreviewJob> preview_job;  // the current or last build
};

}  // namespace pm
