/*
 * Runs the POSIX file system against real files, links, pipes, sockets and locks in a temporary
 * directory, and checks results, errno values and the exact error texts. Each test of the fixture
 * has a directory of its own, and the plain file helpers look at the disk without going through
 * the calls under test. The later tests turn to the doubles that wrap a real file system: one
 * fails or shortens chosen calls by their number or name, the other drops what was not flushed.
 * For the numbered faults the order of calls matters, since every call made through the double
 * moves the count on.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing.h"
#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex {
namespace {

using testing::FaultFileSystem;
using testing::FileMode;
using testing::ListFiles;
using testing::MakeDir;
using testing::ReadFileOrDie;
using testing::TempDir;
using testing::TryReadFile;
using testing::WriteFile;

// Turns a hang (a read or open that blocks on a pipe) into a failed run
// instead of a stuck one. Never fires when the code behaves.
class Watchdog {
 public:
  // The default action of SIGALRM ends the process, so a blocked call costs two minutes at most. A
  // process has only one alarm, so two of these must not be alive at once.
  Watchdog() { ::alarm(120); }
  ~Watchdog() { ::alarm(0); }
};

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask can only be read by setting it, so one call both sets the new mask and gives the old one
  // to keep. The mask belongs to the whole process, which is why the destructor has to put it back
  // before other tests create files.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Asking for the descriptor flags changes nothing, and EBADF is the answer for a number that is
// not open. A failure for any other reason counts as open.
bool FdIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Whether another open file description of `dir` could take the lock `op`
// (LOCK_SH or LOCK_EX) right now.
bool CanLock(const std::string& dir, int op) {
  // The directory is opened anew because flock ties a lock to the open file description; a
  // duplicate of the holder's descriptor would share its lock and prove nothing.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << dir;
  // LOCK_NB makes a held lock fail at once instead of waiting for it. A lock gained here goes away
  // with the close below, so the probe leaves nothing behind.
  const bool ok = ::flock(fd, op | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

// Gives each test a fresh temporary directory and the real file system. The doubles used further
// down are built around `fs_`.
class FsTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return tmp_.path() + "/" + name; }

  // Creates a listening-free Unix socket at `path`; false when the path is
  // too long for a socket address.
  bool MakeSocket(const std::string& path) {
    sockaddr_un addr{};
    // The comparison is >= because the closing NUL must fit as well, and it is copied with the
    // path below. Temporary directories can have long paths, so callers have to be ready for false
    // and leave out their socket checks.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(s, 0);
    // bind is what creates the name on disk. Closing the socket does not remove it, so a socket
    // file with nobody behind it is left for the test.
    const int rc = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    EXPECT_EQ(rc, 0) << path << ": " << std::strerror(errno);
    ::close(s);
    return rc == 0;
  }

  TempDir tmp_;
  PosixFileSystem fs_;
};

TEST(StatusTest, ErrnoTextIsTheSystemTextInLowerCase) {
  // The system writes these with a capital, as in "Input/output error"; the expected texts are the
  // same words in lower case, so that they read well after "open /a/b: ".
  struct Case {
    int err;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EIO, "input/output error"},
      {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},
      {EACCES, "permission denied"},
      {ENOSPC, "no space left on device"},
      {ELOOP, "too many levels of symbolic links"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoText(c.err), c.text) << "errno " << c.err;
  // Unknown numbers keep the system's wording, lower-cased too.
  const std::string unknown = ErrnoText(98765);
  EXPECT_NE(unknown.find("98765"), std::string::npos) << unknown;
  for (char c : unknown) EXPECT_FALSE(c >= 'A' && c <= 'Z') << unknown;
}

TEST(StatusTest, IoErrorNamesOpAndPathExceptForFsync) {
  const Status open = IoError("open", "/a/b", ENOENT);
  EXPECT_FALSE(open.ok());
  EXPECT_EQ(open.text(), "open /a/b: no such file or directory");
  EXPECT_EQ(open.err(), ENOENT);

  // The path is given to the call but does not appear in the text, unlike for "open" above. The
  // errno is kept apart from the text in both.
  const Status sync = IoError("fsync", "/a/b", EIO);
  EXPECT_FALSE(sync.ok());
  EXPECT_EQ(sync.text(), "fsync: input/output error");
  EXPECT_EQ(sync.err(), EIO);
}

TEST_F(FsTest, PathCallFailuresNameOpPathAndReason) {
  WriteFile(P("file"), "x");
  MakeDir(P("dir"));
  // Each case is a call and the whole text that it must give. The word in front is the step that
  // failed, not the method called: listing or locking a missing directory fails while opening it,
  // so both say "open".
  struct Case {
    const char* name;
    std::function<Status()> call;
    std::string text;
  } cases[] = {
      {"stat missing", [&] { return fs_.Stat(P("missing")).status(); },
       "stat " + P("missing") + ": no such file or directory"},
      {"stat through a file", [&] { return fs_.Stat(P("file/x")).status(); },
       "stat " + P("file/x") + ": not a directory"},
      {"open missing", [&] { return fs_.Open(P("missing"), OpenMode::kRead, 0).status(); },
       "open " + P("missing") + ": no such file or directory"},
      {"open rw-trunc missing",
       [&] { return fs_.Open(P("missing"), OpenMode::kReadWriteTrunc, 0644).status(); },
       "open " + P("missing") + ": no such file or directory"},
      {"mkdir existing", [&] { return fs_.MakeDir(P("dir"), 0755); },
       "mkdir " + P("dir") + ": file exists"},
      {"mkdir without parent", [&] { return fs_.MakeDir(P("no/dir"), 0755); },
       "mkdir " + P("no/dir") + ": no such file or directory"},
      {"list missing", [&] { return fs_.ListDir(P("missing")).status(); },
       "open " + P("missing") + ": no such file or directory"},
      {"list a file", [&] { return fs_.ListDir(P("file")).status(); },
       "open " + P("file") + ": not a directory"},
      {"lock missing", [&] { return fs_.LockDir(P("missing"), LockMode::kShared).status(); },
       "open " + P("missing") + ": no such file or directory"},
      {"lock a file", [&] { return fs_.LockDir(P("file"), LockMode::kExclusive).status(); },
       "open " + P("file") + ": not a directory"},
  };
  for (const Case& c : cases) {
    const Status st = c.call();
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.text(), c.text) << c.name;
    // The text alone is not enough for callers that act on the kind of failure, so the errno must
    // come through as well.
    EXPECT_NE(st.err(), 0) << c.name;
  }
  EXPECT_FALSE(TryReadFile(P("missing"))) << "kReadWriteTrunc must not create";
}

TEST_F(FsTest, ReadFileRefusesWhatIsNotARegularFile) {
  // Opening a pipe for reading waits until a writer appears, unless the open is non-blocking.
  // Without the watchdog, a ReadFile that waited would hang the whole run here.
  Watchdog watchdog;
  MakeDir(P("dir"));
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(P("fifo").c_str(), P("to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink(P("nothing").c_str(), P("dangling").c_str()), 0);
  // The two links point at each other, so following either never ends and the system gives up with
  // ELOOP.
  ASSERT_EQ(::symlink(P("loop-b").c_str(), P("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink(P("loop-a").c_str(), P("loop-b").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", P("to-null").c_str()), 0);
  const bool have_socket = MakeSocket(P("sock"));

  // The prefix tells how far the call came. Names that cannot be opened fail with "open" and the
  // system's errno. What opens but is no regular file is refused with "read": EISDIR for a
  // directory, EINVAL for pipes and devices. A socket already fails in open, with ENXIO.
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    int err;
  } cases[] = {
      {"missing", P("missing"), "open " + P("missing") + ": no such file or directory", ENOENT},
      {"directory", P("dir"), "read " + P("dir") + ": is a directory", EISDIR},
      {"fifo", P("fifo"), "read " + P("fifo") + ": not a regular file", EINVAL},
      {"link to fifo", P("to-fifo"), "read " + P("to-fifo") + ": not a regular file", EINVAL},
      {"dangling link", P("dangling"), "open " + P("dangling") + ": no such file or directory",
       ENOENT},
      {"link loop", P("loop-a"), "open " + P("loop-a") + ": too many levels of symbolic links",
       ELOOP},
      {"/dev/null", "/dev/null", "read /dev/null: not a regular file", EINVAL},
      {"link to /dev/null", P("to-null"), "read " + P("to-null") + ": not a regular file", EINVAL},
      {"socket", P("sock"), "open " + P("sock") + ": no such device or address", ENXIO},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "socket" && !have_socket) continue;
    // The text put in beforehand shows that a failed read empties the output, so a caller that
    // overlooks the status does not go on with old content.
    std::string out = "stale";
    const Status st = fs_.ReadFile(c.path, out);
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.text(), c.text) << c.name;
    EXPECT_EQ(st.err(), c.err) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
}

TEST_F(FsTest, ReadFileTakesNothingFromAPipeWithData) {
  Watchdog watchdog;
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  // O_RDWR on a fifo never blocks on Linux and keeps a writer present, so a
  // reader that tried would find data rather than an empty pipe.
  const int fd = ::open(P("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The five bytes wait in the pipe while ReadFile runs. A pipe gives each byte only once, so
  // reading before checking the type would take them from whoever they were meant for.
  ASSERT_EQ(::write(fd, "line\n", 5), 5);

  std::string out;
  const Status st = fs_.ReadFile(P("fifo"), out);
  EXPECT_EQ(st.text(), "read " + P("fifo") + ": not a regular file");

  char buf[16];
  // All five bytes must still be there. If they had been taken, this read would wait, since `fd`
  // itself counts as a writer, until the watchdog ended the run.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 5) << "bytes were taken from the pipe";
  ::close(fd);
}

TEST_F(FsTest, ReadFileReadsWholeFiles) {
  std::string large;
  // Goes on until the text is at least 17 bytes over 3 MiB, so that reading it takes more than one
  // buffer of usual size and does not end on a round boundary.
  for (int i = 0; large.size() < 3 * 1024 * 1024 + 17; ++i) {
    large += "line " + std::to_string(i) + '\n';
  }
  // The content with NUL bytes is given with its length, 4; without it the string would stop at
  // the first NUL. Size and content are checked separately, so a cut read shows as a wrong length.
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"no final line feed", "a\nb"},
      {"nul bytes", std::string("a\0b\0", 4)},
      {"large", large},
  };
  for (const Case& c : cases) {
    // All cases write to the same name, so a short content follows on a longer one only if the
    // cases are reordered; the old text in `out` is what checks that reading replaces rather than
    // appends.
    WriteFile(P("f"), c.content);
    std::string out = "stale content";
    const Status st = fs_.ReadFile(P("f"), out);
    EXPECT_TRUE(st.ok()) << c.name << ": " << st.text();
    EXPECT_EQ(out.size(), c.content.size()) << c.name;
    // Compared inside EXPECT_TRUE, so a mismatch in the large case does not print megabytes of
    // text.
    EXPECT_TRUE(out == c.content) << c.name;
  }

  // Through a link, the target is read.
  WriteFile(P("target"), "linked\n");
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  std::string out;
  ASSERT_TRUE(fs_.ReadFile(P("link"), out).ok());
  EXPECT_EQ(out, "linked\n");
}

TEST_F(FsTest, ReadFileReadsPastTheStatusSize) {
  // Files under /proc say they are empty and are not; the content must be
  // read to its real end, not cut at the reported size.
  std::string out;
  const Status st = fs_.ReadFile("/proc/self/status", out);
  // Systems without this file skip the test instead of failing it, as the behaviour cannot be
  // shown there.
  if (!st.ok()) GTEST_SKIP() << st.text();
  // The first and a later field are both looked for, so a read that stopped early, or at the
  // reported size of 0, is noticed.
  EXPECT_EQ(out.rfind("Name:", 0), 0u) << out.substr(0, 64);
  EXPECT_NE(out.find("\nPid:"), std::string::npos);
}

TEST_F(FsTest, StatEachGivesWhatStatGivesForEveryNameInOrder) {
  // Enough names to be shared among threads, with some that fail: missing,
  // a dangling link, a directory (which stats), a name through a file.
  ASSERT_EQ(::mkdir(P("d").c_str(), 0700), 0);
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = std::to_string(i) + ".data";
    names.push_back(name);
    // The name stays in the list although no file is made for it, so StatEach has to report a
    // failure at this place and still go on with the names after it.
    if (i % 97 == 5) continue;  // not there
    if (i % 211 == 7) {
      ASSERT_EQ(::symlink("nowhere", P("d/" + name).c_str()), 0);
    } else if (i % 307 == 9) {
      ASSERT_EQ(::mkdir(P("d/" + name).c_str(), 0700), 0);
    } else {
      // Sizes run from 0 to 12 bytes, so a result put in a neighbour's place shows up by its size
      // as well as by its inode.
      WriteFile(P("d/" + name), std::string(static_cast<size_t>(i % 13), 'x'));
    }
  }
  // 0.data is an ordinary file, so going through it fails with "not a directory" instead of "no
  // such file or directory".
  names.emplace_back("0.data/inside");
  // Turns round a stretch of 100 names so that the list is no longer in the order in which the
  // files were made. The results must follow the list as given.
  std::reverse(names.begin() + 100, names.begin() + 200);
  std::vector<Result<FileStatus>> got;
  fs_.StatEach(P("d"), names, got);
  ASSERT_EQ(got.size(), names.size());
  size_t failed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Stat on the full path is the standard for every entry, for failures too: the text must name
    // the joined path just as Stat does, although StatEach was given the directory and the names
    // apart.
    const Result<FileStatus> want = fs_.Stat(P("d/" + names[i]));
    ASSERT_EQ(got[i].ok(), want.ok()) << names[i];
    if (!want.ok()) {
      ++failed;
      EXPECT_EQ(got[i].status().text(), want.status().text()) << names[i];
      EXPECT_EQ(got[i].status().err(), want.status().err()) << names[i];
      continue;
    }
    EXPECT_EQ(got[i]->ino, want->ino) << names[i];
    EXPECT_EQ(got[i]->size, want->size) << names[i];
    EXPECT_EQ(got[i]->mode, want->mode) << names[i];
    EXPECT_EQ(got[i]->ctime_nsec, want->ctime_nsec) << names[i];
  }
  // Makes sure that the failing kinds were really tried. There are 76: 52 names without a file, 23
  // dangling links and the name that goes through a file. One number, 3594, meets both conditions
  // and counts as missing.
  EXPECT_GT(failed, 60U);
}

TEST_F(FsTest, OpenModes) {
  // A known mask makes the expected permissions exact: 0666 less 022 is 0644.
  ScopedUmask umask(022);
  // kAppendCreate creates with the given permissions and appends.
  for (const char* piece : {"a", "b"}) {
    Result<File> f = fs_.Open(P("append"), OpenMode::kAppendCreate, 0666);
    ASSERT_TRUE(f.ok()) << f.status().text();
    ASSERT_TRUE(fs_.WriteAll(*f, piece).ok());
    ASSERT_TRUE(fs_.Close(*f).ok());
  }
  EXPECT_EQ(ReadFileOrDie(P("append")), "ab");
  EXPECT_EQ(FileMode(P("append")), 0644u);

  // kCreateTrunc creates when missing and empties what is there.
  {
    Result<File> f = fs_.Open(P("ct"), OpenMode::kCreateTrunc, 0600);
    ASSERT_TRUE(f.ok()) << f.status().text();
    ASSERT_TRUE(fs_.WriteAll(*f, "first").ok());
    ASSERT_TRUE(fs_.Close(*f).ok());
    EXPECT_EQ(FileMode(P("ct")), 0600u);
    // Opened again with 0666, although the file has 0600: the permissions count only when a file
    // is created. The reused variable may take a new handle because the one before was closed.
    f = fs_.Open(P("ct"), OpenMode::kCreateTrunc, 0666);
    ASSERT_TRUE(f.ok());
    // Read before anything is written, so this shows that the open itself empties the file.
    EXPECT_EQ(ReadFileOrDie(P("ct")), "");
    ASSERT_TRUE(fs_.Close(*f).ok());
    EXPECT_EQ(FileMode(P("ct")), 0600u) << "an existing file keeps its permissions";
  }

  // kReadWriteTrunc empties an existing file and can read it back.
  {
    WriteFile(P("rw"), "old content");
    Result<File> f = fs_.Open(P("rw"), OpenMode::kReadWriteTrunc, 0);
    ASSERT_TRUE(f.ok()) << f.status().text();
    EXPECT_EQ(ReadFileOrDie(P("rw")), "");
    ASSERT_TRUE(fs_.WriteAll(*f, "new").ok());
    char buf[8];
    // Read from offset 0 by position, because the write has moved the file's own offset to 3 and a
    // plain read would find the end. The buffer is larger than the content, so `n` must be 3 and
    // not 8.
    Result<size_t> n = fs_.ReadAt(*f, buf, sizeof buf, 0);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::string(buf, *n), "new");
    ASSERT_TRUE(fs_.Close(*f).ok());
  }

  // kRead gives a descriptor that cannot write.
  {
    Result<File> f = fs_.Open(P("rw"), OpenMode::kRead, 0);
    ASSERT_TRUE(f.ok());
    // The descriptor is open but not for writing. The system answers a write to it with EBADF and
    // a truncate with EINVAL, hence the two different texts for one cause.
    const Result<size_t> w = fs_.Write(*f, "x");
    EXPECT_EQ(w.status().text(), "write " + P("rw") + ": bad file descriptor");
    EXPECT_EQ(fs_.Truncate(*f, 0).text(), "truncate " + P("rw") + ": invalid argument");
    ASSERT_TRUE(fs_.Close(*f).ok());
    EXPECT_EQ(ReadFileOrDie(P("rw")), "new");
  }
}

TEST_F(FsTest, DescriptorsAreCloseOnExec) {
  MakeDir(P("dir"));
  Result<File> f = fs_.Open(P("f"), OpenMode::kCreateTrunc, 0644);
  ASSERT_TRUE(f.ok());
  // Without this flag a program started by exec would inherit the descriptor. For the lock below
  // that matters more, as the lock would be held until that program closed its copy too.
  EXPECT_TRUE(::fcntl(f->fd, F_GETFD) & FD_CLOEXEC);
  Result<File> lock = fs_.LockDir(P("dir"), LockMode::kShared);
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(::fcntl(lock->fd, F_GETFD) & FD_CLOEXEC);
  fs_.Unlock(*lock);
  ASSERT_TRUE(fs_.Close(*f).ok());
}

TEST_F(FsTest, FileCalls) {
  WriteFile(P("f"), "0123456789");
  Result<File> f = fs_.Open(P("f"), OpenMode::kReadWriteTrunc, 0);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(fs_.WriteAll(*f, "abcdef").ok());

  // ReadAt leaves the offset alone; Read continues from it.
  char buf[16];
  // Three bytes from position 1 of "abcdef", which is "bcd".
  Result<size_t> n = fs_.ReadAt(*f, buf, 3, 1);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "bcd");
  // Moves the offset behind the wrapper's back to 2, so the next Read must give "cdef". The buffer
  // has room for 16 bytes, and a short count is a success, not a failure.
  ASSERT_EQ(::lseek(f->fd, 2, SEEK_SET), 2);
  n = fs_.Read(*f, buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "cdef");
  // Both the end of the file and a position beyond it give 0 bytes and an ok status. A loop that
  // reads to the end has to stop at 0, not wait for an error.
  n = fs_.Read(*f, buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u) << "end of file";
  n = fs_.ReadAt(*f, buf, sizeof buf, 100);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u) << "past the end";

  ASSERT_TRUE(fs_.Truncate(*f, 4).ok());
  Result<FileStatus> st = fs_.FStat(*f);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->size, 4);
  EXPECT_TRUE(IsRegular(*st));
  Result<FileStatus> by_path = fs_.Stat(P("f"));
  ASSERT_TRUE(by_path.ok());
  // Device and inode together identify a file, so equal pairs show that the open handle and the
  // path mean the same one.
  EXPECT_EQ(by_path->dev, st->dev);
  EXPECT_EQ(by_path->ino, st->ino);
  EXPECT_TRUE(fs_.Sync(*f).ok());

  // The number is saved because Close sets the handle's field to -1, and the check below needs the
  // old number to ask the system about it.
  const int fd = f->fd;
  EXPECT_TRUE(fs_.Close(*f).ok());
  EXPECT_EQ(f->fd, -1);
  EXPECT_FALSE(FdIsOpen(fd));
  EXPECT_EQ(ReadFileOrDie(P("f")), "abcd");

  // A closed handle: every call fails naming the file; the handle stays closed.
  EXPECT_EQ(fs_.FStat(*f).status().text(), "stat " + P("f") + ": bad file descriptor");
  EXPECT_EQ(fs_.Read(*f, buf, 1).status().text(), "read " + P("f") + ": bad file descriptor");
  EXPECT_EQ(fs_.Sync(*f).text(), "fsync: bad file descriptor");
  EXPECT_EQ(fs_.Close(*f).text(), "close " + P("f") + ": bad file descriptor");
  EXPECT_EQ(f->fd, -1);
}

TEST_F(FsTest, StatAndListDir) {
  MakeDir(P("d"));
  WriteFile(P("d/b"), "");
  WriteFile(P("d/a"), "");
  MakeDir(P("d/sub"));
  Result<std::vector<std::string>> names = fs_.ListDir(P("d"));
  ASSERT_TRUE(names.ok()) << names.status().text();
  // A directory is listed in no promised order, so the names are sorted before they are compared.
  // The exact list also shows that "." and ".." are left out and that the subdirectory is not
  // entered.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "sub"}));

  Result<std::vector<std::string>> empty = fs_.ListDir(P("d/sub"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  Result<FileStatus> st = fs_.Stat(P("d"));
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(IsDirectory(*st));
  EXPECT_FALSE(IsRegular(*st));
  // Stat follows links.
  ASSERT_EQ(::symlink(P("d").c_str(), P("link").c_str()), 0);
  Result<FileStatus> via_link = fs_.Stat(P("link"));
  ASSERT_TRUE(via_link.ok());
  EXPECT_TRUE(IsDirectory(*via_link));
  EXPECT_EQ(via_link->ino, st->ino);
}

TEST_F(FsTest, MakeDirAppliesPermissionsLessUmask) {
  // 0755 less 027 is 0750: the group loses only the write bit, which it did not have, and others
  // lose everything.
  ScopedUmask umask(027);
  ASSERT_TRUE(fs_.MakeDir(P("d"), 0755).ok());
  EXPECT_EQ(FileMode(P("d")), 0750u);
}

TEST_F(FsTest, LockDirExclusiveAndShared) {
  MakeDir(P("d"));
  // flock locks belong to the open file description, so a second open in
  // this process competes with the lock like another process would.
  Result<File> ex = fs_.LockDir(P("d"), LockMode::kExclusive);
  ASSERT_TRUE(ex.ok()) << ex.status().text();
  // Both kinds of lock are refused while the exclusive one is held. The probe does not wait, so a
  // lock that failed to exclude shows as true here and not as a hang.
  EXPECT_FALSE(CanLock(P("d"), LOCK_SH));
  EXPECT_FALSE(CanLock(P("d"), LOCK_EX));
  fs_.Unlock(*ex);
  // Unlock closes the handle as well, so it cannot be used again or released twice by mistake.
  EXPECT_EQ(ex->fd, -1);
  EXPECT_TRUE(CanLock(P("d"), LOCK_EX)) << "Unlock releases the lock";

  // Each call opens the directory for itself, so these are two separate shared locks. An exclusive
  // one becomes possible only once both are gone, which the steps below check one release at a
  // time.
  Result<File> sh1 = fs_.LockDir(P("d"), LockMode::kShared);
  Result<File> sh2 = fs_.LockDir(P("d"), LockMode::kShared);
  ASSERT_TRUE(sh1.ok());
  ASSERT_TRUE(sh2.ok()) << "shared locks do not exclude each other";
  EXPECT_TRUE(CanLock(P("d"), LOCK_SH));
  EXPECT_FALSE(CanLock(P("d"), LOCK_EX));
  fs_.Unlock(*sh1);
  EXPECT_FALSE(CanLock(P("d"), LOCK_EX)) << "the other shared lock still holds";
  fs_.Unlock(*sh2);
  EXPECT_TRUE(CanLock(P("d"), LOCK_EX));
}

TEST_F(FsTest, CallsOfTheAtomicRewrite) {
  WriteFile(P("f"), "old");
  // The link holds the relative name "f", which is resolved in the link's own directory. It goes
  // on meaning whatever file bears that name, which the check after the rename relies on.
  ASSERT_EQ(::symlink("f", P("link").c_str()), 0);
  EXPECT_TRUE(IsSymbolicLink(*fs_.LStat(P("link"))));
  EXPECT_TRUE(IsRegular(*fs_.Stat(P("link"))));
  Result<std::string> real = fs_.RealPath(P("link"));
  ASSERT_TRUE(real.ok()) << real.status().text();
  // Compared with the resolved path of the file, not with P("f"), as the temporary directory may
  // itself be reached through a link. Only the ending "/f" can be stated outright.
  EXPECT_EQ(*real, *fs_.RealPath(P("f")));
  EXPECT_EQ((*real).substr((*real).size() - 2), "/f");
  EXPECT_EQ(fs_.RealPath(P("none")).status().text(),
            "realpath " + P("none") + ": no such file or directory");

  // A new file only where the name is free; its mode and owner set on the
  // open file; then renamed over the old one, whose other name goes on.
  EXPECT_EQ(fs_.Open(P("f"), OpenMode::kCreateNew, 0600).status().text(),
            "open " + P("f") + ": file exists");
  Result<File> f = fs_.Open(P("new"), OpenMode::kCreateNew, 0600);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(fs_.WriteAll(*f, "new").ok());
  // The file is opened with 0600 and widened to 0640 only after its content is written. Setting
  // the mode on an open file is not subject to the umask, so the exact value is expected.
  ASSERT_TRUE(fs_.FChmod(*f, 0640).ok());
  ASSERT_TRUE(fs_.FChown(*f, ::getuid(), ::getgid()).ok());
  Result<FileStatus> st = fs_.FStat(*f);
  ASSERT_TRUE(st.ok());
  // The mode also holds the file type; 07777 keeps just the permission and special bits.
  EXPECT_EQ(st->mode & 07777, 0640u);
  EXPECT_EQ(st->uid, ::getuid());
  EXPECT_EQ(st->gid, ::getgid());
  ASSERT_TRUE(fs_.Close(*f).ok());
  ASSERT_TRUE(fs_.Rename(P("new"), P("f")).ok());
  // The link still leads to "f", and "f" is now the new file. Had the rename gone to the link's
  // name instead, the link would have been replaced and "f" would still hold the old content.
  EXPECT_EQ(ReadFileOrDie(P("link")), "new");
  EXPECT_EQ(ListFiles(tmp_.path()), (std::vector<std::string>{"f", "link"}));
  // The source no longer exists, yet the text names the target, since that is the file the caller
  // set out to replace.
  EXPECT_EQ(fs_.Rename(P("new"), P("f")).text(),
            "rename " + P("f") + ": no such file or directory");
  ASSERT_TRUE(fs_.SyncDir(tmp_.path()).ok());
  EXPECT_EQ(fs_.SyncDir(P("none")).text(), "fsync " + P("none") + ": no such file or directory");
  // Removes the link, not what it points to: a second try finds no such name, while "f" can still
  // be read.
  ASSERT_TRUE(fs_.Unlink(P("link")).ok());
  EXPECT_EQ(fs_.Unlink(P("link")).text(), "unlink " + P("link") + ": no such file or directory");
  EXPECT_EQ(ReadFileOrDie(P("f")), "new");
}

TEST_F(FsTest, WriteExistingNeitherCreatesNorTruncatesNorBlocks) {
  Watchdog watchdog;
  WriteFile(P("f"), "keep");
  Result<File> f = fs_.Open(P("f"), OpenMode::kWriteExisting, 0);
  ASSERT_TRUE(f.ok());
  // Closed without a write. The content must be as before, which shows that opening in this mode
  // empties nothing.
  ASSERT_TRUE(fs_.Close(*f).ok());
  EXPECT_EQ(ReadFileOrDie(P("f")), "keep");
  EXPECT_EQ(fs_.Open(P("none"), OpenMode::kWriteExisting, 0644).status().text(),
            "open " + P("none") + ": no such file or directory");
  // The permissions passed above must have no effect: a missing file is an error in this mode and
  // is not created.
  EXPECT_FALSE(TryReadFile(P("none")).has_value());
  // A named pipe without a reader: refused at once instead of waited on.
  ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0644), 0);
  EXPECT_EQ(fs_.Open(P("pipe"), OpenMode::kWriteExisting, 0).status().text(),
            "open " + P("pipe") + ": no such device or address");
}

TEST_F(FsTest, ReadFileRefusesAFileOverTheLimitUnread) {
  WriteFile(P("big"), "inc 20261201T090000Z\n");
  // Growing a file with truncate fills it with zero bytes that need not take up disk space, so a
  // file over the limit costs little to make.
  ASSERT_EQ(::truncate(P("big").c_str(), kMaxReadSize + 1), 0);
  std::string out = "stale";
  const Status st = fs_.ReadFile(P("big"), out);
  EXPECT_EQ(st.text(), "read " + P("big") + ": file too large");
  EXPECT_EQ(st.err(), EFBIG);
  EXPECT_EQ(out, "");
  // The limit itself is allowed and one byte more is not. The earlier failure leaves nothing
  // behind, as the same `out` is filled in full here, zero bytes included.
  ASSERT_EQ(::truncate(P("big").c_str(), kMaxReadSize), 0);
  EXPECT_TRUE(fs_.ReadFile(P("big"), out).ok());
  EXPECT_EQ(out.size(), static_cast<size_t>(kMaxReadSize));
}

// The power-cut double: only what was flushed comes through a cut.
TEST_F(FsTest, PowerCutKeepsOnlyWhatWasFlushed) {
  MakeDir(P("d"));
  WriteFile(P("d/old"), "old");
  // What is on disk when the double is built counts as flushed, so "old" with its content is the
  // state that a cut goes back to.
  testing::PowerCutFileSystem fs(fs_, tmp_.path());
  // Every file goes through the double, since it can only undo what it has seen. ASSERT in this
  // lambda leaves the lambda alone, not the test.
  auto write = [&](const std::string& path, std::string_view text, bool sync) {
    Result<File> f = fs.Open(path, OpenMode::kCreateTrunc, 0644);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(fs.WriteAll(*f, text).ok());
    if (sync) {
      ASSERT_TRUE(fs.Sync(*f).ok());
    }
    ASSERT_TRUE(fs.Close(*f).ok());
  };
  write(P("d/old"), "changed, not flushed", false);
  write(P("d/new-unflushed"), "x", false);
  // Flushing a new file makes its content last but not its name. The name belongs to the
  // directory, which has to be flushed by itself, so this file is gone after the cut too.
  write(P("d/new-flushed"), "y", true);
  fs.Cut();
  // Neither new name was made to last: data/ was not flushed.
  EXPECT_EQ(ListFiles(P("d")), std::vector<std::string>{"old"});
  EXPECT_EQ(ReadFileOrDie(P("d/old")), "old");

  // The flush puts the new content on disk before the rename, but without a flush of the directory
  // the cut undoes the rename, and the old content is whole under its name. Neither case leaves a
  // half-written file.
  write(P("d/tmp"), "new", true);
  ASSERT_TRUE(fs.Rename(P("d/tmp"), P("d/old")).ok());
  write(P("d/second"), "z", false);
  fs.Cut();
  EXPECT_EQ(ReadFileOrDie(P("d/old")), "old") << "the rename did not last without a flush";

  write(P("d/tmp"), "new", true);
  ASSERT_TRUE(fs.Rename(P("d/tmp"), P("d/old")).ok());
  write(P("d/second"), "z", false);
  // The directory is flushed last, after the content and the rename, and this is the order that
  // makes a rewrite last. It also saves the name of "second", whose content was never flushed, so
  // that file comes back empty.
  ASSERT_TRUE(fs.SyncDir(P("d")).ok());
  fs.Cut();
  EXPECT_EQ(ListFiles(P("d")), (std::vector<std::string>{"old", "second"}));
  EXPECT_EQ(ReadFileOrDie(P("d/old")), "new");
  EXPECT_EQ(ReadFileOrDie(P("d/second")), "") << "its name lasted, its content was not flushed";
}

TEST(ModeTextTest, Table) {
  // The letters for type and special bits come first, then nine for the permissions. A dash stands
  // in front only when there is nothing else to show: a regular file of 04755 begins with "u"
  // instead of "-", and a sticky directory with "dt". With several letters the order is fixed, as
  // "Dugct" for a character device with all three special bits shows.
  struct Case {
    mode_t mode;
    const char* text;
  } cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},    {S_IFREG | 0000, "----------"},
      {S_IFREG | 0777, "-rwxrwxrwx"},    {S_IFREG | 0421, "-r---w---x"},
      {S_IFDIR | 0755, "drwxr-xr-x"},    {S_IFLNK | 0777, "Lrwxrwxrwx"},
      {S_IFCHR | 0666, "Dcrw-rw-rw-"},   {S_IFBLK | 0660, "Drw-rw----"},
      {S_IFIFO | 0600, "prw-------"},    {S_IFSOCK | 0755, "Srwxr-xr-x"},
      {S_IFREG | 04755, "urwxr-xr-x"},   {S_IFREG | 02755, "grwxr-xr-x"},
      {S_IFDIR | 01777, "dtrwxrwxrwx"},  {S_IFDIR | 02750, "dgrwxr-x---"},
      {S_IFREG | 07000, "ugt---------"}, {S_IFCHR | 07666, "Dugctrw-rw-rw-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModeText(c.mode), c.text) << "mode 0" << std::oct << c.mode;
  }
}

TEST_F(FsTest, ModeTextOfRealFiles) {
  MakeDir(P("dir"));
  // chmod sets the exact mode, whereas the mode given when a file is created is cut by the umask
  // of whoever runs the test.
  ASSERT_EQ(::chmod(P("dir").c_str(), 0755), 0);
  MakeDir(P("sticky"));
  ASSERT_EQ(::chmod(P("sticky").c_str(), 01777), 0);
  WriteFile(P("file"), "");
  ASSERT_EQ(::chmod(P("file").c_str(), 0640), 0);
  WriteFile(P("setuid"), "");
  ASSERT_EQ(::chmod(P("setuid").c_str(), 04755), 0);
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", P("to-null").c_str()), 0);
  // Made apart from the rest and checked apart at the end, because a temporary path too long for a
  // socket address must not fail the whole test.
  const bool have_socket = MakeSocket(P("sock"));
  if (have_socket) {
    ASSERT_EQ(::chmod(P("sock").c_str(), 0700), 0);
  }

  struct Case {
    std::string path;
    const char* text;
  } cases[] = {
      {P("dir"), "drwxr-xr-x"},      {P("sticky"), "dtrwxrwxrwx"}, {P("file"), "-rw-r-----"},
      {P("setuid"), "urwxr-xr-x"},   {P("fifo"), "prw-------"},    {"/dev/null", "Dcrw-rw-rw-"},
      {P("to-null"), "Dcrw-rw-rw-"},
  };
  for (const Case& c : cases) {
    // Stat follows the link, so the link to /dev/null shows the device's letters and not the "L"
    // of a link.
    Result<FileStatus> st = fs_.Stat(c.path);
    ASSERT_TRUE(st.ok()) << st.status().text();
    EXPECT_EQ(ModeText(st->mode), c.text) << c.path;
  }
  if (have_socket) {
    Result<FileStatus> st = fs_.Stat(P("sock"));
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(ModeText(st->mode), "Srwx------");
  }
}

// A file system whose writes take nothing, as no real file does.
class StuckWrites : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Reports success with a count of 0. A loop that only subtracts what was written would never
  // come to an end with this, which is what the end of the next test checks.
  Result<size_t> Write(const File&, std::string_view) override { return size_t{0}; }
};

TEST_F(FsTest, WriteAllLoopsOverShortWrites) {
  FaultFileSystem fs(fs_);
  Result<File> f = fs.Open(P("f"), OpenMode::kCreateTrunc, 0644);  // call 1
  ASSERT_TRUE(f.ok());
  // The numbers count calls of any kind made through this double. The open was call 1, so these
  // shorten the first two writes.
  fs.ShortWriteAt(2);
  fs.ShortWriteAt(3);
  ASSERT_TRUE(fs.WriteAll(*f, "0123456789").ok());
  // 5 bytes, then 2 of the remaining 5, then the last 3.
  EXPECT_EQ(fs.call_count(), 4) << fs.CallLog();
  EXPECT_EQ(ReadFileOrDie(P("f")), "0123456789");

  // An empty text is a success without a call, so code that counts calls must not expect a write
  // for it.
  EXPECT_TRUE(fs.WriteAll(*f, "").ok());
  EXPECT_EQ(fs.call_count(), 4) << "nothing to write makes no call";

  // The first failure ends the loop.
  fs.ShortWriteAt(5);
  fs.FailCall(6, ENOSPC);
  const Status st = fs.WriteAll(*f, "abcdef");
  EXPECT_EQ(st.text(), "write " + P("f") + ": no space left on device");
  EXPECT_EQ(st.err(), ENOSPC);
  EXPECT_EQ(fs.call_count(), 6) << fs.CallLog();
  EXPECT_EQ(ReadFileOrDie(P("f")), "0123456789abc");
  ASSERT_TRUE(fs.Close(*f).ok());

  // A write that takes nothing fails instead of looping forever.
  StuckWrites stuck(fs_);
  Result<File> g = stuck.Open(P("g"), OpenMode::kCreateTrunc, 0644);
  ASSERT_TRUE(g.ok());
  // The system gave no errno here, as the write claimed success, so WriteAll reports EIO by
  // itself.
  EXPECT_EQ(stuck.WriteAll(*g, "x").text(), "write " + P("g") + ": input/output error");
  ASSERT_TRUE(stuck.Close(*g).ok());
}

TEST_F(FsTest, FaultFileSystemRecordsEveryCall) {
  MakeDir(P("d"));
  FaultFileSystem fs(fs_);
  std::string content;
  char buf[4];
  (void)fs.Stat(P("d"));
  (void)fs.MakeDir(P("d/sub"), 0755);
  (void)fs.ListDir(P("d"));
  // The handle comes from the double but is a real one, so the calls that follow act on the file:
  // "abc" is written and then cut to one byte, which the later whole read gives back as "a".
  Result<File> f = fs.Open(P("d/f"), OpenMode::kCreateTrunc, 0644);
  ASSERT_TRUE(f.ok());
  (void)fs.Write(*f, "abc");
  (void)fs.FStat(*f);
  (void)fs.Read(*f, buf, sizeof buf);
  (void)fs.ReadAt(*f, buf, sizeof buf, 0);
  (void)fs.Truncate(*f, 1);
  (void)fs.Sync(*f);
  (void)fs.Close(*f);
  (void)fs.ReadFile(P("d/f"), content);
  Result<File> lock = fs.LockDir(P("d"), LockMode::kShared);
  ASSERT_TRUE(lock.ok());
  fs.Unlock(*lock);

  const std::vector<std::pair<std::string, std::string>> want = {
      {"stat", P("d")},       {"mkdir", P("d/sub")}, {"list", P("d")},    {"open", P("d/f")},
      {"write", P("d/f")},    {"fstat", P("d/f")},   {"read", P("d/f")},  {"readat", P("d/f")},
      {"truncate", P("d/f")}, {"fsync", P("d/f")},   {"close", P("d/f")}, {"readfile", P("d/f")},
      {"lock", P("d")},       {"unlock", P("d")},
  };
  // The count is asserted first, as the loop below indexes the list of calls by the positions of
  // `want`.
  ASSERT_EQ(fs.call_count(), static_cast<int>(want.size())) << fs.CallLog();
  for (size_t i = 0; i < want.size(); ++i) {
    // Calls are numbered from 1, so the number at index i is i + 1. These are the numbers that the
    // fault settings take.
    EXPECT_EQ(fs.calls()[i].n, static_cast<int>(i) + 1);
    EXPECT_EQ(fs.calls()[i].op, want[i].first) << "call " << i + 1;
    EXPECT_EQ(fs.calls()[i].path, want[i].second) << "call " << i + 1;
  }
  EXPECT_EQ(content, "a");

  fs.Reset();
  EXPECT_EQ(fs.call_count(), 0);
  (void)fs.Stat(P("d"));
  EXPECT_EQ(fs.calls()[0].n, 1) << "numbering starts again";
}

// Every call of the double, failed with EIO, gives the text the real call
// would give for EIO and leaves the disk alone.
TEST_F(FsTest, FaultFileSystemFailuresLookLikeTheRealOnes) {
  MakeDir(P("d"));
  WriteFile(P("d/f"), "keep");
  const std::string f_path = P("d/f");
  // `op` is the double's own name for a call, and `text` is what the real one would say. They are
  // not always alike: "list" fails with "open", "lstat" with "stat", "readat" with "read" and
  // "fchmod" with "chmod", while "fsync" names no path.
  struct Case {
    const char* op;
    std::function<Status(FileSystem&, File&)> call;
    std::string text;
  } cases[] = {
      {"stat", [&](FileSystem& fs, File&) { return fs.Stat(f_path).status(); }, "stat " + f_path},
      {"mkdir", [&](FileSystem& fs, File&) { return fs.MakeDir(P("d/new"), 0755); },
       "mkdir " + P("d/new")},
      {"list", [&](FileSystem& fs, File&) { return fs.ListDir(P("d")).status(); },
       "open " + P("d")},
      {"readfile",
       [&](FileSystem& fs, File&) {
         std::string out = "stale";
         Status st = fs.ReadFile(f_path, out);
         EXPECT_EQ(out, "");
         return st;
       },
       "read " + f_path},
      {"open",
       [&](FileSystem& fs, File&) {
         return fs.Open(f_path, OpenMode::kCreateTrunc, 0644).status();
       },
       "open " + f_path},
      {"fstat", [&](FileSystem& fs, File& f) { return fs.FStat(f).status(); }, "stat " + f_path},
      {"read",
       [&](FileSystem& fs, File& f) {
         char b[4];
         return fs.Read(f, b, 4).status();
       },
       "read " + f_path},
      {"readat",
       [&](FileSystem& fs, File& f) {
         char b[4];
         return fs.ReadAt(f, b, 4, 0).status();
       },
       "read " + f_path},
      {"write", [&](FileSystem& fs, File& f) { return fs.Write(f, "gone").status(); },
       "write " + f_path},
      {"truncate", [&](FileSystem& fs, File& f) { return fs.Truncate(f, 0); },
       "truncate " + f_path},
      {"fsync", [&](FileSystem& fs, File& f) { return fs.Sync(f); }, "fsync"},
      {"lstat", [&](FileSystem& fs, File&) { return fs.LStat(f_path).status(); }, "stat " + f_path},
      {"realpath", [&](FileSystem& fs, File&) { return fs.RealPath(f_path).status(); },
       "realpath " + f_path},
      {"rename", [&](FileSystem& fs, File&) { return fs.Rename(P("d/none"), f_path); },
       "rename " + f_path},
      {"unlink", [&](FileSystem& fs, File&) { return fs.Unlink(f_path); }, "unlink " + f_path},
      {"syncdir", [&](FileSystem& fs, File&) { return fs.SyncDir(P("d")); }, "fsync " + P("d")},
      {"fchmod", [&](FileSystem& fs, File& f) { return fs.FChmod(f, 0600); }, "chmod " + f_path},
      {"fchown", [&](FileSystem& fs, File& f) { return fs.FChown(f, 0, 0); }, "chown " + f_path},
      {"close", [&](FileSystem& fs, File& f) { return fs.Close(f); }, "close " + f_path},
      {"lock",
       [&](FileSystem& fs, File&) { return fs.LockDir(P("d"), LockMode::kExclusive).status(); },
       "lock " + P("d")},
  };
  for (const Case& c : cases) {
    FaultFileSystem fs(fs_);
    // Opened and filled through `fs_`, not through the double, so the call under test is the only
    // one the double counts. Each case begins with a new double and the same content.
    Result<File> f = fs_.Open(f_path, OpenMode::kReadWriteTrunc, 0);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(fs_.WriteAll(*f, "keep").ok());
    const int fd = f->fd;
    fs.FailOp(c.op, "", EIO);
    const Status st = c.call(fs, *f);
    EXPECT_EQ(st.text(), c.text + ": input/output error") << c.op;
    EXPECT_EQ(st.err(), EIO) << c.op;
    ASSERT_EQ(fs.call_count(), 1) << c.op;
    EXPECT_EQ(fs.calls()[0].op, c.op);
    // Several of the calls would change the file or the directory if they got through, such as the
    // truncate to 0 or the unlink. Unchanged content and names show that the fault comes in before
    // the real call.
    EXPECT_EQ(ReadFileOrDie(f_path), "keep") << c.op;
    EXPECT_EQ(ListFiles(P("d")), std::vector<std::string>{"f"}) << c.op;
    EXPECT_TRUE(CanLock(P("d"), LOCK_EX)) << c.op << ": no lock may stay behind";
    // Close is the exception to leaving things alone: even when it reports a failure, the
    // descriptor is released and the handle is set to -1. Closing it again would fail, so only the
    // other cases clean up here.
    if (std::string(c.op) == "close") {
      EXPECT_EQ(f->fd, -1);
      EXPECT_FALSE(FdIsOpen(fd)) << "a failed close must still release the descriptor";
    } else {
      ASSERT_TRUE(fs_.Close(*f).ok());
    }
  }
}

TEST_F(FsTest, FaultFileSystemFailCallFailsOnlyThatCall) {
  WriteFile(P("f"), "");
  FaultFileSystem fs(fs_);
  // Only the second call fails. The first and third go through, so a fault set by number is spent
  // once its call has come.
  fs.FailCall(2, EACCES);
  for (int i = 1; i <= 3; ++i) {
    const Result<FileStatus> st = fs.Stat(P("f"));
    if (i == 2) {
      EXPECT_EQ(st.status().text(), "stat " + P("f") + ": permission denied");
      EXPECT_EQ(st.status().err(), EACCES);
    } else {
      EXPECT_TRUE(st.ok()) << "call " << i << ": " << st.status().text();
    }
  }
}

TEST_F(FsTest, FaultFileSystemFailFromStopsEverythingAfter) {
  FaultFileSystem fs(fs_);
  Result<File> f = fs.Open(P("f"), OpenMode::kCreateTrunc, 0644);  // call 1
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(fs.WriteAll(*f, "before").ok());  // call 2
  // Saved before Close resets the handle, to ask the system afterwards whether the descriptor is
  // really gone.
  const int fd = f->fd;
  fs.FailFrom(3, EIO);
  EXPECT_FALSE(fs.WriteAll(*f, " after").ok());
  EXPECT_EQ(fs.Sync(*f).text(), "fsync: input/output error");
  EXPECT_EQ(fs.Close(*f).text(), "close " + P("f") + ": input/output error");
  EXPECT_FALSE(FdIsOpen(fd));
  EXPECT_FALSE(fs.MakeDir(P("d"), 0755).ok());
  EXPECT_FALSE(fs.Open(P("g"), OpenMode::kCreateTrunc, 0644).ok());
  EXPECT_FALSE(fs.Stat(P("f")).ok());
  // Two calls before the fault and six after: write, fsync, close, mkdir, open and stat. A failed
  // write is not tried again by WriteAll, so it counts once.
  EXPECT_EQ(fs.call_count(), 8) << fs.CallLog();
  // Neither the directory nor the second file came into being, so calls after the fault do not
  // reach the disk.
  EXPECT_EQ(ListFiles(tmp_.path()), std::vector<std::string>{"f"});
  EXPECT_EQ(ReadFileOrDie(P("f")), "before");
}

TEST_F(FsTest, FaultFileSystemFailOpCountsMatchingCalls) {
  WriteFile(P("a.data"), "");
  WriteFile(P("b.data"), "");
  FaultFileSystem fs(fs_);
  // The last argument picks which matching call fails, and a call matches when both its name and a
  // part of its path do. In the order below the second stat of b.data is the fourth call overall,
  // so that one fails while the third stat of b.data passes.
  fs.FailOp("stat", "b.data", ENOSPC, 2);
  const char* order[] = {"a.data", "b.data", "a.data", "b.data", "b.data"};
  std::vector<bool> failed;
  for (const char* name : order) failed.push_back(!fs.Stat(P(name)).ok());
  EXPECT_EQ(failed, (std::vector<bool>{false, false, false, true, false}));
  // Other ops on the same path do not count.
  fs.Reset();
  // The stat of the same path is passed over without using up the count, so the open after it is
  // the first match and fails.
  fs.FailOp("open", "b.data", EIO, 1);
  EXPECT_TRUE(fs.Stat(P("b.data")).ok());
  EXPECT_FALSE(fs.Open(P("b.data"), OpenMode::kRead, 0).ok());

  fs.Reset();
  // A count of 0 makes every matching call fail instead of a single one. The path part "a." is
  // found in a.data but not in b.data, so the stats in between succeed.
  fs.FailOp("stat", "a.", EPERM, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fs.Stat(P("a.data")).status().err(), EPERM) << "every matching call, " << i;
    EXPECT_TRUE(fs.Stat(P("b.data")).ok());
  }
}

TEST_F(FsTest, FaultFileSystemShortWrite) {
  FaultFileSystem fs(fs_);
  Result<File> f = fs.Open(P("f"), OpenMode::kCreateTrunc, 0644);  // call 1
  ASSERT_TRUE(f.ok());
  // A shortened write takes half of the bytes, rounded down, but at least one: 10 give 5, 3 give
  // 1, 2 give 1 and a single byte is still written. It never takes 0, so a loop over short writes
  // always gets on.
  struct Case {
    std::string data;
    size_t written;
  } cases[] = {{"0123456789", 5}, {"abc", 1}, {"xy", 1}, {"z", 1}};
  std::string expect;
  int call = 1;
  for (const Case& c : cases) {
    // `call` starts at 1 for the open and is raised first, so each setting lands on the write that
    // follows it.
    fs.ShortWriteAt(++call);
    Result<size_t> n = fs.Write(*f, c.data);
    ASSERT_TRUE(n.ok()) << c.data;
    EXPECT_EQ(*n, c.written) << c.data;
    expect += c.data.substr(0, c.written);
  }
  // A short write applies to its call only; a later write is whole. ShortWriteAt
  // on a call that is not a write changes nothing.
  fs.ShortWriteAt(++call);
  EXPECT_TRUE(fs.FStat(*f).ok());
  Result<size_t> n = fs.Write(*f, "whole");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 5u);
  expect += "whole";
  ASSERT_TRUE(fs.Close(*f).ok());
  EXPECT_EQ(ReadFileOrDie(P("f")), expect);
}

TEST_F(FsTest, FaultFileSystemNeverFailsUnlock) {
  MakeDir(P("d"));
  FaultFileSystem fs(fs_);
  Result<File> lock = fs.LockDir(P("d"), LockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  // The unlock is call 2 and so falls under the fault. It is counted and recorded like the rest,
  // but the real lock must still be released, or later steps would wait for it.
  fs.FailFrom(2, EIO);
  fs.Unlock(*lock);
  EXPECT_EQ(fs.call_count(), 2);
  EXPECT_EQ(fs.calls()[1].op, "unlock");
  EXPECT_TRUE(CanLock(P("d"), LOCK_EX)) << "the lock was released";
}

TEST(TempDirTest, RemovesEverythingEvenWithoutPermissions) {
  // A link to a directory outside is removed, not followed: what it points to
  // stays whole.
  TempDir outside;
  WriteFile(outside.path() + "/kept", "kept");
  std::string path;
  {
    TempDir tmp;
    path = tmp.path();
    MakeDir(path + "/locked");
    WriteFile(path + "/locked/file", "x");
    // A removal that followed this link would empty the other directory, whose file is checked
    // after the scope ends.
    ASSERT_EQ(::symlink(outside.path().c_str(), (path + "/outside-link").c_str()), 0);
    // With no permissions left, an ordinary user can neither list this directory nor delete from
    // it, so the clean-up has to give them back first.
    ASSERT_EQ(::chmod((path + "/locked").c_str(), 0), 0);
    EXPECT_EQ(FileMode(path), 0700u);
  }
  struct stat st;
  // The directory goes when the scope above ends. lstat is used so that even a link left under
  // this name would be noticed.
  EXPECT_NE(::lstat(path.c_str(), &st), 0) << path << " still exists";
  EXPECT_EQ(TryReadFile(outside.path() + "/kept"), "kept");
}

}  // namespace
}  // namespace torvex
