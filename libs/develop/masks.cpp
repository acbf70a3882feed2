/*
 * Reads and writes mask records as JSON. Each reader fills its value through a MemberReader, which
 * records faults against a member path in a shared ReadFaults. read_with wraps a record in such a
 * reader, and finish turns any recorded fault into a failed Result, so each public *_from_json
 * returns either the read value or the faults' error. Nesting runs masks → mask → components →
 * shape → strokes, with size limits and value ranges checked at every level. The to_json functions
 * write the same members back, and segmentation coverage travels as base64 text through encode_seg
 * and decode_seg.
 */
#include "develop/masks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>

#include "base/json_member.h"

namespace pm::develop {
namespace {

// Normalised points may lie a little outside the picture (a brush stroke
// running off the edge), never far: the limit keeps dab counts bounded.
constexpr double kCoordLimit = 4;

// Builds the expected-value text for range faults; %g keeps it short, so 0 and 100 read "a number
// 0..100".
std::string range_text(double lo, double hi) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "a number %g..%g", lo, hi);
  return buf;
}

// A number member within [lo, hi]; missing keeps `out`.
void number(MemberReader& r, const char* name, double& out, double lo, double hi) {
  // Starting from out means a missing member leaves the current value in place.
  double v = out;
  if (!r.read(name, v)) return;
  // Written as a negated range test so that NaN, which fails every comparison, is rejected too;
  // out keeps its old value on a fault.
  if (!(v >= lo && v <= hi)) return r.wrong(name, range_text(lo, hi).c_str());
  out = v;
}

// Coordinates may stray up to kCoordLimit either side, so -4..4 passes and infinities fail.
bool coord_ok(double v) { return std::isfinite(v) && std::abs(v) <= kCoordLimit; }

// A non-object, a missing or non-numeric coordinate, or one out of range all give the same fault
// and leave out untouched.
void object_point(MemberReader& r, const char* name, NormPoint& out) {
  const Json* v = r.get(name);
  if (!v) return;
  const Json* x = v->is_object() ? member(*v, "x") : nullptr;
  const Json* y = v->is_object() ? member(*v, "y") : nullptr;
  const auto nx = x ? as_number(*x) : std::nullopt, ny = y ? as_number(*y) : std::nullopt;
  if (!nx || !ny || !coord_ok(*nx) || !coord_ok(*ny)) return r.wrong(name, "a point {x, y} of numbers");
  out = {*nx, *ny};
}

// The [x, y] list form used for strokes and hints; anything but two in-range numbers gives
// nothing.
std::optional<NormPoint> pair_point(const Json& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  const auto x = as_number(v[0]), y = as_number(v[1]);
  if (!x || !y || !coord_ok(*x) || !coord_ok(*y)) return std::nullopt;
  return NormPoint{*x, *y};
}

void pair_points(MemberReader& r, const char* name, std::vector<NormPoint>& out, size_t limit) {
  const Json* list = r.list(name);
  if (!list) return;
  // The count is checked before any point is read, which bounds the work.
  if (list->size() > limit) return r.fault("`" + r.at(name) + "` has more than " + std::to_string(limit) + " points");
  // out is replaced only when the member is present; a bad point partway through leaves out
  // holding the points before it, alongside the fault.
  out.clear();
  out.reserve(list->size());
  for (const Json& v : *list) {
    auto p = pair_point(v);
    if (!p) return r.wrong(name, "a list of points [x, y]");
    out.push_back(*p);
  }
}

void text(MemberReader& r, const char* name, std::string& out) {
  std::string v;
  if (!r.read(name, v)) return;
  if (v.size() > kMaxMaskText) return r.fault("`" + r.at(name) + "` is longer than 1024 bytes");
  out = std::move(v);
}

