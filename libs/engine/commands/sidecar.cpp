/*
 * Writes photos' catalog state into XMP sidecars next to their originals, and reads that state
 * back. Each write builds a packet from the photo with packet_of and finds its path from
 * sidecar_subject and the naming preference. It then merges into any readable existing sidecar,
 * first backing up one that cannot be merged. Automatic writing has two steps: mark_sidecars_due
 * collects the photos touched by pending changes into a pending set, and write_due_sidecars later
 * writes that set once next_attempt_ms has passed. A failure pushes the next try five seconds out
 * and queues one notice when failing starts and one when all waiting sidecars are written. Reading
 * parses each sidecar, compares the result with the photo and commits every difference in one
 * change list.
 */
#include "engine/commands/sidecar.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "develop/settings_json.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/import/import_record.h"
#include "engine/session/selection.h"
#include "xmp/merge.h"
#include "xmp/sidecar_read.h"

namespace pm {
namespace {

// Log target shared by every warning this file writes.
constexpr const char* kTarget = "photonmill_engine::xmp";
// Delay after a failed automatic write before write_due_sidecars tries again.
constexpr int64_t kRetryMs = 5000;
constexpr const char* kNoFolderAccess = "this platform gives no access to the photos' folders";

bool is_raw(const Photo& p) { return p.kind == PhotoKind::raw; }


// Turns the catalog's shutter text into seconds. "1/250" parses as 1 over 250, giving 0.004. Plain
// "0.5" fails the three-field form and is read as 0.5. Zero, negative values and text with no
// leading number give no exposure time.
std::optional<double> shutter_seconds(const std::string& text) {
  double a = 0, b = 0;
  char slash = 0;
  if (std::sscanf(text.c_str(), "%lf%c%lf", &a, &slash, &b) == 3 && slash == '/' && b > 0) return a / b;
  if (std::sscanf(text.c_str(), "%lf", &a) == 1 && a > 0) return a;
  return std::nullopt;
}

// Makes only the first character upper case, so the text "red" would become "Red".
std::string label_text(ColorLabel l) {
  std::string t = to_text(l);
  t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
  return t;
}


// "20261214-120959", for the name of a backup.
std::string backup_stamp() {
  std::string t = format_local_time(now_ms());  // "YYYY-MM-DDTHH:MM:SS"
  std::string out;
  for (char ch : t)
    if (std::isdigit(static_cast<unsigned char>(ch))) out += ch;
  if (out.size() >= 8) out.insert(8, "-");
  return out;
}

// Outcome of one write: the sidecar's path, whether it was merged into an existing file, and the
// backup path when an unmergeable file was replaced.
struct Written {
  std::string path;
  bool merged = false;
  std::optional<std::string> backup;
};

// Fails before building anything when no path can be formed or the platform gives no write access.
Result<Written> write_sidecar(Engine& e, const Photo& p) {
  auto path = xmp::sidecar_path(sidecar_subject(e, p), e.sidecars.naming);
  if (!path) return path.error();
  if (!e.write_outside_file) return fail(kNoFolderAccess);
  xmp::PacketContent content = packet_of(p);
  Written w{*path, false, std::nullopt};
  std::string text = xmp::build_packet(content);
  // Without a read hook, or when the read fails (for instance when there is no sidecar yet), the
  // fresh packet is written as it is.
  if (e.read_outside_file)
    if (auto existing = e.read_outside_file(*path); existing.ok()) {
      if (auto merged = xmp::merge_packet(*existing, content)) {
        text = std::move(merged.value());
        w.merged = true;
      } else {
        // A file that exists but cannot be merged is copied aside first. If that copy fails, the
        // write is abandoned, so the existing sidecar is never overwritten without a backup.
        std::string backup = *path + ".bak-" + backup_stamp();
        if (Status kept = e.write_outside_file(backup, *existing); !kept)
          return fail("can't back up the unreadable sidecar " + *path + ": " + kept.error().text);
        log(LogLevel::warning, kTarget, *path + ": " + merged.error().text + "; backed up to " + backup);
        w.backup = backup;
      }
    }
  // The target is written whole: either the merged text or the fresh packet.
  if (Status s = e.write_outside_file(*path, text); !s) return fail(*path + ": " + s.error().text);
  return w;
}

// The photo ids a change touches in what a sidecar holds.
void touched(const Change& c, std::set<PhotoId>& out) {
  if (const auto* members = batch_members(c)) {
    for (const Change& m : *members) touched(m, out);
    return;
  }
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, op::SetRating> || std::is_same_v<T, op::SetFlag> ||
                      std::is_same_v<T, op::SetLabel> || std::is_same_v<T, op::SetDevelop> ||
                      std::is_same_v<T, op::SetMeta> || std::is_same_v<T, op::SetCaptured>)
          out.insert(op.id);
      },
      c);
}

