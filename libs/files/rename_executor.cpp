/*
 * Runs a batch of file-and-sidecar moves in four stages. It flattens the items into elements,
 * parks each element whose target exists under a temporary name, moves every element to its
 * target, then syncs every folder touched. A failing stage stops the run, and the steps recorded
 * so far are undone in reverse order. Each successful move is recorded in done_, which both
 * roll_back and report read; steps refer to elements by index, so elements_ must not change after
 * prepare. The free functions read a finished report to list stuck files or to build the moves
 * that undo renamed items.
 */
#include "files/rename_executor.h"

#include <set>

namespace pm::files {

namespace {

constexpr int kTemporaryNameTries = 1000;

// A file or a sidecar of one item, with where it is now.
struct Element {
  size_t item = 0;
  size_t slot = 0;  // 0: the file; 1…: its sidecars
  Move move;
  std::string at;
  // Only sidecars are stat'ed; a missing one takes part in no stage and is reported with no
  // location.
  bool exists = true;
  bool across = false;  // on another volume: copied, checked, then removed
  // Set when the element was parked because its target existed before the batch moved anything.
  std::string temporary;
  // Set once undoing one of this element's steps fails; its remaining steps are then skipped.
  bool stuck = false;
};

struct Step {
  size_t element = 0;
  std::string from;
  std::string to;
  bool across = false;
};

std::string folder_of(const std::string& path) {
  std::string folder(parent_of(path));
  return folder.empty() ? "." : folder;
}

class Executor {
 public:
  Executor(FileSystem& fs, const std::vector<RenameItem>& items, uint64_t process_number)
      : fs_(fs), items_(items), process_number_(process_number) {}

  RenameReport run() {
    // && stops at the first false stage, so roll_back sees only the steps done up to that point.
    if (prepare() && to_temporary_names() && to_new_names() && sync_folders()) return report();
    roll_back();
    return report();
  }

 private:
  bool failed(const Element& e, const std::string& why) {
    // Only the first failure is recorded here; roll_back appends to it.
    error_ = "rename " + e.move.from + " → " + e.move.to + ": " + why;
    return false;
  }

  bool prepare() {
    for (size_t i = 0; i < items_.size(); ++i) {
      const RenameItem& item = items_[i];
      Element file;
      file.item = i;
      file.move = item.file;
      file.at = item.file.from;
      elements_.push_back(file);
      for (size_t s = 0; s < item.sidecars.size(); ++s) {
        Element sidecar;
        sidecar.item = i;
        sidecar.slot = s + 1;
        sidecar.move = item.sidecars[s];
        sidecar.at = sidecar.move.from;
        // The main file is not stat'ed and is taken as present; a missing sidecar is only marked.
        auto info = fs_.stat(sidecar.move.from);
        if (!info) return failed(sidecar, info.error().text);
        sidecar.exists = info->has_value();
        elements_.push_back(sidecar);
      }
    }
    return true;
  }

  // An element already at its target, or a missing sidecar, never moves.
  bool active(const Element& e) const { return e.exists && e.move.from != e.move.to; }

  bool move(Element& e, const std::string& to, bool across) {
    Status s = across ? fs_.copy_across(e.at, to) : fs_.rename(e.at, to);
    if (!s) return failed(e, s.error().text);
    // The index comes from the element's address in elements_, which stays valid because the
    // vector is complete before any move.
    done_.push_back(Step{size_t(&e - elements_.data()), e.at, to, across});
    e.at = to;
    return true;
  }

  // A target that exists now is held by a file that moves later (a swap, a
  // cycle, the same name in other letter case), or by a stranger, in which
  // case the move to it fails and nothing is overwritten.
  bool to_temporary_names() {
    for (Element& e : elements_) {
      if (!active(e)) continue;
      // Whether to copy is decided from the folders of the original paths, before any parking.
      auto same = fs_.same_volume(folder_of(e.move.from), folder_of(e.move.to));
      if (!same) return failed(e, same.error().text);
      e.across = !*same;
      auto target = fs_.stat(e.move.to);
      if (!target) return failed(e, target.error().text);
      if (!*target) continue;
      auto name = free_temporary_name(e.move.from);
      if (!name) return failed(e, name.error().text);
      e.temporary = *name;
      // The temporary name lies beside the source, so parking is a plain rename and never a copy.
      if (!move(e, e.temporary, false)) return false;
    }
    return true;
  }

  Result<std::string> free_temporary_name(const std::string& path) {
    for (int counter = 0; counter < kTemporaryNameTries; ++counter) {
      std::string name = temporary_name(path, process_number_, counter);
      auto info = fs_.stat(name);
      if (!info) return info.error();
      if (!*info) return name;
    }
    return fail("no free temporary name beside " + path);
  }

