// Where a photo's XMP sidecar lives, beside its original.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pm::xmp {

enum class SidecarNaming {
  stem,  // IMG_1.CR3 → IMG_1.xmp; a non-raw sharing its stem with a raw keeps its full name
  full,  // IMG_1.CR3 → IMG_1.CR3.xmp
};

const char* to_text(SidecarNaming v);
std::optional<SidecarNaming> sidecar_naming_from_text(std::string_view s);

struct SidecarSubject {
  std::string path;              // the original's path
  std::string display_name;      // how the photo is named in messages
  bool virtual_copy = false;
  bool shares_stem_with_raw = false;  // a non-raw file whose stem a raw of the library also has
};

// The sidecar path, or why the photo has none.
Result<std::string> sidecar_path(const SidecarSubject& photo, SidecarNaming naming = SidecarNaming::stem);

// The file name without folder and without its last extension.
std::string_view stem_of(std::string_view path);

}  // namespace pm::xmp
