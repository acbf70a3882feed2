/*
 * Keeps the whole volume as one sorted map from a lookup key to a node. The key is the path,
 * ASCII-lowercased when case is ignored; the node holds the path as made, whether it is a folder,
 * a byte buffer shared by hard links, and a change time. Folders keep no child lists, so their
 * contents come from scanning keys. Each interface call normalises its path with checked; changing
 * calls then pass count_operation before touching the map, and those that add, remove or rename an
 * entry check its parent folder. Listings, reads and the setup calls are never counted.
 */
#include "files/fake_file_system.h"

namespace pm::files {

namespace {

Error error_at(const std::string& path, const char* reason) { return fail(path + ": " + reason); }

constexpr const char* kMissing = "No such file or directory";
constexpr const char* kExists = "File exists";
constexpr const char* kNotDir = "Not a directory";
constexpr const char* kIsDir = "Is a directory";

// True when key lies strictly below folder_key at any depth: "/a/b/c" is under "/a", while "/ab"
// and "/a" itself are not; under "/" lies every absolute key but "/".
bool under(std::string_view key, std::string_view folder_key) {
  if (folder_key == "/") return key.size() > 1 && key[0] == '/';
  return key.size() > folder_key.size() && key.substr(0, folder_key.size()) == folder_key &&
         key[folder_key.size()] == '/';
}

}  // namespace

FakeFileSystem::FakeFileSystem(Options options) : options_(options) {
  nodes_["/"] = Node{"/", true, nullptr, clock_ms_};
}

// Only A to Z are folded, so "IMG_1.JPG" and "img_1.jpg" share a key, while other bytes stay as
// they are.
std::string FakeFileSystem::key_of(std::string_view path) const {
  std::string key(path);
  if (!options_.case_sensitive) {
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
  }
  return key;
}

// Absolute, no empty, "." or ".." parts, no NUL; a trailing slash is dropped.
Result<std::string> FakeFileSystem::checked(const std::string& path) const {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) return fail("bad path " + path);
  if (p == "/") return p;
  size_t start = 1;
  // Each slash-separated part is checked, so "/a//b" fails on its empty part.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view part(p.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return fail("bad path " + path);
    start = end + 1;
  }
  return p;
}

