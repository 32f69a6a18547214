#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex {

namespace {

// Runs `call` again for as long as it is interrupted by a signal.
template <typename F>
auto RetryOnEintr(F call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc == -1 && errno == EINTR);
  return rc;
}

FileStatus ToFileStatus(const struct stat& st) {
  FileStatus out;
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
  out.mode = st.st_mode;
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  out.mtime_nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  out.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
  out.ctime_nsec = static_cast<int32_t>(st.st_ctim.tv_nsec);
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  return out;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kAppendCreate:
      return O_RDWR | O_APPEND | O_CREAT;
    case OpenMode::kReadWriteTrunc:
      return O_RDWR | O_TRUNC;
    case OpenMode::kCreateTrunc:
      return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::kCreateNew:
      return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::kWriteExisting:
      return O_WRONLY | O_NONBLOCK;
  }
  return O_RDONLY;
}

// Read sizes when the file turns out longer than its status said.
constexpr size_t kMinGrowth = 64 * 1024;

}  // namespace

size_t UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
#endif
  return std::max(1U, std::thread::hardware_concurrency());
}

bool IsRegular(const FileStatus& st) { return S_ISREG(st.mode); }
bool IsDirectory(const FileStatus& st) { return S_ISDIR(st.mode); }
bool IsSymbolicLink(const FileStatus& st) { return S_ISLNK(st.mode); }

std::string ModeText(mode_t mode) {
  std::string out;
  const mode_t type = mode & S_IFMT;
  if (type == S_IFDIR) out += 'd';
  if (type == S_IFLNK) out += 'L';
  if (type == S_IFCHR || type == S_IFBLK) out += 'D';
  if (type == S_IFIFO) out += 'p';
  if (type == S_IFSOCK) out += 'S';
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if (type == S_IFCHR) out += 'c';
  if (mode & S_ISVTX) out += 't';
  if (out.empty()) out += '-';
  static constexpr char kRwx[] = "rwx";
  for (int i = 0; i < 9; ++i) {
    const bool set = (mode & (mode_t{1} << (8 - i))) != 0;
    out += set ? kRwx[i % 3] : '-';
  }
  return out;
}

Status FileSystem::WriteAll(const File& f, std::string_view data) {
  while (!data.empty()) {
    Result<size_t> n = Write(f, data);
    if (!n.ok()) return n.status();
    // A write that takes nothing of a non-empty buffer would loop forever;
    // no regular file does that, so take it as an I/O failure.
    if (*n == 0) return IoError("write", f.path, EIO);
    data.remove_prefix(std::min(*n, data.size()));
  }
  return Status::Ok();
}

Result<FileStatus> PosixFileSystem::Stat(const std::string& path) {
  struct stat st;
  if (RetryOnEintr([&] { return ::stat(path.c_str(), &st); }) != 0) {
    return IoError("stat", path, errno);
  }
  return ToFileStatus(st);
}

void FileSystem::StatEach(const std::string& dir, const std::vector<std::string>& names,
                          std::vector<Result<FileStatus>>& out) {
  out.clear();
  out.reserve(names.size());
  std::string path;
  for (const std::string& name : names) {
    path = dir;
    path += '/';
    path += name;
    out.push_back(Stat(path));
  }
}