// Writes the given photos' sidecars; returns the ids that failed with their errors.
std::vector<std::pair<PhotoId, std::string>> write_pending(Engine& e, const std::vector<PhotoId>& ids) {
  std::vector<std::pair<PhotoId, std::string>> failed;
  // The ids arrive as a copy, so erasing from the pending set inside this loop does not disturb
  // it.
  for (PhotoId id : ids) {
    const Photo* p = e.catalog.photo(id);
    // Missing photos and virtual copies leave the pending set without a write, so they are never
    // retried.
    if (!p || p->copy_of) {
      e.sidecars.pending.erase(id);  // nothing to write, ever
      continue;
    }
    auto w = write_sidecar(e, *p);
    // A successful write clears the photo from the pending set. A failure keeps it there for the
    // next attempt and is reported.
    if (w) e.sidecars.pending.erase(id);
    else failed.emplace_back(id, w.error().text);
  }
  return failed;
}

// Logs and tells the user once when writing starts failing and once when it recovers.
void note_outcome(Engine& e, const std::vector<std::pair<PhotoId, std::string>>& failed, bool retry) {
  SidecarState& x = e.sidecars;
  // Every failure is logged, labelled as a retry or as an automatic write according to the
  // caller's flag.
  for (const auto& [id, error] : failed) log(LogLevel::warning, kTarget, std::string(retry ? "retry XMP: " : "auto-write XMP: ") + error);
  if (!failed.empty()) {
    // Any failure pushes the next automatic attempt 5 s out. The notice is queued only on the
    // first failure of a run, tracked by waiting, and it quotes the whole pending count and the
    // first error.
    x.next_attempt_ms = now_ms() + kRetryMs;
    if (!x.waiting) {
      x.notices.push_back(std::to_string(x.pending.size()) +
                          " XMP sidecars could not be written and are waiting; they are retried every few seconds "
                          "(the library holds the edits): " + failed.front().second);
      x.waiting = true;
    }
  } else if (x.waiting && x.pending.empty()) {
    x.notices.push_back("The waiting XMP sidecars have been written.");
    x.waiting = false;
  }
}

