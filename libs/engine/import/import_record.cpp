/*
 * Builds a file's catalog record from its bytes and embedded metadata, and lays XMP sidecar
 * content over an existing record. photo_from_file reads the source info and fills in the source,
 * format, kind, size and pixel dimensions, which are swapped for transposing orientations. It then
 * maps the metadata through catalog_meta and takes over the rating and label. apply_sidecar
 * changes only the fields the sidecar carries, so it is applied after the record is built.
 */
#include "engine/import/import_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "develop/settings_json.h"
#include "files/file_system.h"
#include "source/source_info.h"
#include "source/source_kind.h"

namespace pm::import {
namespace {

std::string shutter_text(double seconds) {
  // Zero, negative, NaN and infinite times give no text; the negated test also catches NaN.
  if (!(seconds > 0) || !std::isfinite(seconds)) return {};
  char buf[32];
  // Times below 0.3 s are shown as a reciprocal: 0.004 gives "1/250". Longer times keep one
  // decimal without a trailing ".0": 2.0 gives "2" and 0.5 gives "0.5".
  if (seconds < 0.3) {
    std::snprintf(buf, sizeof buf, "1/%.0f", 1.0 / seconds);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    std::string s = buf;
    if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
    return s;
  }
  return buf;
}

// "Canon" + "Canon EOS R5" reads "Canon EOS R5", not the maker twice.
std::string camera_name(const std::optional<std::string>& make, const std::optional<std::string>& model) {
  const std::string mk = trim(make.value_or("")), md = trim(model.value_or(""));
  if (md.empty()) return mk;
  if (mk.empty()) return md;
  // Compares the model case-insensitively with the make's first word. For example, "NIKON
  // CORPORATION" with "NIKON D850" gives "NIKON D850".
  const std::string first_word = split_words(mk).empty() ? mk : split_words(mk).front();
  if (starts_with(to_lower(md), to_lower(first_word))) return md;
  return mk + " " + md;
}

}  // namespace

std::string format_of(std::string_view file_name) {
  const size_t dot = file_name.find_last_of('.');
  // A name with no dot gives an empty format.
  std::string ext = dot == std::string_view::npos ? std::string() : to_lower(file_name.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "JPEG";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  // Other extensions are upper-cased as they are: "cr3" gives "CR3".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return ext;
}

Meta catalog_meta(const meta::PhotoMetadata& m) {
  Meta out;
  out.camera = camera_name(m.make, m.model);
  out.lens = trim(m.lens_model.value_or(""));
  if (m.focal_length && *m.focal_length > 0) out.focal_mm = *m.focal_length;
  if (m.f_number && *m.f_number > 0) out.aperture = *m.f_number;
  if (m.exposure_time) out.shutter = shutter_text(*m.exposure_time);
  if (m.iso && *m.iso > 0) out.iso = int64_t(*m.iso);
  if (m.gps) out.gps = std::array<double, 2>{m.gps->latitude, m.gps->longitude};
  out.title = m.title.value_or("");
  out.caption = m.description.value_or("");
  out.alt_text = m.alt_text.value_or("");
  out.extended_description = m.extended_description.value_or("");
  out.copyright = m.copyright.value_or("");
  if (m.copyright_marked) out.copyright_status = *m.copyright_marked ? CopyrightStatus::copyrighted : CopyrightStatus::publicDomain;
  out.usage_terms = m.usage_terms.value_or("");
  out.copyright_url = m.web_statement.value_or("");
  // Only the first creator is kept.
  if (!m.creator.empty()) out.creator = m.creator.front();
  out.keywords = m.keywords;
  out.location = m.location.value_or("");
  out.city = m.city.value_or("");
  out.state = m.state.value_or("");
  out.country = m.country.value_or("");
  // Regions arrive as centre and size and are stored as corners. For example, x 0.5 with w 0.2
  // spans 0.4 … 0.6. A region without a type becomes "Face".
  for (const meta::Region& r : m.regions)
    out.regions.push_back(Region{{r.x - r.w / 2, r.y - r.h / 2, r.x + r.w / 2, r.y + r.h / 2},
                                 r.type.empty() ? "Face" : r.type, r.name, r.description});
  return out;
}

void apply_sidecar(Photo& photo, const xmp::SidecarContent& content) {
  const meta::PhotoMetadata& m = content.meta;
  // A negative sidecar rating clamps to 0 here; it does not reject the photo as it does in
  // photo_from_file.
  if (m.rating) photo.rating = std::clamp(*m.rating, 0, 5);
  // A rejected mark takes precedence over the sidecar's own flag text. Flag text that cannot be
  // read leaves the flag unchanged.
  if (content.rejected) photo.flag = Flag::reject;
  else if (auto f = content.own.find("flag"); f != content.own.end())
    if (auto flag = flag_from_text(f->second)) photo.flag = *flag;
  if (m.label) photo.label = color_label_from_text(to_lower(*m.label));
  Meta& meta = photo.meta;
  if (m.title) meta.title = *m.title;
  if (m.description) meta.caption = *m.description;
  if (m.alt_text) meta.alt_text = *m.alt_text;
  if (m.extended_description) meta.extended_description = *m.extended_description;
  if (m.copyright) meta.copyright = *m.copyright;
  if (m.copyright_marked)
    meta.copyright_status = *m.copyright_marked ? CopyrightStatus::copyrighted : CopyrightStatus::publicDomain;
  if (m.usage_terms) meta.usage_terms = *m.usage_terms;
  if (m.web_statement) meta.copyright_url = *m.web_statement;
  if (!m.creator.empty()) meta.creator = m.creator.front();
  // An empty keyword list keeps the record's keywords rather than clearing them.
  if (!m.keywords.empty()) meta.keywords = m.keywords;
  if (m.location) meta.location = *m.location;
  if (m.city) meta.city = *m.city;
  if (m.state) meta.state = *m.state;
  if (m.country) meta.country = *m.country;
  if (m.gps) meta.gps = std::array<double, 2>{m.gps->latitude, m.gps->longitude};
  // Sidecar regions replace the whole list, never merge with it.
  if (!m.regions.empty()) {
    meta.regions.clear();
    for (const meta::Region& r : m.regions)
      meta.regions.push_back(Region{{r.x - r.w / 2, r.y - r.h / 2, r.x + r.w / 2, r.y + r.h / 2},
                                    r.type.empty() ? "Face" : r.type, r.name, r.description});
  }
  // Sidecar develop settings replace the fresh develop record entirely.
  if (content.settings) photo.develop = develop::to_json(*content.settings);
}

Result<Photo> photo_from_file(const std::string& path, const std::string& bytes, const std::string& content_hash,
                              const std::string& imported) {
  const std::string name(files::name_of(path));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto info = read_source_info(std::span<const uint8_t>(data, bytes.size()), name);
  if (!info) return info.error();
  Photo p;
  p.source.type = Source::Type::file;
  p.source.path = path;
  p.file_name = name;
  p.format = format_of(name);
  p.kind = is_raw_kind(info->kind) ? PhotoKind::raw : PhotoKind::image;
  p.file_size = bytes.size();
  p.imported = imported;
  p.content_hash = content_hash;
  p.develop = new_develop_record();
  const meta::PhotoMetadata& m = info->metadata;
  // Falls back to the metadata orientation, or 1. Decoded image and raw headers override it below.
  uint16_t orientation = m.orientation.value_or(1);
  if (const auto* image = std::get_if<ImageFacts>(&info->facts)) {
    p.width = image->header.width;
    p.height = image->header.height;
    orientation = image->header.orientation;
  } else if (const auto* raw = std::get_if<RawFacts>(&info->facts)) {
    const RawImage& r = raw->record;
    // Raw dimensions prefer the default crop when it is set.
    p.width = r.default_crop.width ? r.default_crop.width : r.width;
    p.height = r.default_crop.height ? r.default_crop.height : r.height;
    orientation = uint16_t(r.orientation);
    if (raw->colour.as_shot) p.as_shot_wb = std::array<double, 2>{raw->colour.as_shot->temperature, raw->colour.as_shot->tint};
  } else if (const auto* failure = std::get_if<RawFailure>(&info->facts)) {
    p.preview_only = failure->text;
    p.width = m.width.value_or(0);
    p.height = m.height.value_or(0);
  }
  // Orientations 5 … 8 transpose the picture, so 6000 × 4000 with orientation 6 is stored as 4000
  // × 6000.
  if (orientation >= 5 && orientation <= 8) std::swap(p.width, p.height);
  if (m.capture_time) p.captured = meta::format_capture_time(*m.capture_time);
  p.meta = catalog_meta(m);
  // A negative embedded rating, such as -1, marks a rejection and leaves the rating alone; other
  // ratings clamp to 0 … 5.
  if (m.rating) {
    if (*m.rating < 0) p.flag = Flag::reject;
    else p.rating = std::clamp(*m.rating, 0, 5);
  }
  if (m.label) p.label = color_label_from_text(to_lower(*m.label));
  return p;
}

}  // namespace pm::import
