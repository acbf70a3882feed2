// The render a job asks for: its source read and decoded at the job's level,
// developed with the job's settings and size, as 8-bit RGBA with its histogram.
// The same function runs in a render worker, on a native pool thread and
// inline on the command thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/decoded_source.h"
#include "workers/render_job.h"

namespace pm {

// 256 counts per channel, red then green then blue.
using Histogram = std::array<uint32_t, 768>;

struct RenderResult {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;  // row by row, w × h × 4 bytes
  Histogram hist{};
  double ms = 0;  // render time
};

Histogram rgba_histogram(const std::vector<uint8_t>& rgba);

// Reads an original by the path its origin names.
using ReadOriginal = std::function<Result<std::string>(const std::string& path)>;

// The source a worker keeps decoded after a job, so that the next job on the
// same source (at the same level and edge) skips reading and decoding.
struct HeldSource {
  std::string key;
  std::shared_ptr<const DecodedSource> source;
};

// Whether `held` already has the source the job renders from.
bool holds(const HeldSource& held, const RenderJob& job);

// Renders the job. `held`, when given, is looked at and replaced. Unreadable,
// undecodable or unrenderable sources give their text.
Result<RenderResult> render_job(const RenderJob& job, const ReadOriginal& read, HeldSource* held = nullptr);

}  // namespace pm