FakeFileSystem::Node* FakeFileSystem::find(const std::string& path) {
  auto it = nodes_.find(key_of(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

// A new entry's path keeps its folders' letter case as they were made.
std::string FakeFileSystem::stored_path(const std::string& path) {
  std::string folder(parent_of(path));
  const Node* parent = folder.empty() ? nullptr : find(folder);
  // E.g. with "/Photos" made first and case ignored, "/photos/x.jpg" is stored as "/Photos/x.jpg";
  // without a parent node the path is kept as given.
  return parent ? join(parent->path, name_of(path)) : path;
}

// Counts before deciding, so the failing call uses up its number; every caller counts right after
// checked, so a call refused for another reason still counts. E.g. fail_at(3) fails only the
// third, fail_at(3, true) the third and every later one, and 0 fails none.
Status FakeFileSystem::count_operation(const std::string& path) {
  ++operations_;
  if (fail_at_ != 0 && (operations_ == fail_at_ || (fail_from_then_on_ && operations_ > fail_at_))) {
    return error_at(path, "Input/output error");
  }
  return {};
}

Status FakeFileSystem::check_folder(const std::string& path) {
  const Node* node = find(path);
  if (!node) return error_at(path, kMissing);
  if (!node->is_dir) return error_at(path, kNotDir);
  return {};
}

// Adding, removing or renaming `path` changes its folder.
Status FakeFileSystem::check_writable(const std::string& path) {
  std::string folder(parent_of(path));
  // A missing or non-folder parent is reported against the entry's own path. Read-only applies to
  // the direct parent only, so a subfolder of a read-only folder stays writable.
  if (Status s = check_folder(folder); !s) return error_at(path, kMissing);
  if (read_only_.count(key_of(folder))) return error_at(path, "Permission denied");
  return {};
}

// The longest registered root containing the path wins, else "/": with volumes "/mnt" and
// "/mnt/usb", "/mnt/usb/a" is on "/mnt/usb". The result is a key, so comparisons follow the case
// setting.
std::string FakeFileSystem::volume_of(const std::string& path) const {
  std::string key = key_of(path);
  std::string best = "/";
  for (const std::string& root : volumes_) {
    if ((key == root || under(key, root)) && root.size() > best.size()) best = root;
  }
  return best;
}

// Matching the parent's key keeps direct children only, so "/a/b/c" is not listed for "/a". Each
// call scans the whole volume.
std::vector<std::string> FakeFileSystem::children_keys(const std::string& folder_key) const {
  std::vector<std::string> keys;
  for (const auto& [key, node] : nodes_) {
    if (under(key, folder_key) && key_of(parent_of(node.path)) == folder_key) keys.push_back(key);
  }
  return keys;
}

Result<std::vector<Entry>> FakeFileSystem::list(const std::string& folder) {
  auto path = checked(folder);
  if (!path) return path.error();
  if (Status s = check_folder(*path); !s) return s.error();
  std::vector<Entry> entries;
  for (const std::string& key : children_keys(key_of(*path))) {
    const Node& node = nodes_.at(key);
    entries.push_back(Entry{std::string(name_of(node.path)), node.is_dir, node.bytes ? node.bytes->size() : 0,
                            node.modified_ms});
    // The entry is copied first, so a vanishing file shows in this listing and is gone for the
    // next stat or read.
    if (vanishing_.erase(key)) nodes_.erase(key);
  }
  return entries;
}

Result<std::optional<FileInfo>> FakeFileSystem::stat(const std::string& path) {
  auto p = checked(path);
  if (!p) return p.error();
  const Node* node = find(*p);
  // A missing path is an empty optional, not an error; a malformed path is still an error.
  if (!node) return std::optional<FileInfo>();
  return std::optional<FileInfo>(FileInfo{node->is_dir, node->bytes ? node->bytes->size() : 0, node->modified_ms});
}

Result<std::string> FakeFileSystem::read(const std::string& path) {
  auto p = checked(path);
  if (!p) return p.error();
  const Node* node = find(*p);
  if (!node) return error_at(path, kMissing);
  if (node->is_dir) return error_at(path, kIsDir);
  return *node->bytes;
}

// Each shared buffer counts once: a 10-byte file and its hard link use 10.
uint64_t FakeFileSystem::used_bytes() const {
  std::set<const std::string*> seen;
  uint64_t used = 0;
  for (const auto& [key, node] : nodes_) {
    if (node.bytes && seen.insert(node.bytes.get()).second) used += node.bytes->size();
  }
  return used;
}

Status FakeFileSystem::write_atomic(const std::string& path, std::string_view bytes) {
  auto p = checked(path);
  if (!p) return p.error();
  if (Status s = count_operation(*p); !s) return s;
  if (Status s = check_writable(*p); !s) return s;
  Node* existing = find(*p);
  if (existing && existing->is_dir) return error_at(path, kIsDir);
  // E.g. capacity 100 with 60 used, 50 of them the file being rewritten: 50 new bytes need 110 and
  // fail.
  if (options_.capacity) {
    // The old bytes are freed only once the new file has replaced them.
    if (used_bytes() + bytes.size() > *options_.capacity) return error_at(path, "No space left on device");
  }
  auto stored = std::make_shared<std::string>(bytes);
  // One bit of the first byte is flipped; an empty write reads back as one changed byte.
  if (damage_next_write_) {
    damage_next_write_ = false;
    if (stored->empty()) stored->push_back('\0');
    (*stored)[0] = char((*stored)[0] ^ 0x20);
  }
  if (existing) nodes_.erase(key_of(*p));
  // A new buffer replaces the old one, so a hard link to the old file keeps the old bytes; the
  // clock moves on one millisecond.
  nodes_[key_of(*p)] = Node{stored_path(*p), false, std::move(stored), ++clock_ms_};
  return {};
}

Status FakeFileSystem::sync(const std::string& path) {
  auto p = checked(path);
  if (!p) return p.error();
  if (Status s = count_operation(*p); !s) return s;
  // Nothing is buffered, so syncing only needs the entry to exist; it is counted so fail_at can
  // target it.
  if (!find(*p)) return error_at(path, kMissing);
  return {};
}

Status FakeFileSystem::hard_link(const std::string& existing, const std::string& link) {
  auto from = checked(existing);
  if (!from) return from.error();
  auto to = checked(link);
  if (!to) return to.error();
  if (Status s = count_operation(*to); !s) return s;
  const Node* source = find(*from);
  if (!source) return error_at(existing, kMissing);
  if (source->is_dir) return error_at(existing, "Operation not permitted");
  if (Status s = check_writable(*to); !s) return s;
  if (find(*to)) return error_at(link, kExists);
  if (volume_of(*from) != volume_of(*to)) return error_at(link, "Invalid cross-device link");
  // The link shares the source's buffer and change time; a later write_atomic to either path gives
  // that path a buffer of its own.
  nodes_[key_of(*to)] = Node{stored_path(*to), false, source->bytes, source->modified_ms};
  return {};
}

Status FakeFileSystem::rename(const std::string& from, const std::string& to, Replace replace) {
  auto src = checked(from);
  if (!src) return src.error();
  auto dst = checked(to);
  if (!dst) return dst.error();
  if (Status s = count_operation(*src); !s) return s;
  Node* source = find(*src);
  if (!source || *src == "/") return error_at(from, kMissing);
  if (Status s = check_writable(*src); !s) return s;
  if (Status s = check_writable(*dst); !s) return s;
  // An identical path does nothing once both folders are found writable. A case-only rename under
  // ignored case has equal keys but different paths, so it goes on and stores the entry with its
  // new letter case.
  if (*src == *dst) return {};
  std::string src_key = key_of(*src), dst_key = key_of(*dst);
  // A folder can't move beneath itself: "/a" to "/a/b" fails.
  if (source->is_dir && (dst_key == src_key || under(dst_key, src_key)) && dst_key != src_key) {
    return error_at(to, "Invalid argument");
  }
  if (volume_of(*src) != volume_of(*dst)) return error_at(to, "Invalid cross-device link");
  if (Node* target = find(*dst)) {
    if (replace == Replace::refuse) return error_at(to, kExists);
    if (dst_key != src_key) {
      if (target->is_dir && !source->is_dir) return error_at(to, kIsDir);
      if (!target->is_dir && source->is_dir) return error_at(to, kNotDir);
      if (target->is_dir && !children_keys(dst_key).empty()) return error_at(to, "Directory not empty");
      nodes_.erase(dst_key);
    }
  }
  // The entry and, for a folder, everything under it take the new path.
  const std::string new_path = stored_path(*dst);
  // Keys change with the path, so matching nodes are taken out first and put back under their new
  // keys afterwards. Stored paths differ from src only in ASCII case, so cutting src's length
  // keeps the rest: "/A/x", moved as "/a" to "/b", becomes "/b/x".
  std::vector<Node> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == src_key || under(it->first, src_key)) {
      Node node = it->second;
      node.path = new_path + node.path.substr(src->size());
      moved.push_back(std::move(node));
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (Node& node : moved) {
    std::string key = key_of(node.path);
    nodes_[key] = std::move(node);
  }
  return {};
}

Status FakeFileSystem::remove(const std::string& path) {
  auto p = checked(path);
  if (!p) return p.error();
  if (Status s = count_operation(*p); !s) return s;
  const Node* node = find(*p);
  if (!node) return error_at(path, kMissing);
  // Files only; the entry's own checks come before the parent's, so a missing file reports as
  // missing even in a read-only folder.
  if (node->is_dir) return error_at(path, kIsDir);
  if (Status s = check_writable(*p); !s) return s;
  nodes_.erase(key_of(*p));
  return {};
}

Status FakeFileSystem::make_dir(const std::string& path) {
  auto p = checked(path);
  if (!p) return p.error();
  if (Status s = count_operation(*p); !s) return s;
  if (find(*p)) return error_at(path, kExists);
  if (Status s = check_writable(*p); !s) return s;
  nodes_[key_of(*p)] = Node{stored_path(*p), true, nullptr, ++clock_ms_};
  return {};
}

Status FakeFileSystem::remove_dir(const std::string& path) {
  auto p = checked(path);
  if (!p) return p.error();
  if (Status s = count_operation(*p); !s) return s;
  const Node* node = find(*p);
  if (!node) return error_at(path, kMissing);
  if (!node->is_dir) return error_at(path, kNotDir);
  // The root and volume roots can't be removed, even when empty.
  if (*p == "/" || volumes_.count(key_of(*p))) return error_at(path, "Device or resource busy");
  if (!children_keys(key_of(*p)).empty()) return error_at(path, "Directory not empty");
  if (Status s = check_writable(*p); !s) return s;
  nodes_.erase(key_of(*p));
  return {};
}

Result<bool> FakeFileSystem::case_sensitive(const std::string& folder) {
  auto p = checked(folder);
  if (!p) return p.error();
  if (Status s = check_folder(*p); !s) return s.error();
  return options_.case_sensitive;
}

Result<bool> FakeFileSystem::same_volume(const std::string& folder_a, const std::string& folder_b) {
  auto a = checked(folder_a);
  if (!a) return a.error();
  auto b = checked(folder_b);
  if (!b) return b.error();
  // Neither folder has to exist; only the paths are compared.
  return volume_of(*a) == volume_of(*b);
}

// Recurses to the topmost missing folder and makes folders root-first with the given case, taking
// the clock without advancing it; "/" ends the recursion because it always exists.
void FakeFileSystem::make_parents(const std::string& path) {
  std::string folder(parent_of(path));
  if (folder.empty() || find(folder)) return;
  make_parents(folder);
  nodes_[key_of(folder)] = Node{folder, true, nullptr, clock_ms_};
}

// The path is taken as given, without checked or stored_path, and replaces any entry at that key,
// folder included, regardless of read-only folders, capacity or counting.
void FakeFileSystem::put(const std::string& path, std::string_view bytes) {
  make_parents(path);
  nodes_[key_of(path)] = Node{path, false, std::make_shared<std::string>(bytes), ++clock_ms_};
}

void FakeFileSystem::put_dir(const std::string& path) {
  make_parents(path);
  // An existing entry at the key, even a file, is left as it is.
  if (!find(path)) nodes_[key_of(path)] = Node{path, true, nullptr, clock_ms_};
}

void FakeFileSystem::set_read_only(const std::string& folder, bool read_only) {
  if (read_only) {
    read_only_.insert(key_of(folder));
  } else {
    read_only_.erase(key_of(folder));
  }
}

// Applied by the next list of its parent folder.
void FakeFileSystem::vanish_after_list(const std::string& path) { vanishing_.insert(key_of(path)); }

void FakeFileSystem::add_volume(const std::string& folder) {
  put_dir(folder);
  volumes_.insert(key_of(folder));
}

// n is compared with the running total, not counted from this call: fail_at(operations() + 1)
// fails the next one.
void FakeFileSystem::fail_at(uint64_t n, bool from_then_on) {
  fail_at_ = n;
  fail_from_then_on_ = from_then_on;
}

std::map<std::string, std::string> FakeFileSystem::files() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, node] : nodes_) {
    if (!node.is_dir) out[node.path] = *node.bytes;
  }
  return out;
}

std::vector<std::string> FakeFileSystem::folders() const {
  std::vector<std::string> out;
  for (const auto& [key, node] : nodes_) {
    if (node.is_dir) out.push_back(node.path);
  }
  return out;
}

}  // namespace pm::files
