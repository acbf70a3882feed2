// A library whose store fails one operation, for every operation of a session
// in turn (opening, appending, compacting, closing): reopened on a healthy
// store it holds what was reported saved, or a later state, never less and
// never anything that was not done.
#include <gtest/gtest.h>

#include <set>

#include "engine/commands/command.h"
#include "engine/library/library.h"
#include "log_capture.h"
#include "store/memory_store.h"

namespace pm {
namespace {

// A memory store whose `fail_at`-th operation (counting from 1, reads too)
// fails; a failing append leaves the first half of its bytes behind, as a
// torn write does. 0 fails nothing.
class NthFailureStore : public LibraryStore {
 public:
  MemoryStore files;
  uint64_t fail_at = 0;
  uint64_t operations = 0;

  Result<std::optional<std::string>> read(const std::string& name) override {
    if (fails()) return fail("can't read " + name + ": input/output error");
    return files.read(name);
  }
  Status write(const std::string& name, std::string_view bytes) override {
    if (fails()) return fail("can't write " + name + ": no space left on device");
    return files.write(name, bytes);
  }
  Result<uint64_t> write_with(const std::string& name, const Producer& producer) override {
    if (fails()) return fail("can't write " + name + ": no space left on device");
    return files.write_with(name, producer);
  }
  Status append(const std::string& name, std::string_view bytes) override {
    if (fails()) {
      (void)files.append(name, bytes.substr(0, bytes.size() / 2));
      return fail("can't write " + name + ": no space left on device");
    }
    return files.append(name, bytes);
  }
  Status truncate(const std::string& name, uint64_t length) override {
    if (fails()) return fail("can't truncate " + name + ": input/output error");
    return files.truncate(name, length);
  }
  std::string describe() const override { return "nth-failure store"; }
  std::shared_ptr<LibraryStore> background() override { return nullptr; }

 private:
  bool fails() { return ++operations == fail_at; }
};

using AlbumNames = std::set<std::string>;

AlbumNames album_names(const Engine& e) {
  AlbumNames out;
  for (const auto& [id, a] : e.catalog.albums) out.insert(a.name);
  return out;
}

// The session's steps: album edits, with an explicit compaction among them
// (and automatic ones, the journal being kept short).
const std::vector<std::pair<const char*, Json>>& session_steps() {
  static const std::vector<std::pair<const char*, Json>> steps = {
      {"album.create", Json{{"name", "Alps"}}},
      {"album.create", Json{{"name", "Beach"}}},
      {"album.rename", Json{{"id", 1}, {"name", "Alps 2026"}}},
      {"library.compact", Json::object()},
      {"album.create", Json{{"name", "City"}}},
      {"album.delete", Json{{"id", 2}}},
      {"album.create", Json{{"name", "Dunes"}}},
  };
  return steps;
}

// What the session did, as the library's album names after each change, and
// the last of those states the engine reported as written.
struct Model {
  std::vector<AlbumNames> states{AlbumNames{}};
  size_t saved = 0;
};

// Runs the session on `store`; every failure must be reported as one.
Model run_session(const std::shared_ptr<NthFailureStore>& store) {
  Model model;
  Engine e;
  LibraryOptions options;
  options.max_ops = 2;
  if (!open_library(e, store, options)) return model;
  for (const auto& [id, params] : session_steps()) {
    auto r = execute(e, id, params);
    if (album_names(e) != model.states.back()) model.states.push_back(album_names(e));
    if (r.ok()) {
      model.saved = model.states.size() - 1;
    } else {
      EXPECT_EQ(r.error().text().find("failed unexpectedly"), std::string::npos) << id << ": " << r.error().text();
      // A refused change changes nothing; the rest are kept in memory for a retry.
      EXPECT_TRUE(r.error().kind == CommandError::Kind::not_persisted || std::string_view(id) == "library.compact")
          << id << ": " << r.error().text();
    }
  }
  if (close_library(e)) model.saved = model.states.size() - 1;
  return model;
}

TEST(NthFailure, ReopeningHoldsWhatWasReportedSaved) {
  LogCapture quiet;  // the failures are logged; the reopened library is what counts
  auto healthy = std::make_shared<NthFailureStore>();
  const Model full = run_session(healthy);
  ASSERT_EQ(full.saved, full.states.size() - 1);
  const uint64_t operations = healthy->operations;
  ASSERT_GT(operations, 10u);

  for (uint64_t n = 1; n <= operations; ++n) {
    auto store = std::make_shared<NthFailureStore>();
    store->fail_at = n;
    const Model model = run_session(store);
    store->fail_at = 0;
    Engine again;
    auto reopened = open_library(again, store, {});
    ASSERT_TRUE(reopened) << "operation " << n << " failed: " << reopened.error().text;
    const AlbumNames names = album_names(again);
    bool found = false;
    for (size_t k = model.saved; k < model.states.size(); ++k) found = found || model.states[k] == names;
    EXPECT_TRUE(found) << "operation " << n << " failed: the reopened library has " << names.size()
                       << " albums, not a state at or after the one reported saved (" << model.saved << " of "
                       << model.states.size() - 1 << ")";
    EXPECT_TRUE(close_library(again));
  }
}

}  // namespace
}  // namespace pm
