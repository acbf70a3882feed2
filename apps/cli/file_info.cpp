#include "apps/cli/file_info.h"

#include <cmath>

#include "apps/cli/raw_colour.h"
#include "apps/cli/raw_report.h"
#include "codecs/decode.h"
#include "raw/raw_decode.h"

namespace pm::cli {
namespace {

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
  for (const auto& row : c.to_xyz_d50) matrix.push_back(Json::array({row[0], row[1], row[2]}));
  return {{"name", c.name},
          {"icc_transformed", c.icc_transformed},
          {"curves", Json::array({curve_json(c.curves[0]), curve_json(c.curves[1]), curve_json(c.curves[2])})},
          {"to_xyz_d50", std::move(matrix)}};
}

Result<Json> image_file_info(std::span<const uint8_t> bytes, codecs::ImageKind kind) {
  auto info = codecs::image_info(bytes);
  if (!info) return fail(codecs::message(info.error()));
  // The description below comes from a reduced-size decode: a picture that
  // `decode` refuses at full size is refused here too.
  if (auto e = codecs::size_refusal(info->width, info->height)) return fail(codecs::message(*e));
  // The colour description and flags need the decoder; a small target keeps
  // large JPEGs cheap (the description does not depend on the size), and GIF
  // and BMP describe themselves without decoding their pixels.
  codecs::DecodeOptions options;
  options.target_width = 64;
  options.target_height = 64;
  options.describe_only = true;
  auto decoded = codecs::decode(bytes, options);
  if (!decoded) return fail(codecs::message(decoded.error()));
  const codecs::DecodedImage& d = decoded.value();

  Json j = Json::object();
  j["kind"] = codecs::kind_name(kind);
  j["image_info"] = {{"width", info->width},
                     {"height", info->height},
                     {"orientation", info->orientation},
                     {"bit_depth", d.bit_depth},
                     {"float", d.source_float},
                     {"alpha", d.source_alpha},
                     {"grey", d.source_grey},
                     {"palette", d.source_palette},
                     {"exif", d.exif.has_value()},
                     {"xmp", d.xmp.has_value()},
                     {"icc", d.icc.has_value()}};
  j["colour"] = colour_json(d.colour);
  j["orientation"] = info->orientation;
  return j;
}

Json raw_file_info(std::span<const uint8_t> bytes, codecs::ImageKind kind, const std::string& file_name) {
  Json j = Json::object();
  j["kind"] = codecs::kind_name(kind);
  auto raw = decode_raw(bytes, true);
  if (!raw) {
    j["raw"] = {{"error", raw.error().text()}};
    return j;
  }
  const RawImage& r = raw.value();
  const uint32_t orientation = r.orientation >= 1 && r.orientation <= 8 ? r.orientation : 1;
  j["image_info"] = {{"width", r.default_crop.width},
                     {"height", r.default_crop.height},
                     {"orientation", orientation},
                     {"bit_depth", r.bits},
                     {"float", r.is_float}};
  j["colour"] = raw_colour_json(choose_raw_colour(r, file_name));
  j["orientation"] = orientation;
  j["raw"] = raw_json(r);
  return j;
}

}  // namespace

Result<Json> file_info(std::span<const uint8_t> bytes, const std::string& file_name) {
  const codecs::ImageKind kind = codecs::sniff(bytes);
  Json j;
  if (kind == codecs::ImageKind::RawTiffLike || kind == codecs::ImageKind::RawOther) {
    j = raw_file_info(bytes, kind, file_name);
  } else {
    auto info = image_file_info(bytes, kind);
    if (!info) return info.error();
    j = std::move(info.value());
  }
  j["metadata"] = metadata_json(meta::read_metadata(bytes));
  return j;
}

}  // namespace pm::cli
