// EXIF (a TIFF stream) into the metadata record.
#include <cmath>

#include "meta/metadata.h"
#include "tiff/tiff.h"

namespace pm::meta {
namespace {

// Above the highest ISO and the longest focal length any camera or lens reaches.
constexpr uint32_t kMaxIso = 10'000'000;
constexpr double kMaxFocalLength = 100'000;  // mm

using tiff::Ifd;

// A null IFD, a missing tag or a value made only of blanks gives nothing; otherwise surrounding
// spaces, tabs and line breaks are cut, so "  Canon \n" becomes "Canon".
std::optional<std::string> text(const Ifd* ifd, uint16_t tag) {
  if (!ifd) return std::nullopt;
  auto t = tiff::get_text(*ifd, tag);
  if (!t) return std::nullopt;
  const char* blank = " \t\r\n";
  size_t begin = t->find_first_not_of(blank);
  if (begin == std::string::npos) return std::nullopt;
  return t->substr(begin, t->find_last_not_of(blank) - begin + 1);
}

// NaN and infinite values are dropped here, so the range checks and arithmetic later in the file
// only ever see finite numbers.
std::optional<double> number(const Ifd* ifd, uint16_t tag) {
  if (!ifd) return std::nullopt;
  auto v = tiff::get_f64(*ifd, tag);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<uint32_t> whole(const Ifd* ifd, uint16_t tag) {
  return ifd ? tiff::get_u32(*ifd, tag) : std::nullopt;
}

template <class T>
void set_if(std::optional<T>& field, std::optional<T> value) {
  if (value) field = value;
}

// Needs at least four values, all finite, with a positive first one; any values after the fourth
// are ignored. The first two are checked against max_focal and the last two against max_f. With
// INFINITY as both caps only these shape and finiteness checks matter; the maker-note call uses
// caps of 10000 and 100.
std::optional<LensSpecification> lens_spec(const std::vector<double>& v, double max_focal, double max_f) {
  if (v.size() < 4 || !(v[0] > 0)) return std::nullopt;
  for (double x : v)
    if (!std::isfinite(x)) return std::nullopt;
  if (v[0] >= max_focal || v[1] >= max_focal || v[2] >= max_f || v[3] >= max_f) return std::nullopt;
  return LensSpecification{v[0], v[1], v[2], v[3]};
}

// Degrees, minutes and seconds as three rationals.
std::optional<double> degrees(const Ifd* gps, uint16_t tag) {
  if (!gps) return std::nullopt;
  auto v = tiff::get_f64_list(*gps, tag);
  // An empty list gives nothing, and a single value counts as whole degrees. With 48, 51 and 36
  // the sum is 48 + 0.85 + 0.01 = 48.86.
  if (v.empty()) return std::nullopt;
  // Some cameras write degrees and decimal minutes only.
  double d = v[0] + (v.size() > 1 ? v[1] / 60 : 0) + (v.size() > 2 ? v[2] / 3600 : 0);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// `bytes` is the stream the EXIF IFD came from (for maker-note offsets).
PhotoMetadata from_ifds(Bytes bytes, const Ifd* ifd0, const Ifd* exif, const Ifd* gps) {
  PhotoMetadata m;

  m.make = text(ifd0, 271);
  m.model = text(ifd0, 272);
  // When the first tag is absent or blank, model falls back to a second IFD0 tag; body serial
  // below does the same, trying the EXIF IFD first.
  if (!m.model) m.model = text(ifd0, 50708);
  m.software = text(ifd0, 305);
  if (auto artist = text(ifd0, 315)) m.creator = {*artist};
  m.copyright = text(ifd0, 33432);
  m.description = text(ifd0, 270);
  m.body_serial = text(exif, 42033);
  if (!m.body_serial) m.body_serial = text(ifd0, 50735);
  m.lens_make = text(exif, 42035);
  m.lens_model = text(exif, 42036);
  m.lens_serial = text(exif, 42037);
  if (exif) m.lens_specification = lens_spec(tiff::get_f64_list(*exif, 42034), INFINITY, INFINITY);
  if (!m.lens_specification) m.lens_specification = lens_spec(tiff::get_f64_list(*ifd0, 50736), INFINITY, INFINITY);
  // The maker note is read only when neither standard tag gave a usable range and make starts with
  // "NIKON". The note uses IFD0's byte order and takes its offsets against `bytes`, and the
  // tighter caps reject 10000 mm or f/100 and above.
  if (!m.lens_specification && m.make && m.make->rfind("NIKON", 0) == 0 && exif) {
    if (const tiff::Entry* note = tiff::find(*exif, 37500)) {
      auto mn = tiff::read_maker_note(bytes, note->data_offset, note->count, ifd0->order);
      if (mn) m.lens_specification = lens_spec(tiff::get_f64_list(mn->ifd, 0x0084), 10000, 100);
    }
  }

  m.exposure_time = number(exif, 33434);
  // Without an exposure time, the APEX shutter value gives 2^-tv seconds, so tv = 7 gives 1/128 s.
  // Values of 64 or more in magnitude are ignored.
  if (!m.exposure_time)
    if (auto tv = number(exif, 37377); tv && std::abs(*tv) < 64) m.exposure_time = std::pow(2.0, -*tv);
  m.f_number = number(exif, 33437);
  if (!m.f_number) m.f_number = number(ifd0, 33437);
  // The last fallback is the APEX aperture value, 2^(av/2), so av = 4 gives f/4.
  if (!m.f_number)
    if (auto av = number(exif, 37378); av && std::abs(*av) < 64) m.f_number = std::pow(2.0, *av / 2);
  m.iso = whole(exif, 34855);
  // A reading of exactly 65535 is replaced by whichever of two other EXIF tags is present first.
  // If neither is present, 65535 stays and passes the kMaxIso check below.
  if (m.iso == 65535u) {
    if (auto rei = whole(exif, 34866)) m.iso = rei;
    else if (auto speed = whole(exif, 34867)) m.iso = speed;
  }
  m.focal_length = number(exif, 37386);
  if (!m.focal_length) m.focal_length = number(ifd0, 37386);
  m.focal_length_35mm = number(exif, 41989);
  // Values no camera records (4294967295 is a filler, not an ISO) are dropped.
  // (0 stays: cameras write it for "unknown", and other readers report it.)
  if (m.iso && *m.iso > kMaxIso) m.iso.reset();
  // Anything not inside 0 to kMaxFocalLength mm is reset, negative lengths included.
  for (auto* focal : {&m.focal_length, &m.focal_length_35mm})
    if (*focal && !(**focal >= 0 && **focal <= kMaxFocalLength)) focal->reset();
  if (auto bias = number(exif, 37380); bias && std::abs(*bias) < 100) m.exposure_bias = bias;
  // A value narrows to 16 bits only when it fits, so 70000 gives nothing instead of wrapping to
  // 4464.
  auto u16 = [](std::optional<uint32_t> v) -> std::optional<uint16_t> {
    if (!v || *v > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*v);
  };
  m.exposure_program = u16(whole(exif, 34850));
  m.metering_mode = u16(whole(exif, 37383));
  m.white_balance = u16(whole(exif, 41987));
  // Only bit 0 decides: 25 (binary 11001) counts as fired and 16 as not fired. Without the tag,
  // flash stays Unknown.
  if (auto flash = whole(exif, 37385)) m.flash = (*flash & 1) ? Flash::Fired : Flash::NotFired;
  if (auto o = whole(ifd0, 274); o && *o >= 1 && *o <= 8) m.orientation = static_cast<uint16_t>(*o);
  if (const tiff::Entry* rating = tiff::find(*ifd0, 18246)) {
    auto v = tiff::value_f64(*rating, 0);
    // The rating keeps -1 to 5, and the cast truncates, so 4.7 becomes 4.
    if (v && *v >= -1 && *v <= 5) m.rating = static_cast<int>(*v);
  }
  m.width = whole(exif, 40962);
  if (!m.width) m.width = whole(ifd0, 256);
  m.height = whole(exif, 40963);
  if (!m.height) m.height = whole(ifd0, 257);

  auto lat = degrees(gps, 2), lon = degrees(gps, 4);
  // A position needs both coordinates. The reference tags flip the sign only for exactly "S" or
  // "W", and they do so before the range check.
  if (lat && lon) {
    if (text(gps, 1) == "S") *lat = -*lat;
    if (text(gps, 3) == "W") *lon = -*lon;
    if (std::abs(*lat) <= 90 && std::abs(*lon) <= 180) {
      Gps g{*lat, *lon, std::nullopt};
      if (auto alt = number(gps, 6)) {
        const tiff::Entry* ref = tiff::find(*gps, 5);
        // A reference whose first value is 1 puts the altitude below sea level, so it is negated;
        // a missing reference keeps the altitude positive.
        bool below = ref && tiff::value_f64(*ref, 0) == 1.0;
        g.altitude = below ? -*alt : *alt;
      }
      m.gps = g;
    }
  }

  // Each candidate names a date tag together with its sub-second and offset tags; they are listed
  // in priority order.
  struct Candidate {
    const Ifd* ifd;
    uint16_t date, sub, offset;
    CaptureSource source;
  };
  // The first date that parses wins and ends the loop. A date that is present but does not parse
  // falls through to the next candidate.
  for (const Candidate& c : {Candidate{exif, 36867, 37521, 36881, CaptureSource::DateTimeOriginal},
                             Candidate{exif, 36868, 37522, 36882, CaptureSource::DateTimeDigitized},
                             Candidate{ifd0, 306, 37520, 36880, CaptureSource::DateTime}}) {
    auto t = text(c.ifd, c.date);
    if (!t) continue;
    auto time = parse_exif_datetime(*t);
    if (!time) continue;
    // The sub-second and offset tags live in the EXIF IFD even for IFD0's DateTime.
    if (auto sub = text(exif, c.sub)) apply_subseconds(*time, *sub);
    if (auto off = text(exif, c.offset)) time->utc_offset_minutes = parse_offset(*off);
    time->source = c.source;
    m.capture_time = time;
    break;
  }
  return m;
}

}  // namespace

// An unreadable stream gives an empty record. The EXIF and GPS IFDs are found as children of IFD0,
// and either may be null.
PhotoMetadata parse_exif(Bytes bytes) {
  auto parsed = tiff::read_tiff(bytes);
  if (!parsed) return {};
  const Ifd* ifd0 = &parsed->ifds[0];
  return from_ifds(bytes, ifd0, tiff::child(*ifd0, 34665), tiff::child(*ifd0, 34853));
}

// Only IFD0 must parse. An EXIF or GPS stream that fails is passed on as null, and the EXIF stream
// is the byte source for the maker-note offsets.
PhotoMetadata parse_exif_streams(Bytes ifd0_stream, Bytes exif_stream, Bytes gps_stream) {
  auto ifd0 = tiff::read_tiff(ifd0_stream);
  if (!ifd0) return {};
  auto exif = tiff::read_tiff(exif_stream);
  auto gps = tiff::read_tiff(gps_stream);
  return from_ifds(exif_stream, &ifd0->ifds[0], exif ? &exif->ifds[0] : nullptr, gps ? &gps->ifds[0] : nullptr);
}

}  // namespace pm::meta
