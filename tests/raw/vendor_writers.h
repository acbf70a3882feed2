// Test-only writers of vendor raw files: a TIFF builder that controls the
// header, the placement of every value and maker notes with their own offset
// bases, and encoders for the CR2, NEF and ARW codings. Files carry real maker
// and model strings, the maker-note fields the decoders read and a JPEG preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pm::test {

// One IFD entry; `data` holds the value bytes in the builder's byte order.
struct Field {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> data;
  // A value already in the file: its absolute position (data is then empty).
  bool external = false;
  uint32_t at = 0;
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool little) : little_(little) {}

  Field shorts(uint16_t tag, const std::vector<uint32_t>& v) const;
  Field longs(uint16_t tag, const std::vector<uint32_t>& v) const;
  Field rationals(uint16_t tag, const std::vector<double>& v) const;  // denominators 10000
  Field doubles(uint16_t tag, const std::vector<double>& v) const;
  Field ascii(uint16_t tag, const std::string& text) const;
  Field bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& v) const;
  Field placed(uint16_t tag, uint16_t type, uint32_t count, uint32_t at) const;

  // The IFD's bytes when it starts at `position`, with out-of-line offsets
  // written relative to `base`; the next-IFD link is 0.
  std::vector<uint8_t> encode_ifd(std::vector<Field> fields, uint64_t position, uint64_t base) const;

  // Appending to the file (2-byte aligned); each returns where the data went.
  uint32_t append(const std::vector<uint8_t>& data);
  uint32_t add_ifd(const std::vector<Field>& fields);
  // Sets the next-IFD link of the IFD at `ifd` (holding `entries` entries).
  void link(uint32_t ifd, uint32_t entries, uint32_t next);
  void put32_at(uint32_t at, uint32_t v);
  uint32_t size() const { return uint32_t(out_.size()); }
  std::vector<uint8_t>& bytes_out() { return out_; }

  void put16(std::vector<uint8_t>& b, uint32_t v) const;
  void put32(std::vector<uint8_t>& b, uint32_t v) const;

 private:
  bool little_;
  std::vector<uint8_t> out_;
};

// A small baseline JPEG of the given size (a grey ramp), for embedded previews.
std::vector<uint8_t> preview_jpeg(uint32_t width, uint32_t height);

// CR2: samples are width × height values of `bits` bits, written as one
// lossless JPEG in `slices` vertical slices (n, w, w_last; empty for one).
struct Cr2Spec {
  uint32_t width = 0, height = 0, bits = 14;
  uint32_t components = 2;
  std::vector<uint32_t> slices;
  std::vector<uint32_t> sensor_area;  // left, top, right, bottom (inclusive); empty for none
  std::vector<uint16_t> as_shot_rggb;  // WB levels in ColorData; empty for none
  uint32_t raw_type = 0;               // tag 50885 when non-zero
  bool three_ifds = false;             // no RGB thumbnail IFD: the raw IFD is the third and last
  // sRAW: luma sampling (2x1 or 2x2). `samples` is then the frame's MCU stream
  // and width × height the frame's size in luma samples.
  uint32_t sraw_h = 0, sraw_v = 0;
};
std::vector<uint8_t> write_cr2(const Cr2Spec& spec, const std::vector<uint16_t>& samples);

// NEF: uncompressed 16-bit words or 12-bit packed rows, or Nikon compressed
// (`samples` are then indexes into `curve` and stay below its length).
struct NefSpec {
  uint32_t width = 0, height = 0, bits = 12;
  uint32_t compression = 34713;  // 1 or 34713
  bool packed = false;           // uncompressed: 12/14-bit packed instead of 16-bit words
  bool lossless = true;
  uint32_t split_row = 0;  // from this row on the fixed-rate words (lossy after split); 0 = none
  std::vector<uint16_t> curve;
  uint16_t vpred = 0;        // all four initial vertical predictors
  double wb_red = 2.0, wb_blue = 1.5;
  bool sub_ifd = true;       // raw data in a sub-IFD (NEF); false: in IFD0 only (NRW-like)
  bool record = true;        // the maker note's 0x96 decoding record
  uint32_t nef_compression = 0;  // maker-note NEFCompression (0x93) when non-zero
  uint32_t strip_bytes = 0;  // declared strip length (0: the whole data)
};
std::vector<uint8_t> write_nef(const NefSpec& spec, const std::vector<uint16_t>& samples);

