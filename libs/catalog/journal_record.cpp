/*
 * Frames a change record's JSON text as one journal line and reads such lines back. format_record
 * writes the sequence number, the CRC-32 of the op text and the op text behind fixed heads.
 * parse_record peels those heads off in the same order, checks checksum and UTF-8 before parsing
 * the JSON, and only then classifies the change.
 */
#include "catalog/journal_record.h"

#include "base/crc32.h"
#include "base/json_read.h"

namespace pm {
namespace {

// parse_record needs these heads byte for byte and in this order, with no whitespace between
// members.
constexpr std::string_view kSeqHead = "{\"seq\":";
constexpr std::string_view kCrcHead = ",\"crc\":";
constexpr std::string_view kOpHead = ",\"op\":";

// Digits (a leading "+" allowed) that fit `max`; advances `s` past them.
std::optional<uint64_t> take_number(std::string_view& s, uint64_t max) {
  size_t i = 0;
  if (i < s.size() && s[i] == '+') ++i;
  const size_t first = i;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Overflow test before multiplying: v*10+d fits max only when v <= (max-d)/10; with max 255, v
    // 25 and d 6 gives 25 > 24, so "256" fails.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (i == first) return std::nullopt;
  s.remove_prefix(i);
  return v;
}

bool take(std::string_view& s, std::string_view head) {
  if (s.substr(0, head.size()) != head) return false;
  s.remove_prefix(head.size());
  return true;
}

}  // namespace

bool is_utf8(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // All n continuation bytes must lie inside the text, so a lead byte in the last position
    // fails.
    if (i + n >= t.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(t[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::string format_record(uint64_t seq, std::string_view op_text) {
  std::string line;
  line.reserve(op_text.size() + 48);
  line += kSeqHead;
  line += std::to_string(seq);
  line += kCrcHead;
  line += std::to_string(crc32(op_text));
  line += kOpHead;
  line += op_text;
  line += "}\n";
  return line;
}

JournalRecord parse_record(std::string_view line) {
  JournalRecord out;
  std::string_view s = line;
  if (!take(s, kSeqHead)) return out;
  auto seq = take_number(s, UINT64_MAX);
  if (!seq || !take(s, kCrcHead)) return out;
  auto crc = take_number(s, UINT32_MAX);
  if (!crc || !take(s, kOpHead) || s.empty() || s.back() != '}') return out;
  // Everything between the op head and the final brace: the bytes format_record checksummed.
  const std::string_view op_text = s.substr(0, s.size() - 1);
  if (crc32(op_text) != *crc || !is_utf8(op_text)) return out;
  // Bounded in depth: reading a change record recurses into nested batches.
  auto op = parse_json(op_text);
  if (!op) return out;
  ChangeParse parsed = change_from_json(op.value());
  out.seq = *seq;
  // JSON whose change is neither ok nor unknown leaves the kind invalid.
  if (parsed.status == ChangeParse::Status::unknown) {
    out.kind = JournalRecord::Kind::unknown;
  } else if (parsed.status == ChangeParse::Status::ok && parsed.change) {
    out.kind = JournalRecord::Kind::valid;
    out.change = std::move(parsed.change);
  }
  return out;
}

}  // namespace pm
