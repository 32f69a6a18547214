// The file system as the store sees it. Every file-system call of the store
// goes through this interface, so tests can fail any one of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/status.h"

namespace torvex {

// What a status call reports.
struct FileStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;
  mode_t mode = 0;  // st_mode: type and permission bits
  int64_t size = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // Last change of the content (st_mtim) and of the inode (st_ctim).
  int64_t mtime_sec = 0, ctime_sec = 0;
  int32_t mtime_nsec = 0, ctime_nsec = 0;
};

bool IsRegular(const FileStatus& st);
bool IsDirectory(const FileStatus& st);
bool IsSymbolicLink(const FileStatus& st);

// The processors this process may run on (taskset, cgroups' cpusets), not
// all those of the machine; at least 1. Readers size their threads by it.
size_t UsableCores();

// The largest file ReadFile reads: 64 MiB (a month of a thousand timers a
// day takes some 2 MiB). A larger file is refused unread ("read <path>: file
// too large", errno EFBIG), so that no file can make a command take memory
// out of proportion to the timers it holds.
inline constexpr int64_t kMaxReadSize = int64_t{64} << 20;

// The mode text of `mode`: one letter for each special property (d, L, D, p,
// S, u, g, c, t, in that order) or a single "-", then the nine permission
// characters rwx for owner, group and others. A 0755 directory: "drwxr-xr-x".
std::string ModeText(mode_t mode);

// How a file is opened.
enum class OpenMode {
  kRead,            // O_RDONLY
  kAppendCreate,    // O_RDWR | O_APPEND | O_CREAT (readable, to look at the last byte)
  kReadWriteTrunc,  // O_RDWR | O_TRUNC, not created when missing
  kCreateTrunc,     // O_RDWR | O_CREAT | O_TRUNC
  kCreateNew,       // O_RDWR | O_CREAT | O_EXCL: fails when the name is taken
  kWriteExisting,   // O_WRONLY | O_NONBLOCK, neither created nor truncated:
                    // tells whether an existing file may be written
};

// An open file. Closing is the caller's job (FileSystem::Close); the handle
// remembers its path so that failure texts can name it.
struct File {
  int fd = -1;
  std::string path;
};

// How a directory lock is held.
enum class LockMode { kShared, kExclusive };

