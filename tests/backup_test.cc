// Backups, on a real directory, with the fault-injecting file system for the
// failures the disk will not produce.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "store_fixture.h"

namespace torvex::testing {
namespace {

using BackupTest = StoreTest;

// The usual modes less the umask, and never more for group and others than
// the data file (data/ for the backup directory) grants them.
TEST_F(BackupTest, FirstBackupCreatesTheBackupDirectoryAndAFileLessTheUmask) {
  // Each expected mode is the usual mode (0755 for the directory, 0666 for the file), ANDed with
  // the mode of its data counterpart, less the umask. Row one: 0755 & 0755 without 027 is 0750,
  // and 0666 & 0644 without 027 is 0640. Row five: 0755 & 0775 without 002 stays 0755, though
  // data/ itself lets the group write.
  struct Case {
    mode_t umask, data_dir, data_file;
    mode_t backup_dir, backup_file;
  } cases[] = {
      {027, 0755, 0644, 0750, 0640},  // the umask alone
      {027, 0755, 0600, 0750, 0600},  // the file hides its bytes
      {022, 0700, 0640, 0700, 0640},  // data/ is the owner's alone
      {022, 0711, 0604, 0711, 0604},  // only what both allow
      {002, 0775, 0664, 0755, 0664},  // never more than the usual 0755
      {077, 0777, 0666, 0700, 0600},
  };
  for (const Case& c : cases) {
    const std::string backups = tmp.path() + "/data-backups";
    // The modes under test are those of newly made names, so what the previous row made has to go
    // first. rmdir succeeds only on an empty directory, so it also shows that the backup left
    // nothing there besides its one file.
    if (::access(backups.c_str(), F_OK) == 0) {
      ASSERT_EQ(::unlink((backups + "/2026-12.data").c_str()), 0);
      ASSERT_EQ(::rmdir(backups.c_str()), 0);
    }
    Put("2026-12.data", "inc 20261201T090000Z\n");
    // chmod does not apply the umask, so the source gets exactly the modes of the row, whatever
    // umask the row before left in the process.
    ASSERT_EQ(::chmod((data + "2026-12.data").c_str(), c.data_file), 0);
    ASSERT_EQ(::chmod(data.c_str(), c.data_dir), 0);
    ::umask(c.umask);
    Torvex store = Open();
    ASSERT_TRUE(store.backupDataFile("2026-12.data").ok());
    EXPECT_EQ(FileMode(backups), c.backup_dir) << std::oct << c.data_dir << " " << c.umask;
    EXPECT_EQ(FileMode(backups + "/2026-12.data"), c.backup_file)
        << std::oct << c.data_file << " " << c.umask;
    EXPECT_EQ(ReadFileOrDie(backups + "/2026-12.data"), "inc 20261201T090000Z\n");
  }
}

// The old backup is 27 bytes and the new content 6, so writing over it without truncating would
// leave a 21-byte tail.
TEST_F(BackupTest, BackupReplacesTheOldOneWhollyKeepsItsModeAndOwnsItsBytes) {
  Put("f", "short\n");
  MakeDir(tmp.path() + "/data-backups");
  WriteFile(tmp.path() + "/data-backups/f", "a much longer older backup\n", 0600);
  Torvex store = Open();
  ASSERT_TRUE(store.backupDataFile("f").ok());
  EXPECT_EQ(ReadFileOrDie(tmp.path() + "/data-backups/f"), "short\n");
  EXPECT_EQ(FileMode(tmp.path() + "/data-backups/f"), 0600u);
  // The backup is a copy, not another name for the data file.
  Put("f", "");
  EXPECT_EQ(ReadFileOrDie(tmp.path() + "/data-backups/f"), "short\n");
}

TEST_F(BackupTest, ABackupThatIsTheDataFileUnderAnotherNameIsLeftAlone) {
  Put("f", "content\n");
  MakeDir(tmp.path() + "/data-backups");
  ASSERT_EQ(::link((data + "f").c_str(), BackupPath("f").c_str()), 0);
  Torvex store = Open();
  // Drops the calls made while opening the store, so the loop below judges the backup's calls
  // alone. The content check could not do this: copying a file onto itself may leave the same
  // bytes.
  fs.Reset();
  EXPECT_TRUE(store.backupDataFile("f").ok());
  EXPECT_EQ(Get("f"), "content\n");
  for (const auto& call : fs.calls()) {
    EXPECT_TRUE(call.op == "stat" || call.op == "readfile") << fs.CallLog();
  }
}

// A rename onto the link's own name would put a regular file in its place. lstat is needed to see
// that, since stat follows the link and would describe the target.
TEST_F(BackupTest, ABackupThatIsALinkStaysALinkAndItsTargetGetsTheBytes) {
  Put("f", "new\n");
  MakeDir(tmp.path() + "/data-backups");
  WriteFile(tmp.path() + "/target", "old\n");
  ASSERT_EQ(::symlink((tmp.path() + "/target").c_str(), BackupPath("f").c_str()), 0);
  Torvex store = Open();
  ASSERT_TRUE(store.backupDataFile("f").ok());
  struct stat st {};
  ASSERT_EQ(::lstat(BackupPath("f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileOrDie(tmp.path() + "/target"), "new\n");
}

TEST_F(BackupTest, NonRegularFilesAreRefusedWithTheirNameAndModeText) {
  MakeDir(data + "sub");
  ::chmod((data + "sub").c_str(), 0755);
  // Opening a FIFO for reading normally blocks until a writer comes, so a backup that opened its
  // source before checking the file type could hang here instead of failing.
  ASSERT_EQ(::mkfifo((data + "pipe").c_str(), 0644), 0);
  Put("f", "x\n");
  MakeDir(tmp.path() + "/data-backups");
  MakeDir(BackupPath("f"));
  ::chmod(BackupPath("f").c_str(), 0755);
  Torvex store = Open();
  EXPECT_EQ(store.backupDataFile("sub").text(),
            "CopyFile: non-regular source file sub (\"drwxr-xr-x\")");
  EXPECT_EQ(store.backupDataFile("pipe").text(),
            "CopyFile: non-regular source file pipe (\"prw-r--r--\")");
  EXPECT_EQ(store.backupDataFile("f").text(),
            "CopyFile: non-regular destination file f (\"drwxr-xr-x\")");
  // The only entry is the directory f made above: the refused sources sub and pipe left nothing
  // behind.
  EXPECT_EQ(ListFiles(tmp.path() + "/data-backups"), std::vector<std::string>{"f"});
}

TEST_F(BackupTest, MissingDataFileFailsWithItsStatusAndCreatesNothing) {
  Torvex store = Open();
  EXPECT_EQ(store.backupDataFile("none").text(),
            "stat " + DataPath("none") + ": no such file or directory");
  EXPECT_EQ(ListFiles(data), std::vector<std::string>{});
  EXPECT_EQ(ListFiles(tmp.path() + "/data-backups"), std::vector<std::string>{});
}

// The name exists, so the step that makes the directory raises no error. The failure comes from
// looking up f beneath a regular file, which gives ENOTDIR.
TEST_F(BackupTest, BackupPathTakenByARegularFileIsLeftAlone) {
  Put("f", "x\n");
  WriteFile(tmp.path() + "/data-backups", "not a directory\n");
  Torvex store = Open();
  EXPECT_EQ(store.backupDataFile("f").text(), "stat " + BackupPath("f") + ": not a directory");
  EXPECT_EQ(ReadFileOrDie(tmp.path() + "/data-backups"), "not a directory\n");
}

// There is no f to back up either, yet the mkdir failure is the one reported: the backup directory
// is dealt with before the source is looked at.
TEST_F(BackupTest, BackupDirectoryIsNeverCreatedWithItsParents) {
  Torvex store = Torvex::Create(tmp.path() + "/gone/", StoreEnv{&fs, &clock, &out});
  EXPECT_EQ(store.backupDataFile("f").text(),
            "mkdir " + tmp.path() + "/gone//data-backups: no such file or directory");
}

// Each call of a backup fails in turn; the failure comes back unchanged,
// except the close of the source, which cannot lose anything.
TEST_F(BackupTest, EveryFailingCallOfABackupIsReported) {
  Put("f", "line one\nline two\n");
  // path is only a part of the path of the call to fail: "data-backups/.f" selects the temporary
  // file, and "/data/f" cannot select the backup, because a slash must follow "data".
  struct Case {
    const char* op;
    const char* path;
    int nth;
    std::string text;
  } cases[] = {
      {"mkdir", "data-backups", 1, "mkdir " + dir + "/data-backups: permission denied"},
      {"stat", "/data/f", 1, "stat " + DataPath("f") + ": permission denied"},
      {"readfile", "/data/f", 1, "read " + DataPath("f") + ": permission denied"},
      {"stat", "data-backups/f", 1, "stat " + BackupPath("f") + ": permission denied"},
      // The backup is written under a temporary name and renamed into place.
      {"open", "data-backups/.f", 1, "open " + BackupPath(".f.torvex-tmp") + ": permission denied"},
      {"write", "data-backups/.f", 1,
       "write " + BackupPath(".f.torvex-tmp") + ": permission denied"},
      {"fsync", "data-backups/.f", 1,
       "fsync " + BackupPath(".f.torvex-tmp") + ": permission denied"},
      {"close", "data-backups/.f", 1,
       "close " + BackupPath(".f.torvex-tmp") + ": permission denied"},
      {"rename", "data-backups/f", 1, "rename " + BackupPath("f") + ": permission denied"},
      {"syncdir", "/data-backups", 1, "fsync " + dir + "/data-backups: permission denied"},
  };
  for (const Case& c : cases) {
    // The removals below go unchecked because rows leave different things behind: no directory
    // after a failed mkdir, an empty one after a failed rename.
    std::string where = std::string(c.op) + " " + c.path;
    ::rmdir((tmp.path() + "/data-backups").c_str());
    ::unlink((tmp.path() + "/data-backups/f").c_str());
    ::rmdir((tmp.path() + "/data-backups").c_str());
    Torvex store = Open();
    // The failure is armed only after the store is open. Opening reads the data files too, so the
    // readfile row could otherwise be used up before the backup starts.
    fs.Reset();
    fs.FailOp(c.op, c.path, EACCES, c.nth);
    EXPECT_EQ(store.backupDataFile("f").text(), c.text) << where << "\n" << fs.CallLog();
    EXPECT_EQ(Get("f"), "line one\nline two\n") << where;
    // No part of a backup is ever left: there is none, or the whole one.
    const auto backup = TryReadFile(BackupPath("f"));
    // Both outcomes are allowed because syncdir comes after the rename: that row reports a failure
    // although the whole backup is already in place.
    EXPECT_TRUE(!backup || *backup == "line one\nline two\n") << where;
    if (::access((tmp.path() + "/data-backups").c_str(), F_OK) == 0) {
      for (const std::string& name : ListFiles(tmp.path() + "/data-backups")) {
        EXPECT_EQ(name, "f") << where;
      }
    }
  }
}

// A write may take only part of its bytes and still succeed. A backup relying on one call could
// report success with the end missing, so the bytes are compared as well as the status.
TEST_F(BackupTest, AShortWriteIsCompletedByTheNextWrite) {
  Put("f", "line one\nline two\n");
  Torvex store = Open();
  fs.Reset();
  ASSERT_TRUE(store.backupDataFile("f").ok());  // learn the call numbers
  // Stays 0 when no write was logged, which the assertion below turns into a failure. With several
  // writes, the last one's number is kept.
  int write_call = 0;
  for (const auto& call : fs.calls()) {
    if (call.op == "write") write_call = call.n;
  }
  ASSERT_NE(write_call, 0) << fs.CallLog();
  fs.Reset();
  fs.ShortWriteAt(write_call);
  ASSERT_TRUE(store.backupDataFile("f").ok()) << fs.CallLog();
  EXPECT_EQ(ReadFileOrDie(tmp.path() + "/data-backups/f"), "line one\nline two\n");
}

}  // namespace
}  // namespace torvex::testing
