#include "engine/session/preview_job.h"

namespace pm {

// Serializes the progress record with a missing error written as null; the internal cancel request
// and task row are left out.
Json to_json(const PreviewJob& job) {
  Json out = Json::object();
  out["total"] = job.total;
  out["done"] = job.done;
  out["failed"] = job.failed;
  out["running"] = job.running;
  out["cancelled"] = job.cancelled;
  out["what"] = job.what;
  out["repaired"] = job.repaired;
  out["error"] = job.error ? Json(*job.error) : Json(nullptr);
  return out;
}

}  // namespace pm
