/*
 * Merges this program's rdf:Description into an existing sidecar by editing its bytes rather than
 * rebuilding it. merge_packet scans the text and finds the first rdf:RDF. For each rdf:Description
 * directly under it, it gathers the spans of owned properties, meaning attributes and child
 * elements for which is_owned_property holds. A description holding nothing else is cut whole;
 * otherwise only those spans go. Prefixes for the new block are chosen so they don't clash with
 * bindings still in scope in what remains, and whole_lines widens every cut so no blank lines
 * remain, which keeps a repeated merge byte-identical.
 */
#include "xmp/merge.h"

#include <algorithm>
#include <set>

#include "meta/xmp_namespaces.h"
#include "xmp/xml_scan.h"

namespace pm::xmp {
namespace ns = meta::ns;
namespace {

// Whether element `index` is rdf:`local`, judged by the namespace its prefix resolves to at that
// element, so a sidecar that binds RDF to another prefix is still recognised.
bool is_rdf(const XmlScan& scan, int index, const char* local) {
  auto q = resolve(scan, index, scan.elements[static_cast<size_t>(index)].qname, false);
  return q && q->ns == ns::kRdf && q->local == local;
}

// "xmlns" is the default declaration and "xmlns:p" a prefixed one; declarations count as neither
// owned nor foreign properties.
bool is_declaration(std::string_view qname) { return qname == "xmlns" || qname.rfind("xmlns:", 0) == 0; }

// Widens an element's span to its whole lines when only blanks share them,
// so that removing it leaves no empty line behind.
Span whole_lines(std::string_view text, Span s) {
  // Trace: text "a\n  <x/>\nb" with the span of <x/> as {4,8}; b backs up to 2, text[1] is '\n',
  // text[8] is '\n', giving {2,9}, so "  <x/>\n" goes. Other content before it on the line, or no
  // newline after it, leaves the span unchanged; a '\r' before the '\n' is taken too.
  size_t b = s.begin;
  while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  if (b != 0 && text[b - 1] != '\n') return s;
  size_t e = s.end;
  if (e < text.size() && text[e] == '\r') ++e;
  if (e < text.size() && text[e] == '\n') return {b, e + 1};
  return s;
}

}  // namespace

bool is_owned_property(std::string_view ns_uri, std::string_view local) {
  if (ns_uri == ns::kPm) return true;
  static const std::set<std::pair<std::string_view, std::string_view>> kOwned = {
      {ns::kTiff, "Make"}, {ns::kTiff, "Model"}, {ns::kTiff, "Orientation"}, {ns::kTiff, "ImageWidth"},
      {ns::kTiff, "ImageLength"}, {ns::kXmp, "CreatorTool"}, {ns::kXmp, "Rating"}, {ns::kXmp, "Label"},
      {ns::kExif, "DateTimeOriginal"}, {ns::kPhotoshop, "DateCreated"}, {ns::kExif, "ExposureTime"},
      {ns::kExif, "FNumber"}, {ns::kExif, "FocalLength"}, {ns::kExif, "FocalLengthIn35mmFilm"},
      {ns::kExif, "ExposureBiasValue"}, {ns::kExif, "ExposureProgram"}, {ns::kExif, "MeteringMode"},
      {ns::kExif, "WhiteBalance"}, {ns::kExifEx, "BodySerialNumber"}, {ns::kExifEx, "LensMake"},
      {ns::kExifEx, "LensModel"}, {ns::kExifEx, "LensSerialNumber"}, {ns::kIptcCore, "Location"},
      {ns::kPhotoshop, "City"}, {ns::kPhotoshop, "State"}, {ns::kPhotoshop, "Country"}, {ns::kXmpRights, "Marked"},
      {ns::kXmpRights, "WebStatement"}, {ns::kExif, "GPSLatitude"}, {ns::kExif, "GPSLongitude"},
      {ns::kExif, "GPSAltitude"}, {ns::kExif, "GPSAltitudeRef"}, {ns::kDc, "title"}, {ns::kDc, "description"},
      {ns::kIptcCore, "AltTextAccessibility"}, {ns::kIptcCore, "ExtDescrAccessibility"}, {ns::kDc, "rights"},
      {ns::kXmpRights, "UsageTerms"}, {ns::kDc, "creator"}, {ns::kDc, "subject"}, {ns::kLr, "hierarchicalSubject"},
      {ns::kExif, "ISOSpeedRatings"}, {ns::kExifEx, "LensSpecification"}, {ns::kMwgRs, "Regions"},
      {ns::kExif, "Flash"}};
  // Properties in the pm namespace are always owned; any other property is owned only if its (URI,
  // local name) pair is in the set.
  return kOwned.count({ns_uri, local}) > 0;
}

Result<std::string> merge_packet(std::string_view existing, const PacketContent& content) {
  auto scanned = scan_xml(existing);
  if (!scanned) return fail("the sidecar is not valid XMP: " + scanned.error().text);
  const XmlScan& scan = *scanned;
  auto element = [&](int i) -> const ScannedElement& { return scan.elements[static_cast<size_t>(i)]; };

  // Only the first rdf:RDF in document order is used.
  int rdf = -1;
  for (int i = 0; i < static_cast<int>(scan.elements.size()) && rdf < 0; ++i)
    if (is_rdf(scan, i, "RDF")) rdf = i;
  if (rdf < 0) return fail("the sidecar is not valid XMP: it has no rdf:RDF element");
  // An end equal to the start tag's end means a self-closing <rdf:RDF/>, which has no closing tag
  // for the block to go before.
  if (element(rdf).end == element(rdf).start_tag.end) return fail("the sidecar is not valid XMP: its rdf:RDF is empty");

  std::vector<Span> removed;
  std::vector<int> kept_descriptions;
  std::set<int> removed_elements;  // owned properties leaving a kept description
  // Only rdf:Description children of rdf:RDF are examined; its other children are copied
  // untouched.
  for (int d : element(rdf).children) {
    if (!is_rdf(scan, d, "Description")) continue;
    const ScannedElement& desc = element(d);
    std::vector<Span> owned;
    bool keeps_foreign = false;
    for (const ScannedAttribute& a : desc.attributes) {
      if (is_declaration(a.qname)) continue;
      auto q = resolve(scan, d, a.qname, true);
      // Attributes in the rdf and xml namespaces (such as rdf:about or xml:lang) are not
      // properties, so they neither count as owned nor keep the description. An attribute whose
      // prefix does not resolve counts as foreign.
      if (q && (q->ns == ns::kRdf || q->ns == "http://www.w3.org/XML/1998/namespace")) continue;
      if (q && is_owned_property(q->ns, q->local)) owned.push_back(a.bytes);
      else keeps_foreign = true;
    }
    for (int c : desc.children) {
      auto q = resolve(scan, c, element(c).qname, false);
      if (q && is_owned_property(q->ns, q->local)) {
        // Recorded so the namespace declarations inside a removed element are not treated as still
        // in scope.
        owned.push_back(whole_lines(existing, {element(c).start_tag.begin, element(c).end}));
        removed_elements.insert(c);
      } else {
        keeps_foreign = true;
      }
    }
    // With foreign content, the description and its start tag stay and only the owned pieces are
    // cut; with none, the whole description goes with its lines.
    if (keeps_foreign) {
      removed.insert(removed.end(), owned.begin(), owned.end());
      kept_descriptions.push_back(d);
    } else {
      removed.push_back(whole_lines(existing, {desc.start_tag.begin, desc.end}));
    }
  }

  // Prefixes the remaining sidecar binds to other namespaces are not reused,
  // since XMP readers take a prefix to mean one namespace per packet. Only
  // what remains counts, so that merging the result again chooses the same.
  std::set<std::pair<std::string, std::string>> bound;  // (prefix, uri)
  auto collect = [&](int i) {
    for (const ScannedAttribute& a : element(i).attributes)
      if (a.qname.rfind("xmlns:", 0) == 0) bound.emplace(a.qname.substr(6), a.value);
  };
  // Bindings on rdf:RDF and its ancestors are in scope where the block is inserted.
  for (int i = rdf; i >= 0; i = element(i).parent) collect(i);
  // Depth-first walk of each kept description; skipping a removed element also skips its
  // descendants, because their indices are never pushed.
  for (int d : kept_descriptions) {
    std::vector<int> todo{d};
    while (!todo.empty()) {
      int i = todo.back();
      todo.pop_back();
      if (removed_elements.count(i)) continue;
      collect(i);
      todo.insert(todo.end(), element(i).children.begin(), element(i).children.end());
    }
  }
  // A prefix is taken only when it is bound to a different URI; a binding to the same URI lets the
  // standard prefix stay.
  auto taken = [&](const std::string& prefix, const std::string& uri) {
    for (const auto& [p, u] : bound)
      if (p == prefix && u != uri) return true;
    return false;
  };
  Prefixes prefixes = standard_prefixes();
  for (auto& [uri, prefix] : prefixes) {
    std::string base = prefix;
    // Renames in place through the reference: if "dc" is bound to another URI, "dc1" is tried,
    // then "dc2", until one is free.
    for (int n = 1; taken(prefix, uri); ++n) prefix = base + std::to_string(n);
  }

  // The insertion point is the start of the closing tag's line when only blanks precede it on that
  // line; otherwise it is the tag itself.
  Span close = whole_lines(existing, {element(rdf).end_tag_begin, element(rdf).end});
  size_t insert_at = close.begin;
  // The block starts a line of its own, so that the next merge removes exactly it.
  bool at_line_start = insert_at == 0 || existing[insert_at - 1] == '\n';
  std::string block = (at_line_start ? "" : "\n") + description_block(content, prefixes);
  // Sorted by start so one forward pass can copy around the cuts.
  std::sort(removed.begin(), removed.end(), [](Span a, Span b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(existing.size() + 4096);
  size_t pos = 0;
  auto copy_to = [&](size_t end) {
    if (end > pos) out.append(existing.substr(pos, end - pos));
    pos = std::max(pos, end);
  };
  bool inserted = false;
  for (const Span& r : removed) {
    // The block goes in when copying reaches insert_at, before any cut that starts at or after it.
    if (!inserted && insert_at <= r.begin) {
      copy_to(insert_at);
      out += block;
      inserted = true;
    }
    copy_to(r.begin);
    // Skips the cut bytes; max keeps pos from moving back when a span lies inside one already
    // skipped.
    pos = std::max(pos, r.end);
  }
  if (!inserted) {
    copy_to(insert_at);
    out += block;
  }
  // Copies the rest: the closing rdf:RDF and everything after it.
  copy_to(existing.size());
  return out;
}

}  // namespace pm::xmp
