// Photos the page receives (picked or dropped): each file is held for the
// engine and written to browser storage as an original by the page script;
// the stored paths are imported together with "library.import" once every
// file of the drop has an answer. The rules live here so they run natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace pm::web {

struct WebApp;

struct PageImport {
  size_t storing = 0;                  // files whose write to browser storage has not answered
  std::vector<std::string> collected;  // stored originals waiting for the import
  bool running = false;                // an import was dispatched and has not answered
};

// The importable extensions the picker offers (the import's, less the three
// the browser build doesn't decode), lower case without the dot.
extern const std::vector<std::string_view> kPickerExtensions;
// The picker's `accept` attribute: ".jpg,.JPG,.jpeg,.JPEG,…".
std::string picker_accept();

// "originals/{content hash}/{name}" for a file's bytes; a name that can't be
// a stored file name gives its error.
Result<std::string> original_path(std::string_view name, std::string_view bytes);

// `count` files arrive (dropped or picked). Refused, with a notice, while an
// import is running.
bool begin_files(WebApp& app, size_t count, double now_ms);
// One arriving file: its bytes are held for the engine under the answered path
// until the import has read them.
Result<std::string> hold_file(WebApp& app, std::string_view name, std::string_view bytes);
// The file's write to browser storage succeeded: its path joins the import.
void file_stored(WebApp& app, const std::string& path);
// The file was not stored (`path` empty when it was never held): the notice
// names it and the other files go on.
void file_refused(WebApp& app, const std::string& path, std::string_view name, std::string_view error,
                  double now_ms);
void file_unreadable(WebApp& app, std::string_view name, std::string_view error, double now_ms);

// One frame: when every file has answered and paths were collected, queues
// their import as one "library.import" (or drops them with a notice while a
// dialog is open).
void import_frame(WebApp& app, double now_ms);

// The notices after an import, from its report: the summary first, then the
// warnings when there are any.
std::vector<std::string> import_notices(const Json& report);
std::string import_failed_notice(std::string_view error);

inline constexpr std::string_view kDialogOpenNotice = "Close the open dialog, then drop the files again";
inline constexpr std::string_view kImportRunningNotice = "An import is running. Drop photos when it has finished";

}  // namespace pm::web
