// Starting at a given instant, replacing and deleting timers, where a timer's
// line lives, what went wrong while opening, and the lock of a data directory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "store_fixture.h"

namespace torvex::testing {
namespace {

class StoreOpsTest : public StoreTest {
 protected:
  std::string Backup(const std::string& name) const {
    return TryReadFile(tmp.path() + "/data-backups/" + name).value_or("<none>");
  }
  // An empty end leaves End unset, which is a running timer. The tags go through TagList, so
  // quoting and repeats are left to the store.
  static Timer Make(std::string_view beg, std::string_view end, std::vector<std::string> tags) {
    Timer t;
    t.Beg = At(beg);
    if (!end.empty()) t.End = At(end);
    t.Tags = TagList(tags);
    return t;
  }
};

// The month file of the fixture's clock, to which a start appends its line.
constexpr const char* kDec = "2026-12.data";

TEST_F(StoreOpsTest, StartAtStopsTheRunningTimerAtThatInstantAndAddsTheTagsOnce) {
  Put(kDec, "inc 20261222T080000Z # a\n");
  Torvex store = Open();
  // The clock stands at 10:00, yet 09:30 becomes both the end of the old timer and the start of
  // the new one. The second b is dropped and the first keeps its place; "c b" is one tag with a
  // space, so it is quoted in the file.
  TimerResult r = store.StartTimerAt(At("20261222T093000Z"), {"b", "c b", "b", "d"});
  ASSERT_TRUE(r.status.ok()) << r.status.text();
  ASSERT_NE(r.timer, nullptr);
  EXPECT_EQ(r.timer->Id, 1);
  EXPECT_EQ(r.timer->Tags, (std::vector<std::string>{"b", "c b", "d"}));
  EXPECT_EQ(Get(kDec),
            "inc 20261222T080000Z - 20261222T093000Z # a\n"
            "inc 20261222T093000Z # b \"c b\" d\n");
  EXPECT_EQ(Listing(store),
            "@2: inc 20261222T080000Z - 20261222T093000Z # a\n"
            "@1: inc 20261222T093000Z # b \"c b\" d\n");
  // At the newest start itself is not before it; an ended newest timer stays.
  ASSERT_TRUE(store.StopTimer().status.ok());
  ASSERT_TRUE(store.StartTimerAt(At("20261222T093000Z"), {}).status.ok());
  EXPECT_EQ(Get(kDec),
            "inc 20261222T080000Z - 20261222T093000Z # a\n"
            "inc 20261222T093000Z - 20261222T100000Z # b \"c b\" d\n"
            "inc 20261222T093000Z\n");
}

TEST_F(StoreOpsTest, StartAtRefusesBeforeAnythingChanges) {
  const std::string dec = "inc 20261222T080000Z\n";
  // The limit is compared to the fraction of a second: one nanosecond before 08:00:00 is refused,
  // though the message shows it cut to 07:59:59. The last case is one second past the end of year
  // 9999, which a stamp with a four-digit year cannot hold.
  struct Case {
    const char* name;
    Instant at;
    std::vector<std::string> tags;
    const char* text;
  } cases[] = {
      {"line feed",
       At("20261222T090000Z"),
       {"a", "b\nc"},
       "Invalid Tag: a tag cannot contain a line feed"},
      {"before the newest start",
       At("20261222T075959Z"),
       {},
       "Invalid Start: 20261222T075959Z is before the start of the newest timer "
       "(20261222T080000Z)"},
      {"a fraction before it",
       Instant{At("20261222T080000Z").sec - 1, 999999999, 0},
       {},
       "Invalid Start: 20261222T075959Z is before the start of the newest timer "
       "(20261222T080000Z)"},
      {"year 10000",
       Instant{At("99991231T235959Z").sec + 1, 0, 0},
       {},
       "Invalid Time: the start cannot be written as a stamp (years 0000 to 9999, not the first "
       "second of year 1)"},
  };
  for (const Case& c : cases) {
    Put(kDec, dec);
    Torvex store = Open();
    // Opening reads files, so the count restarts here. A count of 0 below then means that the
    // refused start made no backup and opened nothing.
    fs.Reset();
    TimerResult r = store.StartTimerAt(c.at, c.tags);
    EXPECT_EQ(r.status.text(), c.text) << c.name;
    EXPECT_EQ(r.timer, nullptr) << c.name;
    EXPECT_EQ(fs.call_count(), 0) << c.name << "\n" << fs.CallLog();
    EXPECT_EQ(Listing(store), "@1: inc 20261222T080000Z\n") << c.name;
    EXPECT_EQ(Get(kDec), dec) << c.name;
  }
}

TEST_F(StoreOpsTest, StartAtWhoseStopCannotBeRecordedLeavesTheTimerRunning) {
  Put(kDec, "inc 20261222T080000Z\n");
  Torvex store = Open();
  // A rewrite of a line first saves a backup, and the fixture makes no data-backups directory, so
  // the store has to create it here. Failing that call stops the work before the data file is
  // touched, and since the stop comes before the new line, no start is appended either.
  fs.FailOp("mkdir", "data-backups", EACCES);
  EXPECT_EQ(store.StartTimerAt(At("20261222T090000Z"), {"x"}).status.text(),
            "mkdir " + dir + "/data-backups: permission denied");
  EXPECT_EQ(Listing(store), "@1: inc 20261222T080000Z\n");
  EXPECT_EQ(Get(kDec), "inc 20261222T080000Z\n");
}

// The clock may stand behind the newest start (a hand edit, a clock set
// back): the plain start has always gone ahead then.
// Stopped now, a running timer whose start lies ahead of the clock would end
// before it starts: neither a start nor a stop does that.
TEST_F(StoreOpsTest, StartWithTheClockBehindTheRunningTimersStartRefuses) {
  // The timer starts 22 hours ahead of the clock, which stands at 10:00 on the 22nd.
  Put(kDec, "inc 20261223T080000Z\n");
  Torvex store = Open();
  const std::string text =
      "Invalid Stop: timer 1 starts at 20261223T080000Z, after the stop at 20261222T100000Z; "
      "nothing was changed";
  EXPECT_EQ(store.StartTimer().status.text(), text);
  EXPECT_EQ(store.StopTimer().status.text(), text);
  EXPECT_EQ(Get(kDec), "inc 20261223T080000Z\n");
  EXPECT_EQ(Listing(store), "@1: inc 20261223T080000Z\n");
  // A given instant is judged against the running timer's start and not against the clock: 07:00
  // is too early, while 09:00 works although the clock is still on the day before.
  EXPECT_FALSE(store.StartTimerAt(At("20261223T070000Z"), {}).status.ok());
  ASSERT_TRUE(store.StartTimerAt(At("20261223T090000Z"), {}).status.ok());
  EXPECT_EQ(Get(kDec), "inc 20261223T080000Z - 20261223T090000Z\ninc 20261223T090000Z\n");
}

TEST_F(StoreOpsTest, ReplaceGivesTheTimerNewTimesAndTagsOnItsLineOnly) {
  const std::string nov = "inc 20261101T090000Z - 20261101T100000Z # n\n";
  const std::string dec = "inc 20261201T090000Z # a\n\nnote\ninc 20261202T090000Z\n";
  Put("2026-11.data", nov);
  Put(kDec, dec);
  // Ids count back from the newest timer across the files: 1 is December 2nd, 2 is December 1st
  // and 3 is the one in November.
  Torvex store = Open();
  TimerResult r =
      store.ReplaceTimer(2, Make("20261201T083000Z", "20261201T113000Z", {"p q", "r", "p q"}));
  ASSERT_TRUE(r.status.ok()) << r.status.text();
  ASSERT_NE(r.timer, nullptr);
  EXPECT_EQ(r.timer->Id, 2);
  // The blank line and the note between the timers must survive the rewrite byte for byte.
  EXPECT_EQ(Get(kDec),
            "inc 20261201T083000Z - 20261201T113000Z # \"p q\" r\n\nnote\ninc 20261202T090000Z\n");
  // The backup is the whole file as it stood before this change, not just the old line.
  EXPECT_EQ(Backup(kDec), dec);
  EXPECT_EQ(Get("2026-11.data"), nov);
  EXPECT_EQ(Listing(store),
            "@3: inc 20261101T090000Z - 20261101T100000Z # n\n"
            "@2: inc 20261201T083000Z - 20261201T113000Z # \"p q\" r\n"
            "@1: inc 20261202T090000Z\n");
  // The new start is what the next rewrite of that line looks for.
  ASSERT_TRUE(store.AddTagsToTimer(2, {"s"}).status.ok());
  EXPECT_EQ(Get(kDec),
            "inc 20261201T083000Z - 20261201T113000Z # \"p q\" r s\n\nnote\ninc "
            "20261202T090000Z\n");
  // An unset end makes the timer run again.
  ASSERT_TRUE(store.ReplaceTimer(1, Make("20261202T090000Z", "", {})).status.ok());
  // An end equal to the start is accepted as a timer of length zero; only an earlier end is
  // refused.
  ASSERT_TRUE(store.ReplaceTimer(3, Make("20261101T090000Z", "20261101T090000Z", {})).status.ok());
  EXPECT_EQ(Get("2026-11.data"), "inc 20261101T090000Z - 20261101T090000Z\n");
}

TEST_F(StoreOpsTest, ReplaceRefusesBeforeAnythingChanges) {
  const std::string dec = "inc 20261201T090000Z # a\ninc 20261202T090000Z\n";
  // The ids run from 1 to 2 here, so 0 and 3 are the nearest ones outside. The end before the
  // start misses it by a single second, the smallest step a stamp can show.
  struct Case {
    const char* name;
    int64_t id;
    Timer tmr;
    const char* text;
  } cases[] = {
      {"id 0", 0, Make("20261201T090000Z", "", {}), "Invalid Timer Id"},
      {"id past the last", 3, Make("20261201T090000Z", "", {}), "Invalid Timer Id"},
      {"unset start", 1, Timer{}, "Invalid Timer: the start is unset"},
      {"end before start", 1, Make("20261202T090000Z", "20261202T085959Z", {}),
       "Invalid Timer: the end 20261202T085959Z is before the start 20261202T090000Z"},
      {"line feed", 2, Make("20261201T090000Z", "", {"a", "\n"}),
       "Invalid Tag: a tag cannot contain a line feed"},
  };
  for (const Case& c : cases) {
    Put(kDec, dec);
    Torvex store = Open();
    // Restarts the count after the reads of Open, so that it covers the refused replacement alone.
    fs.Reset();
    TimerResult r = store.ReplaceTimer(c.id, c.tmr);
    EXPECT_EQ(r.status.text(), c.text) << c.name;
    EXPECT_EQ(r.timer, nullptr) << c.name;
    EXPECT_EQ(fs.call_count(), 0) << c.name << "\n" << fs.CallLog();
    EXPECT_EQ(Listing(store), "@2: inc 20261201T090000Z # a\n@1: inc 20261202T090000Z\n") << c.name;
    EXPECT_EQ(Get(kDec), dec) << c.name;
  }
}

TEST_F(StoreOpsTest, AFailedReplaceLeavesTheTimerAsItWas) {
  const std::string dec = "inc 20261201T090000Z # a\n";
  Put(kDec, dec);
  Torvex store = Open();
  fs.FailOp("mkdir", "data-backups", EACCES);
  EXPECT_EQ(store.ReplaceTimer(1, Make("20261201T080000Z", "", {})).status.text(),
            "mkdir " + dir + "/data-backups: permission denied");
  // The list in memory must go back as well. Had it kept the new 08:00 start, the next rewrite
  // would look for a line with that start, while the file still has 09:00.
  EXPECT_EQ(Listing(store), "@1: inc 20261201T090000Z # a\n");
  EXPECT_EQ(Get(kDec), dec);
}

// After a removal the store still finds the line of every other timer: the
// ones below the removed line moved up, those counted from the end stay.
TEST_F(StoreOpsTest, DeleteRemovesOneLineAndTheOthersAreStillFound) {
  // The id is the one the timer has in the file as given, before the test starts one more timer.
  struct Case {
    const char* name;
    std::string before;
    int64_t id;
    std::string after;
    std::string removed;
  } cases[] = {
      {"the middle one",
       "inc 20261201T090000Z - 20261201T100000Z\nnote\ninc 20261202T090000Z - 20261202T100000Z\n\n"
       "inc 20261203T090000Z - 20261203T100000Z\n",
       2,
       "inc 20261201T090000Z - 20261201T100000Z\nnote\n\ninc 20261203T090000Z - 20261203T100000Z\n",
       "inc 20261202T090000Z - 20261202T100000Z"},
      {"the first one, blank lines after it",
       "inc 20261201T090000Z - 20261201T100000Z # a\n\n\ninc 20261202T090000Z - 20261202T100000Z\n"
       "inc 20261203T090000Z - 20261203T100000Z\n",
       3, "\n\ninc 20261202T090000Z - 20261202T100000Z\ninc 20261203T090000Z - 20261203T100000Z\n",
       "inc 20261201T090000Z - 20261201T100000Z # a"},
      {"the last one",
       "inc 20261201T090000Z - 20261201T100000Z\ninc 20261202T090000Z - 20261202T100000Z\n", 1,
       "inc 20261201T090000Z - 20261201T100000Z\n", "inc 20261202T090000Z - 20261202T100000Z"},
  };
  for (const Case& c : cases) {
    // This timer lives in another file and is the oldest, so it gets the highest id. Its number
    // and its line must also come through a removal in the December file.
    Put("2026-11.data", "inc 20261101T090000Z\n");
    Put(kDec, c.before);
    Torvex store = Open();
    // A timer of this store's own counted from the end of the file.
    ASSERT_TRUE(store.StartTimer().status.ok()) << c.name;
    // The timer just started took id 1 and pushed the others up by one, so id 2 of the table is
    // timer 3 by now.
    Result<Timer> r = store.DeleteTimer(c.id + 1);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().text();
    EXPECT_EQ(r->ToString(), c.removed) << c.name;
    EXPECT_EQ(Get(kDec), c.after + "inc 20261222T100000Z\n") << c.name;
    // The start was appended before the removal, so the backup already has its line.
    EXPECT_EQ(Backup(kDec), c.before + "inc 20261222T100000Z\n") << c.name;
    // Every timer left is numbered again and its line still found.
    const auto n = static_cast<int64_t>(store.timers().size());
    // The list runs from the oldest to the newest while ids run the other way. With 4 timers left,
    // index 0 has id 4 and index 3 has id 1.
    for (int64_t id = 1; id <= n; ++id) {
      EXPECT_EQ(store.timers()[static_cast<size_t>(n - id)].Id, id) << c.name;
      // Adding a tag rewrites the timer's line, so it fails if the store has lost track of where
      // that line is.
      ASSERT_TRUE(store.AddTagsToTimer(id, {"t"}).status.ok())
          << c.name << ": " << id << ": " << store.AddTagsToTimer(id, {"t"}).status.text();
    }
    // Reading the files afresh shows that each tag landed on a timer's line on disk and not just
    // in memory.
    Torvex reloaded = Open();
    for (const Timer& t : reloaded.timers())
      EXPECT_EQ(t.Tags.back(), "t") << c.name << t.ToString();
    EXPECT_EQ(reloaded.timers().size(), store.timers().size()) << c.name;
  }
}

TEST_F(StoreOpsTest, DeleteRefusesAnIdOutsideTheTimersAndAFailureKeepsTheTimer) {
  const std::string dec = "inc 20261201T090000Z\n";
  Put(kDec, dec);
  Torvex store = Open();
  fs.Reset();
  // The smallest int64_t is here for the arithmetic: taking it from the number of timers would
  // overflow, so the range has to be checked before an index is worked out.
  for (int64_t id : {int64_t{0}, int64_t{2}, INT64_MIN}) {
    EXPECT_EQ(store.DeleteTimer(id).status().text(), "Invalid Timer Id") << id;
  }
  EXPECT_EQ(fs.call_count(), 0) << fs.CallLog();
  // The removal backs the file up first, as other rewrites do, so this failure comes before any
  // line is gone.
  fs.FailOp("mkdir", "data-backups", EACCES);
  EXPECT_EQ(store.DeleteTimer(1).status().text(),
            "mkdir " + dir + "/data-backups: permission denied");
  EXPECT_EQ(Listing(store), "@1: inc 20261201T090000Z\n");
  EXPECT_EQ(Get(kDec), dec);
}

TEST_F(StoreOpsTest, FileOfTimerNamesTheFileOfItsLine) {
  Put("2026-11.data", "inc 20261101T090000Z\ninc 20261102T090000Z\n");
  // A name without .data is read too. It sorts after the month files, since letters come after
  // digits, so its timer is the newest and has id 1.
  Put("notes", "inc 20261201T090000Z\n");
  Torvex store = Open();
  EXPECT_EQ(store.FileOfTimer(1), "notes");
  EXPECT_EQ(store.FileOfTimer(2), "2026-11.data");
  EXPECT_EQ(store.FileOfTimer(3), "2026-11.data");
  // An id outside the timers gives an empty name, not an error.
  for (int64_t id : {int64_t{0}, int64_t{4}, INT64_MAX}) EXPECT_EQ(store.FileOfTimer(id), "");
  // The new line goes to the month file of the clock, not to the file of the newest timer, and the
  // older ids move up by one.
  ASSERT_TRUE(store.StartTimer().status.ok());
  EXPECT_EQ(store.FileOfTimer(1), kDec);
  EXPECT_EQ(store.FileOfTimer(2), "notes");
  // A failed append adds no timer.
  ASSERT_TRUE(store.StopTimer().status.ok());
  // With the timer stopped first, the start has no line to end, so the failing open is met by the
  // append. The list must stay at four timers, with id 1 still the one stopped above.
  fs.FailOp("open", kDec, EACCES);
  ASSERT_FALSE(store.StartTimer().status.ok());
  EXPECT_EQ(store.FileOfTimer(1), kDec);
  EXPECT_EQ(store.GetAllTimers().size(), 4u);
}

TEST_F(StoreOpsTest, LoadFailuresKeepWhatWentWrongWhileOpening) {
  // Three files fail in three ways: a stamp with day 32, a directory where a file should be, and a
  // read error. One failure does not end the loading, and the entries come in the order of the
  // file names.
  Put("2026-10.data", "inc 20261001T090000Z\ninc 20261032T090000Z\n");
  MakeDir(data + "2026-11.data");
  Put(kDec, "inc 20261201T090000Z\n");
  fs.FailOp("readfile", kDec, EIO);
  Torvex store = Open();
  const std::vector<LoadFailure> got = store.LoadFailures();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].file, "2026-10.data");
  EXPECT_EQ(
      got[0].status.text(),
      DataPath("2026-10.data") + ": line 2: parsing stamp \"20261032T090000Z\": day out of range");
  // A line that does not parse has no system error behind it, so err() is 0; the two failed reads
  // below keep their errno.
  EXPECT_EQ(got[0].status.err(), 0);
  EXPECT_EQ(got[1].file, "2026-11.data");
  EXPECT_EQ(got[1].status.text(), "read " + DataPath("2026-11.data") + ": is a directory");
  EXPECT_EQ(got[1].status.err(), EISDIR);
  EXPECT_EQ(got[2].file, kDec);
  EXPECT_EQ(got[2].status.text(), "read " + DataPath(kDec) + ": input/output error");
  EXPECT_EQ(got[2].status.err(), EIO);

