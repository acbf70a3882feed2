// One line of "catalog.log": {"seq":<seq>,"crc":<crc32 of op>,"op":<change>}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/change.h"

namespace pm {

// The line for a change record's compact JSON text, with its line feed.
std::string format_record(uint64_t seq, std::string_view op_text);

struct JournalRecord {
  enum class Kind { valid, unknown, invalid };
  Kind kind = Kind::invalid;
  uint64_t seq = 0;
  std::optional<Change> change;  // for valid records
};

// Reads one line (without its line feed). Strict about the framing: wrong
// framing, a CRC mismatch, text that isn't UTF-8 or a malformed change record
// make it invalid; a change this version doesn't know makes it unknown.
JournalRecord parse_record(std::string_view line);

bool is_utf8(std::string_view text);

}  // namespace pm
