/*
 * Turns a RenderJob into its JSON message text and back. render_job_text writes every member and
 * writes empty optionals as null. parse_render_job first rejects oversized text, non-objects and
 * unknown keys. It then reads the members in turn through one MemberReader with strict faults,
 * using helpers for origin, the overlay pair and the window. kMembers must hold every key that
 * render_job_text writes, or parsing its own output fails with an unknown member.
 */
#include "workers/render_job.h"

#include <algorithm>
#include <iterator>

#include "base/json_member.h"
#include "base/json_read.h"
#include "develop/settings_json.h"

namespace pm {
namespace {

constexpr const char* kMembers[] = {
    "cache_generation", "source_identity", "level",       "origin",       "max_edge", "raw",
    "relative_wb",      "legacy_relative_wb", "as_shot_temp", "as_shot_tint", "lens",     "native_long",
    "settings",         "max_w",           "max_h",       "draft",        "apply_crop", "thumb",
    "thumb_cached",     "stages",          "overlay",     "window"};

template <class T>
Json or_null(const std::optional<T>& v) {
  // An empty optional becomes JSON null.
  return v ? Json(*v) : Json(nullptr);
}

// origin's type decides which member is read: "file" needs a path and "demo" needs a scene. Faults
// go into the same ReadFaults as the outer reader.
void read_origin(MemberReader& r, Source& out) {
  const Json* v = r.require("origin");
  if (!v) return;
  if (!v->is_object()) return r.wrong("origin", "an object");
  MemberReader o(*v, r.faults(), "origin");
  std::string type;
  if (!o.need("type", type)) return;
  if (type == "file") {
    out.type = Source::Type::file;
    o.need("path", out.path);
  } else if (type == "demo") {
    out.type = Source::Type::demo;
    o.need("scene", out.scene);
  } else {
    o.fault("`origin.type` must be \"file\" or \"demo\"");
  }
}

void read_overlay(MemberReader& r, std::pair<int64_t, std::optional<double>>& out) {
  const Json* v = r.require("overlay");
  if (!v) return;
  // Must be exactly a whole number and then a number or null, such as [3, 0.5] or [3, null].
  // Anything else is one fault.
  if (!v->is_array() || v->size() != 2 || !as_i64((*v)[0]) || !((*v)[1].is_null() || as_number((*v)[1])))
    return r.wrong("overlay", "a list of a whole number and a number or null");
  out.first = *as_i64((*v)[0]);
  out.second = (*v)[1].is_null() ? std::nullopt : as_number((*v)[1]);
}

void read_window(MemberReader& r, std::optional<std::array<uint64_t, 4>>& out) {
  const Json* v = r.require("window");
  if (!v) return;
  // Null means no window.
  if (v->is_null()) {
    out.reset();
    return;
  }
  std::array<uint64_t, 4> w{};
  bool ok = v->is_array() && v->size() == 4;
  // Stops at the first element that as_u64 does not accept, and the whole list is then one fault.
  for (size_t i = 0; ok && i < 4; ++i) {
    auto x = as_u64((*v)[i]);
    ok = x.has_value();
    if (ok) w[i] = *x;
  }
  if (!ok) return r.wrong("window", "null or a list of four whole numbers");
  out = w;
}

}  // namespace

// Prefers the explicit identity. Otherwise the key comes from the origin: demo scene 2 gives
// "demo:2", and any other origin gives "file:" followed by its path.
std::string job_source_key(const RenderJob& job) {
  if (job.source_identity) return *job.source_identity;
  if (job.origin.type == Source::Type::demo) return "demo:" + std::to_string(job.origin.scene);
  return "file:" + job.origin.path;
}

std::string render_job_text(const RenderJob& job) {
  Json j = Json::object();
  j["cache_generation"] = job.cache_generation;
  j["source_identity"] = or_null(job.source_identity);
  j["level"] = std::string(level_name(job.level));
  j["origin"] = to_json(job.origin);
  j["max_edge"] = job.max_edge;
  j["raw"] = job.raw;
  j["relative_wb"] = job.relative_wb;
  j["legacy_relative_wb"] = job.legacy_relative_wb;
  j["as_shot_temp"] = or_null(job.as_shot_temp);
  j["as_shot_tint"] = or_null(job.as_shot_tint);
  j["lens"] = or_null(job.lens);
  j["native_long"] = or_null(job.native_long);
  j["settings"] = develop::to_json(job.settings);
  j["max_w"] = job.max_w;
  j["max_h"] = job.max_h;
  j["draft"] = job.draft;
  j["apply_crop"] = job.apply_crop;
  j["thumb"] = or_null(job.thumb);
  j["thumb_cached"] = job.thumb_cached;
  j["stages"] = or_null(job.stages);
  j["overlay"] = Json::array({job.overlay.first, or_null(job.overlay.second)});
  j["window"] = job.window ? Json(*job.window) : Json(nullptr);
  return dump_compact(j);
}

Result<RenderJob> parse_render_job(std::string_view text) {
  // The size check comes before parsing, so oversized text never reaches the JSON parser.
  if (text.size() > kMaxRenderJobText)
    return fail("render job: longer than " + std::to_string(kMaxRenderJobText) + " bytes");
  auto parsed = parse_json(text);
  if (!parsed) return fail("render job: " + parsed.error().text);
  const Json& j = parsed.value();
  if (!j.is_object()) return fail("render job: not a JSON object");
  // Rejects a key that kMembers does not list before any member is read.
  for (const auto& [key, value] : j.items())
    if (std::find(std::begin(kMembers), std::end(kMembers), key) == std::end(kMembers))
      return fail("render job: unknown member `" + key + "`");

  RenderJob job;
  ReadFaults faults = ReadFaults::strict();
  MemberReader r(j, faults, "");
  r.need("cache_generation", job.cache_generation);
  r.need("source_identity", job.source_identity);
  if (const Json* level = r.require("level")) {
    // A non-string level and a string that parse_level rejects give the same fault.
    auto parsed_level = level->is_string() ? parse_level(level->get<std::string>()) : std::nullopt;
    if (parsed_level) job.level = *parsed_level;
    else r.wrong("level", "\"thumb\", \"preview\" or \"full\"");
  }
  read_origin(r, job.origin);
  r.need("max_edge", job.max_edge);
  r.need("raw", job.raw);
  r.need("relative_wb", job.relative_wb);
  r.need("legacy_relative_wb", job.legacy_relative_wb);
  r.need("as_shot_temp", job.as_shot_temp);
  r.need("as_shot_tint", job.as_shot_tint);
  // lens and settings are inspected only while no fault has been recorded. An earlier fault then
  // stays the one reported.
  if (const Json* lens = r.require("lens"); lens && !r.failed()) {
    // A null lens leaves job.lens empty.
    if (lens->is_object()) job.lens = *lens;
    else if (!lens->is_null()) r.wrong("lens", "an object or null");
  }
  r.need("native_long", job.native_long);
  if (const Json* settings = r.require("settings"); settings && !r.failed()) {
    if (!settings->is_object()) {
      r.wrong("settings", "an object");
    } else if (auto s = develop::settings_from_json(*settings)) {
      job.settings = std::move(s.value());
    } else {
      // The settings reader's own error text is kept after the member name.
      r.fault("`settings`: " + s.error().text);
    }
  }
  r.need("max_w", job.max_w);
  r.need("max_h", job.max_h);
  r.need("draft", job.draft);
  r.need("apply_crop", job.apply_crop);
  r.need("thumb", job.thumb);
  r.need("thumb_cached", job.thumb_cached);
  r.need("stages", job.stages);
  // overlay and window are skipped once any earlier member has failed.
  if (!r.failed()) read_overlay(r, job.overlay);
  if (!r.failed()) read_window(r, job.window);
  if (auto status = r.status(); !status) return fail("render job: " + status.error().text);
  return job;
}

}  // namespace pm
