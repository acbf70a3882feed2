// What the face running the engine lends it beyond the library: files the
// user names outside the library, and the photo as it is shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "catalog/model.h"
#include "color/rgb_image.h"
#include "files/file_system.h"

namespace pm {

class Engine;

struct FaceAccess {
  // Preset files; absent where the platform gives no such access.
  std::function<Result<std::string>(const std::string& path)> read_outside_file;
  std::function<Status(const std::string& path, std::string_view bytes)> write_outside_file;
  // The photo as it is shown (sRGB-encoded floats), for commands that point at
  // it; the engine renders it itself unless a face has it at hand.
  std::function<Result<RgbImage>(Engine&, PhotoId)> rendered_preview;
  // The names of the entries in a folder on disk, for rename plans; absent
  // where there is no disk (folders then hold only the photos being renamed).
  std::function<Result<std::vector<std::string>>(const std::string& folder)> list_folder;
  // The user's own folders (exports, renames), where the face reaches them;
  // owned by the face.
  files::FileSystem* file_system = nullptr;
  // Where exports go when no folder is given and none was used before; empty
  // where the face has no such folder.
  std::string default_export_folder;
  // The open library's folder on disk (its "Originals" takes copied photos);
  // empty for an in-memory session or where the library lives in no folder.
  std::string library_folder;
  // The absolute, normalised form of a path the user typed (relative to the
  // face's working folder); absent where paths are already absolute.
  std::function<std::string(const std::string& path)> absolute_path;
  // Where finished exports go on a face without folders (the page's
  // downloads): the file's name and its bytes. Absent where exports are
  // written into folders.
  std::function<Status(const std::string& name, std::string_view bytes)> hand_over_export;
  // Background exports advance a photo at a time through advance_exports()
  // instead of running to their end inside the command: a face that must not
  // block (the page's frames) sets it.
  bool exports_by_steps = false;
  // Told after each file an import looked at (files done, files in all, the
  // file's path); absent where nobody watches.
  std::function<void(uint64_t done, uint64_t total, const std::string& path)> import_progress;
};

}  // namespace pm
