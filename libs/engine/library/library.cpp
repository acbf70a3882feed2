/*
 * Keeps an open library in step with the engine: the catalog goes through a journal that is
 * compacted into snapshots, and three side files hold preferences, presets and the view.
 * open_library takes the lock, opens the catalog, clears the engine's library state, then builds a
 * Library that reads the side files and installs it as the engine's hooks. persist appends pending
 * changes and rewrites a side file only when its text changed. library_frame retries failed writes
 * with back-off and writes the view at most once a second; close_library commits an open
 * interaction, persists and writes a closing snapshot before releasing the lock.
 */
#include "engine/library/library.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/clock.h"
#include "base/json_member.h"
#include "base/json_read.h"
#include "base/log.h"
#include "engine/commands/develop_edit.h"
#include "engine/demo/demo.h"
#include "engine/library/view_file.h"

namespace pm {
namespace {

constexpr const char* kTarget = "photonmill_engine::library";

// Xors each byte into the state, then multiplies. It is only used to tell whether the presets text
// differs from what was last read or written.
uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A side file as the library keeps it: the text last read or written, and
// whether it may be written in this session.
struct SideFile {
  // The side file's name in the store, used for reading, writing and the name of a damaged copy.
  const char* name;
  // Compared with freshly rendered text, so a file whose content hasn't changed isn't written
  // again.
  std::string last_text;
  // Set when the file couldn't be read, or was damaged and couldn't be set aside; after that the
  // library never writes the file in this session.
  bool unreadable = false;
};

// The keys of "prefs.json" in the order the file keeps them; keys another
// version wrote follow in their own order.
constexpr const char* kPrefsOrder[] = {
    "xmp", "lastExport", "exportPresets", "lastMerge", "printTemplates", "metadataPresets", "filterPresets",
    "curvePresets", "maskEffects", "maskToolEffects", "labelSets", "lutProfiles", "keywordSets", "keywordSet",
    "recentKeywords", "import", "cacheMb", "smartPreviewsDir", "forgetLocalDays", "slideshow", "slideLayout",
    "slideOverlays", "slideTitles", "holdView"};

// The preferences as read (`stored`) with the members the engine owns replaced.
Json prefs_json(const Engine& e, const Json& stored) {
  // The members the engine owns are built first; in the merge below each one replaces the stored
  // value under the same key.
  Json owned = Json::object();
  Json filter_presets = Json::array();
  for (const auto& x : e.view.presets) filter_presets.push_back(Json{{"name", x.name}, {"filter", x.filter}});
  owned["filterPresets"] = std::move(filter_presets);
  Json label_sets = Json::array();
  for (const auto& s : e.label_sets) label_sets.push_back(Json{{"name", s.name}, {"names", s.names}});
  owned["labelSets"] = std::move(label_sets);
  // Written once there are any, and kept in step afterwards (also when emptied).
  if (!e.curve_presets.empty() || stored.contains("curvePresets")) owned["curvePresets"] = Json(e.curve_presets);
  if (!e.mask_effects.empty() || stored.contains("maskEffects")) owned["maskEffects"] = Json(e.mask_effects);
  if (!e.mask_tool_effects.empty() || stored.contains("maskToolEffects")) owned["maskToolEffects"] = e.mask_tool_effects;
  Json keyword_sets = Json::array();
  for (const auto& s : e.keyword_sets) keyword_sets.push_back(Json{{"name", s.name}, {"keywords", s.keywords}});
  owned["keywordSets"] = std::move(keyword_sets);
  owned["keywordSet"] = e.current_keyword_set;
  owned["recentKeywords"] = Json(e.recent_keywords);
  owned["holdView"] = e.view.hold;
  // A cache size of 0 is left out of a new file, but once the key is stored it is written even as
  // 0, so going back to 0 is saved.
  if (e.cache_mb || stored.contains("cacheMb")) owned["cacheMb"] = e.cache_mb;
  // With no last export the key isn't owned, so a stored value passes through the merge unchanged.
  if (!e.last_export.is_null()) owned["lastExport"] = e.last_export;
  // The defaults are compared in their JSON form against a default ImportDefaults. "import" is
  // written once anything differs, auto-import has sizes or exclusions, or the key was stored
  // before.
  if (stored.contains("import") || import_defaults_json(e.import_defaults) != import_defaults_json(ImportDefaults{}) ||
      !e.auto_import.sizes.empty() || !e.auto_import.never.empty())
    owned["import"] = to_json(e.import_defaults, e.auto_import);
  if (!e.export_presets.empty() || stored.contains("exportPresets")) {
    Json presets = Json::array();
    for (const auto& [name, params] : e.export_presets) presets.push_back(Json{{"name", name}, {"params", params}});
    owned["exportPresets"] = std::move(presets);
  }
  const SidecarState& x = e.sidecars;
  if (x.auto_write || x.naming != xmp::SidecarNaming::stem || !x.pending.empty() || stored.contains("xmp"))
    owned["xmp"] = Json{{"autoWrite", x.auto_write}, {"naming", xmp::to_text(x.naming)}, {"pending", Json(x.pending)}};

  Json out = Json::object();
  // `known` collects the ordered keys, so the second loop adds only keys outside the list, in the
  // order stored.items() yields them.
  std::set<std::string_view> known;
  for (const char* key : kPrefsOrder) {
    known.insert(key);
    if (const auto it = owned.find(key); it != owned.end()) out[key] = *it;
    else if (const auto kept = stored.find(key); kept != stored.end()) out[key] = *kept;
  }
  for (const auto& [key, value] : stored.items())
    if (!known.count(key)) out[key] = value;
  return out;
}

template <size_t N>
std::array<std::string, N> text_array(const Json* j) {
  // Missing, non-array or short input and non-text items leave empty strings, and items past N are
  // ignored. For N = 5 and ["a", 1] the result is {"a", "", "", "", ""}.
  std::array<std::string, N> out{};
  if (j && j->is_array())
    for (size_t i = 0; i < N && i < j->size(); ++i)
      if ((*j)[i].is_string()) out[i] = (*j)[i].get<std::string>();
  return out;
}

// Items are appended to the engine's lists, and each one that fails its checks is dropped alone
// while the rest still load.
void apply_prefs(Engine& e, const Json& prefs) {
  // Damaged preferences fall back to their defaults without a word: they are
  // the user's conveniences, rewritten on the next save.
  ReadFaults quiet = ReadFaults::tolerant(nullptr);
  MemberReader r(prefs, quiet, "prefs");
  if (const Json* presets = r.list("filterPresets"))
    for (const auto& x : *presets) {
      MemberReader preset(x, quiet, "filter preset");
      std::string name;
      Json filter;
      // A preset with no name, an empty name or no filter is skipped.
      if (preset.read("name", name) && !name.empty() && preset.read("filter", filter))
        e.view.presets.push_back({std::move(name), std::move(filter)});
    }
  r.read("holdView", e.view.hold);
  if (const Json* sets = r.list("labelSets"))
    for (const auto& s : *sets)
      if (std::string name; MemberReader(s, quiet, "label set").read("name", name))
        e.label_sets.push_back({std::move(name), text_array<5>(member(s, "names"))});
  if (const Json* sets = r.list("keywordSets"))
    for (const auto& s : *sets)
      if (std::string name; MemberReader(s, quiet, "keyword set").read("name", name))
        e.keyword_sets.push_back({std::move(name), text_array<9>(member(s, "keywords"))});
  r.read("keywordSet", e.current_keyword_set);
  if (const Json* curves = r.list("curvePresets"))
    for (const auto& c : *curves)
      if (c.is_object()) e.curve_presets.push_back(c);
  if (const Json* effects = r.list("maskEffects"))
    for (const auto& x : *effects)
      if (x.is_object()) e.mask_effects.push_back(x);
  if (const Json* tools = member(prefs, "maskToolEffects"); tools && tools->is_object())
    for (const auto& [tool, name] : tools->items())
      if (name.is_string()) e.mask_tool_effects[tool] = name;
  // A size above kMaxThumbDiskMb, or one that doesn't read, leaves cache_mb as it was.
  if (uint64_t mb = 0; r.read("cacheMb", mb) && mb <= kMaxThumbDiskMb) e.cache_mb = mb;
  if (const Json* last = member(prefs, "lastExport"); last && last->is_object()) e.last_export = *last;
  if (const Json* defaults = member(prefs, "import")) read_import_defaults(*defaults, e.import_defaults, e.auto_import);
  if (const Json* presets = r.list("exportPresets"))
    for (const auto& x : *presets) {
      MemberReader preset(x, quiet, "export preset");
      std::string name;
      Json params;
      if (preset.read("name", name) && !name.empty() && preset.read("params", params))
        e.export_presets.emplace_back(std::move(name), std::move(params));
    }
  if (const Json* x = member(prefs, "xmp"); x && x->is_object()) {
    MemberReader xr(*x, quiet, "xmp");
    xr.read("autoWrite", e.sidecars.auto_write);
    std::string naming;
    // A naming text that isn't recognised falls back to stem instead of keeping the earlier value.
    if (xr.read("naming", naming)) e.sidecars.naming = xmp::sidecar_naming_from_text(naming).value_or(xmp::SidecarNaming::stem);
    std::vector<uint64_t> pending;
    if (xr.read("pending", pending))
      for (uint64_t id : pending)
        if (e.catalog.photo(id)) e.sidecars.pending.insert(id);
  }
  std::vector<std::string> recent;
  if (r.read("recentKeywords", recent))
    for (auto& k : recent)
      if (e.recent_keywords.size() < 9) e.recent_keywords.push_back(std::move(k));
}

class Library : public LibraryHooks {
 public:
  Library(std::shared_ptr<LibraryStore> store, OpenedCatalog opened, std::unique_ptr<LibraryLock> lock,
          std::optional<std::string> lock_problem)
      : store_(std::move(store)),
        journal_(std::move(opened.journal)),
        load_(opened.load),
        lock_(std::move(lock)),
        lock_problem_(std::move(lock_problem)) {}

