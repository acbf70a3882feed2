/*
 * Builds synthetic camera raw files in memory for tests. A TiffBuilder grows one output buffer:
 * data blobs are appended first, then IFDs are encoded whose entries point back at those blobs by
 * offset. Each write_* function encodes its samples (plain 16-bit words, MSB-first bit packing,
 * lossless JPEG, or a Huffman or block scheme), adds a generated JPEG preview, and then adds EXIF,
 * maker-note and main IFDs. IFDs are closed with a next pointer of 0; link patches the chains
 * afterwards, and put32_at writes the header's first-IFD word last. The MRW and RAF writers lay
 * out their own containers and use TiffBuilder only for integer packing and nested TIFF blocks.
 */
#include "vendor_writers.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ljpeg_writer.h"

namespace pm::test {

// --- TIFF builder ----------------------------------------------------------

void TiffBuilder::put16(std::vector<uint8_t>& b, uint32_t v) const {
  // Writes only the low 16 bits of v in the builder's byte order, so 0x12345 becomes 0x2345
  // (little-endian bytes 45 23).
  if (little_) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}

// Same as put16 but for 32 bits: 0x01020304 becomes 04 03 02 01 when little-endian and 01 02 03 04
// otherwise.
void TiffBuilder::put32(std::vector<uint8_t>& b, uint32_t v) const {
  if (little_) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// TIFF type 3 (SHORT): the count is the number of values, and data holds the payload already in
// this builder's byte order. encode_ifd later inlines the payload or moves it after the IFD.
Field TiffBuilder::shorts(uint16_t tag, const std::vector<uint32_t>& v) const {
  Field f{tag, 3, uint32_t(v.size()), {}};
  for (uint32_t x : v) put16(f.data, x);
  return f;
}

// TIFF type 4 (LONG), one 32-bit word per value.
Field TiffBuilder::longs(uint16_t tag, const std::vector<uint32_t>& v) const {
  Field f{tag, 4, uint32_t(v.size()), {}};
  for (uint32_t x : v) put32(f.data, x);
  return f;
}

// TIFF type 5 (RATIONAL) with a fixed denominator of 10000, so precision is 1e-4. For example,
// 1/125 becomes 80/10000 and 5.6 becomes 56000/10000.
Field TiffBuilder::rationals(uint16_t tag, const std::vector<double>& v) const {
  Field f{tag, 5, uint32_t(v.size()), {}};
  for (double x : v) {
    put32(f.data, uint32_t(std::lround(x * 10000)));
    put32(f.data, 10000);
  }
  return f;
}

// TIFF type 12 (DOUBLE): the IEEE bit pattern is copied with memcpy and then written as two 32-bit
// halves.
Field TiffBuilder::doubles(uint16_t tag, const std::vector<double>& v) const {
  Field f{tag, 12, uint32_t(v.size()), {}};
  for (double x : v) {
    uint64_t u;
    std::memcpy(&u, &x, 8);
    // Little-endian writes the low word first and big-endian the high word first, and each half is
    // byte-swapped by put32, so all 8 bytes end up in the file's byte order.
    if (little_) put32(f.data, uint32_t(u)), put32(f.data, uint32_t(u >> 32));
    else put32(f.data, uint32_t(u >> 32)), put32(f.data, uint32_t(u));
  }
  return f;
}

// The count includes the terminating NUL, so a 5-character string gives count 6 and no longer fits
// the 4-byte inline slot.
Field TiffBuilder::ascii(uint16_t tag, const std::string& text) const {
  Field f{tag, 2, uint32_t(text.size() + 1), std::vector<uint8_t>(text.begin(), text.end())};
  f.data.push_back(0);
  return f;
}

// The payload is stored verbatim with no byte swapping; the caller picks the TIFF type (7 or 1 in
// this file).
Field TiffBuilder::bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& v) const {
  return Field{tag, type, uint32_t(v.size()), v};
}

// Refers to bytes already written to the output at absolute position at. encode_ifd stores at −
// base as the value offset and copies nothing, so count must describe what was written there.
Field TiffBuilder::placed(uint16_t tag, uint16_t type, uint32_t count, uint32_t at) const {
  Field f{tag, type, count, {}};
  f.external = true;
  f.at = at;
  return f;
}

// Returns the entry block followed by its out-of-line data, laid out as if it starts at file
// position `position`, with every offset written relative to `base`.
std::vector<uint8_t> TiffBuilder::encode_ifd(std::vector<Field> fields, uint64_t position, uint64_t base) const {
  // Entries are sorted by ascending tag as TIFF requires; the sort is stable, and fields is a
  // copy, so the caller's vector keeps its order. Only its size matters later, for link.
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
  std::vector<uint8_t> head, tail;
  // Out-of-line data begins after the 2-byte count, 12 bytes per entry and the 4-byte next-IFD
  // word. For example, 3 fields at position 100 give 100 + 2 + 36 + 4 = 142.
  const uint64_t data_start = position + 2 + 12 * fields.size() + 4;
  put16(head, uint32_t(fields.size()));
  for (const Field& f : fields) {
    put16(head, f.tag);
    put16(head, f.type);
    put32(head, f.count);
    if (f.external) {
      put32(head, uint32_t(f.at - base));
    } else if (f.data.size() <= 4) {
      std::vector<uint8_t> v = f.data;
      v.resize(4, 0);
      head.insert(head.end(), v.begin(), v.end());
    } else {
      // The offset is taken before the payload is added to tail. Padding tail to an even length
      // keeps every following payload word-aligned.
      put32(head, uint32_t(data_start + tail.size() - base));
      tail.insert(tail.end(), f.data.begin(), f.data.end());
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  // A next-IFD pointer of 0 ends the chain; link overwrites it when another IFD follows.
  put32(head, 0);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Pads the buffer to an even length first and returns the absolute offset where the blob starts.
uint32_t TiffBuilder::append(const std::vector<uint8_t>& data) {
  if (out_.size() % 2) out_.push_back(0);
  const uint32_t at = uint32_t(out_.size());
  out_.insert(out_.end(), data.begin(), data.end());
  return at;
}

uint32_t TiffBuilder::add_ifd(const std::vector<Field>& fields) {
  // Padding here makes out_.size() equal the position append will use, so the offsets computed
  // inside encode_ifd match where the IFD really lands.
  if (out_.size() % 2) out_.push_back(0);
  return append(encode_ifd(fields, out_.size(), 0));
}

// Overwrites 4 bytes in place in the builder's byte order; at + 4 must not exceed the buffer size.
void TiffBuilder::put32_at(uint32_t at, uint32_t v) {
  std::vector<uint8_t> b;
  put32(b, v);
  std::copy(b.begin(), b.end(), out_.begin() + at);
}

// The next-IFD word follows the 2-byte count and 12-byte entries. entries must equal the number of
// fields given to add_ifd for that IFD, or the wrong bytes get patched.
void TiffBuilder::link(uint32_t ifd, uint32_t entries, uint32_t next) { put32_at(ifd + 2 + 12 * entries, next); }

// --- preview ----------------------------------------------------------------

std::vector<uint8_t> preview_jpeg(uint32_t width, uint32_t height) {
  // Encodes a width×height RGB gradient as a baseline JPEG at quality 80 through libjpeg's memory
  // destination. Red rises from left to right, green from top to bottom, and blue is fixed at 128.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // libjpeg's standard error handler ends the process on an error instead of returning, so none of
  // the calls below report failure.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself and sets out and size once compression finishes;
  // the buffer is freed with free after it is copied.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the input description must be set before this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3);
  // next_scanline is advanced by jpeg_write_scanlines and also serves as the row index y for the
  // gradient.
  while (c.next_scanline < height) {
    for (uint32_t x = 0; x < width; ++x) {
      // For example, with width 192 and x = 96, the red value is 96*255/192 = 127.
      row[x * 3] = uint8_t(x * 255 / width);
      row[x * 3 + 1] = uint8_t(c.next_scanline * 255 / height);
      row[x * 3 + 2] = 128;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The bytes are copied into a vector first, because out belongs to libjpeg's allocation and is
  // released on the next line.
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

namespace {

// Fields of a JPEG preview IFD (old-style JPEG pointers).
std::vector<Field> preview_fields(const TiffBuilder& t, uint32_t at, uint32_t length, uint32_t w, uint32_t h) {
  // Tag 254 = 1 marks a reduced-resolution image, and compression 6 is old-style JPEG. 513/514
  // give the preview's offset and length, and no strip tags are written.
  return {t.longs(254, {1}), t.longs(256, {w}), t.longs(257, {h}), t.shorts(259, {6}),
          t.longs(513, {at}), t.longs(514, {length})};
}

}  // namespace

// --- CR2 --------------------------------------------------------------------

std::vector<uint8_t> write_cr2(const Cr2Spec& spec, const std::vector<uint16_t>& samples) {
  // Little-endian TIFF with a 16-byte header: the standard 8 bytes, then a two-letter marker,
  // version bytes, and a word at offset 12 that is patched to the raw IFD at the end.
  TiffBuilder t(true);
  // The 16 bytes are reserved first so blobs appended later start after the header. Only 12 bytes
  // are copied in; the words at 4 and 12 stay zero until patched.
  t.bytes_out().assign(16, 0);
  const std::vector<uint8_t> head = {'I', 'I', 42, 0, 0, 0, 0, 0, 'C', 'R', 2, 0};
  std::copy(head.begin(), head.end(), t.bytes_out().begin());

  // Slices in file order: slice by slice, each row by row.
  std::vector<uint32_t> widths;
  // A 3-value slices spec is {count, width, last width}. For example, {2, 100, 80} gives widths
  // 100, 100, 80, which should add up to spec.width so each column is read exactly once.
  if (spec.slices.size() == 3) {
    for (uint32_t i = 0; i < spec.slices[0]; ++i) widths.push_back(spec.slices[1]);
    widths.push_back(spec.slices[2]);
  } else {
    widths.push_back(spec.width);
  }
  std::vector<uint16_t> stream;
  stream.reserve(samples.size());
  uint32_t x0 = 0;
  // In sRaw mode the samples are already in stream order and are passed through unchanged.
  if (spec.sraw_h) {
    stream = samples;
  } else {
    // Each slice is emitted as a whole, row by row. With widths 100, 100, 80, the stream holds
    // every 100-column row of slice 0, then slice 1 starting at column 100, then the last 80
    // columns.
    for (uint32_t w : widths) {
      for (uint32_t y = 0; y < spec.height; ++y)
        for (uint32_t x = 0; x < w; ++x) stream.push_back(samples[size_t(y) * spec.width + x0 + x]);
      x0 += w;
    }
  }
  LjpegSpec lj;
  // Each lossless-JPEG frame column carries `components` interleaved samples, so width 400 with 2
  // components gives frame width 200. In sRaw mode spec.width is used directly.
  lj.width = spec.sraw_h ? spec.width : spec.width / spec.components;
  lj.height = spec.height;
  lj.precision = spec.bits;
  // Lossless JPEG predictor 1 predicts each sample from its left neighbour.
  lj.predictor = 1;
  lj.h.assign(spec.components, 1);
  lj.v.assign(spec.components, 1);
  // sRaw gives the first component sraw_h × sraw_v sampling and the other two 1×1, so this mode
  // assumes three components.
  if (spec.sraw_h) lj.h = {uint8_t(spec.sraw_h), 1, 1}, lj.v = {uint8_t(spec.sraw_v), 1, 1};
  const auto ljpeg = encode_lossless_jpeg(lj, stream);

  // All blobs are appended before any IFD so their offsets are known when the IFDs are encoded.
  const auto jpeg = preview_jpeg(192, 128);
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(ljpeg);
  // An 8×6 RGB image filled with 90, matching the 8×6 dimensions declared in ifd2.
  std::vector<uint8_t> rgb(8 * 6 * 3, 90);
  const uint32_t rgb_at = t.append(rgb);

  // Maker note: plain IFD with offsets from the start of the file.
  std::vector<Field> note = {t.longs(0x0010, {0x80000189})};
  // Writes 17 shorts: index 0 = 34, indices 1–2 the size, and indices 5–8 from sensor_area.
  // sensor_area therefore needs at least 4 entries.
  if (!spec.sensor_area.empty()) {
    std::vector<uint32_t> info(17, 0);
    info[0] = 34, info[1] = spec.width, info[2] = spec.height;
    for (int i = 0; i < 4; ++i) info[size_t(5 + i)] = spec.sensor_area[size_t(i)];
    note.push_back(t.shorts(0x00E0, info));
  }
  // Writes 582 shorts with [0] = 1 and the four as-shot values at indices 25–28; as_shot_rggb
  // needs at least 4 entries.
  if (!spec.as_shot_rggb.empty()) {
    std::vector<uint32_t> color(582, 0);
    color[0] = 1;
    for (int i = 0; i < 4; ++i) color[size_t(25 + i)] = spec.as_shot_rggb[size_t(i)];
    note.push_back(t.shorts(0x4001, color));
  }
  // The maker-note IFD uses absolute offsets (base 0), so its position must be fixed before
  // encoding. Padding here makes note_at exactly where the append below places it.
  if (t.size() % 2) t.bytes_out().push_back(0);
  const uint32_t note_at = t.size();
  // Encoded at note_at so its out-of-line offsets are already correct; the append on the next line
  // lands at note_at because the size is already even.
  const auto note_bytes = t.encode_ifd(note, note_at, 0);
  t.append(note_bytes);
  // The EXIF IFD points at the maker note through a placed field; its count equals the note's
  // encoded size and no bytes are copied.
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 125}), t.rationals(33437, {5.6}), t.shorts(34855, {200}),
                                   t.ascii(36867, "2024:05:01 10:00:00"),
                                   t.placed(37500, 7, uint32_t(note_bytes.size()), note_at)});

  // IFD0 describes the 192×128 preview: its strip is the preview JPEG, and tag 34665 points to the
  // EXIF IFD.
  std::vector<Field> ifd0 = {t.longs(256, {192}), t.longs(257, {128}), t.shorts(258, {8, 8, 8}), t.shorts(259, {6}),
                             t.ascii(271, "Canon"), t.ascii(272, "Canon EOS 350D DIGITAL"), t.longs(273, {jpeg_at}),
                             t.shorts(274, {1}), t.longs(279, {uint32_t(jpeg.size())}), t.longs(34665, {exif})};
  // IFD1 points again at the same preview JPEG, using the JPEG offset/length tags.
  auto ifd1 = preview_fields(t, jpeg_at, uint32_t(jpeg.size()), 192, 128);
  // A small uncompressed RGB strip (compression 1, photometric 2), 8×6 with 3 samples per pixel in
  // one strip.
  std::vector<Field> ifd2 = {t.longs(256, {8}), t.longs(257, {6}), t.shorts(258, {8, 8, 8}), t.shorts(259, {1}),
                             t.shorts(262, {2}), t.longs(273, {rgb_at}), t.shorts(277, {3}), t.longs(278, {6}),
                             t.longs(279, {uint32_t(rgb.size())})};
  // The raw IFD: compression 6 with a single strip covering the whole lossless-JPEG stream.
  std::vector<Field> ifd3 = {t.shorts(259, {6}), t.longs(273, {raw_at}), t.longs(279, {uint32_t(ljpeg.size())})};
  if (spec.slices.size() == 3) ifd3.push_back(t.shorts(50752, spec.slices));
  // Tag 50885 is written when raw_type is nonzero or in sRaw mode, and sRaw forces the value 4.
  if (spec.raw_type || spec.sraw_h) ifd3.push_back(t.shorts(50885, {spec.sraw_h ? 4u : spec.raw_type}));
  // IFDs are appended after all data in chain order. a2 stays 0 when three_ifds leaves out the RGB
  // IFD.
  const uint32_t a0 = t.add_ifd(ifd0), a1 = t.add_ifd(ifd1);
  const uint32_t a2 = spec.three_ifds ? 0 : t.add_ifd(ifd2), a3 = t.add_ifd(ifd3);
  // The chain is IFD0 → IFD1 → (IFD2 →) IFD3; IFD3 keeps its next pointer of 0.
  t.link(a0, uint32_t(ifd0.size()), a1);
  if (spec.three_ifds) {
    t.link(a1, uint32_t(ifd1.size()), a3);
  } else {
    t.link(a1, uint32_t(ifd1.size()), a2);
    t.link(a2, uint32_t(ifd2.size()), a3);
  }
  // Header word 4 is the first IFD, and word 12 points directly at the raw IFD.
  t.put32_at(4, a0);
  t.put32_at(12, a3);
  return t.bytes_out();
}

// --- NEF --------------------------------------------------------------------

namespace {

// MSB-first bit packer: put emits the low `bits` bits of value, highest bit first, and each
// completed byte goes to out. For example, put(0b101, 3) followed by flush gives 0b10100000.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // One bit enters the accumulator at a time, so values may be split across byte boundaries.
      acc_ = uint8_t(acc_ << 1 | (value >> i & 1));
      // After 8 bits the byte is stored and the accumulator is cleared.
      if (++n_ == 8) out.push_back(acc_), acc_ = 0, n_ = 0;
    }
  }
  // Must be called once at the end, or up to 7 buffered bits are lost; the partial byte is padded
  // with zero bits on the right.
  void flush() {
    if (n_) out.push_back(uint8_t(acc_ << (8 - n_))), acc_ = 0, n_ = 0;
  }
  // Finished bytes; read it after flush.
  std::vector<uint8_t> out;

 private:
  // Bits collected for the current byte, held right-aligned.
  uint8_t acc_ = 0;
  // Number of bits in acc_, always between 0 and 7 between calls.
  int n_ = 0;
};

// Returns the bit length of |diff|, the category that selects a Huffman code and the count of
// extra bits. For example, 0 → 0, 5 → 3, −5 → 3 and 255 → 8.
int category(int32_t diff) {
  int l = 0;
  for (uint32_t a = uint32_t(std::abs(diff)); a; a >>= 1) ++l;
  return l;
}

// Canonical codes (code, length) per symbol of a Nikon table.
struct Code {
  // Code value right-aligned in length bits.
  uint32_t code = 0;
  // A length of 0 marks a symbol that the table does not contain.
  int length = 0;
};
// counts[i] is the number of codes of length i+1, and symbols lists the symbols in code order. For
// example, counts {0,1,4,…} with symbols {5,4,6,3,7,…} give 5 → 00, then 4 → 010, 6 → 011, 3 → 100
// and 7 → 101.
std::vector<Code> canonical(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols) {
  std::vector<Code> by_symbol(256);
  uint32_t code = 0;
  size_t k = 0;
  for (size_t len = 1; len <= counts.size(); ++len) {
    // Codes of the same length are consecutive. symbols needs at least sum(counts) entries, and
    // the result is indexed by symbol value.
    for (uint8_t c = 0; c < counts[len - 1]; ++c, ++k, ++code) by_symbol[symbols[k]] = Code{code, int(len)};
    // Moving to the next length doubles the code, as canonical Huffman assignment requires.
    code <<= 1;
  }
  return by_symbol;
}

// Codes samples as differences from a two-row, two-column predictor. Each difference is written as
// a Huffman code for its category followed by l extra bits, and rows from split_row onward use
// fixed-length words instead.
std::vector<uint8_t> nikon_compress(const NefSpec& s, const std::vector<uint16_t>& v) {
  static const std::vector<uint8_t> counts[4] = {
      {0, 1, 4, 2, 3, 1, 2}, {0, 1, 4, 2, 2, 3, 1, 2}, {0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 4, 3, 1, 1, 1, 1, 1}};
  static const std::vector<uint8_t> symbols[4] = {{5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12},
                                                  {7, 6, 8, 5, 9, 4, 10, 3, 11, 12, 2, 0, 1, 13, 14},
                                                  {5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 255, 10},
                                                  {5, 6, 4, 7, 8, 3, 9, 2, 1, 0, 10, 11, 12}};
  // Selects the table: lossless 12-bit uses index 0, lossless 14-bit 1, lossy 12-bit 2 and lossy
  // 14-bit 3.
  const int table = (s.lossless ? 0 : 2) + (s.bits == 14 ? 1 : 0);
  const auto codes = canonical(counts[table], symbols[table]);
  // The fixed-length word size, for example 10 bits for 14-bit data.
  const int word_bits = int(s.bits) - 4;
  BitWriter w;
  // All four predictors for the first two columns start at vpred, indexed by row parity and
  // column.
  int32_t vpred[2][2] = {{s.vpred, s.vpred}, {s.vpred, s.vpred}};
  for (uint32_t row = 0; row < s.height; ++row) {
    int32_t hpred[2] = {};
    // A split_row of 0 turns the fixed-length path off.
    const bool fixed = s.split_row && row >= s.split_row;
    for (uint32_t col = 0; col < s.width; ++col) {
      const int32_t value = v[size_t(row) * s.width + col];
      // Columns 0–1 are predicted from the same column two rows up, and later columns from the
      // sample two columns to the left in the same row.
      int32_t& pred = col < 2 ? vpred[row & 1][col] : hpred[col & 1];
      const int32_t diff = value - pred;
      pred = value;
      // Seeds the row's horizontal predictors from the first two columns, because hpred is reset
      // for each row.
      if (col < 2) hpred[col] = value;
      const int l = category(diff);
      // Negative differences are stored as diff + 2^l − 1, so a leading 0 bit marks them. For
      // example, −5 with l = 3 becomes 010, while 5 stays 101.
      const uint32_t bits = diff >= 0 ? uint32_t(diff) : uint32_t(diff + (1 << l) - 1);
      if (fixed) {
        // Exact words only: prefix of (word_bits − l) bits with n = l free bits.
        const int prefix = word_bits - l;
        if (prefix < 3) std::abort();  // the test data keeps fixed-rate differences small
        // The prefix is prefix−1 one bits then a zero, so the word is exactly word_bits long. For
        // example, 12-bit data with l = 3 gives prefix 5 = 11110, then 3 value bits.
        w.put(((1u << (prefix - 1)) - 1) << 1, prefix);
        w.put(bits, l);
      } else {
        // Stops when the category has no code in the chosen table.
        if (codes[size_t(l)].length == 0) std::abort();
        w.put(codes[size_t(l)].code, codes[size_t(l)].length);
        w.put(bits, l);
      }
    }
  }
  w.flush();
  return w.out;
}

// Builds the record bytes. Byte 0 depends on lossless, and byte 1 on split_row and then lossless.
// Next come four copies of vpred, the curve length and the curve, all as 16-bit values in t's byte
// order; split_row, if set, goes at bytes 562–563 after zero padding.
std::vector<uint8_t> nikon_record(const NefSpec& s, const TiffBuilder& t) {
  std::vector<uint8_t> rec = {uint8_t(s.lossless ? 0x46 : 0x44), uint8_t(s.split_row ? 0x20 : s.lossless ? 0x30 : 0x10)};
  for (int i = 0; i < 4; ++i) t.put16(rec, s.vpred);
  t.put16(rec, uint32_t(s.curve.size()));
  for (uint16_t c : s.curve) t.put16(rec, c);
  if (s.split_row) {
    rec.resize(562, 0);
    t.put16(rec, s.split_row);
  }
  return rec;
}

}  // namespace

