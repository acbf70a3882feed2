// Automatic stacking by capture time.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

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

// A stack to make: its photos, and the stacks it takes the place of.
struct MergedStack {
  std::vector<PhotoId> photos;
  std::set<StackId> old;
};

// As grouping does, a group takes in the stacks its photos are already in (so a
// virtual copy outside the group stays with its master), and groups that share
// a stack become one: the groups' photos in capture order, then the other
// photos of those stacks in their order.
std::vector<MergedStack> merge_with_stacks(const Engine& e, const std::vector<std::vector<PhotoId>>& groups) {
  std::vector<std::optional<MergedStack>> merged;
  std::map<StackId, size_t> owner;
  for (const auto& g : groups) {
    std::set<size_t> touched;
    for (PhotoId id : g)
      if (const Stack* s = e.catalog.stack_of(id); s && owner.count(s->id)) touched.insert(owner[s->id]);
    size_t into = merged.size();
    if (touched.empty()) {
      merged.emplace_back(MergedStack{});
    } else {
      into = *touched.begin();
      for (size_t other : touched) {
        if (other == into) continue;
        merged[into]->photos.insert(merged[into]->photos.end(), merged[other]->photos.begin(),
                                    merged[other]->photos.end());
        merged[into]->old.insert(merged[other]->old.begin(), merged[other]->old.end());
        merged[other].reset();
      }
    }
    MergedStack& m = *merged[into];
    m.photos.insert(m.photos.end(), g.begin(), g.end());
    for (PhotoId id : g)
      if (const Stack* s = e.catalog.stack_of(id)) m.old.insert(s->id);
    for (StackId id : m.old) owner[id] = into;
  }
  std::vector<MergedStack> out;
  for (auto& m : merged) {
    if (!m) continue;
    std::unordered_set<PhotoId> in(m->photos.begin(), m->photos.end());
    for (StackId id : m->old)
      for (PhotoId member : e.catalog.stack(id)->photos)
        if (in.insert(member).second) m->photos.push_back(member);
    out.push_back(std::move(*m));
  }
  return out;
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

  std::vector<Change> changes;
  StackId next = e.catalog.next_stack;
  for (const auto& m : merge_with_stacks(e, groups)) {
    // A group that is a stack already stays as it is.
    if (m.old.size() == 1 && e.catalog.stack(*m.old.begin())->photos.size() == m.photos.size()) continue;
    for (StackId id : m.old) changes.push_back(op::RemoveStack{id});
    changes.push_back(op::AddStack{Stack{next++, m.photos, true}});
  }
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
