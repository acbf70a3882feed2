// Automatic stacking by capture time.
#include <algorithm>
#include <map>

#include "engine/commands/command.h"
#include "engine/commands/params.h"
#include "engine/naming/capture_clock.h"
#include "engine/session/selection.h"

namespace pm {
namespace {

constexpr double kDefaultGap = 60;

// A negative or non-number gap counts as 0.
double gap_of(const Json& p) {
  const Json* g = member(p, "gap");
  if (!g) return kDefaultGap;
  if (!g->is_number()) return 0;
  const double v = g->get<double>();
  return v > 0 ? v : 0;
}

// Groups of consecutive captures at most `gap` seconds apart, each of two or
// more photos, in capture order.
std::vector<std::vector<PhotoId>> capture_groups(const Engine& e, const std::vector<PhotoId>& ids, double gap) {
  std::vector<std::pair<int64_t, PhotoId>> timed;
  for (PhotoId id : ids) {
    const Photo* p = e.catalog.photo(id);
    if (!p || !p->captured) continue;
    if (auto t = read_clock_time(*p->captured)) timed.emplace_back(seconds_since_1970(*t), id);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<PhotoId>> groups;
  std::vector<PhotoId> current;
  for (size_t i = 0; i < timed.size(); ++i) {
    if (i > 0 && static_cast<double>(timed[i].first - timed[i - 1].first) > gap) {
      if (current.size() >= 2) groups.push_back(std::move(current));
      current.clear();
    }
    current.push_back(timed[i].second);
  }
  if (current.size() >= 2) groups.push_back(std::move(current));
  return groups;
}

// The photos in view, with the photos a collapsed stack folds under its top.
std::vector<PhotoId> view_with_stacks(const Engine& e) {
  std::vector<PhotoId> out;
  for (PhotoId id : e.view_photos()) {
    const Stack* s = e.catalog.stack_of(id);
    if (s && s->collapsed && s->photos.front() == id) out.insert(out.end(), s->photos.begin(), s->photos.end());
    else out.push_back(id);
  }
  return out;
}

CommandResult<Json> stack_auto(Engine& e, const Json& p) {
  Params params("stack.auto", p);
  auto preview = params.opt_bool("preview");
  if (!preview) return preview.error();
  std::vector<PhotoId> ids;
  if (params.has("ids")) {
    auto targets = photo_targets(e, "stack.auto", p);
    if (!targets) return targets.error();
    if (auto ok = require_photos(e, targets.value()); !ok) return ok.error();
    ids = std::move(targets.value());
  } else if (e.selection.size() >= 2) {
    ids = e.selection;
  } else {
    ids = view_with_stacks(e);
  }
  const auto groups = capture_groups(e, ids, gap_of(p));
  size_t photos = 0;
  for (const auto& g : groups) photos += g.size();
  const Json reply{{"stacks", groups.size()}, {"photos", photos}};
  if (preview.value().value_or(false)) return reply;

  // Photos already stacked leave their stacks for the new ones; a group that
  // is a stack already stays as it is.
  std::map<StackId, Stack> left;
  std::vector<Change> adds;
  StackId next = e.catalog.next_stack;
  for (const auto& g : groups) {
    const Stack* s = e.catalog.stack_of(g.front());
    const bool same = s && s->photos.size() == g.size() &&
                      std::all_of(g.begin(), g.end(), [&](PhotoId id) { return e.catalog.stack_of(id) == s; });
    if (same) continue;
    for (PhotoId id : g)
      if (const Stack* old = e.catalog.stack_of(id)) {
        Stack& after = left.try_emplace(old->id, *old).first->second;
        std::erase(after.photos, id);
      }
    adds.push_back(op::AddStack{Stack{next++, g, true}});
  }
  std::vector<Change> changes;
  for (const auto& [id, s] : left) {
    if (s.photos.size() < 2) changes.push_back(op::RemoveStack{id});
    else changes.push_back(op::SetStack{id, s.photos, s.collapsed});
  }
  changes.insert(changes.end(), adds.begin(), adds.end());
  if (auto ok = e.commit("Auto-Stack", std::move(changes)); !ok) return ok.error();
  return reply;
}

}  // namespace

void add_organize_commands(std::vector<CommandSpec>& out) {
  const CommandSpec rows[] = {
    {"stack.auto", "Auto-Stack by Capture Time", nullptr, "", R"pm({gap?: seconds between consecutive captures (default 60), ids? (default: the selection if several photos, else the current view), preview?: bool} → {stacks, photos})pm", available::always, stack_auto, kJournaled},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

}  // namespace pm