// Big-endian TIFF. The raw layout is either the IFD0 fields themselves or a SubIFD next to a
// thumbnail, chosen by spec.sub_ifd.
std::vector<uint8_t> write_nef(const NefSpec& spec, const std::vector<uint16_t>& samples) {
  TiffBuilder t(false);
  t.bytes_out() = {'M', 'M', 0, 42, 0, 0, 0, 0};
  std::vector<uint8_t> data;
  // Compression 34713 uses the predictive Huffman coder. Otherwise the data is MSB-first packed at
  // spec.bits per sample, or written as big-endian 16-bit words.
  if (spec.compression == 34713) {
    data = nikon_compress(spec, samples);
  } else if (spec.packed) {
    BitWriter w;
    for (uint16_t s : samples) w.put(s, int(spec.bits));
    w.flush();
    data = w.out;
  } else {
    for (uint16_t s : samples) t.put16(data, s);
  }
  const auto jpeg = preview_jpeg(240, 160);
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(data);

  // Maker note: "Nikon" header, then a TIFF header its offsets are relative to.
  const TiffBuilder inner(false);
  // The note is encoded by a separate builder, so its out-of-line offsets are counted from the
  // note's inner TIFF header, not from the file start.
  std::vector<Field> note = {inner.bytes(0x0001, 7, {'0', '2', '1', '0'}),
                             inner.rationals(0x000C, {spec.wb_red, spec.wb_blue, 1.0, 1.0})};
  // The record is added only for compression 34713 and only when spec.record is set.
  if (spec.compression == 34713 && spec.record) note.push_back(inner.bytes(0x0096, 7, nikon_record(spec, inner)));
  if (spec.nef_compression) note.push_back(inner.shorts(0x0093, {spec.nef_compression}));
  // A 10-byte prefix followed by an 8-byte big-endian TIFF header whose first-IFD word is 8.
  // Encoding the IFD at position 8 makes its offsets relative to that header.
  std::vector<uint8_t> note_bytes = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  const auto note_ifd = inner.encode_ifd(note, 8, 0);
  note_bytes.insert(note_bytes.end(), note_ifd.begin(), note_ifd.end());
  // The maker note is appended before the EXIF IFD so the placed field can refer to its absolute
  // position.
  const uint32_t note_at = t.append(note_bytes);
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 250}), t.rationals(33437, {8.0}), t.shorts(34855, {400}),
                                   t.ascii(36867, "2024:05:01 10:00:00"),
                                   t.placed(37500, 7, uint32_t(note_bytes.size()), note_at)});
  // A single strip covers all rows. strip_bytes, when nonzero, overrides the declared byte count,
  // and the CFA pattern 0,1,1,2 is the TIFF/EP code for red, green, green, blue.
  std::vector<Field> raw_ifd = {t.longs(254, {0}), t.longs(256, {spec.width}), t.longs(257, {spec.height}),
                                t.shorts(258, {spec.bits}), t.shorts(259, {spec.compression}), t.shorts(262, {32803}),
                                t.longs(273, {raw_at}), t.shorts(277, {1}), t.longs(278, {spec.height}),
                                t.longs(279, {spec.strip_bytes ? spec.strip_bytes : uint32_t(data.size())}),
                                t.shorts(33421, {2, 2}), t.bytes(33422, 1, {0, 1, 1, 2})};
  const std::string model = spec.bits == 14 ? "NIKON D7000" : "NIKON D90";
  std::vector<Field> ifd0 = {t.ascii(271, "NIKON CORPORATION"), t.ascii(272, model), t.shorts(274, {1})};
  // In this mode the preview and raw become separate IFDs listed in tag 330, and IFD0 describes a
  // thumbnail.
  if (spec.sub_ifd) {
    const uint32_t preview = t.add_ifd(preview_fields(t, jpeg_at, uint32_t(jpeg.size()), 240, 160));
    const uint32_t raw = t.add_ifd(raw_ifd);
    ifd0.push_back(t.longs(330, {preview, raw}));
    // IFD0 holds the camera's small uncompressed RGB thumbnail (80 x 60 here).
    std::vector<uint8_t> thumb;
    // An 80×60 RGB thumbnail of 14400 bytes, with red = x*3 and green = y*4.
    for (uint32_t y = 0; y < 60; ++y)
      for (uint32_t x = 0; x < 80; ++x) thumb.insert(thumb.end(), {uint8_t(x * 3), uint8_t(y * 4), 128});
    const uint32_t thumb_at = t.append(thumb);
    // The insertion order does not matter here, because encode_ifd sorts by tag.
    ifd0.insert(ifd0.end(), {t.longs(254, {1}), t.longs(256, {80}), t.longs(257, {60}), t.shorts(258, {8, 8, 8}),
                             t.shorts(259, {1}), t.shorts(262, {2}), t.longs(273, {thumb_at}), t.shorts(277, {3}),
                             t.longs(278, {60}), t.longs(279, {uint32_t(thumb.size())})});
  } else {
    // Without sub-IFDs, the raw fields are merged into IFD0 and the preview is referenced through
    // 513/514.
    ifd0.insert(ifd0.end(), raw_ifd.begin(), raw_ifd.end());
    ifd0.push_back(t.longs(513, {jpeg_at}));
    ifd0.push_back(t.longs(514, {uint32_t(jpeg.size())}));
  }
  ifd0.push_back(t.longs(34665, {exif}));
  // IFD0 is added last, after everything it points to, and its offset goes into the header.
  t.put32_at(4, t.add_ifd(ifd0));
  return t.bytes_out();
}

