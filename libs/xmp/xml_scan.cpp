/*
 * Parses an XML text with expat and records byte offsets rather than building a tree of values.
 * For each element it records its start tag, its end, its parent, its children and its attributes
 * as written, so callers can splice the original bytes. The start and end handlers share one
 * Scanner through expat's user data. Starts push element indices onto `open` and ends pop them, so
 * each end event fills in the innermost open element. The DOCTYPE span and references to declared
 * entities are recorded by their own handlers. resolve_prefix and resolve then find namespace
 * bindings by walking `parent` links up from an element.
 */
#include "xmp/xml_scan.h"

#include <expat.h>

#include <algorithm>

namespace pm::xmp {
namespace {

// on_start refuses once 256 elements are open, so a 257th nested start tag stops the parse.
constexpr size_t kMaxDepth = 256;
// That is 1,048,576 elements in all, counted across the whole document.
constexpr size_t kMaxElements = 1 << 20;

// Shared by every handler. `open` holds indices into scan.elements of the elements whose end tag
// has not come yet, innermost last. `refusal` keeps the reason a handler stopped the parse.
struct Scanner {
  XML_Parser parser = nullptr;
  std::string_view text;
  XmlScan scan;
  std::vector<int> open;
  std::string refusal;

  // Only the first reason is kept. Stopping with XML_FALSE cannot be resumed, so XML_Parse returns
  // an error and scan_xml reports this reason instead of expat's own code.
  void refuse(const char* why) {
    if (refusal.empty()) refusal = why;
    XML_StopParser(parser, XML_FALSE);
  }
  // Gives the bytes of the event expat is handling, clamped to the text. For example, index 10 and
  // count 5 on a 12-byte text give {10, 12}, and a negative index gives a span starting at 0.
  Span current() const {
    auto at = XML_GetCurrentByteIndex(parser);
    auto count = XML_GetCurrentByteCount(parser);
    size_t b = at < 0 ? 0 : std::min(static_cast<size_t>(at), text.size());
    size_t e = std::min(b + static_cast<size_t>(std::max(count, 0)), text.size());
    return {b, e};
  }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The attributes of a start tag as written: names and byte spans.
std::vector<std::pair<std::string, Span>> tag_attributes(std::string_view text, Span tag) {
  std::vector<std::pair<std::string, Span>> out;
  // Starts past '<' and skips the element name.
  size_t i = tag.begin + 1;
  while (i < tag.end && !blank(text[i]) && text[i] != '>' && text[i] != '/') ++i;
  while (i < tag.end) {
    // The span begins at this whitespace, so cutting it removes the attribute together with the
    // space that separated it.
    size_t ws = i;
    while (i < tag.end && blank(text[i])) ++i;
    if (i >= tag.end || text[i] == '>' || text[i] == '/') break;
    size_t name_begin = i;
    while (i < tag.end && !blank(text[i]) && text[i] != '=') ++i;
    std::string name(text.substr(name_begin, i - name_begin));
    while (i < tag.end && blank(text[i])) ++i;
    // Expat has already accepted the tag, so a name without '=' can only mean the scan is out of
    // step; it stops rather than guessing.
    if (i >= tag.end || text[i] != '=') break;
    ++i;
    while (i < tag.end && blank(text[i])) ++i;
    if (i >= tag.end) break;
    // The value ends at the next quote of the same kind that opened it, so '>' or the other quote
    // inside a value does not end it.
    char quote = text[i];
    size_t close = text.find(quote, i + 1);
    if (close == std::string_view::npos || close >= tag.end) break;
    i = close + 1;
    // The value itself is left to on_start, which takes it from expat already decoded.
    out.emplace_back(std::move(name), Span{ws, i});
  }
  return out;
}

void on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
  auto* s = static_cast<Scanner*>(user);
  // The limits are checked before anything is added, so a refused element is never half recorded.
  if (s->open.size() >= kMaxDepth || s->scan.elements.size() >= kMaxElements)
    return s->refuse("too deeply nested or too large");
  ScannedElement e;
  e.qname = name;
  e.parent = s->open.empty() ? -1 : s->open.back();
  // For a start-element event, the current span is the whole start tag.
  e.start_tag = s->current();
  // Expat's `attrs` is a null-terminated list of name/value pairs. Each written attribute is
  // matched by name to get the value with references resolved. Because the parser is not
  // namespace-aware, xmlns declarations arrive here as ordinary attributes.
  for (auto& [attr_name, span] : tag_attributes(s->text, e.start_tag)) {
    std::string value;
    for (size_t i = 0; attrs[i]; i += 2)
      if (attr_name == attrs[i]) value = attrs[i + 1];
    e.attributes.push_back({std::move(attr_name), std::move(value), span});
  }
  // Start events arrive in document order, so this index is the element's position in document
  // order.
  int index = static_cast<int>(s->scan.elements.size());
  // The parent is updated before push_back, because push_back may reallocate and move the parent.
  if (e.parent >= 0) s->scan.elements[static_cast<size_t>(e.parent)].children.push_back(index);
  s->scan.elements.push_back(std::move(e));
  s->open.push_back(index);
}

void on_end(void* user, const XML_Char*) {
  auto* s = static_cast<Scanner*>(user);
  if (s->open.empty()) return;
  ScannedElement& e = s->scan.elements[static_cast<size_t>(s->open.back())];
  Span tag = s->current();
  // An empty-element tag ends where it starts.
  if (tag.end <= e.start_tag.end) {
    // Both offsets point past the start tag, so the content range end_tag_begin minus
    // start_tag.end is empty.
    e.end_tag_begin = e.start_tag.end;
    e.end = e.start_tag.end;
  } else {
    // Otherwise the content lies between start_tag.end and end_tag_begin.
    e.end_tag_begin = tag.begin;
    e.end = tag.end;
  }
  s->open.pop_back();
}

void on_doctype_start(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* s = static_cast<Scanner*>(user);
  // Expat reports the position after the name; the declaration starts before it.
  Span here = s->current();
  // Searches backwards from the reported position. If "<!DOCTYPE" is not found, the span starts at
  // the reported position instead.
  size_t begin = s->text.rfind("<!DOCTYPE", here.begin);
  s->scan.doctype = Span{begin == std::string_view::npos ? here.begin : begin, here.end};
}

void on_doctype_end(void* user) {
  auto* s = static_cast<Scanner*>(user);
  // Extends the span to the end of the declaration's closing event, but only when a start was
  // recorded.
  if (s->scan.doctype) s->scan.doctype->end = s->current().end;
}

// With a default handler set, expat hands references to declared entities
// here instead of expanding them.
void on_default(void* user, const XML_Char* data, int len) {
  auto* s = static_cast<Scanner*>(user);
  // Keeps only general entity references such as "&foo;" (len 5, name "foo"). Character references
  // "&#...;" and pieces shorter than "&x;" are skipped.
  if (len < 3 || data[0] != '&' || data[1] == '#' || data[len - 1] != ';') return;
  std::string_view name(data + 1, static_cast<size_t>(len - 2));
  // The five predefined entities need no declaration, so they are not recorded.
  for (const char* predefined : {"amp", "lt", "gt", "quot", "apos"})
    if (name == predefined) return;
  s->scan.entity_references.push_back(s->current());
}

}  // namespace

Result<XmlScan> scan_xml(std::string_view text) {
  // Sizes are shown in whole MiB by shifting right 20 bits; a 20 MiB text reads "20 MiB, more than
  // the 16 MiB".
  if (text.size() > kMaxSidecarBytes)
    return fail("the XMP file is " + std::to_string(text.size() >> 20) + " MiB, more than the " +
                std::to_string(kMaxSidecarBytes >> 20) + " MiB a sidecar may have");
  Scanner s;
  s.text = text;
  // A plain (non-namespace) parser keeps prefixes in names and leaves xmlns as attributes; resolve
  // does the namespace work itself.
  s.parser = XML_ParserCreate("UTF-8");
  if (!s.parser) return fail("out of memory");
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, on_start, on_end);
  XML_SetDoctypeDeclHandler(s.parser, on_doctype_start, on_doctype_end);
  XML_SetDefaultHandler(s.parser, on_default);
  // Parameter entities are never parsed, so no external DTD subset is read.
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // The whole text goes in one final call. The size cap of 16 MiB keeps the int cast in range.
  bool ok = XML_Parse(s.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_ERROR;
  std::string error;
  if (!ok) {
    // A refusal from a handler takes precedence over expat's generic message for a stopped parse.
    error = s.refusal.empty() ? std::string(XML_ErrorString(XML_GetErrorCode(s.parser))) + " at line " +
                                    std::to_string(XML_GetCurrentLineNumber(s.parser))
                              : s.refusal;
  }
  // The parser is freed on both paths; the scan keeps no pointer into it.
  XML_ParserFree(s.parser);
  if (!ok) return fail("not well-formed XML: " + error);
  // Callers can rely on element 0 existing.
  if (s.scan.elements.empty()) return fail("not well-formed XML: no element");
  return std::move(s.scan);
}

std::optional<std::string> resolve_prefix(const XmlScan& scan, int index, std::string_view prefix) {
  // The namespaces rules bind "xml" without any declaration.
  if (prefix == "xml") return std::string("http://www.w3.org/XML/1998/namespace");
  std::string key = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  // Walks from the element up to the root (parent -1 ends it); the nearest declaration wins, so an
  // inner declaration overrides an outer one.
  for (int i = index; i >= 0; i = scan.elements[static_cast<size_t>(i)].parent)
    for (const ScannedAttribute& a : scan.elements[static_cast<size_t>(i)].attributes)
      if (a.qname == key) return a.value;
  // With no default namespace declared, the result is the empty URI; an undeclared named prefix
  // gives nothing.
  if (prefix.empty()) return std::string();
  return std::nullopt;
}

std::optional<QName> resolve(const XmlScan& scan, int index, std::string_view qname, bool is_attribute) {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) {
    // Unprefixed attributes belong to no namespace, whatever the default namespace is.
    if (is_attribute) return QName{"", std::string(qname)};
    auto uri = resolve_prefix(scan, index, "");
    // Unprefixed elements take the default namespace, which may be empty.
    return QName{uri.value_or(""), std::string(qname)};
  }
  auto uri = resolve_prefix(scan, index, qname.substr(0, colon));
  // "dc:title" resolves to {URI of the nearest xmlns:dc, "title"}; if no xmlns:dc is in scope, the
  // result is nothing.
  if (!uri) return std::nullopt;
  return QName{*uri, std::string(qname.substr(colon + 1))};
}

}  // namespace pm::xmp
