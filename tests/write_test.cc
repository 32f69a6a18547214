// Appending and rewriting data lines, and starting, stopping and tagging
// timers on top of them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "store_fixture.h"

namespace torvex::testing {
namespace {

// Runs the store's write operations against real files in a temporary directory and compares the
// resulting files byte for byte. A test seeds a month file, opens a store on it, may arm a failing
// system call in fs, runs one operation, and then looks at the data file, its backup and the
// directory listing. Seeding comes before opening because the store numbers timers from what it
// loaded, with 1 as the newest. Where calls are counted or picked by position, fs is reset after
// opening, so that the reads made while opening are not counted.
class WriteTest : public StoreTest {
 protected:
  // Leaves the end unset, so the timer is written as a running one: a stamp of 20261222T090000Z
  // gives the line "inc 20261222T090000Z" with no " - " part.
  Timer Running(std::string_view stamp) {
    Timer t;
    t.Beg = At(stamp);
    return t;
  }
  std::string Backup(const std::string& name) const {
    return TryReadFile(tmp.path() + "/data-backups/" + name).value_or("<none>");
  }
};

// December 2026 is the month of the appended timers and of the time at which the fixture's clock
// starts, so new lines land in this file.
constexpr const char* kDec = "2026-12.data";

TEST_F(WriteTest, AppendCreatesTheMonthFileAndAddsOneLineEachTime) {
  Torvex store = Open();
  ASSERT_TRUE(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).ok());
  EXPECT_EQ(Get(kDec), "inc 20261222T090000Z\n");
  EXPECT_EQ(FileMode(data + kDec), 0644u);
  ASSERT_TRUE(store.AddTimerToCurrentDataFile(Running("20261222T100000Z")).ok());
  EXPECT_EQ(Get(kDec), "inc 20261222T090000Z\ninc 20261222T100000Z\n");
  // The second append finds the file already listed, so its name must not be entered twice.
  EXPECT_EQ(store.files(), std::vector<std::string>{kDec});
}

TEST_F(WriteTest, AppendWithoutDataDirectoryFailsAndCreatesNothing) {
  ::rmdir(data.c_str());
  // Opening copes with the absent directory; the error comes from the append, whose open does not
  // create parent directories.
  Torvex store = Open();
  EXPECT_EQ(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).text(),
            "open " + DataPath(kDec) + ": no such file or directory");
  EXPECT_EQ(ListFiles(tmp.path()), std::vector<std::string>{});
}

TEST_F(WriteTest, AppendNeverGluesItsLineOntoAnUnterminatedLastLine) {
  // An empty file gets no leading line feed, an unterminated line is ended first, and a terminated
  // one gets no second line feed. The two spaces after "note" stay: unlike a rewrite, an append
  // leaves the existing bytes as they are.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"", "inc 20261222T090000Z\n"},
      {"inc 20261201T090000Z", "inc 20261201T090000Z\ninc 20261222T090000Z\n"},
      {"inc 20261201T090000Z\n", "inc 20261201T090000Z\ninc 20261222T090000Z\n"},
      {"note  ", "note  \ninc 20261222T090000Z\n"},
  };
  for (const Case& c : cases) {
    Put(kDec, c.before);
    Torvex store = Open();
    ASSERT_TRUE(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).ok()) << c.before;
    EXPECT_EQ(Get(kDec), c.after) << "before: " << c.before;
  }
}

// The append runs twice on the same content. The first run succeeds and shows which call number is
// the write; the second run is then broken at exactly that point.
TEST_F(WriteTest, AFailedAppendLeavesNoPartOfItsLine) {
  const std::string before = "inc 20261201T090000Z - 20261201T100000Z\n";
  Put(kDec, before);
  Torvex store = Open();
  // Call numbers start again here, so those taken from the first run fit the second one, which is
  // reset in the same way.
  fs.Reset();
  ASSERT_TRUE(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).ok());
  int write_call = 0;
  for (const auto& call : fs.calls()) {
    if (call.op == "write") write_call = call.n;
  }
  // Both runs must start from identical content, or the second could make a different sequence of
  // calls and the failure would hit another one.
  Put(kDec, before);
  fs.Reset();
  // Part of the line reaches the file in the short write, and the next call, which should write
  // the rest, meets a full disk. The append then has to take the written part away again.
  fs.ShortWriteAt(write_call);
  fs.FailCall(write_call + 1, ENOSPC);
  EXPECT_EQ(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).text(),
            "write " + DataPath(kDec) + ": no space left on device");
  EXPECT_EQ(Get(kDec), before) << fs.CallLog();
}