  // Reads the side files into the engine (defaults when missing or damaged).
  void read_side_files(Engine& e) {
    // `prefs` stays empty when the file is missing, unreadable or damaged. prefs_json_ then keeps
    // its empty object, and apply_prefs leaves the defaults.
    std::optional<Json> prefs;
    (void)read_side(prefs_, [&](std::string_view t) -> Status {
      auto j = parse_json(t);
      if (!j) return fail(j.error().text);
      if (!j.value().is_object()) return fail("prefs.json must hold an object");
      prefs = std::move(j.value());
      return {};
    });
    if (prefs) prefs_json_ = std::move(*prefs);
    apply_prefs(e, prefs_json_);
    // last_text is the rendering of what was just applied, not the file's own text. A file that
    // only differs in layout is therefore not rewritten until something changes.
    prefs_.last_text = dump_pretty(prefs_json(e, prefs_json_)) + "\n";

    std::optional<Json> presets;
    (void)read_side(presets_, [&](std::string_view t) -> Status {
      auto j = parse_json(t);
      if (!j) return fail(j.error().text);
      presets = std::move(j.value());
      return {};
    });
    if (presets) presets_json_ = std::move(*presets);
    // The hash is taken of the re-rendered presets, so write_presets writes presets.json only once
    // its content changes.
    presets_hash_ = fnv1a64(presets_text());

    // A view file that fails to parse changes nothing in the engine.
    (void)read_side(view_, [&](std::string_view t) { return read_view_file(e, t); });
    // As with prefs, the baseline is the engine's rendering after the read, so an unchanged view
    // isn't written again.
    view_.last_text = view_file_text(e);
  }

