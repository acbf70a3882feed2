/*
 * Derives a photo's sidecar path from its original's path and the naming mode, and converts the
 * mode to and from its text.
 */
#include "xmp/sidecar_name.h"

namespace pm::xmp {

const char* to_text(SidecarNaming v) { return v == SidecarNaming::full ? "full" : "stem"; }

std::optional<SidecarNaming> sidecar_naming_from_text(std::string_view s) {
  if (s == "stem") return SidecarNaming::stem;
  if (s == "full") return SidecarNaming::full;
  return std::nullopt;
}

namespace {
size_t name_start(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  // Both separators count, so Windows and POSIX paths work; with neither, the name starts at 0.
  return slash == std::string_view::npos ? 0 : slash + 1;
}
}  // namespace

// Trace: "/p/IMG_1.CR3" → "IMG_1"; "a.tar.gz" → "a.tar"; ".hidden" → ".hidden".
std::string_view stem_of(std::string_view path) {
  std::string_view name = path.substr(name_start(path));
  size_t dot = name.rfind('.');
  // ".hidden" has no extension to drop.
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

Result<std::string> sidecar_path(const SidecarSubject& photo, SidecarNaming naming) {
  if (photo.virtual_copy) return fail(photo.display_name + " is a virtual copy: its settings live only in the library");
  if (photo.path.empty()) return fail(photo.display_name + " has no file beside which a sidecar could be written");
  // Keeping the full name means IMG_1.JPG beside IMG_1.CR3 gets IMG_1.JPG.xmp instead of sharing
  // IMG_1.xmp.
  if (naming == SidecarNaming::full || photo.shares_stem_with_raw) return photo.path + ".xmp";
  std::string_view path = photo.path;
  size_t start = name_start(path);
  return std::string(path.substr(0, start)) + std::string(stem_of(path)) + ".xmp";
}

}  // namespace pm::xmp
