/*
 * Carries picked files to a library import and its notices. A drop calls begin_files with its
 * count, hold_file for each file's bytes, then file_stored, file_refused or file_unreadable as
 * storage answers, each lowering the storing counter. import_frame waits until that counter is
 * zero with paths collected, queues one "library.import" with them and marks the import running
 * until the reply or error returns. The report becomes notices through import_notices, and when
 * every file was a duplicate the existing photos are shown selected in All Photos.
 */
#include "page_import.h"

#include "base/json_read.h"
#include "base/sha256.h"
#include "web_app.h"

namespace pm::web {
namespace {

// The longest file name browser storage keeps.
constexpr size_t kMaxOriginalName = 255;

std::string plural(uint64_t n) { return n == 1 ? "" : "s"; }

// A member counts as its array length or as its unsigned number; a missing or non-numeric member
// counts as 0.
uint64_t count_of(const Json& report, const char* member) {
  auto it = report.find(member);
  if (it == report.end()) return 0;
  if (it->is_array()) return it->size();
  return as_u64(*it).value_or(0);
}

// A non-object warning shows as its JSON text; an object gives "path: code", then the profile, the
// mode in brackets and the string fields joined by commas.
std::string warning_line(const Json& w) {
  if (!w.is_object()) return w.dump();
  std::string line = w.value("path", std::string()) + ": " + w.value("code", std::string());
  if (auto p = w.find("profile"); p != w.end() && p->is_string()) line += " " + p->get<std::string>();
  if (auto m = w.find("mode"); m != w.end() && m->is_string()) line += " (" + m->get<std::string>() + ")";
  if (auto f = w.find("fields"); f != w.end() && f->is_array()) {
    std::string fields;
    for (const Json& field : *f)
      if (field.is_string()) fields += (fields.empty() ? "" : ", ") + field.get<std::string>();
    if (!fields.empty()) line += " (" + fields + ")";
  }
  return line;
}

// When every file was already in the library (none of them in Recently
// Deleted), the ids of the photos they duplicate.
std::vector<PhotoId> already_in_library(const Json& report) {
  std::vector<PhotoId> ids;
  // Any imported, restored or failed file means not all were duplicates, so nothing is selected.
  if (count_of(report, "imported") || count_of(report, "restored") || count_of(report, "failed")) return {};
  auto d = report.find("duplicates");
  if (d == report.end() || !d->is_array()) return {};
  for (const Json& dup : *d) {
    // One duplicate in Recently Deleted or without a readable existing id cancels the whole
    // selection, not just that entry.
    if (!dup.is_object() || dup.value("existingDeleted", false)) return {};
    auto existing = dup.find("existing");
    std::optional<uint64_t> id = existing == dup.end() ? std::nullopt : as_u64(*existing);
    if (!id) return {};
    ids.push_back(*id);
  }
  return ids;
}

void show_import(WebApp& app, const Json& report, double now_ms) {
  // Shows All Photos first so the duplicates are in the list, then selects them with the first
  // active; the select is skipped if showing failed.
  if (std::vector<PhotoId> ids = already_in_library(report); !ids.empty()) {
    auto shown = app.dispatcher.dispatch("library.source", Json{{"kind", "all"}});
    if (shown) shown = app.dispatcher.dispatch("library.select", Json{{"ids", ids}, {"active", ids.front()}});
    if (!shown) raise_notice(app, shown.error().text(), now_ms);
  }
  // Notices are raised whether or not the selection above succeeded.
  for (std::string& notice : import_notices(report)) raise_notice(app, std::move(notice), now_ms);
}

}  // namespace

const std::vector<std::string_view> kPickerExtensions = {
    "jpg", "jpeg", "png", "tif", "tiff", "webp", "dng", "cr2", "cr3", "nef", "nrw", "arw",
    "sr2", "srf",  "raf", "orf", "rw2",  "rwl",  "raw", "pef", "srw", "psd", "psb", "jxl",
    "gif", "bmp",  "iiq", "crw", "mrw",  "x3f",  "kdc", "mos", "erf", "3fr", "fff", "mef"};

// Gives ".jpg,.JPG,.jpeg,.JPEG,…" in the order of kPickerExtensions, both cases of each extension.
std::string picker_accept() {
  std::string out;
  for (std::string_view ext : kPickerExtensions) {
    std::string upper(ext);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!out.empty()) out += ',';
    out += "." + std::string(ext) + ",." + upper;
  }
  return out;
}

Result<std::string> original_path(std::string_view name, std::string_view bytes) {
  // Refuses names that are not one path segment: empty, ".", "..", over 255 bytes, or holding a
  // slash, backslash or NUL; the explicit length 3 keeps the NUL in the set.
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxOriginalName ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail("invalid file name \"" + std::string(name) + "\"");
  // The folder is the SHA-256 of the contents, so the same bytes under the same name give one path
  // and one entry in app.originals.
  return "originals/" + sha256_hex(bytes) + "/" + std::string(name);
}

bool begin_files(WebApp& app, size_t count, double now_ms) {
  // A drop during a running import is turned away whole, and the storing count is left as it was.
  if (app.import.running) {
    raise_notice(app, std::string(kImportRunningNotice), now_ms);
    return false;
  }
  app.import.storing += count;
  return true;
}