void seg_member(MemberReader& r, const char* name, std::optional<SegMask>& out) {
  // An absent member leaves out as it was; a present one must be a complete segmentation.
  if (!r.get(name)) return;
  MemberReader s = r.object(name);
  if (s.failed()) return;
  SegMask seg;
  uint64_t side = 0;
  // side must be whole and within 1..kMaxSegSide; otherwise the fault stops out from being set
  // below, so the narrowed value goes nowhere.
  if (s.need("side", side) && (side == 0 || side > kMaxSegSide)) s.wrong("side", "a whole number 1..4096");
  seg.side = uint32_t(side);
  s.need("data", seg.data);
  if (const Json* rect = s.require("rect")) {
    // Yields a number only when rect is an object holding that member as a number.
    const auto num = [&](const char* n) -> std::optional<double> {
      const Json* v = rect->is_object() ? member(*rect, n) : nullptr;
      return v ? as_number(*v) : std::nullopt;
    };
    const auto x = num("x"), y = num("y"), w = num("w"), h = num("h");
    // x and y follow the coordinate limit, while w and h must be positive and at most kCoordLimit;
    // the positive test also rejects NaN.
    if (!x || !y || !w || !h || !coord_ok(*x) || !coord_ok(*y) || !(*w > 0 && *w <= kCoordLimit) ||
        !(*h > 0 && *h <= kCoordLimit))
      s.wrong("rect", "a rectangle {x, y, w, h} with positive w and h");
    else
      seg.x = *x, seg.y = *y, seg.w = *w, seg.h = *h;
  }
  // Decoding is attempted only once side, data and rect have all read cleanly.
  if (s.failed()) return;
  // Decoding checks that data holds exactly side × side samples; the decoded bytes are thrown away
  // and only the text is kept.
  if (auto decoded = decode_seg(seg); !decoded) return s.fault("`" + s.at("data") + "`: " + decoded.error().text);
  out = std::move(seg);
}

void read_stroke(MemberReader& r, BrushStroke& s) {
  // Points come first because the pressure check further down compares against their count.
  pair_points(r, "points", s.points, kMaxStrokePoints);
  // A present but empty list is a fault: a stroke needs at least one point.
  if (!r.failed() && s.points.empty() && r.require("points")) r.fault("a brush stroke needs at least one point");
  number(r, "size", s.size, 0, 1);
  number(r, "feather", s.feather, 0, 100);
  number(r, "flow", s.flow, 0, 100);
  number(r, "density", s.density, 0, 100);
  r.read("erase", s.erase);
  r.read("auto_mask", s.auto_mask);
  // Pressure is optional; every entry must be a number 0..1, and the list may be no longer than
  // kMaxStrokePoints.
  if (const Json* p = r.get("pressure")) {
    bool ok = p->is_array() && p->size() <= kMaxStrokePoints;
    if (ok) {
      s.pressure.clear();
      for (const Json& v : *p) {
        const auto x = as_number(v);
        if (!x || *x < 0 || *x > 1) {
          ok = false;
          break;
        }
        s.pressure.push_back(*x);
      }
    }
    if (!ok) return r.fault("pressure must be a list of numbers 0..1");
    // Fewer pressures than points are accepted, while more are a fault, reported only if nothing
    // failed earlier.
    if (s.pressure.size() > s.points.size() && !r.failed()) r.fault("pressure has more values than points");
  }
}

// When the record isn't an object, the fault is recorded at once and fill never runs, so the
// default T comes back and finish discards it.
template <class T>
T read_with(const Json& j, const std::string& where, ReadFaults& faults, void (*fill)(MemberReader&, T&)) {
  MemberReader r(j, faults, where);
  if (!j.is_object()) r.fault((where.empty() ? std::string("the record") : "`" + where + "`") + " must be an object");
  T out{};
  if (!faults.failed()) fill(r, out);
  return out;
}

