// The synchronous file interface of one library folder. Everything the engine
// keeps about a library (snapshot, journal, side files) goes through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pm {

// Receives the bytes of a streamed write.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Writes a file's content into the writer it is given.
using Producer = std::function<Status(ByteWriter&)>;

// File names are relative to the library folder, with "/" between levels.
// The operations are listed in the order of the operation table.
class LibraryStore {
 public:
  virtual ~LibraryStore() = default;
  // The whole file; nothing when it does not exist.
  virtual Result<std::optional<std::string>> read(const std::string& name) = 0;
  // Replaces the whole file, creating it when needed.
  virtual Status write(const std::string& name, std::string_view bytes) = 0;
  // Streamed replacement: the file is replaced only when the producer succeeded.
  virtual Result<uint64_t> write_with(const std::string& name, const Producer& producer) = 0;
  // Adds bytes at the end, creating the file when needed.
  virtual Status append(const std::string& name, std::string_view bytes) = 0;
  // Cuts the file to `length` (never longer than it is; a missing file to 0 is
  // already cut).
  virtual Status truncate(const std::string& name, uint64_t length) = 0;
  // Where the library lives, for messages.
  virtual std::string describe() const = 0;
  // A handle usable from a background thread, or nothing.
  virtual std::shared_ptr<LibraryStore> background() = 0;
};

// A file name a store accepts: relative, "/"-separated, no empty, "." or ".."
// levels, no NUL or backslash.
Status check_file_name(std::string_view name);

// The error of truncating a file beyond its length.
Error truncate_beyond_end(const std::string& name, uint64_t length, uint64_t size);

}  // namespace pm
