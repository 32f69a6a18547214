#include "testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace torvex::testing {

namespace {

[[noreturn]] void Die(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(what + " " + path + ": " + ErrnoText(err));
}

// Removes `path` and, when it is a directory (not a link to one), all below
// it. Permissions are given back first, since tests take them away to
// provoke failures.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  if (DIR* dir = ::opendir(path.c_str())) {
    std::vector<std::string> names;
    while (const struct dirent* ent = ::readdir(dir)) {
      const std::string_view name = ent->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) RemoveTree(path + "/" + name);
  }
  ::rmdir(path.c_str());
}

PosixFileSystem& RealFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  std::string tmpl = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  while (tmpl.size() > 1 && tmpl.back() == '/') tmpl.pop_back();
  tmpl += "/torvex-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp", tmpl, errno);
  path_ = tmpl;
}

TempDir::~TempDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, std::string_view content, mode_t perm) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) Die("open", path, errno);
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      Die("write", path, err);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) Die("close", path, errno);
}

namespace {

// Reads all of `path` into `out`; gives 0 or the errno of the failing call.
int ReadAll(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

std::optional<std::string> TryReadFile(const std::string& path) {
  std::string out;
  if (ReadAll(path, out) != 0) return std::nullopt;
  return out;
}

std::string ReadFileOrDie(const std::string& path) {
  std::string out;
  if (const int err = ReadAll(path, out); err != 0) Die("read", path, err);
  return out;
}

void MakeDir(const std::string& path, mode_t perm) {
  if (::mkdir(path.c_str(), perm) != 0) Die("mkdir", path, errno);
}

mode_t FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) Die("stat", path, errno);
  return st.st_mode & 07777;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) Die("open", dir, errno);
  std::vector<std::string> names;
  while (const struct dirent* ent = ::readdir(d)) {
    const std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

FaultFileSystem::FaultFileSystem() : FileSystemWrapper(RealFileSystem()) {}
FaultFileSystem::FaultFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

void FaultFileSystem::FailCall(int n, int err) { fail_calls_.emplace_back(n, err); }

void FaultFileSystem::FailFrom(int n, int err) {
  fail_from_ = n;
  fail_from_err_ = err;
}

void FaultFileSystem::FailOp(std::string op, std::string path_substring, int err, int nth) {
  op_faults_.push_back(OpFault{std::move(op), std::move(path_substring), err, nth});
}

void FaultFileSystem::ShortWriteAt(int n) { short_writes_.insert(n); }

void FaultFileSystem::Reset() {
  calls_.clear();
  fail_calls_.clear();
  fail_from_ = 0;
  fail_from_err_ = 0;
  op_faults_.clear();
  short_writes_.clear();
}

std::string FaultFileSystem::CallLog() const {
  std::string out;
  for (const Call& c : calls_) {
    out += std::to_string(c.n) + " " + c.op + " " + c.path + "\n";
  }
  return out;
}

FaultFileSystem::Fault FaultFileSystem::Begin(std::string_view op, const std::string& path) {
  const int n = call_count() + 1;
  calls_.push_back(Call{n, std::string(op), path});
  int err = 0;
  // Every matching op fault counts the call, also when another fault already
  // fails it, so that "the nth open of X" does not depend on other faults.
  for (OpFault& f : op_faults_) {
    if (f.op != op || path.find(f.path_substring) == std::string::npos) continue;
    ++f.seen;
    if (err == 0 && (f.nth == 0 || f.seen == f.nth)) err = f.err;
  }
  for (const auto& [call, call_err] : fail_calls_) {
    if (err == 0 && call == n) err = call_err;
  }
  if (err == 0 && fail_from_ > 0 && n >= fail_from_) err = fail_from_err_;
  return Fault{n, err};
}

Result<FileStatus> FaultFileSystem::Stat(const std::string& path) {
  if (const Fault f = Begin("stat", path); f.err != 0) return IoError("stat", path, f.err);
  return FileSystemWrapper::Stat(path);
}

Result<FileStatus> FaultFileSystem::LStat(const std::string& path) {
  if (const Fault f = Begin("lstat", path); f.err != 0) return IoError("stat", path, f.err);
  return FileSystemWrapper::LStat(path);
}

Result<std::string> FaultFileSystem::RealPath(const std::string& path) {
  if (const Fault f = Begin("realpath", path); f.err != 0) return IoError("realpath", path, f.err);
  return FileSystemWrapper::RealPath(path);
}

Status FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (const Fault f = Begin("rename", to); f.err != 0) return IoError("rename", to, f.err);
  return FileSystemWrapper::Rename(from, to);
}