// Two month files of 3 and 2 lines: numbers count back from the last line.
TEST_F(WriteTest, UpdateFindsTheLineOfEachTimerNumber) {
  // With five timers in all, number 3 is one step past December's two lines, which makes it the
  // last line of November; number 5 is the first line of the older file.
  const std::string nov = "inc 20261101T090000Z\ninc 20261102T090000Z\ninc 20261103T090000Z\n";
  const std::string dec = "inc 20261201T090000Z\ninc 20261202T090000Z\n";
  struct Case {
    int64_t id;
    std::string nov, dec;
  } cases[] = {
      {1, nov, "inc 20261201T090000Z\ninc 20261202T090000Z # x\n"},
      {2, nov, "inc 20261201T090000Z # x\ninc 20261202T090000Z\n"},
      {3, "inc 20261101T090000Z\ninc 20261102T090000Z\ninc 20261103T090000Z # x\n", dec},
      {5, "inc 20261101T090000Z # x\ninc 20261102T090000Z\ninc 20261103T090000Z\n", dec},
  };
  for (const Case& c : cases) {
    Put("2026-11.data", nov);
    Put(kDec, dec);
    Torvex store = Open();
    // The timers are held oldest first, so a number becomes an index by subtracting it from the
    // size: number 3 of 5 is index 2.
    Timer t = store.timers()[store.timers().size() - static_cast<size_t>(c.id)];
    t.AddTag("x");
    ASSERT_TRUE(store.UpdateTimerInDataFile(c.id, t).ok()) << c.id;
    // Both files are compared in each case, so a tag written to the right line of the wrong file
    // would show.
    EXPECT_EQ(Get("2026-11.data"), c.nov) << c.id;
    EXPECT_EQ(Get(kDec), c.dec) << c.id;
  }
}

// Passing back the loaded timer leaves the line's meaning alone, which makes visible what a
// rewrite does to the rest of the file.
TEST_F(WriteTest, UpdateWithTheSameTimerOnlyTidiesTheFileAndRefreshesTheBackup) {
  Put(kDec, "\n\n  inc 20261201T090000Z\n\nnote\ninc 20261202T090000Z  \n\n");
  Torvex store = Open();
  ASSERT_TRUE(store.UpdateTimerInDataFile(1, store.timers().back()).ok());
  // Blank lines and spaces at both ends of the file go and one line feed ends it, while the blank
  // line and the note between the timers stay.
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z\n\nnote\ninc 20261202T090000Z\n");
  // The backup holds the bytes as they were before tidying, stray whitespace included.
  EXPECT_EQ(Backup(kDec), "\n\n  inc 20261201T090000Z\n\nnote\ninc 20261202T090000Z  \n\n");
}

// Lines that gave no timer stand after the timer's line: the rewrite still
// replaces the line the timer came from and no other.
TEST_F(WriteTest, UpdateReplacesExactlyTheLineTheTimerCameFrom) {
  // In the second case "inc 2026" ends the reading of that file: the well-formed line after it
  // gives no timer, so number 1 is the first line. Counting lines back from the end of the file
  // would hit the wrong one in all three cases.
  struct Case {
    const char* name;
    std::string nov, dec, nov_after, dec_after;
  } cases[] = {
      {"blank and other lines after it", "",
       "inc 20261201T090000Z\n\nnote\n\ninc 20261202T090000Z\nmore\n\n", "",
       "inc 20261201T090000Z\n\nnote\n\ninc 20261202T090000Z # x\nmore\n"},
      {"a malformed line and what follows it", "",
       "inc 20261201T090000Z\ninc 2026\ninc 20261203T090000Z\n", "",
       "inc 20261201T090000Z # x\ninc 2026\ninc 20261203T090000Z\n"},
      {"a later file of another name", "inc 20261101T090000Z\n", "inc 20261201T090000Z\nzz\n",
       "inc 20261101T090000Z\n", "inc 20261201T090000Z # x\nzz\n"},
  };
  for (const Case& c : cases) {
    Put("2026-11.data", c.nov);
    Put(kDec, c.dec);
    Torvex store = Open();
    Timer t = store.timers().back();
    t.AddTag("x");
    ASSERT_TRUE(store.UpdateTimerInDataFile(1, t).ok()) << c.name;
    EXPECT_EQ(Get("2026-11.data"), c.nov_after) << c.name;
    EXPECT_EQ(Get(kDec), c.dec_after) << c.name;
  }
}

