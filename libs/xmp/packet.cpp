/*
 * Writes the XMP this program produces. description_block emits one rdf:Description: namespace
 * declarations, simple properties as attributes, then pm elements, language alternatives, arrays,
 * regions and the flash structure as indented child elements. Writer accumulates text in its
 * public `out` and turns namespace URIs into prefixes through the Prefixes it references. The same
 * block therefore serves a fresh packet (build_packet with standard_prefixes) and a merge, which
 * may pass renamed prefixes. Absent values write nothing, and the order of properties is fixed by
 * the code.
 */
#include "xmp/packet.h"

#include <cmath>
#include <cstdio>

#include "meta/xmp_namespaces.h"
#include "xmp/xml_text.h"

namespace pm::xmp {
namespace ns = meta::ns;
namespace {

// The declared namespaces, in the order the packet declares them.
constexpr std::pair<const char*, const char*> kNamespaces[] = {
    {"dc", ns::kDc}, {"xmp", ns::kXmp}, {"xmpRights", ns::kXmpRights}, {"photoshop", ns::kPhotoshop},
    {"exif", ns::kExif}, {"exifEX", ns::kExifEx}, {"tiff", ns::kTiff}, {"aux", ns::kAux}, {"lr", ns::kLr},
    {"Iptc4xmpCore", ns::kIptcCore}, {"pm", ns::kPm}, {"mwg-rs", ns::kMwgRs}, {"stArea", ns::kStArea},
    {"stDim", ns::kStDim}};

// %.10g gives up to ten significant digits with no trailing zeros: 0.5 → "0.5", 250.0 → "250",
// 1e-12 → "1e-12".
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Exposure times below a second as the photographer reads them: "1/250".
std::string exposure_time(double v) {
  // Trace: 0.004 → inverse 250, matching its rounding → "1/250"; 0.3 → inverse 3.333…, off by
  // 0.333, beyond 3.3e-6 → "0.3". The tolerance scales with the inverse so that floating error in
  // 1/v still matches. Values of 1 or more, or not above 0, print as decimals.
  if (v > 0 && v < 1) {
    double inverse = 1 / v;
    if (std::abs(inverse - std::round(inverse)) < 1e-6 * inverse) return "1/" + number(std::round(inverse));
  }
  return number(v);
}

// "DDD,MM.mmmmmmmmR", the XMP GPS coordinate form.
std::string coordinate(double degrees, char positive, char negative) {
  // Trace: -33.8675 → a 33.8675, whole 33, minutes 0.8675 × 60 = 52.05 → "33,52.05000000S"; the
  // sign survives only as the hemisphere letter.
  double a = std::abs(degrees);
  double whole = std::floor(a);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d,%.8f%c", static_cast<int>(whole), (a - whole) * 60,
                degrees < 0 ? negative : positive);
  return buf;
}

class Writer {
 public:
  explicit Writer(const Prefixes& prefixes) : prefixes_(prefixes) {}

  // A URI with no entry in the map gets the prefix "ns".
  std::string q(const char* ns_uri, std::string_view name) const {
    auto it = prefixes_.find(ns_uri);
    return (it == prefixes_.end() ? std::string("ns") : it->second) + ":" + std::string(name);
  }
  // An absent value writes nothing; a present one goes on its own line inside the still-open start
  // tag, before the '>' that description_block appends.
  void attribute(const char* ns_uri, const char* name, const std::optional<std::string>& v) {
    if (v) out += "\n    " + q(ns_uri, name) + "=\"" + escape_attribute(*v) + "\"";
  }
  void line(int indent, const std::string& s) { out += std::string(static_cast<size_t>(indent), ' ') + s + "\n"; }
  void element(int indent, const char* ns_uri, std::string_view name, std::string_view value) {
    std::string tag = q(ns_uri, name);
    line(indent, "<" + tag + ">" + escape_text(value) + "</" + tag + ">");
  }
  // A language alternative with the single x-default entry.
  void alt(const char* ns_uri, const char* name, const std::optional<std::string>& v) {
    if (!v) return;
    std::string tag = q(ns_uri, name);
    line(3, "<" + tag + ">");
    line(4, "<rdf:Alt>");
    line(5, "<rdf:li xml:lang=\"x-default\">" + escape_text(*v) + "</rdf:li>");
    line(4, "</rdf:Alt>");
    line(3, "</" + tag + ">");
  }
  // An empty list writes nothing; `kind` ("Seq" or "Bag") picks an ordered or an unordered RDF
  // container.
  void array(const char* ns_uri, const char* name, const char* kind, const std::vector<std::string>& items) {
    if (items.empty()) return;
    std::string tag = q(ns_uri, name);
    line(3, "<" + tag + ">");
    line(4, std::string("<rdf:") + kind + ">");
    for (const std::string& item : items) line(5, "<rdf:li>" + escape_text(item) + "</rdf:li>");
    line(4, std::string("</rdf:") + kind + ">");
    line(3, "</" + tag + ">");
  }

