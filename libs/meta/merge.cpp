// Merging EXIF, IPTC and XMP with fixed precedence.
#include "meta/metadata.h"

namespace pm::meta {
namespace {

// An empty vector counts as absent. fill copies only into empty targets, and replace copies only
// from non-empty sources.
template <class T>
void fill(std::optional<T>& to, const std::optional<T>& from) {
  if (!to && from) to = from;
}
template <class T>
void fill(std::vector<T>& to, const std::vector<T>& from) {
  if (to.empty()) to = from;
}
template <class T>
void replace(std::optional<T>& to, const std::optional<T>& from) {
  if (from) to = from;
}
template <class T>
void replace(std::vector<T>& to, const std::vector<T>& from) {
  if (!from.empty()) to = from;
}

}  // namespace

// Every field of m that is still empty takes o's value, and fields already set are left alone. For
// flash, Unknown counts as empty.
void merge_fill(PhotoMetadata& m, const PhotoMetadata& o) {
  fill(m.make, o.make), fill(m.model, o.model), fill(m.body_serial, o.body_serial), fill(m.software, o.software);
  fill(m.lens_make, o.lens_make), fill(m.lens_model, o.lens_model), fill(m.lens_serial, o.lens_serial);
  fill(m.lens_specification, o.lens_specification);
  fill(m.exposure_time, o.exposure_time), fill(m.f_number, o.f_number), fill(m.iso, o.iso);
  fill(m.focal_length, o.focal_length), fill(m.focal_length_35mm, o.focal_length_35mm);
  fill(m.exposure_bias, o.exposure_bias), fill(m.exposure_program, o.exposure_program);
  fill(m.metering_mode, o.metering_mode), fill(m.white_balance, o.white_balance);
  if (m.flash == Flash::Unknown) m.flash = o.flash;
  fill(m.capture_time, o.capture_time), fill(m.width, o.width), fill(m.height, o.height);
  fill(m.orientation, o.orientation), fill(m.gps, o.gps);
  fill(m.title, o.title), fill(m.description, o.description), fill(m.alt_text, o.alt_text);
  fill(m.extended_description, o.extended_description), fill(m.creator, o.creator), fill(m.copyright, o.copyright);
  fill(m.copyright_marked, o.copyright_marked), fill(m.usage_terms, o.usage_terms);
  fill(m.web_statement, o.web_statement), fill(m.city, o.city), fill(m.state, o.state), fill(m.country, o.country);
  fill(m.location, o.location), fill(m.keywords, o.keywords), fill(m.hierarchical_keywords, o.hierarchical_keywords);
  fill(m.rating, o.rating), fill(m.label, o.label), fill(m.regions, o.regions), fill(m.pm_settings, o.pm_settings);
}

void merge_xmp(PhotoMetadata& m, const PhotoMetadata& x) {
  // XMP wins for what people edit; everything else it only fills.
  replace(m.rating, x.rating), replace(m.label, x.label), replace(m.gps, x.gps);
  replace(m.title, x.title), replace(m.description, x.description), replace(m.alt_text, x.alt_text);
  replace(m.extended_description, x.extended_description), replace(m.creator, x.creator);
  replace(m.copyright, x.copyright), replace(m.usage_terms, x.usage_terms);
  replace(m.city, x.city), replace(m.state, x.state), replace(m.country, x.country), replace(m.location, x.location);
  replace(m.keywords, x.keywords), replace(m.hierarchical_keywords, x.hierarchical_keywords);
  // This runs after the replacements, so every other field, such as make or exposure time, is only
  // filled from the XMP and never overwritten by it.
  merge_fill(m, x);
}

PhotoMetadata read_metadata(Bytes file) {
  MetadataBlocks blocks = codecs::find_metadata_blocks(file, codecs::TiffExif::in_file);
  // The CIFF result survives only when no EXIF is found, because both EXIF branches replace m as a
  // whole.
  PhotoMetadata m = parse_ciff(file);
  if (blocks.exif) {
    // In CR3, IFD0 and the EXIF IFD come as separate TIFF streams. An empty span is passed when
    // there is no GPS block.
    if (blocks.cr3_exif)
      m = parse_exif_streams(*blocks.exif, *blocks.cr3_exif,
                             blocks.cr3_gps ? Bytes(*blocks.cr3_gps) : Bytes());
    else
      m = parse_exif(*blocks.exif);
  } else if (blocks.exif_is_file) {
    m = parse_exif(file);
  }
  // The embedded EXIF and the IPTC only fill gaps, in that order. The XMP then overrides the
  // edited fields, and an XMP packet that fails to parse is ignored.
  if (blocks.embedded_exif) merge_fill(m, parse_exif(*blocks.embedded_exif));
  if (blocks.iptc) merge_fill(m, parse_iptc(*blocks.iptc));
  if (blocks.xmp)
    if (auto x = parse_xmp(*blocks.xmp)) merge_xmp(m, *x);
  return m;
}

}  // namespace pm::meta
