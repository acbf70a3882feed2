// The operating-system lock a program holds on "catalog.lock" while it has a
// library open, with "catalog.lock.owner" beside it.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace pm {

inline constexpr const char* kLockFile = "catalog.lock";
inline constexpr const char* kLockOwnerFile = "catalog.lock.owner";

class LibraryLock {
 public:
  virtual ~LibraryLock() = default;
  // Removes the owner file and lets go of the lock.
  virtual Status release() = 0;
};

struct LockFailure {
  // Another program holds the lock: the library must not be opened. Otherwise
  // the file can't be locked where it is stored, and the library opens without
  // protection.
  bool held_elsewhere = false;
  std::string text;
};

using LockResult = Result<std::unique_ptr<LibraryLock>, LockFailure>;

}  // namespace pm
