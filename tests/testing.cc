/*
 * Builds scratch directories and files with plain system calls, and puts two wrappers between
 * tested code and a real file system. In FaultFileSystem a call first goes through Begin, which
 * records and numbers it and picks an errno; the override then returns that error or lets the base
 * class forward the call, except that Unlock ignores the errno. PowerCutFileSystem models the
 * flushed state as names in durable_ and bytes in contents_, joined by a file id. Open, Sync and
 * SyncDir keep that model current, and Cut rebuilds the disk from it. Changes made with the plain
 * helpers bypass both wrappers, so they are neither counted nor taken as flushed until a Reset or
 * a later flush picks them up.
 */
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

// The errno comes in as an argument so that a caller can save it before a cleanup call such as
// close overwrites it.
[[noreturn]] void Die(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(what + " " + path + ": " + ErrnoText(err));
}

// Removes `path` and, when it is a directory (not a link to one), all below
// it. Permissions are given back first, since tests take them away to
// provoke failures.
void RemoveTree(const std::string& path) {
  struct stat st;
  // A path that is already gone counts as removed. No failure in this function throws, because an
  // exception would escape ~TempDir and end the program.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  if (DIR* dir = ::opendir(path.c_str())) {
    // The names are gathered and the directory closed before recursing, so entries are not removed
    // during the scan and only one directory is open at a time, however deep the tree.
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
  // Built on first use and kept until the program exits, so the reference held by a default
  // FaultFileSystem stays valid. All such objects share it.
  static PosixFileSystem fs;
  return fs;
}

}  // namespace

TempDir::TempDir() {
  const char* base = ::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one. With "/var/tmp//" the loop below leaves
  // "/var/tmp", while a lone "/" is kept.
  std::string tmpl = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  while (tmpl.size() > 1 && tmpl.back() == '/') tmpl.pop_back();
  tmpl += "/torvex-test-XXXXXX";
  // mkdtemp replaces the six X characters inside tmpl's own buffer, so afterwards tmpl holds the
  // real name.
  if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp", tmpl, errno);
  path_ = tmpl;
}

TempDir::~TempDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, std::string_view content, mode_t perm) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (fd < 0) Die("open", path, errno);
  // Empty content skips the loop, but open has already created or truncated the file.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      Die("write", path, err);
    }
    // A write may take only part of the data; the next round goes on with the rest.
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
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
    // Appends, so the callers pass an empty string. After a failing read, out still holds the part
    // read before it, which both callers discard.
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

// A missing file and an unreadable one give the same empty result; a file of zero bytes gives an
// empty string instead.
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
  // The mask drops the file type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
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
  // readdir promises no order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

FaultFileSystem::FaultFileSystem() : FileSystemWrapper(RealFileSystem()) {}
FaultFileSystem::FaultFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

// Numbers count from the last Reset and include calls already made. If two entries name the same
// call, the first one with a nonzero errno wins.
void FaultFileSystem::FailCall(int n, int err) { fail_calls_.emplace_back(n, err); }

// Only one such range exists: a second call replaces the first, and an n of 0 or less turns it
// off.
void FaultFileSystem::FailFrom(int n, int err) {
  fail_from_ = n;
  fail_from_err_ = err;
}

// Matches are counted from here on, since seen starts at 0; earlier calls do not count toward nth.
// An empty path_substring matches any path.
void FaultFileSystem::FailOp(std::string op, std::string path_substring, int err, int nth) {
  op_faults_.push_back(OpFault{std::move(op), std::move(path_substring), err, nth});
}

