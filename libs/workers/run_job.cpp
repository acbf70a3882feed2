/*
 * Turns one render job into 8-bit RGBA pixels, with an RGB histogram and the time taken.
 * render_job first refuses oversized requests. It then takes its decoded source from the caller's
 * HeldSource when the key matches; otherwise it builds a demonstration scene, or reads the
 * original through ReadOriginal and decodes it, and a fresh load replaces the held source. The
 * source is then developed with the job's settings through pipeline::render. A caller that keeps
 * one HeldSource across jobs skips decoding while source, level and max_edge stay the same.
 */
#include "workers/run_job.h"

#include <algorithm>
#include <span>
#include <variant>

#include "base/clock.h"
#include "pipeline/demo_scene.h"
#include "pipeline/render.h"
#include "source/render_input.h"

namespace pm {
namespace {

// Largest render a job may ask for on either side (the pipeline refuses
// pictures above its own pixel limit besides).
constexpr uint64_t kMaxJobEdge = 16384;

// Keeps what follows the last '/', so "shots/a.raw" gives "a.raw"; a path without a slash is
// returned whole.
std::string file_name_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Scene numbers run from 1 to kDemoSceneCount; any other number fails before any input is built.
Result<std::shared_ptr<const DecodedSource>> demo_source(int64_t scene, uint32_t long_edge) {
  if (scene < 1 || scene > pipeline::kDemoSceneCount) return fail("no demonstration scene " + std::to_string(scene));
  auto input = demo_render_input(int(scene), long_edge);
  if (!input) return input.error();
  auto out = std::make_shared<DecodedSource>();
  out->input = std::move(input.value());
  out->native_long_edge = long_edge;
  return std::shared_ptr<const DecodedSource>(std::move(out));
}

// An empty reader fails with the file's name before anything is read. Otherwise the bytes are
// viewed in place as uint8_t and decoded at the job's level, with max_edge as the long edge.
Result<std::shared_ptr<const DecodedSource>> file_source(const RenderJob& job, const ReadOriginal& read) {
  if (!read) return fail("the original of \"" + file_name_of(job.origin.path) + "\" can't be read here");
  auto bytes = read(job.origin.path);
  if (!bytes) return bytes.error();
  LevelRequest request;
  request.level = job.level;
  request.long_edge = uint32_t(job.max_edge);
  const std::string& text = bytes.value();
  auto decoded = decode_source(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                               file_name_of(job.origin.path), request);
  if (!decoded) return decoded.error();
  return std::shared_ptr<const DecodedSource>(std::make_shared<DecodedSource>(std::move(decoded.value())));
}

// Level and max_edge are part of the key, so the same source at another level or edge misses the
// held one.
std::string held_key(const RenderJob& job) {
  return job_source_key(job) + '\n' + std::string(level_name(job.level)) + '\n' + std::to_string(job.max_edge);
}

}  // namespace

bool holds(const HeldSource& held, const RenderJob& job) { return held.source && held.key == held_key(job); }

// Alpha is skipped. The loop condition drops a trailing partial pixel, so 10 bytes count two
// pixels.
Histogram rgba_histogram(const std::vector<uint8_t>& rgba) {
  Histogram h{};
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    ++h[rgba[i]];
    ++h[256 + rgba[i + 1]];
    ++h[512 + rgba[i + 2]];
  }
  return h;
}

Result<RenderResult> render_job(const RenderJob& job, const ReadOriginal& read, HeldSource* held) {
  if (job.max_w > kMaxJobEdge || job.max_h > kMaxJobEdge || job.max_edge > kMaxJobEdge)
    return fail("render job: a size above " + std::to_string(kMaxJobEdge) + " pixels");
  const int64_t start = steady_ms();
  const std::string key = held_key(job);
  std::shared_ptr<const DecodedSource> source;
  if (held && holds(*held, job)) {
    source = held->source;
  } else {
    // Only demonstration scenes use this edge: the largest of max_edge, max_w, max_h and 16. So
    // max_edge 0, max_w 800, max_h 600 builds at 800. Files decode at max_edge.
    const uint32_t edge = uint32_t(std::max({job.max_edge, job.max_w, job.max_h, uint64_t(16)}));
    auto loaded = job.origin.type == Source::Type::demo ? demo_source(job.origin.scene, edge) : file_source(job, read);
    if (!loaded) return loaded.error();
    source = std::move(loaded.value());
    // The held source changes only after a successful load; a failure leaves the previous one in
    // place.
    if (held) *held = HeldSource{key, source};
  }

  develop::DevelopSettings settings = job.settings;
  // The crop is cleared on a copy, so the job's own settings stay as they were sent.
  if (!job.apply_crop) {
    settings.crop.rect = {};
    settings.crop.angle = 0;
  }
  pipeline::RenderRequest request;
  request.width = uint32_t(job.max_w);
  request.height = uint32_t(job.max_h);
  request.format = pipeline::PixelFormat::rgba8;
  request.quality = job.draft ? pipeline::Quality::draft : pipeline::Quality::full;
  auto rendered = pipeline::render(source->input.image, source->input.descriptor, settings, request);
  if (!rendered) return fail(rendered.error().text);

  RenderResult out;
  out.w = rendered->width;
  out.h = rendered->height;
  // The rgba8 request is what makes the byte vector the alternative held here; std::get throws on
  // any other alternative.
  out.rgba = std::move(std::get<std::vector<uint8_t>>(rendered->pixels));
  out.hist = rgba_histogram(out.rgba);
  // ms covers loading as well as rendering, so a reused held source gives a shorter time.
  out.ms = double(steady_ms() - start);
  return out;
}

}  // namespace pm
