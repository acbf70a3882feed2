// The browser's doors for files: the file picker, downloads and links, through
// the page script (runtime.js).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pm::web {

// Opens the browser's file picker for photos; the chosen files arrive as a drop.
void pick_files();

// Hands `bytes` to the user as a download named after the last component of
// `name`; a failure is "download failed: {error}".
Status save_download(std::string_view name, std::string_view bytes);

// Opens `url` in a new browsing context.
Status open_link(const std::string& url);

}  // namespace pm::web
