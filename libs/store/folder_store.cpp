/*
 * Keeps a library as files in one folder. A whole-file write goes to a uniquely named temporary
 * file, which is synced, renamed over the target, and then the folder is synced, so readers see
 * either the old file or the new one. Appends and truncations act on the file itself and sync its
 * data. An flock on the lock file keeps a second program out, and an owner file names the holder.
 */
#include "store/folder_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pm {
namespace {

// This reads errno, so it must be called straight after the failing call.
std::string sys_error(const std::string& what, const std::string& path) {
  return "can't " + what + " " + path + ": " + std::strerror(errno);
}

// Closes a descriptor when it leaves scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor over to the caller, for the places where the result of close must be
  // checked.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

Status write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked; the loop sends the rest and retries on EINTR.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("write", path));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes a directory and its missing parents.
Status make_dirs(const std::string& path) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(path + " is not a folder");
  }
  // Parents are made first: for a/b/c, a is made, then a/b, then c. A slash at index 0 stops the
  // recursion at the root.
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (auto made = make_dirs(path.substr(0, slash)); !made) return made;
  // EEXIST is accepted because the folder may appear between the stat and the mkdir.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail(sys_error("create folder", path));
  return {};
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // Examples: "lib" gives ".", "/lib" gives "/", and "a/b/c" gives "a/b".
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new or renamed directory entry is durable only once its folder is synced.
Status sync_dir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0) return fail(sys_error("open folder", dir));
  // EINVAL, which fsync returns where the file cannot be synced, is let through.
  if (::fsync(fd.fd) != 0 && errno != EINVAL) return fail(sys_error("sync folder", dir));
  return {};
}

class FdWriter : public ByteWriter {
 public:
  FdWriter(int fd, const std::string& path) : fd_(fd), path_(path) {}
  Status write(std::string_view bytes) override {
    if (auto ok = write_all(fd_, bytes, path_); !ok) return ok;
    count += bytes.size();
    return {};
  }
  uint64_t count = 0;

 private:
  int fd_;
  // This holds a reference, so the writer must not outlive the path string it was built with.
  const std::string& path_;
};

class FolderLock : public LibraryLock {
 public:
  FolderLock(int fd, std::string owner_path) : fd_(fd), owner_path_(std::move(owner_path)) {}
  ~FolderLock() override { (void)release(); }
  // The owner file is removed while the lock is still held, so this cannot delete an owner file
  // that another program wrote after taking the lock. A second release does nothing.
  Status release() override {
    if (fd_ < 0) return {};
    Status removed;
    if (::unlink(owner_path_.c_str()) != 0 && errno != ENOENT) removed = fail(sys_error("remove", owner_path_));
    ::close(fd_);  // closing lets go of the lock
    fd_ = -1;
    return removed;
  }

 private:
  int fd_;
  std::string owner_path_;
};

// Together with the pid, this keeps temporary names distinct across threads and processes.
std::atomic<uint64_t> temp_counter{0};

}  // namespace

Result<std::shared_ptr<FolderStore>> FolderStore::open(const std::string& folder) {
  if (folder.empty()) return fail("empty library folder name");
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (auto made = make_dirs(path); !made) return made.error();
  return std::make_shared<FolderStore>(path);
}

Result<std::optional<std::string>> FolderStore::read(const std::string& name) {
  if (auto ok = check_file_name(name); !ok) return ok.error();
  const std::string path = path_of(name);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(sys_error("read", path));
  }
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Status FolderStore::write(const std::string& name, std::string_view bytes) {
  auto written = write_with(name, [&](ByteWriter& w) { return w.write(bytes); });
  if (!written) return written.error();
  return {};
}

