/*
 * Builds an XmlNode tree from text using expat in namespace mode. The callbacks share one Builder,
 * whose stack holds the open element path above a synthetic root. Element and attribute names are
 * split into namespace URI and local name at the '\x01' separator the parser was created with. The
 * depth limit, the node-count limit and any DOCTYPE stop the parser and record a reason, which
 * parse_xml reports in place of expat's own message.
 */
#include "meta/xml_tree.h"

#include <expat.h>

namespace pm::meta {
namespace {

constexpr size_t kMaxDepth = 256;
constexpr size_t kMaxNodes = 1 << 20;

// The root sits at the bottom of the stack. The pointers stay valid because children are only ever
// added to the top element, and that element's children are never on the stack.
struct Builder {
  XML_Parser parser;
  XmlNode root;
  std::vector<XmlNode*> stack;
  size_t nodes = 0;
  std::string refusal;

  // Only the first reason is kept. Stopping the parser makes the running XML_Parse call return an
  // error, which parse_xml reports with this reason.
  void refuse(const char* why) {
    if (refusal.empty()) refusal = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

// A name without the separator has no namespace, so ns is left empty.
void split(const char* qualified, std::string& ns, std::string& name) {
  std::string_view q(qualified);
  size_t sep = q.find('\x01');
  if (sep == std::string_view::npos) {
    ns.clear();
    name = q;
  } else {
    ns = q.substr(0, sep);
    name = q.substr(sep + 1);
  }
}

void on_start(void* user, const XML_Char* qname, const XML_Char** attrs) {
  auto* b = static_cast<Builder*>(user);
  // The stack counts the root, so elements nest at most 255 deep, and at most 1048576 elements are
  // built in total.
  if (b->stack.size() >= kMaxDepth || ++b->nodes > kMaxNodes) return b->refuse("too deeply nested or too large");
  XmlNode* parent = b->stack.back();
  parent->children.emplace_back();
  XmlNode& node = parent->children.back();
  split(qname, node.ns, node.name);
  for (size_t i = 0; attrs[i]; i += 2) {
    std::string ns, name;
    split(attrs[i], ns, name);
    // Attribute keys use the same "uri name" form that attribute() builds when it looks them up.
    node.attributes.emplace_back(ns.empty() ? name : ns + " " + name, attrs[i + 1]);
  }
  b->stack.push_back(&node);
}

void on_end(void* user, const XML_Char*) {
  auto* b = static_cast<Builder*>(user);
  // The root is never popped, so stack.back() is always a valid element.
  if (b->stack.size() > 1) b->stack.pop_back();
}

void on_text(void* user, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(user);
  b->stack.back()->text.append(s, static_cast<size_t>(len));
}

void on_doctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(user)->refuse("DOCTYPE declarations are not allowed");
}

}  // namespace

Result<XmlNode> parse_xml(std::string_view text) {
  Builder b;
  b.parser = XML_ParserCreateNS(nullptr, '\x01');
  if (!b.parser) return fail("out of memory");
  b.stack.push_back(&b.root);
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, on_start, on_end);
  XML_SetCharacterDataHandler(b.parser, on_text);
  XML_SetStartDoctypeDeclHandler(b.parser, on_doctype);
  XML_SetParamEntityParsing(b.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  bool ok = true;
  std::string error;
  // Parse in pieces: XML_Parse takes an int length.
  constexpr size_t kPiece = 1 << 24;
  size_t pos = 0;
  // The do-while makes even empty input get one XML_Parse call with the final flag set.
  do {
    size_t n = std::min(kPiece, text.size() - pos);
    bool last = pos + n == text.size();
    if (XML_Parse(b.parser, text.data() + pos, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      ok = false;
      error = b.refusal.empty() ? XML_ErrorString(XML_GetErrorCode(b.parser)) : b.refusal;
      break;
    }
    pos += n;
  } while (pos < text.size());
  XML_ParserFree(b.parser);
  if (!ok) return fail(error);
  return std::move(b.root);
}

const std::string* attribute(const XmlNode& node, std::string_view ns, std::string_view name) {
  std::string key = ns.empty() ? std::string(name) : std::string(ns) + " " + std::string(name);
  for (const auto& [k, v] : node.attributes)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace pm::meta
