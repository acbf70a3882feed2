// Shrinking a working-space picture to a long edge.
#pragma once

#include <cstdint>

#include "source/working_picture.h"

namespace pm {

// The picture averaged down (each output pixel the area-weighted mean of the
// source pixels it covers) so that its long side is `long_edge`; a picture
// already within it, or a zero edge, comes back as it is. Alpha is dropped
// from a shrunk picture, since renders do not read it.
WorkingPicture fit_long_edge(WorkingPicture&& picture, uint32_t long_edge);

}  // namespace pm