TEST_F(WriteTest, UpdateRefusesALineThatChangedSinceLoading) {
  Put(kDec, "inc 20261201T090000Z\ninc 20261202T090000Z\n");
  Torvex store = Open();
  Put(kDec, "inc 20261202T090000Z\ninc 20261201T090000Z\n");
  EXPECT_EQ(store.UpdateTimerInDataFile(1, store.timers().back()).text(),
            "update " + DataPath(kDec) + ": line 2 no longer holds timer 1");
  EXPECT_EQ(Get(kDec), "inc 20261202T090000Z\ninc 20261201T090000Z\n");
}

// Numbers count back from the last line of the last file, so an update also reads the entries
// sorted after the one it changes. "zz" sorts after the month file and, being a directory, cannot
// be read.
TEST_F(WriteTest, UpdateStopsAtAnUnreadableLaterEntryBeforeChangingAnything) {
  Put(kDec, "inc 20261201T090000Z\n");
  MakeDir(data + "zz");
  Torvex store = Open();
  // Drops what was printed while opening, so the text compared below comes from the update alone.
  out.clear();
  const std::string text = "read " + DataPath("zz") + ": is a directory";
  EXPECT_EQ(store.UpdateTimerInDataFile(1, store.timers().back()).text(), text);
  EXPECT_EQ(out.text(), text + "\n");
  // With no backup made, the update must have stopped before the first step that writes.
  EXPECT_EQ(Backup(kDec), "<none>");
}

// The seeded line lacks its final line feed. A rewrite would add one even for an unchanged timer,
// so the equal content at the end proves that none took place.
TEST_F(WriteTest, UpdateWithoutBackupLeavesTheDataFileUntouched) {
  Put(kDec, "inc 20261201T090000Z");
  Torvex store = Open();
  fs.FailOp("mkdir", "data-backups", EACCES);
  EXPECT_EQ(store.UpdateTimerInDataFile(1, store.timers().back()).text(),
            "mkdir " + dir + "/data-backups: permission denied");
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z");
}

