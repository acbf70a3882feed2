/*
 * Turns DNG opcode-list bytes into records, then into typed parameters. parse_opcode_list splits a
 * big-endian list into RawOpcode records. The list is a count, then for each opcode an id,
 * version, flags and byte length. Each record gets its own copy of its parameter block.
 * parse_opcode_params later reads one record's block through a Reader. The Reader's ok flag goes
 * false on the first short or non-finite read, so a case can read several fields and test once. An
 * id with no case, or any malformed block, gives no value.
 */
#include <cmath>
#include <cstring>

#include "raw/opcode.h"

namespace pm {

namespace {

// Big-endian reads that fail (instead of reading past the end) once the bytes run out.
struct Reader {
  std::span<const uint8_t> b;
  size_t pos = 0;
  // Sticky: any short or non-finite read sets it false and nothing sets it back. A failed read
  // returns zero and does not move pos.
  bool ok = true;

  size_t left() const { return b.size() - pos; }
  uint32_t u32() {
    if (left() < 4) return ok = false, 0;
    uint32_t v = uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 | b[pos + 3];
    pos += 4;
    return v;
  }
  uint16_t u16() {
    if (left() < 2) return ok = false, 0;
    uint16_t v = uint16_t(b[pos] << 8 | b[pos + 1]);
    pos += 2;
    return v;
  }
  double f64() {
    if (left() < 8) return ok = false, 0.0;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = u << 8 | b[pos + size_t(i)];
    pos += 8;
    double d;
    std::memcpy(&d, &u, 8);
    // A NaN or infinity is consumed but fails the reader, so one non-finite coefficient rejects
    // the whole block.
    if (!std::isfinite(d)) ok = false;
    return d;
  }
  float f32() {
    // Built on u32: a short read yields zero bits, giving 0.0f with ok already false.
    uint32_t u = u32();
    float f;
    std::memcpy(&f, &u, 4);
    if (!std::isfinite(f)) ok = false;
    return f;
  }
  // Whether `count` items of `size` bytes each are still there.
  bool has(uint64_t count, uint64_t size) const { return ok && count <= left() / size; }
};

OpcodeArea read_area(Reader& r) {
  OpcodeArea a;
  a.top = r.u32(), a.left = r.u32(), a.bottom = r.u32(), a.right = r.u32();
  a.plane = r.u32(), a.planes = r.u32(), a.row_pitch = r.u32(), a.column_pitch = r.u32();
  // Inverted bounds, zero planes or a zero pitch fail the reader. This lets steps and later users
  // divide by the pitches.
  if (a.top > a.bottom || a.left > a.right || a.planes == 0 || a.row_pitch == 0 || a.column_pitch == 0) r.ok = false;
  return a;
}

// Counts the pitch-spaced positions from `from` up to `to`, rounding up. For example, steps(0, 10,
// 3) = (10 + 2) / 3 = 4, covering 0, 3, 6 and 9. Widening to 64 bits keeps `+ pitch - 1` from
// wrapping.
uint64_t steps(uint32_t from, uint32_t to, uint32_t pitch) { return (uint64_t(to - from) + pitch - 1) / pitch; }

std::optional<OpcodeParams> warp(Reader& r, uint32_t per_plane, bool with_flag = false) {
  WarpParams w;
  w.planes = r.u32();
  // Takes one to four planes; a plane count of zero or five rejects the block.
  if (!r.ok || w.planes < 1 || w.planes > 4) return std::nullopt;
  // Per-plane coefficients, then the centre (and for WarpRectilinear2 the
  // reciprocal flag, taken as off when the parameters end before it).
  const uint64_t count = uint64_t(per_plane) * w.planes;
  // All count + 2 doubles must remain before any is pushed. For example, 3 planes of 6
  // coefficients need 20 × 8 = 160 bytes. has divides instead of multiplying, so a huge count
  // cannot overflow.
  if (!r.has(count + 2, 8)) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) w.coefficients.push_back(r.f64());
  w.center_x = r.f64(), w.center_y = r.f64();
  // The flag is read only when at least four bytes remain; any nonzero word turns it on.
  if (with_flag && r.left() >= 4) w.reciprocal = r.u32() != 0;
  if (!r.ok) return std::nullopt;
  return w;
}

std::optional<OpcodeParams> per_line(Reader& r, bool rows) {
  PerLineParams p;
  p.area = read_area(r);
  uint32_t count = r.u32();
  if (!r.ok) return std::nullopt;
  const uint64_t needed = rows ? steps(p.area.top, p.area.bottom, p.area.row_pitch)
                               : steps(p.area.left, p.area.right, p.area.column_pitch);
  // There must be at least one value per row or column that the area steps over. Extra values are
  // kept. For example, top 0, bottom 10, row pitch 3 needs 4 floats.
  if (!r.has(count, 4) || count < needed) return std::nullopt;
  p.values.resize(count);
  for (float& v : p.values) v = r.f32();
  if (!r.ok) return std::nullopt;
  return p;
}

}  // namespace

