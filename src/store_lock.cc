/*
 * Takes the lock on a store's directory and passes it on by move; a non-null fs_ is what marks a
 * lock as held.
 */
#include <cerrno>
#include <utility>

#include "torvex/torvex.h"

namespace torvex {

StoreLock::StoreLock(StoreLock&& other) noexcept
    : fs_(std::exchange(other.fs_, nullptr)), f_(std::move(other.f_)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up first, while fs_ and f_ still name it.
    Release();
    fs_ = std::exchange(other.fs_, nullptr);
    f_ = std::move(other.f_);
  }
  return *this;
}

void StoreLock::Release() {
  // Null after a release or a move, so a repeated call unlocks nothing twice.
  if (fs_ == nullptr) return;
  fs_->Unlock(f_);
  fs_ = nullptr;
}

Result<StoreLock> LockStore(FileSystem& fs, const std::string& dir, LockMode mode, bool wait) {
  auto locked = wait ? fs.LockDir(dir, mode) : fs.TryLockDir(dir, mode);
  if (locked.ok()) return StoreLock(fs, std::move(*locked));
  const int err = locked.status().err();
  // No directory counts as success with an empty lock, so an ok result alone doesn't prove that
  // anything is locked.
  if (err == ENOENT || err == ENOTDIR) return StoreLock();
  return locked.status();
}

}  // namespace torvex