// A failure after the truncation restores the backup; when the restore fails
// too, both texts come back.
// The new content goes to a file beside the data file, which is renamed over
// it: every failure up to the rename leaves the data file as it was and no
// new file behind; a failed flush of the directory puts the old content back.
TEST_F(WriteTest, FailedRewritesLeaveTheDataFileAsItWasAndNoNewFile) {
  const std::string before = "inc 20261201T090000Z\ninc 20261202T090000Z";
  const std::string after = "inc 20261201T090000Z\ninc 20261202T090000Z # x\n";
  const std::string d = DataPath(kDec);
  const std::string tmp_file = DataPath(".2026-12.data.torvex-tmp");
  const std::string data_dir = dir + "/data";
  // The backup is made from the bytes read, once the new content is on the
  // disk: a failure before that leaves the old backup as it was, a failure
  // after it the backup of the content as it was.
  const std::string none = "an older backup\n";
  // An empty text means that the update must succeed. The position nth counts the calls whose path
  // contains where: "/data" also matches "/data-backups", so the flush of the data directory
  // itself is match 2.
  struct Case {
    const char* op;
    const char* where;
    int nth;
    int err;
    std::string text;
    std::string after;
    std::string backup;
  } cases[] = {
      {"open", "/data/2026-12.data", 1, EACCES, "open " + d + ": permission denied", before, none},
      {"fstat", "/data/2026-12.data", 1, EIO, "stat " + d + ": input/output error", before, none},
      {"close", "/data/2026-12.data", 1, EIO, "close " + d + ": input/output error", before, none},
      {"lstat", "/data/2026-12.data", 1, EIO, "stat " + d + ": input/output error", before, none},
      {"open", "/data/.2026-12.data.torvex-tmp", 1, EIO,
       "open " + tmp_file + ": input/output error", before, none},
      {"write", "/data/.2026-12.data.torvex-tmp", 1, ENOSPC,
       "write " + tmp_file + ": no space left on device", before, none},
      {"fchown", "/data/.2026-12.data.torvex-tmp", 1, EIO,
       "chown " + tmp_file + ": input/output error", before, none},
      {"fchmod", "/data/.2026-12.data.torvex-tmp", 1, EIO,
       "chmod " + tmp_file + ": input/output error", before, none},
      {"fsync", "/data/.2026-12.data.torvex-tmp", 1, EIO,
       "fsync " + tmp_file + ": input/output error", before, none},
      {"close", "/data/.2026-12.data.torvex-tmp", 1, EIO,
       "close " + tmp_file + ": input/output error", before, none},
      {"rename", "/data/2026-12.data", 1, EXDEV, "rename " + d + ": invalid cross-device link",
       before, before},
      // The first flush of a directory is that of data-backups/, after the
      // backup's rename: the backup is then a whole copy of the old content.
      {"syncdir", "/data-backups", 1, EIO, "fsync " + dir + "/data-backups: input/output error",
       before, before},
      {"syncdir", "/data", 2, EIO, "fsync " + data_dir + ": input/output error", before, before},
      // The process may not give the file its owner: it keeps the writer's.
      {"fchown", "/data/.2026-12.data.torvex-tmp", 0, EPERM, "", after, before},
  };
  // The directory exists beforehand so that an older backup can be put in it; its text tells a
  // backup left alone from one that was replaced.
  MakeDir(dir + "/data-backups");
  for (const Case& c : cases) {
    Put(kDec, before);
    WriteFile(BackupPath(kDec), none);
    Torvex store = Open();
    Timer t = store.timers().back();
    t.AddTag("x");
    fs.Reset();
    // Armed after opening and resetting, because opening reads the same data file and could use up
    // the match meant for the update.
    fs.FailOp(c.op, c.where, c.err, c.nth);
    EXPECT_EQ(store.UpdateTimerInDataFile(1, t).text(), c.text) << c.op << "\n" << fs.CallLog();
    EXPECT_EQ(Get(kDec), c.after) << c.op << " " << c.where;
    EXPECT_EQ(Backup(kDec), c.backup) << c.op;
    // The backup is written through a rename as well, so its directory must not keep a leftover
    // file either.
    EXPECT_EQ(ListFiles(dir + "/data-backups"), std::vector<std::string>{kDec}) << c.op;
    EXPECT_EQ(ListFiles(data), std::vector<std::string>{kDec}) << c.op << " " << c.where;
  }
  // When the old content cannot be put back either, both are told.
  Put(kDec, before);
  Torvex store = Open();
  Timer t = store.timers().back();
  t.AddTag("x");
  fs.Reset();
  fs.FailOp("syncdir", "/data", EIO, 2);
  // The first rename onto the data file brings in the new content and the second one is the
  // attempt to put the old content back. The backup's own rename has another path and is not
  // counted.
  fs.FailOp("rename", "/data/2026-12.data", EIO, 2);
  EXPECT_EQ(store.UpdateTimerInDataFile(1, t).text(),
            "fsync " + data_dir + ": input/output error (Backup Restore Error: rename " + d +
                ": input/output error)");
  // The new content stays in place since the restore failed, and the backup still holds the old
  // content, so neither is lost.
  EXPECT_EQ(Get(kDec), after);
  EXPECT_EQ(Backup(kDec), before);
  EXPECT_EQ(ListFiles(data), std::vector<std::string>{kDec});
}

TEST_F(WriteTest, StartInAnEmptyStoreAppendsTheFirstTimer) {
  Torvex store = Open();
  TimerResult r = store.StartTimer();
  ASSERT_TRUE(r.status.ok()) << r.status.text();
  ASSERT_NE(r.timer, nullptr);
  EXPECT_EQ(r.timer->Id, 1);
  // The start time is taken from the clock, which stands at 10:00 on 22 December until a test
  // moves it.
  EXPECT_EQ(Get(kDec), "inc 20261222T100000Z\n");
}

// The stop and the new start share one instant, 10:00, so there is neither a gap nor an overlap
// between the two timers. The tag stays with the stopped timer and is not carried over to the new
// one.
TEST_F(WriteTest, StartStopsARunningTimerFirstAndLeavesAnEndedOneAlone) {
  Put(kDec, "inc 20261222T080000Z # a\n");
  Torvex store = Open();
  ASSERT_TRUE(store.StartTimer().status.ok());
  EXPECT_EQ(Get(kDec), "inc 20261222T080000Z - 20261222T100000Z # a\ninc 20261222T100000Z\n");
  // The new timer takes number 1, so the number of the one loaded from the file moves up to 2.
  EXPECT_EQ(store.timers()[0].Id, 2);

  clock.Set(At("20261222T110000Z"));
  // Timer 1 was appended by this store: stopping it finds its line.
  ASSERT_TRUE(store.StopTimer().status.ok());
  fs.Reset();
  ASSERT_TRUE(store.StartTimer().status.ok());
  // A rewrite makes a backup, so a log without any path in data-backups shows that starting after
  // an ended timer is a plain append.
  for (const auto& call : fs.calls()) {
    EXPECT_EQ(call.path.find("data-backups"), std::string::npos) << fs.CallLog();
  }
  EXPECT_EQ(Get(kDec),
            "inc 20261222T080000Z - 20261222T100000Z # a\n"
            "inc 20261222T100000Z - 20261222T110000Z\ninc 20261222T110000Z\n");
}

