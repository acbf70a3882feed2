/*
 * Defines change records and what can be done with them: grouping them into batches, naming them,
 * writing them to JSON, reading them back, and applying them to a Catalog. A Change is a variant
 * of op structs plus a shared const Batch, and its variant index selects its name in kOpNames.
 * to_json writes an object with an "op" name followed by the op's members. change_from_json
 * reverses this through one strict fault collector that is shared by every nested batch member.
 * apply_change runs the Applier visitor, which checks an op, changes the catalog, records what
 * changed through touched(), and returns an inverse change that puts the previous values back when
 * it is applied in turn.
 */
#include "catalog/change.h"

#include <algorithm>
#include <cmath>

#include "base/json_member.h"

namespace pm {

// The ops are moved into one shared const Batch, so copying the resulting Change shares that batch
// instead of copying its members.
Change make_batch(std::vector<Change> ops) {
  return std::make_shared<const op::Batch>(op::Batch{std::move(ops)});
}

// Returns a pointer into the batch's own op list, valid only while `c` holds that batch; any
// single op gives nullptr.
const std::vector<Change>* batch_members(const Change& c) {
  if (auto* b = std::get_if<std::shared_ptr<const op::Batch>>(&c)) return &(*b)->ops;
  return nullptr;
}

// Counts leaf ops recursively, so a batch [A, batch[B, C]] counts 3 and an empty batch counts 0.
size_t change_size(const Change& c) {
  if (auto* m = batch_members(c)) {
    size_t n = 0;
    for (const auto& x : *m) n += change_size(x);
    return n;
  }
  return 1;
}

// AddPhoto takes its id from the photo record it carries, and the listed per-photo ops take their
// `id` member; every other alternative, batches included, gives nullopt.
std::optional<PhotoId> photo_of(const Change& c) {
  return std::visit(
      [](const auto& o) -> std::optional<PhotoId> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::AddPhoto>) return o.photo.id;
        else if constexpr (std::is_same_v<T, op::SetRating> || std::is_same_v<T, op::SetFlag> ||
                           std::is_same_v<T, op::SetLabel> || std::is_same_v<T, op::SetDevelop> ||
                           std::is_same_v<T, op::SetMeta> || std::is_same_v<T, op::SetDeleted> ||
                           std::is_same_v<T, op::SetLocal> || std::is_same_v<T, op::SetVersions> ||
                           std::is_same_v<T, op::SetHistory> || std::is_same_v<T, op::PushHistory> ||
                           std::is_same_v<T, op::TruncateHistory> ||
                           std::is_same_v<T, op::SetHistoryCursor> || std::is_same_v<T, op::SetCaptured> ||
                           std::is_same_v<T, op::SetAnalysis> || std::is_same_v<T, op::SetFile> ||
                           std::is_same_v<T, op::Relink> || std::is_same_v<T, op::SetContent> ||
                           std::is_same_v<T, op::SetEmbeddedLens> || std::is_same_v<T, op::SetAsShotWb>)
          return o.id;
        else return std::nullopt;
      },
      c);
}

