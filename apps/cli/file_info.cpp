/*
 * Turns the facts read_source_info gathers from a file's bytes into one JSON object for the info
 * tool. file_info picks a builder by the alternative the facts hold: image_json for decoded
 * images, raw_facts_json for raws with a decoded record, and raw_failure_json for raws whose
 * sensor data failed. Each builder writes `kind` first, and file_info then adds `metadata` to
 * whichever object came back. Colour descriptions go through colour_json, which calls curve_json
 * once per channel.
 */
#include "apps/cli/file_info.h"

#include <type_traits>
#include <variant>

#include "apps/cli/raw_colour.h"
#include "apps/cli/raw_report.h"
#include "source/source_info.h"

namespace pm::cli {
namespace {

// Each curve alternative becomes an object tagged by `curve`. Parametric curves carry their type
// and parameters, while a sampled curve reports only its table's entry count, not the samples.
Json curve_json(const codecs::TransferCurve& curve) {
  struct Visit {
    Json operator()(const codecs::LinearCurve&) const { return {{"curve", "linear"}}; }
    Json operator()(const codecs::SrgbCurve&) const { return {{"curve", "sRGB"}}; }
    Json operator()(const codecs::GammaCurve& g) const { return {{"curve", "gamma"}, {"gamma", g.gamma}}; }
    Json operator()(const codecs::Rec709Curve&) const { return {{"curve", "Rec.709"}}; }
    Json operator()(const codecs::IccParametricCurve& p) const {
      return {{"curve", "iccParametric"}, {"type", p.type}, {"params", p.params}};
    }
    Json operator()(const codecs::SampledCurve& s) const { return {{"curve", "sampled"}, {"entries", s.table.size()}}; }
  };
  return std::visit(Visit{}, curve);
}

Json colour_json(const codecs::ColourDescription& c) {
  Json matrix = Json::array();
  // Each row of the 3×3 matrix to XYZ (D50) becomes a three-number array, so the result is a list
  // of three rows.
  for (const auto& row : c.to_xyz_d50) matrix.push_back(Json::array({row[0], row[1], row[2]}));
  return {{"name", c.name},
          {"icc_transformed", c.icc_transformed},
          {"curves", Json::array({curve_json(c.curves[0]), curve_json(c.curves[1]), curve_json(c.curves[2])})},
          {"to_xyz_d50", std::move(matrix)}};
}

Json image_json(const ImageFacts& image, codecs::ImageKind kind) {
  const codecs::DecodedImage& d = image.described;
  Json j = Json::object();
  j["kind"] = codecs::kind_name(kind);
  j["image_info"] = {{"width", image.header.width},
                     {"height", image.header.height},
                     {"orientation", image.header.orientation},
                     {"bit_depth", d.bit_depth},
                     {"float", d.source_float},
                     {"alpha", d.source_alpha},
                     {"grey", d.source_grey},
                     {"palette", d.source_palette},
                     {"exif", d.exif.has_value()},
                     {"xmp", d.xmp.has_value()},
                     {"icc", d.icc.has_value()}};
  j["colour"] = colour_json(d.colour);
  // Orientation is written both inside image_info and at the top level, as the raw branch also
  // does, so both kinds share the top-level key.
  j["orientation"] = image.header.orientation;
  return j;
}

Json raw_facts_json(const RawFacts& raw, codecs::ImageKind kind) {
  const RawImage& r = raw.record;
  // Only EXIF values 1 to 8 pass; anything else, such as 0 or 9, is reported as 1.
  const uint32_t orientation = r.orientation >= 1 && r.orientation <= 8 ? r.orientation : 1;
  Json j = Json::object();
  j["kind"] = codecs::kind_name(kind);
  // Width and height come from the default crop, not the full sensor size, which raw_json reports
  // separately under `raw`.
  j["image_info"] = {{"width", r.default_crop.width},
                     {"height", r.default_crop.height},
                     {"orientation", orientation},
                     {"bit_depth", r.bits},
                     {"float", r.is_float}};
  j["colour"] = raw_colour_json(raw.colour);
  j["orientation"] = orientation;
  j["raw"] = raw_json(r);
  return j;
}

Json raw_failure_json(const RawFailure& failure, codecs::ImageKind kind) {
  Json j = Json::object();
  j["kind"] = codecs::kind_name(kind);
  // A failed raw carries only its kind and the decoder's text; file_info still adds the metadata.
  j["raw"] = {{"error", failure.text}};
  return j;
}

}  // namespace

Result<Json> file_info(std::span<const uint8_t> bytes, const std::string& file_name) {
  auto info = read_source_info(bytes, file_name);
  // A file that read_source_info cannot handle at all ends here, with its error and no JSON.
  if (!info) return info.error();
  const codecs::ImageKind kind = info->kind;
  Json j = std::visit(
      [&](const auto& facts) -> Json {
        using Facts = std::decay_t<decltype(facts)>;
        if constexpr (std::is_same_v<Facts, ImageFacts>) return image_json(facts, kind);
        else if constexpr (std::is_same_v<Facts, RawFacts>) return raw_facts_json(facts, kind);
        else return raw_failure_json(facts, kind);
      },
      info->facts);
  j["metadata"] = metadata_json(info->metadata);
  return j;
}

}  // namespace pm::cli