// The number counts calls of every op, not just writes; if call n turns out to be another op,
// nothing is shortened.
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
  // The number comes from the size of calls_, so emptying that list in Reset is what restarts the
  // numbering.
  const int n = call_count() + 1;
  calls_.push_back(Call{n, std::string(op), path});
  int err = 0;
  // Every matching op fault counts the call, also when another fault already
  // fails it, so that "the nth open of X" does not depend on other faults.
  for (OpFault& f : op_faults_) {
    if (f.op != op || path.find(f.path_substring) == std::string::npos) continue;
    ++f.seen;
    // Op faults take precedence over numbered ones, and those over FailFrom. With FailOp("open",
    // "X", EIO, 2) and FailCall(3, ENOSPC), a second open of X at call 3 raises seen to 2 and
    // fails with EIO. A nonzero nth fires once, as seen passes it only once.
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
  // The qualified name calls the base version; a plain Stat(path) would come back to this override
  // and recurse.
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
  // Only the target name is recorded and matched, so a FailOp on the source name does not fire.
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
    // Clears what the caller had in out, so old content cannot pass for the result of a failed
    // read.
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
  // Five bytes become two. A single byte is left whole, because half of it would be an empty
  // write.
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
  // Copied first, because Close takes the file by non-const reference and may change its path
  // before the error text is built.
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
  // Begin has just appended this call, so back() is its record. The mode is set before the fault
  // check so that failed locks show it too.
  calls_.back().lock_mode = mode;
  if (f.err != 0) return IoError("lock", path, f.err);
  return FileSystemWrapper::LockDir(path, mode);
}

Result<File> FaultFileSystem::TryLockDir(const std::string& path, LockMode mode) {
  // Shares the op name with LockDir, so one FailOp("lock", ...) counts both kinds of call
  // together.
  const Fault f = Begin("lock", path);
  calls_.back().lock_mode = mode;
  if (f.err != 0) return IoError("lock", path, f.err);
  return FileSystemWrapper::TryLockDir(path, mode);
}

void FaultFileSystem::Unlock(File& file) {
  (void)Begin("unlock", file.path);
  FileSystemWrapper::Unlock(file);
}

PowerCutFileSystem::PowerCutFileSystem(FileSystem& target, std::string root)
    : FileSystemWrapper(target), root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  // Must follow the trimming of root_, since Record builds its disk paths from it.
  Reset();
}

