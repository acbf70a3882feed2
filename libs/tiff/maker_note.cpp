// Maker-note dialects: where the IFD inside a camera's maker note starts, what
// its offsets are relative to, and its byte order.
#include <cstring>
#include <string_view>

#include "tiff/endian.h"
#include "tiff/tiff.h"

namespace pm::tiff {
namespace {

struct Note {
  Bytes file;
  uint64_t start, length;
  bool starts_with(std::string_view sig) const {
    // The length was clamped to the buffer when the note was built, so this compare stays inside
    // the bytes.
    return sig.size() <= length && std::memcmp(file.data() + start, sig.data(), sig.size()) == 0;
  }
  // Bytes past the note read as 0, which makes order_at use its fallback instead of reading beyond
  // the note.
  uint8_t at(uint64_t i) const { return i < length ? file[start + i] : 0; }
  // "II" or "MM" at byte i of the note, else the fallback.
  ByteOrder order_at(uint64_t i, ByteOrder fallback) const {
    if (at(i) == 'I' && at(i + 1) == 'I') return ByteOrder::Little;
    if (at(i) == 'M' && at(i + 1) == 'M') return ByteOrder::Big;
    return fallback;
  }
};

std::optional<MakerNote> read_at(const Note& note, int dialect, uint64_t ifd_at, uint64_t base, ByteOrder order) {
  // The note is read as one classic IFD under the tighter maker-note limits, with a fresh reader,
  // and any failure gives nothing.
  auto ifd = read_ifd(note.file, ifd_at, base, 0, order, false, maker_note_options());
  if (!ifd) return std::nullopt;
  return MakerNote{dialect, order, base, std::move(ifd.value())};
}

}  // namespace

std::optional<MakerNote> read_maker_note(Bytes bytes, uint64_t offset, uint64_t length, ByteOrder enclosing) {
  if (offset >= bytes.size()) return std::nullopt;
  Note note{bytes, offset, std::min<uint64_t>(length, bytes.size() - offset)};
  const uint64_t s = offset;
  using namespace std::string_view_literals;

  if (note.starts_with("Nikon\0"sv)) {
    // When byte 6 is 1, the IFD follows the 8-byte header and its offsets count from the file
    // start. Otherwise an embedded header at byte 10 gives the byte order, and the IFD offset at
    // byte 14; both that offset and the IFD's own offsets count from byte 10.
    if (note.at(6) == 1) return read_at(note, 2, s + 8, 0, enclosing);
    if (note.length < 18) return std::nullopt;
    ByteOrder order = note.order_at(10, enclosing);
    uint64_t ifd_offset = load(bytes.data() + s + 14, 4, order);
    return read_at(note, 1, s + 10 + ifd_offset, s + 10, order);
  }
  if (note.starts_with("FUJIFILM") || note.starts_with("GENERALE")) {
    if (note.length < 12) return std::nullopt;
    // These notes are always read as little-endian, with the IFD offset at byte 8 counted from the
    // note start.
    uint64_t ifd_offset = load(bytes.data() + s + 8, 4, ByteOrder::Little);
    return read_at(note, 4, s + ifd_offset, s, ByteOrder::Little);
  }
  if (note.starts_with("OLYMPUS\0"sv)) return read_at(note, 5, s + 12, s, note.order_at(8, enclosing));
  if (note.starts_with("OM SYSTEM\0"sv)) return read_at(note, 5, s + 16, s, note.order_at(12, enclosing));
  for (auto sig : {"OLYMP\0"sv, "EPSON\0"sv, "MINOL\0"sv, "CAMER\0"sv, "SANYO\0"sv})
    if (note.starts_with(sig)) return read_at(note, 6, s + 8, 0, enclosing);
  if (note.starts_with("Panasonic\0"sv)) return read_at(note, 7, s + 12, 0, enclosing);
  if (note.starts_with("AOC\0"sv)) return read_at(note, 8, s + 6, 0, note.order_at(4, enclosing));
  if (note.starts_with("PENTAX \0"sv)) return read_at(note, 9, s + 10, s, note.order_at(8, enclosing));
  // If the IFD at byte 12 does not read, control falls through to reading the note itself as an
  // IFD.
  if (note.starts_with("SONY") || note.starts_with("VHAB     \0"sv)) {
    if (auto sony = read_at(note, 3, s + 12, 0, enclosing)) return sony;
  }
  // An unrecognised note is tried as a bare IFD at its start, with file-relative offsets and the
  // enclosing byte order.
  return read_at(note, 0, s, 0, enclosing);
}

}  // namespace pm::tiff