// Writes sidecars on request whatever the auto-write preference, and clears each written photo
// from the pending set so it is not written again automatically.
CommandResult<Json> photo_saveMetadataToFile(Engine& e, const Json& p) {
  auto targets = photo_targets(e, "photo.saveMetadataToFile", p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  Json written = Json::array(), merged = Json::array(), backups = Json::array(), failed = Json::array();
  for (PhotoId id : targets.value()) {
    const Photo* photo = e.catalog.photo(id);
    auto w = write_sidecar(e, *photo);
    if (!w) {
      failed.push_back(Json{{"id", id}, {"error", w.error().text}});
      continue;
    }
    e.sidecars.pending.erase(id);
    (w->merged ? merged : written).push_back(w->path);
    if (w->backup) backups.push_back(Json{{"path", w->path}, {"backup", *w->backup}});
  }
  return Json{{"written", written}, {"merged", merged}, {"backups", backups}, {"failed", failed}};
}

CommandResult<Json> photo_readMetadataFromFile(Engine& e, const Json& p) {
  auto targets = photo_targets(e, "photo.readMetadataFromFile", p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  std::vector<Change> changes;
  Json failed = Json::array(), warnings = Json::array();
  int64_t read = 0;
  for (PhotoId id : targets.value()) {
    const Photo& photo = *e.catalog.photo(id);
    auto path = xmp::sidecar_path(sidecar_subject(e, photo), e.sidecars.naming);
    if (!path) {
      failed.push_back(Json{{"id", id}, {"error", path.error().text}});
      continue;
    }
    Result<std::string> text = e.read_outside_file ? e.read_outside_file(*path) : Result<std::string>(fail(kNoFolderAccess));
    if (!text) {
      failed.push_back(Json{{"id", id}, {"error", *path + ": " + text.error().text}});
      continue;
    }
    auto content = xmp::read_sidecar(*text);
    if (!content) {
      failed.push_back(Json{{"id", id}, {"error", *path + ": " + content.error().text}});
      continue;
    }
    ++read;
    // Applies the sidecar to a copy of the photo, then compares field by field, so only values
    // that differ become changes.
    Photo after = photo;
    import::apply_sidecar(after, *content);
    if (after.rating != photo.rating) changes.push_back(op::SetRating{id, after.rating});
    if (after.flag != photo.flag) changes.push_back(op::SetFlag{id, after.flag});
    if (after.label != photo.label) changes.push_back(op::SetLabel{id, after.label});
    if (after.meta != photo.meta) changes.push_back(op::SetMeta{id, std::move(after.meta)});
    if (after.develop != photo.develop)
      changes.push_back(op::SetDevelop{id, std::move(after.develop), "Read Metadata from File", now_text()});
    // Fields the sidecar holds but the reader could not map are reported as warnings, not
    // failures.
    if (!content->unmapped.empty())
      warnings.push_back(Json{{"path", *path}, {"code", "unmapped"}, {"fields", content->unmapped}});
  }
  // The differences for all photos go into one commit, giving a single undo step. A failure on one
  // photo above does not stop the others.
  auto committed = e.commit("Read Metadata from File", std::move(changes));
  if (!committed) return committed.error();
  Json out{{"read", read}, {"failed", failed}};
  if (!warnings.empty()) out["warnings"] = warnings;
  return out;
}

// Reports both preferences and how many sidecars are waiting in the pending set.
Json preferences_json(const Engine& e) {
  return Json{{"autoWrite", e.sidecars.auto_write},
              {"naming", xmp::to_text(e.sidecars.naming)},
              {"waiting", e.sidecars.pending.size()}};
}

CommandResult<Json> library_xmpPreferences(Engine& e, const Json& p) {
  Params params("library.xmpPreferences", p);
  auto auto_write = params.opt_bool("autoWrite");
  if (!auto_write) return auto_write.error();
  auto naming = params.opt_text("naming");
  if (!naming) return naming.error();
  // The naming text is validated before either preference is stored. A bad naming therefore leaves
  // autoWrite unchanged as well.
  std::optional<xmp::SidecarNaming> n;
  if (naming.value()) {
    n = xmp::sidecar_naming_from_text(*naming.value());
    if (!n) return params.invalid("`naming` must be stem or full");
  }
  // Fields that are absent keep their current values.
  if (auto_write.value()) e.sidecars.auto_write = *auto_write.value();
  if (n) e.sidecars.naming = *n;
  return preferences_json(e);
}

CommandResult<Json> library_toggleAutoWriteXmp(Engine& e, const Json&) {
  e.sidecars.auto_write = !e.sidecars.auto_write;
  return Json{{"autoWrite", e.sidecars.auto_write}};
}

// Tries every pending sidecar now, ignoring both the auto-write switch and the retry delay. Queued
// notices are returned once and then cleared.
CommandResult<Json> library_retrySidecars(Engine& e, const Json&) {
  std::vector<PhotoId> ids(e.sidecars.pending.begin(), e.sidecars.pending.end());
  auto failed = write_pending(e, ids);
  note_outcome(e, failed, true);
  // written counts every id that did not fail. That includes missing photos and virtual copies,
  // which are dropped without a write.
  Json out{{"written", ids.size() - failed.size()}, {"waiting", e.sidecars.pending.size()}};
  if (!e.sidecars.notices.empty()) {
    out["notices"] = e.sidecars.notices;
    e.sidecars.notices.clear();
  }
  return out;
}

}  // namespace

// Describes a photo for sidecar naming: its file path (empty for sources that are not files), its
// display name, and whether it is a virtual copy.
xmp::SidecarSubject sidecar_subject(const Engine& e, const Photo& p) {
  xmp::SidecarSubject s;
  s.path = p.source.type == Source::Type::file ? p.source.path : "";
  s.display_name = p.copy_name ? *p.copy_name : p.file_name;
  s.virtual_copy = p.copy_of.has_value();
  if (!is_raw(p) && !s.path.empty()) {
    // The raw of a raw+JPEG pair keeps the stem's sidecar.
    std::string_view folder = std::string_view(s.path).substr(0, s.path.size() - p.file_name.size());
    std::string_view stem = xmp::stem_of(s.path);
    for (const auto& [id, other] : e.catalog.photos)
      if (id != p.id && is_raw(other) && !other.copy_of && other.source.type == Source::Type::file &&
          other.source.path.size() >= other.file_name.size() &&
          std::string_view(other.source.path).substr(0, other.source.path.size() - other.file_name.size()) == folder &&
          xmp::stem_of(other.source.path) == stem) {
        s.shares_stem_with_raw = true;
        break;
      }
  }
  return s;
}

xmp::PacketContent packet_of(const Photo& p) {
  xmp::PacketContent c;
  meta::PhotoMetadata& m = c.meta;
  const Meta& pm = p.meta;
  // Empty catalog texts become absent packet fields, not empty ones.
  auto text = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
  m.model = text(pm.camera);
  m.lens_model = text(pm.lens);
  m.focal_length = pm.focal_mm;
  m.f_number = pm.aperture;
  m.exposure_time = shutter_seconds(pm.shutter);
  // ISO is carried only when it is positive and fits in 32 bits. Dimensions are carried only when
  // both are non-zero and fit.
  if (pm.iso && *pm.iso > 0 && *pm.iso <= 4294967295LL) m.iso = static_cast<uint32_t>(*pm.iso);
  if (p.width && p.height && p.width <= UINT32_MAX && p.height <= UINT32_MAX) {
    m.width = static_cast<uint32_t>(p.width);
    m.height = static_cast<uint32_t>(p.height);
  }
  if (p.captured) {
    std::string t = *p.captured;
    // Position 10 is where an ISO-style timestamp separates date from time. Replacing it with a
    // space and keeping 19 characters drops any fraction or zone before parsing.
    if (t.size() >= 19) t[10] = ' ';
    m.capture_time = meta::parse_exif_datetime(t.substr(0, 19));
  }
  // Only latitude and longitude are carried; the third field is left empty.
  if (pm.gps) m.gps = meta::Gps{(*pm.gps)[0], (*pm.gps)[1], std::nullopt};
  m.title = text(pm.title);
  m.description = text(pm.caption);
  m.alt_text = text(pm.alt_text);
  m.extended_description = text(pm.extended_description);
  m.copyright = text(pm.copyright);
  // An unknown status leaves the marked flag absent rather than false.
  if (pm.copyright_status != CopyrightStatus::unknown) m.copyright_marked = pm.copyright_status == CopyrightStatus::copyrighted;
  m.usage_terms = text(pm.usage_terms);
  m.web_statement = text(pm.copyright_url);
  if (!pm.creator.empty()) m.creator = {pm.creator};
  m.keywords = pm.keywords;
  m.location = text(pm.location);
  m.city = text(pm.city);
  m.state = text(pm.state);
  m.country = text(pm.country);
  for (const Region& r : pm.regions) {
    meta::Region out;
    // Regions are stored as corner rectangles but written as centre and size. x0 0.2 and x1 0.6
    // give x 0.4 and w 0.4, and abs keeps the size positive when the corners are reversed.
    out.x = (r.rect.x0 + r.rect.x1) / 2, out.y = (r.rect.y0 + r.rect.y1) / 2;
    out.w = std::abs(r.rect.x1 - r.rect.x0), out.h = std::abs(r.rect.y1 - r.rect.y0);
    out.type = r.kind, out.name = r.name, out.description = r.description;
    if (m.width && m.height) out.applied_width = *m.width, out.applied_height = *m.height;
    m.regions.push_back(std::move(out));
  }
  m.rating = p.rating;
  if (p.label) m.label = label_text(*p.label);
  // Develop settings and the flag go into the app's own fields. Location goes there too, but only
  // when any part of it is set.
  c.own.emplace_back("settings", dump_compact(p.develop));
  c.own.emplace_back("flag", to_text(p.flag));
  if (!pm.location.empty() || !pm.city.empty() || !pm.state.empty() || !pm.country.empty())
    c.own.emplace_back("location", dump_compact(Json{{"location", pm.location}, {"city", pm.city},
                                                     {"state", pm.state}, {"country", pm.country}}));
  return c;
}

// Only changes from index first_pending onward are scanned, so the index must be where the new
// changes begin. Only file-backed photos that are not copies are added, and nothing happens while
// auto-write is off.
void mark_sidecars_due(Engine& e, size_t first_pending) {
  if (!e.sidecars.auto_write) return;
  std::set<PhotoId> ids;
  for (size_t i = first_pending; i < e.pending.size(); ++i) touched(e.pending[i], ids);
  for (PhotoId id : ids)
    if (const Photo* p = e.catalog.photo(id); p && !p->copy_of && p->source.type == Source::Type::file)
      e.sidecars.pending.insert(id);
}

void write_due_sidecars(Engine& e) {
  SidecarState& x = e.sidecars;
  // A call before next_attempt_ms returns without writing.
  if (!x.auto_write || x.pending.empty() || now_ms() < x.next_attempt_ms) return;
  std::vector<PhotoId> ids(x.pending.begin(), x.pending.end());
  auto failed = write_pending(e, ids);
  // While a failure run is open, its writes are logged as retries.
  note_outcome(e, failed, x.waiting);
}

// Returns the row for a command id by a linear search over this function's five rows.
const CommandSpec& sidecar_command(std::string_view id) {
  // Placed by their families' tables, in the order of the command catalogue.
  static const CommandSpec rows[] = {
      {"photo.saveMetadataToFile", "Save Metadata to File", "Cmd+S", "Photo", R"pm({ids?} — writes each photo's XMP sidecar (metadata + develop settings) next to the original, merged into an existing one (other apps' data kept; an unreadable one is backed up first) → {written: [path], merged: [path], backups: [{path, backup}], failed: [{id, error}]})pm", available::photos_selected, photo_saveMetadataToFile, kQuery},
      {"photo.readMetadataFromFile", "Read Metadata from File", nullptr, "Photo", R"pm({ids?} — reads each photo's XMP sidecar: metadata and develop settings, one undo step; never writes the sidecar, even with auto-write on → {read, failed: [{id, error}], warnings?: [{path, code, fields}]})pm", available::photos_selected, photo_readMetadataFromFile, kFromSidecars},
      {"library.xmpPreferences", "XMP Sidecar Preferences", nullptr, "", R"pm({autoWrite?: bool, naming?: stem (IMG_1.xmp, default) | full (IMG_1.CR3.xmp)} → {autoWrite, naming, waiting} current preferences (saved with the library))pm", available::always, library_xmpPreferences, kJournaled},
      {"library.retrySidecars", "Write Waiting XMP Sidecars", nullptr, "", R"pm({} — writes again the automatic XMP sidecars that failed (folder offline, read-only or full) whose originals are reachable now → {written, waiting, notices?})pm", available::always, library_retrySidecars, kJournaled},
      {"library.toggleAutoWriteXmp", "Automatically Write Changes into XMP", nullptr, "File", R"pm({} → {autoWrite})pm", available::always, library_toggleAutoWriteXmp, kJournaled},
  };
  for (const CommandSpec& row : rows)
    if (row.id == id) return row;
  std::abort();  // a table names a command this file does not have
}

}  // namespace pm
