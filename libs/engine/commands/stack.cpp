// Stacks: grouping, ungrouping, the order inside a stack, collapsing.
#include <algorithm>
#include <set>

#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

// A stack as it will be after an edit: fewer than two photos means no stack.
void put_stack(std::vector<Change>& changes, const Stack& before, std::vector<PhotoId> photos, bool collapsed) {
  // When the list and the collapsed state both equal the old ones, nothing is pushed, so commands
  // that walk many stacks record only real edits. Example: removing one photo from [3,4] leaves
  // [4], and the stack is removed.
  if (photos.size() < 2) changes.push_back(op::RemoveStack{before.id});
  else if (photos != before.photos || collapsed != before.collapsed)
    changes.push_back(op::SetStack{before.id, std::move(photos), collapsed});
}

// Resolves the targets through photo_targets and then checks them with require_photos. Either
// failure is returned unchanged.
CommandResult<std::vector<PhotoId>> targets_of(const Engine& e, const char* command, const Json& p) {
  auto t = photo_targets(e, command, p);
  if (!t) return t.error();
  if (auto ok = require_photos(e, t.value()); !ok) return ok.error();
  return t;
}

// The stacks of the target photos, each once, in target order.
std::vector<const Stack*> stacks_of(const Engine& e, const std::vector<PhotoId>& ids) {
  // A linear find keeps each stack once. Photos in no stack are skipped, so the result is empty
  // when no target is stacked.
  std::vector<const Stack*> out;
  for (PhotoId id : ids)
    if (const Stack* s = e.catalog.stack_of(id); s && std::find(out.begin(), out.end(), s) == out.end())
      out.push_back(s);
  return out;
}

// Gathers the targets in target order, then the members of every stack they are already in,
// dropping duplicates. All those stacks are removed in the same commit as the new stack is added,
// which merges them. Example: targets [5,9], with 9 in stack [9,2,7], gives photos [5,9,2,7] and
// one RemoveStack.
CommandResult<Json> stack_group(Engine& e, const Json& p) {
  Params params("stack.group", p);
  auto targets = targets_of(e, "stack.group", p);
  if (!targets) return targets.error();
  auto top = params.opt_id("top");
  if (!top) return top.error();
  auto collapsed = params.opt_bool("collapsed");
  if (!collapsed) return collapsed.error();

  std::vector<PhotoId> photos;
  auto add = [&](PhotoId id) {
    if (std::find(photos.begin(), photos.end(), id) == photos.end()) photos.push_back(id);
  };
  for (PhotoId id : targets.value()) add(id);
  std::vector<Change> changes;
  for (const Stack* s : stacks_of(e, targets.value())) {
    for (PhotoId id : s->photos) add(id);
    changes.push_back(op::RemoveStack{s->id});
  }
  // The count is taken after merging. A single photo outside any stack, or one photo named twice,
  // fails here.
  if (photos.size() < 2) return CommandError::failed("a stack needs at least two photos");
  // The top defaults to the active photo. An explicit `top` outside the photos is invalid. A
  // default active photo that is not among them is ignored, and the gathered order stays.
  std::optional<PhotoId> head = top.value() ? top.value() : e.active;
  if (top.value() && std::find(photos.begin(), photos.end(), *top.value()) == photos.end())
    return params.invalid("`top` must be one of the photos");
  // Moves the head to the front. Example: [5,9,2,7] with head 2 becomes [2,5,9,7].
  if (head && std::find(photos.begin(), photos.end(), *head) != photos.end()) {
    photos.erase(std::find(photos.begin(), photos.end(), *head));
    photos.insert(photos.begin(), *head);
  }
  // Collapsed unless told otherwise. The id is next_stack as read before the commit, and the reply
  // returns it.
  Stack s{e.catalog.next_stack, photos, collapsed.value().value_or(true)};
  changes.push_back(op::AddStack{s});
  if (auto ok = e.commit("Group into Stack", std::move(changes)); !ok) return ok.error();
  return Json{{"stack", s.id}, {"photos", s.photos}};
}

// Removes every stack any target belongs to. "ungrouped" counts stacks, not photos. With no
// stacked target it is 0 and an empty change list is committed.
CommandResult<Json> stack_ungroup(Engine& e, const Json& p) {
  auto targets = targets_of(e, "stack.ungroup", p);
  if (!targets) return targets.error();
  std::vector<Change> changes;
  for (const Stack* s : stacks_of(e, targets.value())) changes.push_back(op::RemoveStack{s->id});
  const size_t n = changes.size();
  if (auto ok = e.commit("Ungroup Stack", std::move(changes)); !ok) return ok.error();
  return Json{{"ungrouped", n}};
}

