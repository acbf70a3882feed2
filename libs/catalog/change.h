// Change records: the only way the catalog changes. Applying one returns its
// exact inverse, which is what undo stores and what rolls a batch back.
#pragma once

#include <memory>
#include <variant>

#include "base/result.h"
#include "catalog/model.h"

namespace pm {

namespace op {
struct AddPhoto { Photo photo; };
struct RemovePhoto { PhotoId id = 0; };
struct SetRating { PhotoId id = 0; int rating = 0; };
struct SetFlag { PhotoId id = 0; Flag flag = Flag::none; };
struct SetLabel { PhotoId id = 0; std::optional<ColorLabel> label; };
struct SetDevelop { PhotoId id = 0; DevelopRecord settings; std::string label; std::optional<std::string> edited; };
struct SetMeta { PhotoId id = 0; Meta meta; };
struct SetDeleted { PhotoId id = 0; bool deleted = false; };
struct SetLocal { PhotoId id = 0; bool local = false; };
struct SetVersions { PhotoId id = 0; std::vector<Version> versions; };
struct SetHistory { PhotoId id = 0; std::vector<HistoryStep> history; };
struct PushHistory { PhotoId id = 0; HistoryStep step; };
// Keeps the first `size` History steps: the inverse of appending, so that an
// undo entry doesn't hold a copy of the whole History.
struct TruncateHistory { PhotoId id = 0; uint64_t size = 0; };
struct SetHistoryCursor { PhotoId id = 0; std::optional<int64_t> cursor; };
struct AddAlbum { Album album; };
struct RemoveAlbum { AlbumId id = 0; };
struct RenameAlbum { AlbumId id = 0; std::string name; };
struct MoveAlbum { AlbumId id = 0; std::optional<AlbumId> parent; };
struct SetAlbumOrder { AlbumId id = 0; std::optional<int64_t> order; };
struct SetAlbumPhotos { AlbumId id = 0; std::vector<PhotoId> photos; };
struct SetAlbumCover { AlbumId id = 0; std::optional<PhotoId> cover; };
struct SetAlbumRules { AlbumId id = 0; Json rules; };
struct AddStack { Stack stack; };
struct RemoveStack { StackId id = 0; };
struct SetStack { StackId id = 0; std::vector<PhotoId> photos; bool collapsed = false; };
struct SetCaptured { PhotoId id = 0; std::optional<std::string> captured; };
struct SetAnalysis { PhotoId id = 0; std::optional<Analysis> analysis; };
struct SetFile { PhotoId id = 0; std::string file_name; Source source; };
struct Relink { PhotoId id = 0; std::string file_name; Source source; std::string format; };
struct SetContent {
  PhotoId id = 0;
  uint64_t width = 0, height = 0, file_size = 0;
  std::string content_hash, preview_only, preview_checked;
};
struct SetEmbeddedLens { PhotoId id = 0; std::optional<Json> lens; };
struct SetAsShotWb { PhotoId id = 0; std::optional<std::array<double, 2>> wb; };
struct SetLabelName { ColorLabel label = ColorLabel::red; std::optional<std::string> name; };
struct SetBrowsed { std::string folder; std::optional<std::string> at; };
struct SetKeyword { std::string path; std::optional<KeywordInfo> info; };
struct SetFolderRecord { std::string folder; std::optional<FolderRecord> record; };
struct Batch;
}  // namespace op

using Change = std::variant<op::AddPhoto, op::RemovePhoto, op::SetRating, op::SetFlag, op::SetLabel, op::SetDevelop,
                            op::SetMeta, op::SetDeleted, op::SetLocal, op::SetVersions, op::SetHistory,
                            op::PushHistory, op::SetHistoryCursor, op::AddAlbum, op::RemoveAlbum, op::RenameAlbum,
                            op::MoveAlbum, op::SetAlbumOrder, op::SetAlbumPhotos, op::SetAlbumCover,
                            op::SetAlbumRules, op::AddStack, op::RemoveStack, op::SetStack, op::SetCaptured,
                            op::SetAnalysis, op::SetFile, op::Relink, op::SetContent, op::SetEmbeddedLens,
                            op::SetAsShotWb, op::SetLabelName, op::SetBrowsed, op::SetKeyword, op::SetFolderRecord,
                            op::TruncateHistory, std::shared_ptr<const op::Batch>>;

namespace op {
struct Batch { std::vector<Change> ops; };
}  // namespace op

Change make_batch(std::vector<Change> ops);
// The members of a batch, or nothing for a single change.
const std::vector<Change>* batch_members(const Change& c);

// The `op` name of a change ("addPhoto", "batch", ...).
const char* op_name(const Change& c);
bool is_known_op(std::string_view name);

Json to_json(const Change& c);

struct ChangeParse {
  enum class Status { ok, unknown, invalid };
  Status status = Status::invalid;
  std::optional<Change> change;
  std::string error;  // for invalid records
};
// Reads a change record. An `op` this version doesn't know (also inside a batch)
// gives `unknown`; a malformed record gives `invalid`.
ChangeParse change_from_json(const Json& j);

// Applies a change and returns the record that undoes it exactly. A refused change
// leaves the catalog untouched.
Result<Change> apply_change(Catalog& catalog, const Change& change);

// The photo a single change edits in place (not for removals, albums, stacks or
// library-wide records).
std::optional<PhotoId> photo_of(const Change& c);

// Number of records in a change (a batch counts its members).
size_t change_size(const Change& c);

}  // namespace pm