  Status persist(Engine& e) override {
    // `first` stays a success until `keep` records the first failure. save_error_ is overwritten
    // on each failure, so it ends up holding the last one.
    Status first;
    auto keep = [&](std::string text) {
      save_error_ = text;
      if (first) first = fail(std::move(text));
    };
    // Collects a compaction an earlier persist started. Its error is recorded, but the append
    // below still runs.
    if (auto finished = finish_compaction(journal_, false); finished && !*finished) {
      log(LogLevel::error, kTarget, "library: compaction: " + finished->error().text);
      keep("compaction: " + finished->error().text);
    }
    if (!e.pending.empty()) {
      const size_t n = e.pending.size();
      // Pending changes are cleared only when the append succeeds; on failure they stay in memory
      // for library_frame to retry.
      if (Status appended = append_changes(journal_, e.pending); appended) {
        e.pending.clear();
        unsaved_error_.reset();
        log(LogLevel::info, kTarget, "library: queued changes written to disk");
      } else {
        log(LogLevel::error, kTarget,
            "library: " + std::to_string(n) + " change(s) not written to disk: " + appended.error().text);
        unsaved_error_ = appended.error().text;
        keep(appended.error().text);
      }
    }
    // Compaction only while the catalog matches the journal (nothing pending).
    if (e.pending.empty() && !e.interaction && compaction_due(journal_))
      if (Status started = start_compaction(journal_, e.catalog); !started) {
        log(LogLevel::error, kTarget, "library: compaction: " + started.error().text);
        keep("compaction: " + started.error().text);
      }
    write_presets(keep);
    write_prefs(e, keep);
    // save_error_ is cleared only when every step succeeded and journal_.background isn't set;
    // otherwise an earlier error stays in info().
    if (first && !journal_.background) save_error_.reset();
    return first;
  }

