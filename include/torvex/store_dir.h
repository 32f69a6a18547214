// Finding, locking and opening the data directory of one command: the part
// that every tool over the store does the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "torvex/file_system.h"
#include "torvex/status.h"
#include "torvex/torvex.h"

namespace torvex {

// The data directory a tool works on: `torvex_dir` (the value of TORVEX_DIR,
// null when it is unset) when it is set and not empty, else `otherwise`.
std::string FindDataDir(const char* torvex_dir, std::string otherwise);
// Whether FindDataDir takes the directory from `torvex_dir`.
bool DataDirFromEnv(const char* torvex_dir);

// Creates the directory `path` with mode 0700 (before the umask) unless it
// is a directory already, and flushes the directory that holds it, so that
// what is written below it after a success outlives a power cut. Fails with
// "PATH is not a directory" when something else stands there, and with
// "PATH: PARENT does not exist; create it first" when the directory that
// would hold it is not there.
Status MakePrivateDir(FileSystem& fs, const std::string& path);

// What a command does with the data directory.
enum class StoreAccess {
  kRead,    // shared lock; a missing directory is an empty store
  kWrite,   // exclusive lock; a missing directory is an empty store
  kCreate,  // exclusive lock; the directory, then data/ in it, made when missing
};

// A data directory opened for one command: locked (when it was there to be
// locked) for as long as it lives, and the file system its store is opened
// through. Movable.
class StoreDir {
 public:
  // The step of Open that failed, for a tool that words each its own way.
  enum class Step {
    kMakeDir,  // kCreate: the directory or its data/ could not be made
    kLock,     // the lock could not be taken
    kSettle,   // a writer: a start cut short could not be completed
  };
  // Takes the lock of the directory in a mode. Unset: LockStore(fs, dir,
  // mode), which waits for a command that holds a lock in the way.
  using Locker = std::function<Result<StoreLock>(LockMode)>;
  struct Options {
    StoreAccess access = StoreAccess::kRead;
    Locker lock;
    // A reader that cannot take the lock reads without it (a rewrite
    // renames a whole new file into place, so every file is seen as it was
    // or as it is), instead of failing.
    bool read_unlocked = false;
  };

  // Opens `dir` for a command: with kCreate, first makes `dir` (a directory
  // must be there to be locked); then takes the lock, shared for kRead and
  // exclusive otherwise; with kCreate, then makes data/ in it, under the
  // lock, so that two first starts cannot both begin a month file. A writer
  // then completes a start that was cut short (Torvex::SettlePendingStart),
  // so that its store reads the files as that start meant them. A writer
  // that found no directory to lock (not there, or not a directory) works
  // on none: fs() then fails every call as those calls would have failed
  // then, so that a directory another program makes meanwhile is never
  // changed unlocked. On a failure, `*failed` (unless null) is the step.
  static Result<StoreDir> Open(FileSystem& fs, const std::string& dir, const Options& options,
                               Step* failed = nullptr);
  StoreDir() = default;  // opens nothing

  const std::string& dir() const { return dir_; }
  // The file system to open the store through.
  FileSystem& fs() const { return *fs_; }
  // Whether the lock is held (false for a directory that was not there, or
  // a reader that read without it).
  bool locked() const { return lock_.held(); }
  // The store's environment on fs(), with `clock` and `out`.
  StoreEnv env(Clock* clock, Output* out) const { return StoreEnv{fs_, clock, out}; }

 private:
  std::string dir_;
  StoreLock lock_;
  // The file system of a writer that found no directory, or null.
  std::unique_ptr<FileSystem> absent_;
  FileSystem* fs_ = nullptr;
};

}  // namespace torvex