// --- ARW --------------------------------------------------------------------

std::vector<uint8_t> sony_block(const uint16_t v[16]) {
  // Packs 16 samples into a 128-bit block: 11-bit max, 11-bit min, two 4-bit indexes, then 14
  // seven-bit values (30 + 98 = 128 bits). Each value is offset from min and shifted by the range.
  int imax = 0, imin = 0;
  for (int i = 1; i < 16; ++i) {
    if (v[i] > v[imax]) imax = i;
    if (v[i] < v[imin]) imin = i;
  }
  // This only happens when all 16 values are equal (both indexes stay 0); moving imin to 1 keeps
  // exactly 14 positions for the loop.
  if (imin == imax) imin = imax == 0 ? 1 : 0;
  const uint32_t max = v[imax], min = v[imin], range = max - min;
  // A range below 128 gives shift 0, 128–255 gives 1, 256–511 gives 2, 512–1023 gives 3, and
  // anything larger gives 4. For example, range 300 gives shift 2, so a sample at min+300 is
  // stored as 75.
  const int shift = range < 128 ? 0 : range < 256 ? 1 : range < 512 ? 2 : range <= 1023 ? 3 : 4;
  uint64_t half[2] = {};
  // Sets bits LSB-first starting at bit position at, across two 64-bit words; bit 64 becomes bit 0
  // of half[1].
  auto put = [&](int at, uint32_t value, int n) {
    for (int b = 0; b < n; ++b)
      if (value >> b & 1) half[(at + b) / 64] |= uint64_t(1) << ((at + b) % 64);
  };
  put(0, max, 11);
  put(11, min, 11);
  put(22, uint32_t(imax), 4);
  put(26, uint32_t(imin), 4);
  int at = 30;
  for (int i = 0; i < 16; ++i) {
    if (i == imax || i == imin) continue;
    // The clamp keeps values within 7 bits when the shifted offset would exceed 127, for example
    // 2100 >> 4 = 131 becomes 127.
    put(at, std::min<uint32_t>((v[i] - min) >> shift, 127), 7);
    at += 7;
  }
  std::vector<uint8_t> out(16);
  // Each 64-bit half is written little-endian, the low half first.
  for (int i = 0; i < 8; ++i) out[size_t(i)] = uint8_t(half[0] >> (8 * i)), out[size_t(8 + i)] = uint8_t(half[1] >> (8 * i));
  return out;
}