  Status compact(Engine& e) override {
    if (e.interaction) return fail("can't compact during an interaction");
    if (auto finished = finish_compaction(journal_, true); finished && !*finished)
      log(LogLevel::error, kTarget, "library: compaction: " + finished->error().text);
    // Pending changes are appended first, so compacting at journal_.last_seq covers everything the
    // catalog holds.
    if (Status saved = persist(e); !saved) return saved;
    (void)finish_compaction(journal_, true);
    if (Status compacted = pm::compact(journal_, e.catalog, journal_.last_seq); !compacted) {
      log(LogLevel::error, kTarget, "library: compaction: " + compacted.error().text);
      save_error_ = "compaction: " + compacted.error().text;
      return fail(*save_error_);
    }
    save_error_.reset();
    return {};
  }

  void preferences_changed(Engine& e) override {
    // Only prefs.json is written, at once, with write errors dropped; the journal and presets are
    // untouched.
    write_prefs(e, [](const std::string&) {});
  }

  Json info(const Engine& e) const override {
    size_t photos = 0;
    // Photos marked local aren't counted.
    for (const auto& [id, ph] : e.catalog.photos)
      if (!ph.local) ++photos;
    Json persistence = Json::object();
    persistence["persistent"] = true;
    persistence["path"] = store_->describe();
    persistence["photos"] = photos;
    persistence["albums"] = e.catalog.albums.size();
    persistence["seq"] = journal_.last_seq;
    persistence["snapshotSeq"] = journal_.snapshot_seq;
    persistence["logRecords"] = journal_.ops_since_snapshot;
    persistence["logBytes"] = journal_.log_length;
    persistence["lastError"] = save_error_ ? Json(*save_error_) : Json(nullptr);
    persistence["settingsWarnings"] = problems_;
    persistence["unsavedOps"] = e.pending.size();
    persistence["unsavedError"] = unsaved_error_ ? Json(*unsaved_error_) : Json(nullptr);
    persistence["lockProblem"] = lock_problem_ ? Json(*lock_problem_) : Json(nullptr);
    Json load = Json::object();
    load["created"] = load_.created;
    load["replayed"] = load_.replayed;
    load["tornBytes"] = load_.torn_bytes;
    load["damaged"] = load_.damaged ? Json(*load_.damaged) : Json(nullptr);
    persistence["load"] = std::move(load);
    return Json{{"persistence", std::move(persistence)}};
  }

