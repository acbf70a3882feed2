#include "develop/settings_json.h"

#include <algorithm>
#include <cmath>

#include "develop/controls.h"

namespace pm::develop {
namespace {

// Whole numbers are written as integers so that stored records stay short.
Json num(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<int64_t>(v);
  return v;
}

Json point(const Point& p) { return Json{{"x", num(p.x)}, {"y", num(p.y)}}; }

Json curve_points(const CurvePoints& pts) {
  Json a = Json::array();
  for (const auto& p : pts) a.push_back(Json::array({num(p[0]), num(p[1])}));
  return a;
}

Json hsl(double h, double s, double l) { return Json{{"hue", num(h)}, {"sat", num(s)}, {"lum", num(l)}}; }

Json write_hdr(const Hdr& h) {
  return Json{{"enabled", h.enabled},
              {"max_ev", num(h.max_ev)},
              {"sdr_brightness", num(h.sdr_brightness)},
              {"sdr_contrast", num(h.sdr_contrast)},
              {"sdr_highlights", num(h.sdr_highlights)},
              {"sdr_shadows", num(h.sdr_shadows)},
              {"sdr_whites", num(h.sdr_whites)},
              {"sdr_clarity", num(h.sdr_clarity)}};
}

Json write_point_color(const PointColor& p) {
  return Json{{"lum", num(p.lum)},           {"chroma", num(p.chroma)},       {"hue", num(p.hue)},
              {"hue_shift", num(p.hue_shift)}, {"sat_shift", num(p.sat_shift)}, {"lum_shift", num(p.lum_shift)},
              {"variance", num(p.variance)},   {"range", num(p.range)},         {"hue_range", num(p.hue_range)},
              {"sat_range", num(p.sat_range)}, {"lum_range", num(p.lum_range)}};
}

Json write_red_eye(const RedEye& r) {
  return Json{{"center", point(r.center)},
              {"rx", num(r.rx)},
              {"ry", num(r.ry)},
              {"pupil_size", num(r.pupil_size)},
              {"darken", num(r.darken)},
              {"pet", r.pet},
              {"catchlight", r.catchlight ? point(*r.catchlight) : Json(nullptr)}};
}

Json write_geometry(const Geometry& g) {
  Json guides = Json::array();
  for (const auto& gl : g.guides) guides.push_back(Json::array({point(gl[0]), point(gl[1])}));
  Json transform = nullptr;
  if (g.upright_transform) {
    transform = Json::array();
    for (double v : *g.upright_transform) transform.push_back(num(v));
  }
  return Json{{"upright", to_text(g.upright)}, {"guides", guides},          {"upright_transform", transform},
              {"vertical", num(g.vertical)},   {"horizontal", num(g.horizontal)}, {"rotate", num(g.rotate)},
              {"aspect", num(g.aspect)},       {"scale", num(g.scale)},     {"offset_x", num(g.offset_x)},
              {"offset_y", num(g.offset_y)},   {"constrain_crop", g.constrain_crop}};
}

Json write_crop(const Crop& c) {
  Json rect{{"x0", num(c.rect.x0)}, {"y0", num(c.rect.y0)}, {"x1", num(c.rect.x1)}, {"y1", num(c.rect.y1)}};
  return Json{{"geometry", Json{{"rect", rect}, {"angle", num(c.angle)}}},
              {"aspect", c.aspect ? Json::array({(*c.aspect)[0], (*c.aspect)[1]}) : Json(nullptr)},
              {"flip_h", c.flip_h},
              {"flip_v", c.flip_v}};
}

// ---- reading ----

struct Bad {
  std::string text;
};

// One JSON object being read, with the dotted path used in messages.
class In {
 public:
  In(const Json* j, std::string path) : j_(j && j->is_object() ? j : nullptr), path_(std::move(path)) {}

  In obj(const char* name) const {
    const Json* v = get(name);
    if (v && !v->is_object()) throw Bad{"`" + at(name) + "` must be an object"};
    return In(v, at(name));
  }
  const Json* get(const char* name) const {
    if (!j_) return nullptr;
    auto it = j_->find(name);
    if (it == j_->end() || it->is_null()) return nullptr;
    return &*it;
  }
  std::string at(const char* name) const { return path_.empty() ? name : path_ + "." + name; }

