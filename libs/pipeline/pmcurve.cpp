#include "pipeline/pmcurve.h"

#include <algorithm>

#include "base/json_read.h"

namespace pm::pipeline {
namespace {

using develop::CurvePoints;

constexpr const char* kChannels[4] = {"master", "red", "green", "blue"};

CurvePoints* channel(CurvePreset& p, size_t i) {
  CurvePoints* c[4] = {&p.master, &p.red, &p.green, &p.blue};
  return c[i];
}

const CurvePoints& channel(const CurvePreset& p, size_t i) {
  const CurvePoints* c[4] = {&p.master, &p.red, &p.green, &p.blue};
  return *c[i];
}

Result<CurvePoints> points_from_json(const Json& j, const std::string& where) {
  const std::string shape = where + " must be a list of [x, y] pairs in 0..1";
  if (!j.is_array()) return fail(shape);
  if (j.size() > kMaxPresetCurvePoints)
    return fail(where + " has more than " + std::to_string(kMaxPresetCurvePoints) + " points");
  CurvePoints out;
  for (const Json& pt : j) {
    if (!pt.is_array() || pt.size() != 2 || !pt[0].is_number() || !pt[1].is_number()) return fail(shape);
    const double x = pt[0].get<double>(), y = pt[1].get<double>();
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return fail(shape);
    out.push_back({x, y});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  return out;
}

CurvePreset builtin(const char* name, CurvePoints master) {
  CurvePreset p;
  p.name = name;
  p.master = std::move(master);
  p.builtin = true;
  return p;
}

}  // namespace

const std::vector<CurvePreset>& builtin_curve_presets() {
  static const std::vector<CurvePreset> presets = {
      builtin("Linear", {}),
      builtin("Medium Contrast", {{0, 0}, {0.25, 0.2}, {0.5, 0.5}, {0.75, 0.8}, {1, 1}}),
      builtin("Strong Contrast", {{0, 0}, {0.25, 0.14}, {0.5, 0.5}, {0.75, 0.86}, {1, 1}}),
  };
  return presets;
}

bool is_builtin_curve_preset(std::string_view name) {
  const auto& b = builtin_curve_presets();
  return std::any_of(b.begin(), b.end(), [&](const CurvePreset& p) { return p.name == name; });
}

Json to_json(const CurvePreset& p) {
  Json j = Json::object();
  j["name"] = p.name;
  for (size_t i = 0; i < 4; ++i) {
    Json pts = Json::array();
    for (const auto& pt : channel(p, i)) pts.push_back(Json::array({pt[0], pt[1]}));
    j[kChannels[i]] = std::move(pts);
  }
  if (p.builtin) j["builtin"] = true;
  return j;
}

Result<CurvePreset> curve_preset_from_json(const Json& j) {
  if (!j.is_object()) return fail("a curve preset must be an object");
  const Json* name = member(j, "name");
  if (!name || !name->is_string()) return fail("a curve preset needs a `name`");
  CurvePreset p;
  p.name = name->get<std::string>();
  if (p.name.empty() || p.name.size() > kMaxPresetName)
    return fail("a curve preset name must be 1 to " + std::to_string(kMaxPresetName) + " bytes");
  for (size_t i = 0; i < 4; ++i) {
    const Json* pts = member(j, kChannels[i]);
    if (!pts) continue;
    auto parsed = points_from_json(*pts, "preset `" + p.name + "`: `" + kChannels[i] + "`");
    if (!parsed) return parsed.error();
    *channel(p, i) = std::move(parsed.value());
  }
  return p;
}

Result<std::vector<CurvePreset>> read_pmcurve(std::string_view bytes) {
  if (bytes.size() > kMaxPmcurveBytes) return fail("a curve preset file is larger than 4 MiB");
  auto parsed = parse_json(bytes);
  if (!parsed) return fail("not a curve preset file (not JSON)");
  const Json& doc = parsed.value();
  const Json* list = &doc;
  if (doc.is_object() && member(doc, "presets")) {
    const Json* format = member(doc, "format");
    if (!format || *format != kCurvePresetsFormat) return fail("not a curve preset file (format is not \"photonmill.curvePresets\")");
    const Json* version = member(doc, "version");
    const auto v = version ? as_u64(*version) : std::nullopt;
    if (!v || *v != 1) return fail("unsupported curve preset file version");
    list = member(doc, "presets");
    if (!list->is_array()) return fail("`presets` must be a list");
  }
  std::vector<CurvePreset> out;
  if (list->is_object()) {
    auto one = curve_preset_from_json(*list);
    if (!one) return one.error();
    out.push_back(std::move(one.value()));
    return out;
  }
  if (!list->is_array()) return fail("not a curve preset file");
  if (list->size() > kMaxCurvePresets)
    return fail("a curve preset file holds more than " + std::to_string(kMaxCurvePresets) + " presets");
  for (const Json& j : *list) {
    auto p = curve_preset_from_json(j);
    if (!p) return p.error();
    out.push_back(std::move(p.value()));
  }
  return out;
}

std::string write_pmcurve(const std::vector<CurvePreset>& presets) {
  Json doc = Json::object();
  doc["format"] = kCurvePresetsFormat;
  doc["version"] = 1;
  Json list = Json::array();
  for (const CurvePreset& p : presets) {
    CurvePreset user = p;
    user.builtin = false;
    list.push_back(to_json(user));
  }
  doc["presets"] = std::move(list);
  return dump_pretty(doc) + "\n";
}

CurvePreset preset_of(const develop::ToneCurve& curve, std::string name) {
  return {std::move(name), curve.master, curve.red, curve.green, curve.blue, false};
}

std::optional<std::string> matching_preset(const develop::ToneCurve& curve, const std::vector<CurvePreset>& presets) {
  for (const CurvePreset& p : presets)
    if (p.master == curve.master && p.red == curve.red && p.green == curve.green && p.blue == curve.blue)
      return p.name;
  return std::nullopt;
}

}  // namespace pm::pipeline