  void write_view(const Engine& e) {
    // An unreadable view file is never overwritten. The text comparison skips the store write when
    // nothing changed, and a failed write leaves last_text as it was, so the next call tries
    // again.
    if (view_.unreadable) return;
    std::string text = view_file_text(e);
    if (text == view_.last_text) return;
    if (Status written = store_->write(kViewFile, text); !written) {
      log(LogLevel::error, kTarget, "library: view: " + written.error().text);
      return;  // retried at the next opportunity
    }
    view_.last_text = std::move(text);
  }

  Status close(Engine& e) {
    (void)finish_compaction(journal_, true);  // its error is dropped
    Status saved = persist(e);
    (void)finish_compaction(journal_, true);  // one the persist step may have started
    write_view(e);
    const uint64_t folded = e.pending.size();
    // Pending changes that never reached the journal are folded into the closing snapshot, whose
    // seq counts them: last_seq 120 with 3 pending gives a snapshot at 123.
    const uint64_t seq = journal_.last_seq + folded;
    Status closing = pm::compact(journal_, e.catalog, seq);
    if (closing && folded) {
      log(LogLevel::info, kTarget, "library: " + std::to_string(folded) + " queued change(s) saved in the closing snapshot");
      // Pending changes are cleared only when the snapshot holds them.
      e.pending.clear();
    }
    if (lock_) {
      if (Status released = lock_->release(); !released) log(LogLevel::warning, kTarget, released.error().text);
      lock_.reset();
    }
    // A closing snapshot that succeeds makes the close succeed even when persist failed, since the
    // snapshot holds the whole catalog.
    if (closing) return {};
    // When both failed, both messages are joined.
    if (!saved) return fail(saved.error().text + "; snapshot: " + closing.error().text);
    return closing;
  }

  // Content a new library starts with belongs to its first snapshot (seq 0),
  // not to its journal; if that snapshot can't be written it is journaled.
  void fold_into_first_snapshot(Engine& e) {
    if (Status first = pm::compact(journal_, e.catalog, journal_.last_seq); first) {
      e.pending.clear();
      return;
    }
    // When persist fails too, the changes stay pending and the error goes to engine.save_error;
    // library_frame retries the write.
    if (Status saved = persist(e); !saved) e.save_error = saved.error().text;
  }

  // When library_frame last wrote the view, for its one-second spacing.
  int64_t last_view_ms = 0;
  // Starting at 0, the first retry comes at once. Each failure doubles the delay, from 1 s up to
  // 16 s, and a success puts it back to 1 s.
  int64_t next_retry_ms = 0, retry_delay_ms = 1000;  // retrying changes a failed write left pending

 private:
  // Reads a side file; the text when it is there and parses. Otherwise the
  // defaults stand, and the problem is recorded.
  std::optional<std::string> read_side(SideFile& file, const std::function<Status(std::string_view)>& parse) {
    auto read = store_->read(file.name);
    if (!read) {
      // A read error marks the file unreadable, so the defaults are used and the file is left
      // alone for the rest of the session.
      file.unreadable = true;
      problems_.push_back(std::string(file.name) + " couldn't be read (" + read.error().text +
                          "). Velkor Pellatra uses the defaults for now and won't overwrite the file; reopen the "
                          "library to try again.");
      return std::nullopt;
    }
    // A missing file is not a problem: the defaults stand, nothing is recorded, and the file can
    // be written later.
    if (!read.value()) return std::nullopt;
    const std::string& text = *read.value();
    Status parsed = parse(text);
    if (parsed) return text;
    const std::string error = parsed.error().text;
    log(LogLevel::warning, kTarget, std::string("library: ") + file.name + " is damaged: " + error);
    // Damaged text is copied to "<name>.corrupt-<seconds>" first, so a later write can replace the
    // original without losing it. If the copy fails, the file is marked unreadable and is never
    // overwritten.
    const std::string copy = std::string(file.name) + ".corrupt-" + std::to_string(now_ms() / 1000);
    if (Status kept = store_->write(copy, text); kept) {
      problems_.push_back(std::string(file.name) + " is damaged (" + error + "). It was kept as " + copy +
                          ", and the defaults are used.");
    } else {
      file.unreadable = true;
      problems_.push_back(std::string(file.name) + " is damaged (" + error + ") and couldn't be set aside (" +
                          kept.error().text + "). Velkor Pellatra uses the defaults and won't overwrite the file.");
    }
    return std::nullopt;
  }

