// A new photo's catalog record from its file: what a probe of the bytes says
// (format, kind, size, capture time, camera facts, preview-only reason).
#pragma once

#include <string>

#include "base/result.h"
#include "catalog/model.h"
#include "meta/metadata.h"
#include "xmp/sidecar_read.h"

namespace pm::import {

// The record of the file at `path` (id 0, no develop settings beyond the
// defaults); a file the codecs can't read gives their text.
Result<Photo> photo_from_file(const std::string& path, const std::string& bytes, const std::string& content_hash,
                              const std::string& imported);

// The catalog's metadata from the file's EXIF, IPTC and XMP.
Meta catalog_meta(const meta::PhotoMetadata& m);

// What a sidecar says about a photo, over its record: rating, flag, label,
// the metadata it carries and its develop settings.
void apply_sidecar(Photo& photo, const xmp::SidecarContent& content);

// The catalog's short format name from the file name ("JPEG", "DNG", "CR3", ...).
std::string format_of(std::string_view file_name);

}  // namespace pm::import