// ARW: uncompressed 16-bit, or Sony compressed where `samples` are the 11-bit
// block values (every block of 16 values spanning less than 128, so exact).
struct ArwSpec {
  uint32_t width = 0, height = 0;
  bool compressed = true;
  std::vector<uint32_t> curve_points = {8000, 10400, 12900, 14100};
  std::vector<uint32_t> black = {512, 512, 512, 512};
  // Containers of the codings the decoder refuses: Compression 7 (ARW6) with
  // these bits and strips, or Sony's YCbCr layout (PhotometricInterpretation 6, 3 samples).
  uint32_t arw6_bits = 0;  // non-zero: an ARW6 container
  uint32_t arw6_strips = 1;
  bool ycbcr = false;
};
std::vector<uint8_t> write_arw(const ArwSpec& spec, const std::vector<uint16_t>& samples);

// ORF ("IIRO"): 12-bit packed rows (three bytes per two pixels) or 16-bit words.
// `strip_bytes` cuts the declared strip (0: the whole data), for refusals.
struct OrfSpec {
  uint32_t width = 0, height = 0;
  bool packed = true;
  uint32_t strip_bytes = 0;
};
std::vector<uint8_t> write_orf(const OrfSpec& spec, const std::vector<uint16_t>& samples);

// PEF: Pentax Huffman coding (Compression 65535) with the table, black point
// and white balance in the "AOC" maker note, or uncompressed 16-bit words.
struct PefSpec {
  uint32_t width = 0, height = 0, bits = 12;
  bool compressed = true;
  bool table = true;  // false: a compressed file whose maker note lacks the table
  std::vector<uint32_t> black = {64, 64, 64, 64};
  std::vector<uint32_t> wb_rggb = {8000, 4096, 4096, 6000};
};
std::vector<uint8_t> write_pef(const PefSpec& spec, const std::vector<uint16_t>& samples);

// MRW: block list (PRD, WBG, TTW with make and model) and 12-bit packed or
// 16-bit big-endian sensor data.
struct MrwSpec {
  uint32_t width = 0, height = 0;
  bool packed = true;
  uint32_t storage = 0;  // overrides the PRD storage byte when non-zero
};
std::vector<uint8_t> write_mrw(const MrwSpec& spec, const std::vector<uint16_t>& samples);

// RAF: header, JPEG preview, CFA header records with the as-shot levels and the
// raw section holding the raw IFD (tags 0xF001–0xF008) and 16-bit rows.
struct RafSpec {
  uint32_t width = 0, height = 0, bits = 14;
  uint32_t mode = 0;         // compression mode at offset 108
  bool raw_ifd = true;       // false: the older layout without a raw IFD
  uint32_t row_padding = 0;  // bytes after each row (stride = 2 × width + padding)
  std::string model = "X-T3";
  std::vector<double> distortion, vignetting;  // lens tables 0xF00B and 0xF010 of the raw IFD, when not empty
};
std::vector<uint8_t> write_raf(const RafSpec& spec, const std::vector<uint16_t>& samples);

// One colour-filter IFD with uncompressed rows (Samsung, Epson, Mamiya):
// 16-bit words or packed high bits first, and a JPEG preview in IFD1.
struct PlainCfaSpec {
  std::string make, model;
  uint32_t width = 0, height = 0, bits = 12;
  uint32_t compression = 1;
  bool packed = true;
  bool little = true;
};
// A camera JPEG to embed and its size.
struct CameraJpeg {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
};
// `preview` empty: a 160 × 106 grey ramp.
std::vector<uint8_t> write_plain_cfa(const PlainCfaSpec& spec, const std::vector<uint16_t>& samples,
                                     const CameraJpeg& preview = {});

// RW2 (magic 0x55): Panasonic tags in IFD0, the embedded JPEG in tag 0x2E;
// format 8 Huffman strips (left and right halves) or 16-bit rows.
struct Rw2Spec {
  uint32_t width = 0, height = 0, bits = 14;
  bool format8 = true;
  uint32_t tag57_first = 6;  // a different value tests the fixed-tag check
};
std::vector<uint8_t> write_rw2(const Rw2Spec& spec, const std::vector<uint16_t>& samples);

// Kodak DCS: one colour-filter IFD (Compression 7) holding a lossless JPEG of
// width / 2 × height with two components, `samples` being indexes into the
// response curve written as the IFD's LinearizationTable (50712; none when empty).
struct KodakSpec {
  uint32_t width = 0, height = 0, bits = 8;
  std::vector<uint16_t> curve;
  uint32_t frame_width = 0;  // overrides the frame's width when non-zero (size mismatch)
};
std::vector<uint8_t> write_kodak(const KodakSpec& spec, const std::vector<uint16_t>& samples);

// One Sony compressed block (16 bytes) from 16 values of 11 bits.
std::vector<uint8_t> sony_block(const uint16_t values[16]);

}  // namespace pm::test
