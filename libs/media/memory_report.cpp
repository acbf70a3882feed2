/*
 * Writes a memory report as JSON, giving each usage as a count and bytes and each scalar under its
 * camel-case key.
 */
#include "media/memory_report.h"

namespace pm {
namespace {

Json usage_json(const Usage& u) { return Json{{"count", u.count}, {"bytes", u.bytes}}; }

}  // namespace

Json to_json(const MemoryReport& r) {
  Json j = Json::object();
  j["thumbSources"] = usage_json(r.thumb_sources);
  j["previewSources"] = usage_json(r.preview_sources);
  j["fullSource"] = usage_json(r.full_source);
  j["rendered"] = usage_json(r.rendered);
  j["engineBytes"] = r.engine_bytes;
  j["gpu"] = Json{{"allocated", r.gpu.allocated}, {"pooled", r.gpu.pooled}, {"retired", r.gpu.retired}};
  j["budget"] = r.budget;
  j["cacheBudget"] = r.cache_budget;
  j["workBytes"] = r.work_bytes;
  j["workLimit"] = r.work_limit;
  // The heap object appears only when the report carries heap figures.
  if (r.heap) j["heap"] = Json{{"current", r.heap->current}, {"peak", r.heap->peak}};
  return j;
}

}  // namespace pm
