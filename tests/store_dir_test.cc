// Finding, locking and opening the data directory of a command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "store_fixture.h"
#include "torvex/store_dir.h"

namespace torvex::testing {
namespace {

using StoreDirTest = StoreTest;

// The first argument wins as it is spelled, trailing slash included. An empty one counts as unset,
// just like null, and DataDirFromEnv draws the same line, so a relative "d" is enough for it.
TEST(FindDataDirTest, TorvexDirWhenSetAndNotEmpty) {
  EXPECT_EQ(FindDataDir("/d/", "/home/x/.torvex"), "/d/");
  EXPECT_EQ(FindDataDir("", "/home/x/.torvex"), "/home/x/.torvex");
  EXPECT_EQ(FindDataDir(nullptr, "/home/x/.torvex"), "/home/x/.torvex");
  EXPECT_TRUE(DataDirFromEnv("d"));
  EXPECT_FALSE(DataDirFromEnv(""));
  EXPECT_FALSE(DataDirFromEnv(nullptr));
}

TEST_F(StoreDirTest, CreateMakesThePrivateDirectoryAndItsDataUnderTheLock) {
  const std::string root = tmp.path() + "/new";
  StoreDir::Options how;
  how.access = StoreAccess::kCreate;
  auto opened = StoreDir::Open(fs, root, how);
  ASSERT_TRUE(opened.ok()) << opened.status().text();
  EXPECT_TRUE(opened->locked());
  // The fixture's umask of 022 would turn a mode of 0777 into 0755, so 0700 here shows that the
  // private mode was asked for.
  EXPECT_EQ(FileMode(root), 0700u);
  EXPECT_EQ(FileMode(root + "/data"), 0700u);
  // The directory first (to lock it), then the lock, then data/ below it.
  std::vector<std::string> order;
  // Other calls may come between these, so just the two kinds whose order matters are kept.
  for (const auto& c : fs.calls()) {
    if (c.op == "mkdir" || c.op == "lock") order.push_back(c.op + " " + c.path);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"mkdir " + root, "lock " + root, "mkdir " + root + "/data"}));
}

TEST_F(StoreDirTest, FailuresNameTheirStep) {
  // The writer's lock case sets read_unlocked as well and still fails: the option lets a reader go
  // on without the lock, never a writer.
  struct Case {
    const char* name;
    StoreAccess access;
    std::string dir;
    bool fail_lock;
    bool read_unlocked;
    StoreDir::Step step;
    std::string text;  // empty: opens
  } cases[] = {
      {"no parent", StoreAccess::kCreate, tmp.path() + "/a/b", false, false,
       StoreDir::Step::kMakeDir,
       tmp.path() + "/a/b: " + tmp.path() + "/a does not exist; create it first"},
      {"a file in the way", StoreAccess::kCreate, tmp.path() + "/data/f", false, false,
       StoreDir::Step::kMakeDir, tmp.path() + "/data/f is not a directory"},
      {"writer, lock", StoreAccess::kWrite, tmp.path(), true, true, StoreDir::Step::kLock,
       "lock " + tmp.path() + ": no locks available"},
      {"reader, lock", StoreAccess::kRead, tmp.path(), true, false, StoreDir::Step::kLock,
       "lock " + tmp.path() + ": no locks available"},
      {"reader without the lock", StoreAccess::kRead, tmp.path(), true, true, StoreDir::Step::kLock,
       ""},
  };
  // The table holds only the path of this file; it has to exist before the second case runs.
  Put("f", "");
  for (const Case& c : cases) {
    // Drops the lock failure set up for the case before and starts a new call log.
    fs.Reset();
    if (c.fail_lock) fs.FailOp("lock", "", ENOLCK, 0);
    StoreDir::Options how;
    how.access = c.access;
    how.read_unlocked = c.read_unlocked;
    // Starts at a value other than kLock, so the lock cases show that Open itself set the step.
    StoreDir::Step step = StoreDir::Step::kMakeDir;
    auto opened = StoreDir::Open(fs, c.dir, how, &step);
    if (c.text.empty()) {
      ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.status().text();
      EXPECT_FALSE(opened->locked()) << c.name;
      // A reader without the lock works on the very file system it passed in, unlike the writer
      // without a directory below.
      EXPECT_EQ(&opened->fs(), &fs) << c.name;
      continue;
    }
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.status().text(), c.text) << c.name;
    EXPECT_EQ(step, c.step) << c.name;
  }
}

// A writer that found no directory to lock works on none: a directory made
// after it asked for the lock is neither read nor changed through fs().
TEST_F(StoreDirTest, AWriterWithoutADirectoryWorksOnNone) {
  for (const bool is_file : {false, true}) {
    const std::string root = tmp.path() + (is_file ? "/file" : "/later");
    if (is_file) WriteFile(root, "");
    StoreDir::Options how;
    how.access = StoreAccess::kWrite;
    auto opened = StoreDir::Open(fs, root, how);
    ASSERT_TRUE(opened.ok()) << opened.status().text();
    EXPECT_FALSE(opened->locked());
    // The reason found by Open sticks: after the directory is made, calls through fs() still
    // answer that there is no such file or directory.
    const std::string why = is_file ? "not a directory" : "no such file or directory";
    if (!is_file) {
      // Made only after Open, with a timer in it, so a store that reached the real directory would
      // list that timer.
      MakeDir(root);
      MakeDir(root + "/data");
      WriteFile(root + "/data/2026-12.data", "inc 20261222T080000Z\n");
    }
    FileSystem& through = opened->fs();
    EXPECT_EQ(through.ListDir(root + "/data/").status().text(), "open " + root + "/data/: " + why);
    EXPECT_EQ(through.MakeDir(root + "/data", 0700).text(), "mkdir " + root + "/data: " + why);
    // The store built from env() must meet the same refusals: it loads nothing and its start
    // fails, which leaves the data file as written above.
    Torvex store = Torvex::Create(root, opened->env(&clock, &out));
    EXPECT_TRUE(store.timers().empty());
    EXPECT_FALSE(store.StartTimer().status.ok());
    if (!is_file) {
      EXPECT_EQ(ReadFileOrDie(root + "/data/2026-12.data"), "inc 20261222T080000Z\n");
    }
  }
}

}  // namespace
}  // namespace torvex::testing
