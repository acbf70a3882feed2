// A byte-exact view of an XML document: where each element and attribute
// starts and ends in the text, and the namespace each prefix is bound to, so
// that a sidecar written by another application can be edited without
// touching the bytes of anything this program does not own.
//
// The scan accepts a DOCTYPE but never expands an entity it declares: such
// references are only recorded, and external entities are never loaded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pm::xmp {

// Sidecars larger than this are refused before they are parsed.
inline constexpr size_t kMaxSidecarBytes = 16u << 20;

struct Span {
  size_t begin = 0, end = 0;
};

struct ScannedAttribute {
  std::string qname, value;
  Span bytes;  // from the whitespace before the name through the closing quote
};

struct ScannedElement {
  std::string qname;
  int parent = -1;
  Span start_tag;  // "<name ...>"
  size_t end = 0;  // just past the end tag (or past the start tag when it is empty)
  size_t end_tag_begin = 0;
  std::vector<ScannedAttribute> attributes;
  std::vector<int> children;
};

struct XmlScan {
  std::vector<ScannedElement> elements;  // in document order; element 0 is the root
  std::optional<Span> doctype;
  std::vector<Span> entity_references;  // references to entities the DOCTYPE declared, left unexpanded
};

Result<XmlScan> scan_xml(std::string_view text);

// The namespace URI `prefix` (empty: the default namespace) is bound to at
// element `index`, or nothing.
std::optional<std::string> resolve_prefix(const XmlScan& scan, int index, std::string_view prefix);

// The namespace URI and local name of a qualified name used at element `index`;
// unprefixed attributes have no namespace.
struct QName {
  std::string ns, local;
};
std::optional<QName> resolve(const XmlScan& scan, int index, std::string_view qname, bool is_attribute);

}  // namespace pm::xmp
