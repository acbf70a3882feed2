/*
 * Names the catalog model's enums, writes the catalog and its records as JSON and reads them back.
 * Each enum has a to_text and a matching from_text that searches the same names. Writers emit
 * fixed members always and optional ones only when set; readers pull each member through
 * MemberReader, collecting problems in Warnings instead of failing. catalog_from_json assembles
 * photos, albums and stacks keyed by their member names, then repairs album parents and raises the
 * id counters so loaded data stays consistent.
 */
#include "catalog/model.h"

#include <cmath>

#include "base/json_member.h"

namespace pm {

const char* to_text(PhotoKind v) {
  switch (v) {
    case PhotoKind::image: return "image";
    case PhotoKind::raw: return "raw";
    case PhotoKind::video: return "video";
  }
  // Values outside the enum fall back to the first name.
  return "image";
}
const char* to_text(Flag v) {
  switch (v) {
    case Flag::none: return "none";
    case Flag::pick: return "pick";
    case Flag::reject: return "reject";
  }
  return "none";
}
const char* to_text(ColorLabel v) {
  switch (v) {
    case ColorLabel::red: return "red";
    case ColorLabel::yellow: return "yellow";
    case ColorLabel::green: return "green";
    case ColorLabel::blue: return "blue";
    case ColorLabel::purple: return "purple";
  }
  return "red";
}
const char* to_text(CopyrightStatus v) {
  switch (v) {
    case CopyrightStatus::unknown: return "unknown";
    case CopyrightStatus::copyrighted: return "copyrighted";
    case CopyrightStatus::publicDomain: return "publicDomain";
  }
  return "unknown";
}

std::optional<PhotoKind> photo_kind_from_text(std::string_view s) {
  for (auto v : {PhotoKind::image, PhotoKind::raw, PhotoKind::video})
    if (s == to_text(v)) return v;
  return std::nullopt;
}
std::optional<Flag> flag_from_text(std::string_view s) {
  for (auto v : {Flag::none, Flag::pick, Flag::reject})
    if (s == to_text(v)) return v;
  return std::nullopt;
}
std::optional<ColorLabel> color_label_from_text(std::string_view s) {
  // kColorLabels lists the labels, so a label added there is read without change here.
  for (auto v : kColorLabels)
    if (s == to_text(v)) return v;
  return std::nullopt;
}
std::optional<CopyrightStatus> copyright_status_from_text(std::string_view s) {
  for (auto v : {CopyrightStatus::unknown, CopyrightStatus::copyrighted, CopyrightStatus::publicDomain})
    if (s == to_text(v)) return v;
  return std::nullopt;
}

// The settings a new photo starts from.
DevelopRecord new_develop_record() { return Json{{"version", 1}, {"process", 2}}; }

// ---- lookups ----

template <class M>
static auto* find_in(M& map, uint64_t id) {
  auto it = map.find(id);
  // A pointer into the map, valid until that entry is erased; null for an unknown id.
  return it == map.end() ? nullptr : &it->second;
}

const Photo* Catalog::photo(PhotoId id) const { return find_in(photos, id); }
Photo* Catalog::photo(PhotoId id) { return find_in(photos, id); }
const Album* Catalog::album(AlbumId id) const { return find_in(albums, id); }
Album* Catalog::album(AlbumId id) { return find_in(albums, id); }
const Stack* Catalog::stack(StackId id) const { return find_in(stacks, id); }
Stack* Catalog::stack(StackId id) { return find_in(stacks, id); }

const Stack* Catalog::stack_of(PhotoId id) const {
  // Linear search over every stack's photos; the first stack holding the photo wins.
  for (const auto& [sid, s] : stacks)
    for (PhotoId p : s.photos)
      if (p == id) return &s;
  return nullptr;
}

std::string Catalog::label_name(ColorLabel label) const {
  auto it = label_names.find(label);
  if (it != label_names.end() && !it->second.empty()) return it->second;
  std::string s = to_text(label);
  // With no custom name, the label's own text capitalized: "red" becomes "Red".
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

uint32_t Catalog::take_changes() {
  // Returns the accumulated change bits and clears them, so each change is reported once.
  uint32_t m = changed_mask;
  changed_mask = 0;
  return m;
}

bool Catalog::same_content(const Catalog& o) const {
  // Compares exactly the members that to_json writes; changed_mask is left out.
  return photos == o.photos && albums == o.albums && next_photo == o.next_photo && next_album == o.next_album &&
         stacks == o.stacks && next_stack == o.next_stack && label_names == o.label_names && browsed == o.browsed &&
         keyword_list == o.keyword_list && folder_records == o.folder_records;
}

// ---- writing ----

static Json opt(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
// A missing value is written as null, not omitted.
static Json opt(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
static Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
static Json opt(const std::optional<std::array<double, 2>>& v) {
  return v ? Json::array({(*v)[0], (*v)[1]}) : Json(nullptr);
}

Json to_json(const Source& v) {
  Json j = Json::object();
  if (v.type == Source::Type::demo) {
    j["type"] = "demo";
    j["scene"] = v.scene;
  } else {
    j["type"] = "file";
    j["path"] = v.path;
  }
  return j;
}

Json to_json(const Rect& v) { return Json{{"x0", v.x0}, {"y0", v.y0}, {"x1", v.x1}, {"y1", v.y1}}; }

static Json region_json(const Region& r) {
  return Json{{"rect", to_json(r.rect)}, {"kind", r.kind}, {"name", r.name}, {"description", r.description}};
}

Json to_json(const Meta& v) {
  Json j = Json::object();
  j["camera"] = v.camera;
  j["lens"] = v.lens;
  j["focal_mm"] = opt(v.focal_mm);
  j["aperture"] = opt(v.aperture);
  j["shutter"] = v.shutter;
  j["iso"] = opt(v.iso);
  j["location"] = v.location;
  j["city"] = v.city;
  j["state"] = v.state;
  j["country"] = v.country;
  j["gps"] = opt(v.gps);
  j["title"] = v.title;
  j["caption"] = v.caption;
  j["alt_text"] = v.alt_text;
  j["extended_description"] = v.extended_description;
  j["copyright"] = v.copyright;
  // Default or empty values of these members are omitted rather than written.
  if (v.copyright_status != CopyrightStatus::unknown) j["copyright_status"] = to_text(v.copyright_status);
  if (!v.usage_terms.empty()) j["usage_terms"] = v.usage_terms;
  if (!v.copyright_url.empty()) j["copyright_url"] = v.copyright_url;
  j["creator"] = v.creator;
  j["keywords"] = v.keywords;
  if (!v.regions.empty()) {
    Json r = Json::array();
    for (const auto& reg : v.regions) r.push_back(region_json(reg));
    j["regions"] = std::move(r);
  }
  if (v.focus)
    j["focus"] = Json{{"rect", to_json(v.focus->rect)},
                      {"mode", v.focus->mode},
                      {"area", v.focus->area},
                      {"tracking", v.focus->tracking}};
  return j;
}

Json to_json(const HistoryStep& v) { return Json{{"label", v.label}, {"settings", v.settings}}; }

Json to_json(const Version& v) {
  return Json{{"name", v.name}, {"created", v.created}, {"settings", v.settings}, {"auto", v.is_auto}};
}

Json to_json(const Analysis& v) {
  return Json{{"sharpness", v.sharpness}, {"clipped", v.clipped}, {"group", opt(v.group)}, {"best", v.best}};
}

Json to_json(const Photo& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["source"] = to_json(v.source);
  j["file_name"] = v.file_name;
  j["kind"] = to_text(v.kind);
  j["format"] = v.format;
  j["width"] = v.width;
  j["height"] = v.height;
  j["file_size"] = v.file_size;
  j["captured"] = opt(v.captured);
  j["imported"] = v.imported;
  j["meta"] = to_json(v.meta);
  j["rating"] = v.rating;
  j["flag"] = to_text(v.flag);
  j["label"] = v.label ? Json(to_text(*v.label)) : Json(nullptr);
  j["develop"] = v.develop;
  j["edited"] = opt(v.edited);
  Json versions = Json::array();
  for (const auto& x : v.versions) versions.push_back(to_json(x));
  j["versions"] = std::move(versions);
  Json history = Json::array();
  for (const auto& x : v.history) history.push_back(to_json(x));
  j["history"] = std::move(history);
  // Optional photo members are written only when set, so older readers see none of them.
  if (v.history_cursor) j["history_cursor"] = *v.history_cursor;
  j["deleted"] = v.deleted;
  if (v.local) j["local"] = true;
  j["duration"] = opt(v.duration);
  j["as_shot_wb"] = opt(v.as_shot_wb);
  if (!v.content_hash.empty()) j["content_hash"] = v.content_hash;
  if (v.embedded_lens) j["embedded_lens"] = *v.embedded_lens;
  if (v.copy_of) j["copy_of"] = *v.copy_of;
  if (v.copy_name) j["copy_name"] = *v.copy_name;
  if (v.import_look) j["import_look"] = *v.import_look;
  if (v.analysis) j["analysis"] = to_json(*v.analysis);
  if (!v.preview_only.empty()) j["preview_only"] = v.preview_only;
  if (!v.preview_checked.empty()) j["preview_checked"] = v.preview_checked;
  if (v.local_baseline) j["local_baseline"] = *v.local_baseline;
  return j;
}

Json to_json(const Album& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["parent"] = v.parent ? Json(*v.parent) : Json(nullptr);
  j["folder"] = v.folder;
  j["photos"] = v.photos;
  j["cover"] = v.cover ? Json(*v.cover) : Json(nullptr);
  if (v.smart) j["smart"] = *v.smart;
  if (v.quick) j["quick"] = true;
  if (v.order) j["order"] = *v.order;
  return j;
}

Json to_json(const Stack& v) { return Json{{"id", v.id}, {"photos", v.photos}, {"collapsed", v.collapsed}}; }

Json to_json(const KeywordInfo& v) {
  return Json{{"synonyms", v.synonyms},
              {"includeOnExport", v.include_on_export},
              {"exportContaining", v.export_containing},
              {"exportSynonyms", v.export_synonyms},
              {"person", v.person},
              {"newKeywordsInside", v.new_keywords_inside}};
}

Json to_json(const FolderRecord& v) {
  return Json{{"label", v.label ? Json(to_text(*v.label)) : Json(nullptr)}};
}

Json to_json(const Catalog& c) {
  Json j = Json::object();
  Json photos = Json::object();
  // Photo ids become the member keys, which record_key turns back into ids on reading.
  for (const auto& [id, p] : c.photos) append_member(photos, std::to_string(id), to_json(p));
  j["photos"] = std::move(photos);
  Json rest = catalog_members_after_photos(c);
  // The photos member comes first, followed by the members catalog_members_after_photos builds.
  for (auto it = rest.begin(); it != rest.end(); ++it) j[it.key()] = std::move(it.value());
  return j;
}

Json catalog_members_after_photos(const Catalog& c) {
  Json j = Json::object();
  Json albums = Json::object();
  for (const auto& [id, a] : c.albums) append_member(albums, std::to_string(id), to_json(a));
  j["albums"] = std::move(albums);
  j["next_photo"] = c.next_photo;
  j["next_album"] = c.next_album;
  Json stacks = Json::object();
  for (const auto& [id, s] : c.stacks) append_member(stacks, std::to_string(id), to_json(s));
  j["stacks"] = std::move(stacks);
  j["next_stack"] = c.next_stack;
  if (!c.label_names.empty()) {
    Json m = Json::object();
    // Written in kColorLabels order; labels without a name are skipped.
    for (auto l : kColorLabels) {
      auto it = c.label_names.find(l);
      if (it != c.label_names.end()) m[to_text(l)] = it->second;
    }
    j["label_names"] = std::move(m);
  }
  if (!c.browsed.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : c.browsed) append_member(m, k, v);
    j["browsed"] = std::move(m);
  }
  if (!c.keyword_list.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : c.keyword_list) append_member(m, k, to_json(v));
    j["keyword_list"] = std::move(m);
  }
  if (!c.folder_records.empty()) {
    Json m = Json::object();
    for (const auto& [k, v] : c.folder_records) append_member(m, k, to_json(v));
    j["folder_records"] = std::move(m);
  }
  return j;
}

// ---- reading ----


Source source_from_json(const Json& j, Warnings& w) {
  Source s;
  MemberReader r(j, w, "source");
  // Starts as "file" so a source without a readable type is read as a file.
  std::string type = "file";
  r.read("type", type);
  if (type == "demo") {
    s.type = Source::Type::demo;
    std::optional<int64_t> scene;
    r.read("scene", scene);
    // A demo source without a scene gets scene 0.
    s.scene = scene.value_or(0);
  } else {
    // An unknown type is kept readable as a file and reported.
    if (type != "file") w.push_back("source: unknown type `" + type + "`; read as a file");
    r.read("path", s.path);
  }
  return s;
}

Rect rect_from_json(const Json& j, Warnings& w) {
  Rect v;
  MemberReader r(j, w, "rect");
  r.read("x0", v.x0);
  r.read("y0", v.y0);
  r.read("x1", v.x1);
  r.read("y1", v.y1);
  return v;
}

Meta meta_from_json(const Json& j, Warnings& w) {
  Meta m;
  MemberReader r(j, w, "meta");
  r.read("camera", m.camera);
  r.read("lens", m.lens);
  r.read("focal_mm", m.focal_mm);
  r.read("aperture", m.aperture);
  r.read("shutter", m.shutter);
  r.read("iso", m.iso);
  r.read("location", m.location);
  r.read("city", m.city);
  r.read("state", m.state);
  r.read("country", m.country);
  r.read("gps", m.gps);
  r.read("title", m.title);
  r.read("caption", m.caption);
  r.read("alt_text", m.alt_text);
  r.read("extended_description", m.extended_description);
  r.read("copyright", m.copyright);
  r.enumeration("copyright_status", m.copyright_status, copyright_status_from_text);
  r.read("usage_terms", m.usage_terms);
  r.read("copyright_url", m.copyright_url);
  r.read("creator", m.creator);
  r.read("keywords", m.keywords);
  // Regions are read only from an array; each entry becomes a region even if its members are
  // unreadable.
  if (auto* regions = r.get("regions"); regions && regions->is_array()) {
    for (const auto& e : *regions) {
      Region reg;
      MemberReader rr(e, w, "region");
      if (auto* rect = rr.get("rect")) reg.rect = rect_from_json(*rect, w);
      rr.read("kind", reg.kind);
      rr.read("name", reg.name);
      rr.read("description", reg.description);
      m.regions.push_back(std::move(reg));
    }
  }
  if (auto* f = r.get("focus"); f && f->is_object()) {
    Focus focus;
    MemberReader fr(*f, w, "focus");
    if (auto* rect = fr.get("rect")) focus.rect = rect_from_json(*rect, w);
    fr.read("mode", focus.mode);
    fr.read("area", focus.area);
    fr.read("tracking", focus.tracking);
    m.focus = std::move(focus);
  }
  return m;
}

HistoryStep history_step_from_json(const Json& j, Warnings& w) {
  HistoryStep s;
  MemberReader r(j, w, "history step");
  r.read("label", s.label);
  r.read("settings", s.settings);
  return s;
}

Version version_from_json(const Json& j, Warnings& w) {
  Version v;
  MemberReader r(j, w, "version");
  r.read("name", v.name);
  r.read("created", v.created);
  // Settings start as an empty object in case the member is missing or unreadable.
  v.settings = Json::object();
  r.read("settings", v.settings);
  r.read("auto", v.is_auto);
  return v;
}

Analysis analysis_from_json(const Json& j, Warnings& w) {
  Analysis a;
  MemberReader r(j, w, "analysis");
  r.read("sharpness", a.sharpness);
  r.read("clipped", a.clipped);
  r.read("group", a.group);
  r.read("best", a.best);
  return a;
}

Photo photo_from_json(const Json& j, Warnings& w) {
  Photo p;
  MemberReader r(j, w, "photo");
  r.read("id", p.id);
  if (auto* s = r.get("source")) p.source = source_from_json(*s, w);
  r.read("file_name", p.file_name);
  r.enumeration("kind", p.kind, photo_kind_from_text);
  r.read("format", p.format);
  r.read("width", p.width);
  r.read("height", p.height);
  r.read("file_size", p.file_size);
  r.read("captured", p.captured);
  r.read("imported", p.imported);
  if (auto* m = r.get("meta")) p.meta = meta_from_json(*m, w);
  uint64_t rating = 0;
  r.read("rating", rating);
  // Ratings above 5 are clamped: a stored 9 reads as 5.
  p.rating = rating > 5 ? 5 : static_cast<int>(rating);
  r.enumeration("flag", p.flag, flag_from_text);
  r.enumeration("label", p.label, color_label_from_text);
  r.read("develop", p.develop);
  r.read("edited", p.edited);
  if (auto* v = r.get("versions"); v && v->is_array())
    for (const auto& e : *v) p.versions.push_back(version_from_json(e, w));
  if (auto* v = r.get("history"); v && v->is_array())
    for (const auto& e : *v) p.history.push_back(history_step_from_json(e, w));
  r.read("history_cursor", p.history_cursor);
  r.read("deleted", p.deleted);
  r.read("local", p.local);
  r.read("duration", p.duration);
  r.read("as_shot_wb", p.as_shot_wb);
  r.read("content_hash", p.content_hash);
  r.read("embedded_lens", p.embedded_lens);
  r.read("copy_of", p.copy_of);
  r.read("copy_name", p.copy_name);
  r.read("import_look", p.import_look);
  if (auto* a = r.get("analysis")) p.analysis = analysis_from_json(*a, w);
  r.read("preview_only", p.preview_only);
  r.read("preview_checked", p.preview_checked);
  r.read("local_baseline", p.local_baseline);
  return p;
}

Album album_from_json(const Json& j, Warnings& w) {
  Album a;
  MemberReader r(j, w, "album");
  r.read("id", a.id);
  r.read("name", a.name);
  r.read("parent", a.parent);
  r.read("folder", a.folder);
  r.read("photos", a.photos);
  r.read("cover", a.cover);
  r.read("smart", a.smart);
  r.read("quick", a.quick);
  r.read("order", a.order);
  return a;
}

Stack stack_from_json(const Json& j, Warnings& w) {
  Stack s;
  MemberReader r(j, w, "stack");
  r.read("id", s.id);
  r.read("photos", s.photos);
  r.read("collapsed", s.collapsed);
  return s;
}

KeywordInfo keyword_info_from_json(const Json& j, Warnings& w) {
  KeywordInfo k;
  MemberReader r(j, w, "keyword");
  r.read("synonyms", k.synonyms);
  r.read("includeOnExport", k.include_on_export);
  r.read("exportContaining", k.export_containing);
  r.read("exportSynonyms", k.export_synonyms);
  r.read("person", k.person);
  r.read("newKeywordsInside", k.new_keywords_inside);
  return k;
}

FolderRecord folder_record_from_json(const Json& j, Warnings& w) {
  FolderRecord f;
  MemberReader r(j, w, "folder record");
  r.enumeration("label", f.label, color_label_from_text);
  return f;
}

namespace {

// The identifier a member key of "photos", "albums" or "stacks" names.
std::optional<uint64_t> record_key(const char* collection, const std::string& key, Warnings& w) {
  try {
    size_t used = 0;
    // stoull must consume the whole key: "12" gives 12, "12a" stops after two characters and is
    // skipped.
    const uint64_t id = std::stoull(key, &used);
    if (used == key.size()) return id;
  } catch (...) {
  }
  // Both non-numeric keys and exceptions from stoull end here with a warning.
  w.push_back(std::string(collection) + ": key `" + key + "` is not an identifier; skipped");
  return std::nullopt;
}

}  // namespace

void add_photo_from_json(std::map<PhotoId, Photo>& photos, const std::string& key, const Json& j, Warnings& w) {
  const auto id = record_key("photos", key, w);
  if (!id) return;
  Photo p = photo_from_json(j, w);
  // The member key's id wins over any id inside the record.
  p.id = *id;
  // emplace keeps an existing entry, so a photo already in the map is not replaced.
  photos.emplace(*id, std::move(p));
}

namespace {

// Albums whose parent is missing, is not a folder, or leads back to the album
// itself would be lost to every walk of the album tree (or hold it forever):
// they are moved to the top level and the damage is reported.
void repair_album_parents(Catalog& c, Warnings& w) {
  auto describe = [](const Album& a) { return "album " + std::to_string(a.id) + " (" + a.name + ")"; };
  for (auto& [id, a] : c.albums) {
    if (!a.parent) continue;
    const Album* parent = c.album(*a.parent);
    // An album can't be its own folder, and its folder must exist and be a folder of albums.
    if (!parent || !parent->folder || *a.parent == id) {
      w.push_back(describe(a) + ": its folder " + std::to_string(*a.parent) +
                  " is not a folder of albums; moved to the top level");
      a.parent.reset();
    }
  }
  // Walk up from each album; an album met again on the same walk closes a
  // cycle, which is cut where it closes. Each album is walked through once.
  enum class State { unseen, on_walk, done };
  std::map<AlbumId, State> state;
  for (const auto& entry : c.albums) {
    std::vector<AlbumId> path;
    std::optional<AlbumId> at = entry.first;
    // Stops at the top or at an album already walked, so each album's chain is followed once
    // overall.
    while (at && state[*at] == State::unseen) {
      state[*at] = State::on_walk;
      path.push_back(*at);
      const Album& here = c.albums.at(*at);
      // The parent is on this same walk, so this link closes a cycle: for A in B and B in A, the
      // walk from A cuts B's parent.
      if (here.parent && state[*here.parent] == State::on_walk) {
        Album& cut = c.albums.at(*at);
        w.push_back(describe(cut) + ": its folders form a cycle; moved to the top level");
        cut.parent.reset();
      }
      // Read after any cut, so a cut parent ends the walk.
      at = c.albums.at(*at).parent;
    }
    for (AlbumId id : path) state[id] = State::done;
  }
}

}  // namespace

Catalog catalog_from_json(const Json& j, Warnings& w, std::map<PhotoId, Photo> photos) {
  Catalog c;
  // Photos passed in come first; photos read below with the same ids are not inserted.
  c.photos = std::move(photos);
  MemberReader r(j, w, "catalog");
  auto each_id = [&](const char* name, auto&& fn) {
    auto* m = r.get(name);
    if (!m) return;
    // A collection that is not an object is reported and skipped.
    if (!m->is_object()) return r.wrong(name, "an object");
    for (auto it = m->begin(); it != m->end(); ++it)
      if (const auto key = record_key(name, it.key(), w)) fn(*key, it.value());
  };
  if (auto* m = r.get("photos")) {
    if (!m->is_object()) r.wrong("photos", "an object");
    else
      for (auto it = m->begin(); it != m->end(); ++it) add_photo_from_json(c.photos, it.key(), it.value(), w);
  }
  each_id("albums", [&](uint64_t id, const Json& v) {
    Album a = album_from_json(v, w);
    a.id = id;
    c.albums.emplace(id, std::move(a));
  });
  // Parents are repaired once all albums exist, so every parent id can be checked.
  repair_album_parents(c, w);
  each_id("stacks", [&](uint64_t id, const Json& v) {
    Stack s = stack_from_json(v, w);
    s.id = id;
    c.stacks.emplace(id, std::move(s));
  });
  r.read("next_photo", c.next_photo);
  r.read("next_album", c.next_album);
  r.read("next_stack", c.next_stack);
  // Counters never fall to or below an identifier in use.
  if (!c.photos.empty()) c.next_photo = std::max(c.next_photo, c.photos.rbegin()->first + 1);
  if (!c.albums.empty()) c.next_album = std::max(c.next_album, c.albums.rbegin()->first + 1);
  if (!c.stacks.empty()) c.next_stack = std::max(c.next_stack, c.stacks.rbegin()->first + 1);
  if (auto* m = r.get("label_names"); m && m->is_object())
    for (auto it = m->begin(); it != m->end(); ++it)
      if (auto l = color_label_from_text(it.key()); l && it.value().is_string())
        c.label_names[*l] = it.value().get<std::string>();
  if (auto* m = r.get("browsed"); m && m->is_object())
    for (auto it = m->begin(); it != m->end(); ++it)
      if (it.value().is_string()) c.browsed[it.key()] = it.value().get<std::string>();
  if (auto* m = r.get("keyword_list"); m && m->is_object())
    for (auto it = m->begin(); it != m->end(); ++it) c.keyword_list[it.key()] = keyword_info_from_json(it.value(), w);
  if (auto* m = r.get("folder_records"); m && m->is_object())
    for (auto it = m->begin(); it != m->end(); ++it)
      c.folder_records[it.key()] = folder_record_from_json(it.value(), w);
  return c;
}

}  // namespace pm