Result<std::string> hold_file(WebApp& app, std::string_view name, std::string_view bytes) {
  auto path = original_path(name, bytes);
  // A refused name leaves app.originals untouched and hands the failure back.
  if (path) app.originals[path.value()] = std::string(bytes);
  return path;
}

void file_stored(WebApp& app, const std::string& path) {
  // Never lowered below zero, so an answer without a matching begin_files cannot wrap it.
  if (app.import.storing > 0) --app.import.storing;
  app.import.collected.push_back(path);
}

void file_refused(WebApp& app, const std::string& path, std::string_view name, std::string_view error,
                  double now_ms) {
  if (app.import.storing > 0) --app.import.storing;
  if (!path.empty()) app.originals.erase(path);
  raise_notice(app,
               std::string(name) + " was not added: browser storage refused it (" + std::string(error) +
                   "). Free up space or back up and clear old photos.",
               now_ms);
}

void file_unreadable(WebApp& app, std::string_view name, std::string_view error, double now_ms) {
  if (app.import.storing > 0) --app.import.storing;
  raise_notice(app, std::string(name) + " was not added: it could not be read (" + std::string(error) + ")", now_ms);
}

void import_frame(WebApp& app, double now_ms) {
  PageImport& im = app.import;
  // A drop is imported as one batch: its last file must have answered first.
  if (im.storing > 0 || im.collected.empty()) return;
  // Swapping empties collected first, so files stored after this start the next batch.
  std::vector<std::string> paths;
  paths.swap(im.collected);
  if (app.dialog) {
    // The originals stay in browser storage; a later drop imports them again.
    for (const std::string& path : paths) app.originals.erase(path);
    raise_notice(app, std::string(kDialogOpenNotice), now_ms);
    return;
  }
  // Set before queueing, so begin_files refuses new drops until a callback clears it.
  im.running = true;
  Json params{{"paths", paths}};
  // Both callbacks hold app by reference and this frame's now_ms, which the resulting notices
  // carry.
  app.queue.push(
      "library.import", dump_compact(params),
      [&app, now_ms](std::string text) {
        app.import.running = false;
        // A reply that is not JSON clears the running flag but shows nothing.
        if (auto report = parse_json(text)) show_import(app, report.value(), now_ms);
      },
      [&app, now_ms](std::string error) {
        app.import.running = false;
        raise_notice(app, import_failed_notice(error), now_ms);
      });
}

std::vector<std::string> import_notices(const Json& report) {
  std::vector<std::string> out;
  if (!report.is_object()) return out;
  const uint64_t imported = count_of(report, "imported");
  const uint64_t restored = count_of(report, "restored");
  const uint64_t failed = count_of(report, "failed");
  uint64_t duplicates = 0, trashed = 0;
  // Each duplicate counts once, and as trashed too when its existing photo is in Recently Deleted.
  if (auto d = report.find("duplicates"); d != report.end() && d->is_array())
    for (const Json& dup : *d) {
      ++duplicates;
      if (dup.is_object() && dup.value("existingDeleted", false)) ++trashed;
    }
  std::string text;
  // Cases are tried in order and a cancelled report wins: 3 imported gives "Import cancelled · 3
  // photos added".
  if (report.value("cancelled", false)) {
    text = "Import cancelled · " + std::to_string(imported) + " photo" + plural(imported) + " added";
  } else if (imported == 0 && restored > 0 && duplicates == 0 && failed == 0) {
    text = "Restored " + std::to_string(restored) + " photo" + plural(restored) + " from Recently Deleted";
  } else if (imported == 0 && restored == 0 && failed == 0 && duplicates > 0 && trashed == 0) {
    text = "Already in the library: " + std::to_string(duplicates) + " photo" + plural(duplicates) +
           " selected in All Photos";
  } else {
    // Any mix lands here: 5 imported, 2 duplicates with 1 trashed and 1 failed give "Imported 5
    // photos · 2 duplicates skipped (1 in Recently Deleted) · 1 not readable".
    text = "Imported " + std::to_string(imported) + " photo" + plural(imported);
    if (duplicates > 0) {
      text += " · " + std::to_string(duplicates) + " duplicate" + plural(duplicates) + " skipped";
      if (trashed > 0) text += " (" + std::to_string(trashed) + " in Recently Deleted)";
    }
    if (restored > 0) text += " · " + std::to_string(restored) + " restored from Recently Deleted";
    if (const uint64_t moved = count_of(report, "moved")) text += " · " + std::to_string(moved) + " moved";
    if (const uint64_t kept = count_of(report, "kept"))
      text += " · " + std::to_string(kept) + " original" + plural(kept) + " left at the source";
    if (failed > 0) text += " · " + std::to_string(failed) + " not readable";
  }
  out.push_back(std::move(text));
  // Warnings form a second notice: a heading with their count, then one line each from
  // warning_line.
  if (auto w = report.find("warnings"); w != report.end() && w->is_array() && !w->empty()) {
    std::string warnings = "Import warnings (" + std::to_string(w->size()) + "):";
    for (const Json& warning : *w) warnings += "\n" + warning_line(warning);
    out.push_back(std::move(warnings));
  }
  return out;
}

std::string import_failed_notice(std::string_view error) { return "Import failed: " + std::string(error); }

}  // namespace pm::web
