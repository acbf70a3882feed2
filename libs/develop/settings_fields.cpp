/*
 * Builds, once, a table with one row for every stored member of the develop record. A row holds
 * the member's dotted JSON path, its group and section, a writer, a reader and a copier, and for
 * sliders the control the panel shows. build() walks the record in order, calling Builder::in
 * before each run of rows to set their object, group, section and optional presence test. A row's
 * writer, reader and copier all reach the member through one accessor lambda. Nested readers share
 * their parent reader's faults. settings_fields() returns the table, and control_fields() returns
 * its slider rows in panel order.
 */
#include "develop/settings_fields.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pm::develop {
namespace {

// Whole numbers are written as integers so that stored records stay short.
Json num(double v) {
  // For example, 3.0 is written as 3 and 0.5 stays a double. The magnitude bound keeps the cast to
  // int64 exact and in range. Non-finite values are passed through as doubles.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<int64_t>(v);
  return v;
}

Json point(const Point& p) { return Json{{"x", num(p.x)}, {"y", num(p.y)}}; }

// The readers of nested values fault through the object reader they are found in.
double number_at(MemberReader& r, const Json& v, const std::string& where) {
  // On a non-number it records a fault and returns 0, so the caller carries on with 0.
  auto x = as_number(v);
  if (!x) r.fault("`" + where + "` must be a number");
  return x.value_or(0);
}

Point read_point(MemberReader& r, const Json& j, const std::string& where) {
  Point p;
  // A non-object faults and leaves the point at (0, 0).
  if (!j.is_object()) {
    r.fault("`" + where + "` must be a point {x, y}");
    return p;
  }
  // The nested reader adds to the parent's faults, so faults inside are reported under `where`.
  MemberReader in(j, r.faults(), where);
  in.read("x", p.x);
  in.read("y", p.y);
  return p;
}

// The entries of a list member, each an object read by `entry` with its own path.
template <class T, class F>
std::vector<T> read_entries(MemberReader& r, const std::string& key, F entry) {
  std::vector<T> out;
  // A null from list() leaves the result empty.
  const Json* a = r.list(key.c_str());
  if (!a) return out;
  // Reading stops at the first fault, whether it came from the list itself or from an earlier
  // entry.
  for (size_t i = 0; i < a->size() && !r.failed(); ++i) {
    const Json& e = (*a)[i];
    // The path is the list member's path plus the index, for example "point_colors.2".
    const std::string where = r.at(key.c_str()) + "." + std::to_string(i);
    if (!e.is_object()) {
      r.fault("`" + where + "` must be an object");
      // The entries read before the bad one are still returned.
      break;
    }
    MemberReader in(e, r.faults(), where);
    out.push_back(entry(in, where));
  }
  return out;
}

constexpr size_t kMaxCurvePoints = 256;

Json write_curve(const CurvePoints& pts) {
  Json a = Json::array();
  for (const auto& p : pts) a.push_back(Json::array({num(p[0]), num(p[1])}));
  return a;
}

CurvePoints read_curve(MemberReader& r, const std::string& key) {
  CurvePoints out;
  const Json* a = r.list(key.c_str());
  if (!a) return out;
  const std::string where = r.at(key.c_str());
  // The count is checked before any pair is parsed, so 257 points reject the whole list.
  if (a->size() > kMaxCurvePoints) {
    r.fault("`" + where + "` has more than 256 points");
    return out;
  }
  for (const auto& p : *a) {
    if (!p.is_array() || p.size() != 2) {
      r.fault("`" + where + "` must be a list of [x, y] pairs");
      return out;
    }
    double x = number_at(r, p[0], where), y = number_at(r, p[1], where);
    // Out-of-range values are clamped rather than refused: [1.2, -0.1] is stored as [1, 0].
    out.push_back({std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)});
  }
  return out;
}

Json write_point_color(const PointColor& p) {
  return Json{{"lum", num(p.lum)},           {"chroma", num(p.chroma)},       {"hue", num(p.hue)},
              {"hue_shift", num(p.hue_shift)}, {"sat_shift", num(p.sat_shift)}, {"lum_shift", num(p.lum_shift)},
              {"variance", num(p.variance)},   {"range", num(p.range)},         {"hue_range", num(p.hue_range)},
              {"sat_range", num(p.sat_range)}, {"lum_range", num(p.lum_range)}};
}