// Little-endian TIFF. IFD0 describes the 160×120 preview and points through tag 330 to a raw
// SubIFD, which holds block-compressed or plain 16-bit data.
std::vector<uint8_t> write_arw(const ArwSpec& spec, const std::vector<uint16_t>& samples) {
  TiffBuilder t(true);
  t.bytes_out() = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint8_t> data;
  // Each row is split into 32-sample groups, and each group gives two blocks, even positions
  // first, then odd. Width must therefore be a multiple of 32.
  if (spec.compressed) {
    for (uint32_t y = 0; y < spec.height; ++y)
      for (uint32_t x = 0; x < spec.width; x += 32)
        for (int parity = 0; parity < 2; ++parity) {
          uint16_t v[16];
          for (int i = 0; i < 16; ++i) v[i] = samples[size_t(y) * spec.width + x + 2 * uint32_t(i) + uint32_t(parity)];
          const auto b = sony_block(v);
          data.insert(data.end(), b.begin(), b.end());
        }
  } else {
    for (uint16_t s : samples) t.put16(data, s);
  }
  const auto jpeg = preview_jpeg(160, 120);
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(data);
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 60}), t.rationals(33437, {4.0}), t.shorts(34855, {800}),
                                   t.ascii(36867, "2024:05:01 10:00:00")});
  const bool arw6 = spec.arw6_bits != 0;
  // arw6_bits wins when nonzero; otherwise the depth is 12 for compressed data and 14 for plain
  // data.
  const uint32_t bits = arw6 ? spec.arw6_bits : spec.compressed ? 12u : 14u;
  // In arw6 mode there are arw6_strips entries, each repeating the same offset and full byte
  // count.
  std::vector<uint32_t> offsets(arw6 ? spec.arw6_strips : 1, raw_at), counts(offsets.size(), uint32_t(data.size()));
  // ycbcr switches the description to three 8-bit samples with photometric 6 and compression 7.
  // arw6 also selects compression 7, and every other case uses 32767.
  const uint32_t raw = t.add_ifd({t.longs(254, {0}), t.longs(256, {spec.width}), t.longs(257, {spec.height}),
                                  spec.ycbcr ? t.shorts(258, {8, 8, 8}) : t.shorts(258, {bits}),
                                  t.shorts(259, {arw6 || spec.ycbcr ? 7u : 32767u}),
                                  t.shorts(262, {spec.ycbcr ? 6u : 32803u}), t.longs(273, offsets),
                                  t.shorts(277, {spec.ycbcr ? 3u : 1u}), t.longs(278, {spec.height}), t.longs(279, counts),
                                  t.shorts(28688, spec.curve_points), t.shorts(33421, {2, 2}),
                                  t.bytes(33422, 1, {0, 1, 1, 2}), t.shorts(0x7310, spec.black),
                                  t.shorts(0x787F, {16383, 16383, 16383})});
  // IFD0 describes the preview; tag 330 holds the raw IFD's offset, so the raw IFD had to be added
  // first.
  std::vector<Field> ifd0 = {t.longs(254, {1}), t.longs(256, {160}), t.longs(257, {120}), t.shorts(259, {6}),
                             t.ascii(271, "SONY"), t.ascii(272, spec.compressed ? "ILCE-7M3" : "ILCE-7RM3"),
                             t.shorts(274, {1}), t.longs(330, {raw}), t.longs(513, {jpeg_at}),
                             t.longs(514, {uint32_t(jpeg.size())}), t.longs(34665, {exif})};
  t.put32_at(4, t.add_ifd(ifd0));
  return t.bytes_out();
}

}  // namespace pm::test

