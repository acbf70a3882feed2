#include "store/browser_store.h"

#include <algorithm>

#include "base/log.h"
#include "store/string_writer.h"

namespace pm {
namespace {
constexpr const char* kTarget = "photonmill_web::store";
}

void record_write_back(std::vector<WriteBack>& dirty, const WriteBack& entry) {
  auto it = std::find_if(dirty.begin(), dirty.end(), [&](const WriteBack& w) { return w.name == entry.name; });
  if (it == dirty.end()) {
    dirty.push_back(entry);
    return;
  }
  if (it->append && entry.append) return;  // one append from the earlier offset
  // A whole-file write replaces what the earlier entries wrote after it, so it
  // goes after every write recorded before it: the flush keeps the order in
  // which the files changed. (Compaction stores the snapshot, then empties the
  // journal; the journal must not be emptied first.)
  dirty.erase(it);
  dirty.push_back({entry.name, false, 0});
}

BrowserStore::BrowserStore(std::string kind, std::string library, std::shared_ptr<BrowserBackend> backend,
                           std::map<std::string, std::string> files)
    : kind_(std::move(kind)), library_(std::move(library)), backend_(std::move(backend)), files_(std::move(files)) {}

Result<std::optional<std::string>> BrowserStore::read(const std::string& name) {
  if (auto ok = check_file_name(name); !ok) return ok.error();
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status BrowserStore::refuse_while_failing() const {
  if (save_error_) return fail("browser storage: " + *save_error_);
  return {};
}

Status BrowserStore::write(const std::string& name, std::string_view bytes) {
  if (auto ok = check_file_name(name); !ok) return ok;
  std::lock_guard lock(mutex_);
  if (auto ok = refuse_while_failing(); !ok) return ok;
  files_[name] = std::string(bytes);
  if (backend_) record_write_back(dirty_, {name, false, 0});
  return {};
}

Result<uint64_t> BrowserStore::write_with(const std::string& name, const Producer& producer) {
  if (auto ok = check_file_name(name); !ok) return ok.error();
  {
    std::lock_guard lock(mutex_);
    if (auto ok = refuse_while_failing(); !ok) return ok.error();
  }
  StringWriter out;
  if (auto made = producer(out); !made) return made.error();
  const auto size = static_cast<uint64_t>(out.text.size());
  std::lock_guard lock(mutex_);
  if (auto ok = refuse_while_failing(); !ok) return ok.error();
  // The produced text becomes the file itself: a snapshot is held once, not twice.
  files_[name] = std::move(out.text);
  if (backend_) record_write_back(dirty_, {name, false, 0});
  return size;
}

Status BrowserStore::append(const std::string& name, std::string_view bytes) {
  if (auto ok = check_file_name(name); !ok) return ok;
  std::lock_guard lock(mutex_);
  if (auto ok = refuse_while_failing(); !ok) return ok;
  std::string& file = files_[name];
  const uint64_t offset = file.size();
  file.append(bytes);
  if (backend_) record_write_back(dirty_, {name, true, offset});
  return {};
}

Status BrowserStore::truncate(const std::string& name, uint64_t length) {
  if (auto ok = check_file_name(name); !ok) return ok;
  std::lock_guard lock(mutex_);
  auto it = files_.find(name);
  if (it == files_.end()) return length == 0 ? Status() : Status(fail(name + ": no such file"));
  if (length > it->second.size()) return truncate_beyond_end(name, length, it->second.size());
  it->second.resize(length);
  if (backend_) record_write_back(dirty_, {name, false, 0});
  return {};
}

bool BrowserStore::pump(int64_t now_ms) {
  auto jobs = std::make_shared<std::vector<Job>>();
  {
    std::lock_guard lock(mutex_);
    if (!backend_ || flushing_ || dirty_.empty()) return false;
    if (failure_unclocked_) {  // the failed flush ended by this frame
      failure_unclocked_ = false;
      failed_at_ms_ = now_ms;
    }
    if (failed_at_ms_ && now_ms - *failed_at_ms_ < kRetryMs) return false;
    flushing_ = true;
    for (const WriteBack& entry : dirty_) {
      const std::string& file = files_[entry.name];
      // An append whose file was cut below its offset since can't be an append.
      if (entry.append && entry.offset <= file.size())
        jobs->push_back({entry, file.substr(entry.offset)});
      else
        jobs->push_back({WriteBack{entry.name, false, 0}, file});
    }
    dirty_.clear();  // writes made during the flush collect afresh
  }
  write_next(jobs, 0);
  return true;
}

void BrowserStore::write_next(std::shared_ptr<std::vector<Job>> jobs, size_t index) {
  if (index == jobs->size()) {
    finish(jobs, index, std::nullopt);
    return;
  }
  Job& job = (*jobs)[index];
  backend_->write(library_ + "/" + job.entry.name, job.entry, std::move(job.bytes),
                  [this, jobs, index](Status outcome) {
                    if (!outcome) finish(jobs, index, outcome.error().text);
                    else write_next(jobs, index + 1);
                  });
}

void BrowserStore::finish(std::shared_ptr<std::vector<Job>> jobs, size_t failed_index,
                          std::optional<std::string> error) {
  bool recovered = false;
  {
    std::lock_guard lock(mutex_);
    if (!error) {
      recovered = save_error_.has_value();
      save_error_.reset();
      failed_at_ms_.reset();
      failure_unclocked_ = false;
    } else {
      // The failed entry and those not yet written go back in front of what the
      // engine wrote meanwhile, merged with it by the usual rule: a later append
      // continues the earlier one; anything else rewrites the whole file.
      std::vector<WriteBack> again;
      for (size_t i = failed_index; i < jobs->size(); ++i) record_write_back(again, (*jobs)[i].entry);
      for (const WriteBack& newer : dirty_) record_write_back(again, newer);
      dirty_ = std::move(again);
      save_error_ = *error;
      failure_unclocked_ = true;
    }
    flushing_ = false;
  }
  if (error)
    log(LogLevel::error, kTarget,
        "saving " + library_ + "/" + (*jobs)[failed_index].entry.name + " failed: " + *error);
  else if (recovered)
    log(LogLevel::info, kTarget, "photonmill: saving works again");
  if (request_repaint) request_repaint();
}

BrowserStoreStatus BrowserStore::status() const {
  std::lock_guard lock(mutex_);
  return {kind_, library_, !dirty_.empty(), flushing_, save_error_};
}

std::vector<WriteBack> BrowserStore::pending() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

}  // namespace pm
