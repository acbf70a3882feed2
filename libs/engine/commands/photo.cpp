// Rating, flag, colour label, delete and restore, and virtual copies.
#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/commands/sidecar.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

// Runs a per-photo edit over the targets as one undo step. `edit` returns the
// change for one photo, or nothing when it already has the value.
CommandResult<Json> edit_each(Engine& e, const char* command, const char* label, const Json& p,
                              const std::function<std::optional<Change>(const Photo&)>& edit) {
  // Edits every target as one committed step. `advance` and the targets are checked before any
  // edit. Photos whose `edit` returns nothing add no change, so "changed" counts only real edits.
  // Only when the targets came from the session does the selection move on afterwards.
  Params params(command, p);
  auto advance = params.opt_bool("advance");
  if (!advance) return advance.error();
  auto targets = photo_targets(e, command, p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  // With explicit ids the user did not act on the selection, so it is left where it is.
  const bool explicit_ids = params.has("ids") || params.has("id");
  // The view is captured before the commit so move_on_after_edit can compare it with the view
  // after the edit.
  std::vector<PhotoId> view_before = e.view_photos();
  std::vector<Change> changes;
  for (PhotoId id : targets.value())
    if (auto c = edit(*e.catalog.photo(id))) changes.push_back(std::move(*c));
  // The count is taken before the changes are moved into the commit.
  const size_t changed = changes.size();
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  if (!explicit_ids) move_on_after_edit(e, view_before, advance.value().value_or(false));
  return Json{{"changed", changed}};
}

CommandResult<Json> set_rating(Engine& e, const char* command, const char* label, const Json& p,
                               const std::function<int(int)>& next) {
  return edit_each(e, command, label, p, [&](const Photo& ph) -> std::optional<Change> {
    // The result is clamped to 0..5, so increasing from 5 gives 6, clamped to 5. That equals the
    // current rating, so no change is made; decreasing from 0 works the same way.
    int r = std::clamp(next(ph.rating), 0, 5);
    if (r == ph.rating) return std::nullopt;
    return op::SetRating{ph.id, r};
  });
}

CommandResult<Json> set_flag(Engine& e, const char* command, const char* label, const Json& p,
                             const std::function<Flag(Flag)>& next) {
  return edit_each(e, command, label, p, [&](const Photo& ph) -> std::optional<Change> {
    Flag f = next(ph.flag);
    if (f == ph.flag) return std::nullopt;
    return op::SetFlag{ph.id, f};
  });
}

CommandResult<Json> photo_rate(Engine& e, const Json& p) {
  const Json* r = member(p, "rating");
  if (!r) return CommandError::invalid("photo.rate", "missing `rating`");
  auto rating = as_u64(*r);
  // as_u64 rejects values that are not whole numbers, and anything above 5 is rejected here. Both
  // checks happen once, before any photo is touched.
  if (!rating || *rating > 5) return CommandError::invalid("photo.rate", "rating must be 0..=5");
  return set_rating(e, "photo.rate", "Set Rating", p, [&](int) { return static_cast<int>(*rating); });
}

CommandResult<Json> photo_decreaseRating(Engine& e, const Json& p) {
  return set_rating(e, "photo.decreaseRating", "Decrease Rating", p, [](int r) { return r - 1; });
}

CommandResult<Json> photo_increaseRating(Engine& e, const Json& p) {
  return set_rating(e, "photo.increaseRating", "Increase Rating", p, [](int r) { return r + 1; });
}

CommandResult<Json> photo_flag(Engine& e, const Json& p) {
  const Json* f = member(p, "flag");
  if (!f) return CommandError::invalid("photo.flag", "missing `flag`");
  // A flag that is not a string is treated like unknown text and gives the same error.
  auto flag = f->is_string() ? flag_from_text(f->get<std::string>()) : std::nullopt;
  if (!flag) return CommandError::invalid("photo.flag", "`flag` must be pick, reject or none");
  return set_flag(e, "photo.flag", "Set Flag", p, [&](Flag) { return *flag; });
}

CommandResult<Json> photo_cycleFlag(Engine& e, const Json& p) {
  return set_flag(e, "photo.cycleFlag", "Cycle Flag", p, [](Flag f) {
    // The order is none, then pick, then reject, then back to none, applied to each photo's own
    // flag.
    return f == Flag::none ? Flag::pick : f == Flag::pick ? Flag::reject : Flag::none;
  });
}

CommandResult<Json> photo_increaseFlag(Engine& e, const Json& p) {
  // Reject becomes none, while none and pick become pick, so repeating stops at pick.
  return set_flag(e, "photo.increaseFlag", "Increase Flag Status", p,
                  [](Flag f) { return f == Flag::reject ? Flag::none : Flag::pick; });
}

CommandResult<Json> photo_decreaseFlag(Engine& e, const Json& p) {
  // Pick becomes none, while none and reject become reject, so repeating stops at reject.
  return set_flag(e, "photo.decreaseFlag", "Decrease Flag Status", p,
                  [](Flag f) { return f == Flag::pick ? Flag::none : Flag::reject; });
}

CommandResult<Json> photo_pick(Engine& e, const Json& p) {
  return set_flag(e, "photo.pick", "Flag as Pick", p, [](Flag) { return Flag::pick; });
}

CommandResult<Json> photo_reject(Engine& e, const Json& p) {
  return set_flag(e, "photo.reject", "Flag as Reject", p, [](Flag) { return Flag::reject; });
}

CommandResult<Json> photo_unflag(Engine& e, const Json& p) {
  return set_flag(e, "photo.unflag", "Unflag", p, [](Flag) { return Flag::none; });
}

CommandResult<Json> photo_label(Engine& e, const Json& p) {
  const Json* l = member(p, "label");
  if (!l) return CommandError::invalid("photo.label", "missing `label`");
  std::optional<ColorLabel> label;
  // "none" leaves `label` empty, which clears the photo's colour label.
  bool none = l->is_string() && l->get<std::string>() == "none";
  if (!none) {
    label = l->is_string() ? color_label_from_text(l->get<std::string>()) : std::nullopt;
    if (!label) return CommandError::invalid("photo.label", "`label` must be red, yellow, green, blue, purple or none");
  }
  return edit_each(e, "photo.label", "Set Color Label", p, [&](const Photo& ph) -> std::optional<Change> {
    // The comparison is on the optional, so a photo with no label given "none" produces no change.
    if (ph.label == label) return std::nullopt;
    return op::SetLabel{ph.id, label};
  });
}

CommandResult<Json> set_deleted(Engine& e, const char* command, const char* label, const Json& p, bool deleted,
                                const char* result) {
  auto r = edit_each(e, command, label, p, [&](const Photo& ph) -> std::optional<Change> {
    // Photos with `local` set are never marked deleted or restored by these commands, and are not
    // counted.
    if (ph.deleted == deleted || ph.local) return std::nullopt;
    return op::SetDeleted{ph.id, deleted};
  });
  if (!r) return r;
  // The count key is renamed, so {"changed": 2} becomes {"deleted": 2} or {"restored": 2}.
  return Json{{result, r.value()["changed"]}};
}

CommandResult<Json> photo_delete(Engine& e, const Json& p) {
  return set_deleted(e, "photo.delete", "Delete Photo", p, true, "deleted");
}

CommandResult<Json> photo_restore(Engine& e, const Json& p) {
  return set_deleted(e, "photo.restore", "Restore", p, false, "restored");
}

CommandResult<Json> photo_deletePermanently(Engine& e, const Json& p) {
  auto targets = photo_targets(e, "photo.deletePermanently", p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
  std::vector<PhotoId> ids = targets.value();
  // The ids are sorted ascending with duplicates dropped, whichever source the targets came from.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const Params params("photo.deletePermanently", p);
  const bool explicit_ids = params.has("ids") || params.has("id");
  const std::vector<PhotoId> view_before = e.view_photos();
  const std::optional<PhotoId> active_before = e.active;
  auto r = remove_photos(e, "Delete Permanently", ids);
  if (!r) return r;
  // Acting on the selection, the selection moves on as after "photo.delete".
  if (!explicit_ids) {
    // The active photo is put back to its value before removal, so moving on starts from the photo
    // that was active.
    e.active = active_before;
    move_on_after_edit(e, view_before, false);
  }
  return r;
}

// N of a copy named "Copy N"; numbers too long to count on are not counted.
std::optional<uint64_t> copy_number(std::string_view name) {
  constexpr std::string_view kPrefix = "Copy ";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(ch - '0');
  }
  return n;
}

// Each target gets a new catalog entry copied from it, with ids taken from next_photo. Each copy
// is placed in a stack right after its source, and all additions and stack edits are committed as
// one step. The reply lists the new ids in target order.
CommandResult<Json> photo_virtualCopy(Engine& e, const Json& p) {
  Params params("photo.virtualCopy", p);
  auto name = params.opt_text("name");
  if (!name) return name.error();
  auto targets = photo_targets(e, "photo.virtualCopy", p);
  if (!targets) return targets.error();
  if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();

  Catalog& c = e.catalog;
  uint64_t next_id = c.next_photo;
  // Per master: the highest N among its copies named "Copy N"; a new copy takes the next.
  std::map<PhotoId, uint64_t> copies;
  // Every photo is scanned, not only the targets, so numbering continues past all existing copies
  // of a master.
  for (const auto& [id, ph] : c.photos)
    if (ph.copy_of && ph.copy_name)
      if (auto n = copy_number(*ph.copy_name)) copies[*ph.copy_of] = std::max(copies[*ph.copy_of], *n);
  std::map<StackId, Stack> stacks_after;
  uint64_t next_stack = c.next_stack;
  std::vector<Change> changes;
  Json ids = Json::array();
  const std::string now = now_text();
  for (PhotoId target : targets.value()) {
    const Photo& src = *c.photo(target);
    // A copy of a copy is counted and linked under the original master, not under the copy it was
    // made from.
    const PhotoId master = src.copy_of.value_or(src.id);
    Photo copy = src;
    copy.id = next_id++;
    copy.copy_of = master;
    // The given name is used for every copy. Without a name, "Copy N" counts per master: if the
    // existing copies are "Copy 1" and "Copy 4", the next is "Copy 5", and a second target with
    // the same master gets "Copy 6".
    copy.copy_name = name.value() && !name.value()->empty() ? *name.value()
                                                              : "Copy " + std::to_string(++copies[master]);
    copy.imported = now;
    // A copy starts with no versions, no analysis and no history cursor. Its history holds one
    // step with the develop settings it inherited.
    copy.versions.clear();
    copy.history = {HistoryStep{"Virtual Copy", copy.develop}};
    copy.history_cursor.reset();
    copy.analysis.reset();
    changes.push_back(op::AddPhoto{copy});
    ids.push_back(copy.id);
    // Stack the copy right after the photo it was made from.
    const Stack* in = c.stack_of(src.id);
    Stack* pending = nullptr;
    // stacks_after holds the stacks already edited in this command. A later copy of the same
    // source therefore builds on the pending stack, not on the catalog's stack.
    for (auto& [sid, s] : stacks_after)
      if (std::find(s.photos.begin(), s.photos.end(), src.id) != s.photos.end()) pending = &s;
    if (!pending && in) pending = &(stacks_after[in->id] = *in);
    // With no existing stack, a new uncollapsed stack is made holding just the source, under the
    // next free stack id.
    if (!pending) pending = &(stacks_after[next_stack] = Stack{next_stack, {src.id}, false}), ++next_stack;
    auto pos = std::find(pending->photos.begin(), pending->photos.end(), src.id);
    // Each new copy goes right after its source. Two copies A then B of one source give [src, B,
    // A].
    pending->photos.insert(pos + 1, copy.id);
  }
  for (const auto& [sid, s] : stacks_after) {
    // Existing stacks are replaced in place, keeping their collapsed state, while new stacks are
    // added.
    if (c.stack(sid)) changes.push_back(op::SetStack{sid, s.photos, s.collapsed});
    else changes.push_back(op::AddStack{s});
  }
  if (auto ok = e.commit("Create Virtual Copy", std::move(changes)); !ok) return ok.error();
  return Json{{"ids", ids}};
}

}  // namespace