  std::string out;

 private:
  // Held by reference, so the Writer must not outlive the map it was given.
  const Prefixes& prefixes_;
};

// Formats any optional arithmetic value through number(), so integers print without decimals: a
// rating of 3 → "3".
template <class T>
std::optional<std::string> num(const std::optional<T>& v) {
  if (!v) return std::nullopt;
  return number(static_cast<double>(*v));
}

void regions(Writer& w, const meta::PhotoMetadata& m) {
  if (m.regions.empty()) return;
  std::string regions = w.q(ns::kMwgRs, "Regions");
  w.line(3, "<" + regions + " rdf:parseType=\"Resource\">");
  const meta::Region& first = m.regions.front();
  // AppliedToDimensions comes from the first region only, and only when both of its sizes are
  // known.
  if (first.applied_width && first.applied_height)
    w.line(4, "<" + w.q(ns::kMwgRs, "AppliedToDimensions") + " " + w.q(ns::kStDim, "w") + "=\"" +
                  number(*first.applied_width) + "\" " + w.q(ns::kStDim, "h") + "=\"" +
                  number(*first.applied_height) + "\" " + w.q(ns::kStDim, "unit") + "=\"pixel\"/>");
  std::string list = w.q(ns::kMwgRs, "RegionList");
  w.line(4, "<" + list + ">");
  w.line(5, "<rdf:Bag>");
  for (const meta::Region& r : m.regions) {
    w.line(6, "<rdf:li rdf:parseType=\"Resource\">");
    if (!r.type.empty()) w.element(7, ns::kMwgRs, "Type", r.type);
    if (!r.name.empty()) w.element(7, ns::kMwgRs, "Name", r.name);
    if (!r.description.empty()) w.element(7, ns::kMwgRs, "Description", r.description);
    if (r.rotation) w.element(7, ns::kMwgRs, "Rotation", number(*r.rotation));
    // Each region's area is written in normalized units, whatever its other fields hold.
    w.line(7, "<" + w.q(ns::kMwgRs, "Area") + " " + w.q(ns::kStArea, "x") + "=\"" + number(r.x) + "\" " +
                  w.q(ns::kStArea, "y") + "=\"" + number(r.y) + "\" " + w.q(ns::kStArea, "w") + "=\"" +
                  number(r.w) + "\" " + w.q(ns::kStArea, "h") + "=\"" + number(r.h) + "\" " +
                  w.q(ns::kStArea, "unit") + "=\"normalized\"/>");
    w.line(6, "</rdf:li>");
  }
  w.line(5, "</rdf:Bag>");
  w.line(4, "</" + list + ">");
  w.line(3, "</" + regions + ">");
}

void flash(Writer& w, uint16_t bits) {
  auto flag = [](bool b) { return std::string(b ? "True" : "False"); };
  std::string tag = w.q(ns::kExif, "Flash");
  w.line(3, "<" + tag + " rdf:parseType=\"Resource\">");
  // Splits the EXIF Flash bits. Trace: 0x19 (binary 11001) → Fired True, Return 0, Mode 3,
  // Function False, RedEyeMode False.
  w.element(4, ns::kExif, "Fired", flag(bits & 1));
  w.element(4, ns::kExif, "Return", std::to_string((bits >> 1) & 3));
  w.element(4, ns::kExif, "Mode", std::to_string((bits >> 3) & 3));
  w.element(4, ns::kExif, "Function", flag(bits & 0x20));
  w.element(4, ns::kExif, "RedEyeMode", flag(bits & 0x40));
  w.line(3, "</" + tag + ">");
}

}  // namespace

Prefixes standard_prefixes() {
  Prefixes p;
  // Inverts kNamespaces into a map from URI to prefix.
  for (auto [prefix, uri] : kNamespaces) p[uri] = prefix;
  return p;
}

