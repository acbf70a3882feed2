/*
 * Builds the render's copy of the settings, giving every field of a disabled section the value of
 * default-constructed settings.
 */
#include "pipeline/neutral_sections.h"

#include <algorithm>

#include "develop/settings_fields.h"

namespace pm::pipeline {

develop::DevelopSettings with_sections_neutral(const develop::DevelopSettings& in) {
  develop::DevelopSettings s = in;
  // Without disabled sections the copy returns unchanged.
  if (in.disabled_sections.empty()) return s;
  static const develop::DevelopSettings kNeutral;
  const auto& off = in.disabled_sections;
  for (const auto& f : develop::settings_fields())
    if (f.section && std::find(off.begin(), off.end(), *f.section) != off.end()) f.copy(s, kNeutral);
  return s;
}

}  // namespace pm::pipeline