// Takes only the targets out of their stacks. "removed" counts photos. A stack left with fewer
// than two photos is dissolved by put_stack. Example: target 3 in [3,4] gives removed 1 and the
// stack removed.
CommandResult<Json> stack_remove(Engine& e, const Json& p) {
  auto targets = targets_of(e, "stack.remove", p);
  if (!targets) return targets.error();
  std::vector<Change> changes;
  size_t removed = 0;
  for (const Stack* s : stacks_of(e, targets.value())) {
    std::vector<PhotoId> photos = s->photos;
    removed += std::erase_if(photos, [&](PhotoId id) {
      return std::find(targets.value().begin(), targets.value().end(), id) != targets.value().end();
    });
    put_stack(changes, *s, std::move(photos), s->collapsed);
  }
  if (auto ok = e.commit("Remove from Stack", std::move(changes)); !ok) return ok.error();
  return Json{{"removed", removed}};
}

// One photo of a stack for the single-photo stack commands.
CommandResult<std::pair<PhotoId, const Stack*>> stacked_photo(const Engine& e, const char* command, const Json& p) {
  // The active target must be a catalog photo (else not_found) and must be in a stack (else
  // failed).
  auto id = active_target(e, command, p);
  if (!id) return id.error();
  if (!e.catalog.photo(id.value()))
    return CommandError::of(CommandError::Kind::not_found, "no photo " + std::to_string(id.value()));
  const Stack* s = e.catalog.stack_of(id.value());
  if (!s) return CommandError::failed("photo " + std::to_string(id.value()) + " is not in a stack");
  return std::make_pair(id.value(), s);
}

// `where` is 0 for the top and -1/+1 for one place up or down. `to` is clamped into the list, so
// moving the first photo up or the last down puts it back where it was. put_stack then adds no
// change. Example: [a,b,c] with b and +1 gives pos 1, to 2, and [a,c,b].
CommandResult<Json> move_in_stack(Engine& e, const char* command, const char* label, const Json& p, int where) {
  auto sp = stacked_photo(e, command, p);
  if (!sp) return sp.error();
  auto [id, s] = sp.value();
  std::vector<PhotoId> photos = s->photos;
  auto pos = std::find(photos.begin(), photos.end(), id) - photos.begin();
  long to = where == 0 ? 0 : pos + where;
  // The list holds at least the photo itself, so size()-1 is never negative.
  to = std::clamp<long>(to, 0, static_cast<long>(photos.size()) - 1);
  // Erasing first leaves size()-1 photos. Inserting at `to` (at most size()-1 of the old list)
  // therefore lands at most at the end.
  photos.erase(photos.begin() + pos);
  photos.insert(photos.begin() + to, id);
  std::vector<Change> changes;
  put_stack(changes, *s, photos, s->collapsed);
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  return Json{{"stack", s->id}, {"photos", photos}};
}

CommandResult<Json> stack_setTop(Engine& e, const Json& p) {
  return move_in_stack(e, "stack.setTop", "Set as Top of Stack", p, 0);
}
CommandResult<Json> stack_moveUp(Engine& e, const Json& p) {
  return move_in_stack(e, "stack.moveUp", "Move Up in Stack", p, -1);
}
CommandResult<Json> stack_moveDown(Engine& e, const Json& p) {
  return move_in_stack(e, "stack.moveDown", "Move Down in Stack", p, 1);
}

// The chosen photo and all after it leave. The front part keeps the original stack id, or is
// removed if fewer than two photos remain. Example: [a,b,c,d] split at c keeps [a,b] and makes
// [c,d] a new stack. Split at d, the tail [d] forms no stack and the reply's "stack" is null.
CommandResult<Json> stack_split(Engine& e, const Json& p) {
  auto sp = stacked_photo(e, "stack.split", p);
  if (!sp) return sp.error();
  auto [id, s] = sp.value();
  auto pos = std::find(s->photos.begin(), s->photos.end(), id);
  // At the top the front part would be empty, so nothing would be split off.
  if (pos == s->photos.begin()) return CommandError::failed("the top of a stack starts it already");
  std::vector<PhotoId> head(s->photos.begin(), pos), tail(pos, s->photos.end());
  std::vector<Change> changes;
  // The tail first leaves the stack, then forms a stack of its own.
  put_stack(changes, *s, head, s->collapsed);
  // Taken from next_stack as stack_group does. It is reported only when the tail actually forms a
  // stack.
  StackId new_id = e.catalog.next_stack;
  if (tail.size() >= 2) changes.push_back(op::AddStack{Stack{new_id, tail, s->collapsed}});
  if (auto ok = e.commit("Split Stack", std::move(changes)); !ok) return ok.error();
  return Json{{"stack", tail.size() >= 2 ? Json(new_id) : Json(nullptr)}, {"photos", tail}};
}