// The old and the new timer belong to the same month file here. If the backup for the stop cannot
// be made, the new line must stay out too, or two timers would be running.
TEST_F(WriteTest, StartThatCannotRecordTheStopAppendsNothing) {
  Put(kDec, "inc 20261222T080000Z\n");
  Torvex store = Open();
  fs.FailOp("mkdir", "data-backups", EACCES);
  TimerResult r = store.StartTimer();
  EXPECT_EQ(r.status.text(), "mkdir " + dir + "/data-backups: permission denied");
  // A failed start hands back no timer, so the pointer may be used only after the status has been
  // checked.
  EXPECT_EQ(r.timer, nullptr);
  EXPECT_EQ(Get(kDec), "inc 20261222T080000Z\n");
}

TEST_F(WriteTest, StartWhoseAppendFailsChangesNothing) {
  // The new line goes first: when it cannot be written, the running timer
  // of the other file is not stopped either.
  Put("2026-11.data", "inc 20261130T080000Z\n");
  Torvex store = Open();
  fs.FailOp("open", kDec, EACCES);
  TimerResult r = store.StartTimer();
  EXPECT_EQ(r.status.text(), "open " + DataPath(kDec) + ": permission denied");
  EXPECT_EQ(Get("2026-11.data"), "inc 20261130T080000Z\n");
  EXPECT_FALSE(TryReadFile(data + kDec).has_value());
  // A record left behind would make later changes be refused until it is settled, although there
  // is nothing to complete.
  EXPECT_FALSE(TryReadFile(tmp.path() + "/start-pending").has_value());
}

TEST_F(WriteTest, AStartCutShortIsCompletedOnlyWhenItsNewLineWasWritten) {
  const std::string nov = "2026-11.data";
  const std::string old_line = "inc 20261130T080000Z # old";
  const std::string stopped = "inc 20261130T080000Z - 20261222T090000Z # old";
  const std::string new_line = "inc 20261222T090000Z # new";
  const std::string record = tmp.path() + "/start-pending";
  // The record has five lines: the old timer's file, its line as it was, its line once stopped,
  // the new timer's file and the new line. Each ends in a line feed.
  const std::string whole =
      nov + "\n" + old_line + "\n" + stopped + "\n" + kDec + "\n" + new_line + "\n";
  // The stop is made only if the record is whole, the new line is the last of its file, the old
  // line stands in its file exactly once, and the stopped line ends that same timer with its own
  // tags. Each case after the first breaks one of these, and the data then stays as it is. The
  // cut-off record loses its last five characters, so its new line ends in "#" with no line feed.
  struct Case {
    std::string name;
    std::string record;
    std::string nov, dec;  // before
    std::string nov_after;
  } cases[] = {
      // As a kill after the append leaves it: both timers running.
      {"killed after the append", whole, old_line + "\n", new_line + "\n", stopped + "\n"},
      // Killed once the record was written, before the new line: nothing
      // was started, and the old timer runs on.
      {"killed before the append", whole, old_line + "\n", "", old_line + "\n"},
      {"the new line is not the last", whole, old_line + "\n",
       new_line + "\ninc 20261222T093000Z\n", old_line + "\n"},
      {"the old line changed since", whole, "inc 20261130T080000Z # edited\n", new_line + "\n",
       "inc 20261130T080000Z # edited\n"},
      {"the old line twice", whole, old_line + "\n" + old_line + "\n", new_line + "\n",
       old_line + "\n" + old_line + "\n"},
      {"a stop that does not end the old timer",
       nov + "\n" + old_line + "\ninc 20261130T080000Z - 20261222T090000Z # other\n" + kDec + "\n" +
           new_line + "\n",
       old_line + "\n", new_line + "\n", old_line + "\n"},
      {"a record cut off", whole.substr(0, whole.size() - 5), old_line + "\n", new_line + "\n",
       old_line + "\n"},
  };
  // One hour later than the stop in the record: the completed line must end at the recorded 09:00
  // and not at the time of completion.
  clock.Set(At("20261222T100000Z"));
  for (const Case& c : cases) {
    Put(nov, c.nov);
    // An empty text stands for a file that does not exist, so the one left by the case before has
    // to go.
    if (c.dec.empty()) {
      ::unlink((data + kDec).c_str());
    } else {
      Put(kDec, c.dec);
    }
    WriteFile(record, c.record);
    // Refused while the record is there: the timers were read before the
    // stop was made.
    EXPECT_EQ(Open().AddTagsToTimer(1, {"x"}).status.text(),
              dir +
                  "/start-pending: a start cut short is to be completed before any change; "
                  "nothing was changed")
        << c.name;
    EXPECT_EQ(Get(nov), c.nov) << c.name;
    // A static call that works on the directory without a store. It has to come before opening,
    // because a store opened earlier holds the old timer as still running.
    ASSERT_TRUE(Torvex::SettlePendingStart(fs, dir).ok()) << c.name;
    EXPECT_EQ(Get(nov), c.nov_after) << c.name;
    EXPECT_EQ(TryReadFile(data + kDec).value_or(""), c.dec) << c.name;
    // The record goes even when the stop was not made; otherwise the refusal above would last for
    // good.
    EXPECT_FALSE(TryReadFile(record).has_value()) << c.name;
    EXPECT_EQ(out.text(), "") << c.name;
    // Timer 2 is the old one once it is stopped: its tag keeps the stop.
    if (c.nov_after == stopped + "\n") {
      // A fresh store reads the completed stop. The new December line is number 1, which makes the
      // old timer number 2.
      ASSERT_TRUE(Open().AddTagsToTimer(2, {"x"}).status.ok());
      EXPECT_EQ(Get(nov), stopped + " x\n");
      EXPECT_EQ(Backup(nov), stopped + "\n");
    }
  }
  // Without a record: one call, nothing else.
  fs.Reset();
  ASSERT_TRUE(Torvex::SettlePendingStart(fs, dir).ok());
  EXPECT_EQ(fs.call_count(), 1);
}

