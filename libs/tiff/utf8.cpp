/*
 * Checks and repairs UTF-8 text read from files, and converts Latin-1 bytes to UTF-8.
 * sequence_length decodes one sequence and rejects overlong forms, surrogates and code points
 * above U+10FFFF. is_valid_utf8 walks the text with it. utf8_replacing_invalid copies each valid
 * sequence and writes U+FFFD for each byte that does not start one. append_utf8 writes at most
 * three bytes, which is enough for Latin-1 and U+FFFD.
 */
#include "tiff/utf8.h"

#include <cstdint>

namespace pm::tiff {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when it is not valid.
size_t sequence_length(std::string_view s, size_t i) {
  auto c = static_cast<uint8_t>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  // Past 0xF4, every four-byte value would be above U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto d = static_cast<uint8_t>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below 0x800 and so overlong. ED A0 80 decodes to
  // 0xD800, which is a surrogate.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_replacing_invalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = sequence_length(text, i);
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      // Only the one bad byte is skipped, so decoding starts again at the next byte. For example,
      // C3 41 gives U+FFFD and then A.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_utf8(out, static_cast<uint8_t>(c));
  return out;
}

}  // namespace pm::tiff
