/*
 * Summarises a decoded raw record as JSON for the info and raw tools, and dumps its 16-bit sensor
 * samples as a binary PNM. raw_json reports sizes, layout and calibration values, with non-finite
 * numbers as null. raw_pnm checks the record's sample type, channel count and data length before
 * writing.
 */
#include "apps/cli/raw_report.h"

#include <cmath>
#include <string>

namespace pm::cli {
namespace {

Json rect_json(const RawRect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

template <class T>
Json number_list(const std::vector<T>& values) {
  Json out = Json::array();
  // Each value is tested as a double, so integer lists pass through the same check; NaN becomes
  // null.
  for (T v : values) out.push_back(std::isfinite(double(v)) ? Json(v) : Json(nullptr));
  return out;
}

}  // namespace

Json raw_json(const RawImage& raw) {
  Json j = Json::object();
  j["kind"] = to_text(raw.kind);
  j["make"] = raw.make;
  j["model"] = raw.model;
  j["width"] = raw.width;
  j["height"] = raw.height;
  j["samples_per_pixel"] = raw.samples_per_pixel;
  if (raw.cfa) {
    Json cells = Json::array();
    std::string letters;
    for (uint8_t c : raw.cfa->cells) {
      cells.push_back(c);
      // Cell values 0, 1 and 2 read as R, G and B, and any other value as '?'; for example, cells
      // {0,1,1,2} give "RGGB".
      letters += c < 3 ? "RGB"[c] : '?';
    }
    j["cfa"] = {{"pattern", letters}, {"columns", raw.cfa->columns}, {"rows", raw.cfa->rows},
                {"cells", std::move(cells)}};
  } else {
    j["cfa"] = nullptr;
  }
  j["active_area"] = rect_json(raw.active_area);
  j["default_crop"] = rect_json(raw.default_crop);
  j["black"] = {{"repeat_rows", raw.black.repeat_rows},
                {"repeat_columns", raw.black.repeat_columns},
                {"values", number_list(raw.black.values)},
                {"column_delta", raw.black.column_delta.size()},
                {"row_delta", raw.black.row_delta.size()}};
  // With no white level recorded, 65535 is reported.
  j["white"] = raw.white.empty() ? Json::array({65535}) : number_list(raw.white);
  Json as_shot = Json::object();
  if (!raw.color.as_shot_neutral.empty()) as_shot["neutral"] = number_list(raw.color.as_shot_neutral);
  if (!raw.color.as_shot_white_xy.empty()) as_shot["white_xy"] = number_list(raw.color.as_shot_white_xy);
  j["as_shot"] = std::move(as_shot);
  j["compression"] = raw.compression;
  j["bits"] = raw.bits;
  j["float"] = raw.is_float;
  j["orientation"] = raw.orientation;
  j["pixel_aspect"] = std::isfinite(raw.pixel_aspect) ? Json(raw.pixel_aspect) : Json(nullptr);
  // These are the entry counts of the three opcode lists, in order.
  j["opcode_lists"] = Json::array({raw.opcodes1.size(), raw.opcodes2.size(), raw.opcodes3.size()});
  return j;
}

Result<std::vector<uint8_t>> raw_pnm(const RawImage& raw) {
  if (raw.is_float) return fail("the sensor dump holds 16-bit samples; this raw has float samples");
  if (raw.samples_per_pixel != 1 && raw.samples_per_pixel != 3)
    return fail("the sensor dump holds 1 or 3 samples per pixel; this raw has " +
                std::to_string(raw.samples_per_pixel));
  // Computed in 64 bits so a large width × height × samples cannot wrap. For example, 6000 × 4000
  // × 1 must equal 24,000,000 stored samples.
  const uint64_t count = uint64_t(raw.width) * raw.height * raw.samples_per_pixel;
  if (count == 0 || count != raw.samples16.size()) return fail("corrupt raw data: data length mismatch");
  // P5 is grey and P6 is RGB. A maximum of 65535 means two bytes per sample, high byte first, as
  // the loop below writes them.
  const std::string header = std::string(raw.samples_per_pixel == 1 ? "P5" : "P6") + "\n" + std::to_string(raw.width) +
                             " " + std::to_string(raw.height) + "\n65535\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.reserve(out.size() + count * 2);
  for (uint16_t s : raw.samples16) {
    out.push_back(uint8_t(s >> 8));
    out.push_back(uint8_t(s));
  }
  return out;
}

}  // namespace pm::cli