void PosixFileSystem::StatEach(const std::string& dir, const std::vector<std::string>& names,
                               std::vector<Result<FileStatus>>& out) {
  // Each name looked up in the directory, not the whole path walked again.
  const int fd =
      RetryOnEintr([&] { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    FileSystem::StatEach(dir, names, out);
    return;
  }
  out.assign(names.size(), Result<FileStatus>(FileStatus{}));
  const auto stat_range = [&](int at, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      struct stat st;
      if (RetryOnEintr([&] { return ::fstatat(at, names[i].c_str(), &st, 0); }) != 0) {
        const int err = errno;
        std::string path = dir;
        path += '/';
        path += names[i];
        out[i] = IoError("stat", path, err);
      } else {
        out[i] = ToFileStatus(st);
      }
    }
  };
  // A status call costs a microsecond or two: thousands of them are shared
  // out among a few threads, each with its own descriptor of the directory
  // (threads that share one contend for it). Each takes the next run of
  // names as it goes, so that a thread that starts late (its processor
  // busy) leaves its share to the others rather than being waited for.
  constexpr size_t kPerThread = 1024;
  constexpr size_t kRun = 64;
  const size_t parts = std::min<size_t>({4, UsableCores(), names.size() / kPerThread});
  if (parts <= 1) {
    stat_range(fd, 0, names.size());
  } else {
    std::atomic<size_t> next{0};
    const auto take_runs = [&](int at) {
      for (;;) {
        const size_t from = next.fetch_add(kRun, std::memory_order_relaxed);
        if (from >= names.size()) return;
        stat_range(at, from, std::min(names.size(), from + kRun));
      }
    };
    std::vector<std::thread> threads;
    for (size_t p = 1; p < parts; ++p) {
      threads.emplace_back([&] {
        // The same directory, whatever its path names by now.
        const int own =
            RetryOnEintr([&] { return ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
        take_runs(own >= 0 ? own : fd);
        if (own >= 0) ::close(own);
      });
    }
    take_runs(fd);
    for (std::thread& t : threads) t.join();
  }
  ::close(fd);
}

Result<FileStatus> PosixFileSystem::LStat(const std::string& path) {
  struct stat st;
  if (RetryOnEintr([&] { return ::lstat(path.c_str(), &st); }) != 0) {
    return IoError("stat", path, errno);
  }
  return ToFileStatus(st);
}

Result<std::string> PosixFileSystem::RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return IoError("realpath", path, errno);
  std::string out(resolved);
  ::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
  return out;
}

Status PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  if (RetryOnEintr([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
    return IoError("rename", to, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::Unlink(const std::string& path) {
  if (RetryOnEintr([&] { return ::unlink(path.c_str()); }) != 0) {
    return IoError("unlink", path, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::SyncDir(const std::string& path) {
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return SyncError(path, errno);
  const int rc = RetryOnEintr([&] { return ::fsync(fd); });
  const int err = errno;
  ::close(fd);
  if (rc != 0) return SyncError(path, err);
  return Status::Ok();
}

Status PosixFileSystem::MakeDir(const std::string& path, mode_t perm) {
  if (RetryOnEintr([&] { return ::mkdir(path.c_str(), perm); }) != 0) {
    return IoError("mkdir", path, errno);
  }
  return Status::Ok();
}

Result<std::vector<std::string>> PosixFileSystem::ListDir(const std::string& path) {
  // Opened by hand rather than with opendir so that the descriptor is
  // close-on-exec on every system and an interrupted open is retried.
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return IoError("open", path, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return IoError("open", path, err);
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir signals the end and a failure both with null; only errno tells
    // them apart.
    errno = 0;
    const struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      const int err = errno;
      if (err == EINTR) continue;
      ::closedir(dir);
      if (err != 0) return IoError("read", path, err);
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

Status PosixFileSystem::ReadFile(const std::string& path, std::string& out) {
  // O_NONBLOCK: opening a named pipe with no writer would otherwise wait for
  // one. It changes nothing for the regular files that are actually read.
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int err = errno;
    out.clear();
    return IoError("open", path, err);
  }

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    out.clear();
    return IoError("stat", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    out.clear();
    return IoError("read", path, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    // Pipes, sockets and devices may never end or may block; they are
    // refused before a single byte is taken from them.
    ::close(fd);
    out.clear();
    return Status::Error("read " + path + ": not a regular file", EINVAL);
  }
  if (st.st_size > kMaxReadSize) {
    ::close(fd);
    out.clear();
    return IoError("read", path, EFBIG);
  }

  // One byte more than the status size, so that a file of the expected size
  // is read in one call and its end seen in the next without growing the
  // buffer. Files that report size 0 but have content (/proc) and files that
  // grow while being read take the growth path.
  // `out` keeps what it held until here: resizing it then zero-fills only
  // the part beyond its old length, so a buffer reused for file after file
  // is not wiped each time. Every byte kept is read from the file.
  size_t len = 0;
  out.resize(static_cast<size_t>(st.st_size) + 1);
  for (;;) {
    if (len == out.size()) {
      // A file that grows while it is read (or reports no size) stops at
      // the same limit as one that is too large from the start.
      if (out.size() > static_cast<size_t>(kMaxReadSize)) {
        ::close(fd);
        out.clear();
        return IoError("read", path, EFBIG);
      }
      out.resize(out.size() + std::max(out.size(), kMinGrowth));
    }
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, out.data() + len, out.size() - len); });
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      out.clear();
      return IoError("read", path, err);
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  out.resize(len);
  // A read-only descriptor has nothing left to flush; a failing close cannot
  // take back what was read.
  ::close(fd);
  return Status::Ok();
}

Result<File> PosixFileSystem::Open(const std::string& path, OpenMode mode, mode_t perm) {
  const int flags = OpenFlags(mode) | O_CLOEXEC;
  const int fd = RetryOnEintr([&] { return ::open(path.c_str(), flags, perm); });
  if (fd < 0) return IoError("open", path, errno);
  return File{fd, path};
}

Result<FileStatus> PosixFileSystem::FStat(const File& f) {
  struct stat st;
  if (RetryOnEintr([&] { return ::fstat(f.fd, &st); }) != 0) {
    return IoError("stat", f.path, errno);
  }
  return ToFileStatus(st);
}

Result<size_t> PosixFileSystem::Read(const File& f, char* buf, size_t n) {
  const ssize_t got = RetryOnEintr([&] { return ::read(f.fd, buf, n); });
  if (got < 0) return IoError("read", f.path, errno);
  return static_cast<size_t>(got);
}

Result<size_t> PosixFileSystem::ReadAt(const File& f, char* buf, size_t n, int64_t offset) {
  const ssize_t got =
      RetryOnEintr([&] { return ::pread(f.fd, buf, n, static_cast<off_t>(offset)); });
  if (got < 0) return IoError("read", f.path, errno);
  return static_cast<size_t>(got);
}

Result<size_t> PosixFileSystem::Write(const File& f, std::string_view data) {
  const ssize_t put = RetryOnEintr([&] { return ::write(f.fd, data.data(), data.size()); });
  if (put < 0) return IoError("write", f.path, errno);
  return static_cast<size_t>(put);
}

Status PosixFileSystem::Truncate(const File& f, int64_t size) {
  if (RetryOnEintr([&] { return ::ftruncate(f.fd, static_cast<off_t>(size)); }) != 0) {
    return IoError("truncate", f.path, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::Sync(const File& f) {
  if (RetryOnEintr([&] { return ::fsync(f.fd); }) != 0) {
    return IoError("fsync", f.path, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::FChmod(const File& f, mode_t perm) {
  if (RetryOnEintr([&] { return ::fchmod(f.fd, perm); }) != 0) {
    return IoError("chmod", f.path, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::FChown(const File& f, uid_t uid, gid_t gid) {
  if (RetryOnEintr([&] { return ::fchown(f.fd, uid, gid); }) != 0) {
    return IoError("chown", f.path, errno);
  }
  return Status::Ok();
}

Status PosixFileSystem::Close(File& f) {
  // Never retried: Linux releases the descriptor even when close reports
  // EINTR, and a retry could close a descriptor another open just reused.
  const int rc = ::close(f.fd);
  const int err = errno;
  f.fd = -1;
  if (rc != 0) return IoError("close", f.path, err);
  return Status::Ok();
}

namespace {

Result<File> LockDirectory(const std::string& path, LockMode mode, bool wait) {
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return IoError("open", path, errno);
  const int op = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  if (RetryOnEintr([&] { return ::flock(fd, op); }) != 0) {
    const int err = errno;
    ::close(fd);
    return IoError("lock", path, err);
  }
  return File{fd, path};
}

}  // namespace

Result<File> PosixFileSystem::LockDir(const std::string& path, LockMode mode) {
  return LockDirectory(path, mode, true);
}

Result<File> PosixFileSystem::TryLockDir(const std::string& path, LockMode mode) {
  return LockDirectory(path, mode, false);
}

void PosixFileSystem::Unlock(File& f) {
  // The lock belongs to the open file description; closing our only
  // descriptor of it releases the lock.
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

}  // namespace torvex
