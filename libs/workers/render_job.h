// A render job: what the page (or the command thread) asks a render worker to
// render, and its JSON text, which crosses to the worker as a message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "catalog/model.h"
#include "develop/settings.h"
#include "media/source_level.h"

namespace pm {

struct RenderJob {
  uint64_t cache_generation = 0;  // of the preview cache the job belongs to
  std::optional<std::string> source_identity;
  SourceLevel level = SourceLevel::preview;
  Source origin;  // the photo's source as in the catalog
  uint64_t max_edge = 0;
  bool raw = false, relative_wb = false, legacy_relative_wb = false;
  std::optional<double> as_shot_temp, as_shot_tint;
  std::optional<Json> lens;  // the photo's embedded lens data
  std::optional<uint64_t> native_long;
  develop::DevelopSettings settings;
  uint64_t max_w = 0, max_h = 0;
  bool draft = false, apply_crop = true;
  std::optional<std::string> thumb;  // the thumbnail cache entry the job reads or stores
  bool thumb_cached = false;
  std::optional<std::string> stages;
  std::pair<int64_t, std::optional<double>> overlay{0, std::nullopt};
  std::optional<std::array<uint64_t, 4>> window;
};

// Where a job's source comes from, for the worker affinity: the photo and
// variant, else its origin.
std::string job_source_key(const RenderJob& job);

// One JSON object, members in their fixed order.
std::string render_job_text(const RenderJob& job);

// Longest job text read; a develop record with many brushed masks stays far below.
inline constexpr size_t kMaxRenderJobText = 16u << 20;

// The strict reader of a job text from the other side of a message: every
// member present, none unknown, each of its type; the first fault is the error.
Result<RenderJob> parse_render_job(std::string_view text);

}  // namespace pm