// The path is unused because a point color has no nested objects.
PointColor read_point_color(MemberReader& in, const std::string&) {
  PointColor p;
  in.read("lum", p.lum);
  in.read("chroma", p.chroma);
  in.read("hue", p.hue);
  in.read("hue_shift", p.hue_shift);
  in.read("sat_shift", p.sat_shift);
  in.read("lum_shift", p.lum_shift);
  in.read("variance", p.variance);
  in.read("range", p.range);
  in.read("hue_range", p.hue_range);
  in.read("sat_range", p.sat_range);
  in.read("lum_range", p.lum_range);
  return p;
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

RedEye read_red_eye(MemberReader& in, const std::string& where) {
  RedEye r;
  // Without a `center` member the center stays at (0, 0).
  if (const Json* c = in.get("center")) r.center = read_point(in, *c, where + ".center");
  in.read("rx", r.rx);
  in.read("ry", r.ry);
  in.read("pupil_size", r.pupil_size);
  in.read("darken", r.darken);
  in.read("pet", r.pet);
  if (const Json* c = in.get("catchlight")) r.catchlight = read_point(in, *c, where + ".catchlight");
  return r;
}

Json write_guides(const Geometry& g) {
  Json guides = Json::array();
  for (const auto& gl : g.guides) guides.push_back(Json::array({point(gl[0]), point(gl[1])}));
  return guides;
}

void read_guides(MemberReader& r, const std::string& key, Geometry& g) {
  const Json* a = r.list(key.c_str());
  if (!a) return;
  // Returning the fault leaves the guides unchanged. Five guides are refused as a whole.
  if (a->size() > kMaxGuides) return r.fault("`geometry.guides` holds at most 4 guides");
  for (const auto& gl : *a) {
    // A bad pair stops reading, but pairs already read before it stay in the list.
    if (!gl.is_array() || gl.size() != 2) return r.fault("`geometry.guides` must be a list of point pairs");
    g.guides.push_back({read_point(r, gl[0], "geometry.guides"), read_point(r, gl[1], "geometry.guides")});
  }
}

Json write_transform(const Geometry& g) {
  // An unset transform is written as JSON null.
  if (!g.upright_transform) return nullptr;
  Json transform = Json::array();
  for (double v : *g.upright_transform) transform.push_back(num(v));
  return transform;
}

void read_transform(MemberReader& r, const std::string& key, Geometry& g) {
  const Json* a = r.get(key.c_str());
  if (!a) return;
  if (!a->is_array() || a->size() != 9) return r.fault("`geometry.upright_transform` must be null or nine numbers");
  std::array<double, 9> m{};
  // A non-number entry becomes 0 and faults under the transform's path.
  for (size_t i = 0; i < 9; ++i) m[i] = number_at(r, (*a)[i], "geometry.upright_transform");
  g.upright_transform = m;
}

void read_crop_aspect(MemberReader& r, const std::string& key, Crop& c) {
  const Json* a = r.get(key.c_str());
  if (!a) return;
  uint64_t w = 0, h = 0;
  // Any other shape leaves w and h at 0 and falls into the fault below. A whole number of 0, as in
  // [0, 3], is refused the same way; [3, 2] is kept.
  if (a->is_array() && a->size() == 2) {
    w = as_u64((*a)[0]).value_or(0);
    h = as_u64((*a)[1]).value_or(0);
  }
  if (w == 0 || h == 0) return r.fault("`crop.aspect` must be null or two whole numbers [w, h]");
  c.aspect = std::array<uint64_t, 2>{w, h};
}

// A record's format version and process: whole numbers from 1.
void read_counter(MemberReader& r, const std::string& key, int64_t& out) {
  const Json* v = r.get(key.c_str());
  if (!v) return;
  auto x = as_i64(*v);
  // For example, 0 or "2" is refused and 3 is kept. An absent member keeps the current value.
  if (!x || *x < 1) return r.fault("`" + key + "` must be a whole number from 1");
  out = *x;
}

void read_sections(MemberReader& r, const std::string& key, std::vector<Section>& out) {
  const Json* a = r.list(key.c_str());
  if (!a) return;
  for (const auto& e : *a) {
    // Non-strings and unknown names both fault, and the message shows the compact JSON of the
    // entry.
    auto sec = e.is_string() ? section_from_text(e.get<std::string>()) : std::nullopt;
    if (!sec) return r.fault("`disabled_sections` has an unknown section " + dump_compact(e));
    // Duplicates are dropped: ["grain", "grain"] yields one entry.
    if (std::find(out.begin(), out.end(), *sec) == out.end()) out.push_back(*sec);
  }
}

// A range below zero with a default of 0 is drawn as bipolar. For example, exposure −5..5 with
// default 0 is bipolar, while profile amount 0..200 is plain.
Track bipolar_or_plain(double min, double def) {
  return Track{min < 0 && def == 0 ? Track::Kind::bipolar : Track::Kind::plain};
}

// A slider as the panel shows it; its section is its field's.
struct Slider {
  std::string id, label;
  double min, max, def, step = 1;
  int decimals = 0;
  std::optional<Track> track;
};

Slider slider(std::string id, std::string label, double min, double max, double def, double step = 1,
              int decimals = 0, std::optional<Track> track = std::nullopt) {
  return Slider{std::move(id), std::move(label), min, max, def, step, decimals, std::move(track)};
}

using WriteFn = std::function<void(const DevelopSettings&, Json&, const std::string&, JsonForm)>;
using ReadFn = std::function<void(MemberReader&, const std::string&, DevelopSettings&)>;

// Builds the table row by row; each row lands in the object, group and
// section last named with `in`.
class Builder {
 public:
  // Row order here is record order, which is also the tie order for panel sorting.
  std::vector<SettingsField> fields;
  // Applies to every row added while it is set, so it must be reset after a run of rows.
  bool feeds_planes = false;  // for the rows that follow

  // The presence test gates only writing. Reading and copying ignore it.
  void in(std::string object, std::optional<SettingsGroup> group, std::optional<Section> section,
          bool (*present)(const DevelopSettings&, JsonForm) = nullptr) {
    object_ = std::move(object);
    group_ = group;
    section_ = section;
    present_ = present;
  }

  // `at` is a generic lambda giving the member of a record, const or not.
  template <class At>
  void number(const char* key, At at, std::optional<Slider> s = std::nullopt) {
    SettingsField& f = add(
        key, at, [at](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = num(at(s)); },
        read_as_is(at));
    // `number` gives a writable reference and `number_value` a read-only copy, both through the
    // same accessor.
    f.number = [at](DevelopSettings& s) -> double& { return at(s); };
    f.number_value = [at](const DevelopSettings& s) { return at(s); };
    if (s) {
      // An explicit track wins. Otherwise the track is derived from the slider's range and
      // default.
      Track track = s->track ? *s->track : bipolar_or_plain(s->min, s->def);
      // A slider row added while no section is set would get Section::light.
      f.control = ControlSpec{s->id, s->label, section_.value_or(Section::light), s->min, s->max, s->def, s->step,
                              s->decimals, track};
    }
  }
  // Flags, texts and whole numbers are stored as they are.
  template <class At>
  void plain(const char* key, At at) {
    add(
        key, at, [at](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = at(s); },
        read_as_is(at));
  }
  template <class At, class E>
  void enumeration(const char* key, At at, std::optional<E> (*from_text)(std::string_view)) {
    add(
        key, at, [at](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = to_text(at(s)); },
        [at, from_text](MemberReader& r, const std::string& k, DevelopSettings& s) {
          r.enumeration(k.c_str(), at(s), from_text);
        });
  }
  // A member with its own JSON form.
  template <class At>
  void custom(const char* key, At at, WriteFn write, ReadFn read) {
    add(key, at, std::move(write), std::move(read));
  }

 private:
  template <class At>
  static ReadFn read_as_is(At at) {
    return [at](MemberReader& r, const std::string& k, DevelopSettings& s) { r.read(k.c_str(), at(s)); };
  }

  template <class At>
  SettingsField& add(const char* key, At at, WriteFn write, ReadFn read) {
    SettingsField f;
    // For example, "light.exposure", or just "version" at top level.
    f.path = object_.empty() ? key : object_ + "." + key;
    f.group = group_;
    f.section = section_;
    f.feeds_planes = feeds_planes;
    // The presence test is bound at this point, so it applies to every row added until the next
    // call to in().
    if (auto present = present_)
      f.write = [present, write](const DevelopSettings& s, Json& o, const std::string& k, JsonForm form) {
        if (present(s, form)) write(s, o, k, form);
      };
    else
      f.write = std::move(write);
    f.read = std::move(read);
    // Assigns just this member from one record to another.
    f.copy = [at](DevelopSettings& to, const DevelopSettings& from) { at(to) = at(from); };
    fields.push_back(std::move(f));
    // The returned reference is valid only until the next add, since push_back may reallocate.
    // number() finishes with it before then.
    return fields.back();
  }

  std::string object_;
  std::optional<SettingsGroup> group_;
  std::optional<Section> section_;
  bool (*present_)(const DevelopSettings&, JsonForm) = nullptr;
};

// A generic lambda returning a reference, so the same accessor serves both const and mutable
// records.
#define AT(expr) [](auto& s) -> auto& { return s.expr; }

const char* kBandLabels[kBands] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};

