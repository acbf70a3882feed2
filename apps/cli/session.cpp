#include "apps/cli/session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "apps/cli/file_io.h"
#include "base/clock.h"

#include "engine/demo/demo.h"
#include "engine/library/library.h"
#include "files/real_file_system.h"
#include "store/folder_store.h"

namespace pm::cli {
namespace {

class MemorySession : public Session {
 public:
  Status close(Engine&) override { return {}; }
};

class LibrarySession : public Session {
 public:
  Status close(Engine& engine) override { return close_library(engine); }
};

// The command line runs as its user: originals and the files commands are
// asked to read or write are plain files.
void give_file_access(Engine& engine) {
  engine.read_outside_file = [](const std::string& path) -> Result<std::string> {
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    return std::string(bytes->begin(), bytes->end());
  };
  engine.write_outside_file = [](const std::string& path, std::string_view bytes) -> Status {
    return write_file(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  static files::RealFileSystem disk;
  engine.file_system = &disk;
  engine.absolute_path = [](const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
  };
  // A long import says how far it is, on one line that rewrites itself.
  // Only imports that take longer than a second say so, and at most a few
  // times a second.
  engine.import_progress = [](uint64_t done, uint64_t total, const std::string& path) {
    static int64_t first = 0, shown = 0;
    const int64_t now = steady_ms();
    if (done <= 1) first = now;
    if (now - first < 1000 || (done != total && now - shown < 200)) return;
    shown = now;
    std::fprintf(stderr, "\rimport: %llu of %llu  %s\033[K%s", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total), std::filesystem::path(path).filename().string().c_str(),
                 done == total ? "\n" : "");
    std::fflush(stderr);
  };
  if (const char* home = std::getenv("HOME"); home && *home)
    engine.default_export_folder = std::string(home) + "/Pictures/Velkor Pellatra Exports";
}

}  // namespace

Result<std::unique_ptr<Session>> open_session(Engine& engine, const std::string& library, bool demo) {
  give_file_access(engine);
  if (!library.empty()) {
    auto store = FolderStore::open(library);
    if (!store) return store.error();
    std::shared_ptr<FolderStore> folder = store.value();
    std::error_code ec;
    const std::filesystem::path folder_path = std::filesystem::absolute(library, ec);
    engine.library_folder = ec ? library : folder_path.lexically_normal().string();
    while (engine.library_folder.size() > 1 && engine.library_folder.back() == '/') engine.library_folder.pop_back();
    LibraryOptions options;
    options.demo = demo;
    options.lock = [folder] { return folder->lock(); };
    if (auto opened = open_library(engine, folder, std::move(options)); !opened) return opened.error();
    return std::unique_ptr<Session>(new LibrarySession);
  }
  if (demo)
    if (auto seeded = seed_demo(engine); !seeded) return fail(seeded.error().text());
  engine.pending.clear();  // nothing is written in an in-memory session
  return std::unique_ptr<Session>(new MemorySession);
}

}  // namespace pm::cli
