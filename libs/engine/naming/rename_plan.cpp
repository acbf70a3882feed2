/*
 * Builds a rename plan in three passes. The first collects each photo's NamingFacts and folder and
 * notes the names that the plan's own files will leave. The second lists each such folder through
 * list_folder and keeps the other names, case-folded, in a FolderNames. The third expands the
 * template with sequence number start+i, skips names taken on disk or by earlier rows with "-1",
 * "-2"… suffixes, and gives a photo whose file is already in the plan a copy of that file's row.
 */
#include "engine/naming/rename_plan.h"

#include <map>
#include <set>

#include "base/text.h"
#include "engine/naming/file_name_template.h"

namespace pm {
namespace {

// The names taken in one folder, letter case folded: by files outside the
// plan, and by the plan's earlier rows.
struct FolderNames {
  std::set<std::string> on_disk, by_rows;
  bool taken(const std::string& name) const {
    const std::string folded = to_lower(name);
    // Names are compared case-folded, so "IMG.jpg" and "img.JPG" collide.
    return on_disk.count(folded) || by_rows.count(folded);
  }
};

std::string with_suffix(std::string_view name, uint64_t n) {
  const std::string_view stem = name_stem(name);
  const std::string_view rest = name.substr(stem.size());
  // The suffix goes before the extension: ("trip.jpg", 2) gives "trip-2.jpg", and "trip" gives
  // "trip-2".
  return std::string(stem) + "-" + std::to_string(n) + std::string(rest);
}

}  // namespace

bool sequence_fits(uint64_t start, size_t count) {
  // This tests start+count-1 <= UINT32_MAX without overflow: start UINT32_MAX fits one number but
  // not two, and a count of 0 fits any start up to UINT32_MAX.
  return start <= UINT32_MAX && (count == 0 || count - 1 <= UINT32_MAX - start);
}

Json to_json(const RenamePlan& row) {
  Json j{{"id", row.id}, {"from", row.from}, {"to", row.to}};
  // build_rename_plan never sets the paths, so its rows serialize with id, from and to only.
  if (row.from_path) j["from_path"] = *row.from_path;
  if (row.to_path) j["to_path"] = *row.to_path;
  return j;
}

Result<std::vector<RenamePlan>> build_rename_plan(const std::vector<const Photo*>& photos, std::string_view tmpl,
                                                  uint64_t start, const ListFolder& list_folder) {
  if (!sequence_fits(start, photos.size())) return fail("start out of range");

  struct File {
    NamingFacts facts;
    std::string folder;
    bool on_disk;
  };
  std::vector<File> files;
  files.reserve(photos.size());
  // The plan's own files leave their names, so those names don't block anyone.
  std::map<std::string, std::set<std::string>> leaving;
  for (const Photo* p : photos) {
    File f{naming_facts(*p), "", p->source.type == Source::Type::file && !p->source.path.empty()};
    if (f.on_disk) {
      const size_t slash = p->source.path.find_last_of('/');
      f.folder = slash == std::string::npos ? "" : p->source.path.substr(0, slash);
      leaving[f.folder].insert(f.facts.file_name);
    }
    files.push_back(std::move(f));
  }

  std::map<std::string, FolderNames> folders;
  for (const auto& [folder, names] : leaving) {
    // Without a list_folder, only the plan's own rows can take names.
    auto listed = list_folder ? list_folder(folder) : Result<std::vector<std::string>>(std::vector<std::string>{});
    if (!listed) return listed.error();
    FolderNames& fn = folders[folder];
    for (const std::string& name : listed.value())
      if (!names.count(name)) fn.on_disk.insert(to_lower(name));
  }

  std::vector<RenamePlan> rows;
  std::map<std::string, size_t> row_of_path;  // a file already planned, by its path
  for (size_t i = 0; i < photos.size(); ++i) {
    const Photo& p = *photos[i];
    const File& f = files[i];
    if (f.on_disk) {
      // A repeat of a path copies the earlier row with its own id; i still advances, so its
      // sequence number goes unused.
      if (auto it = row_of_path.find(p.source.path); it != row_of_path.end()) {
        RenamePlan row = rows[it->second];
        row.id = p.id;
        rows.push_back(std::move(row));
        continue;
      }
      row_of_path[p.source.path] = rows.size();
    }
    const std::string wanted = expand_file_name(tmpl, f.facts, static_cast<uint32_t>(start + i));
    // Photos without a file share the "" folder, which never has names from disk.
    FolderNames& fn = folders[f.folder];
    std::string name = wanted;
    // A file that keeps its exact name overwrites nothing, whatever names
    // differing only in case a case-sensitive folder holds beside it.
    const bool keeps = wanted == f.facts.file_name && !fn.by_rows.count(to_lower(wanted));
    // Every suffix is built from the wanted name, so the tries run "a-1", "a-2", never "a-1-1".
    for (uint64_t n = 1; !keeps && fn.taken(name); ++n) name = with_suffix(wanted, n);
    // Recorded even when the file keeps its name, so later rows steer clear of it.
    fn.by_rows.insert(to_lower(name));
    rows.push_back(RenamePlan{p.id, f.facts.file_name, name, std::nullopt, std::nullopt, f.folder});
  }
  return rows;
}

}  // namespace pm