std::vector<SettingsField> build() {
  using G = SettingsGroup;
  using S = Section;
  Builder b;
  b.in("", std::nullopt, std::nullopt);
  b.custom(
      "version", AT(version),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = s.version; },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) { read_counter(r, k, s.version); });
  b.custom(
      "process", AT(process),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm form) {
        // The compact form leaves out process 1, which is also what a missing member reads as.
        if (form == JsonForm::full || s.process != 1) o[k] = s.process;
      },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) {
        // Set first, so a record without the member ends up as process 1.
        s.process = 1;  // a record from before processes were numbered
        read_counter(r, k, s.process);
      });

  b.in("profile", G::profile, S::profile);
  b.plain("id", AT(profile.id));
  b.number("amount", AT(profile.amount), slider("profile.amount", "Amount", 0, 200, 100));
  // Reopening the same object with a presence test gates only the rows after it, here just
  // camera_local_tone.
  b.in("profile", G::profile, S::profile,
       [](const DevelopSettings& s, JsonForm form) { return form == JsonForm::full || s.profile.camera_local_tone; });
  b.plain("camera_local_tone", AT(profile.camera_local_tone));

  b.in("", G::treatment, std::nullopt);
  b.enumeration("treatment", AT(treatment), treatment_from_text);

  b.in("wb", G::whiteBalance, S::color);
  b.enumeration("mode", AT(wb.mode), wb_mode_from_text);
  b.number("temp", AT(wb.temp),
           slider("wb.temp", "Temp", 2000, 50000, 6500, 50, 0, Track{Track::Kind::temperature}));
  b.number("tint", AT(wb.tint), slider("wb.tint", "Tint", -150, 150, 0, 1, 0, Track{Track::Kind::tint}));
  b.enumeration("scale", AT(wb.scale), wb_scale_from_text);

  b.in("light", G::light, S::light);
  b.number("exposure", AT(light.exposure), slider("light.exposure", "Exposure", -5, 5, 0, 0.01, 2));
  b.number("contrast", AT(light.contrast), slider("light.contrast", "Contrast", -100, 100, 0));
  b.number("highlights", AT(light.highlights), slider("light.highlights", "Highlights", -100, 100, 0));
  b.number("shadows", AT(light.shadows), slider("light.shadows", "Shadows", -100, 100, 0));
  b.number("whites", AT(light.whites), slider("light.whites", "Whites", -100, 100, 0));
  b.number("blacks", AT(light.blacks), slider("light.blacks", "Blacks", -100, 100, 0));

  // The HDR switch is no slider and stays when the light section is switched off.
  auto hdr_present = [](const DevelopSettings& s, JsonForm form) { return form == JsonForm::full || s.hdr != Hdr{}; };
  // `enabled` has no section, so switching off the light section keeps it. Both runs share the
  // presence test, so the whole block drops out of the compact form while it is at its defaults.
  b.in("hdr", G::light, std::nullopt, hdr_present);
  b.plain("enabled", AT(hdr.enabled));
  b.in("hdr", G::light, S::light, hdr_present);
  b.number("max_ev", AT(hdr.max_ev), slider("hdr.maxEv", "HDR Headroom", 0, 5, 3, 0.1, 1));
  b.number("sdr_brightness", AT(hdr.sdr_brightness), slider("hdr.sdrBrightness", "SDR Brightness", -100, 100, 0));
  b.number("sdr_contrast", AT(hdr.sdr_contrast), slider("hdr.sdrContrast", "SDR Contrast", -100, 100, 0));
  b.number("sdr_highlights", AT(hdr.sdr_highlights), slider("hdr.sdrHighlights", "SDR Highlights", -100, 100, 0));
  b.number("sdr_shadows", AT(hdr.sdr_shadows), slider("hdr.sdrShadows", "SDR Shadows", -100, 100, 0));
  b.number("sdr_whites", AT(hdr.sdr_whites), slider("hdr.sdrWhites", "SDR Whites", -100, 100, 0));
  b.number("sdr_clarity", AT(hdr.sdr_clarity), slider("hdr.sdrClarity", "SDR Clarity", -100, 100, 0));

  b.in("curve", G::toneCurve, S::curve);
  b.number("highlights", AT(curve.highlights), slider("curve.highlights", "Highlights", -100, 100, 0));
  b.number("lights", AT(curve.lights), slider("curve.lights", "Lights", -100, 100, 0));
  b.number("darks", AT(curve.darks), slider("curve.darks", "Darks", -100, 100, 0));
  b.number("shadows", AT(curve.shadows), slider("curve.shadows", "Shadows", -100, 100, 0));
  b.number("split_shadows", AT(curve.split_shadows), slider("curve.splitShadows", "Shadows split", 10, 70, 25));
  b.number("split_mid", AT(curve.split_mid), slider("curve.splitMid", "Midtones split", 20, 80, 50));
  b.number("split_highlights", AT(curve.split_highlights),
           slider("curve.splitHighlights", "Highlights split", 30, 90, 75));
  // Registers one curve list by member pointer, so that all four lists share one writer and
  // reader.
  auto curve = [&](const char* key, CurvePoints ToneCurve::*member) {
    b.custom(
        key, [member](auto& s) -> auto& { return s.curve.*member; },
        [member](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) {
          o[k] = write_curve(s.curve.*member);
        },
        [member](MemberReader& r, const std::string& k, DevelopSettings& s) { s.curve.*member = read_curve(r, k); });
  };
  curve("master", &ToneCurve::master);
  curve("red", &ToneCurve::red);
  curve("green", &ToneCurve::green);
  curve("blue", &ToneCurve::blue);
  b.number("refine_saturation", AT(curve.refine_saturation),
           slider("curve.refineSaturation", "Refine Saturation", 0, 100, 100));

  b.in("color", G::color, S::color);
  b.number("vibrance", AT(color.vibrance), slider("color.vibrance", "Vibrance", -100, 100, 0));
  b.number("saturation", AT(color.saturation), slider("color.saturation", "Saturation", -100, 100, 0));

  for (int i = 0; i < kBands; ++i) {
    const std::string band = kBandNames[i], label = kBandLabels[i];
    // Row paths are like "mixer.red.hue", and slider ids match them. The band index travels in the
    // Track.
    b.in("mixer." + band, G::colorMixer, S::mixer);
    b.number("hue", [i](auto& s) -> auto& { return s.mixer.bands[i].hue; },
             slider("mixer." + band + ".hue", label + " Hue", -100, 100, 0, 1, 0,
                    Track{Track::Kind::band, nullptr, nullptr, i, "hue"}));
    b.number("sat", [i](auto& s) -> auto& { return s.mixer.bands[i].sat; },
             slider("mixer." + band + ".sat", label + " Saturation", -100, 100, 0, 1, 0,
                    Track{Track::Kind::band, nullptr, nullptr, i, "sat"}));
    b.number("lum", [i](auto& s) -> auto& { return s.mixer.bands[i].lum; },
             slider("mixer." + band + ".lum", label + " Luminance", -100, 100, 0, 1, 0,
                    Track{Track::Kind::band, nullptr, nullptr, i, "lum"}));
  }

  // Point colors are a top-level list in the mixer group under their own section.
  b.in("", G::colorMixer, S::pointColor);
  b.custom(
      "point_colors", AT(point_colors),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) {
        Json a = Json::array();
        for (const auto& p : s.point_colors) a.push_back(write_point_color(p));
        o[k] = std::move(a);
      },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) {
        s.point_colors = read_entries<PointColor>(r, k, read_point_color);
      });

  b.in("bw_mix", G::colorMixer, S::bwMix);
  // Stored under "bw_mix.red" and similar keys, with slider ids like "bw.red".
  for (int i = 0; i < kBands; ++i)
    b.number(kBandNames[i], [i](auto& s) -> auto& { return s.bw_mix.bands[i]; },
             slider(std::string("bw.") + kBandNames[i], kBandLabels[i], -100, 100, 0));

  struct WheelName {
    const char* key;
    const char* label;
    Wheel ColorGrading::*wheel;
  };
  const WheelName wheels[] = {{"shadows", "Shadows", &ColorGrading::shadows},
                              {"midtones", "Midtones", &ColorGrading::midtones},
                              {"highlights", "Highlights", &ColorGrading::highlights},
                              {"global", "Global", &ColorGrading::global}};
  for (const auto& w : wheels) {
    const auto m = w.wheel;
    const std::string id = std::string("grading.") + w.key, label = w.label;
    // Row paths and slider ids are like "grading.shadows.hue".
    b.in(id, G::colorGrading, S::grading);
    b.number("hue", [m](auto& s) -> auto& { return (s.grading.*m).hue; },
             slider(id + ".hue", label + " Hue", 0, 360, 0, 1, 0, Track{Track::Kind::hue}));
    b.number("sat", [m](auto& s) -> auto& { return (s.grading.*m).sat; },
             slider(id + ".sat", label + " Saturation", 0, 100, 0));
    b.number("lum", [m](auto& s) -> auto& { return (s.grading.*m).lum; },
             slider(id + ".lum", label + " Luminance", -100, 100, 0));
  }
  b.in("grading", G::colorGrading, S::grading);
  b.number("blending", AT(grading.blending), slider("grading.blending", "Blending", 0, 100, 50));
  b.number("balance", AT(grading.balance), slider("grading.balance", "Balance", -100, 100, 0));

  b.in("effects", G::effects, S::effects);
  b.number("texture", AT(effects.texture), slider("effects.texture", "Texture", -100, 100, 0));
  b.number("clarity", AT(effects.clarity), slider("effects.clarity", "Clarity", -100, 100, 0));
  b.number("dehaze", AT(effects.dehaze), slider("effects.dehaze", "Dehaze", -100, 100, 0));

  b.in("vignette", G::vignette, S::vignette);
  b.number("amount", AT(vignette.amount), slider("vignette.amount", "Vignette", -100, 100, 0));
  b.number("midpoint", AT(vignette.midpoint), slider("vignette.midpoint", "Midpoint", 0, 100, 50));
  b.number("roundness", AT(vignette.roundness), slider("vignette.roundness", "Roundness", -100, 100, 0));
  b.number("feather", AT(vignette.feather), slider("vignette.feather", "Feather", 0, 100, 50));
  b.number("highlights", AT(vignette.highlights), slider("vignette.highlights", "Highlights", 0, 100, 0));
  b.enumeration("style", AT(vignette.style), vignette_style_from_text);

  b.in("grain", G::grain, S::grain);
  b.number("amount", AT(grain.amount), slider("grain.amount", "Grain", 0, 100, 0));
  b.number("size", AT(grain.size), slider("grain.size", "Size", 0, 100, 25));
  b.number("roughness", AT(grain.roughness), slider("grain.roughness", "Roughness", 0, 100, 50));
  b.custom(
      "seed", AT(grain.seed), [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = s.grain.seed; },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) {
        const Json* v = r.get(k.c_str());
        if (!v) return;
        auto x = as_u64(*v);
        if (!x) return r.fault("`grain.seed` must be a whole number from 0");
        s.grain.seed = *x;
      });

  b.in("detail", G::detail, S::detail);
  b.number("sharpen_amount", AT(detail.sharpen_amount), slider("detail.sharpenAmount", "Sharpening", 0, 150, 0));
  b.number("sharpen_radius", AT(detail.sharpen_radius), slider("detail.sharpenRadius", "Radius", 0.5, 3, 1, 0.1, 1));
  b.number("sharpen_detail", AT(detail.sharpen_detail), slider("detail.sharpenDetail", "Detail", 0, 100, 25));
  b.number("sharpen_masking", AT(detail.sharpen_masking), slider("detail.sharpenMasking", "Masking", 0, 100, 0));
  b.feeds_planes = true;  // noise reduction runs on the kept geometry-corrected image
  b.number("nr_luminance", AT(detail.nr_luminance), slider("detail.nrLuminance", "Noise Reduction", 0, 100, 0));
  b.number("nr_detail", AT(detail.nr_detail), slider("detail.nrDetail", "Detail", 0, 100, 50));
  b.number("nr_contrast", AT(detail.nr_contrast), slider("detail.nrContrast", "Contrast", 0, 100, 0));
  b.number("nr_color", AT(detail.nr_color), slider("detail.nrColor", "Color Noise Reduction", 0, 100, 0));
  b.number("nr_color_detail", AT(detail.nr_color_detail), slider("detail.nrColorDetail", "Detail", 0, 100, 50));
  b.number("nr_color_smoothness", AT(detail.nr_color_smoothness),
           slider("detail.nrColorSmoothness", "Smoothness", 0, 100, 50));
  b.feeds_planes = false;

  b.in("optics", G::optics, S::optics);
  b.plain("remove_ca", AT(optics.remove_ca));
  b.plain("lens_profile", AT(optics.lens_profile));
  b.number("profile_distortion", AT(optics.profile_distortion),
           slider("optics.profileDistortion", "Profile Distortion", 0, 200, 100));
  b.number("profile_vignetting", AT(optics.profile_vignetting),
           slider("optics.profileVignetting", "Profile Vignetting", 0, 200, 100));
  b.number("defringe_purple_amount", AT(optics.defringe_purple_amount),
           slider("optics.defringePurple", "Purple Amount", 0, 20, 0));
  b.number("defringe_purple_hue_lo", AT(optics.defringe_purple_hue_lo),
           slider("optics.defringePurpleHueLo", "Purple Hue Low", 0, 90, 30));
  b.number("defringe_purple_hue_hi", AT(optics.defringe_purple_hue_hi),
           slider("optics.defringePurpleHueHi", "Purple Hue High", 10, 100, 70));
  b.number("defringe_green_amount", AT(optics.defringe_green_amount),
           slider("optics.defringeGreen", "Green Amount", 0, 20, 0));
  b.number("defringe_green_hue_lo", AT(optics.defringe_green_hue_lo),
           slider("optics.defringeGreenHueLo", "Green Hue Low", 0, 90, 40));
  b.number("defringe_green_hue_hi", AT(optics.defringe_green_hue_hi),
           slider("optics.defringeGreenHueHi", "Green Hue High", 10, 100, 60));
  b.number("distortion", AT(optics.distortion), slider("optics.distortion", "Distortion", -100, 100, 0));
  b.number("vignetting", AT(optics.vignetting), slider("optics.vignetting", "Vignetting", -100, 100, 0));
  b.number("vignetting_midpoint", AT(optics.vignetting_midpoint),
           slider("optics.vignettingMidpoint", "Midpoint", 0, 100, 50));
  b.number("ca_red", AT(optics.ca_red), slider("optics.caRed", "Red/Cyan Fringe", -100, 100, 0));
  b.number("ca_blue", AT(optics.ca_blue), slider("optics.caBlue", "Blue/Yellow Fringe", -100, 100, 0));

  b.in("geometry", G::geometry, S::geometry);
  b.enumeration("upright", AT(geometry.upright), upright_from_text);
  b.custom(
      "guides", AT(geometry.guides),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = write_guides(s.geometry); },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) { read_guides(r, k, s.geometry); });
  b.custom(
      "upright_transform", AT(geometry.upright_transform),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = write_transform(s.geometry); },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) { read_transform(r, k, s.geometry); });
  b.number("vertical", AT(geometry.vertical), slider("geometry.vertical", "Vertical", -100, 100, 0));
  b.number("horizontal", AT(geometry.horizontal), slider("geometry.horizontal", "Horizontal", -100, 100, 0));
  b.number("rotate", AT(geometry.rotate), slider("geometry.rotate", "Rotate", -10, 10, 0, 0.1, 1));
  b.number("aspect", AT(geometry.aspect), slider("geometry.aspect", "Aspect", -100, 100, 0));
  b.number("scale", AT(geometry.scale), slider("geometry.scale", "Scale", 50, 150, 100));
  b.number("offset_x", AT(geometry.offset_x), slider("geometry.offsetX", "Offset X", -100, 100, 0, 0.1, 1));
  b.number("offset_y", AT(geometry.offset_y), slider("geometry.offsetY", "Offset Y", -100, 100, 0, 0.1, 1));
  b.plain("constrain_crop", AT(geometry.constrain_crop));

  // Only the straighten angle of the crop belongs to the geometry section.
  // The crop and the orientation shape the kept geometry-corrected image.
  b.feeds_planes = true;
  // The crop rectangle has neither sliders nor a section, so switching off a section never touches
  // it.
  b.in("crop.geometry.rect", G::crop, std::nullopt);
  b.number("x0", AT(crop.rect.x0));
  b.number("y0", AT(crop.rect.y0));
  b.number("x1", AT(crop.rect.x1));
  b.number("y1", AT(crop.rect.y1));
  b.in("crop.geometry", G::crop, S::geometry);
  b.number("angle", AT(crop.angle), slider("crop.angle", "Straighten", -45, 45, 0, 0.01, 2));
  b.in("crop", G::crop, std::nullopt);
  b.custom(
      "aspect", AT(crop.aspect),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) {
        // Written as [w, h], or null while unset.
        o[k] = s.crop.aspect ? Json::array({(*s.crop.aspect)[0], (*s.crop.aspect)[1]}) : Json(nullptr);
      },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) { read_crop_aspect(r, k, s.crop); });
  b.plain("flip_h", AT(crop.flip_h));
  b.plain("flip_v", AT(crop.flip_v));
  b.in("", G::crop, std::nullopt);
  b.enumeration("orientation", AT(orientation), orientation_from_text);
  b.feeds_planes = false;

  // Masks and spots are kept as their own tools stored them.
  auto kept = [&](const char* key, std::vector<Json> DevelopSettings::*member) {
    b.custom(
        key, [member](auto& s) -> auto& { return s.*member; },
        [member](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) { o[k] = Json(s.*member); },
        [member](MemberReader& r, const std::string& k, DevelopSettings& s) {
          if (const Json* a = r.list(k.c_str())) (s.*member).assign(a->begin(), a->end());
        });
  };
  b.in("", G::masks, std::nullopt);
  kept("masks", &DevelopSettings::masks);
  b.in("", G::spots, std::nullopt);
  kept("spots", &DevelopSettings::spots);

  b.in("", G::redEye, S::redEye);
  b.custom(
      "red_eye", AT(red_eye),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) {
        Json a = Json::array();
        for (const auto& r : s.red_eye) a.push_back(write_red_eye(r));
        o[k] = std::move(a);
      },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) {
        s.red_eye = read_entries<RedEye>(r, k, read_red_eye);
      });

  b.in("lens_blur", G::lensBlur, std::nullopt);
  b.plain("enabled", AT(lens_blur.enabled));
  b.number("amount", AT(lens_blur.amount));
  b.number("focal_distance", AT(lens_blur.focal_distance));
  b.number("focal_range", AT(lens_blur.focal_range));

  b.in("enhance", G::detail, S::detail);
  b.number("denoise", AT(enhance.denoise), slider("enhance.denoise", "Amount", 0, 100, 0));
  b.custom(
      "denoise_on", AT(enhance.denoise_on),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm form) {
        // A set value is written as a bool. Unset is written as null in the full form and left out
        // otherwise.
        if (s.enhance.denoise_on) o[k] = *s.enhance.denoise_on;
        else if (form == JsonForm::full) o[k] = nullptr;
      },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) {
        // Sets the value only when read() reports a bool was read. Otherwise it stays unset.
        if (bool on = false; r.read(k.c_str(), on)) s.enhance.denoise_on = on;
      });
  b.plain("raw_details", AT(enhance.raw_details));
  b.plain("super_resolution", AT(enhance.super_resolution));

  b.in("calibration", G::calibration, S::calibration);
  b.number("shadows_tint", AT(calibration.shadows_tint),
           slider("calibration.shadowsTint", "Shadows Tint", -100, 100, 0));
  b.number("red_hue", AT(calibration.red_hue), slider("calibration.redHue", "Red Hue", -100, 100, 0));
  b.number("red_sat", AT(calibration.red_sat), slider("calibration.redSat", "Red Saturation", -100, 100, 0));
  b.number("green_hue", AT(calibration.green_hue), slider("calibration.greenHue", "Green Hue", -100, 100, 0));
  b.number("green_sat", AT(calibration.green_sat),
           slider("calibration.greenSat", "Green Saturation", -100, 100, 0));
  b.number("blue_hue", AT(calibration.blue_hue), slider("calibration.blueHue", "Blue Hue", -100, 100, 0));
  b.number("blue_sat", AT(calibration.blue_sat), slider("calibration.blueSat", "Blue Saturation", -100, 100, 0));

  // Disabled sections have neither group nor section, so switching off a section never hides this
  // list.
  b.in("", std::nullopt, std::nullopt);
  b.custom(
      "disabled_sections", AT(disabled_sections),
      [](const DevelopSettings& s, Json& o, const std::string& k, JsonForm) {
        Json a = Json::array();
        for (Section sec : s.disabled_sections) a.push_back(to_text(sec));
        o[k] = std::move(a);
      },
      [](MemberReader& r, const std::string& k, DevelopSettings& s) { read_sections(r, k, s.disabled_sections); });
  // Moves the rows out; the Builder is not used again.
  return std::move(b.fields);
}

