/*
 * Implements the FileSystem interface with POSIX calls on the local disk. Each method first
 * rejects an empty path or one containing a NUL, and turns a failing call's errno into an error
 * that names the path at fault. Writes and cross-volume copies go to a hidden temporary name
 * beside the target, created exclusively. The data is then fsynced and put in place by rename, and
 * the containing folder is synced so that the new entry survives a crash. Descriptors are held in
 * Fd, so every early return closes them.
 */
#include "files/real_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "base/sha256.h"

namespace pm::files {

namespace {

Error error_at(const std::string& path, int err) { return fail(path + ": " + std::strerror(err)); }

// A NUL would silently cut the path short at the system call.
Status check(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return fail("bad path " + path);
  return {};
}

// Milliseconds from the nanosecond mtime; e.g. tv_sec 2 and tv_nsec 500000000 give 2000 + 500 =
// 2500.
int64_t modified_ms(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000; }

// Closes the descriptor on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the path only to fsync it; with O_DIRECTORY this flushes a folder's entries, which is what
// makes a create or rename inside it durable.
Status sync_fd_path(const std::string& path, int flags) {
  Fd f{::open(path.c_str(), flags | O_CLOEXEC)};
  if (f.fd < 0) return error_at(path, errno);
  if (::fsync(f.fd) != 0) return error_at(path, errno);
  return {};
}

// A bare file name has no parent part, so its folder is the current directory ".".
std::string folder_or_dot(const std::string& path) {
  std::string folder(parent_of(path));
  return folder.empty() ? "." : folder;
}

// ENOENT is about the source when it is missing, else about the target's folder.
Error rename_error(const std::string& from, const std::string& to, int err) {
  struct stat st;
  // lstat tells whether the source is absent; e.g. renaming an existing "a" to "dir/b" when "dir"
  // is missing reports the error against "dir/b".
  bool source_missing = err == ENOENT && ::lstat(from.c_str(), &st) != 0;
  return error_at(err == EEXIST || (err == ENOENT && !source_missing) ? to : from, err);
}

// Reads the whole descriptor through the hash, handing each chunk to `sink`.
template <class Sink>
Status stream(int fd, const std::string& path, Sha256& hash, Sink&& sink) {
  // One 1 MiB buffer is reused for every read, so memory stays bounded whatever the file's size.
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_at(path, errno);
    }
    if (n == 0) return {};
    std::span<const uint8_t> chunk(buffer.data(), size_t(n));
    hash.update(chunk);
    // A failing sink stops the stream; the chunk is already in `hash` by then.
    if (Status s = sink(chunk); !s) return s;
  }
}

Status write_all(int fd, const std::string& path, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_at(path, errno);
    }
    // write may take only part of the span; the rest goes on the next turn.
    bytes = bytes.subspan(size_t(n));
  }
  return {};
}

}  // namespace

Result<std::vector<Entry>> RealFileSystem::list(const std::string& folder) {
  if (Status s = check(folder); !s) return s.error();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return error_at(folder, errno);
  std::vector<Entry> entries;
  int dir_fd = ::dirfd(dir);
  // readdir returns null both at the end and on error, so errno is cleared before each call and
  // read afterwards to tell the two apart.
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry removed since the folder was read is no longer there to list.
    if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) continue;
    // fstatat works relative to the open folder and, with flags 0, follows symbolic links, so a
    // link to a folder lists as a folder; folders report size 0.
    entries.push_back(Entry{name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size), modified_ms(st)});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return error_at(folder, err);
  return entries;
}

Result<std::optional<FileInfo>> RealFileSystem::stat(const std::string& path) {
  if (Status s = check(path); !s) return s.error();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing path is a successful answer of none; any other failure, such as a refused
    // permission, is an error.
    if (errno == ENOENT) return std::optional<FileInfo>();
    return error_at(path, errno);
  }
  return std::optional<FileInfo>(
      FileInfo{S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size), modified_ms(st)});
}

