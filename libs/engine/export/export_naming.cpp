/*
 * Decides where one photo's export goes and writes it. `export_one` looks the photo up and refuses
 * DNG. Without a file system it passes the bytes by name to `hand_over_export`. Otherwise it
 * resolves a folder (an exact path, a chosen folder, or the original's folder plus a checked
 * subfolder) and a name from the template. It then applies the conflict rule, refuses any target
 * that `protected_target` matches, and only then produces the bytes, creates folders and writes
 * atomically, with an optional XMP sidecar beside the file.
 */
#include "engine/export/export_naming.h"

#include <algorithm>

#include "base/text.h"
#include "engine/commands/sidecar.h"
#include "engine/export/export_render.h"
#include "engine/naming/file_name_template.h"
#include "engine/session/engine.h"
#include "meta/metadata.h"
#include "xmp/packet.h"
#include "xmp/sidecar_name.h"

namespace pm {
namespace {

// "a//b/./c/../d" → "a/b/d": the same file however the path was typed.
std::string normal_path(const std::string& path) {
  // Splits on '/' and keeps a stack of parts. A ".." pops a real part, is kept in a relative path
  // when nothing is left to pop, and is dropped at the root of an absolute one. For example
  // "../a/../../b" gives "../../b" and "/.." gives "/".
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    // When no slash is left, `find` returns npos and the part runs to the end of the string.
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (path.empty() || path[0] != '/') parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // After the last part `at` becomes size + 1, which ends the loop.
    at = slash + 1;
  }
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Exact equality is the same file. A case-only difference counts as the same file when no file
// system is present, or when the parent folder's case sensitivity can't be learned or is false, so
// doubt leans toward refusing a write.
bool same_file(Engine& e, const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!equals_ignoring_case(a, b)) return false;
  // Names that differ in letter case only are one file on a volume that ignores case.
  if (!e.file_system) return true;
  auto sensitive = e.file_system->case_sensitive(std::string(files::parent_of(a)));
  return !sensitive || !*sensitive;
}

// Creates missing folders from the top down by recursing on the parent first. For "/out/a/b",
// where only "/out" exists, it makes "/out/a" and then "/out/a/b". An existing non-folder along
// the way fails, and a stat error is passed on.
Status make_folders(files::FileSystem& fs, const std::string& folder) {
  if (folder.empty() || folder == "/") return {};
  auto info = fs.stat(folder);
  if (!info) return info.error();
  if (*info) return (*info)->is_dir ? Status{} : Status(fail(folder + " is not a folder"));
  if (Status up = make_folders(fs, std::string(files::parent_of(folder))); !up) return up;
  return fs.make_dir(folder);
}

// Prefers the session's file system and falls back to the outside reader. Only file-sourced photos
// have an original to read.
Result<std::string> read_original(Engine& e, const Photo& photo) {
  if (photo.source.type != Source::Type::file) return fail(photo.file_name + " has no original file");
  if (e.file_system) return e.file_system->read(photo.source.path);
  if (e.read_outside_file) return e.read_outside_file(photo.source.path);
  return fail("the original of \"" + photo.file_name + "\" can't be read in this session");
}

// Whether the name is taken; a failing look counts as taken, so nothing is replaced on a guess.
bool taken(files::FileSystem& fs, const std::string& path) {
  auto info = fs.stat(path);
  return !info || info->has_value();
}

}  // namespace

// Checks the normalized target against each file-sourced photo's original and against both sidecar
// naming styles. The cost is linear in the catalog, once for every file and sidecar written.
std::optional<std::string> protected_target(Engine& e, const std::string& path) {
  const std::string target = normal_path(path);
  for (const auto& [photo_id, photo] : e.catalog.photos) {
    if (photo.source.type != Source::Type::file || photo.source.path.empty()) continue;
    if (same_file(e, target, normal_path(photo.source.path)))
      return "won't write " + path + ": it is the original of " + photo.file_name;
    xmp::SidecarSubject subject;
    subject.path = photo.source.path;
    subject.display_name = photo.file_name;
    for (auto naming : {xmp::SidecarNaming::stem, xmp::SidecarNaming::full})
      if (auto sidecar = xmp::sidecar_path(subject, naming); sidecar && same_file(e, target, normal_path(*sidecar)))
        return "won't write " + path + ": it is the XMP sidecar of " + photo.file_name;
  }
  return std::nullopt;
}

