/*
 * Bridges to page-script functions through EM_JS: the file picker, downloads and links. The
 * download and link bridges return null on success, or a UTF-8 error text allocated with malloc,
 * which answer turns into a failed Status and frees.
 */
#include "browser_files.h"

#include <emscripten/emscripten.h>

#include <cstdlib>

#include "downloads.h"
#include "page_import.h"

namespace pm::web {
namespace {

// Returns at once; the chosen files arrive later as a drop.
EM_JS(void, pm_js_pick_files, (const char* accept), { Module.pmPickFiles(UTF8ToString(accept)); });

// The script's answer: null, or an error text the caller frees.
EM_JS(char*, pm_js_download, (const char* name, const char* type, const char* bytes, size_t size), {
  var error = Module.pmDownload(UTF8ToString(name), UTF8ToString(type), HEAPU8.slice(bytes, bytes + size));
  if (error === "") return 0;
  var length = lengthBytesUTF8(error) + 1;
  var text = _malloc(length);
  stringToUTF8(error, text, length);
  return text;
});

// Uses the same protocol as pm_js_download: null on success, otherwise a malloc'd error text.
EM_JS(char*, pm_js_open_link, (const char* url), {
  var error = Module.pmOpenLink(UTF8ToString(url));
  if (error === "") return 0;
  var length = lengthBytesUTF8(error) + 1;
  var text = _malloc(length);
  stringToUTF8(error, text, length);
  return text;
});

// The prefix is put before the script's error text, for example "download failed: ".
Status answer(char* error, const std::string& prefix) {
  if (!error) return {};
  std::string text = prefix + error;
  std::free(error);
  return fail(std::move(text));
}

}  // namespace

void pick_files() { pm_js_pick_files(picker_accept().c_str()); }

Status save_download(std::string_view name, std::string_view bytes) {
  const std::string offered = download_name(name);
  const std::string type(download_media_type(name));
  // The script copies the bytes out of the heap with HEAPU8.slice.
  return answer(pm_js_download(offered.c_str(), type.c_str(), bytes.data(), bytes.size()), "download failed: ");
}

Status open_link(const std::string& url) { return answer(pm_js_open_link(url.c_str()), ""); }

}  // namespace pm::web