Result<std::string> RealFileSystem::read(const std::string& path) {
  if (Status s = check(path); !s) return s.error();
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return error_at(path, errno);
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return error_at(path, errno);
  if (S_ISDIR(st.st_mode)) return error_at(path, EISDIR);
  // Straight into the string at its known size (no second copy of a raw's
  // tens of megabytes); a file that grows meanwhile is read to its end.
  std::string bytes(size_t(st.st_size), '\0');
  size_t have = 0;
  for (;;) {
    // When the string is full it grows by 64 KiB to probe for more; a 10-byte file fills its 10,
    // grows to 65546, reads 0 at the end, and the resize below cuts it back to 10.
    if (have == bytes.size()) bytes.resize(have + (1 << 16));
    ssize_t n = ::read(f.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_at(path, errno);
    }
    if (n == 0) break;
    have += size_t(n);
  }
  bytes.resize(have);
  return bytes;
}

Status RealFileSystem::write_atomic(const std::string& path, std::string_view bytes) {
  if (Status s = check(path); !s) return s;
  std::string folder = folder_or_dot(path);
  std::string temp;
  Fd f;
  // Each temporary name is opened with O_EXCL, so a name that exists only advances the counter, up
  // to 1000 tries; any other error ends the write.
  for (int counter = 0; counter < 1000 && f.fd < 0; ++counter) {
    temp = join(parent_of(path), "." + std::string(name_of(path)) + ".pm-write-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter));
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) return error_at(path, errno);
  }
  if (f.fd < 0) return fail(path + ": no free temporary name beside it");
  // Every failure after the temporary exists removes it and leaves the target untouched.
  auto abandon = [&](int err) {
    ::unlink(temp.c_str());
    return error_at(path, err);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    p += n;
    left -= size_t(n);
  }
  if (::fsync(f.fd) != 0) return abandon(errno);
  // The descriptor leaves the Fd before close, so its destructor does not close the number again
  // and a failing close is still reported.
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return abandon(errno);
  // rename replaces any existing target in one step, so readers see either the old content or the
  // new.
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(errno);
  // The folder sync makes the new entry durable; its error is returned even though the file is
  // already in place.
  return sync_fd_path(folder, O_RDONLY | O_DIRECTORY);
}

Status RealFileSystem::sync(const std::string& path) {
  if (Status s = check(path); !s) return s;
  return sync_fd_path(path, O_RDONLY);
}

Status RealFileSystem::hard_link(const std::string& existing, const std::string& link) {
  if (Status s = check(existing); !s) return s;
  if (Status s = check(link); !s) return s;
  // ENOENT is reported against the existing file, any other error against the link path.
  if (::link(existing.c_str(), link.c_str()) != 0) return error_at(errno == ENOENT ? existing : link, errno);
  return {};
}

