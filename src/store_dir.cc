#include "torvex/store_dir.h"

#include <cerrno>
#include <utility>

namespace torvex {

namespace {

// The directory that holds `path`: "." for a bare name.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The data directory of a writer that found none when it asked for the
// lock, and so holds none: every call fails as it would have then (`err`,
// no such file or directory or not a directory).
class AbsentFileSystem final : public FileSystemWrapper {
 public:
  AbsentFileSystem(FileSystem& fs, int err) : FileSystemWrapper(fs), err_(err) {}

  Result<FileStatus> Stat(const std::string& path) override { return IoError("stat", path, err_); }
  Result<FileStatus> LStat(const std::string& path) override { return IoError("stat", path, err_); }
  Result<std::string> RealPath(const std::string& path) override {
    return IoError("realpath", path, err_);
  }
  Status Rename(const std::string&, const std::string& to) override {
    return IoError("rename", to, err_);
  }
  Status Unlink(const std::string& path) override { return IoError("unlink", path, err_); }
  Status SyncDir(const std::string& path) override { return SyncError(path, err_); }
  Status MakeDir(const std::string& path, mode_t) override { return IoError("mkdir", path, err_); }
  Result<std::vector<std::string>> ListDir(const std::string& path) override {
    return IoError("open", path, err_);
  }
  Status ReadFile(const std::string& path, std::string& out) override {
    out.clear();
    return IoError("open", path, err_);
  }
  Result<File> Open(const std::string& path, OpenMode, mode_t) override {
    return IoError("open", path, err_);
  }
  Result<File> LockDir(const std::string& path, LockMode) override {
    return IoError("open", path, err_);
  }

 private:
  int err_;
};

}  // namespace

bool DataDirFromEnv(const char* torvex_dir) { return torvex_dir != nullptr && *torvex_dir != '\0'; }

std::string FindDataDir(const char* torvex_dir, std::string otherwise) {
  return DataDirFromEnv(torvex_dir) ? std::string(torvex_dir) : std::move(otherwise);
}

Status MakePrivateDir(FileSystem& fs, const std::string& path) {
  auto st = fs.Stat(path);
  if (st.ok()) {
    if (IsDirectory(*st)) return Status::Ok();
    return Status::Error(path + " is not a directory");
  }
  if (st.status().err() != ENOENT) return st.status();
  if (Status made = fs.MakeDir(path, 0700); !made.ok() && made.err() != EEXIST) {
    // The directory that would hold it is not there: name that one, not
    // the one asked for.
    if (made.err() == ENOENT) {
      return Status::Error(path + ": " + ParentOf(path) + " does not exist; create it first",
                           ENOENT);
    }
    return made;
  }
  return fs.SyncDir(ParentOf(path));
}

Result<StoreDir> StoreDir::Open(FileSystem& fs, const std::string& dir, const Options& options,
                                Step* failed) {
  auto fail = [failed](Step step, Status st) {
    if (failed != nullptr) *failed = step;
    return st;
  };
  const bool writes = options.access != StoreAccess::kRead;
  if (options.access == StoreAccess::kCreate) {
    if (Status st = MakePrivateDir(fs, dir); !st.ok()) return fail(Step::kMakeDir, st);
  }
  const LockMode mode = writes ? LockMode::kExclusive : LockMode::kShared;
  auto locked = options.lock ? options.lock(mode) : LockStore(fs, dir, mode);
  StoreDir d;
  d.dir_ = dir;
  d.fs_ = &fs;
  if (locked.ok()) {
    d.lock_ = std::move(*locked);
  } else if (writes || !options.read_unlocked) {
    return fail(Step::kLock, locked.status());
  }
  if (writes && !d.lock_.held()) {
    auto st = fs.Stat(dir);
    const int err = st.ok() ? (IsDirectory(*st) ? ENOENT : ENOTDIR) : st.status().err();
    d.absent_ = std::make_unique<AbsentFileSystem>(fs, err);
    d.fs_ = d.absent_.get();
  }
  if (options.access == StoreAccess::kCreate) {
    if (Status st = MakePrivateDir(*d.fs_, dir + "/data"); !st.ok()) {
      return fail(Step::kMakeDir, st);
    }
  }
  // A writer works on the files as a start cut short would have left them
  // whole: completed before the store is opened on them.
  if (writes) {
    if (Status st = Torvex::SettlePendingStart(*d.fs_, dir); !st.ok()) {
      return fail(Step::kSettle, st);
    }
  }
  return d;
}

}  // namespace torvex