// Unlike a record that does not fit the files, a failed system call is an error, and the record is
// kept so that the stop can be tried again.
TEST_F(WriteTest, AStopOfAStartCutShortThatCannotBeMadeChangesNothing) {
  const std::string nov = "2026-11.data";
  const std::string record = tmp.path() + "/start-pending";
  const std::string text = nov +
                           "\ninc 20261130T080000Z\ninc 20261130T080000Z - 20261222T090000Z\n" +
                           kDec + "\ninc 20261222T090000Z\n";
  Put(nov, "inc 20261130T080000Z\n");
  Put(kDec, "inc 20261222T090000Z\n");
  WriteFile(record, text);
  fs.FailOp("open", nov, EACCES);
  EXPECT_EQ(Torvex::SettlePendingStart(fs, dir).text(), "complete the start recorded in " + dir +
                                                            "/start-pending: open " +
                                                            DataPath(nov) + ": permission denied");
  EXPECT_EQ(Get(nov), "inc 20261130T080000Z\n");
  EXPECT_EQ(Get(kDec), "inc 20261222T090000Z\n");
  EXPECT_EQ(ReadFileOrDie(record), text);
  EXPECT_EQ(Backup(nov), "<none>");
  // A record that cannot be read must not pass for an absent one, which would let changes go ahead
  // with a start half done.
  fs.FailOp("readfile", "start-pending", EIO);
  EXPECT_EQ(Torvex::SettlePendingStart(fs, dir).text(),
            "read " + dir + "/start-pending: input/output error");
}

TEST_F(WriteTest, StopEndsTheRunningTimerOrRewritesAnEndedOneUnchanged) {
  Put(kDec, "inc 20261222T080000Z # a \"b-c\"\n");
  Torvex store = Open();
  ASSERT_TRUE(store.StopTimer().status.ok());
  const std::string stopped = "inc 20261222T080000Z - 20261222T100000Z # a \"b-c\"\n";
  EXPECT_EQ(Get(kDec), stopped);

  ::unlink((tmp.path() + "/data-backups/" + kDec).c_str());
  // Moved on two hours so that a second stop would show: an end of 12:00 in place of 10:00 would
  // mean that the ended timer was stopped again.
  clock.Set(At("20261222T120000Z"));
  ASSERT_TRUE(Open().StopTimer().status.ok());
  EXPECT_EQ(Get(kDec), stopped);
  // The backup was deleted above, so its return shows that the unchanged line was still written
  // through a full rewrite.
  EXPECT_EQ(Backup(kDec), stopped);
}