Status RealFileSystem::rename(const std::string& from, const std::string& to, Replace replace) {
  if (Status s = check(from); !s) return s;
  if (Status s = check(to); !s) return s;
  if (replace == Replace::refuse) {
    // RENAME_NOREPLACE makes the existence check and the rename a single step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Some file systems cannot refuse atomically; check first instead.
    if (errno != EINVAL && errno != ENOSYS) return rename_error(from, to, errno);
    struct stat st;
    // Where that flag is unsupported, the target is checked with lstat and then renamed as two
    // separate calls.
    if (::lstat(to.c_str(), &st) == 0) return error_at(to, EEXIST);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return rename_error(from, to, errno);
  return {};
}

Status RealFileSystem::remove(const std::string& path) {
  if (Status s = check(path); !s) return s;
  if (::unlink(path.c_str()) != 0) return error_at(path, errno);
  return {};
}

Status RealFileSystem::make_dir(const std::string& path) {
  if (Status s = check(path); !s) return s;
  if (::mkdir(path.c_str(), 0777) != 0) return error_at(path, errno);
  return {};
}

Status RealFileSystem::remove_dir(const std::string& path) {
  if (Status s = check(path); !s) return s;
  if (::rmdir(path.c_str()) != 0) return error_at(path, errno);
  return {};
}

// Makes a probe file with lower-case letters and looks for it in upper case.
Result<bool> RealFileSystem::case_sensitive(const std::string& folder) {
  if (Status s = check(folder); !s) return s.error();
  std::string lower, upper;
  Fd f;
  for (int counter = 0; counter < 1000 && f.fd < 0; ++counter) {
    std::string name = ".pm-case-probe-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
    lower = join(folder, name);
    // Only a–z are raised, while digits, dots and dashes stay, so the two names differ in letters
    // alone.
    for (char& c : name) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    upper = join(folder, name);
    f.fd = ::open(lower.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) return error_at(folder, errno);
  }
  if (f.fd < 0) return fail(folder + ": no free name to test letter case");
  struct stat a, b;
  // The volume counts as case-insensitive only when the upper-case name leads to the very same
  // inode and device; if either stat fails it counts as sensitive, and the probe is removed in
  // both cases.
  bool sensitive = ::fstat(f.fd, &a) != 0 || ::stat(upper.c_str(), &b) != 0 || a.st_ino != b.st_ino ||
                   a.st_dev != b.st_dev;
  ::unlink(lower.c_str());
  return sensitive;
}

Result<bool> RealFileSystem::same_volume(const std::string& folder_a, const std::string& folder_b) {
  if (Status s = check(folder_a); !s) return s.error();
  if (Status s = check(folder_b); !s) return s.error();
  struct stat a, b;
  if (::stat(folder_a.c_str(), &a) != 0) return error_at(folder_a, errno);
  if (::stat(folder_b.c_str(), &b) != 0) return error_at(folder_b, errno);
  // Equal st_dev puts both folders on one device.
  return a.st_dev == b.st_dev;
}

// Copied under a temporary name beside the target, synced, put in place
// without replacing anything, read back and compared, and only then is the
// original removed.
Status RealFileSystem::copy_across(const std::string& from, const std::string& to) {
  if (Status s = check(from); !s) return s;
  if (Status s = check(to); !s) return s;
  Fd source{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return error_at(from, errno);
  struct stat st;
  if (::fstat(source.fd, &st) != 0) return error_at(from, errno);
  if (S_ISDIR(st.st_mode)) return error_at(from, EISDIR);
  // An existing target stops the copy before anything is written.
  if (::lstat(to.c_str(), &st) == 0) return error_at(to, EEXIST);

  std::string temp;
  Fd copy;
  for (int counter = 0; counter < 1000 && copy.fd < 0; ++counter) {
    temp = join(parent_of(to), "." + std::string(name_of(to)) + ".pm-copy-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter));
    copy.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (copy.fd < 0 && errno != EEXIST) return error_at(to, errno);
  }
  if (copy.fd < 0) return fail(to + ": no free temporary name beside it");
  Sha256 original_hash;
  Status copied = stream(source.fd, from, original_hash,
                         [&](std::span<const uint8_t> chunk) { return write_all(copy.fd, to, chunk); });
  if (copied && ::fsync(copy.fd) != 0) copied = error_at(to, errno);
  int fd = copy.fd;
  copy.fd = -1;
  // A close error counts only when nothing failed before, so the first error is the one returned.
  if (::close(fd) != 0 && copied) copied = error_at(to, errno);
  // Putting the copy in place refuses to replace, so an entry that appeared at `to` meanwhile
  // fails the copy and the temporary is removed.
  if (copied) copied = rename(temp, to, Replace::refuse);
  if (!copied) {
    ::unlink(temp.c_str());
    return copied;
  }
  // If the folder sync fails, the placed copy is removed and the original stays the only file.
  if (Status s = sync_fd_path(folder_or_dot(to), O_RDONLY | O_DIRECTORY); !s) {
    ::unlink(to.c_str());
    return s;
  }

  Fd check_fd{::open(to.c_str(), O_RDONLY | O_CLOEXEC)};
  Sha256 copy_hash;
  // The copy is read back from disk after the sync and hashed; the empty sink drops the bytes.
  Status read_back = check_fd.fd < 0 ? Status(error_at(to, errno))
                                     : stream(check_fd.fd, to, copy_hash, [](std::span<const uint8_t>) { return Status(); });
  if (!read_back || copy_hash.finish() != original_hash.finish()) {
    std::string text = "the copy at " + to + " did not match the original; the original was kept";
    if (!read_back) text += " (" + read_back.error().text + ")";
    if (::unlink(to.c_str()) != 0) text += "; the copy could not be removed: " + error_at(to, errno).text;
    return fail(text);
  }
  // The original is removed only after the hashes match; if that removal fails, the copy is
  // removed again so that one file remains.
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return fail("moved a copy to " + to + " but could not remove the original: " + error_at(from, err).text);
  }
  // Syncing the source's folder makes the removal of the original durable.
  return sync_fd_path(folder_or_dot(from), O_RDONLY | O_DIRECTORY);
}

}  // namespace pm::files