void read_shape(MemberReader& r, MaskShape& out) {
  std::string kind;
  // kind decides which alternative of the shape variant is built; a missing kind ends the read.
  if (!r.need("kind", kind)) return;
  if (kind == "brush") {
    BrushShape b;
    if (const Json* list = r.list("strokes")) {
      // The stroke count is bounded before reading, and the loop stops at the first stroke that
      // faults.
      if (list->size() > kMaxStrokes) return r.fault("a brush holds at most 100000 strokes");
      size_t points = 0;
      b.strokes.reserve(list->size());
      for (size_t i = 0; i < list->size() && !r.failed(); ++i) {
        // Each stroke gets its own reader sharing the same faults, with its index appended to this
        // reader's path for "strokes".
        MemberReader s((*list)[i], r.faults(), r.at("strokes") + "[" + std::to_string(i) + "]");
        BrushStroke stroke;
        read_stroke(s, stroke);
        // Points are summed over the strokes as they are read, so the whole brush is bounded, not
        // just each stroke.
        points += stroke.points.size();
        if (points > kMaxMaskPoints) return r.fault("a brush holds at most 4000000 points over all its strokes");
        b.strokes.push_back(std::move(stroke));
      }
    }
    out = std::move(b);
  } else if (kind == "linear") {
    LinearShape s;
    object_point(r, "start", s.start);
    object_point(r, "end", s.end);
    out = s;
  } else if (kind == "radial") {
    RadialShape s;
    object_point(r, "center", s.center);
    number(r, "rx", s.rx, 0, kCoordLimit);
    number(r, "ry", s.ry, 0, kCoordLimit);
    number(r, "angle", s.angle, -1e6, 1e6);  // any turn, as imported records may give
    number(r, "feather", s.feather, 0, 100);
    r.read("invert", s.invert);
    out = s;
  } else if (kind == "colorRange") {
    ColorRangeShape s;
    if (const Json* list = r.list("samples")) {
      if (list->size() > kMaxColorSamples) return r.fault("a colour range holds at most 5 samples");
      // Each sample is a triple of numbers within ±4; the first bad one faults the whole list.
      for (const Json& v : *list) {
        std::array<double, 3> lab{};
        bool ok = v.is_array() && v.size() == 3;
        for (size_t i = 0; ok && i < 3; ++i) {
          const auto x = as_number(v[i]);
          ok = x && std::abs(*x) <= 4;
          if (ok) lab[i] = *x;
        }
        if (!ok) return r.wrong("samples", "a list of Oklab colours [L, a, b]");
        s.samples.push_back(lab);
      }
    }
    number(r, "refine", s.refine, 0, 100);
    out = std::move(s);
  } else if (kind == "luminanceRange") {
    LuminanceRangeShape s;
    number(r, "lo", s.lo, 0, 1);
    number(r, "hi", s.hi, 0, 1);
    number(r, "lo_feather", s.lo_feather, 0, 1);
    number(r, "hi_feather", s.hi_feather, 0, 1);
    out = s;
  } else if (kind == "depthRange") {
    DepthRangeShape s;
    number(r, "lo", s.lo, 0, 1);
    number(r, "hi", s.hi, 0, 1);
    number(r, "feather", s.feather, 0, 1);
    out = s;
  } else if (kind == "subject") {
    out = SubjectShape{};
  } else if (kind == "sky") {
    out = SkyShape{};
  } else if (kind == "background") {
    out = BackgroundShape{};
  } else if (kind == "object") {
    ObjectShape s;
    pair_points(r, "hint", s.hint, kMaxHintPoints);
    pair_points(r, "exclude", s.exclude, kMaxHintPoints);
    seg_member(r, "seg", s.seg);
    seg_member(r, "detail", s.detail);
    number(r, "edge", s.edge, 0, 100);
    out = std::move(s);
  } else if (kind == "prompt") {
    PromptShape s;
    text(r, "text", s.text);
    seg_member(r, "seg", s.seg);
    seg_member(r, "detail", s.detail);
    number(r, "edge", s.edge, 0, 100);
    out = std::move(s);
  } else if (kind == "people") {
    PeopleShape s;
    // person stays unset when absent; when present it is set, even to an empty text.
    if (r.get("person")) {
      std::string p;
      text(r, "person", p);
      s.person = p;
    }
    r.read("parts", s.parts);
    if (s.parts.size() > 64) r.fault("`" + r.at("parts") + "` has more than 64 names");
    out = std::move(s);
  } else if (kind == "landscape") {
    LandscapeShape s;
    text(r, "class", s.cls);
    out = std::move(s);
  } else {
    // The kind is written as a JSON string in the message, so odd characters in it come out quoted
    // and escaped.
    r.fault("unknown mask kind " + dump_compact(Json(kind)));
  }
}

