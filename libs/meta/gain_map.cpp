/*
 * Reads HDR gain-map metadata out of a JPEG. The outer JPEG is scanned for its multi-picture
 * index, and each listed image after the primary one is scanned in turn for an XMP packet. That
 * packet is parsed into an XML tree, and the tree is searched for the rdf:Description that carries
 * hdrgm:Version. values and fill turn each hdrgm property into three per-channel numbers, and
 * read_values checks them. Images without usable XMP are skipped, but malformed hdrgm values end
 * the search with an error.
 */
#include "meta/gain_map.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include "codecs/jpeg_scan.h"
#include "codecs/mpf.h"
#include "meta/xml_tree.h"
#include "meta/xmp_namespaces.h"

namespace pm::meta {
namespace {

constexpr const char* kHdrgm = "http://ns.adobe.com/hdr-gain-map/1.0/";

// Works on a copy so that strtod gets a terminated string. Trailing spaces are allowed, but any
// other text after the number fails: "2.5 " reads 2.5, while "2.5x", "" and "inf" give nothing.
std::optional<double> real(std::string_view s) {
  std::string t(s);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || !std::isfinite(v)) return std::nullopt;
  while (*end == ' ') ++end;
  if (*end != 0) return std::nullopt;
  return v;
}

// Searches depth-first, parents before children, and returns the first match. read_values relies
// on the hdrgm:Version attribute being present.
const XmlNode* find_description(const XmlNode& n) {
  if (n.ns == ns::kRdf && n.name == "Description" && attribute(n, kHdrgm, "Version")) return &n;
  for (const XmlNode& c : n.children)
    if (const XmlNode* d = find_description(c)) return d;
  return nullptr;
}

// A value: an attribute, a child element's text, or a child's rdf:Seq of three.
Result<std::vector<double>> values(const XmlNode& d, const char* name) {
  // An attribute takes precedence over a child element, and a malformed attribute is an error
  // rather than a miss.
  if (const std::string* a = attribute(d, kHdrgm, name)) {
    if (auto v = real(*a)) return std::vector<double>{*v};
    return fail(std::string("gain map: bad hdrgm:") + name);
  }
  for (const XmlNode& c : d.children) {
    if (c.ns != kHdrgm || c.name != name) continue;
    std::vector<double> out;
    for (const XmlNode& seq : c.children)
      if (seq.ns == ns::kRdf && seq.name == "Seq")
        for (const XmlNode& li : seq.children)
          if (li.ns == ns::kRdf && li.name == "li") {
            auto v = real(li.text);
            if (!v) return fail(std::string("gain map: bad hdrgm:") + name);
            out.push_back(*v);
          }
    // With no rdf:li items, the element's own text is tried. Any count other than one or three,
    // such as a two-item list, is an error, while a property that is absent altogether yields an
    // empty vector.
    if (out.empty())
      if (auto v = real(c.text)) out.push_back(*v);
    if (out.size() != 1 && out.size() != 3) return fail(std::string("gain map: bad hdrgm:") + name);
    return out;
  }
  return std::vector<double>{};
}

Status fill(const XmlNode& d, const char* name, std::array<double, 3>& to, uint32_t& channels, bool required) {
  auto v = values(d, name);
  if (!v) return v.error();
  // An absent optional value leaves the defaults in `to`. A single value is copied to all three
  // channels, so 2 becomes {2, 2, 2}. Three values set channels to 3, and nothing here sets it
  // back to 1.
  if (v->empty()) return required ? Status(fail(std::string("gain map without hdrgm:") + name)) : Status();
  if (v->size() == 3) channels = 3;
  for (size_t i = 0; i < 3; ++i) to[i] = (*v)[v->size() == 3 ? i : 0];
  return {};
}

Result<GainMap> read_values(const XmlNode& d) {
  GainMap g;
  g.version = *attribute(d, kHdrgm, "Version");
  if (const std::string* b = attribute(d, kHdrgm, "BaseRenditionIsHDR")) g.base_is_hdr = *b == "True";
  for (auto [name, to, required] : {std::tuple{"GainMapMin", &g.min, false}, {"GainMapMax", &g.max, true},
                                    {"Gamma", &g.gamma, false}, {"OffsetSDR", &g.offset_sdr, false},
                                    {"OffsetHDR", &g.offset_hdr, false}})
    if (auto st = fill(d, name, *to, g.channels, required); !st) return st.error();
  // The capacities are scalars. A scratch channel count keeps a three-item list from changing
  // g.channels, and only the first item is used.
  std::array<double, 3> capacity{0, 0, 0};
  uint32_t ignored = 1;
  if (auto st = fill(d, "HDRCapacityMin", capacity, ignored, false); !st) return st.error();
  g.capacity_min = capacity[0];
  if (auto st = fill(d, "HDRCapacityMax", capacity, ignored, true); !st) return st.error();
  g.capacity_max = capacity[0];
  for (size_t i = 0; i < 3; ++i) {
    if (g.gamma[i] <= 0) return fail("gain map: gamma must be positive");
    if (g.max[i] < g.min[i]) return fail("gain map: maximum below minimum");
  }
  if (g.capacity_max < g.capacity_min) return fail("gain map: HDR capacity maximum below minimum");
  return g;
}

}  // namespace

Result<GainMap> read_gain_map(std::span<const uint8_t> jpeg) {
  auto header = codecs::scan_jpeg(jpeg);
  if (!header) return fail("gain map: " + codecs::message(header.error()));
  if (!header->mpf) return fail("gain map: no multi-picture index");
  auto images = codecs::read_mp_index(*header->mpf, header->mpf_offset, jpeg.size());
  if (!images) return images.error();
  // Index 0 is the primary image, so the search starts at 1. Only the first image with an hdrgm
  // description is read; its offset and size are recorded in the result.
  for (size_t i = 1; i < images->size(); ++i) {
    const codecs::MpImage& image = (*images)[i];
    auto inner = codecs::scan_jpeg(jpeg.subspan(image.offset, image.size));
    if (!inner || !inner->xmp) continue;
    auto tree = parse_xml(std::string_view(reinterpret_cast<const char*>(inner->xmp->data()), inner->xmp->size()));
    if (!tree) continue;
    const XmlNode* d = find_description(*tree);
    if (!d) continue;
    auto g = read_values(*d);
    if (!g) return g.error();
    g->offset = image.offset, g->size = image.size;
    return g;
  }
  return fail("gain map: no image with hdrgm metadata");
}

}  // namespace pm::meta