// Having nothing to stop counts as success, so a caller must test the timer for null even when the
// status is ok.
TEST_F(WriteTest, StopOnAnEmptyStoreDoesNothing) {
  Torvex store = Open();
  fs.Reset();
  TimerResult r = store.StopTimer();
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.timer, nullptr);
  EXPECT_EQ(fs.call_count(), 0) << fs.CallLog();
}

TEST_F(WriteTest, TaggingRewritesTheTimersLine) {
  // A tag is added at most once, and removing an absent one is no error. Tags with a space or a
  // hyphen are written in quotes. Most inputs lack the final line feed, so a rewrite shows even
  // where the tags do not change.
  struct Case {
    const char* name;
    bool add;
    std::vector<std::string> tags;
    std::string before, after;
  } cases[] = {
      {"one bare tag", true, {"a"}, "inc 20261201T090000Z", "inc 20261201T090000Z # a\n"},
      {"a tag it has", true, {"a"}, "inc 20261201T090000Z # a", "inc 20261201T090000Z # a\n"},
      {"twice in one call",
       true,
       {"b", "b"},
       "inc 20261201T090000Z # a",
       "inc 20261201T090000Z # a b\n"},
      {"space and hyphen quoted",
       true,
       {"x y", "p-q"},
       "inc 20261201T090000Z",
       "inc 20261201T090000Z # \"x y\" \"p-q\"\n"},
      {"no tags", true, {}, "inc 20261201T090000Z # a\n\n", "inc 20261201T090000Z # a\n"},
      {"the only tag", false, {"a"}, "inc 20261201T090000Z # a", "inc 20261201T090000Z\n"},
      {"removed twice",
       false,
       {"a", "a"},
       "inc 20261201T090000Z # a b",
       "inc 20261201T090000Z # b\n"},
      {"absent tag", false, {"z"}, "inc 20261201T090000Z # a", "inc 20261201T090000Z # a\n"},
  };
  for (const Case& c : cases) {
    Put(kDec, c.before);
    Torvex store = Open();
    TimerResult r = c.add ? store.AddTagsToTimer(1, c.tags) : store.RemoveTagsFromTimer(1, c.tags);
    ASSERT_TRUE(r.status.ok()) << c.name << ": " << r.status.text();
    EXPECT_EQ(Get(kDec), c.after) << c.name;
    // The backup equals the input in each case, including those where no tag changes.
    EXPECT_EQ(Backup(kDec), c.before) << c.name;
  }
}

TEST_F(WriteTest, TaggingAnOlderTimerLeavesTheRunningOneAlone) {
  Put(kDec, "inc 20261201T090000Z - 20261201T100000Z\ninc 20261222T080000Z\n");
  Torvex store = Open();
  // Number 2 is the older line, which has ended. Its end time must survive the tagging, and the
  // running timer after it must not be stopped.
  ASSERT_TRUE(store.AddTagsToTimer(2, {"old"}).status.ok());
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z - 20261201T100000Z # old\ninc 20261222T080000Z\n");
}