std::string description_block(const PacketContent& content, const Prefixes& prefixes) {
  const meta::PhotoMetadata& m = content.meta;
  Writer w(prefixes);
  // The rdf and xml prefixes are written literally, not looked up in the map.
  w.out = "  <rdf:Description rdf:about=\"\"";
  // Every namespace is declared whether or not it is used, so the declaration lines do not vary
  // with content.
  for (auto [prefix, uri] : kNamespaces) {
    auto it = prefixes.find(uri);
    w.out += "\n    xmlns:" + (it == prefixes.end() ? std::string(prefix) : it->second) + "=\"" + uri + "\"";
  }
  auto date = [](const std::optional<meta::CaptureTime>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return meta::format_capture_time(*t);
  };
  w.attribute(ns::kTiff, "Make", m.make);
  w.attribute(ns::kTiff, "Model", m.model);
  w.attribute(ns::kTiff, "Orientation", num(m.orientation));
  w.attribute(ns::kTiff, "ImageWidth", num(m.width));
  w.attribute(ns::kTiff, "ImageLength", num(m.height));
  w.attribute(ns::kXmp, "CreatorTool", m.software);
  w.attribute(ns::kXmp, "Rating", num(m.rating));
  w.attribute(ns::kXmp, "Label", m.label);
  w.attribute(ns::kExif, "DateTimeOriginal", date(m.capture_time));
  // The capture time is written to both date properties.
  w.attribute(ns::kPhotoshop, "DateCreated", date(m.capture_time));
  w.attribute(ns::kExif, "ExposureTime",
              m.exposure_time ? std::optional(exposure_time(*m.exposure_time)) : std::nullopt);
  w.attribute(ns::kExif, "FNumber", num(m.f_number));
  w.attribute(ns::kExif, "FocalLength", num(m.focal_length));
  w.attribute(ns::kExif, "FocalLengthIn35mmFilm", num(m.focal_length_35mm));
  w.attribute(ns::kExif, "ExposureBiasValue", num(m.exposure_bias));
  w.attribute(ns::kExif, "ExposureProgram", num(m.exposure_program));
  w.attribute(ns::kExif, "MeteringMode", num(m.metering_mode));
  w.attribute(ns::kExif, "WhiteBalance", num(m.white_balance));
  w.attribute(ns::kExifEx, "BodySerialNumber", m.body_serial);
  w.attribute(ns::kExifEx, "LensMake", m.lens_make);
  w.attribute(ns::kExifEx, "LensModel", m.lens_model);
  w.attribute(ns::kExifEx, "LensSerialNumber", m.lens_serial);
  w.attribute(ns::kIptcCore, "Location", m.location);
  w.attribute(ns::kPhotoshop, "City", m.city);
  w.attribute(ns::kPhotoshop, "State", m.state);
  w.attribute(ns::kPhotoshop, "Country", m.country);
  // Marked is written only when known, as "True" or "False".
  if (m.copyright_marked) w.attribute(ns::kXmpRights, "Marked", *m.copyright_marked ? "True" : "False");
  w.attribute(ns::kXmpRights, "WebStatement", m.web_statement);
  if (m.gps) {
    w.attribute(ns::kExif, "GPSLatitude", coordinate(m.gps->latitude, 'N', 'S'));
    w.attribute(ns::kExif, "GPSLongitude", coordinate(m.gps->longitude, 'E', 'W'));
    if (m.gps->altitude) {
      // Magnitude plus reference, "1" below sea level: -12.5 → GPSAltitude "12.5", GPSAltitudeRef
      // "1".
      w.attribute(ns::kExif, "GPSAltitude", number(std::abs(*m.gps->altitude)));
      w.attribute(ns::kExif, "GPSAltitudeRef", *m.gps->altitude < 0 ? "1" : "0");
    }
  }
  // Closes the start tag; all that follows are child elements.
  w.out += ">\n";
  for (const auto& [name, value] : content.own)
    if (is_xml_name(name)) w.element(3, ns::kPm, name, value);
  w.alt(ns::kDc, "title", m.title);
  w.alt(ns::kDc, "description", m.description);
  w.alt(ns::kIptcCore, "AltTextAccessibility", m.alt_text);
  w.alt(ns::kIptcCore, "ExtDescrAccessibility", m.extended_description);
  w.alt(ns::kDc, "rights", m.copyright);
  w.alt(ns::kXmpRights, "UsageTerms", m.usage_terms);
  w.array(ns::kDc, "creator", "Seq", m.creator);
  w.array(ns::kDc, "subject", "Bag", m.keywords);
  w.array(ns::kLr, "hierarchicalSubject", "Bag", m.hierarchical_keywords);
  // ISO is written as a one-item Seq.
  if (m.iso) w.array(ns::kExif, "ISOSpeedRatings", "Seq", {number(*m.iso)});
  if (const auto& l = m.lens_specification)
    w.array(ns::kExifEx, "LensSpecification", "Seq",
            {number(l->min_focal), number(l->max_focal), number(l->min_f_number), number(l->max_f_number)});
  regions(w, m);
  if (content.flash_bits) flash(w, *content.flash_bits);
  // Indent 2 matches the "  <rdf:Description" that opens the block.
  w.line(2, "</rdf:Description>");
  return w.out;
}

std::string build_packet(const PacketContent& content) {
  return std::string(kPacketHead) + description_block(content, standard_prefixes()) + kPacketTail;
}

}  // namespace pm::xmp
