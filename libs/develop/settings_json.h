// The JSON form of the develop settings record: the stored form (members in
// their fixed order, with the omission rules) and a full form for comparing
// records member by member.
#pragma once

#include "base/result.h"
#include "develop/settings.h"

namespace pm::develop {

enum class JsonForm {
  stored,  // omits `process` 1, a default `hdr`, a false `camera_local_tone`, an absent `denoise_on`
  full,    // every member (an absent `denoise_on` as null)
};

Json to_json(const DevelopSettings& s, JsonForm form = JsonForm::stored);

// Reads a record. Missing or null members take their defaults (a record without
// `process` is on process 1); a member of the wrong type fails with a message
// naming it. Slider values outside their control's range are clamped.
Result<DevelopSettings> settings_from_json(const Json& j);

}  // namespace pm::develop