TEST_F(WriteTest, InvalidNumbersAndLineFeedsInTagsChangeNothing) {
  Put(kDec, "inc 20261201T090000Z\ninc 20261202T090000Z\n");
  Torvex store = Open();
  fs.Reset();
  // Two timers make 1 and 2 the valid numbers, so 0 and 3 are the nearest invalid ones. The two
  // extremes catch arithmetic that would overflow if it were done before the range check.
  for (int64_t id : {int64_t{0}, int64_t{-1}, int64_t{3}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(store.AddTagsToTimer(id, {"a"}).status.text(), "Invalid Timer Id") << id;
    EXPECT_EQ(store.RemoveTagsFromTimer(id, {"a"}).status.text(), "Invalid Timer Id") << id;
  }
  // The good tag comes first on purpose: all tags are checked before any is added, so "ok" must
  // not stay on the timer in memory. A line feed would split the timer's line in two.
  TimerResult r = store.AddTagsToTimer(1, {"ok", "two\nlines"});
  EXPECT_EQ(r.status.text(), "Invalid Tag: a tag cannot contain a line feed");
  EXPECT_EQ(r.timer, nullptr);
  EXPECT_TRUE(store.timers().back().Tags.empty());
  // The number and the tags are checked before the disk is touched, so a refusal costs no system
  // call.
  EXPECT_EQ(fs.call_count(), 0) << fs.CallLog();
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z\ninc 20261202T090000Z\n");
}

// A file that could not be read when the store was opened is missing from
// the numbering: a write that depends on it must not guess.
TEST_F(WriteTest, AFileThatFailedToLoadStopsTheWritesThatDependOnIt) {
  // November's timer has ended and December's is running. With December missing, number 1 would
  // fall on the November line, and a start would find nothing to stop and leave two timers
  // running.
  const std::string nov = "inc 20261101T090000Z - 20261101T100000Z\n";
  const std::string dec = "inc 20261201T090000Z\n";
  const std::string text = "read " + DataPath(kDec) + ": input/output error";
  struct Case {
    const char* name;
    TimerResult (*run)(Torvex&);
  } cases[] = {
      {"tag", [](Torvex& s) { return s.AddTagsToTimer(1, {"x"}); }},
      {"untag", [](Torvex& s) { return s.RemoveTagsFromTimer(1, {"x"}); }},
      {"stop", [](Torvex& s) { return s.StopTimer(); }},
      {"start", [](Torvex& s) { return s.StartTimer(); }},
  };
  for (const Case& c : cases) {
    Put("2026-11.data", nov);
    Put(kDec, dec);
    fs.Reset();
    fs.FailOp("readfile", kDec, EIO);  // only while opening; it reads again later
    Torvex store = Open();
    ASSERT_EQ(out.text(), text + "\n");
    out.clear();
    // The file can be read again by now, yet the store still answers with the error from opening,
    // because its numbering was built without that file.
    EXPECT_EQ(c.run(store).status.text(), text) << c.name;
    EXPECT_EQ(Get("2026-11.data"), nov) << c.name;
    EXPECT_EQ(Get(kDec), dec) << c.name;
  }
}

// The new content takes the place of the old file with its mode and, where
// the process may set them, its owner and group.
TEST_F(WriteTest, ARewriteKeepsTheModeOwnerAndGroup) {
  WriteFile(data + kDec, "inc 20261201T090000Z\n", 0640);
  // Set by chmod because the mode given when a file is created is reduced by the umask. The value
  // 0604 differs from the 0644 of a newly appended file, so it can only come from copying the old
  // mode.
  ASSERT_EQ(::chmod((data + kDec).c_str(), 0604), 0);
  // Giving a file to another user takes privileges, so the foreign owner and group are tried only
  // as root; otherwise the file must still belong to the user running the test.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((data + kDec).c_str(), 4321, 8765), 0);
  }
  Torvex store = Open();
  ASSERT_TRUE(store.AddTagsToTimer(1, {"x"}).status.ok());
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z # x\n");
  struct stat st;
  ASSERT_EQ(::stat((data + kDec).c_str(), &st), 0);
  // The mask keeps the permission, set-id and sticky bits and drops the file type, which stat
  // returns in the same field.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  } else {
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// A month file that is a link to nothing: the append creates the file it
// points to; a failed append removes neither that file's name nor the link.
TEST_F(WriteTest, AppendThroughALinkToNothingKeepsTheLink) {
  ASSERT_EQ(::symlink((tmp.path() + "/real").c_str(), (data + kDec).c_str()), 0);
  Torvex store = Open();
  // The open succeeds and creates the target through the link, and then the write fails. Cleaning
  // up by removing the month file's name would delete the link.
  fs.FailOp("write", kDec, ENOSPC);
  EXPECT_EQ(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).text(),
            "write " + DataPath(kDec) + ": no space left on device");
  struct stat st;
  // Uses lstat because stat would follow the link and describe its target.
  ASSERT_EQ(::lstat((data + kDec).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  fs.Reset();
  ASSERT_TRUE(store.AddTimerToCurrentDataFile(Running("20261222T090000Z")).ok());
  EXPECT_EQ(ReadFileOrDie(tmp.path() + "/real"), "inc 20261222T090000Z\n");
  ASSERT_EQ(::lstat((data + kDec).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A directory is not a month file whose timers are missing, so the numbering is still complete.
// The last timer has ended, so the start just appends, whereas a rewrite would be stopped by the
// same entry.
TEST_F(WriteTest, ADirectoryAmongTheDataFilesDoesNotStopAStart) {
  Put(kDec, "inc 20261201T090000Z - 20261201T100000Z\n");
  MakeDir(data + "zz");
  Torvex store = Open();
  ASSERT_TRUE(store.StartTimer().status.ok());
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z - 20261201T100000Z\ninc 20261222T100000Z\n");
}

}  // namespace
}  // namespace torvex::testing
