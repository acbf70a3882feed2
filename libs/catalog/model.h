// The catalog: every photo the library knows and the albums, stacks, keyword
// list and folder records that organise them. It changes only through change
// records (change.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace pm {

using PhotoId = uint64_t;
using AlbumId = uint64_t;
using StackId = uint64_t;

enum class PhotoKind { image, raw, video };
enum class Flag { none, pick, reject };
enum class ColorLabel { red, yellow, green, blue, purple };
enum class CopyrightStatus { unknown, copyrighted, publicDomain };

inline constexpr std::array<ColorLabel, 5> kColorLabels = {ColorLabel::red, ColorLabel::yellow, ColorLabel::green,
                                                           ColorLabel::blue, ColorLabel::purple};

const char* to_text(PhotoKind v);
const char* to_text(Flag v);
const char* to_text(ColorLabel v);
const char* to_text(CopyrightStatus v);
std::optional<PhotoKind> photo_kind_from_text(std::string_view s);
std::optional<Flag> flag_from_text(std::string_view s);
std::optional<ColorLabel> color_label_from_text(std::string_view s);
std::optional<CopyrightStatus> copyright_status_from_text(std::string_view s);

struct Source {
  enum class Type { file, demo };
  Type type = Type::file;
  std::string path;   // file
  int64_t scene = 0;  // demo
  bool operator==(const Source&) const = default;
};

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Rect&) const = default;
};

struct Region {
  Rect rect;
  std::string kind = "Face";  // "Face", "Pet", "Focus", "BarCode" or "Other"
  std::string name;
  std::string description;
  bool operator==(const Region&) const = default;
};

struct Focus {
  Rect rect;
  std::string mode, area, tracking;
  bool operator==(const Focus&) const = default;
};

struct Meta {
  std::string camera, lens;
  std::optional<double> focal_mm, aperture;
  std::string shutter;
  std::optional<int64_t> iso;
  std::string location, city, state, country;
  std::optional<std::array<double, 2>> gps;
  std::string title, caption, alt_text, extended_description, copyright;
  CopyrightStatus copyright_status = CopyrightStatus::unknown;
  std::string usage_terms, copyright_url;
  std::string creator;
  std::vector<std::string> keywords;
  std::vector<Region> regions;
  std::optional<Focus> focus;
  bool operator==(const Meta&) const = default;
};

// Develop settings are held in their stored JSON form here; the develop model
// reads and writes them.
using DevelopRecord = Json;

// The develop record a new photo starts with: the current format and process,
// every other member at its default.
DevelopRecord new_develop_record();

struct HistoryStep {
  std::string label;
  DevelopRecord settings;
  bool operator==(const HistoryStep&) const = default;
};

struct Version {
  std::string name;
  std::string created;
  DevelopRecord settings;
  bool is_auto = false;
  bool operator==(const Version&) const = default;
};

struct Analysis {
  double sharpness = 0;
  double clipped = 0;
  std::optional<int64_t> group;
  bool best = false;
  bool operator==(const Analysis&) const = default;
};

struct Photo {
  PhotoId id = 0;
  Source source;
  std::string file_name;
  PhotoKind kind = PhotoKind::image;
  std::string format;
  uint64_t width = 0, height = 0;
  uint64_t file_size = 0;
  std::optional<std::string> captured;
  std::string imported;
  Meta meta;
  int rating = 0;
  Flag flag = Flag::none;
  std::optional<ColorLabel> label;
  DevelopRecord develop = Json::object();
  std::optional<std::string> edited;
  std::vector<Version> versions;
  std::vector<HistoryStep> history;
  std::optional<int64_t> history_cursor;
  bool deleted = false;
  bool local = false;
  std::optional<double> duration;
  std::optional<std::array<double, 2>> as_shot_wb;
  std::string content_hash;
  std::optional<Json> embedded_lens;
  std::optional<PhotoId> copy_of;
  std::optional<std::string> copy_name;
  std::optional<DevelopRecord> import_look;
  std::optional<Analysis> analysis;
  std::string preview_only;
  std::string preview_checked;
  std::optional<int64_t> local_baseline;

  bool in_library() const { return !local && !deleted; }
  bool operator==(const Photo&) const = default;
};

struct Album {
  AlbumId id = 0;
  std::string name;
  std::optional<AlbumId> parent;
  bool folder = false;
  std::vector<PhotoId> photos;
  std::optional<PhotoId> cover;
  std::optional<Json> smart;  // the rules (a Filter) of a smart album
  bool quick = false;
  std::optional<int64_t> order;

