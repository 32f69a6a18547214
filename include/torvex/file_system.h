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

// What a status call reports (symbolic links followed).
struct FileStatus {
  uint64_t dev = 0;
  uint64_t ino = 0;
  mode_t mode = 0;  // st_mode: type and permission bits
  int64_t size = 0;
};

bool IsRegular(const FileStatus& st);
bool IsDirectory(const FileStatus& st);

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
// Status whose text is IoError(op, path, errno), with op one of "stat",
// "mkdir", "open", "read", "write", "close", "fsync", "truncate", "lock".
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Status of `path`, following symbolic links.
  virtual Result<FileStatus> Stat(const std::string& path) = 0;
  // Creates the one directory `path` with `perm` (before the umask).
  virtual Status MakeDir(const std::string& path, mode_t perm) = 0;
  // The entry names of directory `path`, without "." and "..", unsorted.
  virtual Result<std::vector<std::string>> ListDir(const std::string& path) = 0;
  // Reads the whole of `path` into `out` (replacing its content). Only regular
  // files are read: a directory fails with "read <path>: is a directory", any
  // other kind of file (pipe, socket, device) fails without being read, and
  // opening never blocks.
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
  // Closes the file; the handle is invalid afterwards, whatever the outcome.
  virtual Status Close(File& f) = 0;

  // Locks the directory `path` (flock on a descriptor of it) until Unlock.
  virtual Result<File> LockDir(const std::string& path, LockMode mode) = 0;
  virtual void Unlock(File& f) = 0;

  // Writes all of `data`, looping over short writes. Stops at the first failure.
  Status WriteAll(const File& f, std::string_view data);
};

// The real thing: POSIX calls, retried on EINTR (close never retried).
class PosixFileSystem final : public FileSystem {
 public:
  Result<FileStatus> Stat(const std::string& path) override;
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
  Status Close(File& f) override;
  Result<File> LockDir(const std::string& path, LockMode mode) override;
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
  Status Close(File& f) override { return target_.Close(f); }
  Result<File> LockDir(const std::string& path, LockMode mode) override {
    return target_.LockDir(path, mode);
  }
  void Unlock(File& f) override { target_.Unlock(f); }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace torvex