// With `collapsed` given, every stack is set to it. Without it, each stack flips its own state.
// Stacks already in the wanted state add no change, and "changed" counts only the stacks that did
// change.
CommandResult<Json> stack_toggle(Engine& e, const Json& p) {
  Params params("stack.toggle", p);
  auto targets = targets_of(e, "stack.toggle", p);
  if (!targets) return targets.error();
  auto collapsed = params.opt_bool("collapsed");
  if (!collapsed) return collapsed.error();
  std::vector<Change> changes;
  for (const Stack* s : stacks_of(e, targets.value()))
    put_stack(changes, *s, s->photos, collapsed.value().value_or(!s->collapsed));
  const size_t n = changes.size();
  if (auto ok = e.commit("Expand/Collapse Stack", std::move(changes)); !ok) return ok.error();
  return Json{{"changed", n}};
}

// Walks every stack in the catalog, not only the selected ones. A stack already in the wanted
// state adds no change, so "changed" is 0 when all match.
CommandResult<Json> set_all(Engine& e, const char* label, bool collapsed) {
  std::vector<Change> changes;
  for (const auto& [id, s] : e.catalog.stacks) put_stack(changes, s, s.photos, collapsed);
  const size_t n = changes.size();
  if (auto ok = e.commit(label, std::move(changes)); !ok) return ok.error();
  return Json{{"changed", n}};
}

CommandResult<Json> stack_expandAll(Engine& e, const Json&) { return set_all(e, "Expand All Stacks", false); }
CommandResult<Json> stack_collapseAll(Engine& e, const Json&) { return set_all(e, "Collapse All Stacks", true); }

}  // namespace

// Appends the stack command rows. stack.toggle is the only one registered with
// kHandlerChecksTargets; the rest are kJournaled.
void add_stack_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"stack.group", "Group into Stack", "Cmd+G", "Photo>Stack", R"pm({ids?, top?: photoId (default: the active photo), collapsed?: bool (default true)} — stacks the photos are already in are merged)pm", available::photos_selected, stack_group, kJournaled},
    {"stack.ungroup", "Ungroup Stack", "Cmd+Shift+G", "Photo>Stack", R"pm({ids?})pm", available::stacked_selected, stack_ungroup, kJournaled},
    {"stack.remove", "Remove from Stack", nullptr, "Photo>Stack", R"pm({ids?})pm", available::stacked_selected, stack_remove, kJournaled},
    {"stack.setTop", "Set as Top of Stack", "Shift+S", "Photo>Stack", R"pm({id?} (default: the active photo))pm", available::stacked_selected, stack_setTop, kJournaled},
    {"stack.moveUp", "Move Up in Stack", nullptr, "Photo>Stack", R"pm({id?} — one place towards the top)pm", available::stacked_selected, stack_moveUp, kJournaled},
    {"stack.moveDown", "Move Down in Stack", nullptr, "Photo>Stack", R"pm({id?} — one place away from the top)pm", available::stacked_selected, stack_moveDown, kJournaled},
    {"stack.split", "Split Stack", nullptr, "Photo>Stack", R"pm({id?} — this photo and the ones after it become their own stack)pm", available::stacked_selected, stack_split, kJournaled},
    {"stack.toggle", "Expand/Collapse Stack", "S", "Photo>Stack", R"pm({ids?, collapsed?: bool} — the stacks of the named photos (else of the selection))pm", available::stacked_selected, stack_toggle, kHandlerChecksTargets},
    {"stack.expandAll", "Expand All Stacks", nullptr, "View>Stacks", R"pm({})pm", available::stacks_exist, stack_expandAll, kJournaled},
    {"stack.collapseAll", "Collapse All Stacks", nullptr, "View>Stacks", R"pm({})pm", available::stacks_exist, stack_collapseAll, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
