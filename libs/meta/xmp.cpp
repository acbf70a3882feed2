// XMP packets into the metadata record; properties are matched by namespace URI.
#include <cmath>
#include <cstdlib>
#include <map>

#include "meta/metadata.h"
#include "meta/xml_tree.h"
#include "meta/xmp_namespaces.h"

namespace pm::meta {
namespace {

// A property: an attribute value, or an element with its structure.
struct Prop {
  // Null when the property came from an attribute, whose text is then held in value.
  const XmlNode* element = nullptr;
  std::string value;
};

std::string trim(std::string_view s) {
  const char* blank = " \t\r\n";
  size_t b = s.find_first_not_of(blank);
  if (b == std::string::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(blank) - b + 1));
}

bool is(const XmlNode& n, const char* ns, std::string_view name) { return n.ns == ns && n.name == name; }

const XmlNode* child(const XmlNode& n, const char* ns, std::string_view name) {
  for (const XmlNode& c : n.children)
    if (is(c, ns, name)) return &c;
  return nullptr;
}

// The items of an rdf:Alt, rdf:Seq or rdf:Bag inside `n`, when it holds one.
const XmlNode* container(const XmlNode& n) {
  // The kinds are checked in the order Alt, Seq, Bag, and the first one found is used.
  for (const char* kind : {"Alt", "Seq", "Bag"})
    if (const XmlNode* c = child(n, ns::kRdf, kind)) return c;
  return nullptr;
}

// Attribute values are trimmed, and an rdf:resource value is returned as stored. In a container
// the x-default item wins over the first rdf:li, so Alt items de "Hallo" and x-default "Hello"
// give "Hello". A container with no rdf:li gives nothing.
std::optional<std::string> simple(const Prop& p) {
  if (!p.element) return trim(p.value);
  const XmlNode& e = *p.element;
  if (const std::string* r = attribute(e, ns::kRdf, "resource")) return *r;
  if (const XmlNode* list = container(e)) {
    const XmlNode* first = nullptr;
    for (const XmlNode& li : list->children) {
      if (!is(li, ns::kRdf, "li")) continue;
      if (!first) first = &li;
      const std::string* lang = attribute(li, ns::kXml, "lang");
      if (lang && *lang == "x-default") return trim(li.text);
    }
    if (first) return trim(first->text);
    return std::nullopt;
  }
  return trim(e.text);
}

// Items are trimmed and empty ones are dropped. Without a container, the simple value becomes a
// one-item list, or an empty list when it is blank.
std::vector<std::string> list(const Prop& p) {
  std::vector<std::string> out;
  if (p.element)
    if (const XmlNode* c = container(*p.element)) {
      for (const XmlNode& li : c->children)
        if (is(li, ns::kRdf, "li")) {
          std::string v = trim(li.text);
          if (!v.empty()) out.push_back(v);
        }
      return out;
    }
  if (auto v = simple(p); v && !v->empty()) out.push_back(*v);
  return out;
}

// Fields of a struct value: attributes of the node or of an inner
// rdf:Description, or child elements (rdf:parseType="Resource" or nested).
std::optional<Prop> field(const XmlNode& n, const char* fns, std::string_view name) {
  if (const std::string* a = attribute(n, fns, name)) return Prop{nullptr, *a};
  if (const XmlNode* c = child(n, fns, name)) return Prop{c, {}};
  if (const XmlNode* d = child(n, ns::kRdf, "Description")) return field(*d, fns, name);
  return std::nullopt;
}

// Takes a decimal or a rational: "1/250" gives 0.004. A missing or zero denominator, trailing text
// or a non-finite result gives nothing.
std::optional<double> number(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) return std::nullopt;
  if (*end == '/') {
    const char* den_start = end + 1;
    double den = std::strtod(den_start, &end);
    if (end == den_start || den == 0) return std::nullopt;
    v /= den;
  }
  if (*end != 0 || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "48,51.6N" or "48,51,36N" as signed degrees.
std::optional<double> coordinate(std::string_view s, char negative) {
  // The last character is the hemisphere and is compared upper-cased, so "48,51.6s" with 'S' gives
  // -48.86. The rest must split on commas into one to three numbers, so an empty part such as in
  // "48,,N" fails.
  std::string t = trim(s);
  if (t.size() < 2) return std::nullopt;
  char hemisphere = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
  t.pop_back();
  std::vector<double> parts;
  size_t start = 0;
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    auto v = number(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!v) return std::nullopt;
    parts.push_back(*v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  double d = parts[0] + (parts.size() > 1 ? parts[1] / 60 : 0) + (parts.size() > 2 ? parts[2] / 3600 : 0);
  return hemisphere == negative ? -d : d;
}

// The first ten characters are the date. The zone is searched for only after the date, so the
// date's dashes are never mistaken for a minus sign. "14:30+01:00" gives clock 14:30:00 and zone
// +01:00, and a date alone means midnight.
std::optional<CaptureTime> iso_time(std::string_view s) {
  std::string t = trim(s);
  if (t.size() < 10) return std::nullopt;
  std::string date = t.substr(0, 10), rest = t.size() > 11 ? t.substr(11) : "";
  std::string clock = "00:00:00", fraction, zone;
  if (!rest.empty()) {
    size_t z = rest.find_first_of("Z+-");
    if (z != std::string::npos) zone = rest.substr(z), rest = rest.substr(0, z);
    size_t dot = rest.find('.');
    if (dot != std::string::npos) fraction = rest.substr(dot + 1), rest = rest.substr(0, dot);
    clock = rest.size() == 5 ? rest + ":00" : rest;
  }
  auto time = parse_exif_datetime(date + " " + clock);
  if (!time) return std::nullopt;
  if (!fraction.empty()) apply_subseconds(*time, fraction);
  if (!zone.empty()) time->utc_offset_minutes = parse_offset(zone);
  time->source = CaptureSource::Xmp;
  return time;
}

// A packet followed by its joined extended part is two XML documents: read
// them as the children of one synthetic root (without their XML declarations).
Result<XmlNode> parse_documents(std::string_view packet) {
  // Only a packet that fails to parse as a single document has its XML declarations cut out and
  // its pieces wrapped. If the wrapped text fails too, the first error is returned.
  auto tree = parse_xml(packet);
  if (tree) return tree;
  std::string joined = "<pm-xmp-documents>";
  for (size_t pos = 0; pos < packet.size();) {
    size_t decl = packet.find("<?xml", pos);
    if (decl == std::string_view::npos) {
      joined.append(packet.substr(pos));
      break;
    }
    joined.append(packet.substr(pos, decl - pos));
    size_t end = packet.find("?>", decl);
    pos = end == std::string_view::npos ? packet.size() : end + 2;
  }
  joined += "</pm-xmp-documents>";
  auto wrapped = parse_xml(joined);
  if (wrapped) return wrapped;
  return tree.error();
}

}  // namespace

Result<PhotoMetadata> parse_xmp(std::string_view packet) {
  auto tree = parse_documents(packet);
  if (!tree) return fail("XMP is not well-formed XML: " + tree.error().text);

  // Every property of every rdf:Description, the first occurrence winning.
  std::map<std::string, Prop> props;
  auto key = [](std::string_view ns_uri, std::string_view name) { return std::string(ns_uri) + " " + std::string(name); };
  // Children are pushed in reverse so they are visited in document order, which lets emplace keep
  // the first occurrence. The children of an rdf:Description are taken as properties and are not
  // searched for further Descriptions.
  std::vector<const XmlNode*> todo{&tree.value()};
  while (!todo.empty()) {
    const XmlNode* n = todo.back();
    todo.pop_back();
    if (is(*n, ns::kRdf, "Description")) {
      for (const auto& [k, v] : n->attributes)
        if (k.rfind(ns::kRdf, 0) != 0 && k.rfind(ns::kXml, 0) != 0 && k.find(' ') != std::string::npos)
          props.emplace(k, Prop{nullptr, v});
      for (const XmlNode& c : n->children) props.emplace(key(c.ns, c.name), Prop{&c, {}});
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(&*it);
  }
  auto get = [&](const char* ns_uri, const char* name) -> const Prop* {
    auto it = props.find(key(ns_uri, name));
    return it == props.end() ? nullptr : &it->second;
  };
  // A blank value yields nothing, just like a missing property.
  auto text = [&](const char* ns_uri, const char* name) -> std::optional<std::string> {
    const Prop* p = get(ns_uri, name);
    if (!p) return std::nullopt;
    auto v = simple(*p);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  auto num = [&](const char* ns_uri, const char* name) -> std::optional<double> {
    auto t = text(ns_uri, name);
    return t ? number(*t) : std::nullopt;
  };
  // Values outside 0 to 65535 give nothing, and the cast truncates fractions, so 3.9 gives 3; u32
  // below works the same way.
  auto u16 = [&](const char* ns_uri, const char* name) -> std::optional<uint16_t> {
    auto v = num(ns_uri, name);
    if (!v || *v < 0 || *v > 65535) return std::nullopt;
    return static_cast<uint16_t>(*v);
  };
  auto u32 = [&](std::optional<double> v) -> std::optional<uint32_t> {
    if (!v || *v < 0 || *v > 4294967295.0) return std::nullopt;
    return static_cast<uint32_t>(*v);
  };

  PhotoMetadata m;
  m.make = text(ns::kTiff, "Make");
  m.model = text(ns::kTiff, "Model");
  if (auto o = u16(ns::kTiff, "Orientation"); o && *o >= 1 && *o <= 8) m.orientation = o;
  m.width = u32(num(ns::kTiff, "ImageWidth"));
  if (!m.width) m.width = u32(num(ns::kExif, "PixelXDimension"));
  m.height = u32(num(ns::kTiff, "ImageLength"));
  if (!m.height) m.height = u32(num(ns::kExif, "PixelYDimension"));
  m.software = text(ns::kXmp, "CreatorTool");
  // The rating must lie between -1 and 5 and is then rounded to the nearest integer, so 4.6 gives
  // 5.
  if (auto r = num(ns::kXmp, "Rating"); r && *r >= -1 && *r <= 5) m.rating = static_cast<int>(std::lround(*r));
  m.label = text(ns::kXmp, "Label");
  // The sources are in priority order. A value that fails to parse falls through to the next
  // source.
  for (auto [ns_uri, name] : {std::pair{ns::kExif, "DateTimeOriginal"}, std::pair{ns::kPhotoshop, "DateCreated"},
                              std::pair{ns::kXmp, "CreateDate"}}) {
    if (auto t = text(ns_uri, name))
      if (auto time = iso_time(*t)) {
        m.capture_time = time;
        break;
      }
  }
  m.exposure_time = num(ns::kExif, "ExposureTime");
  m.f_number = num(ns::kExif, "FNumber");
  m.focal_length = num(ns::kExif, "FocalLength");
  m.focal_length_35mm = num(ns::kExif, "FocalLengthIn35mmFilm");
  if (auto b = num(ns::kExif, "ExposureBiasValue"); b && std::abs(*b) < 100) m.exposure_bias = b;
  m.exposure_program = u16(ns::kExif, "ExposureProgram");
  m.metering_mode = u16(ns::kExif, "MeteringMode");
  m.white_balance = u16(ns::kExif, "WhiteBalance");
  m.iso = u32(num(ns::kExif, "ISOSpeedRatings"));
  if (!m.iso) m.iso = u32(num(ns::kExifEx, "PhotographicSensitivity"));
  // Only the Fired field of the Flash struct is read: "True" or "true" means fired, and any other
  // text means not fired. A Flash given as an attribute leaves flash Unknown.
  if (const Prop* flash = get(ns::kExif, "Flash"); flash && flash->element)
    if (auto fired = field(*flash->element, ns::kExif, "Fired"))
      if (auto v = simple(*fired)) m.flash = (*v == "True" || *v == "true") ? Flash::Fired : Flash::NotFired;
  m.body_serial = text(ns::kExifEx, "BodySerialNumber");
  if (!m.body_serial) m.body_serial = text(ns::kAux, "SerialNumber");
  m.lens_make = text(ns::kExifEx, "LensMake");
  m.lens_model = text(ns::kExifEx, "LensModel");
  if (!m.lens_model) m.lens_model = text(ns::kAux, "Lens");
  m.lens_serial = text(ns::kExifEx, "LensSerialNumber");
  if (!m.lens_serial) m.lens_serial = text(ns::kAux, "LensSerialNumber");
  // The lens range needs exactly four items, each parsing as a number (rationals included), with a
  // positive first one.
  if (const Prop* spec = get(ns::kExifEx, "LensSpecification")) {
    auto items = list(*spec);
    if (items.size() == 4) {
      auto a = number(items[0]), b = number(items[1]), c = number(items[2]), d = number(items[3]);
      if (a && b && c && d && *a > 0) m.lens_specification = LensSpecification{*a, *b, *c, *d};
    }
  }
  m.title = text(ns::kDc, "title");
  m.description = text(ns::kDc, "description");
  m.alt_text = text(ns::kIptcCore, "AltTextAccessibility");
  m.extended_description = text(ns::kIptcCore, "ExtDescrAccessibility");
  if (const Prop* c = get(ns::kDc, "creator")) m.creator = list(*c);
  m.copyright = text(ns::kDc, "rights");
  if (auto marked = text(ns::kXmpRights, "Marked")) {
    if (*marked == "True" || *marked == "true") m.copyright_marked = true;
    else if (*marked == "False" || *marked == "false") m.copyright_marked = false;
  }
  m.usage_terms = text(ns::kXmpRights, "UsageTerms");
  m.web_statement = text(ns::kXmpRights, "WebStatement");
  m.location = text(ns::kIptcCore, "Location");
  m.city = text(ns::kPhotoshop, "City");
  m.state = text(ns::kPhotoshop, "State");
  m.country = text(ns::kPhotoshop, "Country");
  if (const Prop* s = get(ns::kDc, "subject")) m.keywords = list(*s);
  if (const Prop* h = get(ns::kLr, "hierarchicalSubject")) m.hierarchical_keywords = list(*h);

  // Both coordinates must parse and lie within ±90 and ±180 degrees. An altitude reference of
  // exactly "1" negates the altitude.
  auto lat = text(ns::kExif, "GPSLatitude"), lon = text(ns::kExif, "GPSLongitude");
  if (lat && lon) {
    auto la = coordinate(*lat, 'S'), lo = coordinate(*lon, 'W');
    if (la && lo && std::abs(*la) <= 90 && std::abs(*lo) <= 180) {
      Gps g{*la, *lo, std::nullopt};
      if (auto alt = num(ns::kExif, "GPSAltitude"))
        g.altitude = text(ns::kExif, "GPSAltitudeRef") == "1" ? -*alt : *alt;
      m.gps = g;
    }
  }

  // The dimensions the regions refer to are read once and copied into every region.
  if (const Prop* regions = get(ns::kMwgRs, "Regions"); regions && regions->element) {
    const XmlNode& r = *regions->element;
    std::optional<double> applied_w, applied_h;
    if (auto dims = field(r, ns::kMwgRs, "AppliedToDimensions"); dims && dims->element) {
      if (auto w = field(*dims->element, ns::kStDim, "w")) applied_w = number(simple(*w).value_or(""));
      if (auto h = field(*dims->element, ns::kStDim, "h")) applied_h = number(simple(*h).value_or(""));
    }
    if (auto region_list = field(r, ns::kMwgRs, "RegionList"); region_list && region_list->element)
      if (const XmlNode* bag = container(*region_list->element))
        for (const XmlNode& li : bag->children) {
          if (!is(li, ns::kRdf, "li")) continue;
          Region region;
          region.applied_width = applied_w;
          region.applied_height = applied_h;
          // A missing field or value reads as an empty string, which number rejects.
          auto str = [&](const XmlNode& n, const char* fns, const char* name) {
            auto f = field(n, fns, name);
            return f ? simple(*f).value_or("") : std::string();
          };
          auto area = field(li, ns::kMwgRs, "Area");
          // A region is kept only when its Area gives all four of x, y, w and h as numbers.
          // Rotation, type, name and description are optional.
          if (!area || !area->element) continue;
          auto x = number(str(*area->element, ns::kStArea, "x")), y = number(str(*area->element, ns::kStArea, "y"));
          auto w = number(str(*area->element, ns::kStArea, "w")), h = number(str(*area->element, ns::kStArea, "h"));
          if (!x || !y || !w || !h) continue;
          region.x = *x, region.y = *y, region.w = *w, region.h = *h;
          region.rotation = number(str(li, ns::kMwgRs, "Rotation"));
          region.type = str(li, ns::kMwgRs, "Type");
          region.name = str(li, ns::kMwgRs, "Name");
          region.description = str(li, ns::kMwgRs, "Description");
          m.regions.push_back(std::move(region));
        }
  }
  m.pm_settings = text(ns::kPm, "settings");
  return m;
}

}  // namespace pm::meta
