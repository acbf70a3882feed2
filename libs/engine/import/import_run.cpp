/*
 * Imports photo files into the catalog: `run_import` scans the given paths and hands each file to
 * `Run::file`, which screens out files already in the library by path and then by content hash,
 * reads the file's record and XMP sidecar, adds defaults, and for copy or move places the bytes
 * under the destination. Every catalog edit is gathered in `Run::changes` and committed once, as
 * one undo step. Only after that commit, and a save that leaves nothing pending, does a move
 * delete its source files. `review_import` does the same scan and duplicate checks without writing
 * anything and returns one row per file.
 */
#include "engine/import/import_run.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/log.h"
#include "base/sha256.h"
#include "base/text.h"
#include "engine/import/import_record.h"
#include "engine/naming/file_name_template.h"
#include "engine/session/disk_moves.h"
#include "engine/session/engine.h"
#include "xmp/sidecar_name.h"
#include "xmp/sidecar_read.h"

namespace pm::import {
namespace {

constexpr const char* kLog = "import";
constexpr int kMaxNumberedNames = 9999;
constexpr const char* kRawExtensions[] = {"dng", "cr2", "cr3", "nef", "nrw", "arw", "sr2", "srf", "raf", "orf",
                                          "rw2", "rwl", "raw", "pef", "srw", "iiq", "crw", "mrw", "x3f", "kdc",
                                          "mos", "erf", "3fr", "fff", "mef"};

// Matches the lower-cased extension against the raw list, so "IMG.CR3" counts as raw; a name with
// no extension matches nothing.
bool raw_name(std::string_view name) {
  const std::string ext = to_lower(name_extension(name));
  return std::any_of(std::begin(kRawExtensions), std::end(kRawExtensions), [&](const char* r) { return ext == r; });
}

// Prefers the session's file system and falls back to the outside-file reader; the error text
// comes from whichever one was tried.
Result<std::string> read_bytes(Engine& e, const std::string& path) {
  if (e.file_system) return e.file_system->read(path);
  if (e.read_outside_file) return e.read_outside_file(path);
  return fail("files can't be read in this session");
}

// Whether a path names an existing file; a failed look counts as absent.
bool exists(Engine& e, const std::string& path) {
  if (!e.file_system) return false;
  auto info = e.file_system->stat(path);
  return info && info->has_value();
}

// A trailing slash is added before the prefix test so that folder "/a/b" does not claim
// "/a/bc/x.jpg".
bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string base = folder.back() == '/' ? folder : folder + "/";
  return starts_with(path, base);
}

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

// The files an import reads: each one's bytes, hash and record, or why not.
struct Probed {
  // Filled only when the read succeeds; a HEIF refusal or a read error leaves both empty and puts
  // the reason in `record`.
  std::string bytes, hash;
  Result<Photo> record = fail("not read");
};

// HEIF names are refused before any bytes are read. The hash is taken over exactly the bytes that
// `photo_from_file` sees, and the copy is later checked against those same bytes.
Probed probe(Engine& e, const std::string& path, const std::string& now) {
  Probed out;
  if (is_heif_name(path)) {
    out.record = fail(kHeifRefused);
    return out;
  }
  auto bytes = read_bytes(e, path);
  if (!bytes) {
    out.record = bytes.error();
    return out;
  }
  out.bytes = std::move(bytes.value());
  out.hash = sha256_hex(std::string_view(out.bytes));
  out.record = photo_from_file(path, out.bytes, out.hash, now);
  return out;
}

// The catalog's photos by original path and by content hash.
struct Indexes {
  // Virtual copies are left out, and `emplace` keeps the first id for a repeated key. Local
  // (browsed) photos are indexed by path but not by hash, so matching their content does not make
  // a file a duplicate.
  std::map<std::string, PhotoId> by_path;
  std::map<std::string, PhotoId> by_hash;
  explicit Indexes(const Catalog& c) {
    for (const auto& [id, p] : c.photos) {
      if (p.copy_of) continue;
      if (p.source.type == Source::Type::file) by_path.emplace(p.source.path, id);
      if (!p.content_hash.empty() && !p.local) by_hash.emplace(p.content_hash, id);
    }
  }
};

// `existingDeleted` is set only when the match is in Recently Deleted, so a reader can tell a
// trashed match from a live one.
Json duplicate_json(const std::string& path, PhotoId existing, const char* reason, bool deleted) {
  Json d{{"path", path}, {"existing", existing}, {"reason", reason}};
  if (deleted) d["existingDeleted"] = true;
  return d;
}

// The folder below the destination a photo goes to, from its date (capture
// time, else now) or the folder template.
std::string organized_folder(const ImportOptions& o, const Photo& p, const std::string& now, uint32_t seq) {
  // A capture time shorter than ten characters cannot supply a YYYY-MM-DD prefix, so `now` is used
  // in its place. `now` is assumed to be at least that long.
  std::string date = p.captured.value_or(now);
  if (date.size() < 10) date = now;
  if (o.organize == "flat") return {};
  // For example, a date beginning YYYY-MM-DD gives "YYYY/YYYY-MM-DD", and "month" gives
  // "YYYY/YYYY-MM".
  if (o.organize == "date") return date.substr(0, 4) + "/" + date.substr(0, 10);
  if (o.organize == "month") return date.substr(0, 4) + "/" + date.substr(0, 7);
  // Any other value is a folder template. Each '/'-separated level is expanded on its own, with
  // `now` standing in for a missing capture time.
  NamingFacts facts = naming_facts(p);
  if (!facts.captured) facts.captured = now;
  std::string out;
  size_t start = 0;
  while (start <= o.organize.size()) {
    const size_t slash = o.organize.find('/', start);
    const std::string_view level =
        std::string_view(o.organize).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!out.empty()) out += "/";
    out += expand_folder_level(level, facts, seq);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// `ensure` accepts an existing folder, refuses an existing file, and creates a folder that is
// missing; a failed stat stops the whole call.
Status make_folders(files::FileSystem& fs, const std::string& root, const std::string& below) {
  std::string path = root;
  auto ensure = [&](const std::string& folder) -> Status {
    auto info = fs.stat(folder);
    if (!info) return info.error();
    if (*info) return (*info)->is_dir ? Status() : fail(folder + " is a file, not a folder");
    return fs.make_dir(folder);
  };
  if (root.empty()) return fail("no destination folder");
  if (Status made = ensure(root); !made) {
    // A destination several levels deep is made level by level.
    std::string partial;
    // Starting at index 1 skips a leading '/'. For "/a/b" the code ensures "/a" and then "/a/b".
    for (size_t i = 1; i <= root.size(); ++i)
      if (i == root.size() || root[i] == '/') {
        partial = root.substr(0, i);
        if (Status ok = ensure(partial); !ok) return ok;
      }
  }
  // The levels below the root are made one at a time. An empty `below` (flat organisation) makes
  // nothing more.
  size_t start = 0;
  while (start < below.size()) {
    const size_t slash = below.find('/', start);
    path = files::join(path, below.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (Status ok = ensure(path); !ok) return ok;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

// A free name in the folder: the name, else name-1, name-2, ... before the extension.
Result<std::string> free_path(Engine& e, const std::string& folder, const std::string& name,
                              std::set<std::string>& reserved) {
  // Numbers are tried from 1 to kMaxNumberedNames, so "IMG.jpg" goes to "IMG-1.jpg", "IMG-2.jpg"
  // and so on. An extensionless name gets no dot.
  const std::string stem(name_stem(name)), ext(name_extension(name));
  for (int k = 0; k <= kMaxNumberedNames; ++k) {
    const std::string candidate = k == 0 ? name : stem + "-" + std::to_string(k) + (ext.empty() ? "" : "." + ext);
    const std::string path = files::join(folder, candidate);
    // `reserved` holds paths this import has already claimed but may not have written yet. It is
    // compared in lower case so that two sources whose names differ only by case cannot get the
    // same target.
    if (reserved.count(to_lower(path))) continue;
    auto info = e.file_system->stat(path);
    // A stat that fails, as opposed to reporting no file, ends the search with that error instead
    // of guessing the name is free.
    if (!info) return info.error();
    if (info->has_value()) continue;
    reserved.insert(to_lower(path));
    return path;
  }
  return fail("no free name in " + folder);
}

// Writes `bytes` as the new file `to`: under a temporary name first, synced,
// then renamed into place without replacing anything; read back and compared
// with the bytes the scan hashed (so with its content hash too). A copy that
// fails or differs is removed.
Status write_copy(files::FileSystem& fs, const std::string& to, const std::string& bytes, uint64_t serial) {
  // The temporary name is hidden with a leading dot, sits in the same folder as the target so the
  // rename stays within one folder, and carries `serial` so that copies within one run never share
  // a temporary name.
  const std::string folder(files::parent_of(to));
  const std::string temp =
      files::join(folder, "." + std::string(files::name_of(to)) + ".pm-partial-" +
                              std::to_string(temporary_name_number()) + "-" + std::to_string(serial));
  if (Status written = fs.write_atomic(temp, bytes); !written) {
    (void)fs.remove(temp);
    return written;
  }
  // The refuse mode keeps a file that appeared at `to` after `free_path` checked it from being
  // overwritten.
  if (Status placed = fs.rename(temp, to, files::Replace::refuse); !placed) {
    (void)fs.remove(temp);
    return placed;
  }
  // From this point `to` exists, so any later failure removes `to` rather than the temporary file.
  if (Status synced = fs.sync(folder); !synced) {
    (void)fs.remove(to);
    return synced;
  }
  auto back = fs.read(to);
  const bool same = back && back.value() == bytes;
  if (!same) {
    (void)fs.remove(to);
    return back ? fail("the copy differs from the original") : back.error();
  }
  return {};
}

// The sidecars beside a file (either naming), as they exist.
std::vector<std::string> sidecars_beside(Engine& e, const std::string& path, bool shares_stem_with_raw) {
  // Without a file system there is nothing to look at, so the result is empty.
  std::vector<std::string> out;
  if (!e.file_system) return out;
  xmp::SidecarSubject subject{path, std::string(files::name_of(path)), false, shares_stem_with_raw};
  // The configured naming is tried first and then the other one; a path both namings produce is
  // listed only once.
  for (auto naming : {e.sidecars.naming, e.sidecars.naming == xmp::SidecarNaming::stem ? xmp::SidecarNaming::full
                                                                                         : xmp::SidecarNaming::stem}) {
    auto sidecar = xmp::sidecar_path(subject, naming);
    if (sidecar && exists(e, *sidecar) && std::find(out.begin(), out.end(), *sidecar) == out.end())
      out.push_back(*sidecar);
  }
  return out;
}

Json warnings_of(const std::string& path, const xmp::SidecarContent& content) {
  Json out = Json::array();
  std::vector<std::string> fields;
  // Each CameraProfile and Upright entry gets a warning of its own. All other unmapped fields are
  // collected into a single unmappedXmp warning, and only when there are any.
  for (const std::string& u : content.unmapped) {
    if (starts_with(u, "CameraProfile")) {
      const size_t colon = u.find(':');
      Json w{{"path", path}, {"code", "cameraProfile"}};
      // The profile is the trimmed text after the first colon. An entry without a colon gets a
      // warning with no profile.
      if (colon != std::string::npos) w["profile"] = trim(std::string_view(u).substr(colon + 1));
      out.push_back(w);
    } else if (starts_with(u, "Upright")) {
      out.push_back(Json{{"path", path}, {"code", "uprightGeometry"}, {"mode", "unknown"}});
    } else {
      fields.push_back(u);
    }
  }
  if (!fields.empty()) out.push_back(Json{{"path", path}, {"code", "unmappedXmp"}, {"fields", fields}});
  return out;
}

// One file that passed, on its way into the catalog.
struct Incoming {
  Photo record;
  std::string source;  // where it was found
  bool transferred = false;  // copied or linked to record.source.path
  // The second string stays empty until a move has copied that sidecar. Cleanup and source removal
  // skip entries whose copy is still empty.
  std::vector<std::pair<std::string, std::string>> sidecars;  // source sidecar → its copy beside the new file
};

struct Run {
  Engine& e;
  ImportOptions& o;
  // One timestamp for the whole run, used for imported-at times, date folders and naming facts.
  std::string now;
  std::string destination;  // copy and move
  Indexes indexes;
  std::set<std::string> reserved;  // destination paths taken by this import (lower case)
  // Filled only for files that are about to be added, so a later file with the same hash is
  // reported as a duplicate of the first one.
  std::map<std::string, PhotoId> hashes_here;  // content of this import → its photo
  // Ids are handed out one after another, and only to files that go on to be added.
  PhotoId next_id;
  // The counter used by the file-name and folder templates. It starts at the configured rename
  // start and advances only when a destination name has been claimed.
  uint32_t seq;
  uint64_t serial = 0;

  std::vector<Change> changes;
  std::vector<Incoming> incoming;
  std::vector<PhotoId> restored;
  std::vector<PhotoId> adopted;  // browsed (Local) photos that join the library
  Json duplicates = Json::array(), failed = Json::array(), warnings = Json::array();
  Json moved = Json::array(), kept = Json::array();
  int64_t sidecars = 0;
  std::set<std::string> raw_stems;  // folder/stem of every raw being imported or in the library
  std::set<PhotoId> replaced;        // trashed photos this import deletes for a fresh one

  Run(Engine& engine, ImportOptions& options)
      : e(engine), o(options), now(now_text()), indexes(engine.catalog), next_id(engine.catalog.next_photo),
        seq(options.rename_start) {}

  const char* verb() const { return o.mode == Transfer::move ? "move" : "copy"; }

  // The kept list is reported only for a move, so outside a move this records nothing.
  void keep(const std::string& path, const std::string& reason) {
    if (o.mode == Transfer::move) kept.push_back(Json{{"path", path}, {"reason", reason}});
  }

  void fail_file(const std::string& path, const std::string& message, const char* kept_reason = nullptr) {
    failed.push_back(Json::array({path, message}));
    if (kept_reason) keep(path, kept_reason);
  }

  // A trashed photo the file matches: brought back, replaced or reported.
  // Returns whether the file goes on as new.
  bool trashed(const std::string& path, const Photo& existing, const char* reason) {
    // Restore and skip end the file's import, while fresh returns true. In the fresh case the old
    // photo is removed and listed in `replaced`, so the content check no longer matches it.
    switch (o.on_deleted) {
      case OnDeleted::restore: {
        changes.push_back(op::SetDeleted{existing.id, false});
        // The trashed photo is pointed at this file only if the file it had is gone; otherwise it
        // keeps its old path.
        if (existing.source.path != path && existing.source.type == Source::Type::file && !exists(e, existing.source.path)) {
          Source source = existing.source;
          source.path = path;
          changes.push_back(op::Relink{existing.id, std::string(files::name_of(path)), source, format_of(path)});
        }
        restored.push_back(existing.id);
        keep(path, "brought back from Recently Deleted: added where it is");
        return false;
      }
      case OnDeleted::fresh:
        changes.push_back(op::RemovePhoto{existing.id});
        replaced.insert(existing.id);
        return true;
      case OnDeleted::skip:
        duplicates.push_back(duplicate_json(path, existing.id, reason, true));
        keep(path, "a duplicate of a photo in Recently Deleted");
        return false;
    }
    return false;
  }

  void read_sidecar_of(Incoming& in) {
    // A non-raw file is paired when a raw with the same folder and stem is in the library or in
    // this scan. That flag is passed on to the sidecar naming.
    const bool pairs = !raw_name(in.source) &&
                       raw_stems.count(std::string(files::parent_of(in.source)) + "/" + std::string(xmp::stem_of(in.source)));
    bool applied = false;
    for (const std::string& sidecar : sidecars_beside(e, in.source, pairs)) {
      // Every sidecar beside the file moves with it, read or not.
      in.sidecars.emplace_back(sidecar, std::string());
      // Only the first sidecar that reads and parses is applied and counted. A sidecar that fails
      // is logged, and the next one is tried.
      if (applied) continue;
      auto text = e.file_system->read(sidecar);
      auto content = text ? xmp::read_sidecar(*text) : Result<xmp::SidecarContent>(text.error());
      if (!content) {
        log(LogLevel::warning, kLog, "import " + in.source + ": XMP: " + content.error().text);
        continue;
      }
      apply_sidecar(in.record, *content);
      applied = true;
      ++sidecars;
      for (Json& w : warnings_of(in.source, *content)) warnings.push_back(std::move(w));
    }
  }

  void give_defaults(Photo& p) {
    const ImportDefaults& d = e.import_defaults;
    if (p.meta.copyright.empty()) p.meta.copyright = d.copyright;
    if (p.meta.creator.empty()) p.meta.creator = d.creator;
    for (const std::string& k : o.keywords)
      if (std::find(p.meta.keywords.begin(), p.meta.keywords.end(), k) == p.meta.keywords.end()) p.meta.keywords.push_back(k);
    p.local = o.local;
  }

  // Copies or links the file into the destination; false when it failed (and was reported).
  bool transfer(Incoming& in, const std::string& bytes) {
    files::FileSystem& fs = *e.file_system;
    // Folder and name come from the record after the sidecar and defaults were applied, and both
    // use the same `seq` value.
    const std::string folder_below = organized_folder(o, in.record, now, seq);
    const std::string folder = folder_below.empty() ? destination : files::join(destination, folder_below);
    const std::string original(files::name_of(in.source));
    NamingFacts facts = naming_facts(in.record);
    const std::string name = expand_file_name(o.rename, facts, seq);
    const char* suffix = o.mode == Transfer::move ? " (the original is kept)"
                                                  : " (nothing was imported from it; the original is untouched)";
    if (Status made = make_folders(fs, destination, folder_below); !made) {
      fail_file(in.source, std::string(verb()) + " " + in.source + ": " + made.error().text + suffix, "the copy failed");
      return false;
    }
    auto target = free_path(e, folder, name, reserved);
    if (!target) {
      fail_file(in.source, std::string(verb()) + " " + in.source + ": " + target.error().text, "no free name at the destination");
      return false;
    }
    // `seq` advances only when a name has been claimed, so a file that fails before this point
    // does not use up a number.
    ++seq;
    Status placed = fail("not placed");
    if (o.mode == Transfer::move) {
      // A move on the same volume tries a hard link first and verifies it against the scanned
      // bytes. If the volume check fails, the link fails or the bytes differ, the file is copied
      // instead.
      auto same = fs.same_volume(std::string(files::parent_of(in.source)), folder);
      if (same && *same && fs.hard_link(in.source, *target)) {
        auto back = fs.read(*target);
        placed = back && back.value() == bytes ? Status() : fail("the linked file differs from the original");
        if (!placed) (void)fs.remove(*target);
      }
    }
    if (!placed) placed = write_copy(fs, *target, bytes, ++serial);
    if (!placed) {
      fail_file(in.source, std::string(verb()) + " " + in.source + ": " + placed.error().text + suffix, "the copy failed");
      return false;
    }
    // A moved file's sidecars go along: copied beside it now, their sources
    // removed with the original once the library holds the photo.
    if (o.mode == Transfer::move)
      for (auto& [from, to] : in.sidecars) {
        xmp::SidecarSubject after{*target, std::string(files::name_of(*target)), false, false};
        // A sidecar named after the full original file name keeps the full naming beside the new
        // file; any other sidecar gets stem naming.
        const bool full = ends_with(to_lower(from), to_lower(original) + ".xmp");
        auto path = xmp::sidecar_path(after, full ? xmp::SidecarNaming::full : xmp::SidecarNaming::stem);
        auto text = path ? fs.read(from) : Result<std::string>(path.error());
        Status copied = text ? write_copy(fs, *path, *text, ++serial) : Status(text.error());
        if (!copied) {
          (void)fs.remove(*target);
          for (auto& [f, t] : in.sidecars)
            if (!t.empty()) (void)fs.remove(t);
          fail_file(in.source, "move " + in.source + ": XMP sidecar " + from + ": " + copied.error().text + suffix,
                    "its XMP sidecar could not be copied");
          return false;
        }
        to = *path;
      }
    // The record now points at the placed copy. The original path stays in `in.source` so a move
    // can delete it later.
    in.record.source.path = *target;
    in.record.file_name = std::string(files::name_of(*target));
    in.transferred = true;
    return true;
  }

  void file(const std::string& path) {
    // Path check: the file is a photo of the library already.
    if (auto it = indexes.by_path.find(path); it != indexes.by_path.end()) {
      const Photo& existing = *e.catalog.photo(it->second);
      if (existing.deleted) {
        if (!trashed(path, existing, "path")) return;
      } else if (existing.local && !o.local) {
        changes.push_back(op::SetLocal{existing.id, false});
        adopted.push_back(existing.id);
        keep(path, "already in Local: added where it is");
        return;
      } else {
        duplicates.push_back(duplicate_json(path, existing.id, "path", false));
        keep(path, "already in the library");
        return;
      }
    }
    Probed probed = probe(e, path, now);
    if (!probed.record) {
      fail_file(path, "import " + path + ": " + probed.record.error().text, "not readable");
      return;
    }
    // Content check: the same bytes in the library or earlier in this import.
    if (auto it = indexes.by_hash.find(probed.hash); it != indexes.by_hash.end() && !replaced.count(it->second)) {
      const Photo* existing = e.catalog.photo(it->second);
      if (existing && existing->deleted) {
        if (!trashed(path, *existing, "content")) return;
      } else if (existing) {
        duplicates.push_back(duplicate_json(path, existing->id, "content", false));
        keep(path, "the same content is already in the library");
        return;
      }
    }
    if (auto it = hashes_here.find(probed.hash); it != hashes_here.end()) {
      duplicates.push_back(duplicate_json(path, it->second, "content", false));
      keep(path, "Files with the same content as another file in this import: only the first is imported.");
      return;
    }
    // The id is set before the sidecar and defaults are applied; `next_id` itself advances only
    // once the file is certain to be added.
    Incoming in{std::move(probed.record.value()), path, false, {}};
    in.record.id = next_id;
    read_sidecar_of(in);
    give_defaults(in.record);
    if (o.mode != Transfer::add) {
      // A file already under the destination or the library folder is added at its current path,
      // without being copied or moved.
      if (inside(path, destination) || inside(path, e.library_folder)) {
        keep(path, "already inside the destination or the library: added where it is");
      } else if (!transfer(in, probed.bytes)) {
        return;
      }
    }
    hashes_here.emplace(probed.hash, next_id);
    ++next_id;
    changes.push_back(op::AddPhoto{in.record});
    incoming.push_back(std::move(in));
  }
};

}  // namespace

Json review_import(Engine& e, const std::vector<std::string>& paths, ScanLimits limits) {
  // Read-only preview: files are probed and compared, but nothing is copied and the catalog is not
  // changed.
  const ScanResult scan = scan_paths(e.file_system, paths, limits);
  const Indexes indexes(e.catalog);
  const std::string now = now_text();
  std::map<std::string, std::string> hashes_here;
  Json candidates = Json::array();
  int64_t duplicates = 0;
  for (const auto& [path, why] : scan.failed)
    candidates.push_back(Json{{"path", path}, {"name", std::string(files::name_of(path))}, {"error", why}});
  for (const std::string& path : scan.files) {
    Json row{{"path", path}, {"name", std::string(files::name_of(path))}};
    const Photo* by_path = nullptr;
    if (auto it = indexes.by_path.find(path); it != indexes.by_path.end()) by_path = e.catalog.photo(it->second);
    Probed probed = probe(e, path, now);
    if (probed.record) {
      const Photo& p = probed.record.value();
      row["format"] = p.format;
      row["kind"] = to_text(p.kind);
      row["width"] = p.width;
      row["height"] = p.height;
      row["fileSize"] = p.file_size;
      row["captured"] = p.captured ? Json(*p.captured) : Json();
    }
    auto mark = [&](const char* reason, PhotoId existing) {
      row["duplicate"] = reason;
      row["existing"] = existing;
      ++duplicates;
    };
    // A path match counts only for a non-local photo; a local one falls through to the content
    // check.
    if (by_path && !by_path->local) {
      mark("path", by_path->id);
    } else if (probed.record) {
      if (auto it = indexes.by_hash.find(probed.hash); it != indexes.by_hash.end()) mark("content", it->second);
      else if (auto here = hashes_here.find(probed.hash); here != hashes_here.end()) {
        row["duplicate"] = "content";
        ++duplicates;
      }
      // `emplace` keeps the first path seen for each hash, so that first file is never marked as a
      // duplicate itself.
      hashes_here.emplace(probed.hash, path);
    }
    if (!probed.record) row["error"] = probed.record.error().text;
    else if (!probed.record->preview_only.empty()) row["previewOnly"] = probed.record->preview_only;
    candidates.push_back(std::move(row));
  }
  return Json{{"candidates", candidates}, {"duplicates", duplicates}, {"scanned", scan.files.size()}};
}

CommandResult<Json> run_import(Engine& e, ImportOptions o, ScanLimits limits) {
  if (e.absolute_path) {
    for (std::string& path : o.paths) path = e.absolute_path(path);
    if (!o.destination.empty()) o.destination = e.absolute_path(o.destination);
  }
  Run run(e, o);
  if (o.mode != Transfer::add) {
    // The destination defaults to "Originals" inside the library folder. Copy and move need it to
    // be set and need a file system.
    run.destination = !o.destination.empty() ? o.destination
                      : !e.library_folder.empty() ? files::join(e.library_folder, "Originals")
                                                  : std::string();
    if (run.destination.empty() || !e.file_system)
      return CommandError::invalid("library.import", "copying or moving needs a destination folder or an open library");
  }
  if (o.preset && *o.preset != "default") return CommandError::invalid("library.import", "unknown preset `" + *o.preset + "`");
  // Any metadata preset, whether from the options or the import defaults, ends the import with an
  // error.
  const std::optional<std::string> metadata_preset = o.metadata_preset ? o.metadata_preset : e.import_defaults.metadata_preset;
  if (metadata_preset) return CommandError::invalid("library.import", "unknown metadata preset `" + *metadata_preset + "`");
  if (o.album) {
    const Album* album = e.catalog.album(*o.album);
    if (!album || !album->is_regular()) return CommandError::invalid("library.import", "album must be a regular album");
  }
  // Only one import runs at a time, so a second request fails while any import task is listed.
  for (const TaskInfo& t : e.tasks.list())
    if (t.kind == kImportTask) return CommandError::failed("An import is running");

  const ScanResult scan = scan_paths(e.file_system, o.paths, limits);
  for (const auto& [path, why] : scan.failed) run.fail_file(path, "import " + path + ": " + why);
  // Raw stems are gathered from the catalog and the whole scan before any file is handled. A JPEG
  // therefore pairs with its raw even when the raw comes later in scan order.
  for (const auto& [id, p] : e.catalog.photos)
    if (p.source.type == Source::Type::file && raw_name(p.source.path))
      run.raw_stems.insert(std::string(files::parent_of(p.source.path)) + "/" + std::string(xmp::stem_of(p.source.path)));
  for (const std::string& path : scan.files)
    if (raw_name(path)) run.raw_stems.insert(std::string(files::parent_of(path)) + "/" + std::string(xmp::stem_of(path)));

  const uint64_t task = e.tasks.start(kImportTask, "Importing…", true);
  bool cancelled = false;
  uint64_t done = 0;
  for (const std::string& path : scan.files) {
    // Cancellation is checked before each file. Files already handled are still committed below,
    // and the files after the point of cancellation are not touched.
    if (e.tasks.cancel_requested(task)) {
      cancelled = true;
      break;
    }
    run.file(path);
    ++done;
    e.tasks.progress(task, done, scan.files.size(), path);
    if (e.import_progress) e.import_progress(done, scan.files.size(), path);
  }
  e.tasks.finish(task);

  // All new and restored photos, the album and its photos: one undo step.
  std::vector<PhotoId> added = run.adopted;
  for (const Incoming& in : run.incoming) added.push_back(in.record.id);
  std::optional<AlbumId> album_id;
  // A new album name is used in preference to an existing album. Either way the album change joins
  // the same commit as the photos.
  if (!added.empty() && o.album_name) {
    Album a;
    a.id = e.catalog.next_album;
    a.name = *o.album_name;
    a.photos = added;
    run.changes.push_back(op::AddAlbum{a});
    album_id = a.id;
  } else if (!added.empty() && o.album) {
    std::vector<PhotoId> photos = e.catalog.album(*o.album)->photos;
    photos.insert(photos.end(), added.begin(), added.end());
    run.changes.push_back(op::SetAlbumPhotos{*o.album, photos});
    album_id = o.album;
  }
  // The label counts added photos, or restored ones when nothing was added, e.g. "Add 3 Photos" or
  // "Restore 1 Photo".
  const size_t n = added.empty() ? run.restored.size() : added.size();
  const std::string label = std::string(added.empty() ? "Restore " : "Add ") + std::to_string(n) + " Photo" + plural(n);
  bool saved = true;
  std::string save_error;
  if (!run.changes.empty()) {
    // If the commit fails, every file and sidecar this run placed is removed, and the error is
    // returned before any source is touched.
    if (auto committed = e.commit(label, std::move(run.changes)); !committed) {
      // Nothing entered the catalog: the copies made for it go again.
      for (const Incoming& in : run.incoming)
        if (in.transferred) {
          (void)e.file_system->remove(in.record.source.path);
          for (const auto& [from, to] : in.sidecars)
            if (!to.empty()) (void)e.file_system->remove(to);
        }
      return committed.error();
    }
    if (e.library) {
      Status persisted = e.library->persist(e);
      // A save counts as done only if nothing is left pending. The error text is the persist
      // error, or a note that the changes are still waiting to be written.
      saved = e.pending.empty();
      if (!saved) save_error = persisted ? "the changes are waiting to be written" : persisted.error().text;
    }
    std::vector<PhotoId> selection = added;
    selection.insert(selection.end(), run.restored.begin(), run.restored.end());
    e.selection = selection;
    // The new and restored photos become the selection, and the first of them becomes the active
    // photo.
    e.active = selection.empty() ? std::nullopt : std::optional<PhotoId>(selection.front());
  }

  // Move: the sources go only now that the library holds their photos.
  if (o.mode == Transfer::move)
    for (const Incoming& in : run.incoming) {
      if (!in.transferred) continue;
      // Without a completed save the original stays, so the file is not lost if the catalog is
      // never written.
      if (!saved) {
        run.keep(in.source, "the library could not be saved (" + save_error + "): the original stays; the photo uses the copy at " +
                                in.record.source.path);
        continue;
      }
      if (Status removed = e.file_system->remove(in.source); !removed) {
        run.keep(in.source, "the original could not be removed: " + removed.error().text);
        continue;
      }
      Json sidecars = Json::array();
      for (const auto& [from, to] : in.sidecars) {
        if (to.empty()) continue;
        // A source sidecar is removed only once its copy exists. If removing it fails, it is
        // listed as kept.
        if (Status gone = e.file_system->remove(from); gone) sidecars.push_back(from);
        else run.keep(from, "the XMP sidecar could not be removed (its copy is beside the photo): " + gone.error().text);
      }
      Json m{{"from", in.source}, {"to", in.record.source.path}};
      if (!sidecars.empty()) m["sidecars"] = sidecars;
      run.moved.push_back(std::move(m));
    }

  // `imported` counts both added and adopted photos; restored ones are reported separately.
  Json report{{"imported", added.size()}, {"duplicates", run.duplicates}};
  if (!run.restored.empty()) report["restored"] = run.restored;
  if (o.mode == Transfer::move) {
    report["moved"] = run.moved;
    report["kept"] = run.kept;
  }
  report["failed"] = run.failed;
  report["scanned"] = scan.files.size();
  report["sidecars"] = run.sidecars;
  if (!run.warnings.empty()) report["warnings"] = run.warnings;
  if (cancelled) report["cancelled"] = true;
  if (album_id) report["album"] = *album_id;
  return report;
}

}  // namespace pm::import