std::string PowerCutFileSystem::Rel(const std::string& path) const {
  std::string rel = path.rfind(root_, 0) == 0 ? path.substr(root_.size()) : path;
  std::string out;
  for (char c : rel) {
    // Skips leading and repeated slashes: with root "/tmp/r", "/tmp/r//a/b/" becomes "a/b/", and
    // the loop below drops the last slash.
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Notes the entry at `rel` (and everything below it, for a directory when
// `with_content`) as it is now.
void PowerCutFileSystem::Record(const std::string& rel, bool with_content) {
  const std::string path = rel.empty() ? root_ : root_ + "/" + rel;
  struct stat st;
  // A missing entry leaves durable_ as it was, which is why SyncDir erases the old names before it
  // records the new ones.
  if (::lstat(path.c_str(), &st) != 0) return;
  Entry e{'f', IdOf(static_cast<uint64_t>(st.st_ino)), ""};
  if (S_ISDIR(st.st_mode)) e.type = 'd';
  if (S_ISLNK(st.st_mode)) {
    e.type = 'l';
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminating zero, so the length has to come from its return value.
    e.link.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  // The root gets no entry, because Cut empties it but never recreates it.
  if (!rel.empty()) durable_[rel] = e;
  // Without with_content the name becomes durable while the bytes stay as last flushed, so a file
  // never flushed has no entry in contents_.
  if (e.type == 'f' && with_content) contents_[e.id] = TryReadFile(path).value_or("");
  if (e.type == 'd' && with_content) {
    for (const std::string& name : ListFiles(path))
      Record(rel.empty() ? name : rel + "/" + name, true);
  }
}

void PowerCutFileSystem::Reset() {
  durable_.clear();
  contents_.clear();
  Record("", true);
}

Result<File> PowerCutFileSystem::Open(const std::string& path, OpenMode mode, mode_t perm) {
  struct stat st;
  // Has to be asked before the open, which may create the file.
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  Result<File> f = FileSystemWrapper::Open(path, mode, perm);
  // Raising the count gives the new file its own id. If inode 12 was flushed as {12, 0} and then
  // deleted, a new file on inode 12 becomes {12, 1} and does not inherit the old bytes.
  if (f.ok() && !existed && ::fstat(f->fd, &st) == 0) {
    // A new file, maybe of the number of one gone: nothing of it is flushed.
    ++generation_[static_cast<uint64_t>(st.st_ino)];
  }
  return f;
}

Status PowerCutFileSystem::Sync(const File& f) {
  Status st = FileSystemWrapper::Sync(f);
  // A failed flush makes nothing durable, so the model stays unchanged.
  if (!st.ok()) return st;
  struct stat sb;
  if (::fstat(f.fd, &sb) != 0) return st;
  std::string content;
  char buf[64 * 1024];
  for (off_t off = 0;;) {
    // pread leaves the descriptor's offset alone, so the caller's next read or write goes on where
    // it was.
    const ssize_t n = ::pread(f.fd, buf, sizeof buf, off);
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
    off += n;
  }
  // Keyed by file, not by name, so the bytes follow a rename. After writing and syncing "t",
  // renaming it to "a" and flushing the directory, durable_["a"] leads to these bytes; without
  // that directory flush, Cut brings back the old "a" with its old content.
  contents_[IdOf(static_cast<uint64_t>(sb.st_ino))] = std::move(content);
  return st;
}

Status PowerCutFileSystem::SyncDir(const std::string& path) {
  Status st = FileSystemWrapper::SyncDir(path);
  if (!st.ok()) return st;
  const std::string rel = Rel(path);
  const std::string prefix = rel.empty() ? "" : rel + "/";
  // The names directly in the directory are now as they stand.
  for (auto it = durable_.lower_bound(prefix); it != durable_.end();) {
    // Keys are sorted, so all names with this prefix stand together and the first other key ends
    // the scan.
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // Only direct children go. For prefix "d/", "d/a" is erased but "d/s/b" stays, since its fate
    // depends on a flush of "d/s".
    if (it->first.find('/', prefix.size()) == std::string::npos) {
      it = durable_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& name : ListFiles(rel.empty() ? root_ : root_ + "/" + rel)) {
    Record(prefix + name, false);
  }
  return st;
}

void PowerCutFileSystem::Cut() {
  // Empties the root but keeps the directory itself, so its path stays valid.
  for (const std::string& name : ListFiles(root_)) RemoveTree(root_ + "/" + name);
  // Parents sort before their children.
  for (const auto& [rel, e] : durable_) {
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) {
      auto parent = durable_.find(rel.substr(0, slash));
      // A durable name is unreachable without its directory: if "d" was flushed but the root was
      // not, "d/f" is known while "d" is not, and the file is lost.
      if (parent == durable_.end() || parent->second.type != 'd') continue;
      struct stat st;
      // The parent may be durable yet itself skipped above: with "a" unknown, "a/b" is not
      // recreated, so "a/b/f" must be skipped as well.
      if (::lstat((root_ + "/" + parent->first).c_str(), &st) != 0) continue;
    }
    const std::string path = root_ + "/" + rel;
    if (e.type == 'd') {
      ::torvex::testing::MakeDir(path, 0755);
    } else if (e.type == 'l') {
      if (::symlink(e.link.c_str(), path.c_str()) != 0) Die("symlink", path, errno);
    } else {
      auto c = contents_.find(e.id);
      // A durable name whose file was never flushed comes back as an empty file.
      WriteFile(path, c == contents_.end() ? "" : c->second, 0644);
    }
  }
  // The rebuilt files may have other inode numbers, so the model is taken afresh from the disk.
  Reset();
}

}  // namespace torvex::testing
