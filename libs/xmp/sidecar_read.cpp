/*
 * Reads a sidecar into metadata and develop settings. read_sidecar scans the text, strips its
 * DOCTYPE and entity references, and parses the result twice: once for metadata and once as a tree
 * from which collect gathers crs and pm properties. Settings come from the pm:settings JSON when
 * it parses. Otherwise, when crs properties exist, they come from the Camera Raw mapping, and
 * whatever could not be applied is listed in unmapped.
 */
#include "xmp/sidecar_read.h"

#include <algorithm>

#include "base/json.h"
#include "develop/settings_json.h"
#include "meta/xml_tree.h"
#include "meta/xmp_namespaces.h"
#include "xmp/crs_mapping.h"
#include "xmp/xml_scan.h"

namespace pm::xmp {
namespace ns = meta::ns;
namespace {

// The text without its DOCTYPE and without references to the entities it declared.
std::string without_dtd(std::string_view text, const XmlScan& scan) {
  std::vector<Span> cut = scan.entity_references;
  if (scan.doctype) cut.push_back(*scan.doctype);
  if (cut.empty()) return std::string(text);
  // Sorted so the text is copied around the cuts in one pass; max skips over spans that overlap
  // one already cut.
  std::sort(cut.begin(), cut.end(), [](Span a, Span b) { return a.begin < b.begin; });
  std::string out;
  size_t pos = 0;
  for (const Span& s : cut) {
    if (s.begin > pos) out.append(text.substr(pos, s.begin - pos));
    pos = std::max(pos, s.end);
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// The crs and pm properties of the top-level descriptions, the first occurrence winning.
void collect(const meta::XmlNode& root, CrsProperties& crs, std::map<std::string, std::string>& own) {
  // Attribute keys are the namespace URI, a space, then the local name; these prefixes select the
  // crs and pm ones.
  std::string crs_prefix = std::string(ns::kCrs) + " ", pm_prefix = std::string(ns::kPm) + " ";
  std::vector<const meta::XmlNode*> todo{&root};
  while (!todo.empty()) {
    const meta::XmlNode* n = todo.back();
    todo.pop_back();
    if (n->ns == ns::kRdf && n->name == "Description") {
      for (const auto& [k, v] : n->attributes) {
        // emplace leaves an existing key alone, so the first occurrence wins; children are pushed
        // in reverse so they are popped in document order.
        if (k.rfind(crs_prefix, 0) == 0) crs.emplace(k.substr(crs_prefix.size()), CrsValue{v, nullptr});
        if (k.rfind(pm_prefix, 0) == 0) own.emplace(k.substr(pm_prefix.size()), v);
      }
      for (const meta::XmlNode& c : n->children) {
        if (c.ns == ns::kCrs) crs.emplace(c.name, CrsValue{c.text, &c});
        // Only pm elements that have no child elements are taken, as plain text.
        if (c.ns == ns::kPm && c.children.empty()) own.emplace(c.name, c.text);
      }
      // A description's descendants are not searched for further descriptions.
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(&*it);
  }
}

}  // namespace

Result<SidecarContent> read_sidecar(std::string_view text) {
  auto scan = scan_xml(text);
  if (!scan) return fail("XMP " + scan.error().text);
  std::string clean = without_dtd(text, *scan);
  auto meta = meta::parse_xmp(clean);
  if (!meta) return meta.error();
  auto tree = meta::parse_xml(clean);
  if (!tree) return fail("XMP is not well-formed XML: " + tree.error().text);

  SidecarContent out;
  out.meta = std::move(meta.value());
  // A rating of -1 marks a rejected photo: the flag is set and the rating reset to 0.
  if (out.meta.rating == -1) {
    out.rejected = true;
    out.meta.rating = 0;
  }
  CrsProperties crs;
  collect(*tree, crs, out.own);
  if (auto it = out.own.find("settings"); it != out.own.end()) {
    // Parses without throwing; a discarded result becomes the "not JSON" error.
    Json j = Json::parse(it->second, nullptr, false);
    auto settings = j.is_discarded() ? Result<develop::DevelopSettings>(fail("not JSON"))
                                     : develop::settings_from_json(j);
    if (settings) {
      out.settings = std::move(settings.value());
      // Valid pm:settings win outright, and any crs properties are ignored.
      return out;
    }
    // The failure reason is kept beside the name, and the crs mapping is tried next.
    out.unmapped.push_back("pm:settings (" + settings.error().text + ")");
  }
  if (!crs.empty()) {
    CrsResult mapped = map_crs(crs);
    out.settings = std::move(mapped.settings);
    out.from_camera_raw = true;
    out.unmapped.insert(out.unmapped.end(), mapped.unmapped.begin(), mapped.unmapped.end());
  }
  return out;
}

}  // namespace pm::xmp
