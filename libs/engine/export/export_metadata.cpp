/*
 * Builds the metadata an exported file carries. `export_exif` parses the original's TIFF stream
 * with `read_tiff` and copies the first IFD and its EXIF, interop and GPS children through
 * `copy_entries`. `copy_entries` filters each entry by `descriptive` and `keep`, and `keep`
 * filters by level. The copied entries are then overwritten through `put` with the catalog's
 * values and with tags describing the exported picture, and the result is written as a
 * little-endian TIFF by `write_tiff`. `export_xmp` starts from `packet_of(photo)`, clears the
 * program's own part, prunes the metadata fields by level and by the location option, and passes
 * the rest to `build_packet`.
 */
#include "engine/export/export_metadata.h"

#include <algorithm>

#include "engine/commands/sidecar.h"
#include "tiff/tiff.h"
#include "xmp/packet.h"

namespace pm {
namespace {

using namespace tiff;

// Tags of the original's image IFD that describe the photo rather than its
// pixels. Everything else there (sizes, strips, sample layout, a raw file's
// mosaic and colour data, DNG and maker tags) belongs to the original's
// picture, and copied into an export it would make readers take a finished
// picture for a raw one.
bool descriptive(uint16_t tag) {
  // 271 and 272 also appear in `camera_tag`, so at `allExceptCamera` they leave the image IFD as
  // well as the EXIF child.
  static const uint16_t tags[] = {269, 270, 271, 272, 305, 306, 315, 316, 18246, 18249, 33432,
                                  40091, 40092, 40093, 40094, 40095};
  return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// Camera and exposure data: what `allExceptCamera` leaves out.
bool camera_tag(uint16_t tag) {
  // The list is a linear scan, run once for each entry that `copy_entries` sees.
  static const uint16_t tags[] = {271,   272,   33434, 33437, 34850, 34852, 34855, 34856, 34864, 34865, 34866,
                                  34867, 34868, 34869, 37377, 37378, 37379, 37380, 37381, 37382, 37383, 37384,
                                  37385, 37386, 37396, 41483, 41484, 41486, 41487, 41488, 41492, 41493, 41495,
                                  41728, 41729, 41730, 41985, 41986, 41987, 41988, 41989, 41990, 41991, 41992,
                                  41993, 41994, 41995, 41996, 42032, 42033, 42034, 42035, 42036, 42037, 42080};
  return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// What `copyright` keeps.
bool copyright_tag(uint16_t tag) { return tag == 315 || tag == 33432; }

// The maker-note test comes before the switch, so even level `all` drops that tag.
bool keep(uint16_t tag, MetadataLevel level) {
  // A maker note's offsets point into the original's layout: at a new place
  // in a new file they would point at the wrong bytes.
  if (tag == 37500) return false;
  switch (level) {
    case MetadataLevel::all: return true;
    case MetadataLevel::allExceptCamera: return !camera_tag(tag);
    case MetadataLevel::copyright: return copyright_tag(tag);
    case MetadataLevel::none: return false;
  }
  // Reached only for a value outside the four levels, which then keeps nothing.
  return false;
}

// Removes every entry already carrying the tag, then appends the new one, so each tag occurs at
// most once and a replaced tag moves to the end.
void put(std::vector<WriteTag>& entries, uint16_t tag, WriteValue value) {
  entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const WriteTag& t) { return t.tag == tag; }),
                entries.end());
  entries.push_back({tag, std::move(value)});
}

// Entries typed as sub-IFD pointers and the three child tags are skipped because their children
// are rebuilt below from parsed entries rather than copied as pointer values. In the image IFD the
// `descriptive` filter applies before the level.
void copy_entries(const Ifd& ifd, MetadataLevel level, IfdDesc& out, bool image_ifd) {
  for (const Entry& e : ifd.entries) {
    if (e.type == kIfdType || e.type == kIfd8 || e.tag == 34665 || e.tag == 34853 || e.tag == 40965) continue;
    if (image_ifd && !descriptive(e.tag)) continue;
    if (keep(e.tag, level)) out.entries.push_back({e.tag, {e.type, e.value}});
  }
}

// Characters 4 and 7 are the date's hyphens and 10 the 'T'. Anything after the seconds, such as a
// fraction or a zone, is dropped. A string shorter than 19 characters gives an empty result, and
// the caller then writes no capture time.
std::string exif_time(const std::string& iso) {
  // "2026-01-14T10:20:30…" → "2026:01:14 10:20:30"
  if (iso.size() < 19) return {};
  std::string t = iso.substr(0, 19);
  t[4] = ':', t[7] = ':', t[10] = ' ';
  return t;
}

}  // namespace