void read_component(MemberReader& r, MaskComponent& c) {
  // name is optional and stays unset when absent, which differs from an empty name.
  if (r.get("name")) {
    std::string n;
    text(r, "name", n);
    c.name = n;
  }
  // op must be one of add, subtract or intersect; when absent the component keeps its default op.
  r.enumeration("op", c.op, op_from_name);
  r.read("invert", c.invert);
  // shape is required, and nothing is read from it once a fault is on record.
  if (!r.require("shape") || r.failed()) return;
  MemberReader s = r.object("shape");
  if (!r.failed()) read_shape(s, c.shape);
}

void read_mask(MemberReader& r, Mask& m) {
  // id is required, and any value above 0xffffffff or rejected by as_u64 is a fault.
  if (const Json* id = r.require("id")) {
    const auto v = mask_id_of(*id);
    if (!v) return r.fault(std::string(kMaskIdText));
    m.id = *v;
  }
  text(r, "name", m.name);
  r.read("visible", m.visible);
  r.read("invert", m.invert);
  number(r, "refine", m.refine, 0, 100);
  // Later members are skipped once a fault is on record.
  if (r.failed()) return;
  if (const Json* a = r.get("adjust")) {
    // adjust is read onto default sliders, not onto m.adjust, and its fault text is prefixed with
    // this member's path.
    auto adj = local_adjustments_from_json(*a);
    if (!adj) return r.fault("`" + r.at("adjust") + "`: " + adj.error().text);
    m.adjust = adj.value();
  }
  // components must be present, a list, non-empty and no longer than kMaxComponents.
  const Json* list = r.require("components") ? r.list("components") : nullptr;
  if (!list) return;
  if (list->empty()) return r.fault("a mask needs at least one component");
  if (list->size() > kMaxComponents) return r.fault("a mask holds at most 64 components");
  // Components are read in order, stopping at the first one that faults.
  for (size_t i = 0; i < list->size() && !r.failed(); ++i) {
    MemberReader c((*list)[i], r.faults(), r.at("components") + "[" + std::to_string(i) + "]");
    MaskComponent comp;
    read_component(c, comp);
    m.components.push_back(std::move(comp));
  }
}

template <class T>
Result<T> finish(const T& value, const ReadFaults& faults) {
  if (auto st = faults.status(); !st) return st.error();
  return value;
}

// The base64 alphabet: a character's position is its six-bit value.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::optional<uint32_t> mask_id_of(const Json& j) {
  const auto v = as_u64(j);
  if (!v || *v > 0xffffffffull) return std::nullopt;
  return uint32_t(*v);
}

