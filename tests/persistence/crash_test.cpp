// Crash safety on a real folder: a process runs journaled commands in a loop
// and is killed with SIGKILL at random moments, over and over. Every reopen
// must succeed and hold every command whose result the process had printed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "engine/commands/command.h"
#include "engine/library/library.h"
#include "store/folder_store.h"

namespace pm {
namespace {

namespace fs = std::filesystem;

LibraryOptions crash_options(const std::shared_ptr<FolderStore>& store) {
  LibraryOptions options;
  options.lock = [store] { return store->lock(); };
  options.max_ops = 5;  // compact often, so that kills land inside compactions too
  return options;
}

// The child: creates albums "{round}-{i}" forever, printing each name once the
// command has returned successfully. Never returns.
[[noreturn]] void run_commands(const std::string& dir, int round, int out) {
  auto say = [out](const std::string& line) {
    std::string text = line + "\n";
    if (::write(out, text.data(), text.size()) < 0) ::_exit(5);
  };
  auto store = FolderStore::open(dir);
  if (!store) {
    say("E " + store.error().text);
    ::_exit(3);
  }
  Engine engine;
  if (auto opened = open_library(engine, store.value(), crash_options(store.value())); !opened) {
    say("E " + opened.error().text);
    ::_exit(3);
  }
  for (int i = 0;; ++i) {
    const std::string name = std::to_string(round) + "-" + std::to_string(i);
    auto r = execute(engine, "album.create", Json{{"name", name}});
    if (!r.ok()) {
      say("E " + r.error().text());
      ::_exit(4);
    }
    say(name);
  }
}

TEST(CrashSafety, KilledAtRandomMomentsLosesNothingPrinted) {
  const std::string dir = (fs::temp_directory_path() / ("pm-crash-" + std::to_string(::getpid()))).string();
  fs::remove_all(dir);
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  std::set<std::string> printed;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_commands(dir, round, fds[1]);
    }
    ::close(fds[1]);
    // Let a random number of commands finish, then kill wherever the child is.
    const int wanted = std::uniform_int_distribution<int>(1, 25)(rng);
    std::string received;
    int lines = 0;
    char buf[4096];
    while (lines < wanted) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
      lines = static_cast<int>(std::count(received.begin(), received.end(), '\n'));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);

    size_t start = 0;
    for (size_t nl; (nl = received.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = received.substr(start, nl - start);
      ASSERT_NE(line.rfind("E ", 0), 0u) << "round " << round << ": " << line;
      printed.insert(line);
    }

    auto store = FolderStore::open(dir);
    ASSERT_TRUE(store);
    Engine engine;
    auto opened = open_library(engine, store.value(), crash_options(store.value()));
    ASSERT_TRUE(opened) << "round " << round << ": " << opened.error().text;
    EXPECT_FALSE(opened->damaged) << "round " << round << ": a kill can only tear the journal's end";
    std::set<std::string> names;
    for (const auto& [id, album] : engine.catalog.albums) names.insert(album.name);
    for (const auto& name : printed) ASSERT_TRUE(names.count(name)) << "round " << round << " lost album " << name;
    engine.library.reset();  // let go without writing anything, like the killed process
  }
  EXPECT_GT(printed.size(), static_cast<size_t>(kRounds));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pm
