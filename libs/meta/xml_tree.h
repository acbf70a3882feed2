// A small namespace-aware XML tree read with expat: no DOCTYPE, so no entity
// declarations and no external entities are ever processed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pm::meta {

struct XmlNode {
  std::string ns, name;  // namespace URI and local name
  std::vector<std::pair<std::string, std::string>> attributes;  // "uri name" → value (no-namespace: "name")
  std::string text;
  std::vector<XmlNode> children;
};

Result<XmlNode> parse_xml(std::string_view text);
const std::string* attribute(const XmlNode& node, std::string_view ns, std::string_view name);

}  // namespace pm::meta
