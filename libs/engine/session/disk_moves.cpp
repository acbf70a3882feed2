#include "engine/session/disk_moves.h"

#include "base/clock.h"
#include "engine/session/engine.h"

namespace pm {

uint64_t temporary_name_number() {
  // Taken once from the clock's milliseconds modulo 100000, then fixed for the rest of the
  // process.
  static const uint64_t number = uint64_t(now_ms() % 100000);
  return number;
}

std::optional<std::string> files_reachable(const Engine& e) {
  // An absent file system makes file commands unavailable, with this reason.
  if (!e.file_system) return std::string("no access to the photos' files in this session");
  return std::nullopt;
}

size_t relink_moved(const Engine& e, const std::vector<files::RenameItem>& items, const files::RenameReport& report,
                    std::vector<Change>& changes) {
  size_t relinked = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const files::ItemReport& r = report.items[i];
    // report.items is read in step with items; only renamed or stuck items left their file at a
    // new place.
    if (r.state != files::ItemState::renamed && r.state != files::ItemState::stuck) continue;
    for (const auto& [id, photo] : e.catalog.photos) {
      // Every photo pointing at the old path is relinked, so one file shared by several photos
      // counts once per photo.
      if (photo.source.type != Source::Type::file || photo.source.path != items[i].file.from) continue;
      Source source = photo.source;
      source.path = r.file_at;
      changes.push_back(op::SetFile{id, std::string(files::name_of(r.file_at)), source});
      ++relinked;
    }
  }
  return relinked;
}

CommandResult<void> commit_moves(Engine& e, const std::string& label, std::vector<Change> changes,
                                 const std::vector<files::RenameItem>& items, const files::RenameReport& report,
                                 std::string_view files) {
  // The reverse moves are taken from the report, so they match what actually moved.
  const std::vector<files::RenameItem> back = files::moves_back(items, report);
  if (auto committed = e.commit(label, std::move(changes), back); !committed) {
    // The refused commit changed nothing, so the files go back to where the catalog still expects
    // them.
    const files::RenameReport undone = files::execute_renames(*e.file_system, back, temporary_name_number());
    std::string text = committed.error().text();
    if (!undone.ok()) text += "; the " + std::string(files) + " could not all be moved back: " + undone.error;
    return CommandError::failed(text);
  }
  return {};
}

}  // namespace pm