namespace pm::test {

namespace {

// Packs samples MSB-first at a fixed width. For example, the 12-bit values 0xABC and 0xDEF give
// the bytes AB CD EF.
std::vector<uint8_t> pack_high_first(const std::vector<uint16_t>& samples, int bits) {
  BitWriter w;
  for (uint16_t s : samples) w.put(s, bits);
  w.flush();
  return w.out;
}

}  // namespace

// --- ORF --------------------------------------------------------------------

std::vector<uint8_t> write_orf(const OrfSpec& spec, const std::vector<uint16_t>& samples) {
  // Little-endian with a custom header marker. IFD0 holds the raw strip directly, and a second IFD
  // points at the preview.
  TiffBuilder t(true);
  t.bytes_out() = {'I', 'I', 'R', 'O', 0, 0, 0, 0};
  std::vector<uint8_t> data;
  if (spec.packed) data = pack_high_first(samples, 12);
  else for (uint16_t s : samples) t.put16(data, s);
  // strip_bytes, when nonzero, overrides the declared byte count.
  const uint32_t strip = spec.strip_bytes ? spec.strip_bytes : uint32_t(data.size());
  const auto jpeg = preview_jpeg(160, 120);
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(data);
  // Maker note: "OLYMPUS" header, offsets from the note's start; ImageProcessing
  // (0x2040) right after the main IFD.
  if (t.size() % 2) t.bytes_out().push_back(0);
  // note_at is the file position of the maker note, used by the placed EXIF field.
  const uint32_t note_at = t.size();
  // Sub-IFD contents; its offsets are counted from the note's start.
  const std::vector<Field> ip = {t.shorts(0x0000, {0x30, 0x31, 0x30, 0x30}), t.shorts(0x0100, {480, 390}),
                                 t.shorts(0x0600, {256, 256, 256, 256})};
  // The 0x2040 value starts as 0 only so the main IFD size can be measured. A single LONG is
  // stored inline, so replacing it does not change the size.
  std::vector<Field> main_note = {t.bytes(0x0000, 7, {'0', '1', '0', '0'}), t.longs(0x2040, {0})};
  // The main IFD starts after the 12-byte note prefix.
  const uint32_t main_size = uint32_t(t.encode_ifd(main_note, 12, 0).size());
  // The sub-IFD sits immediately after the main IFD, at 12 + main_size from the note's start.
  main_note[1] = t.longs(0x2040, {12 + main_size});
  std::vector<uint8_t> note = {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0};
  // Both IFDs are encoded with positions relative to the note (base 0), so their out-of-line
  // offsets are relative to the note start.
  for (const auto& part : {t.encode_ifd(main_note, 12, 0), t.encode_ifd(ip, 12 + main_size, 0)})
    note.insert(note.end(), part.begin(), part.end());
  // Lands at note_at because the buffer was padded to an even length before note_at was taken.
  t.append(note);
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 200}), t.rationals(33437, {2.8}), t.shorts(34855, {200}),
                                   t.placed(37500, 7, uint32_t(note.size()), note_at)});
  // IFD0 carries the raw strip itself; bit depth is 12 when packed and 16 otherwise.
  std::vector<Field> ifd0 = {t.longs(254, {0}), t.longs(256, {spec.width}), t.longs(257, {spec.height}),
                             t.shorts(258, {spec.packed ? 12u : 16u}), t.shorts(259, {1}), t.shorts(262, {32803}),
                             t.ascii(271, "OLYMPUS IMAGING CORP."), t.ascii(272, "E-M5"), t.longs(273, {raw_at}),
                             t.shorts(274, {1}), t.shorts(277, {1}), t.longs(278, {spec.height}), t.longs(279, {strip}),
                             t.longs(34665, {exif})};
  auto ifd1 = std::vector<Field>{t.longs(254, {1}), t.shorts(259, {6}), t.longs(513, {jpeg_at}),
                                 t.longs(514, {uint32_t(jpeg.size())})};
  // IFD0 is linked to the preview IFD, which ends the chain.
  const uint32_t a0 = t.add_ifd(ifd0), a1 = t.add_ifd(ifd1);
  t.link(a0, uint32_t(ifd0.size()), a1);
  t.put32_at(4, a0);
  return t.bytes_out();
}

// --- PEF --------------------------------------------------------------------

