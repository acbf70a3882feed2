/*
 * Builds the info tool's `metadata` object from a PhotoMetadata record under snake_case keys,
 * writing optional fields only when they are present and finite. The two put overloads and
 * region_json carry those rules, while list fields and the settings flag are always written.
 */
#include <cmath>

#include "apps/cli/file_info.h"

namespace pm::cli {
namespace {

// Writes the value only when the optional holds one, so an absent field leaves no key rather than
// null.
template <class T>
void put(Json& j, const char* name, const std::optional<T>& value) {
  if (value) j[name] = *value;
}

// Chosen over the template for optional<double>, because a non-template wins on an exact match. It
// also drops NaN and infinities, which JSON numbers cannot hold.
void put(Json& j, const char* name, const std::optional<double>& value) {
  if (value && std::isfinite(*value)) j[name] = *value;
}

const char* capture_source_text(meta::CaptureSource s) {
  switch (s) {
    case meta::CaptureSource::DateTimeOriginal: return "dateTimeOriginal";
    case meta::CaptureSource::DateTimeDigitized: return "dateTimeDigitized";
    case meta::CaptureSource::DateTime: return "dateTime";
    case meta::CaptureSource::Iptc: return "iptc";
    case meta::CaptureSource::Xmp: return "xmp";
  }
  // Reached only for a value outside the listed enumerators.
  return "dateTime";
}

Json region_json(const meta::Region& r) {
  // Position and size are always written; the type, name and description strings only when
  // non-empty.
  Json j{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
  put(j, "rotation", r.rotation);
  if (!r.type.empty()) j["type"] = r.type;
  if (!r.name.empty()) j["name"] = r.name;
  if (!r.description.empty()) j["description"] = r.description;
  put(j, "applied_width", r.applied_width);
  put(j, "applied_height", r.applied_height);
  return j;
}

}  // namespace

Json metadata_json(const meta::PhotoMetadata& m) {
  Json j = Json::object();
  put(j, "make", m.make);
  put(j, "model", m.model);
  put(j, "body_serial", m.body_serial);
  put(j, "software", m.software);
  put(j, "lens_make", m.lens_make);
  put(j, "lens_model", m.lens_model);
  put(j, "lens_serial", m.lens_serial);
  if (m.lens_specification) {
    const auto& s = *m.lens_specification;
    j["lens_specification"] = {{"min_focal", s.min_focal}, {"max_focal", s.max_focal},
                               {"min_f_number", s.min_f_number}, {"max_f_number", s.max_f_number}};
  }
  put(j, "exposure_time", m.exposure_time);
  put(j, "f_number", m.f_number);
  put(j, "iso", m.iso);
  put(j, "focal_length", m.focal_length);
  put(j, "focal_length_35mm", m.focal_length_35mm);
  put(j, "exposure_bias", m.exposure_bias);
  put(j, "exposure_program", m.exposure_program);
  put(j, "metering_mode", m.metering_mode);
  put(j, "white_balance", m.white_balance);
  // Unknown flash leaves the key out; any value other than Fired prints notFired.
  if (m.flash != meta::Flash::Unknown) j["flash"] = m.flash == meta::Flash::Fired ? "fired" : "notFired";
  if (m.capture_time) {
    j["capture_time"] = meta::format_capture_time(*m.capture_time);
    j["capture_time_source"] = capture_source_text(m.capture_time->source);
  }
  put(j, "width", m.width);
  put(j, "height", m.height);
  put(j, "orientation", m.orientation);
  if (m.gps) {
    // GPS becomes a [latitude, longitude] pair, with altitude as a separate optional key.
    j["gps"] = Json::array({m.gps->latitude, m.gps->longitude});
    put(j, "gps_altitude", m.gps->altitude);
  }
  put(j, "title", m.title);
  put(j, "description", m.description);
  put(j, "alt_text", m.alt_text);
  put(j, "extended_description", m.extended_description);
  // Creator, keywords and hierarchical keywords are written even when empty, so those keys are
  // always present.
  j["creator"] = m.creator;
  put(j, "copyright", m.copyright);
  put(j, "copyright_marked", m.copyright_marked);
  put(j, "usage_terms", m.usage_terms);
  put(j, "web_statement", m.web_statement);
  put(j, "city", m.city);
  put(j, "state", m.state);
  put(j, "country", m.country);
  put(j, "location", m.location);
  j["keywords"] = m.keywords;
  j["hierarchical_keywords"] = m.hierarchical_keywords;
  put(j, "rating", m.rating);
  put(j, "label", m.label);
  if (!m.regions.empty()) {
    Json regions = Json::array();
    for (const auto& r : m.regions) regions.push_back(region_json(r));
    j["regions"] = std::move(regions);
  }
  // Only whether settings are stored is reported, not their contents.
  j["has_pm_settings"] = m.pm_settings.has_value();
  return j;
}

}  // namespace pm::cli
