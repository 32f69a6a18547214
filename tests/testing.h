// Helpers shared by the tests: scoped temporary directories, small file
// utilities that do not go through the code under test, and a file system
// that fails chosen calls.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex::testing {

// Every character of the Unicode White_Space property, in UTF-8.
inline const std::vector<std::string> kUnicodeWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away, also where permissions were taken away inside.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the directory, without a trailing slash.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file helpers below use plain system calls. Those that cannot do their
// job throw std::runtime_error naming the path and the reason, which fails
// the running test.

// Creates or truncates `path` (with `perm` before the umask when created) and
// writes `content` into it.
void WriteFile(const std::string& path, std::string_view content, mode_t perm = 0644);
// The whole content of `path`.
std::string ReadFileOrDie(const std::string& path);
// The whole content of `path`, or nothing when it cannot be opened or read.
std::optional<std::string> TryReadFile(const std::string& path);
// Creates the one directory `path`.
void MakeDir(const std::string& path, mode_t perm = 0755);
// The permission bits of `path` (st_mode & 07777, links followed).
mode_t FileMode(const std::string& path);
// The entry names of directory `dir`, without "." and "..", sorted.
std::vector<std::string> ListFiles(const std::string& dir);

// A file system that forwards to a real one and fails chosen calls.
//
// Every call is recorded and numbered from 1 in the order made, with its op
// name and path: "stat", "lstat", "realpath", "rename" (with the path it
// renames to), "unlink", "syncdir", "mkdir", "list", "readfile", "open",
// "fstat", "read", "readat", "write", "truncate", "fsync", "fchmod",
// "fchown", "close", "lock", "unlock". Calls on an
// open file record the path it was opened with; a lock records its mode.
//
// A failed call does nothing to the disk and gives the text the real call
// would give for that errno: ListDir "open <path>: ...", ReadFile
// "read <path>: ...", FStat and LStat "stat <path>: ...", Sync "fsync: ...",
// SyncDir "fsync <path>: ...", FChmod "chmod <path>: ...", FChown "chown <path>: ...",
// Rename "rename <to>: ...", LockDir "lock <path>: ...", the others under
// their own op name. A failed Close still
// closes the real descriptor, so nothing leaks. Unlock is never failed (it
// cannot report a failure), but it is recorded and counted.
class FaultFileSystem : public FileSystemWrapper {
 public:
  struct Call {
    int n;             // 1 for the first call
    std::string op;    // "stat", "open", ...
    std::string path;  // the path given, or the path of the open file
    // For "lock": the mode asked for; kShared for every other call.
    LockMode lock_mode = LockMode::kShared;
  };

  // Forwards to a PosixFileSystem.
  FaultFileSystem();
  // Forwards to `target`, which must outlive this object.
  explicit FaultFileSystem(FileSystem& target);

  // Fails call number `n` (and only it) with `err`.
  void FailCall(int n, int err);
  // Fails call number `n` and every later one with `err`: the process died
  // there, nothing more reaches the disk.
  void FailFrom(int n, int err);
  // Fails the `nth` call (counting from 1) of op `op` whose path contains
  // `path_substring`; every such call when `nth` is 0.
  void FailOp(std::string op, std::string path_substring, int err, int nth = 1);
  // When call `n` is a write of more than one byte, writes only about half of
  // it (at least one byte) and reports that count.
  void ShortWriteAt(int n);
  // Forgets all faults and recorded calls; numbering starts again at 1.
  void Reset();

  const std::vector<Call>& calls() const { return calls_; }
  int call_count() const { return static_cast<int>(calls_.size()); }
  // The recorded calls, one "<n> <op> <path>" per line, for failure messages.
  std::string CallLog() const;

  Result<FileStatus> Stat(const std::string& path) override;
  Result<FileStatus> LStat(const std::string& path) override;
  Result<std::string> RealPath(const std::string& path) override;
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

 private:
  struct OpFault {
    std::string op;
    std::string path_substring;
    int err;
    int nth;
    int seen = 0;
  };
  struct Fault {
    int n = 0;    // the call's number
    int err = 0;  // 0: the call goes through
  };

  // Records the call and tells whether (and with which errno) it fails.
  Fault Begin(std::string_view op, const std::string& path);

  std::vector<Call> calls_;
  std::vector<std::pair<int, int>> fail_calls_;  // call number, errno
  int fail_from_ = 0;                            // 0: none
  int fail_from_err_ = 0;
  std::vector<OpFault> op_faults_;
  std::set<int> short_writes_;
};

// A file system that keeps track of what would survive a power cut, the way
// a crash-testing file system of a database does: data written to a file
// lasts only once the file is flushed, and a name created, replaced or
// removed in a directory only once that directory is flushed. Cut() then
// puts the disk below `root` into the state a power cut would leave: every
// name whose directory was not flushed since it changed is as it was at the
// last flush of that directory, and every file holds what it held at its
// last flush (nothing, if it was never flushed; what it held at the start,
// for the files there when the object was made or reset).
//
// Only the paths below `root` are tracked; regular files, directories and
// symbolic links are kept. File modes are not: Cut() creates files 0644
// and directories 0755.
class PowerCutFileSystem : public FileSystemWrapper {
 public:
  // Takes everything below `root` as flushed.
  PowerCutFileSystem(FileSystem& target, std::string root);
  // Takes everything below the root as flushed again.
  void Reset();
  // Drops all that was not flushed, on the real disk.
  void Cut();

  Result<File> Open(const std::string& path, OpenMode mode, mode_t perm) override;
  Status Sync(const File& f) override;
  Status SyncDir(const std::string& path) override;

 private:
  // A file: its inode number, and which file of that number (numbers are
  // reused once a file is gone).
  using FileId = std::pair<uint64_t, int>;
  struct Entry {
    char type;  // 'f' file, 'd' directory, 'l' symbolic link
    FileId id;
    std::string link;  // the target of a link
  };
  FileId IdOf(uint64_t ino) { return {ino, generation_[ino]}; }
  // `path` relative to the root, without doubled or trailing slashes; empty
  // for the root itself.
  std::string Rel(const std::string& path) const;
  void Record(const std::string& rel, bool with_content);

  std::string root_;
  std::map<std::string, Entry> durable_;    // relative path -> entry
  std::map<FileId, std::string> contents_;  // file -> flushed content
  std::map<uint64_t, int> generation_;      // inode -> files of it made so far
};

}  // namespace torvex::testing