std::vector<uint8_t> export_exif(std::span<const uint8_t> original_exif, const Photo& photo, MetadataLevel level,
                                 bool remove_location, const ExportPicture& picture) {
  const uint32_t width = picture.width, height = picture.height;
  // Returns before parsing, so level `none` never reads the original.
  if (level == MetadataLevel::none) return {};
  IfdDesc image;
  IfdDesc exif;
  exif.child_tag = 34665;
  std::optional<IfdDesc> gps;
  // An empty or unparsable original copies nothing, but the catalog and picture tags below are
  // still written.
  if (!original_exif.empty()) {
    auto parsed = read_tiff(original_exif);
    if (parsed && !parsed->ifds.empty()) {
      const Ifd& first = parsed->ifds.front();
      // Only the first IFD and its children are looked at; any later IFDs in the original are not
      // carried over.
      copy_entries(first, level, image, true);
      for (const Ifd& c : first.children) {
        if (c.via_tag == 34665) {
          copy_entries(c, level, exif, false);
          for (const Ifd& interop : c.children)
            if (interop.via_tag == 40965 && level == MetadataLevel::all) {
              IfdDesc d;
              d.child_tag = 40965;
              copy_entries(interop, level, d, false);
              if (!d.entries.empty()) exif.children.push_back(std::move(d));
            }
        } else if (c.via_tag == 34853 && !remove_location && level != MetadataLevel::copyright) {
          gps.emplace();
          gps->child_tag = 34853;
          copy_entries(c, MetadataLevel::all, *gps, false);
        }
      }
    }
  }
  // The catalog's own values win over the original's.
  if (!photo.meta.copyright.empty()) put(image.entries, 33432, {kAscii, photo.meta.copyright});
  if (!photo.meta.creator.empty()) put(image.entries, 315, {kAscii, photo.meta.creator});
  // A ppi below 1 is clamped, so 0 becomes a resolution of 1/1.
  const Rational resolution{uint32_t(std::max(picture.ppi, 1)), 1};
  put(image.entries, 282, {kRational, std::vector<Rational>{resolution}});
  put(image.entries, 283, {kRational, std::vector<Rational>{resolution}});
  put(image.entries, 296, {kShort, std::vector<uint16_t>{2}});
  if (picture.jpeg) put(image.entries, 531, {kShort, std::vector<uint16_t>{1}});
  if (level != MetadataLevel::copyright) {
    put(image.entries, 274, {kShort, std::vector<uint16_t>{1}});
    if (picture.jpeg) put(exif.entries, 37121, {kUndefined, std::vector<uint8_t>{1, 2, 3, 0}});
    // Without a catalog capture time, any value copied from the original stays.
    if (photo.captured) {
      const std::string t = exif_time(*photo.captured);
      if (!t.empty()) put(exif.entries, 36867, {kAscii, t});
    }
    // Removes the two pixel-dimension tags and two sample-description tags, including one that
    // `put` may have just added for a JPEG.
    if (picture.tiff) {
      // Tags that describe a compressed picture's samples.
      std::erase_if(exif.entries, [](const WriteTag& t) {
        return t.tag == 40962 || t.tag == 40963 || t.tag == 37121 || t.tag == 37122;
      });
    } else {
      put(exif.entries, 40962, {kLong, std::vector<uint32_t>{width}});
      put(exif.entries, 40963, {kLong, std::vector<uint32_t>{height}});
    }
    // The block is written anew to the current version, whatever the original's said.
    put(exif.entries, 36864, {kUndefined, std::vector<uint8_t>{'0', '2', '3', '2'}});
    // An original's own value for this tag is kept; the default is added only when none was
    // copied.
    const bool has_flashpix = std::any_of(exif.entries.begin(), exif.entries.end(), [](const WriteTag& t) { return t.tag == 40960; });
    if (!has_flashpix) put(exif.entries, 40960, {kUndefined, std::vector<uint8_t>{'0', '1', '0', '0'}});
    // The pixels are in the output space, which the embedded profile describes.
    put(exif.entries, 40961, {kShort, std::vector<uint16_t>{1}});
  }
  // An empty EXIF child is not attached.
  if (!exif.entries.empty()) image.children.push_back(std::move(exif));
  if (gps && !gps->entries.empty()) {
    // Appended directly rather than through `put`, since the check has just shown that no entry
    // with tag 0 exists.
    if (std::none_of(gps->entries.begin(), gps->entries.end(), [](const WriteTag& t) { return t.tag == 0; }))
      gps->entries.push_back({0, {kByte, std::vector<uint8_t>{2, 3, 0, 0}}});
    image.children.push_back(std::move(*gps));
  }
  if (image.entries.empty() && image.children.empty()) return {};
  // A write failure yields an empty block instead of an error.
  auto bytes = write_tiff(ByteOrder::Little, false, {image});
  if (!bytes) return {};
  return std::move(bytes.value());
}

// Works on a copy of the photo's packet content, so the catalog itself is untouched.
std::string export_xmp(const Photo& photo, MetadataLevel level, bool remove_location, uint32_t width,
                       uint32_t height) {
  if (level == MetadataLevel::none) return {};
  xmp::PacketContent content = packet_of(photo);
  content.own.clear();  // develop settings and the program's bookkeeping stay in the library
  meta::PhotoMetadata& m = content.meta;
  m.width = width;
  m.height = height;
  // Both reduced levels clear the camera and exposure fields, including the raw flash bits, which
  // would otherwise restate the flash.
  if (level == MetadataLevel::allExceptCamera || level == MetadataLevel::copyright) {
    m.make.reset(), m.model.reset(), m.body_serial.reset(), m.software.reset();
    m.lens_make.reset(), m.lens_model.reset(), m.lens_serial.reset(), m.lens_specification.reset();
    m.exposure_time.reset(), m.f_number.reset(), m.iso.reset(), m.focal_length.reset(), m.focal_length_35mm.reset();
    m.exposure_bias.reset(), m.exposure_program.reset(), m.metering_mode.reset(), m.white_balance.reset();
    m.flash = meta::Flash::Unknown;
    content.flash_bits.reset();
  }
  // Rebuilds the metadata from a default record holding only these five rights and creator fields;
  // every other field returns to its default.
  if (level == MetadataLevel::copyright) {
    meta::PhotoMetadata kept;
    kept.copyright = m.copyright;
    kept.copyright_marked = m.copyright_marked;
    kept.usage_terms = m.usage_terms;
    kept.web_statement = m.web_statement;
    kept.creator = m.creator;
    m = std::move(kept);
  }
  if (remove_location) {
    m.gps.reset(), m.city.reset(), m.state.reset(), m.country.reset(), m.location.reset();
  }
  return xmp::build_packet(content);
}

}  // namespace pm