std::vector<uint8_t> write_pef(const PefSpec& spec, const std::vector<uint16_t>& samples) {
  // Big-endian. Raw data is written either with the same two-row/two-column predictor scheme as
  // the Huffman coder above, starting from predictors of 0, or as plain 16-bit words.
  TiffBuilder t(false);
  t.bytes_out() = {'M', 'M', 0, 42, 0, 0, 0, 0};
  // Categories 0–12 coded with a complete canonical code.
  const std::vector<uint8_t> counts = {0, 1, 4, 2, 3, 1, 2}, symbols = {5, 4, 6, 3, 7, 2, 8, 1, 9, 0, 10, 11, 12};
  // Only categories 0–12 have codes, so a difference of 13 bits or more cannot be coded.
  const auto codes = canonical(counts, symbols);
  std::vector<uint8_t> data;
  // Same predictor layout as nikon_compress but with no fixed-length rows: column 0–1 predictors
  // carry over between rows of the same parity.
  if (spec.compressed) {
    BitWriter w;
    int32_t vpred[2][2] = {};
    for (uint32_t row = 0; row < spec.height; ++row) {
      int32_t hpred[2] = {};
      for (uint32_t col = 0; col < spec.width; ++col) {
        const int32_t value = samples[size_t(row) * spec.width + col];
        int32_t& pred = col < 2 ? vpred[row & 1][col] : hpred[col & 1];
        const int32_t diff = value - pred;
        pred = value;
        if (col < 2) hpred[col] = value;
        const int l = category(diff);
        w.put(codes[size_t(l)].code, codes[size_t(l)].length);
        w.put(diff >= 0 ? uint32_t(diff) : uint32_t(diff + (1 << l) - 1), l);
      }
    }
    w.flush();
    data = w.out;
  } else {
    for (uint16_t s : samples) t.put16(data, s);
  }
  // HuffmanTable: d = 1 (13 entries), 12 unused bytes, left-aligned 12-bit codes, lengths.
  std::vector<uint8_t> table;
  // The table is a 16-bit 1 followed by zero padding up to 14 bytes.
  t.put16(table, 1);
  table.resize(14, 0);
  // Each code is shifted left to fill 12 bits. For example, symbol 4 (code 010, length 3) becomes
  // 2 << 9 = 0x400. The table ends up 14 + 26 + 13 = 53 bytes.
  for (int i = 0; i < 13; ++i) t.put16(table, codes[size_t(i)].code << (12 - codes[size_t(i)].length));
  for (int i = 0; i < 13; ++i) table.push_back(uint8_t(codes[size_t(i)].length));

  const auto jpeg = preview_jpeg(200, 132);
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(data);
  std::vector<Field> note = {t.shorts(0x0000, {3}), t.shorts(0x0200, spec.black), t.shorts(0x0201, spec.wb_rggb)};
  // The table entry is written only when spec.table is set.
  if (spec.table) note.push_back(t.bytes(0x0220, 7, table));
  // Padding before taking note_at lets the append below land exactly there.
  if (t.size() % 2) t.bytes_out().push_back(0);
  const uint32_t note_at = t.size();
  std::vector<uint8_t> note_bytes = {'A', 'O', 'C', 0, 'M', 'M'};
  // The IFD starts after the 6-byte prefix; base 0 makes its out-of-line offsets absolute file
  // positions.
  const auto ifd = t.encode_ifd(note, note_at + 6, 0);
  note_bytes.insert(note_bytes.end(), ifd.begin(), ifd.end());
  t.append(note_bytes);
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 320}), t.rationals(33437, {11.0}), t.shorts(34855, {100}),
                                   t.placed(37500, 7, uint32_t(note_bytes.size()), note_at)});
  // Compression is 65535 for the Huffman data and 1 for plain words.
  std::vector<Field> ifd0 = {t.longs(256, {spec.width}), t.longs(257, {spec.height}), t.shorts(258, {spec.bits}),
                             t.shorts(259, {spec.compressed ? 65535u : 1u}), t.shorts(262, {32803}),
                             t.ascii(271, "RICOH IMAGING COMPANY, LTD."), t.ascii(272, "PENTAX K-3 II"),
                             t.longs(273, {raw_at}), t.shorts(274, {1}), t.shorts(277, {1}), t.longs(278, {spec.height}),
                             t.longs(279, {uint32_t(data.size())}), t.shorts(33421, {2, 2}), t.bytes(33422, 1, {0, 1, 1, 2}),
                             t.longs(34665, {exif})};
  auto ifd1 = std::vector<Field>{t.longs(254, {1}), t.shorts(259, {6}), t.longs(513, {jpeg_at}),
                                 t.longs(514, {uint32_t(jpeg.size())})};
  const uint32_t a0 = t.add_ifd(ifd0), a1 = t.add_ifd(ifd1);
  t.link(a0, uint32_t(ifd0.size()), a1);
  t.put32_at(4, a0);
  return t.bytes_out();
}

// --- MRW --------------------------------------------------------------------