  bool is_regular() const { return !folder && !smart; }
  bool operator==(const Album&) const = default;
};

struct Stack {
  StackId id = 0;
  std::vector<PhotoId> photos;  // the first is the top
  bool collapsed = false;
  bool operator==(const Stack&) const = default;
};

struct KeywordInfo {
  std::vector<std::string> synonyms;
  bool include_on_export = true;
  bool export_containing = true;
  bool export_synonyms = true;
  bool person = false;
  bool new_keywords_inside = false;
  bool operator==(const KeywordInfo&) const = default;
};

struct FolderRecord {
  std::optional<ColorLabel> label;
  bool operator==(const FolderRecord&) const = default;
};

// Which parts of the catalog a change touched, so dependants can refresh.
enum ChangeMask : uint32_t {
  kChangedPhotos = 1u << 0,
  kChangedAlbums = 1u << 1,
  kChangedStacks = 1u << 2,
  kChangedKeywords = 1u << 3,
  kChangedFolders = 1u << 4,
  kChangedLabelNames = 1u << 5,
  kChangedBrowsed = 1u << 6,
};

struct Catalog {
  std::map<PhotoId, Photo> photos;
  std::map<AlbumId, Album> albums;
  uint64_t next_photo = 1;
  uint64_t next_album = 1;
  std::map<StackId, Stack> stacks;
  uint64_t next_stack = 1;
  std::map<ColorLabel, std::string> label_names;
  std::map<std::string, std::string> browsed;
  std::map<std::string, KeywordInfo> keyword_list;
  std::map<std::string, FolderRecord> folder_records;

  // Not part of the stored form.
  uint32_t changed_mask = 0;   // accumulated since the last take_changes()
  uint64_t change_counter = 0;  // increases with every successful change
  bool possibly_inconsistent = false;

  const Photo* photo(PhotoId id) const;
  Photo* photo(PhotoId id);
  const Album* album(AlbumId id) const;
  Album* album(AlbumId id);
  const Stack* stack(StackId id) const;
  Stack* stack(StackId id);
  // The stack holding a photo, if any.
  const Stack* stack_of(PhotoId id) const;
  // The name shown for a colour label (the user's, else the colour's own).
  std::string label_name(ColorLabel label) const;
  uint32_t take_changes();

  // Stored content equality (ignores the bookkeeping members).
  bool same_content(const Catalog& other) const;
};

// JSON forms. Readers are tolerant: a missing member takes its default and a
// member of the wrong type is reported in `warnings` and takes its default.
Json to_json(const Source& v);
Json to_json(const Rect& v);
Json to_json(const Meta& v);
Json to_json(const HistoryStep& v);
Json to_json(const Version& v);
Json to_json(const Analysis& v);
Json to_json(const Photo& v);
Json to_json(const Album& v);
Json to_json(const Stack& v);
Json to_json(const KeywordInfo& v);
Json to_json(const FolderRecord& v);
Json to_json(const Catalog& v);
// The catalog's members that follow `photos` in its JSON form, in their order:
// lets a writer stream the photos one by one and the rest after them.
Json catalog_members_after_photos(const Catalog& c);

using Warnings = std::vector<std::string>;
Source source_from_json(const Json& j, Warnings& w);
Rect rect_from_json(const Json& j, Warnings& w);
Meta meta_from_json(const Json& j, Warnings& w);
HistoryStep history_step_from_json(const Json& j, Warnings& w);
Version version_from_json(const Json& j, Warnings& w);
Analysis analysis_from_json(const Json& j, Warnings& w);
Photo photo_from_json(const Json& j, Warnings& w);
Album album_from_json(const Json& j, Warnings& w);
Stack stack_from_json(const Json& j, Warnings& w);
KeywordInfo keyword_info_from_json(const Json& j, Warnings& w);
FolderRecord folder_record_from_json(const Json& j, Warnings& w);
// `photos` holds photos already read member by member (add_photo_from_json);
// those in `j` are added to them.
Catalog catalog_from_json(const Json& j, Warnings& w, std::map<PhotoId, Photo> photos = {});
// Reads one member of the catalog's "photos" object into `photos`.
void add_photo_from_json(std::map<PhotoId, Photo>& photos, const std::string& key, const Json& j, Warnings& w);

}  // namespace pm