namespace {

// Names in the order of the variant's alternatives.
constexpr const char* kOpNames[] = {
    "addPhoto",      "removePhoto",  "setRating",       "setFlag",        "setLabel",       "setDevelop",
    "setMeta",       "setDeleted",   "setLocal",        "setVersions",    "setHistory",     "pushHistory",
    "setHistoryCursor", "addAlbum",  "removeAlbum",     "renameAlbum",    "moveAlbum",      "setAlbumOrder",
    "setAlbumPhotos", "setAlbumCover", "setAlbumRules", "addStack",       "removeStack",    "setStack",
    "setCaptured",   "setAnalysis",  "setFile",         "relink",         "setContent",     "setEmbeddedLens",
    "setAsShotWb",   "setLabelName", "setBrowsed",      "setKeyword",     "setFolderRecord", "truncateHistory", "batch"};
// The static_assert keeps the table and the variant the same length but cannot check their order,
// so a new alternative must go at the same position in both.
static_assert(std::size(kOpNames) == std::variant_size_v<Change>);

// These helpers write an absent optional as JSON null, so the member is always present in the
// output rather than left out.
Json opt_id(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_i(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_s(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json label_json(const std::optional<ColorLabel>& l) { return l ? Json(to_text(*l)) : Json(nullptr); }

}  // namespace

// Indexes the name table by the variant's active alternative, which depends on both lists sharing
// one order.
const char* op_name(const Change& c) { return kOpNames[c.index()]; }

// A linear search over every name, so "batch" counts as known as well.
bool is_known_op(std::string_view name) {
  return std::find(std::begin(kOpNames), std::end(kOpNames), name) != std::end(kOpNames);
}

// ---- writing ----

namespace {

// Holds a reference to the object to_json is filling, which already has "op"; each overload adds
// only that op's own members.
struct Writer {
  Json& j;
  void operator()(const op::AddPhoto& o) { j["photo"] = to_json(o.photo); }
  void operator()(const op::RemovePhoto& o) { j["id"] = o.id; }
  void operator()(const op::SetRating& o) { j["id"] = o.id; j["rating"] = o.rating; }
  void operator()(const op::SetFlag& o) { j["id"] = o.id; j["flag"] = to_text(o.flag); }
  // A missing colour label is written as null, and opt_label_of reads null back as no label.
  void operator()(const op::SetLabel& o) { j["id"] = o.id; j["label"] = label_json(o.label); }
  void operator()(const op::SetDevelop& o) {
    j["id"] = o.id;
    // Develop settings are stored and written as raw JSON, with no conversion in either direction.
    j["settings"] = o.settings;
    j["label"] = o.label;
    j["edited"] = opt_s(o.edited);
  }
  void operator()(const op::SetMeta& o) { j["id"] = o.id; j["meta"] = to_json(o.meta); }
  void operator()(const op::SetDeleted& o) { j["id"] = o.id; j["deleted"] = o.deleted; }
  void operator()(const op::SetLocal& o) { j["id"] = o.id; j["local"] = o.local; }
  void operator()(const op::SetVersions& o) {
    j["id"] = o.id;
    Json a = Json::array();
    for (const auto& v : o.versions) a.push_back(to_json(v));
    j["versions"] = std::move(a);
  }
  void operator()(const op::SetHistory& o) {
    j["id"] = o.id;
    Json a = Json::array();
    for (const auto& v : o.history) a.push_back(to_json(v));
    j["history"] = std::move(a);
  }
  void operator()(const op::PushHistory& o) { j["id"] = o.id; j["step"] = to_json(o.step); }
  // `size` is the number of History steps to keep, not the number to remove.
  void operator()(const op::TruncateHistory& o) { j["id"] = o.id; j["size"] = o.size; }
  void operator()(const op::SetHistoryCursor& o) { j["id"] = o.id; j["cursor"] = opt_i(o.cursor); }
  void operator()(const op::AddAlbum& o) { j["album"] = to_json(o.album); }
  void operator()(const op::RemoveAlbum& o) { j["id"] = o.id; }
  void operator()(const op::RenameAlbum& o) { j["id"] = o.id; j["name"] = o.name; }
  // A null parent stands for the top level, matching the nullopt parent that MoveAlbum applies.
  void operator()(const op::MoveAlbum& o) { j["id"] = o.id; j["parent"] = opt_id(o.parent); }
  void operator()(const op::SetAlbumOrder& o) { j["id"] = o.id; j["order"] = opt_i(o.order); }
  void operator()(const op::SetAlbumPhotos& o) { j["id"] = o.id; j["photos"] = o.photos; }
  void operator()(const op::SetAlbumCover& o) { j["id"] = o.id; j["cover"] = opt_id(o.cover); }
  void operator()(const op::SetAlbumRules& o) { j["id"] = o.id; j["rules"] = o.rules; }
  void operator()(const op::AddStack& o) { j["stack"] = to_json(o.stack); }
  void operator()(const op::RemoveStack& o) { j["id"] = o.id; }
  void operator()(const op::SetStack& o) { j["id"] = o.id; j["photos"] = o.photos; j["collapsed"] = o.collapsed; }
  void operator()(const op::SetCaptured& o) { j["id"] = o.id; j["captured"] = opt_s(o.captured); }
  void operator()(const op::SetAnalysis& o) {
    j["id"] = o.id;
    j["analysis"] = o.analysis ? to_json(*o.analysis) : Json(nullptr);
  }
  void operator()(const op::SetFile& o) { j["id"] = o.id; j["file_name"] = o.file_name; j["source"] = to_json(o.source); }
  void operator()(const op::Relink& o) {
    j["id"] = o.id;
    j["file_name"] = o.file_name;
    j["source"] = to_json(o.source);
    j["format"] = o.format;
  }
  void operator()(const op::SetContent& o) {
    j["id"] = o.id;
    j["width"] = o.width;
    j["height"] = o.height;
    j["file_size"] = o.file_size;
    j["content_hash"] = o.content_hash;
    j["preview_only"] = o.preview_only;
    j["preview_checked"] = o.preview_checked;
  }
  // The lens is kept as raw JSON and written unchanged, or as null when there is none.
  void operator()(const op::SetEmbeddedLens& o) { j["id"] = o.id; j["lens"] = o.lens ? *o.lens : Json(nullptr); }
  void operator()(const op::SetAsShotWb& o) {
    j["id"] = o.id;
    // The white balance pair is written as a two-number array, which is the exact shape the
    // setAsShotWb reader accepts.
    j["wb"] = o.wb ? Json::array({(*o.wb)[0], (*o.wb)[1]}) : Json(nullptr);
  }
  void operator()(const op::SetLabelName& o) { j["label"] = to_text(o.label); j["name"] = opt_s(o.name); }
  void operator()(const op::SetBrowsed& o) { j["folder"] = o.folder; j["at"] = opt_s(o.at); }
  void operator()(const op::SetKeyword& o) { j["path"] = o.path; j["info"] = o.info ? to_json(*o.info) : Json(nullptr); }
  void operator()(const op::SetFolderRecord& o) {
    j["folder"] = o.folder;
    j["record"] = o.record ? to_json(*o.record) : Json(nullptr);
  }
  // Each member goes through to_json again, so nested batches come out as nested "ops" arrays.
  void operator()(const std::shared_ptr<const op::Batch>& b) {
    Json a = Json::array();
    for (const auto& c : b->ops) a.push_back(to_json(c));
    j["ops"] = std::move(a);
  }
};

}  // namespace

// Every record gets "op" from op_name before its members, and parse needs that member to choose a
// reader.
Json to_json(const Change& c) {
  Json j = Json::object();
  j["op"] = op_name(c);
  std::visit(Writer{j}, c);
  return j;
}

// ---- reading ----

namespace {

// Each reader below leaves its first fault in the shared strict reader and
// gives a default value then; the record is invalid when any fault was kept.
uint64_t need_id(MemberReader& r, const char* name) {
  // When `need` records a fault, the starting 0 is returned, and the record is then rejected as a
  // whole.
  uint64_t v = 0;
  r.need(name, v);
  return v;
}
// This goes through `need`, not the `read` that opt_text_of uses, so whatever `need` demands of a
// member also applies here.
std::optional<uint64_t> opt_id_of(MemberReader& r, const char* name) {
  std::optional<uint64_t> v;
  r.need(name, v);
  return v;
}
std::optional<int64_t> opt_i_of(MemberReader& r, const char* name) {
  std::optional<int64_t> v;
  r.need(name, v);
  return v;
}
std::string need_text(MemberReader& r, const char* name) {
  std::string v;
  r.need(name, v);
  return v;
}
std::optional<std::string> opt_text_of(MemberReader& r, const char* name) {
  std::optional<std::string> v;
  r.read(name, v);
  return v;
}
bool need_bool(MemberReader& r, const char* name) {
  bool v = false;
  r.need(name, v);
  return v;
}
const Json& need_object(MemberReader& r, const char* name) {
  // A shared static empty object stands in after a fault, so callers can always bind a reference.
  // A present member that is not an object gets a "wrong" fault, and a missing member is left for
  // require to handle.
  static const Json kEmpty = Json::object();
  const Json* v = r.require(name);
  if (v && v->is_object()) return *v;
  if (v) r.wrong(name, "an object");
  return kEmpty;
}
const Json& need_list(MemberReader& r, const char* name) {
  // Works like need_object; after a fault the static empty array means the caller's loop simply
  // runs zero times.
  static const Json kEmpty = Json::array();
  const Json* v = r.require(name);
  if (v && v->is_array()) return *v;
  if (v) r.wrong(name, "a list");
  return kEmpty;
}
std::vector<uint64_t> need_ids(MemberReader& r, const char* name) {
  std::vector<uint64_t> v;
  r.need(name, v);
  return v;
}
// An absent label, an empty string and "none" all give no label. Any other text that
// color_label_from_text does not know records a fault and returns nullopt.
std::optional<ColorLabel> opt_label_of(MemberReader& r, const char* name) {
  auto s = opt_text_of(r, name);
  if (!s || s->empty() || *s == "none") return std::nullopt;
  auto l = color_label_from_text(*s);
  if (!l) r.fault(std::string("`") + name + "` must be a colour label");
  return l;
}

// Declared ahead because parse_inner calls parse for each member of a batch.
Change parse(const Json& j, ReadFaults& faults, bool& unknown);

// Picks the reader by comparing the op name against each known name in turn. An unmatched name
// sets `unknown` and returns a placeholder RemovePhoto, which change_from_json throws away.
Change parse_inner(const std::string& name, MemberReader& r, bool& unknown) {
  Warnings w;  // members inside records are read tolerantly, like the snapshot
  if (name == "addPhoto") return op::AddPhoto{photo_from_json(need_object(r, "photo"), w)};
  if (name == "removePhoto") return op::RemovePhoto{need_id(r, "id")};
  if (name == "setRating") {
    // The rating is read as an unsigned number, so a negative value faults in need. Large values
    // are capped, for example 7000 becomes 1000, and the applier then rejects that with its 0..=5
    // check.
    uint64_t rating = need_id(r, "rating");
    return op::SetRating{need_id(r, "id"), rating > 1000 ? 1000 : static_cast<int>(rating)};
  }
  if (name == "setFlag") {
    // Unrecognised flag text records a fault, and the Flag::none placeholder never leaves because
    // the record is then invalid.
    auto f = flag_from_text(need_text(r, "flag"));
    if (!f) r.fault("`flag` must be none, pick or reject");
    return op::SetFlag{need_id(r, "id"), f.value_or(Flag::none)};
  }
  if (name == "setLabel") return op::SetLabel{need_id(r, "id"), opt_label_of(r, "label")};
  if (name == "setDevelop") {
    op::SetDevelop d{need_id(r, "id"), need_object(r, "settings"), "", opt_text_of(r, "edited")};
    // `label` is optional in the record and defaults to the empty string.
    d.label = opt_text_of(r, "label").value_or("");
    return d;
  }
  if (name == "setMeta") return op::SetMeta{need_id(r, "id"), meta_from_json(need_object(r, "meta"), w)};
  if (name == "setDeleted") return op::SetDeleted{need_id(r, "id"), need_bool(r, "deleted")};
  if (name == "setLocal") return op::SetLocal{need_id(r, "id"), need_bool(r, "local")};
  if (name == "setVersions") {
    op::SetVersions o{need_id(r, "id"), {}};
    // Each element is read tolerantly into `w`, so only a missing or non-list "versions" member
    // makes the record fail.
    for (const auto& e : need_list(r, "versions")) o.versions.push_back(version_from_json(e, w));
    return o;
  }
  if (name == "setHistory") {
    op::SetHistory o{need_id(r, "id"), {}};
    for (const auto& e : need_list(r, "history")) o.history.push_back(history_step_from_json(e, w));
    return o;
  }
  if (name == "pushHistory") return op::PushHistory{need_id(r, "id"), history_step_from_json(need_object(r, "step"), w)};
  // Both the photo id and the number of steps to keep are read as unsigned numbers.
  if (name == "truncateHistory") return op::TruncateHistory{need_id(r, "id"), need_id(r, "size")};
  if (name == "setHistoryCursor") return op::SetHistoryCursor{need_id(r, "id"), opt_i_of(r, "cursor")};
  if (name == "addAlbum") return op::AddAlbum{album_from_json(need_object(r, "album"), w)};
  if (name == "removeAlbum") return op::RemoveAlbum{need_id(r, "id")};
  if (name == "renameAlbum") return op::RenameAlbum{need_id(r, "id"), need_text(r, "name")};
  if (name == "moveAlbum") return op::MoveAlbum{need_id(r, "id"), opt_id_of(r, "parent")};
  if (name == "setAlbumOrder") return op::SetAlbumOrder{need_id(r, "id"), opt_i_of(r, "order")};
  if (name == "setAlbumPhotos") return op::SetAlbumPhotos{need_id(r, "id"), need_ids(r, "photos")};
  if (name == "setAlbumCover") return op::SetAlbumCover{need_id(r, "id"), opt_id_of(r, "cover")};
  if (name == "setAlbumRules") return op::SetAlbumRules{need_id(r, "id"), need_object(r, "rules")};
  if (name == "addStack") return op::AddStack{stack_from_json(need_object(r, "stack"), w)};
  if (name == "removeStack") return op::RemoveStack{need_id(r, "id")};
  if (name == "setStack") return op::SetStack{need_id(r, "id"), need_ids(r, "photos"), need_bool(r, "collapsed")};
  if (name == "setCaptured") return op::SetCaptured{need_id(r, "id"), opt_text_of(r, "captured")};
  if (name == "setAnalysis") {
    op::SetAnalysis o{need_id(r, "id"), std::nullopt};
    // "analysis" must be present. Null means clear the analysis; any other value is parsed
    // tolerantly.
    if (const Json* a = r.require("analysis"); a && !a->is_null()) o.analysis = analysis_from_json(*a, w);
    return o;
  }
  if (name == "setFile")
    return op::SetFile{need_id(r, "id"), need_text(r, "file_name"), source_from_json(need_object(r, "source"), w)};
  if (name == "relink")
    return op::Relink{need_id(r, "id"), need_text(r, "file_name"), source_from_json(need_object(r, "source"), w),
                      need_text(r, "format")};
  if (name == "setContent") {
    op::SetContent o;
    o.id = need_id(r, "id");
    // The dimensions and file size share the unsigned id reader, while the three text fields below
    // are optional and default to the empty string.
    o.width = need_id(r, "width");
    o.height = need_id(r, "height");
    o.file_size = need_id(r, "file_size");
    o.content_hash = opt_text_of(r, "content_hash").value_or("");
    o.preview_only = opt_text_of(r, "preview_only").value_or("");
    o.preview_checked = opt_text_of(r, "preview_checked").value_or("");
    return o;
  }
  if (name == "setEmbeddedLens") {
    op::SetEmbeddedLens o{need_id(r, "id"), std::nullopt};
    // Any non-null JSON value is kept as the lens unchanged, and null leaves it cleared.
    if (const Json* l = r.require("lens"); l && !l->is_null()) o.lens = *l;
    return o;
  }
  if (name == "setAsShotWb") {
    op::SetAsShotWb o{need_id(r, "id"), std::nullopt};
    // Only a two-element array of numbers is accepted. For example, [5200, 1.1] is stored, while a
    // string, a three-element list or a non-number entry records a fault and leaves `wb` empty.
    if (const Json* v = r.require("wb"); v && !v->is_null()) {
      if (!v->is_array() || v->size() != 2 || !as_number((*v)[0]) || !as_number((*v)[1]))
        r.fault("as-shot white balance is not a number");
      else o.wb = std::array<double, 2>{*as_number((*v)[0]), *as_number((*v)[1])};
    }
    return o;
  }
  if (name == "setLabelName") {
    auto l = color_label_from_text(need_text(r, "label"));
    if (!l) r.fault("`label` must be a colour label");
    // After a bad label, red is only a placeholder; the recorded fault already makes the record
    // invalid.
    return op::SetLabelName{l.value_or(ColorLabel::red), opt_text_of(r, "name")};
  }
  if (name == "setBrowsed") return op::SetBrowsed{need_text(r, "folder"), opt_text_of(r, "at")};
  if (name == "setKeyword") {
    op::SetKeyword o{need_text(r, "path"), std::nullopt};
    // `info` is read with get, not require; when get yields nothing, info stays nullopt, and the
    // applier treats that as removing the keyword.
    if (const Json* info = r.get("info")) o.info = keyword_info_from_json(*info, w);
    return o;
  }
  if (name == "setFolderRecord") {
    op::SetFolderRecord o{need_text(r, "folder"), std::nullopt};
    // Handled like keyword info: when nothing comes back for "record", the applier erases the
    // folder's record.
    if (const Json* record = r.get("record")) o.record = folder_record_from_json(*record, w);
    return o;
  }
  // Members are parsed against the same fault collector and `unknown` flag, so one bad or unknown
  // member decides the status of the whole batch.
  if (name == "batch") {
    const Json& a = need_list(r, "ops");
    std::vector<Change> ops;
    ops.reserve(a.size());
    for (const auto& e : a) ops.push_back(parse(e, r.faults(), unknown));
    return make_batch(std::move(ops));
  }
  unknown = true;
  return op::RemovePhoto{};
}

Change parse(const Json& j, ReadFaults& faults, bool& unknown) {
  // A non-object record is reported straight to `faults`, since a MemberReader can only read
  // objects.
  if (!j.is_object()) {
    faults.add("a change record must be an object");
    return op::RemovePhoto{};
  }
  MemberReader r(j, faults, "");
  // A missing "op" reads as "" and takes the unknown branch, but the fault it records still makes
  // the result invalid.
  return parse_inner(need_text(r, "op"), r, unknown);
}

}  // namespace

// Faults take precedence over an unknown name, so a batch with both a fault and an unknown member
// is invalid. `change` is set only for ok, and any exception thrown while reading also becomes
// invalid, carrying its message.
ChangeParse change_from_json(const Json& j) {
  ChangeParse out;
  try {
    bool unknown = false;
    ReadFaults faults = ReadFaults::strict();
    Change c = parse(j, faults, unknown);
    if (Status s = faults.status(); !s) {
      out.status = ChangeParse::Status::invalid;
      out.error = s.error().text;
    } else if (unknown) {
      out.status = ChangeParse::Status::unknown;
    } else {
      out.status = ChangeParse::Status::ok;
      out.change = std::move(c);
    }
  } catch (const std::exception& e) {
    out.status = ChangeParse::Status::invalid;
    out.error = e.what();
  }
  return out;
}

// ---- applying ----

namespace {

Error no_photo(PhotoId id) { return fail("no photo " + std::to_string(id)); }
Error no_album(AlbumId id) { return fail("no album " + std::to_string(id)); }
Error no_stack(StackId id) { return fail("no stack " + std::to_string(id)); }

// ORs in the area bits and bumps change_counter once per call. A batch does not call it itself,
// but each leaf op inside it does.
void touched(Catalog& c, uint32_t mask) {
  c.changed_mask |= mask;
  ++c.change_counter;
}

// Whether `candidate` is `folder` or lies inside it.
bool is_within(const Catalog& c, AlbumId candidate, AlbumId folder) {
  std::optional<AlbumId> cur = candidate;
  for (size_t guard = 0; cur && guard <= c.albums.size(); ++guard) {
    if (*cur == folder) return true;
    const Album* a = c.album(*cur);
    if (!a) return false;
    cur = a->parent;
  }
  return false;
}

// Each photo may belong to at most one stack. A photo already in `self` passes, so SetStack can
// keep the members it already has.
Status check_stack_photos(const Catalog& c, StackId self, const std::vector<PhotoId>& photos) {
  for (PhotoId p : photos) {
    const Stack* s = c.stack_of(p);
    if (s && s->id != self)
      return fail("photo " + std::to_string(p) + " is already in stack " + std::to_string(s->id));
  }
  return {};
}

// Each overload checks its op before changing anything, so a rejected op leaves the catalog as it
// was. On success it returns the op that restores the previous values.
struct Applier {
  Catalog& c;

  // The lambda copies the old value into the inverse and then writes the new one; touched runs
  // only after the photo has been found.
  template <class Op, class F>
  Result<Change> photo_field(const Op& o, F&& swap_in) {
    Photo* p = c.photo(o.id);
    if (!p) return no_photo(o.id);
    Change inv = swap_in(*p);
    touched(c, kChangedPhotos);
    return inv;
  }

  Result<Change> operator()(const op::AddPhoto& o) {
    // An existing id is refused instead of overwritten, which also makes replaying the same
    // AddPhoto twice fail.
    if (c.photos.count(o.photo.id)) return fail("photo " + std::to_string(o.photo.id) + " already exists");
    c.photos.emplace(o.photo.id, o.photo);
    // Identifiers are never reused, also when a library is rebuilt from its journal.
    c.next_photo = std::max(c.next_photo, o.photo.id + 1);
    touched(c, kChangedPhotos);
    return Change(op::RemovePhoto{o.photo.id});
  }

  Result<Change> operator()(const op::RemovePhoto& o) {
    auto it = c.photos.find(o.id);
    if (it == c.photos.end()) return no_photo(o.id);
    // The inverse gives back everything the removal takes: the photo, its album
    // memberships and covers, and its place in a stack.
    std::vector<Change> restore;
    restore.push_back(op::AddPhoto{it->second});
    uint32_t mask = kChangedPhotos;
    // Each album's old photo list is recorded before the removal. The cover then falls to the
    // first photo left. For example, photos [5, 7] with cover 5 become [7] with cover 7, and the
    // inverse restores both.
    for (auto& [aid, a] : c.albums) {
      bool member = std::find(a.photos.begin(), a.photos.end(), o.id) != a.photos.end();
      bool cover = a.cover == o.id;
      if (!member && !cover) continue;
      if (member) {
        restore.push_back(op::SetAlbumPhotos{aid, a.photos});
        a.photos.erase(std::remove(a.photos.begin(), a.photos.end(), o.id), a.photos.end());
      }
      if (cover) {
        restore.push_back(op::SetAlbumCover{aid, a.cover});
        a.cover = a.photos.empty() ? std::nullopt : std::optional<PhotoId>(a.photos.front());
      }
      mask |= kChangedAlbums;
    }
    // Handles only the first stack that holds the photo, then breaks; check_stack_photos keeps a
    // photo in at most one stack.
    for (auto sit = c.stacks.begin(); sit != c.stacks.end(); ++sit) {
      Stack& s = sit->second;
      auto pos = std::find(s.photos.begin(), s.photos.end(), o.id);
      if (pos == s.photos.end()) continue;
      Stack before = s;
      s.photos.erase(pos);
      if (s.photos.size() < 2) {
        // A stack of one photo is no stack.
        c.stacks.erase(sit);
        restore.push_back(op::AddStack{before});
      } else {
        restore.push_back(op::SetStack{before.id, before.photos, before.collapsed});
      }
      mask |= kChangedStacks;
      break;
    }
    // The photo is erased only after the loops, which change only albums and stacks, so `it` is
    // still valid here.
    c.photos.erase(it);
    touched(c, mask);
    // AddPhoto comes first in the restore list, so applying the inverse batch recreates the photo
    // before SetAlbumPhotos and AddStack/SetStack refer to it again.
    if (restore.size() == 1) return std::move(restore.front());
    return make_batch(std::move(restore));
  }

  Result<Change> operator()(const op::SetRating& o) {
    // The range is checked before the photo lookup, so a bad rating fails even for a photo id that
    // does not exist.
    if (o.rating < 0 || o.rating > 5) return fail("rating must be 0..=5");
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetRating inv{o.id, p.rating};
      p.rating = o.rating;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetFlag& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetFlag inv{o.id, p.flag};
      p.flag = o.flag;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetLabel& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetLabel inv{o.id, p.label};
      p.label = o.label;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetDevelop& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      // The op's label is not written to the photo, so the inverse carries this op's label back.
      op::SetDevelop inv{o.id, p.develop, o.label, p.edited};
      p.develop = o.settings;
      p.edited = o.edited;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetMeta& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetMeta inv{o.id, p.meta};
      p.meta = o.meta;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetDeleted& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetDeleted inv{o.id, p.deleted};
      p.deleted = o.deleted;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetLocal& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetLocal inv{o.id, p.local};
      p.local = o.local;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetVersions& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetVersions inv{o.id, p.versions};
      p.versions = o.versions;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetHistory& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetHistory inv{o.id, p.history};
      p.history = o.history;
      return inv;
    });
  }
  Result<Change> operator()(const op::PushHistory& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      // The inverse cuts the history back to its length before the push: with 3 steps, it is
      // TruncateHistory to 3.
      op::TruncateHistory inv{o.id, p.history.size()};
      p.history.push_back(o.step);
      return inv;
    });
  }
  Result<Change> operator()(const op::TruncateHistory& o) {
    // Asking to keep more steps than exist fails. A missing photo is left for photo_field to
    // report.
    if (const Photo* p = c.photo(o.id); p && o.size > p->history.size())
      return fail("photo " + std::to_string(o.id) + " has fewer than " + std::to_string(o.size) + " History steps");
    return photo_field(o, [&](Photo& p) -> Change {
      std::vector<Change> pushes;
      // The dropped steps become pushes in their original order. Truncating [a, b, c, d] to 2
      // gives the inverse [push c, push d], which rebuilds the history in order.
      for (size_t i = o.size; i < p.history.size(); ++i) pushes.push_back(op::PushHistory{o.id, p.history[i]});
      p.history.resize(o.size);
      // When nothing was dropped, the inverse is the same truncation, which changes nothing.
      if (pushes.empty()) return op::TruncateHistory{o.id, o.size};
      if (pushes.size() == 1) return std::move(pushes.front());
      return make_batch(std::move(pushes));
    });
  }
  Result<Change> operator()(const op::SetHistoryCursor& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetHistoryCursor inv{o.id, p.history_cursor};
      p.history_cursor = o.cursor;
      return inv;
    });
  }

  // A new album must have a fresh id. A smart album and a folder both start without photos, and a
  // parent must be another existing folder; next_album is then raised past the id.
  Result<Change> operator()(const op::AddAlbum& o) {
    const Album& a = o.album;
    if (c.albums.count(a.id)) return fail("album " + std::to_string(a.id) + " already exists");
    if (a.smart && !a.photos.empty()) return fail("a smart album holds rules, not photos");
    if (a.folder && !a.photos.empty()) return fail("folders can't hold photos");
    if (a.parent) {
      const Album* parent = c.album(*a.parent);
      if (!parent || !parent->folder || *a.parent == a.id) return fail("parent must be an existing folder");
    }
    c.albums.emplace(a.id, a);
    c.next_album = std::max(c.next_album, a.id + 1);
    touched(c, kChangedAlbums);
    return Change(op::RemoveAlbum{a.id});
  }
  Result<Change> operator()(const op::RemoveAlbum& o) {
    auto it = c.albums.find(o.id);
    if (it == c.albums.end()) return no_album(o.id);
    // A folder can be removed only once it has no children, so the AddAlbum inverse, which carries
    // the full record, has nothing below it to restore.
    if (it->second.folder)
      for (const auto& [id, a] : c.albums)
        if (a.parent == o.id) return fail("folder is not empty");
    Change inv = op::AddAlbum{it->second};
    c.albums.erase(it);
    touched(c, kChangedAlbums);
    return inv;
  }
  // Unlike photo_field, the lambda may fail, so each lambda checks before it writes anything, and
  // touched runs only on success.
  template <class Op, class F>
  Result<Change> album_field(const Op& o, F&& swap_in) {
    Album* a = c.album(o.id);
    if (!a) return no_album(o.id);
    Result<Change> inv = swap_in(*a);
    if (inv.ok()) touched(c, kChangedAlbums);
    return inv;
  }
  Result<Change> operator()(const op::RenameAlbum& o) {
    return album_field(o, [&](Album& a) -> Result<Change> {
      op::RenameAlbum inv{o.id, a.name};
      a.name = o.name;
      return Change(inv);
    });
  }
  Result<Change> operator()(const op::MoveAlbum& o) {
    Album* a = c.album(o.id);
    if (!a) return no_album(o.id);
    // A nullopt parent moves the album to the top level with no checks.
    if (o.parent) {
      const Album* parent = c.album(*o.parent);
      if (!parent || !parent->folder) return fail("parent must be an existing folder");
      if (*o.parent == o.id) return fail("parent must be another folder");
      // Stops cycles. Moving folder A into its own descendant C fails because C's parent chain
      // reaches A. Non-folders are not checked, since only folders can be parents.
      if (a->folder && is_within(c, *o.parent, o.id)) return fail("cannot move a folder into itself");
    }
    op::MoveAlbum inv{o.id, a->parent};
    a->parent = o.parent;
    touched(c, kChangedAlbums);
    return Change(inv);
  }
  Result<Change> operator()(const op::SetAlbumOrder& o) {
    return album_field(o, [&](Album& a) -> Result<Change> {
      op::SetAlbumOrder inv{o.id, a.order};
      a.order = o.order;
      return Change(inv);
    });
  }
  Result<Change> operator()(const op::SetAlbumPhotos& o) {
    return album_field(o, [&](Album& a) -> Result<Change> {
      // Folders and smart albums refuse explicit photo lists; this is checked before the old list
      // is copied into the inverse.
      if (a.folder) return fail("folders can't hold photos");
      if (a.smart) return fail("smart albums update automatically");
      op::SetAlbumPhotos inv{o.id, a.photos};
      a.photos = o.photos;
      return Change(inv);
    });
  }
  Result<Change> operator()(const op::SetAlbumCover& o) {
    return album_field(o, [&](Album& a) -> Result<Change> {
      op::SetAlbumCover inv{o.id, a.cover};
      a.cover = o.cover;
      return Change(inv);
    });
  }
  Result<Change> operator()(const op::SetAlbumRules& o) {
    return album_field(o, [&](Album& a) -> Result<Change> {
      if (!a.smart) return fail("not a smart album");
      // `smart` was checked just above, so it can be dereferenced here, and the inverse gets the
      // previous rules.
      op::SetAlbumRules inv{o.id, *a.smart};
      a.smart = o.rules;
      return Change(inv);
    });
  }

  // Besides the fresh-id check, none of the stack's photos may already belong to another stack;
  // next_stack is then raised past the id.
  Result<Change> operator()(const op::AddStack& o) {
    if (c.stacks.count(o.stack.id)) return fail("stack " + std::to_string(o.stack.id) + " already exists");
    if (Status s = check_stack_photos(c, o.stack.id, o.stack.photos); !s) return s.error();
    c.stacks.emplace(o.stack.id, o.stack);
    c.next_stack = std::max(c.next_stack, o.stack.id + 1);
    touched(c, kChangedStacks);
    return Change(op::RemoveStack{o.stack.id});
  }
  // The inverse re-adds the whole stack record, photos and collapsed state included.
  Result<Change> operator()(const op::RemoveStack& o) {
    auto it = c.stacks.find(o.id);
    if (it == c.stacks.end()) return no_stack(o.id);
    Change inv = op::AddStack{it->second};
    c.stacks.erase(it);
    touched(c, kChangedStacks);
    return inv;
  }
  Result<Change> operator()(const op::SetStack& o) {
    Stack* s = c.stack(o.id);
    if (!s) return no_stack(o.id);
    // The check exempts this stack's own id, so reordering or trimming its current photos passes.
    if (Status st = check_stack_photos(c, o.id, o.photos); !st) return st.error();
    op::SetStack inv{o.id, s->photos, s->collapsed};
    s->photos = o.photos;
    s->collapsed = o.collapsed;
    touched(c, kChangedStacks);
    return Change(inv);
  }

  Result<Change> operator()(const op::SetCaptured& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetCaptured inv{o.id, p.captured};
      p.captured = o.captured;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetAnalysis& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetAnalysis inv{o.id, p.analysis};
      p.analysis = o.analysis;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetFile& o) {
    // An empty file name is refused before the photo is looked up; Relink below does the same.
    if (o.file_name.empty()) return fail("empty file name");
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetFile inv{o.id, p.file_name, p.source};
      p.file_name = o.file_name;
      p.source = o.source;
      return inv;
    });
  }
  Result<Change> operator()(const op::Relink& o) {
    if (o.file_name.empty()) return fail("empty file name");
    return photo_field(o, [&](Photo& p) -> Change {
      op::Relink inv{o.id, p.file_name, p.source, p.format};
      p.file_name = o.file_name;
      p.source = o.source;
      p.format = o.format;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetContent& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetContent inv{o.id, p.width, p.height, p.file_size, p.content_hash, p.preview_only, p.preview_checked};
      p.width = o.width;
      p.height = o.height;
      p.file_size = o.file_size;
      p.content_hash = o.content_hash;
      p.preview_only = o.preview_only;
      p.preview_checked = o.preview_checked;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetEmbeddedLens& o) {
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetEmbeddedLens inv{o.id, p.embedded_lens};
      p.embedded_lens = o.lens;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetAsShotWb& o) {
    // A missing value clears the white balance, but a present pair must have two finite numbers,
    // so NaN or infinity is refused.
    if (o.wb && (!std::isfinite((*o.wb)[0]) || !std::isfinite((*o.wb)[1])))
      return fail("as-shot white balance is not a number");
    return photo_field(o, [&](Photo& p) -> Change {
      op::SetAsShotWb inv{o.id, p.as_shot_wb};
      p.as_shot_wb = o.wb;
      return inv;
    });
  }
  Result<Change> operator()(const op::SetLabelName& o) {
    auto it = c.label_names.find(o.label);
    // The inverse holds the previous name, or nullopt when there was none, so applying it either
    // sets that name again or erases the entry.
    op::SetLabelName inv{o.label, it == c.label_names.end() ? std::nullopt : std::optional(it->second)};
    // Both a missing name and an empty name remove the label's entry instead of storing it.
    if (!o.name || o.name->empty()) c.label_names.erase(o.label);
    else c.label_names[o.label] = *o.name;
    touched(c, kChangedLabelNames);
    return Change(inv);
  }
  Result<Change> operator()(const op::SetBrowsed& o) {
    auto it = c.browsed.find(o.folder);
    op::SetBrowsed inv{o.folder, it == c.browsed.end() ? std::nullopt : std::optional(it->second)};
    // Works like SetLabelName, keyed by folder text: a missing `at` erases the entry, and the
    // inverse restores whatever was there before.
    if (!o.at) c.browsed.erase(o.folder);
    else c.browsed[o.folder] = *o.at;
    touched(c, kChangedBrowsed);
    return Change(inv);
  }
  Result<Change> operator()(const op::SetKeyword& o) {
    // An empty keyword path is refused; a missing `info` removes the keyword, and the inverse
    // holds its previous info.
    if (o.path.empty()) return fail("keyword names can't be empty");
    auto it = c.keyword_list.find(o.path);
    op::SetKeyword inv{o.path, it == c.keyword_list.end() ? std::nullopt : std::optional(it->second)};
    if (!o.info) c.keyword_list.erase(o.path);
    else c.keyword_list[o.path] = *o.info;
    touched(c, kChangedKeywords);
    return Change(inv);
  }
  Result<Change> operator()(const op::SetFolderRecord& o) {
    // An empty folder is refused; a missing record erases the folder's record.
    if (o.folder.empty()) return fail("not a folder: " + o.folder);
    auto it = c.folder_records.find(o.folder);
    op::SetFolderRecord inv{o.folder, it == c.folder_records.end() ? std::nullopt : std::optional(it->second)};
    if (!o.record) c.folder_records.erase(o.folder);
    else c.folder_records[o.folder] = *o.record;
    touched(c, kChangedFolders);
    return Change(inv);
  }

  // Applies the members in order with this same Applier, so nested batches recurse.
  Result<Change> operator()(const std::shared_ptr<const op::Batch>& b) {
    std::vector<Change> inverses;
    inverses.reserve(b->ops.size());
    for (const auto& member : b->ops) {
      Result<Change> r = std::visit(*this, member);
      if (!r) {
        // On failure, the members already applied are undone newest first. If any undo fails, the
        // catalog is flagged as possibly inconsistent, and the failing member's error is returned.
        for (auto it = inverses.rbegin(); it != inverses.rend(); ++it)
          if (!std::visit(*this, *it)) c.possibly_inconsistent = true;
        return r.error();
      }
      inverses.push_back(std::move(r.value()));
    }
    // The inverses are reversed so that undoing runs last-applied first: [A, B, C] gives [C⁻¹,
    // B⁻¹, A⁻¹].
    std::reverse(inverses.begin(), inverses.end());
    return make_batch(std::move(inverses));
  }
};

}  // namespace

// A new Applier holding a reference to `catalog` is built for each call and dispatches on the
// change's active alternative.
Result<Change> apply_change(Catalog& catalog, const Change& change) { return std::visit(Applier{catalog}, change); }

}  // namespace pm
