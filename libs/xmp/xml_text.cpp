/*
 * Makes text safe for XML by decoding UTF-8 one character at a time. Broken sequences and
 * characters XML 1.0 forbids are dropped, and markup characters become references, with stricter
 * rules for attribute values. is_xml_name checks a name byte by byte.
 */
#include "xmp/xml_text.h"

#include <cstdint>

namespace pm::xmp {
namespace {

// Decodes one UTF-8 character at `i`; returns its length, 0 when broken.
size_t decode(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  // The length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
  // 4. A continuation byte or any other lead gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The smallest code point each length may encode. For example, C0 80 decodes to 0, below 0x80,
  // so it is rejected as overlong.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF) return 0;  // overlong or out of range
  return n;
}

bool allowed(uint32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

std::string escape(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = decode(s, i, cp);
    if (n == 0) {
      // A broken sequence is skipped one byte at a time, so decoding picks up again at the next
      // byte.
      ++i;
      continue;
    }
    if (allowed(cp)) {
      switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // In element content, quotes, tabs and line feeds may stay raw; only attribute values need
        // them as references.
        case '"': out += attribute ? "&quot;" : "\""; break;
        case '\t': out += attribute ? "&#x9;" : "\t"; break;
        case '\n': out += attribute ? "&#xA;" : "\n"; break;
        case '\r': out += "&#xD;"; break;  // a raw CR would be read back as LF
        default: out.append(s.substr(i, n));
      }
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string escape_text(std::string_view s) { return escape(s, false); }
std::string escape_attribute(std::string_view s) { return escape(s, true); }

bool is_xml_name(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Any byte of 0x80 or above counts as a letter without being decoded, so every non-ASCII byte
    // passes.
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    bool later = c == '-' || c == '.' || (c >= '0' && c <= '9');
    if (!(letter || (i > 0 && later))) return false;
  }
  return true;
}

}  // namespace pm::xmp