  std::string presets_text() const { return dump_pretty(presets_json_) + "\n"; }

  template <class Keep>
  void write_presets(Keep&& keep) {
    if (presets_.unreadable) return;
    const std::string text = presets_text();
    const uint64_t hash = fnv1a64(text);
    // Equal hashes mean the text is the same as last read or written, so nothing is written. The
    // hash moves only after a successful write, so a failed one is tried again at the next
    // persist.
    if (hash == presets_hash_) return;
    if (Status written = store_->write(kPresetsFile, text); !written) {
      log(LogLevel::error, kTarget, "library: presets: " + written.error().text);
      keep("presets: " + written.error().text);
      return;
    }
    presets_hash_ = hash;
    log(LogLevel::info, kTarget, "library: presets written to disk");
  }

  template <class Keep>
  void write_prefs(const Engine& e, Keep&& keep) {
    if (prefs_.unreadable) return;
    std::string text = dump_pretty(prefs_json(e, prefs_json_)) + "\n";
    // A failed write leaves last_text as it was, so the next persist or preferences change tries
    // again.
    if (text == prefs_.last_text) return;
    if (Status written = store_->write(kPrefsFile, text); !written) {
      log(LogLevel::error, kTarget, "library: prefs: " + written.error().text);
      keep("prefs: " + written.error().text);
      return;
    }
    prefs_.last_text = std::move(text);
  }