  // Targets that were free first, so that the files parked under temporary
  // names find theirs vacated.
  bool to_new_names() {
    // Example: swapping a.jpg and b.jpg finds both targets taken, so both are parked; the first
    // pass moves nothing, and the second moves each file from its temporary name to the target now
    // vacated.
    for (bool parked : {false, true}) {
      for (Element& e : elements_) {
        if (active(e) && e.temporary.empty() != parked && !move(e, e.move.to, e.across)) return false;
      }
    }
    return true;
  }

  // Renames reach the disk only when their folders are flushed.
  bool sync_folders() {
    std::set<std::string> synced;
    for (const Step& step : done_) {
      Element& e = elements_[step.element];
      // Both the source and the target folder of every step are synced, each distinct folder only
      // once.
      for (const std::string& folder : {folder_of(step.from), folder_of(step.to)}) {
        if (!synced.insert(folder).second) continue;
        if (Status s = fs_.sync(folder); !s) return failed(e, s.error().text);
      }
    }
    return true;
  }

  // Undoing the steps in reverse order finds each old path vacated again; a
  // file that cannot go back stays where it is, and its earlier steps with it.
  void roll_back() {
    for (auto step = done_.rbegin(); step != done_.rend(); ++step) {
      Element& e = elements_[step->element];
      if (e.stuck) continue;
      // A copied step is undone by copying back, a renamed one by renaming back.
      Status s = step->across ? fs_.copy_across(step->to, step->from) : fs_.rename(step->to, step->from);
      if (s) {
        e.at = step->from;
        continue;
      }
      e.stuck = true;
      // The element stays where it is, and `at` keeps that place for the report.
      error_ += "; " + e.at + " could not be moved back to " + e.move.from + ": " + s.error().text;
    }
  }

  RenameReport report() const {
    RenameReport out;
    out.error = error_;
    for (const RenameItem& item : items_) {
      // Every item starts as unchanged at its old path; sidecars that never existed keep no
      // location.
      out.items.push_back(ItemReport{ItemState::unchanged, item.file.from, {}});
      out.items.back().sidecars_at.resize(item.sidecars.size());
    }
    std::set<size_t> touched;
    for (const Step& step : done_) touched.insert(step.element);
    for (size_t k = 0; k < elements_.size(); ++k) {
      const Element& e = elements_[k];
      ItemReport& item = out.items[e.item];
      if (e.slot > 0) {
        if (e.exists) item.sidecars_at[e.slot - 1] = e.at;
        continue;
      }
      item.file_at = e.at;
      if (!touched.count(k)) continue;
      if (e.at == e.move.from) {
        item.state = ItemState::moved_back;
      } else {
        // A moved file away from its old path counts as renamed when the run succeeded, and as
        // stuck after an error, because roll_back could not return it.
        item.state = error_.empty() ? ItemState::renamed : ItemState::stuck;
      }
    }
    return out;
  }

  FileSystem& fs_;
  const std::vector<RenameItem>& items_;
  uint64_t process_number_;
  std::vector<Element> elements_;
  std::vector<Step> done_;
  std::string error_;
};

}  // namespace

size_t RenameReport::stuck() const {
  size_t n = 0;
  for (const ItemReport& item : items) n += item.state == ItemState::stuck;
  return n;
}

RenameReport execute_renames(FileSystem& fs, const std::vector<RenameItem>& items, uint64_t process_number) {
  return Executor(fs, items, process_number).run();
}

std::vector<Move> stuck_files(const std::vector<RenameItem>& items, const RenameReport& report) {
  std::vector<Move> stuck;
  // The loop stops at the shorter of the two lists, so a report of another length yields fewer
  // moves.
  for (size_t i = 0; i < items.size() && i < report.items.size(); ++i) {
    if (report.items[i].state == ItemState::stuck) stuck.push_back(Move{items[i].file.from, report.items[i].file_at});
  }
  return stuck;
}

std::vector<RenameItem> moves_back(const std::vector<RenameItem>& items, const RenameReport& report) {
  std::vector<RenameItem> back;
  for (size_t i = 0; i < items.size() && i < report.items.size(); ++i) {
    const ItemReport& done = report.items[i];
    if (done.state != ItemState::renamed) continue;
    // The undo takes the file from where it ended back to its old path; sidecars without a
    // location, because they never existed, are skipped.
    RenameItem item{{done.file_at, items[i].file.from}, {}};
    for (size_t s = 0; s < items[i].sidecars.size() && s < done.sidecars_at.size(); ++s) {
      if (done.sidecars_at[s]) item.sidecars.push_back(Move{*done.sidecars_at[s], items[i].sidecars[s].from});
    }
    back.push_back(std::move(item));
  }
  return back;
}

std::string temporary_name(const std::string& path, uint64_t process_number, int counter) {
  return join(parent_of(path), "." + std::string(name_of(path)) + ".pm-partial-" + std::to_string(process_number) +
                                   "-" + std::to_string(counter));
}

}  // namespace pm::files