Result<uint64_t> FolderStore::write_with(const std::string& name, const Producer& producer) {
  if (auto ok = check_file_name(name); !ok) return ok.error();
  const std::string path = path_of(name);
  const std::string dir = parent_of(path);
  if (auto made = make_dirs(dir); !made) return made.error();
  // The temporary file is named path.tmp-pid-counter and sits in the target's folder, so the
  // rename stays within one file system.
  const std::string temp =
      path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(temp_counter.fetch_add(1));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.fd < 0) return fail(sys_error("create", temp));
  FdWriter writer(fd.fd, temp);
  Status made = producer(writer);
  // Each step runs only if every earlier one succeeded. The data is synced before the rename, so
  // the renamed file never points at unsynced contents.
  if (made && ::fsync(fd.fd) != 0) made = fail(sys_error("sync", temp));
  if (made && ::close(fd.release()) != 0) made = fail(sys_error("close", temp));
  if (made && ::rename(temp.c_str(), path.c_str()) != 0) made = fail(sys_error("rename to", path));
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!made) {
    ::unlink(temp.c_str());
    return made.error();
  }
  // If this sync fails, the new file is already in place but the call still reports failure.
  if (auto synced = sync_dir(dir); !synced) return synced.error();
  return writer.count;
}

Status FolderStore::append(const std::string& name, std::string_view bytes) {
  if (auto ok = check_file_name(name); !ok) return ok;
  const std::string path = path_of(name);
  const std::string dir = parent_of(path);
  if (auto made = make_dirs(dir); !made) return made;
  struct stat st;
  const bool existed = ::stat(path.c_str(), &st) == 0;
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.fd < 0) return fail(sys_error("open", path));
  if (auto ok = write_all(fd.fd, bytes, path); !ok) return ok;
  if (::fdatasync(fd.fd) != 0) return fail(sys_error("sync", path));
  if (::close(fd.release()) != 0) return fail(sys_error("close", path));
  // Only a newly created entry needs the folder synced to become durable.
  if (!existed) return sync_dir(dir);
  return {};
}

Status FolderStore::truncate(const std::string& name, uint64_t length) {
  if (auto ok = check_file_name(name); !ok) return ok;
  const std::string path = path_of(name);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    if (errno == ENOENT && length == 0) return {};  // nothing to cut
    return fail(sys_error("open", path));
  }
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return fail(sys_error("inspect", path));
  // Growing a file is not done here; truncate_beyond_end handles that case given the current size.
  if (length > static_cast<uint64_t>(st.st_size)) return truncate_beyond_end(name, length, st.st_size);
  if (::ftruncate(fd.fd, static_cast<off_t>(length)) != 0) return fail(sys_error("truncate", path));
  if (::fdatasync(fd.fd) != 0) return fail(sys_error("sync", path));
  return {};
}

std::shared_ptr<LibraryStore> FolderStore::background() { return std::make_shared<FolderStore>(folder_); }

LockResult FolderStore::lock() {
  const std::string path = path_of(kLockFile);
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd.fd < 0) return LockFailure{false, std::strerror(errno)};
  // The lock is exclusive and non-blocking: if another holder exists, the call fails at once with
  // EWOULDBLOCK instead of waiting.
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      auto owner = read(kLockOwnerFile);
      // The holder's name is best effort. A missing or unreadable owner file leaves it unnamed,
      // and trailing line ends are trimmed.
      std::string who = owner && owner.value() ? std::string(*owner.value()) : std::string();
      while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
      return LockFailure{true, "library " + folder_ + " is open in another program" +
                                   (who.empty() ? std::string() : " (" + who + ")")};
    }
    return LockFailure{false, std::strerror(errno)};
  }
  const std::string owner = "photonmill pid " + std::to_string(::getpid()) + "\n";
  // The owner note is written only once the lock is held. If writing it fails, fd's destructor
  // closes the descriptor and the lock goes with it.
  if (auto written = write(kLockOwnerFile, owner); !written) return LockFailure{false, written.error().text};
  // The lock object now owns the descriptor, and the flock stays held until it is released or
  // destroyed.
  return std::unique_ptr<LibraryLock>(new FolderLock(fd.release(), path_of(kLockOwnerFile)));
}

}  // namespace pm