OpcodeList parse_opcode_list(std::span<const uint8_t> bytes) {
  OpcodeList list;
  Reader r{bytes};
  // At most 4096 opcodes are read whatever the count says. A short header or an overlong block
  // ends the loop, keeping the opcodes already read.
  const uint32_t count = std::min<uint32_t>(r.u32(), 4096);
  for (uint32_t i = 0; r.ok && i < count; ++i) {
    RawOpcode op;
    op.id = r.u32(), op.version = r.u32(), op.flags = r.u32();
    const uint32_t n = r.u32();
    if (!r.ok || n > r.left()) break;
    // The parameter block is copied so each record outlives `bytes`. The reader is then moved past
    // it.
    op.params.assign(bytes.begin() + long(r.pos), bytes.begin() + long(r.pos + n));
    r.pos += n;
    list.push_back(std::move(op));
  }
  return list;
}

std::optional<OpcodeParams> parse_opcode_params(const RawOpcode& op) {
  Reader r{op.params};
  switch (OpcodeId(op.id)) {
    case OpcodeId::WarpRectilinear: return warp(r, 6);
    case OpcodeId::WarpFisheye: return warp(r, 4);
    case OpcodeId::WarpRectilinear2: return warp(r, kWarp2PerPlane, true);
    case OpcodeId::FixVignetteRadial: {
      FixVignetteRadialParams p;
      for (double& k : p.k) k = r.f64();
      p.center_x = r.f64(), p.center_y = r.f64();
      if (!r.ok) return std::nullopt;
      return p;
    }
    case OpcodeId::FixBadPixelsConstant: {
      FixBadPixelsConstantParams p;
      p.constant = r.u32(), p.bayer_phase = r.u32();
      if (!r.ok) return std::nullopt;
      return p;
    }
    case OpcodeId::FixBadPixelsList: {
      FixBadPixelsListParams p;
      p.bayer_phase = r.u32();
      const uint32_t points = r.u32(), rects = r.u32();
      // Both arrays must fit in what remains before anything is pushed: points take 8 bytes each
      // and rectangles 16.
      if (!r.has(points, 8) || uint64_t(points) * 8 + uint64_t(rects) * 16 > r.left()) return std::nullopt;
      for (uint32_t i = 0; i < points; ++i) {
        uint32_t row = r.u32(), column = r.u32();
        p.points.push_back({row, column});
      }
      for (uint32_t i = 0; i < rects; ++i) {
        uint32_t top = r.u32(), left = r.u32(), bottom = r.u32(), right = r.u32();
        if (bottom < top || right < left) return std::nullopt;
        // Stored as left, top, width, height. The order check above keeps the subtractions from
        // wrapping.
        p.rects.push_back({left, top, right - left, bottom - top});
      }
      if (!r.ok) return std::nullopt;
      return p;
    }
    case OpcodeId::TrimBounds: {
      TrimBoundsParams p;
      p.top = r.u32(), p.left = r.u32(), p.bottom = r.u32(), p.right = r.u32();
      if (!r.ok) return std::nullopt;
      return p;
    }
    case OpcodeId::MapTable: {
      MapTableParams p;
      p.area = read_area(r);
      const uint32_t n = r.u32();
      // A table holds 1 to 65536 entries. has also fails when the area read before it failed.
      if (n == 0 || n > 65536 || !r.has(n, 2)) return std::nullopt;
      p.table.resize(n);
      for (uint16_t& v : p.table) v = r.u16();
      return p;
    }
    case OpcodeId::MapPolynomial: {
      MapPolynomialParams p;
      p.area = read_area(r);
      const uint32_t degree = r.u32();
      // Degree 0 to 8 means 1 to 9 coefficients, all checked to be present first.
      if (degree > 8 || !r.has(uint64_t(degree) + 1, 8)) return std::nullopt;
      for (uint32_t i = 0; i <= degree; ++i) p.coefficients.push_back(r.f64());
      if (!r.ok) return std::nullopt;
      return p;
    }
    case OpcodeId::GainMap: {
      GainMapParams p;
      p.area = read_area(r);
      p.points_v = r.u32(), p.points_h = r.u32();
      p.spacing_v = r.f64(), p.spacing_h = r.f64(), p.origin_v = r.f64(), p.origin_h = r.f64();
      p.map_planes = r.u32();
      const uint64_t n = uint64_t(p.points_v) * p.points_h * p.map_planes;
      // Written as !(x > 0) so that zero, negative and NaN spacings all fail. A zero product of
      // point counts and planes also fails.
      if (!r.ok || n == 0 || !(p.spacing_v > 0) || !(p.spacing_h > 0) || !r.has(n, 4)) return std::nullopt;
      p.gains.resize(size_t(n));
      for (float& g : p.gains) g = r.f32();
      if (!r.ok) return std::nullopt;
      return p;
    }
    case OpcodeId::DeltaPerRow:
    // Delta and scale opcodes share one layout; only rows versus columns differs.
    case OpcodeId::ScalePerRow: return per_line(r, true);
    case OpcodeId::DeltaPerColumn:
    case OpcodeId::ScalePerColumn: return per_line(r, false);
  }
  return std::nullopt;
}

}  // namespace pm