std::vector<uint8_t> write_mrw(const MrwSpec& spec, const std::vector<uint16_t>& samples) {
  // be is used only for big-endian integer packing; its own buffer stays unused.
  TiffBuilder be(false);
  // A block is a 4-byte name, a 32-bit big-endian body length, then the body.
  auto block = [&](const char* name, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(name, name + 4);
    be.put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  // Eight ASCII bytes, then height and width twice as 16-bit values. Next come bytes 12 and 12 or
  // 16, the storage byte (spec.storage or a default chosen by packed) and 0, for 24 bytes in
  // total.
  std::vector<uint8_t> prd = {'2', '1', '8', '1', '0', '0', '0', '2'};
  for (uint32_t v : {spec.height, spec.width, spec.height, spec.width}) be.put16(prd, v);
  prd.insert(prd.end(), {12, uint8_t(spec.packed ? 12 : 16), uint8_t(spec.storage ? spec.storage : spec.packed ? 0x59 : 0x52), 0});
  prd.insert(prd.end(), {0, 0, 0, 1});  // unused, then Bayer layout 0x0001 (RGGB)
  // Four bytes of 2, then four 16-bit levels.
  std::vector<uint8_t> wbg = {2, 2, 2, 2};
  for (uint32_t v : {440, 256, 256, 510}) be.put16(wbg, v);
  // A nested TIFF whose offsets are relative to its own start, not to the output file.
  TiffBuilder ttw(false);
  ttw.bytes_out() = {'M', 'M', 0, 42, 0, 0, 0, 0};
  ttw.put32_at(4, ttw.add_ifd({ttw.ascii(271, "KONICA MINOLTA"), ttw.ascii(272, "DYNAX 7D"), ttw.shorts(274, {1})}));
  std::vector<uint8_t> list;
  for (const auto& b : {block("\0PRD", prd), block("\0WBG", wbg), block("\0TTW", ttw.bytes_out())})
    list.insert(list.end(), b.begin(), b.end());
  // A 4-byte marker and the 32-bit list length, so the sample data starts at 8 + list.size().
  std::vector<uint8_t> out = {0, 'M', 'R', 'M'};
  be.put32(out, uint32_t(list.size()));
  out.insert(out.end(), list.begin(), list.end());
  std::vector<uint8_t> data;
  // Samples follow the block list directly: 12-bit MSB-first packed, or big-endian 16-bit words.
  if (spec.packed) data = pack_high_first(samples, 12);
  else for (uint16_t s : samples) be.put16(data, s);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// --- RAF --------------------------------------------------------------------

std::vector<uint8_t> write_raf(const RafSpec& spec, const std::vector<uint16_t>& samples) {
  // Fixed 148-byte header: magic at 0, model from 28, version at 60, and seven big-endian words at
  // 84–108 patched at the end.
  TiffBuilder be(false);
  std::vector<uint8_t> out(148, 0);
  const std::string magic = "FUJIFILMCCD-RAW 0201FF383501", model = spec.model;
  std::copy(magic.begin(), magic.end(), out.begin());
  std::copy(model.begin(), model.end(), out.begin() + 28);
  const std::string version = "0100";
  std::copy(version.begin(), version.end(), out.begin() + 60);
  // The preview JPEG carries the camera's EXIF (APP1 after SOI), as in the camera's files.
  auto jpeg = preview_jpeg(240, 160);
  {
    // A separate builder, so the EXIF offsets are relative to the TIFF start, as an APP1 segment
    // expects.
    TiffBuilder x(false);
    x.bytes_out() = {'M', 'M', 0, 42, 0, 0, 0, 0};
    const uint32_t exif = x.add_ifd({x.rationals(33434, {1.0 / 500}), x.rationals(33437, {5.6}), x.shorts(34855, {160}),
                                     x.ascii(36867, "2024:06:02 09:30:00")});
    x.put32_at(4, x.add_ifd({x.ascii(271, "FUJIFILM"), x.ascii(272, model), x.shorts(274, {1}), x.longs(34665, {exif})}));
    // APP1 marker, a 2-byte length placeholder and the 6-byte identifier, followed by the TIFF.
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), x.bytes_out().begin(), x.bytes_out().end());
    // The big-endian segment length counts itself but not the marker. For example, 110 bytes in
    // total gives 108 = 00 6C, and the total must stay below 65538.
    app1[2] = uint8_t((app1.size() - 2) >> 8), app1[3] = uint8_t(app1.size() - 2);
    // The segment goes straight after the 2-byte SOI marker.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  }
  const uint32_t jpeg_at = uint32_t(out.size());
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  // CFA header records: raw dimensions (0x100) and the as-shot levels (0x2FF0, G R G B).
  std::vector<uint8_t> records;
  // Two records, each a 16-bit tag, a 16-bit payload size and the payload: 4 bytes (height, width)
  // for 0x100 and 8 bytes for 0x2FF0.
  be.put32(records, 2);
  for (uint32_t v : {0x100u, 4u, spec.height, spec.width}) be.put16(records, v);
  for (uint32_t v : {0x2FF0u, 8u, 302u, 604u, 302u, 453u}) be.put16(records, v);
  const uint32_t records_at = uint32_t(out.size());
  out.insert(out.end(), records.begin(), records.end());
  // Raw section: a TIFF whose first IFD points (0xF000) to the raw IFD; rows follow.
  TiffBuilder s(false);
  s.bytes_out() = {'M', 'M', 0, 42, 0, 0, 0, 0};
  std::vector<uint8_t> rows;
  // Bytes per row including padding, for example width 100 with 8 bytes of padding gives 208.
  const uint32_t stride = spec.width * 2 + spec.row_padding;
  for (uint32_t y = 0; y < spec.height; ++y) {
    for (uint32_t x = 0; x < spec.width; ++x) {
      const uint16_t v = samples[size_t(y) * spec.width + x];
      // Samples are little-endian even though the section's TIFF is big-endian.
      rows.insert(rows.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    rows.insert(rows.end(), spec.row_padding, 0);
  }
  // rows_at is relative to the section start, like every offset in this TIFF.
  const uint32_t rows_at = s.append(rows);
  // The first IFD holds only tag 0xF000 pointing at the raw IFD, which is added first so its
  // offset is known.
  if (spec.raw_ifd) {
    std::vector<Field> fields = {s.longs(0xF001, {spec.width}), s.longs(0xF002, {spec.height}),
                                 s.longs(0xF003, {spec.bits}), s.longs(0xF005, {spec.height}),
                                 s.longs(0xF006, {stride}), s.longs(0xF007, {rows_at}),
                                 s.longs(0xF008, {uint32_t(rows.size())})};
    if (!spec.distortion.empty()) fields.push_back(s.doubles(0xF00B, spec.distortion));
    if (!spec.vignetting.empty()) fields.push_back(s.doubles(0xF010, spec.vignetting));
    const uint32_t raw_ifd = s.add_ifd(fields);
    s.put32_at(4, s.add_ifd({s.longs(0xF000, {raw_ifd})}));
  } else {
    // Without the raw IFD, the section holds only a one-entry IFD after the rows.
    s.put32_at(4, s.add_ifd({s.longs(0x0100, {spec.width})}));
  }
  const uint32_t section_at = uint32_t(out.size());
  out.insert(out.end(), s.bytes_out().begin(), s.bytes_out().end());
  // Patches a big-endian word into the outer file.
  auto put_at = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b;
    be.put32(b, v);
    std::copy(b.begin(), b.end(), out.begin() + long(at));
  };
  // The header words hold offset and length pairs for the JPEG, the records and the raw section,
  // then spec.mode.
  put_at(84, jpeg_at);
  put_at(88, uint32_t(jpeg.size()));
  put_at(92, records_at);
  put_at(96, uint32_t(records.size()));
  put_at(100, section_at);
  put_at(104, uint32_t(s.bytes_out().size()));
  put_at(108, spec.mode);
  return out;
}

}  // namespace pm::test

namespace pm::test {

std::vector<uint8_t> write_plain_cfa(const PlainCfaSpec& spec, const std::vector<uint16_t>& samples,
                                     const CameraJpeg& preview) {
  // Byte order comes from spec.little, and the header and every put16/put32 follow it.
  TiffBuilder t(spec.little);
  t.bytes_out() = spec.little ? std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0} : std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 0};
  std::vector<uint8_t> data;
  if (spec.packed) {
    data = pack_high_first(samples, int(spec.bits));
  } else {
    for (uint16_t s : samples) t.put16(data, s);
  }
  // The caller's preview bytes are used when given; otherwise a 160×106 JPEG is generated. pw and
  // ph below follow the same choice.
  const auto jpeg = preview.bytes.empty() ? preview_jpeg(160, 106) : preview.bytes;
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(data);
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 100}), t.rationals(33437, {4.0}), t.shorts(34855, {100})});
  // The raw IFD becomes a SubIFD of IFD0 through tag 330, so it is added first.
  const uint32_t raw = t.add_ifd({t.longs(254, {0}), t.longs(256, {spec.width}), t.longs(257, {spec.height}),
                                  t.shorts(258, {spec.bits}), t.shorts(259, {spec.compression}), t.shorts(262, {32803}),
                                  t.longs(273, {raw_at}), t.shorts(277, {1}), t.longs(278, {spec.height}),
                                  t.longs(279, {uint32_t(data.size())}), t.shorts(33421, {2, 2}),
                                  t.bytes(33422, 1, {0, 1, 1, 2})});
  const uint32_t pw = preview.bytes.empty() ? 160 : preview.width;
  const uint32_t ph = preview.bytes.empty() ? 106 : preview.height;
  // IFD0 describes the preview, including the JPEG offset/length tags and the EXIF pointer.
  std::vector<Field> ifd0 = {t.longs(254, {1}), t.longs(256, {pw}), t.longs(257, {ph}), t.shorts(259, {6}),
                             t.ascii(271, spec.make), t.ascii(272, spec.model), t.shorts(274, {1}), t.longs(330, {raw}),
                             t.longs(513, {jpeg_at}), t.longs(514, {uint32_t(jpeg.size())}), t.longs(34665, {exif})};
  t.put32_at(4, t.add_ifd(ifd0));
  return t.bytes_out();
}

}  // namespace pm::test

