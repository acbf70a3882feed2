// What the first frame shows, as plain data: the library with its storage, the
// photos of the view and the albums as lists, and the status line. Built from
// the page runtime's state each frame; drawing it is the interface's business
// (first_frame_view.cpp), so this part runs and is tested natively too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web_app.h"

namespace pm::web {

struct PhotoRow {
  PhotoId id = 0;
  std::string name;
  bool selected = false;
  bool active = false;
};

// An entry of the source list: "All Photos" or an album. Album folders are
// listed as headings of their albums and cannot be shown themselves.
struct SourceRow {
  std::string label;
  std::optional<AlbumId> album;  // none: all photos
  int depth = 0;
  bool folder = false;
  bool shown = false;
};

struct FirstFrame {
  std::string library;   // the library's folder name
  std::string storage;   // "opfs", "idb" or "memory"
  std::string language;  // the interface language, by its own name
  std::string source;    // the name of what the photo list shows
  std::vector<PhotoRow> photos;
  std::vector<SourceRow> sources;
  std::vector<std::string> status;  // the saving state first, then the notices, oldest first
};

FirstFrame first_frame(const WebApp& app);

// The command a click runs: the photo becomes the selection and the active photo.
Json select_photo_params(PhotoId id);
// The command that shows a source row ("library.source").
Json show_source_params(const SourceRow& row);

}  // namespace pm::web