  std::shared_ptr<LibraryStore> store_;
  JournalState journal_;
  LoadReport load_;
  std::unique_ptr<LibraryLock> lock_;
  std::optional<std::string> lock_problem_;
  std::optional<std::string> save_error_, unsaved_error_;
  std::vector<std::string> problems_;
  SideFile prefs_{kPrefsFile, {}, false}, presets_{kPresetsFile, {}, false}, view_{kViewFile, {}, false};
  Json prefs_json_ = Json::object();
  Json presets_json_ = Json::array();
  uint64_t presets_hash_ = 0;
};

// Null when the engine has no library or its hooks aren't a Library.
Library* library_of(Engine& e) { return dynamic_cast<Library*>(e.library.get()); }

// Clears everything tied to the previous library's photos and settings before the new catalog is
// put in.
void reset_library_state(Engine& e) {
  e.pending.clear();
  e.undo_stack.clear();
  e.redo_stack.clear();
  e.selection.clear();
  e.active.reset();
  e.loaded.clear();
  e.interaction.reset();
  e.target_album.reset();
  e.shown_album.reset();
  // The missing-original test belongs to the file layer, not to the library.
  auto is_missing = std::move(e.view.is_missing);
  e.view = ViewState{};
  e.view.is_missing = std::move(is_missing);
  e.view_browse = nullptr;
  // Photo ids of the previous library mean nothing in this one; the settings
  // clipboard is the user's and stays, and so does the command journal, which
  // belongs to the session.
  e.develop.before.clear();
  e.develop.previous_active.reset();
  // The previous library's thumbnail files stay its own.
  e.media.thumbnails().close_disk();
  e.media.clear();
  e.media.set_pinned(std::nullopt);
  e.planes.reset();
  e.preview_job.reset();
  // 0 here leaves cacheMb out of the new library's prefs unless they store it.
  e.cache_mb = 0;
  e.label_sets.clear();
  e.keyword_sets.clear();
  e.current_keyword_set = "Recent Keywords";
  e.recent_keywords.clear();
  e.curve_presets.clear();
  e.mask_effects.clear();
  e.mask_tool_effects = Json::object();
  e.sidecars = SidecarState{};
  e.save_error.clear();
}

}  // namespace

Result<LoadReport> open_library(Engine& engine, std::shared_ptr<LibraryStore> store, LibraryOptions options) {
  const std::string path = store->describe();
  std::unique_ptr<LibraryLock> lock;
  std::optional<std::string> lock_problem;
  // Without a lock function the open goes on as if locking weren't supported: unprotected, not
  // refused.
  LockResult locked = options.lock ? options.lock() : LockResult(LockFailure{false, "operation not supported on this platform"});
  if (locked) {
    lock = std::move(locked.value());
  } else if (locked.error().held_elsewhere) {
    return fail(locked.error().text);
  } else {
    log(LogLevel::warning, kTarget,
        "library " + path + ": can't lock " + kLockFile + " (" + locked.error().text +
            "); opening it without protection against a second program");
    lock_problem =
        "This library could not be locked (its catalog.lock file can't be locked where it is stored, e.g. on some "
        "network shares), so it is open without protection against a second program: use it in one PhotonMill app "
        "or command at a time, or changes made in one of them can be lost.";
  }

  auto opened = open_catalog(store);
  if (!opened) {
    // The lock is released and the engine is untouched when the catalog can't be opened.
    if (lock) (void)lock->release();
    return opened.error();
  }
  opened->journal.max_ops = options.max_ops;
  opened->journal.max_bytes = options.max_bytes;
  // The current library is closed only after the new catalog has opened, so a failed open keeps
  // it; an error from closing it is dropped.
  if (engine.library) (void)close_library(engine);
  reset_library_state(engine);
  engine.catalog = std::move(opened->catalog);
  const LoadReport load = opened->load;
  auto library = std::make_unique<Library>(store, std::move(opened.value()), std::move(lock), lock_problem);
  // Side files are read before the thumbnail disk opens, because cache_mb from prefs sets its
  // limit.
  library->read_side_files(engine);
  engine.media.thumbnails().open_disk(store, thumb_disk_limit(engine.cache_mb));
  engine.library = std::move(library);
  // The demo set is seeded only into a library this open created, then folded into its first
  // snapshot.
  if (load.created && options.demo) {
    if (auto seeded = seed_demo(engine); !seeded) return fail(seeded.error().text());
    dynamic_cast<Library&>(*engine.library).fold_into_first_snapshot(engine);
  }
  return load;
}

Status close_library(Engine& engine) {
  Library* library = library_of(engine);
  if (!library) return {};
  // A drag still open is committed as its own History step first: the closing
  // snapshot must hold settings that some step of the photo holds.
  close_interaction(engine);
  Status closed = library->close(engine);
  engine.media.thumbnails().close_disk();
  engine.library.reset();
  return closed;
}

void library_frame(Engine& engine, int64_t now_ms) {
  Library* library = library_of(engine);
  if (!library) return;
  // Changes a failed write left in memory are written as soon as the storage
  // takes them again, not only after the next command: the last change before
  // the page is closed would otherwise be lost. The retry backs off to 16 s.
  if (!engine.pending.empty() && engine.depth == 0 && !engine.interaction && now_ms >= library->next_retry_ms) {
    if (Status saved = library->persist(engine); saved) {
      engine.save_error.clear();
      library->retry_delay_ms = 1000;
    } else {
      engine.save_error = saved.error().text;
      library->next_retry_ms = now_ms + library->retry_delay_ms;
      library->retry_delay_ms = std::min<int64_t>(library->retry_delay_ms * 2, 16000);
    }
  }
  // The view is written at most once per second.
  if (now_ms - library->last_view_ms < 1000) return;
  library->last_view_ms = now_ms;
  library->write_view(engine);
}

}  // namespace pm
