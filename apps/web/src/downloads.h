// Files handed to the user as downloads: the name the browser offers and the
// media type of the download.
#pragma once

#include <string>
#include <string_view>

namespace pm::web {

// The last path component of `name` (after the last "/" or "\"); "export.png"
// when that is empty.
std::string download_name(std::string_view name);

// The media type for the name's extension (any letter case);
// "application/octet-stream" for one not in the table.
std::string_view download_media_type(std::string_view name);

}  // namespace pm::web