// The narrow set of calls the store makes. Every failure comes back as a
// Status whose text is IoError(op, path, errno) (SyncError for SyncDir), with
// op one of "stat",
// "mkdir", "open", "read", "write", "close", "fsync", "truncate", "lock",
// "rename", "unlink", "realpath", "chmod", "chown".
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Status of `path`, following symbolic links.
  virtual Result<FileStatus> Stat(const std::string& path) = 0;
  // Status of `path` itself: a symbolic link is not followed. Fails as "stat".
  virtual Result<FileStatus> LStat(const std::string& path) = 0;
  // The absolute path of `path` with every symbolic link resolved.
  virtual Result<std::string> RealPath(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to` at once if it exists. The failure
  // names `to`: "rename <to>: ...".
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Removes the name `path` (not a directory).
  virtual Status Unlink(const std::string& path) = 0;
  // Flushes directory `path` to stable storage, so that the names created,
  // replaced or removed in it stay so after a power cut. Fails as "fsync
  // <path>" (also when the directory cannot be opened).
  virtual Status SyncDir(const std::string& path) = 0;
  // Creates the one directory `path` with `perm` (before the umask).
  virtual Status MakeDir(const std::string& path, mode_t perm) = 0;
  // The entry names of directory `path`, without "." and "..", unsorted.
  virtual Result<std::vector<std::string>> ListDir(const std::string& path) = 0;
  // Reads the whole of `path` into `out` (replacing its content). Only regular
  // files of at most kMaxReadSize bytes are read: a directory fails with "read <path>: is a
  // directory", any other kind of file (pipe, socket, device) fails without being read, and opening
  // never blocks.
  virtual Status ReadFile(const std::string& path, std::string& out) = 0;

  // Opens `path`; `perm` applies when the file is created.
  virtual Result<File> Open(const std::string& path, OpenMode mode, mode_t perm) = 0;
  // Status of an open file.
  virtual Result<FileStatus> FStat(const File& f) = 0;
  // Reads up to `n` bytes at the current offset; 0 at end of file.
  virtual Result<size_t> Read(const File& f, char* buf, size_t n) = 0;
  // Reads up to `n` bytes at `offset` without moving the file offset.
  virtual Result<size_t> ReadAt(const File& f, char* buf, size_t n, int64_t offset) = 0;
  // Writes up to `data.size()` bytes; gives how many were written (maybe fewer).
  virtual Result<size_t> Write(const File& f, std::string_view data) = 0;
  // Cuts the file to `size` bytes.
  virtual Status Truncate(const File& f, int64_t size) = 0;
  // Flushes the file to stable storage. Fails with "fsync: <reason>".
  virtual Status Sync(const File& f) = 0;
  // Sets the permission bits of an open file (fchmod), as "chmod".
  virtual Status FChmod(const File& f, mode_t perm) = 0;
  // Sets the owner and group of an open file (fchown); (uid_t)-1 or
  // (gid_t)-1 leaves that one as it is. Fails as "chown".
  virtual Status FChown(const File& f, uid_t uid, gid_t gid) = 0;
  // Closes the file; the handle is invalid afterwards, whatever the outcome.
  virtual Status Close(File& f) = 0;

  // Locks the directory `path` (flock on a descriptor of it) until Unlock.
  virtual Result<File> LockDir(const std::string& path, LockMode mode) = 0;
  // Locks as LockDir does, but fails at once, as "lock" with EWOULDBLOCK,
  // when another lock on `path` is in the way. A file system that cannot
  // tell waits as LockDir does.
  virtual Result<File> TryLockDir(const std::string& path, LockMode mode) {
    return LockDir(path, mode);
  }
  virtual void Unlock(File& f) = 0;

  // Writes all of `data`, looping over short writes. Stops at the first failure.
  Status WriteAll(const File& f, std::string_view data);

  // The status of each of `names` in directory `dir`, in order, each as
  // Stat(dir + "/" + name) gives it. This one calls Stat for each; a file
  // system may look them up in the directory once opened.
  virtual void StatEach(const std::string& dir, const std::vector<std::string>& names,
                        std::vector<Result<FileStatus>>& out);
};

// The real thing: POSIX calls, retried on EINTR (close never retried).
class PosixFileSystem final : public FileSystem {
 public:
  Result<FileStatus> Stat(const std::string& path) override;
  Result<FileStatus> LStat(const std::string& path) override;
  Result<std::string> RealPath(const std::string& path) override;
  void StatEach(const std::string& dir, const std::vector<std::string>& names,
                std::vector<Result<FileStatus>>& out) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Unlink(const std::string& path) override;
  Status SyncDir(const std::string& path) override;
  Status MakeDir(const std::string& path, mode_t perm) override;
  Result<std::vector<std::string>> ListDir(const std::string& path) override;
  Status ReadFile(const std::string& path, std::string& out) override;
  Result<File> Open(const std::string& path, OpenMode mode, mode_t perm) override;
  Result<FileStatus> FStat(const File& f) override;
  Result<size_t> Read(const File& f, char* buf, size_t n) override;
  Result<size_t> ReadAt(const File& f, char* buf, size_t n, int64_t offset) override;
  Result<size_t> Write(const File& f, std::string_view data) override;
  Status Truncate(const File& f, int64_t size) override;
  Status Sync(const File& f) override;
  Status FChmod(const File& f, mode_t perm) override;
  Status FChown(const File& f, uid_t uid, gid_t gid) override;
  Status Close(File& f) override;
  Result<File> LockDir(const std::string& path, LockMode mode) override;
  Result<File> TryLockDir(const std::string& path, LockMode mode) override;
  void Unlock(File& f) override;
};

// Forwards every call to another file system; test doubles derive from it and
// override only the calls they break.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  // Not copyable: a copy of a wrapper would forward to what that wrapper
  // wraps, passing it by. To wrap a wrapper, pass it as a FileSystem&.
  FileSystemWrapper(const FileSystemWrapper&) = delete;
  FileSystemWrapper& operator=(const FileSystemWrapper&) = delete;

  Result<FileStatus> Stat(const std::string& path) override { return target_.Stat(path); }
  Result<FileStatus> LStat(const std::string& path) override { return target_.LStat(path); }
  Result<std::string> RealPath(const std::string& path) override { return target_.RealPath(path); }
  Status Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  Status Unlink(const std::string& path) override { return target_.Unlink(path); }
  Status SyncDir(const std::string& path) override { return target_.SyncDir(path); }
  Status MakeDir(const std::string& path, mode_t perm) override {
    return target_.MakeDir(path, perm);
  }
  Result<std::vector<std::string>> ListDir(const std::string& path) override {
    return target_.ListDir(path);
  }
  Status ReadFile(const std::string& path, std::string& out) override {
    return target_.ReadFile(path, out);
  }
  Result<File> Open(const std::string& path, OpenMode mode, mode_t perm) override {
    return target_.Open(path, mode, perm);
  }
  Result<FileStatus> FStat(const File& f) override { return target_.FStat(f); }
  Result<size_t> Read(const File& f, char* buf, size_t n) override {
    return target_.Read(f, buf, n);
  }
  Result<size_t> ReadAt(const File& f, char* buf, size_t n, int64_t offset) override {
    return target_.ReadAt(f, buf, n, offset);
  }
  Result<size_t> Write(const File& f, std::string_view data) override {
    return target_.Write(f, data);
  }
  Status Truncate(const File& f, int64_t size) override { return target_.Truncate(f, size); }
  Status Sync(const File& f) override { return target_.Sync(f); }
  Status FChmod(const File& f, mode_t perm) override { return target_.FChmod(f, perm); }
  Status FChown(const File& f, uid_t uid, gid_t gid) override {
    return target_.FChown(f, uid, gid);
  }
  Status Close(File& f) override { return target_.Close(f); }
  Result<File> LockDir(const std::string& path, LockMode mode) override {
    return target_.LockDir(path, mode);
  }
  Result<File> TryLockDir(const std::string& path, LockMode mode) override {
    return target_.TryLockDir(path, mode);
  }
  void Unlock(File& f) override { target_.Unlock(f); }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace torvex