namespace {

// The file's name for the photo: the template's, or the one `path` names.
std::string export_name(const Photo& photo, const ExportOptions& options, const ExportPlace& place, int seq) {
  // An exact output path's file name wins over the template. The `original` format keeps the
  // original's extension, and a negative `seq` is clamped to 0.
  if (!place.path.empty()) return std::string(files::name_of(place.path));
  const std::string extension =
      options.format == ExportFormat::original ? std::string(name_extension(photo.file_name)) : export_extension(options.format);
  return expand_file_name(options.naming, naming_facts(photo), uint32_t(std::max(seq, 0)), extension);
}

// The bytes of the exported file: the original's, or the encoded render.
Result<std::string> export_bytes(Engine& e, const Photo& photo, const ExportOptions& options) {
  // The original's bytes are returned unchanged. With `remove_location` the export fails when GPS
  // is found, rather than altering the copy.
  if (options.format == ExportFormat::original) {
    auto original = read_original(e, photo);
    if (!original) return original.error();
    if (options.remove_location) {
      const auto& b = original.value();
      const auto meta = meta::read_metadata(std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
      if (meta.gps)
        return fail(photo.file_name + " carries GPS, and a byte-for-byte copy can't be stripped of it: "
                    "turn off Remove Location or choose another format");
    }
    return original;
  }
  auto encoded = encode_export(e, photo.id, options);
  if (!encoded) return encoded.error();
  return std::string(encoded->bytes.begin(), encoded->bytes.end());
}

// A face without folders takes the finished file (and the sidecar of
// "Original + Settings") by name; where it puts them is its own affair.
Result<ExportWrite> hand_over(Engine& e, const Photo& photo, const ExportOptions& options, const ExportPlace& place,
                              int seq) {
  // No conflict rule or protected-file check applies here. If the sidecar handover fails, the main
  // file has already been handed over and the call still returns the error.
  const std::string name = export_name(photo, options, place, seq);
  if (!files::valid_name(name)) return fail(photo.file_name + ": the name template gives no usable file name");
  auto bytes = export_bytes(e, photo, options);
  if (!bytes) return bytes.error();
  if (Status given = e.hand_over_export(name, bytes.value()); !given) return given.error();
  ExportWrite out;
  out.files.push_back(name);
  if (options.format == ExportFormat::original && place.original_plus_settings) {
    const std::string sidecar = std::string(name_stem(name)) + ".xmp";
    if (Status given = e.hand_over_export(sidecar, xmp::build_packet(packet_of(photo))); !given) return given.error();
    out.files.push_back(sidecar);
  }
  return out;
}

}  // namespace

Result<ExportWrite> export_one(Engine& e, PhotoId id, const ExportOptions& options, const ExportPlace& place, int seq) {
  const Photo* photo = e.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  // DNG is refused before any folder or file is touched.
  if (options.format == ExportFormat::dng)
    return fail(photo->file_name + ": DNG export needs the DNG writer, which is not in this build yet");
  // A session without a file system needs `hand_over_export`, or nothing can be written.
  if (!e.file_system) {
    if (!e.hand_over_export) return fail("no writer");
    return hand_over(e, *photo, options, place, seq);
  }
  files::FileSystem& fs = *e.file_system;

  // The folder.
  std::string folder, name;
  // An exact path supplies both folder and name; the subfolder and the naming template are not
  // applied to it.
  if (!place.path.empty()) {
    folder = std::string(files::parent_of(place.path));
    name = std::string(files::name_of(place.path));
  } else {
    if (!place.dir.empty()) {
      folder = place.dir;
    } else {
      // With no destination folder the original's folder is used, and it must still exist as a
      // folder. A stat error, a missing entry or a non-folder all fail.
      const std::string original_folder =
          photo->source.type == Source::Type::file ? std::string(files::parent_of(photo->source.path)) : "";
      auto there = original_folder.empty() ? Result<std::optional<files::FileInfo>>(std::nullopt) : fs.stat(original_folder);
      if (original_folder.empty() || !there || !*there || !(*there)->is_dir)
        return fail(photo->file_name + ": the original's folder is missing (" +
                    (original_folder.empty() ? std::string("none") : original_folder) +
                    "); reconnect it or choose a specific folder");
      folder = original_folder;
    }
    if (!options.subfolder.empty()) {
      // A subfolder stays under the destination.
      const std::string sub = normal_path(options.subfolder);
      // Checked after normalizing, so "a/../../b" becomes "../b" and is refused, and "a/.."
      // becomes "" and is refused too.
      if (sub.empty() || sub[0] == '/' || sub == ".." || sub.rfind("../", 0) == 0)
        return fail("`subfolder` must be a folder under the destination: " + options.subfolder);
      folder = files::join(folder, sub);
    }
    name = export_name(*photo, options, place, seq);
  }
  // Applies to exact-path names and template names alike.
  if (!files::valid_name(name)) return fail(photo->file_name + ": the name template gives no usable file name");

  // The name, by the conflict rule.
  std::string target = files::join(folder, name);
  ExportWrite out;
  // Under `skip` the call returns with `skipped` set and no files. `overwrite` keeps the target as
  // it is. `unique` tries numbered names: a taken "IMG.jpg" becomes "IMG-1.jpg", then "IMG-2.jpg",
  // and "IMG" with no extension becomes "IMG-1".
  if (taken(fs, target)) {
    if (options.conflict == ExportConflict::skip) {
      out.skipped = true;
      return out;
    }
    if (options.conflict == ExportConflict::unique) {
      const std::string stem(name_stem(name)), ext(name_extension(name));
      bool found = false;
      // Each probe stats the candidate; a failing stat counts as taken, so the search moves on
      // instead of risking a replacement.
      for (int n = 1; n <= 9999 && !found; ++n) {
        target = files::join(folder, stem + "-" + std::to_string(n) + (ext.empty() ? "" : "." + ext));
        found = !taken(fs, target);
      }
      if (!found) return fail(name + ": no free file name");
    }
  }
  // Whatever `conflict` says, never over an original or its sidecar.
  if (auto refused = protected_target(e, target)) return fail(*refused);

  // The bytes are produced before any folder is made, so a failed render or read leaves no new
  // empty folders behind.
  auto bytes = export_bytes(e, *photo, options);
  if (!bytes) return bytes.error();
  if (Status made = make_folders(fs, folder); !made) return made.error();
  if (Status written = fs.write_atomic(target, bytes.value()); !written) return written.error();
  out.files.push_back(target);

  // The sidecar takes the stem of the final target, so a numbered rename carries over: "IMG-1.CR3"
  // gets "IMG-1.xmp". A taken sidecar name is replaced only under `overwrite` and is otherwise
  // silently left alone. If writing it fails, the main file stays written but the call returns the
  // error.
  if (options.format == ExportFormat::original && place.original_plus_settings) {
    const std::string sidecar = files::join(folder, std::string(name_stem(files::name_of(target))) + ".xmp");
    const bool sidecar_taken = taken(fs, sidecar);
    if (!(sidecar_taken && options.conflict != ExportConflict::overwrite)) {
      if (auto refused = protected_target(e, sidecar)) return fail(*refused);
      if (Status written = fs.write_atomic(sidecar, xmp::build_packet(packet_of(*photo))); !written)
        return written.error();
      out.files.push_back(sidecar);
    }
  }
  return out;
}

}  // namespace pm
