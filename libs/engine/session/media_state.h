// The open library's media cache: decoded sources of its photos and rendered
// thumbnails, under the process's memory budget.
#pragma once

#include "media/media_cache.h"

namespace pm {

struct MediaState {
  MediaCache media;
};

}  // namespace pm