Result<std::vector<uint8_t>> decode_seg(const SegMask& seg) {
  if (seg.side == 0 || seg.side > kMaxSegSide) return fail("the segmentation's side must be 1..4096");
  // want is side² bytes; side is at most kMaxSegSide, so the product fits size_t.
  const size_t want = size_t(seg.side) * seg.side;
  // The length must be that of padded base64 for want bytes, 4 characters per 3 bytes rounded up.
  // With side 2, want is 4, so (4 + 2) / 3 × 4 = 8 characters.
  if (seg.data.size() != (want + 2) / 3 * 4) return fail("the segmentation's data does not hold side × side samples");
  std::vector<uint8_t> out;
  // Leaves room for the up to two extra bytes that a tail without padding decodes to, before the
  // resize below.
  out.reserve(want + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < seg.data.size(); ++i) {
    const char ch = seg.data[i];
    // '=' may stand only in the last two places, and it adds no bits.
    if (ch == '=') {
      if (i + 2 < seg.data.size()) return fail("the segmentation's data is not base64");
      continue;
    }
    const char* at = std::find(kB64, kB64 + 64, ch);
    if (at == kB64 + 64) return fail("the segmentation's data is not base64");
    // Each character adds six bits, and once eight or more are held, the top eight come out as a
    // byte. Six non-padding characters give 36 bits: four bytes and four spare bits.
    acc = (acc << 6) | uint32_t(at - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  // Too few bytes means padding stood where samples belong.
  if (out.size() < want) return fail("the segmentation's data does not hold side × side samples");
  // Drops the extra bytes that a tail without padding decodes to.
  out.resize(want);
  return out;
}

// Packs three coverage bytes into 24 bits and writes four six-bit indices, padding a short final
// group with '='. Coverage {255} gives n = 0xFF0000, indices 63 and 48, so "/w==".
SegMask encode_seg(uint32_t side, const std::vector<uint8_t>& coverage, double x, double y, double w, double h) {
  SegMask s{side, {}, x, y, w, h};
  for (size_t i = 0; i < coverage.size(); i += 3) {
    const uint32_t n = uint32_t(coverage[i]) << 16 | (i + 1 < coverage.size() ? uint32_t(coverage[i + 1]) << 8 : 0) |
                       (i + 2 < coverage.size() ? coverage[i + 2] : 0);
    s.data += kB64[n >> 18 & 63];
    s.data += kB64[n >> 12 & 63];
    s.data += i + 1 < coverage.size() ? kB64[n >> 6 & 63] : '=';
    s.data += i + 2 < coverage.size() ? kB64[n & 63] : '=';
  }
  return s;
}

// Listed in the order of MaskShape's alternatives, since shape_kind indexes by the active
// alternative; the assertion checks only the count.
constexpr std::string_view kShapeKinds[] = {"brush",      "linear",  "radial", "colorRange", "luminanceRange",
                                            "depthRange", "subject", "sky",    "background", "object",
                                            "prompt",     "people",  "landscape"};
static_assert(std::size(kShapeKinds) == std::variant_size_v<MaskShape>);

std::string_view shape_kind(const MaskShape& s) { return kShapeKinds[s.index()]; }

bool is_shape_kind(std::string_view kind) {
  return std::find(std::begin(kShapeKinds), std::end(kShapeKinds), kind) != std::end(kShapeKinds);
}

std::string_view op_name(MaskOp op) {
  switch (op) {
    case MaskOp::add: return "add";
    case MaskOp::subtract: return "subtract";
    case MaskOp::intersect: return "intersect";
  }
  // Reached only for a value outside the three named ops.
  return "add";
}

std::optional<MaskOp> op_from_name(std::string_view name) {
  // Reverses op_name by trying each op, so the two always agree.
  for (MaskOp op : {MaskOp::add, MaskOp::subtract, MaskOp::intersect})
    if (op_name(op) == name) return op;
  return std::nullopt;
}

Json to_json(const NormPoint& p) { return Json{{"x", p.x}, {"y", p.y}}; }

namespace {
// Writes points as [x, y] pairs, the list form pair_points reads back; single points use {x, y}
// objects instead.
Json pairs(const std::vector<NormPoint>& points) {
  Json out = Json::array();
  for (const NormPoint& p : points) out.push_back(Json::array({p.x, p.y}));
  return out;
}
}  // namespace

Json to_json(const BrushStroke& s) {
  Json j{{"points", pairs(s.points)}, {"size", s.size},   {"feather", s.feather},     {"flow", s.flow},
         {"density", s.density},      {"erase", s.erase}, {"auto_mask", s.auto_mask}};
  // Pressure is written only when present, matching the reader, which treats it as optional.
  if (!s.pressure.empty()) j["pressure"] = s.pressure;
  return j;
}

Json to_json(const SegMask& s) {
  return Json{{"side", s.side}, {"data", s.data}, {"rect", Json{{"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h}}}};
}

Json to_json(const MaskShape& shape) {
  // kind is written first and picks the alternative when read back; subject, sky and background
  // write nothing else.
  Json j{{"kind", std::string(shape_kind(shape))}};
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, BrushShape>) {
          Json list = Json::array();
          for (const BrushStroke& st : s.strokes) list.push_back(to_json(st));
          j["strokes"] = std::move(list);
        } else if constexpr (std::is_same_v<T, LinearShape>) {
          j["start"] = to_json(s.start);
          j["end"] = to_json(s.end);
        } else if constexpr (std::is_same_v<T, RadialShape>) {
          j["center"] = to_json(s.center);
          j["rx"] = s.rx, j["ry"] = s.ry, j["angle"] = s.angle, j["feather"] = s.feather, j["invert"] = s.invert;
        } else if constexpr (std::is_same_v<T, ColorRangeShape>) {
          j["samples"] = s.samples;
          j["refine"] = s.refine;
        } else if constexpr (std::is_same_v<T, LuminanceRangeShape>) {
          j["lo"] = s.lo, j["hi"] = s.hi, j["lo_feather"] = s.lo_feather, j["hi_feather"] = s.hi_feather;
        } else if constexpr (std::is_same_v<T, DepthRangeShape>) {
          j["lo"] = s.lo, j["hi"] = s.hi, j["feather"] = s.feather;
        } else if constexpr (std::is_same_v<T, ObjectShape> || std::is_same_v<T, PromptShape>) {
          if constexpr (std::is_same_v<T, ObjectShape>) {
            j["hint"] = pairs(s.hint);
            if (!s.exclude.empty()) j["exclude"] = pairs(s.exclude);
          } else {
            j["text"] = s.text;
          }
          if (s.seg) j["seg"] = to_json(*s.seg);
          if (s.detail) j["detail"] = to_json(*s.detail);
          j["edge"] = s.edge;
        } else if constexpr (std::is_same_v<T, PeopleShape>) {
          if (s.person) j["person"] = *s.person;
          j["parts"] = s.parts;
        } else if constexpr (std::is_same_v<T, LandscapeShape>) {
          j["class"] = s.cls;
        }
      },
      shape);
  return j;
}

Json to_json(const MaskComponent& c) {
  Json j = Json::object();
  // An unset name is left out rather than written as null.
  if (c.name) j["name"] = *c.name;
  j["op"] = std::string(op_name(c.op));
  j["invert"] = c.invert;
  j["shape"] = to_json(c.shape);
  return j;
}

Json to_json(const Mask& m) {
  Json comps = Json::array();
  for (const MaskComponent& c : m.components) comps.push_back(to_json(c));
  return Json{{"id", m.id},
              {"name", m.name},
              {"visible", m.visible},
              {"invert", m.invert},
              {"components", std::move(comps)},
              {"adjust", to_json(m.adjust)},
              {"refine", m.refine}};
}

Result<BrushStroke> stroke_from_json(const Json& j, const std::string& where) {
  // Each public reader starts its own ReadFaults, and where is the path its messages name, empty
  // meaning the record itself.
  ReadFaults f = ReadFaults::strict();
  return finish(read_with<BrushStroke>(j, where, f, read_stroke), f);
}

Result<MaskShape> shape_from_json(const Json& j, const std::string& where) {
  ReadFaults f = ReadFaults::strict();
  return finish(read_with<MaskShape>(j, where, f, read_shape), f);
}

Result<MaskComponent> component_from_json(const Json& j, const std::string& where) {
  ReadFaults f = ReadFaults::strict();
  return finish(read_with<MaskComponent>(j, where, f, read_component), f);
}

Result<Mask> mask_from_json(const Json& j, const std::string& where) {
  ReadFaults f = ReadFaults::strict();
  return finish(read_with<Mask>(j, where, f, read_mask), f);
}

Result<std::vector<Mask>> masks_from_json(const std::vector<Json>& list) {
  // The mask count is checked before any mask is read.
  if (list.size() > kMaxMasks) return fail("a photo holds at most 512 masks");
  std::vector<Mask> out;
  out.reserve(list.size());
  std::set<uint32_t> ids;
  for (size_t i = 0; i < list.size(); ++i) {
    // Each mask's faults name its place, as in masks[2], and the first failing mask ends the read.
    auto m = mask_from_json(list[i], "masks[" + std::to_string(i) + "]");
    if (!m) return m.error();
    // ids must be unique across the list; the first repeat fails.
    if (!ids.insert(m->id).second) return fail("two masks share the id " + std::to_string(m->id));
    out.push_back(std::move(m.value()));
  }
  return out;
}

std::vector<Json> masks_to_json(const std::vector<Mask>& masks) {
  std::vector<Json> out;
  out.reserve(masks.size());
  for (const Mask& m : masks) out.push_back(to_json(m));
  return out;
}

}  // namespace pm::develop