  void num(const char* name, double& out) const {
    if (const Json* v = get(name)) out = number(*v, at(name));
  }
  void flag(const char* name, bool& out) const {
    if (const Json* v = get(name)) {
      if (!v->is_boolean()) throw Bad{"`" + at(name) + "` must be true or false"};
      out = v->get<bool>();
    }
  }
  void text(const char* name, std::string& out) const {
    if (const Json* v = get(name)) {
      if (!v->is_string()) throw Bad{"`" + at(name) + "` must be a text"};
      out = v->get<std::string>();
    }
  }
  template <class E, class F>
  void enumeration(const char* name, E& out, F from_text) const {
    if (const Json* v = get(name)) {
      auto e = v->is_string() ? from_text(v->get<std::string>()) : std::nullopt;
      if (!e) throw Bad{"`" + at(name) + "` has an unknown value " + dump_compact(*v)};
      out = *e;
    }
  }
  const Json* list(const char* name) const {
    const Json* v = get(name);
    if (v && !v->is_array()) throw Bad{"`" + at(name) + "` must be a list"};
    return v;
  }

  static double number(const Json& v, const std::string& where) {
    auto x = as_number(v);
    if (!x) throw Bad{"`" + where + "` must be a number"};
    return *x;
  }

 private:
  const Json* j_;
  std::string path_;
};

Point read_point(const Json& j, const std::string& where) {
  if (!j.is_object()) throw Bad{"`" + where + "` must be a point {x, y}"};
  Point p;
  In in(&j, where);
  in.num("x", p.x);
  in.num("y", p.y);
  return p;
}

constexpr size_t kMaxCurvePoints = 256;

CurvePoints read_curve(const In& in, const char* name) {
  CurvePoints out;
  const Json* a = in.list(name);
  if (!a) return out;
  if (a->size() > kMaxCurvePoints) throw Bad{"`" + in.at(name) + "` has more than 256 points"};
  for (const auto& p : *a) {
    if (!p.is_array() || p.size() != 2) throw Bad{"`" + in.at(name) + "` must be a list of [x, y] pairs"};
    double x = In::number(p[0], in.at(name)), y = In::number(p[1], in.at(name));
    out.push_back({std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)});
  }
  return out;
}

void read_wheel(const In& in, Wheel& w) {
  in.num("hue", w.hue);
  in.num("sat", w.sat);
  in.num("lum", w.lum);
}

DevelopSettings read(const Json& j) {
  if (!j.is_object()) throw Bad{"develop settings must be a JSON object"};
  DevelopSettings s;
  In in(&j, "");
  if (const Json* v = in.get("version")) {
    auto x = as_i64(*v);
    if (!x || *x < 1) throw Bad{"`version` must be a whole number from 1"};
    s.version = *x;
  }
  s.process = 1;  // a record from before processes were numbered
  if (const Json* v = in.get("process")) {
    auto x = as_i64(*v);
    if (!x || *x < 1) throw Bad{"`process` must be a whole number from 1"};
    s.process = *x;
  }
  In pr = in.obj("profile");
  pr.text("id", s.profile.id);
  pr.num("amount", s.profile.amount);
  pr.flag("camera_local_tone", s.profile.camera_local_tone);
  in.enumeration("treatment", s.treatment, treatment_from_text);
  In wb = in.obj("wb");
  wb.enumeration("mode", s.wb.mode, wb_mode_from_text);
  wb.num("temp", s.wb.temp);
  wb.num("tint", s.wb.tint);
  wb.enumeration("scale", s.wb.scale, wb_scale_from_text);
  In li = in.obj("light");
  li.num("exposure", s.light.exposure);
  li.num("contrast", s.light.contrast);
  li.num("highlights", s.light.highlights);
  li.num("shadows", s.light.shadows);
  li.num("whites", s.light.whites);
  li.num("blacks", s.light.blacks);
  In hd = in.obj("hdr");
  hd.flag("enabled", s.hdr.enabled);
  hd.num("max_ev", s.hdr.max_ev);
  hd.num("sdr_brightness", s.hdr.sdr_brightness);
  hd.num("sdr_contrast", s.hdr.sdr_contrast);
  hd.num("sdr_highlights", s.hdr.sdr_highlights);
  hd.num("sdr_shadows", s.hdr.sdr_shadows);
  hd.num("sdr_whites", s.hdr.sdr_whites);
  hd.num("sdr_clarity", s.hdr.sdr_clarity);
  In cu = in.obj("curve");
  cu.num("highlights", s.curve.highlights);
  cu.num("lights", s.curve.lights);
  cu.num("darks", s.curve.darks);
  cu.num("shadows", s.curve.shadows);
  cu.num("split_shadows", s.curve.split_shadows);
  cu.num("split_mid", s.curve.split_mid);
  cu.num("split_highlights", s.curve.split_highlights);
  s.curve.master = read_curve(cu, "master");
  s.curve.red = read_curve(cu, "red");
  s.curve.green = read_curve(cu, "green");
  s.curve.blue = read_curve(cu, "blue");
  cu.num("refine_saturation", s.curve.refine_saturation);
  In co = in.obj("color");
  co.num("vibrance", s.color.vibrance);
  co.num("saturation", s.color.saturation);
  In mx = in.obj("mixer");
  for (int b = 0; b < kBands; ++b) {
    In band = mx.obj(kBandNames[b]);
    band.num("hue", s.mixer.bands[b].hue);
    band.num("sat", s.mixer.bands[b].sat);
    band.num("lum", s.mixer.bands[b].lum);
  }
  if (const Json* a = in.list("point_colors"))
    for (size_t i = 0; i < a->size(); ++i) {
      const Json& e = (*a)[i];
      std::string where = "point_colors." + std::to_string(i);
      if (!e.is_object()) throw Bad{"`" + where + "` must be an object"};
      In pc(&e, where);
      PointColor p;
      pc.num("lum", p.lum);
      pc.num("chroma", p.chroma);
      pc.num("hue", p.hue);
      pc.num("hue_shift", p.hue_shift);
      pc.num("sat_shift", p.sat_shift);
      pc.num("lum_shift", p.lum_shift);
      pc.num("variance", p.variance);
      pc.num("range", p.range);
      pc.num("hue_range", p.hue_range);
      pc.num("sat_range", p.sat_range);
      pc.num("lum_range", p.lum_range);
      s.point_colors.push_back(p);
    }
  In bw = in.obj("bw_mix");
  for (int b = 0; b < kBands; ++b) bw.num(kBandNames[b], s.bw_mix.bands[b]);
  In gr = in.obj("grading");
  read_wheel(gr.obj("shadows"), s.grading.shadows);
  read_wheel(gr.obj("midtones"), s.grading.midtones);
  read_wheel(gr.obj("highlights"), s.grading.highlights);
  read_wheel(gr.obj("global"), s.grading.global);
  gr.num("blending", s.grading.blending);
  gr.num("balance", s.grading.balance);
  In ef = in.obj("effects");
  ef.num("texture", s.effects.texture);
  ef.num("clarity", s.effects.clarity);
  ef.num("dehaze", s.effects.dehaze);
  In vi = in.obj("vignette");
  vi.num("amount", s.vignette.amount);
  vi.num("midpoint", s.vignette.midpoint);
  vi.num("roundness", s.vignette.roundness);
  vi.num("feather", s.vignette.feather);
  vi.num("highlights", s.vignette.highlights);
  vi.enumeration("style", s.vignette.style, vignette_style_from_text);
  In gn = in.obj("grain");
  gn.num("amount", s.grain.amount);
  gn.num("size", s.grain.size);
  gn.num("roughness", s.grain.roughness);
  if (const Json* v = gn.get("seed")) {
    auto x = as_u64(*v);
    if (!x) throw Bad{"`grain.seed` must be a whole number from 0"};
    s.grain.seed = *x;
  }
  In de = in.obj("detail");
  de.num("sharpen_amount", s.detail.sharpen_amount);
  de.num("sharpen_radius", s.detail.sharpen_radius);
  de.num("sharpen_detail", s.detail.sharpen_detail);
  de.num("sharpen_masking", s.detail.sharpen_masking);
  de.num("nr_luminance", s.detail.nr_luminance);
  de.num("nr_detail", s.detail.nr_detail);
  de.num("nr_contrast", s.detail.nr_contrast);
  de.num("nr_color", s.detail.nr_color);
  de.num("nr_color_detail", s.detail.nr_color_detail);
  de.num("nr_color_smoothness", s.detail.nr_color_smoothness);
  In op = in.obj("optics");
  op.flag("remove_ca", s.optics.remove_ca);
  op.flag("lens_profile", s.optics.lens_profile);
  op.num("profile_distortion", s.optics.profile_distortion);
  op.num("profile_vignetting", s.optics.profile_vignetting);
  op.num("defringe_purple_amount", s.optics.defringe_purple_amount);
  op.num("defringe_purple_hue_lo", s.optics.defringe_purple_hue_lo);
  op.num("defringe_purple_hue_hi", s.optics.defringe_purple_hue_hi);
  op.num("defringe_green_amount", s.optics.defringe_green_amount);
  op.num("defringe_green_hue_lo", s.optics.defringe_green_hue_lo);
  op.num("defringe_green_hue_hi", s.optics.defringe_green_hue_hi);
  op.num("distortion", s.optics.distortion);
  op.num("vignetting", s.optics.vignetting);
  op.num("vignetting_midpoint", s.optics.vignetting_midpoint);
  op.num("ca_red", s.optics.ca_red);
  op.num("ca_blue", s.optics.ca_blue);
  In ge = in.obj("geometry");
  ge.enumeration("upright", s.geometry.upright, upright_from_text);
  if (const Json* a = ge.list("guides")) {
    if (a->size() > kMaxGuides) throw Bad{"`geometry.guides` holds at most 4 guides"};
    for (const auto& g : *a) {
      if (!g.is_array() || g.size() != 2) throw Bad{"`geometry.guides` must be a list of point pairs"};
      s.geometry.guides.push_back({read_point(g[0], "geometry.guides"), read_point(g[1], "geometry.guides")});
    }
  }
  if (const Json* a = ge.get("upright_transform")) {
    if (!a->is_array() || a->size() != 9) throw Bad{"`geometry.upright_transform` must be null or nine numbers"};
    std::array<double, 9> m{};
    for (size_t i = 0; i < 9; ++i) m[i] = In::number((*a)[i], "geometry.upright_transform");
    s.geometry.upright_transform = m;
  }
  ge.num("vertical", s.geometry.vertical);
  ge.num("horizontal", s.geometry.horizontal);
  ge.num("rotate", s.geometry.rotate);
  ge.num("aspect", s.geometry.aspect);
  ge.num("scale", s.geometry.scale);
  ge.num("offset_x", s.geometry.offset_x);
  ge.num("offset_y", s.geometry.offset_y);
  ge.flag("constrain_crop", s.geometry.constrain_crop);
  In cr = in.obj("crop");
  In cg = cr.obj("geometry");
  In rect = cg.obj("rect");
  rect.num("x0", s.crop.rect.x0);
  rect.num("y0", s.crop.rect.y0);
  rect.num("x1", s.crop.rect.x1);
  rect.num("y1", s.crop.rect.y1);
  cg.num("angle", s.crop.angle);
  if (const Json* a = cr.get("aspect")) {
    uint64_t w = 0, h = 0;
    if (a->is_array() && a->size() == 2) {
      w = as_u64((*a)[0]).value_or(0);
      h = as_u64((*a)[1]).value_or(0);
    }
    if (w == 0 || h == 0) throw Bad{"`crop.aspect` must be null or two whole numbers [w, h]"};
    s.crop.aspect = std::array<uint64_t, 2>{w, h};
  }
  cr.flag("flip_h", s.crop.flip_h);
  cr.flag("flip_v", s.crop.flip_v);
  in.enumeration("orientation", s.orientation, orientation_from_text);
  if (const Json* a = in.list("masks")) s.masks.assign(a->begin(), a->end());
  if (const Json* a = in.list("spots")) s.spots.assign(a->begin(), a->end());
  if (const Json* a = in.list("red_eye"))
    for (size_t i = 0; i < a->size(); ++i) {
      const Json& e = (*a)[i];
      std::string where = "red_eye." + std::to_string(i);
      if (!e.is_object()) throw Bad{"`" + where + "` must be an object"};
      In re(&e, where);
      RedEye r;
      if (const Json* c = re.get("center")) r.center = read_point(*c, where + ".center");
      re.num("rx", r.rx);
      re.num("ry", r.ry);
      re.num("pupil_size", r.pupil_size);
      re.num("darken", r.darken);
      re.flag("pet", r.pet);
      if (const Json* c = re.get("catchlight")) r.catchlight = read_point(*c, where + ".catchlight");
      s.red_eye.push_back(r);
    }
  In lb = in.obj("lens_blur");
  lb.flag("enabled", s.lens_blur.enabled);
  lb.num("amount", s.lens_blur.amount);
  lb.num("focal_distance", s.lens_blur.focal_distance);
  lb.num("focal_range", s.lens_blur.focal_range);
  In en = in.obj("enhance");
  en.num("denoise", s.enhance.denoise);
  if (en.get("denoise_on")) {
    bool on = false;
    en.flag("denoise_on", on);
    s.enhance.denoise_on = on;
  }
  en.flag("raw_details", s.enhance.raw_details);
  en.flag("super_resolution", s.enhance.super_resolution);
  In ca = in.obj("calibration");
  ca.num("shadows_tint", s.calibration.shadows_tint);
  ca.num("red_hue", s.calibration.red_hue);
  ca.num("red_sat", s.calibration.red_sat);
  ca.num("green_hue", s.calibration.green_hue);
  ca.num("green_sat", s.calibration.green_sat);
  ca.num("blue_hue", s.calibration.blue_hue);
  ca.num("blue_sat", s.calibration.blue_sat);
  if (const Json* a = in.list("disabled_sections"))
    for (const auto& e : *a) {
      auto sec = e.is_string() ? section_from_text(e.get<std::string>()) : std::nullopt;
      if (!sec) throw Bad{"`disabled_sections` has an unknown section " + dump_compact(e)};
      if (std::find(s.disabled_sections.begin(), s.disabled_sections.end(), *sec) == s.disabled_sections.end())
        s.disabled_sections.push_back(*sec);
    }
  clamp_to_controls(s);
  return s;
}

}  // namespace

