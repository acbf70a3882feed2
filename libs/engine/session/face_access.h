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
};

}  // namespace pm
