/*
 * Derives a download's offered name from its last path component. Derives its media type by
 * lowercasing the extension and scanning a 24-entry table in order.
 */
#include "downloads.h"

#include <array>
#include <utility>

namespace pm::web {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kMediaTypes = {{
    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"},
    {"tif", "image/tiff"},       {"tiff", "image/tiff"},     {"webp", "image/webp"},
    {"jxl", "image/jxl"},        {"avif", "image/avif"},     {"heic", "image/heic"},
    {"gif", "image/gif"},        {"bmp", "image/bmp"},       {"dng", "image/x-adobe-dng"},
    {"psd", "image/vnd.adobe.photoshop"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
    {"json", "application/json"}, {"xmp", "application/rdf+xml"}, {"xml", "application/xml"},
    {"txt", "text/plain"},       {"csv", "text/csv"},        {"html", "text/html"},
    {"cube", "text/plain"},      {"gpx", "application/gpx+xml"}, {"mp4", "video/mp4"},
}};

}  // namespace

std::string download_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // An empty last component, as in "exports/", gives "export.png".
  return last.empty() ? std::string("export.png") : std::string(last);
}

std::string_view download_media_type(std::string_view name) {
  // The extension is taken from the last component only, so "a.b/file" has none and gets the
  // octet-stream type.
  const std::string last = download_name(name);
  const size_t dot = last.find_last_of('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string ext = last.substr(dot + 1);
  // Only ASCII A–Z are lowered; for example "IMG.JPG" maps to image/jpeg.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [e, type] : kMediaTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace pm::web