Json to_json(const DevelopSettings& s, JsonForm form) {
  const bool full = form == JsonForm::full;
  Json j = Json::object();
  j["version"] = s.version;
  if (full || s.process != 1) j["process"] = s.process;
  Json profile{{"id", s.profile.id}, {"amount", num(s.profile.amount)}};
  if (full || s.profile.camera_local_tone) profile["camera_local_tone"] = s.profile.camera_local_tone;
  j["profile"] = std::move(profile);
  j["treatment"] = to_text(s.treatment);
  j["wb"] = Json{{"mode", to_text(s.wb.mode)},
                 {"temp", num(s.wb.temp)},
                 {"tint", num(s.wb.tint)},
                 {"scale", to_text(s.wb.scale)}};
  j["light"] = Json{{"exposure", num(s.light.exposure)}, {"contrast", num(s.light.contrast)},
                    {"highlights", num(s.light.highlights)}, {"shadows", num(s.light.shadows)},
                    {"whites", num(s.light.whites)},     {"blacks", num(s.light.blacks)}};
  if (full || s.hdr != Hdr{}) j["hdr"] = write_hdr(s.hdr);
  j["curve"] = Json{{"highlights", num(s.curve.highlights)},
                    {"lights", num(s.curve.lights)},
                    {"darks", num(s.curve.darks)},
                    {"shadows", num(s.curve.shadows)},
                    {"split_shadows", num(s.curve.split_shadows)},
                    {"split_mid", num(s.curve.split_mid)},
                    {"split_highlights", num(s.curve.split_highlights)},
                    {"master", curve_points(s.curve.master)},
                    {"red", curve_points(s.curve.red)},
                    {"green", curve_points(s.curve.green)},
                    {"blue", curve_points(s.curve.blue)},
                    {"refine_saturation", num(s.curve.refine_saturation)}};
  j["color"] = Json{{"vibrance", num(s.color.vibrance)}, {"saturation", num(s.color.saturation)}};
  Json mixer = Json::object();
  for (int b = 0; b < kBands; ++b) {
    const Hsl& h = s.mixer.bands[b];
    mixer[kBandNames[b]] = hsl(h.hue, h.sat, h.lum);
  }
  j["mixer"] = std::move(mixer);
  Json pcs = Json::array();
  for (const auto& p : s.point_colors) pcs.push_back(write_point_color(p));
  j["point_colors"] = std::move(pcs);
  Json bw = Json::object();
  for (int b = 0; b < kBands; ++b) bw[kBandNames[b]] = num(s.bw_mix.bands[b]);
  j["bw_mix"] = std::move(bw);
  auto wheel = [](const Wheel& w) { return hsl(w.hue, w.sat, w.lum); };
  j["grading"] = Json{{"shadows", wheel(s.grading.shadows)},       {"midtones", wheel(s.grading.midtones)},
                      {"highlights", wheel(s.grading.highlights)}, {"global", wheel(s.grading.global)},
                      {"blending", num(s.grading.blending)},       {"balance", num(s.grading.balance)}};
  j["effects"] = Json{{"texture", num(s.effects.texture)},
                      {"clarity", num(s.effects.clarity)},
                      {"dehaze", num(s.effects.dehaze)}};
  j["vignette"] = Json{{"amount", num(s.vignette.amount)},     {"midpoint", num(s.vignette.midpoint)},
                       {"roundness", num(s.vignette.roundness)}, {"feather", num(s.vignette.feather)},
                       {"highlights", num(s.vignette.highlights)}, {"style", to_text(s.vignette.style)}};
  j["grain"] = Json{{"amount", num(s.grain.amount)},
                    {"size", num(s.grain.size)},
                    {"roughness", num(s.grain.roughness)},
                    {"seed", s.grain.seed}};
  const Detail& d = s.detail;
  j["detail"] = Json{{"sharpen_amount", num(d.sharpen_amount)},   {"sharpen_radius", num(d.sharpen_radius)},
                     {"sharpen_detail", num(d.sharpen_detail)},   {"sharpen_masking", num(d.sharpen_masking)},
                     {"nr_luminance", num(d.nr_luminance)},       {"nr_detail", num(d.nr_detail)},
                     {"nr_contrast", num(d.nr_contrast)},         {"nr_color", num(d.nr_color)},
                     {"nr_color_detail", num(d.nr_color_detail)}, {"nr_color_smoothness", num(d.nr_color_smoothness)}};
  const Optics& o = s.optics;
  j["optics"] = Json{{"remove_ca", o.remove_ca},
                     {"lens_profile", o.lens_profile},
                     {"profile_distortion", num(o.profile_distortion)},
                     {"profile_vignetting", num(o.profile_vignetting)},
                     {"defringe_purple_amount", num(o.defringe_purple_amount)},
                     {"defringe_purple_hue_lo", num(o.defringe_purple_hue_lo)},
                     {"defringe_purple_hue_hi", num(o.defringe_purple_hue_hi)},
                     {"defringe_green_amount", num(o.defringe_green_amount)},
                     {"defringe_green_hue_lo", num(o.defringe_green_hue_lo)},
                     {"defringe_green_hue_hi", num(o.defringe_green_hue_hi)},
                     {"distortion", num(o.distortion)},
                     {"vignetting", num(o.vignetting)},
                     {"vignetting_midpoint", num(o.vignetting_midpoint)},
                     {"ca_red", num(o.ca_red)},
                     {"ca_blue", num(o.ca_blue)}};
  j["geometry"] = write_geometry(s.geometry);
  j["crop"] = write_crop(s.crop);
  j["orientation"] = to_text(s.orientation);
  j["masks"] = Json(s.masks);
  j["spots"] = Json(s.spots);
  Json eyes = Json::array();
  for (const auto& r : s.red_eye) eyes.push_back(write_red_eye(r));
  j["red_eye"] = std::move(eyes);
  j["lens_blur"] = Json{{"enabled", s.lens_blur.enabled},
                        {"amount", num(s.lens_blur.amount)},
                        {"focal_distance", num(s.lens_blur.focal_distance)},
                        {"focal_range", num(s.lens_blur.focal_range)}};
  Json enhance{{"denoise", num(s.enhance.denoise)}};
  if (s.enhance.denoise_on) enhance["denoise_on"] = *s.enhance.denoise_on;
  else if (full) enhance["denoise_on"] = nullptr;
  enhance["raw_details"] = s.enhance.raw_details;
  enhance["super_resolution"] = s.enhance.super_resolution;
  j["enhance"] = std::move(enhance);
  const Calibration& c = s.calibration;
  j["calibration"] = Json{{"shadows_tint", num(c.shadows_tint)}, {"red_hue", num(c.red_hue)},
                          {"red_sat", num(c.red_sat)},           {"green_hue", num(c.green_hue)},
                          {"green_sat", num(c.green_sat)},       {"blue_hue", num(c.blue_hue)},
                          {"blue_sat", num(c.blue_sat)}};
  Json sections = Json::array();
  for (Section sec : s.disabled_sections) sections.push_back(to_text(sec));
  j["disabled_sections"] = std::move(sections);
  return j;
}

Result<DevelopSettings> settings_from_json(const Json& j) {
  try {
    return read(j);
  } catch (const Bad& b) {
    return fail(b.text);
  }
}

}  // namespace pm::develop