Status FaultFileSystem::Unlink(const std::string& path) {
  if (const Fault f = Begin("unlink", path); f.err != 0) return IoError("unlink", path, f.err);
  return FileSystemWrapper::Unlink(path);
}

Status FaultFileSystem::SyncDir(const std::string& path) {
  if (const Fault f = Begin("syncdir", path); f.err != 0) return SyncError(path, f.err);
  return FileSystemWrapper::SyncDir(path);
}

Status FaultFileSystem::MakeDir(const std::string& path, mode_t perm) {
  if (const Fault f = Begin("mkdir", path); f.err != 0) return IoError("mkdir", path, f.err);
  return FileSystemWrapper::MakeDir(path, perm);
}

Result<std::vector<std::string>> FaultFileSystem::ListDir(const std::string& path) {
  if (const Fault f = Begin("list", path); f.err != 0) return IoError("open", path, f.err);
  return FileSystemWrapper::ListDir(path);
}

Status FaultFileSystem::ReadFile(const std::string& path, std::string& out) {
  if (const Fault f = Begin("readfile", path); f.err != 0) {
    out.clear();
    return IoError("read", path, f.err);
  }
  return FileSystemWrapper::ReadFile(path, out);
}

Result<File> FaultFileSystem::Open(const std::string& path, OpenMode mode, mode_t perm) {
  if (const Fault f = Begin("open", path); f.err != 0) return IoError("open", path, f.err);
  return FileSystemWrapper::Open(path, mode, perm);
}

Result<FileStatus> FaultFileSystem::FStat(const File& file) {
  if (const Fault f = Begin("fstat", file.path); f.err != 0) {
    return IoError("stat", file.path, f.err);
  }
  return FileSystemWrapper::FStat(file);
}

Result<size_t> FaultFileSystem::Read(const File& file, char* buf, size_t n) {
  if (const Fault f = Begin("read", file.path); f.err != 0) {
    return IoError("read", file.path, f.err);
  }
  return FileSystemWrapper::Read(file, buf, n);
}

Result<size_t> FaultFileSystem::ReadAt(const File& file, char* buf, size_t n, int64_t offset) {
  if (const Fault f = Begin("readat", file.path); f.err != 0) {
    return IoError("read", file.path, f.err);
  }
  return FileSystemWrapper::ReadAt(file, buf, n, offset);
}

Result<size_t> FaultFileSystem::Write(const File& file, std::string_view data) {
  const Fault f = Begin("write", file.path);
  if (f.err != 0) return IoError("write", file.path, f.err);
  if (data.size() > 1 && short_writes_.count(f.n) != 0) data = data.substr(0, data.size() / 2);
  return FileSystemWrapper::Write(file, data);
}

Status FaultFileSystem::Truncate(const File& file, int64_t size) {
  if (const Fault f = Begin("truncate", file.path); f.err != 0) {
    return IoError("truncate", file.path, f.err);
  }
  return FileSystemWrapper::Truncate(file, size);
}

Status FaultFileSystem::Sync(const File& file) {
  if (const Fault f = Begin("fsync", file.path); f.err != 0) {
    return IoError("fsync", file.path, f.err);
  }
  return FileSystemWrapper::Sync(file);
}

Status FaultFileSystem::FChmod(const File& file, mode_t perm) {
  if (const Fault f = Begin("fchmod", file.path); f.err != 0) {
    return IoError("chmod", file.path, f.err);
  }
  return FileSystemWrapper::FChmod(file, perm);
}

Status FaultFileSystem::FChown(const File& file, uid_t uid, gid_t gid) {
  if (const Fault f = Begin("fchown", file.path); f.err != 0) {
    return IoError("chown", file.path, f.err);
  }
  return FileSystemWrapper::FChown(file, uid, gid);
}

Status FaultFileSystem::Close(File& file) {
  const std::string path = file.path;
  if (const Fault f = Begin("close", path); f.err != 0) {
    // The descriptor goes away as a failed close(2) leaves it: released.
    (void)FileSystemWrapper::Close(file);
    return IoError("close", path, f.err);
  }
  return FileSystemWrapper::Close(file);
}

Result<File> FaultFileSystem::LockDir(const std::string& path, LockMode mode) {
  const Fault f = Begin("lock", path);
  calls_.back().lock_mode = mode;
  if (f.err != 0) return IoError("lock", path, f.err);
  return FileSystemWrapper::LockDir(path, mode);
}

void FaultFileSystem::Unlock(File& file) {
  (void)Begin("unlock", file.path);
  FileSystemWrapper::Unlock(file);
}

}  // namespace torvex::testing