  fs.Reset();
  fs.FailOp("list", "", EACCES);
  // When the directory cannot be listed there is no file to blame, so a single entry with an empty
  // file name stands for the whole failure.
  const std::vector<LoadFailure> dir_failure = Open().LoadFailures();
  ASSERT_EQ(dir_failure.size(), 1u);
  EXPECT_EQ(dir_failure[0].file, "");
  EXPECT_EQ(dir_failure[0].status.text(), "open " + DataPath("") + ": permission denied");
}

// Whether another open file description of the directory could take an
// exclusive lock now.
bool CanLock(const std::string& path) {
  // An flock lock belongs to the open file description, so this fresh open competes with the
  // store's lock even within one process.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a taken lock an immediate failure; without it the test would wait for a lock
  // that it holds itself.
  const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return ok;
}

TEST_F(StoreOpsTest, TheStoreLockHoldsTheDataDirectoryUntilItGoesAway) {
  {
    Result<StoreLock> lock = LockStore(fs, dir, LockMode::kExclusive);
    ASSERT_TRUE(lock.ok()) << lock.status().text();
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(CanLock(dir));
    // The directory data/ has no part in it: it may appear or go meanwhile.
    EXPECT_TRUE(CanLock(data));
    // Moving hands the lock on, by construction here and by assignment below, without letting go
    // of it in between.
    StoreLock moved = std::move(*lock);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(CanLock(dir));
    StoreLock other;
    other = std::move(moved);
    EXPECT_FALSE(CanLock(dir));
  }
  EXPECT_TRUE(CanLock(dir));
  // Several StoreLock objects ended with the block, but just the last owner may unlock. A second
  // unlock would mean that one already moved from still acted as the holder.
  int unlocks = 0;
  for (const auto& call : fs.calls()) unlocks += call.op == "unlock" ? 1 : 0;
  EXPECT_EQ(unlocks, 1) << fs.CallLog();

  Result<StoreLock> shared = LockStore(fs, dir, LockMode::kShared);
  ASSERT_TRUE(shared.ok());
  // A shared lock is enough to keep an exclusive one out.
  EXPECT_FALSE(CanLock(dir));
  // Gives the lock up before the object goes away, and held() follows.
  shared->Release();
  EXPECT_FALSE(shared->held());
  EXPECT_TRUE(CanLock(dir));
}

TEST_F(StoreOpsTest, AMissingDirectoryNeedsNoLockAndOtherFailuresAreGiven) {
  // One path does not exist and the other leads through a plain file. Both count as no directory,
  // so the call succeeds with a lock that is not held, and callers have to ask held() rather than
  // ok().
  for (const std::string& missing : {tmp.path() + "/nowhere/", data + "file/"}) {
    Put("file", "");
    Result<StoreLock> lock = LockStore(fs, missing, LockMode::kExclusive);
    ASSERT_TRUE(lock.ok()) << missing << ": " << lock.status().text();
    EXPECT_FALSE(lock->held());
  }
  // The directory exists here, so a lock that fails is an error and does not pass as one that was
  // not needed.
  fs.FailOp("lock", "", ENOLCK);
  Result<StoreLock> failed = LockStore(fs, dir, LockMode::kExclusive);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().text(), "lock " + tmp.path() + "/: no locks available");
}

}  // namespace
}  // namespace torvex::testing