// The two sidecar entries come from sidecar_command; the other entries are the handlers above.
void add_photo_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"photo.virtualCopy", "Create Virtual Copy", "Cmd+'", "Photo", R"pm({ids?, name?} → {ids: [new photo ids]} — a new catalog entry sharing the original file, with independent settings; stacked with its original and named `name` or "Copy N")pm", available::photos_selected, photo_virtualCopy, kJournaled},
    sidecar_command("photo.saveMetadataToFile"),
    sidecar_command("photo.readMetadataFromFile"),
    {"photo.rate", "Set Rating", nullptr, "Photo>Set Rating", R"pm({rating: 0..5, ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_rate, kJournaled},
    {"photo.decreaseRating", "Decrease Rating", nullptr, "", R"pm({ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_decreaseRating, kJournaled},
    {"photo.increaseRating", "Increase Rating", nullptr, "", R"pm({ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_increaseRating, kJournaled},
    {"photo.flag", "Set Flag", nullptr, "Photo>Set Flag", R"pm({flag: pick|reject|none, ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_flag, kJournaled},
    {"photo.cycleFlag", "Cycle Flag", "`", "Photo>Set Flag", R"pm({ids?, advance?: bool} — each photo's own flag: unflagged -> pick -> reject -> unflagged; without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_cycleFlag, kJournaled},
    {"photo.increaseFlag", "Increase Flag Status", "Cmd+Up", "Photo>Set Flag", R"pm({ids?, advance?: bool} — reject -> unflagged -> pick (stops at pick); without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_increaseFlag, kJournaled},
    {"photo.decreaseFlag", "Decrease Flag Status", "Cmd+Down", "Photo>Set Flag", R"pm({ids?, advance?: bool} — pick -> unflagged -> reject (stops at reject); without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_decreaseFlag, kJournaled},
    {"photo.pick", "Flag as Pick", "P", "Photo>Set Flag", R"pm({ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_pick, kJournaled},
    {"photo.reject", "Flag as Reject", "X", "Photo>Set Flag", R"pm({ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_reject, kJournaled},
    {"photo.unflag", "Unflag", "U", "Photo>Set Flag", R"pm({ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_unflag, kJournaled},
    {"photo.label", "Set Color Label", nullptr, "Photo>Set Color Label", R"pm({label: red|yellow|green|blue|purple|none, ids?, advance?: bool} — without `ids`, the selection moves on when this takes the active photo out of the view)pm", available::photos_selected, photo_label, kJournaled},
    {"photo.delete", "Delete Photo", "Delete", "Photo", R"pm({ids?} — moves to Recently Deleted)pm", available::photos_selected, photo_delete, kJournaled},
    {"photo.restore", "Restore", nullptr, "Photo", R"pm({ids?})pm", available::photos_selected, photo_restore, kJournaled},
    {"photo.deletePermanently", "Delete Permanently", nullptr, "Photo", R"pm({ids?})pm", available::photos_selected, photo_deletePermanently, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