#undef AT

// The panel shows the sliders by these id prefixes, the first that matches;
// within one prefix, in the record's order.
constexpr std::string_view kPanelOrder[] = {
    "profile.", "wb.",     "light.",   "hdr.",   "curve.",   "color.",   "mixer.",
    "bw.",      "grading.", "effects.", "vignette.", "grain.", "enhance.", "detail.",
    "optics.distortion", "optics.vignetting", "optics.", "geometry.", "calibration.", "crop."};

// The rank is the index of the first matching prefix in kPanelOrder, so the specific
// "optics.distortion" and "optics.vignetting" come before "optics.". For example,
// "optics.vignettingMidpoint" ranks 15 and "optics.profileDistortion" ranks 16. An id matching no
// prefix ranks after all of them.
size_t panel_rank(const std::string& id) {
  for (size_t i = 0; i < std::size(kPanelOrder); ++i)
    if (std::string_view(id).starts_with(kPanelOrder[i])) return i;
  return std::size(kPanelOrder);
}

}  // namespace

const std::vector<SettingsField>& settings_fields() {
  // A function-local static is built on first use with thread-safe initialisation, and it lives
  // for the rest of the program.
  static const std::vector<SettingsField> fields = build();
  return fields;
}

const std::vector<const SettingsField*>& control_fields() {
  // Holds pointers into the static table, which never changes, so they stay valid.
  static const std::vector<const SettingsField*> controls = [] {
    std::vector<const SettingsField*> out;
    for (const auto& f : settings_fields())
      if (f.control) out.push_back(&f);
    // The sort is stable, so sliders under one prefix keep the record's order. "enhance." sorts
    // before "detail." even though the record lists detail first.
    std::stable_sort(out.begin(), out.end(), [](const SettingsField* a, const SettingsField* b) {
      return panel_rank(a->control->id) < panel_rank(b->control->id);
    });
    return out;
  }();
  return controls;
}

}  // namespace pm::develop