namespace pm::test {

std::vector<uint8_t> write_rw2(const Rw2Spec& spec, const std::vector<uint16_t>& samples) {
  // Little-endian with a custom header whose first-IFD word is patched at the end; all data lives
  // in IFD0.
  TiffBuilder t(true);
  // The 16 bytes after the header are the same in every file of these cameras.
  t.bytes_out() = {'I', 'I', 'U', 0, 0x18, 0, 0, 0, 0x88, 0xe7, 0x74, 0xd8, 0xf8, 0x25, 0x1d, 0x4d,
                   0x94, 0x7a, 0x6e, 0x77, 0x82, 0x2b, 0x5d, 0x6a};
  // Code lengths per category 0–16, canonical codes in (length, category) order.
  const int lengths[17] = {2, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12, 12};
  // Canonical codes: for each length from 1 to 12, the categories of that length get consecutive
  // codes in category order, and the code doubles after each length. This gives 0 → 00, 1–4 →
  // 010…101, and 5 → 1100.
  Code codes[17];
  {
    uint32_t code = 0;
    int len = 1;
    for (int l = 1; l <= 12; ++l, code <<= 1)
      for (int c = 0; c < 17; ++c)
        if (lengths[c] == l) codes[c] = Code{code++, l};
    (void)len;
  }
  // The preview is stored as the payload of tag 0x2E, not as a separate blob.
  const auto jpeg = preview_jpeg(192, 128);
  std::vector<Field> ifd0 = {t.bytes(1, 7, {'0', '4', '1', '0'}), t.shorts(2, {spec.width}), t.shorts(3, {spec.height}),
                             t.shorts(4, {2}), t.shorts(5, {4}),
                             t.shorts(6, {spec.height}), t.shorts(7, {spec.width}), t.shorts(9, {1}),
                             t.shorts(10, {spec.bits}), t.shorts(0x1C, {512}), t.shorts(0x1D, {512}), t.shorts(0x1E, {512}),
                             t.shorts(0x24, {520}), t.shorts(0x25, {256}), t.shorts(0x26, {400}),
                             t.shorts(0x2D, {spec.format8 ? 8u : 3u}), t.bytes(0x2E, 7, jpeg), t.ascii(271, "Panasonic"),
                             t.ascii(272, "DC-S1R"), t.shorts(274, {1}), t.shorts(259, {34316})};
  std::vector<uint8_t> data;
  // The image is split into left and right halves, each coded as an independent bit stream with
  // its own offset and bit length.
  if (spec.format8) {
    std::vector<uint32_t> offsets, bit_lengths, origins, sizes;
    const uint32_t half = spec.width / 2;
    std::vector<std::vector<uint8_t>> coded;
    for (uint32_t sx : {0u, half}) {
      BitWriter w;
      uint64_t nbits = 0;
      // pred holds one predictor per 2×2 position. row_start keeps the predictors after the first
      // block of a row pair, so each row pair's first block is predicted from the previous pair's
      // first block.
      int32_t row_start[4] = {}, pred[4] = {};
      for (uint32_t by = 0; by < spec.height; by += 2)
        for (uint32_t bx = 0; bx < half; bx += 2) {
          // At the start of a row pair, predictors restart from row_start instead of continuing
          // from the end of the previous pair.
          if (bx == 0) std::copy_n(row_start, 4, pred);
          // Order within a block is top-left, bottom-left, top-right, bottom-right; height and
          // half must be even.
          const uint32_t dx[4] = {0, 0, 1, 1}, dy[4] = {0, 1, 0, 1};
          for (int k = 0; k < 4; ++k) {
            const int32_t v = samples[size_t(by + dy[k]) * spec.width + sx + bx + dx[k]];
            const int32_t diff = v - pred[k];
            pred[k] = v;
            const int l = category(diff);
            w.put(codes[l].code, codes[l].length);
            w.put(diff >= 0 ? uint32_t(diff) : uint32_t(diff + (1 << l) - 1), l);
            // Counts the coded bits before flush padding.
            nbits += uint64_t(codes[l].length + l);
          }
          if (bx == 0) std::copy_n(pred, 4, row_start);
        }
      w.flush();
      coded.push_back(w.out);
      bit_lengths.push_back(uint32_t(nbits));
      origins.push_back(sx);
      // Width of the half in the low 16 bits and height in the high 16 bits.
      sizes.push_back(half | spec.height << 16);
    }
    std::vector<uint32_t> table;
    // Flattened (length, code) pairs for the 17 categories, 34 shorts in all.
    for (const Code& c : codes) table.insert(table.end(), {uint32_t(c.length), c.code});
    std::vector<uint32_t> tag57 = {spec.tag57_first, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    std::vector<uint32_t> tag58(13, 0), tag65(18, 0);
    tag58[0] = 6, tag65[0] = 17;
    // The left and right streams are appended in order, and offsets[0] is reused for tag 0x118.
    for (const auto& c : coded) offsets.push_back(t.append(c));
    ifd0.insert(ifd0.end(), {t.shorts(57, tag57), t.shorts(58, tag58), t.shorts(59, {65535}), t.shorts(60, {0}),
                             t.shorts(61, {0}), t.shorts(62, {0}), t.shorts(63, {0}), t.shorts(64, table),
                             t.shorts(65, tag65), t.shorts(0x45, {1, 0, 0}), t.longs(68, offsets),
                             t.longs(70, bit_lengths), t.longs(71, origins), t.longs(72, sizes),
                             t.longs(0x118, {offsets[0]})});
  } else {
    // Plain 16-bit little-endian samples in a single strip.
    for (uint16_t s : samples) t.put16(data, s);
    const uint32_t at = t.append(data);
    ifd0.insert(ifd0.end(), {t.longs(0x111, {at}), t.longs(0x116, {spec.height}), t.longs(0x117, {uint32_t(data.size())}),
                             t.longs(0x118, {at})});
  }
  t.put32_at(4, t.add_ifd(ifd0));
  return t.bytes_out();
}

}  // namespace pm::test

namespace pm::test {

std::vector<uint8_t> write_kodak(const KodakSpec& spec, const std::vector<uint16_t>& samples) {
  // Big-endian. The raw data is a two-component lossless-JPEG frame in a SubIFD, and IFD0
  // describes the 96×64 preview.
  TiffBuilder t(false);
  t.bytes_out() = {'M', 'M', 0, 42, 0, 0, 0, 0};
  LjpegSpec lj;
  // Frame width is frame_width when set; otherwise half of spec.width, because each frame column
  // carries two samples.
  lj.width = spec.frame_width ? spec.frame_width : spec.width / 2;
  lj.height = spec.height;
  lj.precision = spec.bits;
  lj.h = {1, 1};
  lj.v = {1, 1};
  std::vector<uint16_t> stream = samples;
  // The stream is sized to exactly frame width × 2 × height. Zeros are added at the end, not per
  // row; for example, width 100 with frame_width 52 adds 4×height samples at the tail.
  stream.resize(size_t(lj.width) * 2 * lj.height, 0);
  const auto ljpeg = encode_lossless_jpeg(lj, stream);
  const auto jpeg = preview_jpeg(96, 64);
  const uint32_t jpeg_at = t.append(jpeg);
  const uint32_t raw_at = t.append(ljpeg);
  const uint32_t exif = t.add_ifd({t.rationals(33434, {1.0 / 60}), t.rationals(33437, {5.6}), t.shorts(34855, {160})});
  // The CFA pattern 1,0,2,1 is the TIFF/EP code for green, red, blue, green.
  std::vector<Field> raw = {t.longs(254, {0}), t.longs(256, {spec.width}), t.longs(257, {spec.height}),
                            t.shorts(258, {spec.bits}), t.shorts(259, {7}), t.shorts(262, {32803}),
                            t.longs(273, {raw_at}), t.shorts(277, {1}), t.longs(278, {spec.height}),
                            t.longs(279, {uint32_t(ljpeg.size())}), t.shorts(33421, {2, 2}),
                            t.bytes(33422, 1, {1, 0, 2, 1})};
  // The curve is added only when present, converted to the 32-bit values shorts expects.
  if (!spec.curve.empty()) raw.push_back(t.shorts(50712, {spec.curve.begin(), spec.curve.end()}));
  const uint32_t raw_ifd = t.add_ifd(raw);
  std::vector<Field> ifd0 = {t.longs(254, {1}), t.longs(256, {96}), t.longs(257, {64}), t.shorts(259, {6}),
                             t.ascii(271, "Kodak"), t.ascii(272, "DCS Pro 14N"), t.shorts(274, {1}),
                             t.longs(330, {raw_ifd}), t.longs(513, {jpeg_at}), t.longs(514, {uint32_t(jpeg.size())}),
                             t.longs(34665, {exif})};
  // IFD0 is added after the raw IFD it points to, and its offset goes into the header.
  t.put32_at(4, t.add_ifd(ifd0));
  return t.bytes_out();
}

}  // namespace pm::test
