// IPTC IIM datasets into the metadata record.
#include <cctype>

#include "meta/metadata.h"
#include "tiff/utf8.h"

namespace pm::meta {
namespace {

std::string trimmed(std::string s) {
  const char* blank = " \t\r\n";
  size_t b = s.find_first_not_of(blank);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blank) - b + 1);
}

// The empty string also counts as digits; the callers check the length first.
bool digits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

PhotoMetadata parse_iptc(Bytes b) {
  struct Dataset {
    uint8_t record, number;
    std::string_view value;
  };
  std::vector<Dataset> sets;
  bool utf8 = false;
  size_t pos = 0;
  // Each dataset is a 0x1C marker, the record and dataset numbers, and a two-byte big-endian
  // length. Parsing stops at the first non-marker byte or at a truncated dataset, and the datasets
  // read before that are kept.
  while (pos + 5 <= b.size() && b[pos] == 0x1C) {
    uint8_t record = b[pos + 1], number = b[pos + 2];
    uint64_t length = (uint64_t{b[pos + 3]} << 8) | b[pos + 4];
    pos += 5;
    // With the high bit set, the low 15 bits count the length bytes that follow, from 1 to 4; for
    // example 0x8004 means a four-byte big-endian length.
    if (length & 0x8000) {
      size_t n = length & 0x7FFF;
      if (n < 1 || n > 4 || pos + n > b.size()) break;
      length = 0;
      for (size_t i = 0; i < n; ++i) length = (length << 8) | b[pos + i];
      pos += n;
    }
    if (length > b.size() - pos) break;
    std::string_view value(reinterpret_cast<const char*>(b.data() + pos), length);
    // All datasets are collected before any are decoded, so this UTF-8 flag applies wherever its
    // dataset appears.
    if (record == 1 && number == 90 && value == "\x1b%G") utf8 = true;
    sets.push_back({record, number, value});
    pos += length;
  }
  // Valid UTF-8 is used as it stands. Otherwise the text is repaired when the flag was seen, or
  // read as Latin-1 when it was not.
  auto decode = [&](std::string_view v) {
    if (tiff::is_valid_utf8(v)) return trimmed(std::string(v));
    return trimmed(utf8 ? tiff::utf8_replacing_invalid(v) : tiff::latin1_to_utf8(v));
  };

  PhotoMetadata m;
  std::string date, time;
  for (const Dataset& d : sets) {
    if (d.record != 2) continue;
    std::string v = decode(d.value);
    switch (d.number) {
      case 5: if (!v.empty()) m.title = v; break;
      case 25: if (!v.empty()) m.keywords.push_back(v); break;
      case 55: date = v; break;
      case 60: time = v; break;
      case 80: if (!v.empty()) m.creator.push_back(v); break;
      case 116: if (!v.empty()) m.copyright = v; break;
      case 120: if (!v.empty()) m.description = v; break;
      default: break;
    }
  }
  // The eight-digit date is rebuilt in EXIF form. A time shorter than six digits becomes midnight,
  // and an 11-character time such as 143000+0200 also supplies the offset parsed from "+0200".
  if (date.size() == 8 && digits(date)) {
    std::string text = date.substr(0, 4) + ":" + date.substr(4, 2) + ":" + date.substr(6, 2) + " ";
    std::string clock = time.size() >= 6 && digits(time.substr(0, 6)) ? time.substr(0, 6) : "000000";
    text += clock.substr(0, 2) + ":" + clock.substr(2, 2) + ":" + clock.substr(4, 2);
    if (auto t = parse_exif_datetime(text)) {
      if (time.size() == 11) t->utc_offset_minutes = parse_offset(time.substr(6));
      t->source = CaptureSource::Iptc;
      m.capture_time = t;
    }
  }
  return m;
}

}  // namespace pm::meta
