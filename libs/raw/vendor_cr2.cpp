// Canon CR2: one lossless JPEG stream in the raw IFD's strips, cut into
// vertical slices; geometry, levels and white balance from the maker note.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "raw/lossless_jpeg.h"
#include "raw/raw_decode.h"
#include "raw/raw_format.h"
#include "raw/vendor_common.h"

namespace pm {

namespace {

using vendor::Bytes;

// With more than three IFDs the fourth is taken without checking; otherwise IFDs are searched from
// the last back for one carrying tag 50752.
const tiff::Ifd* cr2_raw_ifd(const tiff::Tiff& file) {
  if (file.ifds.size() > 3) return &file.ifds[3];
  for (size_t i = file.ifds.size(); i-- > 0;)
    if (tiff::find(file.ifds[i], 50752)) return &file.ifds[i];
  return nullptr;
}

// Where the as-shot RGGB levels sit in ColorData (tag 0x4001), by its length in shorts.
size_t as_shot_index(size_t count) {
  // A return of 0 means the length is unknown, and read_white_balance then leaves white balance
  // unset.
  switch (count) {
    case 582: return 25;
    case 653: return 34;
    case 5120: return 71;
    case 1816: case 1820: case 1824: return 71;
    case 2024: case 3656: return 85;
    case 3973: case 3778: return 105;
    default: return count >= 674 ? 63 : 0;
  }
}

void read_white_balance(const tiff::Ifd& note, RawImage& raw) {
  const tiff::Entry* e = tiff::find(note, 0x4001);
  if (!e) return;
  // at + 4 > n guards reading four consecutive values.
  const size_t n = tiff::value_count(*e), at = as_shot_index(n);
  if (at == 0 || at + 4 > n) return;
  double v[4];
  for (int i = 0; i < 4; ++i) v[i] = tiff::value_f64(*e, at + size_t(i)).value_or(0);
  // The two greens are averaged; a missing value reads as 0, and set_multipliers then ignores all
  // three.
  vendor::set_multipliers(raw, v[0], (v[1] + v[2]) / 2, v[3]);
}

// SensorInfo (tag 0xE0): sensor size and the inclusive borders of the active area.
void read_sensor_area(const tiff::Ifd& note, RawImage& raw) {
  auto info = tiff::get_u64_list(note, 0xE0);
  if (info.size() < 9) return;
  // Borders are inclusive: left 100 and right 5099 give a width of 5000.
  uint64_t left = info[5], top = info[6], right = info[7], bottom = info[8];
  // The borders must lie inside the decoded frame, so this runs only after width and height are
  // set.
  if (right < left || bottom < top || right >= raw.width || bottom >= raw.height) return;
  raw.active_area = {uint32_t(left), uint32_t(top), uint32_t(right - left + 1), uint32_t(bottom - top + 1)};
  // The crop spans the full active area's size from its origin.
  raw.default_crop = {0, 0, raw.active_area.width, raw.active_area.height};
}

// Black per pattern cell from the masked columns left of the active area.
void measure_black(RawImage& raw) {
  const RawRect& a = raw.active_area;
  // Needs at least 8 masked columns, and does nothing without samples, as in info-only decoding.
  if (a.x < 8 || raw.samples16.empty()) return;
  double sum[4] = {}, count[4] = {};
  for (uint32_t y = a.y; y < a.y + a.height; ++y)
    for (uint32_t x = 2; x < a.x; ++x) {
      // Cells relative to the sensor origin, as the pattern is.
      int cell = int((y & 1) * 2 + (x & 1));
      sum[cell] += raw.samples16[size_t(y) * raw.width + x];
      count[cell] += 1;
    }
  // Every cell needs samples; a one-row active area would leave cells 2 and 3 empty.
  if (count[0] == 0 || count[1] == 0 || count[2] == 0 || count[3] == 0) return;
  raw.black.repeat_rows = raw.black.repeat_columns = 2;
  raw.black.values.clear();
  // Each cell's black is its rounded mean, repeating over a 2x2 pattern.
  for (int i = 0; i < 4; ++i) raw.black.values.push_back(float(std::round(sum[i] / count[i])));
}

// The record from SensorInfo alone (geometry, levels, white balance), or `fallback`.
RawResult<RawImage> sensor_only(Bytes bytes, const tiff::Tiff& file, RawImage raw, RawError fallback) {
  // Geometry comes from SensorInfo entries 1 and 2 as width and height; any failure returns the
  // caller's original error.
  auto note = vendor::maker_note(bytes, file.ifds[0], file.header.order);
  if (!note) return fallback;
  auto info = tiff::get_u64_list(note->ifd, 0xE0);
  if (info.size() < 9 || info[1] == 0 || info[2] == 0 || info[1] * info[2] > kMaxRawPixels) return fallback;
  raw.width = uint32_t(info[1]), raw.height = uint32_t(info[2]);
  raw.cfa = vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  read_sensor_area(note->ifd, raw);
  read_white_balance(note->ifd, raw);
  // Completed as info only, since there are no samples.
  if (auto st = complete_raw(raw, true); !st) return st.error();
  return raw;
}

// Canon sRAW: YCbCr MCUs (luma h x v, one sample of each chroma) in slices of
// whole MCUs, converted to linear RGB with three samples per pixel.
RawStatus decode_sraw(Bytes stream, const tiff::Ifd& ri, const LjpegHeader& hdr, bool info_only, RawImage& raw) {
  // Tag 50752 gives the slice count, the width of each, and the last slice's width, all in
  // samples.
  auto tag = tiff::get_u64_list(ri, 50752);
  if (tag.size() < 3) return raw_corrupt("sRAW without slice layout");
  if (tag[0] > 64 || tag[1] == 0 || tag[2] == 0) return raw_corrupt("sRAW slice layout");
  const uint32_t h = hdr.component[0].h, v = hdr.component[0].v;
  if (hdr.components != 3 || hdr.component[1].h != 1 || hdr.component[1].v != 1 || hdr.component[2].h != 1 ||
      hdr.component[2].v != 1 || !((h == 2 && v == 1) || (h == 2 && v == 2)))
    return raw_unsupported("sRAW sampling " + std::to_string(h) + "x" + std::to_string(v));
  // Samples per MCU: h·v luma plus two chroma, so 2x1 gives 4 and 2x2 gives 6.
  const uint64_t mcu = uint64_t(h) * v + 2;
  const uint64_t frame_samples = hdr.sample_count();
  if (frame_samples == 0 || frame_samples > kMaxRawPixels) return raw_limit("sRAW frame too large");
  std::vector<uint64_t> slices(size_t(tag[0]), tag[1]);
  slices.push_back(tag[2]);
  uint64_t total = 0;
  for (uint64_t s : slices) {
    if (s > frame_samples) return raw_corrupt("sRAW slice widths");
    // Slices must hold whole MCUs so an MCU never straddles two slices.
    if (s % mcu != 0) return raw_corrupt("sRAW slice is not a whole number of MCUs");
    total += s;
  }
  // Example: 2x1 sampling and slices totalling 6000 samples give 1500 MCUs per image row and a
  // width of 3000 pixels.
  const uint64_t row_mcus = total / mcu, mcus = frame_samples / mcu;
  if (row_mcus == 0 || mcus % row_mcus != 0) return raw_corrupt("sRAW slice widths");
  const uint64_t width = row_mcus * h, height = mcus / row_mcus * v;
  if (width * height > kMaxRawPixels || width > 0xffffffffu || height > 0xffffffffu) return raw_limit("sRAW image too large");
  raw.width = uint32_t(width), raw.height = uint32_t(height);
  raw.samples_per_pixel = 3;
  raw.cfa.reset();
  raw.compression = "lossless JPEG (sRAW)";
  raw.active_area = {0, 0, raw.width, raw.height};
  raw.default_crop = raw.active_area;
  // White is the largest value the stream's precision can hold, the same for all three channels.
  const float white = float((1u << hdr.precision) - 1);
  raw.white = {white, white, white};
  if (info_only) return {};
  auto frame = decode_lossless_jpeg(stream, frame_samples);
  if (!frame) return frame.error();
  if (frame->samples.size() != frame_samples) return raw_corrupt("lossless JPEG frame size");
  raw.samples16.assign(size_t(width * height * 3), 0);
  // No per-file chroma scales are read: r = b = 1.
  const double r = 1.0, b = 1.0;
  auto clamp16 = [](double x) { return uint16_t(std::clamp(std::lround(x), 0L, 65535L)); };
  const uint16_t* src = frame->samples.data();
  uint64_t x0 = 0;
  // Each slice is stored top to bottom in full before the next, so src walks every MCU of one
  // slice's rows before moving right.
  const uint64_t slice_rows = height / v;
  for (uint64_t s : slices) {
    const uint64_t m = s / mcu;
    for (uint64_t row = 0; row < slice_rows; ++row)
      for (uint64_t k = 0; k < m; ++k, src += mcu) {
        // Chroma samples are centred on 16384.
        const double c1 = double(src[h * v]) - 16384, c2 = double(src[h * v + 1]) - 16384;
        for (uint32_t dy = 0; dy < v; ++dy)
          for (uint32_t dx = 0; dx < h; ++dx) {
            const double y = src[dy * h + dx];
            // The pixel is on row row·v + dy and column x0 + k·h + dx, three samples each.
            uint16_t* out = &raw.samples16[size_t(((row * v + dy) * width + x0 + k * h + dx) * 3)];
            out[0] = clamp16(y + r * c1);
            out[1] = clamp16(y - 0.5093696763202726 * r * c1 - 0.19420783645655879 * b * c2);
            out[2] = clamp16(y + b * c2);
          }
      }
    // The next slice starts just right of this one.
    x0 += m * h;
  }
  return {};
}

}  // namespace

static RawResult<RawImage> decode_cr2(Bytes bytes, bool info_only) {
  auto file = vendor::read_container(bytes);
  if (!file) return file.error();
  const tiff::Ifd& ifd0 = file->ifds[0];
  const tiff::Ifd* ri = cr2_raw_ifd(*file);
  if (!ri) return raw_corrupt("CR2 without raw IFD");

  RawImage raw = vendor::start_record(RawKind::Cr2, ifd0);
  // Raw type defaults to 1; type 4 takes the sRAW path below.
  const uint32_t raw_type = tiff::get_u32(*ri, 50885).value_or(1);
  if (raw_type != 1 && raw_type != 4) return raw_unsupported("Canon raw type " + std::to_string(raw_type));

  std::vector<uint8_t> gathered;
  auto stream = vendor::strip_data(bytes, *ri, gathered, "raw strip outside file");
  if (!stream) return stream.error();
  auto header = read_lossless_jpeg_header(*stream);
  if (!header) {
    // Without a readable stream the maker note still tells the sensor's geometry.
    if (info_only) return sensor_only(bytes, *file, std::move(raw), header.error());
    return header.error();
  }
  if (raw_type == 4) {
    if (auto st = decode_sraw(*stream, *ri, *header, info_only, raw); !st) return st.error();
    // sRAW takes only white balance from the maker note, with no sensor area or black measurement.
    if (auto note = vendor::maker_note(bytes, ifd0, file->header.order)) read_white_balance(note->ifd, raw);
    if (auto st = complete_raw(raw, info_only); !st) return st.error();
    return raw;
  }
  // From here the stream must be a plain colour-filter frame.
  if (header->subsampled()) return raw_unsupported("lossless JPEG with subsampled components");
  const uint64_t frame_samples = uint64_t(header->width) * header->height * header->components;
  if (frame_samples == 0) return raw_corrupt("bad dimensions");
  if (frame_samples > kMaxRawPixels) return raw_limit("image too large");

  // Slices: n of width w, then one of width w_last.
  const uint64_t frame_row = uint64_t(header->width) * header->components;
  std::vector<uint32_t> slices;
  auto slice_tag = tiff::get_u64_list(*ri, 50752);
  // A layout is used only when its last width is non-zero; the slice count is capped at 64.
  if (slice_tag.size() >= 3 && slice_tag[2] != 0) {
    const uint64_t n = std::min<uint64_t>(slice_tag[0], 64);
    if (slice_tag[1] > frame_samples || slice_tag[2] > frame_samples) return raw_corrupt("CR2 slice widths");
    for (uint64_t i = 0; i < n; ++i) slices.push_back(uint32_t(slice_tag[1]));
    slices.push_back(uint32_t(slice_tag[2]));
  } else {
    // Otherwise one slice covers the frame's whole row.
    slices.push_back(uint32_t(frame_row));
  }
  uint64_t width = 0;
  for (uint32_t s : slices) width += s;
  // Example: 2 slices of 1728 plus one of 1904 give width 5360, which must divide frame_samples
  // evenly.
  if (width == 0 || frame_samples % width != 0) return raw_corrupt("CR2 slice widths do not match the frame");
  raw.width = uint32_t(width);
  raw.height = uint32_t(frame_samples / width);
  raw.bits = header->precision;
  raw.compression = "lossless JPEG";
  raw.cfa = vendor::bayer(0, 1, 1, 2);
  vendor::full_frame(raw);
  raw.white = {float((1u << header->precision) - 1)};

  if (!info_only) {
    auto frame = decode_lossless_jpeg(*stream, frame_samples);
    if (!frame) return frame.error();
    if (frame->samples.size() != frame_samples) return raw_corrupt("lossless JPEG frame size");
    raw.samples16.resize(size_t(frame_samples));
    const uint16_t* src = frame->samples.data();
    uint32_t x0 = 0;
    for (uint32_t s : slices) {
      // Each slice band is copied row by row, s samples per row, into columns from x0.
      for (uint32_t y = 0; y < raw.height; ++y, src += s)
        std::copy_n(src, s, &raw.samples16[size_t(y) * raw.width + x0]);
      x0 += s;
    }
  }

  // Sensor area is read after width and height are known, since it is checked against them.
  if (auto note = vendor::maker_note(bytes, ifd0, file->header.order)) {
    read_sensor_area(note->ifd, raw);
    read_white_balance(note->ifd, raw);
  }
  // Black needs both the active area and the samples, so it stays after both.
  measure_black(raw);
  if (auto st = complete_raw(raw, info_only); !st) return st.error();
  return raw;
}

// A file matches by signature on a little-endian TIFF header with 'C', 'R' at bytes 8 and 9, or by
// TIFF clues: make starting CANON and a fourth IFD with compression 6.
extern const RawFormat kCr2Format{
    .kind = RawKind::Cr2,
    .name = "Cr2",
    .signature = [](std::span<const uint8_t> b) { return b.size() >= 10 && std::memcmp(b.data(), "II*\0", 4) == 0 && b[8] == 'C' && b[9] == 'R'; },
    .tiff_match = [](const RawClues& c) { return c.make_starts("CANON") && c.file.ifds.size() > 3 && has_compression(c.file.ifds[3], {6}); },
    .decode = decode_cr2};

}  // namespace pm
