// The tool for people, run in-process against a real data directory with a
// clock the tests set, in Europe/Berlin unless a test says otherwise.
#include "app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_testing.h"
#include "calendar.h"
#include "cli.h"
#include "testing.h"
#include "torvex/output.h"

namespace torvex::app {
namespace {

using testing::ReadFileOrDie;
using testing::ScopedTz;
using testing::Utc;
using testing::WriteFile;

// What one in-process run of a command leaves: its exit code and its two streams, held apart so
// that a test can tell a result on standard output from a note on standard error. Run and RunCui
// fill the members by position, so their order here has to stay code, output, errors.
struct Outcome {
  // The tests expect 0 for success, also when there was nothing to do; 1 for check that found
  // problems and for status --format with no timer running; 2 for a refusal or a failure.
  int code;
  std::string out;
  std::string err;
};

// Each test gets a new temporary directory, a clock that stands still until SetNow moves it, and a
// file system that records its calls and can be told to fail some. The data directory below the
// temporary one is not made here, so the first command of a test meets a missing directory unless
// WriteData came before it.
class AppTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so Berlin time is in force when SetNow asks
  // for the local offset. The out and err of env stay unset here, since Run gives each command
  // buffers of its own.
  AppTest() {
    SetNow(Utc(2026, 12, 22, 9, 0));  // Tuesday 10:00 in Berlin
    env.fs = &fs;
    env.clock = &clock;
    // The Env member holds a bare pointer into dir, so dir must neither change nor end while
    // commands run. A test that points env at another directory keeps that string in a local that
    // lives as long as the runs do.
    env.torvex_dir = dir.c_str();
    // The commands are handed a home that does not exist instead of the one of whoever runs the
    // tests. A test that is about the home directory sets its own.
    env.home = "/nonexistent-home";
  }

  // Sets the time for the commands that follow. The offset is worked out anew for each instant
  // because it depends on the date and on the zone in force: 3600 in December in Berlin, 7200 in
  // summer. A fraction of a second in t is passed on, which the test of shown and kept times
  // relies on.
  void SetNow(Instant t) {
    t.utc_offset = ToLocal(t).utc_offset;
    clock.Set(t);
  }

  // Runs one command and returns what it said. The copy of env carries over whatever the test set,
  // such as a terminal width or another file system, while the pointers to the two local buffers
  // go into the copy alone, so the member never points at buffers that have ended. Each Outcome
  // holds the text of its own run only.
  Outcome Run(const std::vector<std::string>& args) {
    StringOutput out, err;
    Env e = env;
    e.out = &out;
    e.err = &err;
    const int code = app::Run(args, e);
    return {code, out.text(), err.text()};
  }

  // torvex-cui on the same directory.
  Outcome RunCui(const std::vector<std::string>& args) {
    // Both tools get the same clock and the same recording file system, so a stop by torvex-cui is
    // stamped with the time the test set, and its calls are recorded among those of torvex.
    StringOutput out, err;
    const int code = cli::Run(args, cli::Env{&fs, &clock, &out, &err, dir.c_str()});
    return {code, out.text(), err.text()};
  }

  // Puts content into a data file as an editor or a sync would: without the lock, a backup or a
  // journal entry. Directories are made only where missing, so a test can call this again to
  // replace a file and start the next case. The two Stat calls go through fs and are recorded, so
  // a test that looks at the calls of a command resets fs after its last WriteData.
  void WriteData(const std::string& name, const std::string& content) {
    // Mode 0700 is what a first start gives these directories, so a command finds here what torvex
    // itself would have made.
    if (!fs.Stat(dir).ok()) testing::MakeDir(dir, 0700);
    if (!fs.Stat(dir + "/data").ok()) testing::MakeDir(dir + "/data", 0700);
    WriteFile(dir + "/data/" + name, content);
  }

  // Declared first, so that the zone is set before the constructor body computes an offset. A test
  // that needs another zone puts a second ScopedTz into an inner block around its runs.
  ScopedTz tz{"Europe/Berlin"};
  testing::TempDir tmp;
  // A path only: nothing is created at it. It must be declared after tmp, whose path it reads,
  // because members are initialised in the order of their declaration.
  std::string dir = tmp.path() + "/tv";
  // Passes calls on and records each with its kind, path and lock mode. Tests use it to show that
  // a lock was taken, that a file was not touched, or how a command ends when one call fails.
  testing::FaultFileSystem fs;
  // A placeholder time, replaced by SetNow in the constructor before any command can read it.
  FixedClock clock{Instant{}};
  // The braces initialise every member, so a setting the test does not touch has a definite value
  // and not whatever the memory held.
  Env env{};
};

// The steps build on each other. A reader comes first and must leave the directory missing, since
// the start after it is the one that creates it; then each tool reads what the other has written.
TEST_F(AppTest, FirstStartCreatesThePrivateDirectoryAndTorvexCuiReadsIt) {
  // No argument at all prints the status, as later tests show with timers present.
  Outcome status = Run({});
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.out,
            "No timers yet. Start one with: torvex start [TAG...]\n"
            "Today: 0:00\n"
            "Data directory: " +
                dir + "\n");
  EXPECT_EQ(status.err, "");
  EXPECT_FALSE(fs.Stat(dir).ok()) << "a reader created the directory";

  Outcome start = Run({"start", "work", "x-y"});
  EXPECT_EQ(start.code, 0) << start.err;
  EXPECT_EQ(start.out, "Started timer 1 with tags work x-y at 2026-12-22 10:00.\n");
  EXPECT_EQ(testing::FileMode(dir), 0700u);
  EXPECT_EQ(testing::FileMode(dir + "/data"), 0700u);

  Outcome ls = RunCui({"ls"});
  EXPECT_EQ(ls.code, 0);
  // Local 10:00 is kept as 09:00 UTC. torvex-cui shows the tag with a dash in quotes, while torvex
  // showed it bare above; both stand for the same tag.
  EXPECT_EQ(ls.out, "@1: inc 20261222T090000Z # work \"x-y\"\n");

  // And the other way round: what torvex-cui writes, torvex shows.
  SetNow(Utc(2026, 12, 22, 10, 30));
  EXPECT_EQ(RunCui({"stop"}).code, 0);
  EXPECT_EQ(RunCui({"tag", "1", "late"}).code, 0);
  Outcome log = Run({"log", "today"});
  EXPECT_EQ(log.code, 0) << log.err;
  // Started at 09:00Z and stopped at 10:30Z, so the row runs from 10:00 to 11:30 local and lasts
  // 1:30. The tag that torvex-cui added after the stop comes last, behind the two given at the
  // start.
  EXPECT_EQ(log.out,
            "#  Date        Start  End    Time  Tags\n"
            "1  2026-12-22  10:00  11:30  1:30  work x-y late\n"
            "Total 1:30 in 1 timer, 2026-12-22.\n");
}

// One working day in order: each step acts on the state that the steps before it left. Numbers
// count back from the newest timer, so every start turns timer 1 into timer 2, and the expected
// texts use the numbers as they are after the command.
TEST_F(AppTest, StartStopAndStatusSayWhatHappened) {
  EXPECT_EQ(Run({"start", "a"}).code, 0);
  SetNow(Utc(2026, 12, 22, 10, 15));
  Outcome status = Run({"status"});
  // From 09:00Z to 10:15Z is 1:15. The running timer counts up to now in the total of the day as
  // well as in its own line.
  EXPECT_EQ(status.out,
            "Timer 1 is running since 2026-12-22 10:00 (1:15) with tags a.\n"
            "Today: 1:15\n"
            "Data directory: " +
                dir + "\n");

  // It is 11:15, so -15m means 11:00. The old timer ends at the very instant the new one begins:
  // 10:00 to 11:00 is 1:00. It is called timer 2 already, the number it has once the new one is
  // there.
  Outcome second = Run({"start", "b", "--at", "-15m"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out,
            "Stopped timer 2 with tags a after 1:00, at 11:00.\n"
            "Started timer 1 with tags b at 2026-12-22 11:00.\n");

  Outcome stop = Run({"stop"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(stop.out, "Stopped timer 1 with tags b after 0:15: 2026-12-22 11:00 - 11:15.\n");
  // A stop with nothing to stop is no failure. It gives 0 and leaves standard output empty, with
  // the explanation on standard error, so a script that reads the output sees that nothing was
  // stopped.
  Outcome again = Run({"stop"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "No timer is running; the last one ended 2026-12-22 11:15.\n");

  Outcome idle = Run({});
  // The total of the day is 1:00 of timer a and 0:15 of timer b, both finished by now.
  EXPECT_EQ(idle.out,
            "No timer is running. The last one (timer 1, with tags b) ended 2026-12-22 11:15.\n"
            "Today: 1:15\n"
            "Data directory: " +
                dir + "\n");

  // continue starts the tags of an older timer again.
  SetNow(Utc(2026, 12, 22, 11, 0));
  // Before this command timer 1 is b and timer 2 is a, so 2 names the tags of a. The new timer
  // takes number 1 and starts at the current time, 12:00; the old one keeps its own times.
  Outcome cont = Run({"continue", "2"});
  EXPECT_EQ(cont.code, 0) << cont.err;
  EXPECT_EQ(cont.out, "Started timer 1 with tags a at 2026-12-22 12:00.\n");
  // With no argument continue means timer 1, and that one runs already. Starting it again would
  // only cut it in two, so the command changes nothing and still succeeds.
  Outcome noop = Run({"continue"});
  EXPECT_EQ(noop.code, 0);
  EXPECT_EQ(noop.err, "Timer 1 is running already; nothing changed.\n");

  SetNow(Utc(2026, 12, 22, 12, 0));
  // The value joined to its option by an equals sign reads like one given as a word of its own. It
  // is 13:00, so 12:45 lies in the past and the timer gets 0:45.
  Outcome at = Run({"stop", "--at=12:45"});
  EXPECT_EQ(at.code, 0) << at.err;
  EXPECT_EQ(at.out, "Stopped timer 1 with tags a after 0:45: 2026-12-22 12:00 - 12:45.\n");
  // torvex-cui lists the oldest timer first and numbers the newest @1. The three lines show that
  // the file kept the times that torvex printed, an hour earlier because stamps are UTC.
  EXPECT_EQ(RunCui({"ls"}).out,
            "@3: inc 20261222T090000Z - 20261222T100000Z # a\n"
            "@2: inc 20261222T100000Z - 20261222T101500Z # b\n"
            "@1: inc 20261222T110000Z - 20261222T114500Z # a\n");

  // A timer stopped on a later day shows the date of its end too.
  SetNow(Utc(2026, 12, 22, 22, 40));
  // The clock says 23:40 here, so 23:30 is ten minutes ago. The stop at 00:15Z is 01:15 on the
  // next local day: 1:45 in all.
  EXPECT_EQ(Run({"start", "late", "--at", "23:30"}).code, 0);
  SetNow(Utc(2026, 12, 23, 0, 15));
  EXPECT_EQ(Run({"stop"}).out,
            "Stopped timer 1 with tags late after 1:45: 2026-12-22 23:30 - 2026-12-23 01:15.\n");
}

// Stop acts on timer 1 alone; when an older timer is the one that runs, it
// says so and how to end it, instead of saying that none runs.
TEST_F(AppTest, StopNamesTheOlderTimersThatRunOn) {
  // This line ends each content below, so a finished timer is timer 1 in every case and stop has
  // nothing of its own to end. Its 08:30Z is the 09:30 of the messages.
  const std::string ended = "inc 20261222T080000Z - 20261222T083000Z # c\n";
  // The content is the whole data file. The err is the end of what stop must print, not all of it,
  // since a warning about several running timers may come before it.
  struct Case {
    const char* name;
    std::string content;
    std::string err;
  } cases[] = {
      {"none runs", "inc 20261222T070000Z - 20261222T073000Z # a\n" + ended,
       "No timer is running; the last one ended 2026-12-22 09:30.\n"},
      {"an older one runs", "inc 20261222T070000Z # a\n" + ended,
       "Timer 1 is not running; it ended 2026-12-22 09:30.\n"
       "Timer 2 still runs although it is not the newest: end it with torvex edit 2 --end "
       "TIME.\n"},
      {"two older ones run",
       "inc 20261221T070000Z # x\ninc 20261222T060000Z - 20261222T063000Z\n"
       "inc 20261222T070000Z # a\n" +
           ended,
       "Timer 1 is not running; it ended 2026-12-22 09:30.\n"
       "Timers 4 and 2 still run although they are not the newest: end them with torvex edit N "
       "--end TIME.\n"},
  };
  // Each case replaces the one data file, so no case depends on another. In the last one the lines
  // are numbered 4, 3, 2, 1 from the top; x and a have no end, which gives timers 4 and 2, named
  // oldest first.
  for (const Case& c : cases) {
    WriteData("2026-12.data", c.content);
    Outcome stop = Run({"stop"});
    EXPECT_EQ(stop.code, 0) << c.name;
    EXPECT_EQ(stop.out, "") << c.name;
    // The warning of the writers about two running timers comes first.
    const size_t said = stop.err.find(c.err);
    // The expected text must be the very end of standard error: where it was found plus its length
    // has to be the whole length. Finding it alone would let further lines follow it unseen.
    EXPECT_TRUE(said != std::string::npos && said + c.err.size() == stop.err.size())
        << c.name << ": " << stop.err;
    // stop may point out the older timer but must not end it, so the file has to stay the same to
    // the byte.
    EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), c.content) << c.name;
  }
}

// Status does not say that no timer runs while an older one has no end.
TEST_F(AppTest, StatusNamesTheOlderTimersThatRunOn) {
  // The finished newest timer, as in the test of stop above: 09:00 to 09:30 local. Only the case
  // where timer 1 itself runs leaves it out.
  const std::string ended = "inc 20261222T080000Z - 20261222T083000Z # c\n";
  // Two cases end with this same note, one with timer 1 finished and one with it running: the note
  // depends on the older timer alone.
  const std::string note2 =
      "Timer 2 still runs although it is not the newest: end it with torvex edit 2 --end TIME.\n";
  // Only the lines before the total of the day are compared, so a case need not work out its
  // total.
  struct Case {
    const char* name;
    std::string content;
    std::string head;  // what status prints before "Today:"
  } cases[] = {
      {"none runs", "inc 20261222T070000Z - 20261222T073000Z # a\n" + ended,
       "No timer is running. The last one (timer 1, with tags c) ended 2026-12-22 09:30.\n"},
      {"an older one runs", "inc 20261222T070000Z # a\n" + ended,
       "Timer 1 (with tags c) is not running; it ended 2026-12-22 09:30.\n" + note2},
      {"timer 1 and an older one run", "inc 20261222T070000Z # a\ninc 20261222T080000Z # c\n",
       "Timer 1 is running since 2026-12-22 09:00 (1:00) with tags c.\n" + note2},
      {"two older ones run", "inc 20261221T070000Z # x\ninc 20261222T070000Z # a\n" + ended,
       "Timer 1 (with tags c) is not running; it ended 2026-12-22 09:30.\n"
       "Timers 3 and 2 still run although they are not the newest: end them with torvex edit N "
       "--end TIME.\n"},
  };
  for (const Case& c : cases) {
    WriteData("2026-12.data", c.content);
    Outcome status = Run({"status"});
    EXPECT_EQ(status.code, 0) << c.name;
    // If the mark were missing, find would give npos and substr the whole output, so the
    // comparison fails and shows all that was printed.
    EXPECT_EQ(status.out.substr(0, status.out.find("Today: ")), c.head) << c.name;
  }
}

// Start and continue stop timer 1 alone: an older timer that runs is left
// running beside the new one, and they say so.
TEST_F(AppTest, StartAndContinueNameTheOlderTimersLeftRunning) {
  // Timer 2 runs and timer 1 is finished, so a start finds nothing it would stop. Once the new
  // timer is there the running one is number 3, and that is the number the warning must give,
  // since the user types it into the edit command next.
  const std::string older =
      "inc 20261222T070000Z # a\ninc 20261222T080000Z - 20261222T083000Z # c\n";
  // Both streams are compared whole. The third case has its running timer as the newest: it is
  // stopped in the usual way, so its empty warning means that nothing at all may be said.
  struct Case {
    std::vector<std::string> args;
    std::string content;
    std::string out, warning;
  } cases[] = {
      {{"start", "n"},
       older,
       "Started timer 1 with tags n at 2026-12-22 10:00.\n",
       "torvex: warning: the data directory holds more than one running timer; run \"torvex "
       "check\" to see them\n"
       "torvex: warning: timer 3 runs on beside the new timer: only timer 1 is stopped by a "
       "start; end it with torvex edit 3 --end TIME\n"},
      {{"continue", "2"},
       older,
       "Started timer 1 with tags a at 2026-12-22 10:00.\n",
       "torvex: warning: the data directory holds more than one running timer; run \"torvex "
       "check\" to see them\n"
       "torvex: warning: timer 3 runs on beside the new timer: only timer 1 is stopped by a "
       "start; end it with torvex edit 3 --end TIME\n"},
      {{"start", "n"},
       "inc 20261222T070000Z - 20261222T073000Z # a\ninc 20261222T080000Z # c\n",
       "Stopped timer 2 with tags c after 1:00, at 10:00.\n"
       "Started timer 1 with tags n at 2026-12-22 10:00.\n",
       ""},
  };
  // The file is written afresh for each case, because each command adds a timer and so moves the
  // numbers.
  for (const Case& c : cases) {
    WriteData("2026-12.data", c.content);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << c.args[0] << ": " << o.err;
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, c.warning) << c.args[0];
  }
}

TEST_F(AppTest, ContinueByTagsAndAStartThatWouldRepeatTheRunningTimer) {
  // From the top these are timers 3, 2 and 1. The tag dev is on two of them and clientB on two, so
  // the choice of the timer to continue depends on the tags given; timer 1 has been running since
  // 09:00 local.
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # clientC dev\n"
            "inc 20261221T100000Z - 20261221T110000Z # clientB dev\n"
            "inc 20261222T070000Z # clientB review\n");
  const std::string before = ReadFileOrDie(dir + "/data/2026-12.data");
  // The newest timer with every tag given: here timer 3.
  Outcome cont = Run({"continue", "clientC"});
  // Only timer 3 has clientC. All its tags are taken over, not just the one given, and the running
  // timer is stopped after 2:00, from 09:00 to 10:00.
  EXPECT_EQ(cont.code, 0) << cont.err;
  EXPECT_EQ(cont.out,
            "Stopped timer 2 with tags clientB review after 2:00, at 10:00.\n"
            "Started timer 1 with tags clientC dev at 2026-12-22 10:00.\n");
  // Timer 1 runs with these tags already: nothing changes.
  const std::string after = ReadFileOrDie(dir + "/data/2026-12.data");
  // The tags are compared as a set: given in the other order they still name the timer that runs.
  Outcome again = Run({"continue", "dev", "clientC"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "Timer 1 is running already; nothing changed.\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), after);
  // Tags are matched exactly; one that differs in case is named.
  Outcome none = Run({"continue", "clientc"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err,
            "torvex: warning: no timer has tag \"clientc\"; tags differ in case, and there is tag "
            "\"clientC\"\n"
            "torvex: no timer has tag clientc; nothing was changed\n"
            "Run \"torvex log all\" to see the timers and their tags.\n");
  // A timer must have every tag given. The tag dev exists, but no timer has nope beside it, so the
  // command fails; no tag differs from nope in case alone, so there is no warning in front.
  EXPECT_EQ(Run({"continue", "dev", "nope"}).err,
            "torvex: no timer has tags dev nope; nothing was changed\n"
            "Run \"torvex log all\" to see the timers and their tags.\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), after);

  // start with the very tags of the running timer, in any order and with
  // repeats, says so and changes nothing.
  SetNow(Utc(2026, 12, 22, 9, 30));
  // The first list spells out its type because the compiler needs one element type for the braces;
  // the others follow it. The three cover another order, a repeated tag and a start time given,
  // and each must leave the file as it was, though the clock has moved on by half an hour.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"start", "clientC", "dev"},
                                               {"start", "dev", "clientC", "dev"},
                                               {"start", "dev", "clientC", "--at", "-5m"}}) {
    Outcome same = Run(args);
    EXPECT_EQ(same.code, 0);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err,
              "Timer 1 with tags clientC dev is running already, since 2026-12-22 10:00; nothing "
              "changed. To start a new timer all the same, add --force.\n");
    EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), after);
  }
  // Fewer or more tags are another timer; --force starts anew.
  EXPECT_EQ(Run({"start", "dev"}).code, 0);
  // The start of dev just before ran at 10:30 too, so the forced one stops it after 0:00. A timer
  // of no length is still kept and numbered.
  Outcome forced = Run({"start", "dev", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(forced.out,
            "Stopped timer 2 with tags dev after 0:00, at 10:30.\n"
            "Started timer 1 with tags dev at 2026-12-22 10:30.\n");
  // The 48 is the length of the text compared, up to the last space before the noun; the two have
  // to change together.
  EXPECT_EQ(Run({"start", "--force=yes"}).err.substr(0, 48),
            "torvex: option --force of torvex start takes no ");
  EXPECT_NE(before, after);
}

// The edit rounds the time to what a data line can hold before it shows or compares anything.
// Otherwise its answer and a later log would differ by a minute.
TEST_F(AppTest, WhatACommandShowsIsWhatTheFileKeeps) {
  // The clock has a fraction of a second; the file keeps whole seconds. The
  // new start is 08:30:00 on disk, so the edit must show 1:30, not the
  // 1:29:59.3 of the fraction.
  WriteData("2026-12.data", "inc 20261222T080000Z - 20261222T090000Z # a\n");
  Instant now = Utc(2026, 12, 22, 9, 0);
  // Seven tenths of a second past 10:00:00. SetNow hands the fraction on to the clock, so the
  // command does meet it.
  now.nsec = 700'000'000;
  SetNow(now);
  Outcome edit = Run({"edit", "1", "--start", "-90m"});
  EXPECT_EQ(edit.code, 0) << edit.err;
  // Both lines come from whole seconds: 09:00 to 10:00 is 1:00, 08:30 to 10:00 is 1:30. The path
  // at the end is where the replaced content of the file lies.
  EXPECT_EQ(edit.out,
            "Changed timer 1.\n"
            "  was: 1  2026-12-22 09:00 - 10:00  1:00  a\n"
            "  now: 1  2026-12-22 08:30 - 10:00  1:30  a\n"
            "The file's previous content is in " +
                dir + "/data-backups/2026-12.data.\n");
  // Read back by the other tool, so this is what the file holds and not what edit remembered:
  // 07:30:00Z, with no trace of the fraction.
  EXPECT_EQ(RunCui({"ls"}).out, "@1: inc 20261222T073000Z - 20261222T090000Z # a\n");
}

TEST_F(AppTest, ARunningTimerThatStartsAfterNowHasRunForNoTime) {
  // Written by a machine whose clock was ahead, or before this clock was set
  // back: the timer runs from 11:00 while the clock says 10:00.
  WriteData("2026-12.data", "inc 20261222T100000Z # ahead\n");
  // The timer starts an hour after now. Its running time and the day's total are held at 0:00 and
  // do not become a negative hour.
  EXPECT_EQ(Run({"status"}).out,
            "Timer 1 is running since 2026-12-22 11:00 (0:00) with tags ahead.\n"
            "Today: 0:00\n"
            "Data directory: " +
                dir + "\n");
  // Stopped now, it would end before it starts: refused like stop --at.
  Outcome stop = Run({"stop"});
  // The refusal offers a way out: an earlier start makes an end now possible. Nothing is printed
  // on standard output, as no timer was stopped.
  EXPECT_EQ(stop.code, 2);
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err,
            "torvex: timer 1 starts 2026-12-22 11:00, after now (2026-12-22 10:00): it cannot end "
            "before it starts; nothing was changed\n"
            "Check the clock. To end it now, give it an earlier start first: torvex edit 1 "
            "--start TIME.\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), "inc 20261222T100000Z # ahead\n");
}

// Every command here must be refused before it writes, so all the cases can share the one timer
// made at the top, and a single look at the file at the end covers them all.
TEST_F(AppTest, TimesThatCannotBeTakenAreRefusedBeforeWriting) {
  // Timer 1 runs since 09:00 and the clock stays at 10:00. Times before 09:00 are too early for it
  // and times after 10:00 lie ahead; the cases below pick from both sides.
  EXPECT_EQ(Run({"start", "a", "--at", "09:00"}).code, 0);
  const std::string before = ReadFileOrDie(dir + "/data/2026-12.data");
  // The expected text is the whole of standard error, so the hints after the first line are tied
  // down as well.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The usage line follows where a time or an option cannot be read, such as 25:00 or --at without
  // a value. A time that was understood but does not fit, such as one in the future, gets the
  // reason alone, since the form of the command was right.
  const Case cases[] = {
      {{"start", "--at", "10:30"},
       "torvex: the start 2026-12-22 10:30 lies in the future (it is 2026-12-22 10:00 now); "
       "nothing was changed\n"},
      {{"start", "--at", "08:00"},
       "torvex: 2026-12-22 08:00 is before the start of timer 1 (2026-12-22 09:00); nothing was "
       "changed\n"
       "A new timer starts after the newest one. To change timer 1, use torvex edit 1 --start "
       "TIME.\n"},
      {{"stop", "--at", "yesterday 12:00"},
       "torvex: 2026-12-21 12:00 is before the start of timer 1 (2026-12-22 09:00); nothing was "
       "changed\n"},
      {{"start", "--at", "25:00"},
       "torvex: time \"25:00\": 25:00 is not a time of day (00:00 to 23:59)\n"
       "usage: torvex start [TAG...] [--at TIME] [--force]\n"
       "Run \"torvex help start\" for more.\n"},
      {{"start", "--at", "2026-03-29 02:30"},
       "torvex: time \"2026-03-29 02:30\": 2026-03-29 02:30 does not exist in Europe/Berlin: the "
       "clocks go from 02:00 to 03:00\n"
       "usage: torvex start [TAG...] [--at TIME] [--force]\n"
       "Run \"torvex help start\" for more.\n"},
      {{"stop", "--at"},
       "torvex: option --at of torvex stop needs a value\n"
       "usage: torvex stop [--at TIME] [--force]\n"
       "Run \"torvex help stop\" for more.\n"},
      {{"edit", "1", "--end", "2026-12-22 08:00"},
       "torvex: the end 2026-12-22 08:00 is before the start 2026-12-22 09:00; nothing was "
       "changed\n"},
      // The first 08:00 after the start is tomorrow's.
      {{"edit", "1", "--end", "08:00"},
       "torvex: the end 2026-12-23 08:00 lies in the future (it is 2026-12-22 10:00 now); nothing "
       "was changed\n"
       "To stop the running timer later, run torvex stop then.\n"},
      {{"edit", "1", "--end", "11:00"},
       "torvex: the end 2026-12-22 11:00 lies in the future (it is 2026-12-22 10:00 now); nothing "
       "was changed\n"
       "To stop the running timer later, run torvex stop then.\n"},
      {{"edit", "2", "--end", "09:30"},
       "torvex: there is no timer 2: 1 is the newest timer and "
       "the only one\n"},
      {{"edit", "x", "--end", "09:30"},
       "torvex: timer number \"x\": expected a whole number such as 1 for the newest timer (see "
       "torvex log)\n"},
      {{"edit", "1"},
       "torvex: edit needs --start TIME, --end TIME or both\n"
       "usage: torvex edit N [--start TIME] [--end TIME] [--force]\n"
       "Run \"torvex help edit\" for more.\n"},
      {{"edit", "1", "--force=yes", "--end", "09:30"},
       "torvex: option --force of torvex edit takes no value\n"
       "usage: torvex edit N [--start TIME] [--end TIME] [--force]\n"
       "Run \"torvex help edit\" for more.\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.args[0];
    EXPECT_EQ(o.out, "") << c.args[0];
    EXPECT_EQ(o.err, c.err);
  }
  // Compared once, after all cases: had any of them written something, the content would differ
  // here.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), before);
}

// A time of day alone is placed near the timer that is changed, not near today. For an end given
// to edit it is the first such time after the start; for stop --at it is the latest such time that
// is not in the future.
TEST_F(AppTest, TimesWithoutADateAreOnTheTimersOwnDay) {
  // A Monday is chosen so that the older timer lies on another day, Friday, and the running one
  // began the evening before. A time wrongly taken as today's would show in both.
  SetNow(Utc(2026, 12, 7, 9, 0));  // Monday 10:00 in Berlin
  WriteData("2026-12.data",
            "inc 20261204T070000Z - 20261204T100000Z # friday\n"
            "inc 20261206T210000Z # sunday-night\n");
  const std::string file = dir + "/data/2026-12.data";
  // On the timer's own day, not today.
  Outcome end = Run({"edit", "2", "--end", "10:30"});
  EXPECT_EQ(end.code, 0) << end.err;
  // The end 10:30 falls on Friday 4 December like the start, which makes 2:30. The text is cut
  // before the line that names the backup, as its path differs from run to run.
  EXPECT_EQ(end.out.substr(0, end.out.find("The file")),
            "Changed timer 2.\n"
            "  was: 2  2026-12-04 08:00 - 11:00  3:00  friday\n"
            "  now: 2  2026-12-04 08:00 - 10:30  2:30  friday\n");
  EXPECT_EQ(Run({"edit", "2", "--start", "08:30"}).code, 0);
  // The first such time after the start is the next morning: far too long.
  const std::string kept = ReadFileOrDie(file);
  // The start is 08:30 now, so the first 07:00 after it is on Saturday: 22:30 of running time.
  // That is over the limit of 16:00 and is refused, because a mistyped end would look just like
  // this.
  Outcome night = Run({"edit", "2", "--end", "07:00"});
  EXPECT_EQ(night.code, 2);
  EXPECT_EQ(night.out, "");
  EXPECT_EQ(night.err,
            "torvex: timer 2 would run 22:30 (2026-12-04 08:30 - 2026-12-05 07:00), longer than "
            "16:00; nothing was changed\n"
            "If it did run that long, give the command again with --force.\n");
  EXPECT_EQ(ReadFileOrDie(file), kept);
  // The same command with --force takes the time exactly as it was read before. The flag lifts the
  // limit on the length and does not change which day is meant.
  Outcome forced = Run({"edit", "2", "--end", "07:00", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  // 08:30 on Friday is 07:30Z, and 07:00 on Saturday is 06:00Z on the 5th.
  EXPECT_NE(ReadFileOrDie(file).find("inc 20261204T073000Z - 20261205T060000Z # friday\n"),
            std::string::npos);

  // stop --at HH:MM: the latest such time after the start, not in the future.
  Outcome early = Run({"stop", "--at", "21:00"});
  // It is Monday 10:00, so the latest 21:00 is Sunday's. The timer began at 22:00 that evening, so
  // the end would lie an hour before its start.
  EXPECT_EQ(early.code, 2);
  EXPECT_EQ(early.err,
            "torvex: 2026-12-06 21:00 is before the start of timer 1 (2026-12-06 22:00); nothing "
            "was changed\n");
  // Running since last night, stopped now, it would be 12 hours: fine; but
  // not 20 hours later without --force. status says so too.
  SetNow(Utc(2026, 12, 7, 17, 0));
  // From Sunday 22:00 to Monday 18:00 is 20:00, over the limit. status only reads, so it gives
  // advice where stop refuses.
  EXPECT_NE(Run({"status"})
                .out.find("It has run longer than 16:00: if it was left running, stop "
                          "it with torvex stop --at TIME.\n"),
            std::string::npos);
  // Nothing is written without --force. The hint also offers --at, since a timer that was left
  // running mostly needs its true end, not an end now.
  Outcome late = Run({"stop"});
  EXPECT_EQ(late.code, 2);
  EXPECT_EQ(late.err,
            "torvex: timer 1 would run 20:00 (2026-12-06 22:00 - 2026-12-07 18:00), longer than "
            "16:00; nothing was changed\n"
            "If it did run that long, give the command again with --force; else give its end: "
            "torvex stop --at TIME.\n");
  // Monday's 23:30 has not come yet at 18:00, so Sunday's is meant: 22:00 to 23:30 makes 1:30, and
  // no --force is needed.
  Outcome at = Run({"stop", "--at", "23:30"});  // today's 23:30 lies ahead
  EXPECT_EQ(at.code, 0) << at.err;
  EXPECT_EQ(at.out,
            "Stopped timer 1 with tags sunday-night after 1:30: 2026-12-06 22:00 - 23:30.\n");
}

TEST_F(AppTest, TimesOnTheTimersDayAcrossDaylightSavingChanges) {
  // A day well after both changes of the clocks, so that each time below takes its offset from the
  // timer's own day and not from today.
  SetNow(Utc(2026, 12, 7, 9, 0));
  // 00:00Z on 29 March is 01:00 local, an hour before the clocks skip from 02:00 to 03:00. With
  // the October file after it, this is timer 2.
  WriteData("2026-03.data", "inc 20260329T000000Z - 20260329T003000Z # spring\n");
  // 20:00Z is 22:00 in summer time on the evening before the clocks go back, so the next 02:30
  // falls into the hour that is repeated. As the newer timer this is number 1.
  WriteData("2026-10.data", "inc 20261024T200000Z - 20261024T210000Z # autumn\n");
  // 01:00 to 03:30 on the day the clocks skip an hour is 1:30 of real time.
  Outcome spring = Run({"edit", "2", "--end", "03:30"});
  EXPECT_EQ(spring.code, 0) << spring.err;
  // 03:30 is 01:30Z in summer time, and the start is 00:00Z. Subtracting the clock times would
  // give 2:30; the length is taken from the instants and is 1:30.
  EXPECT_NE(spring.out.find("now: 2  2026-03-29 01:00 - 03:30  1:30  spring"), std::string::npos)
      << spring.out;
  // The first 02:30 after 22:00 on 24 October happens twice: refused.
  Outcome autumn = Run({"edit", "1", "--end", "02:30"});
  // 02:30 is at 00:30Z and again at 01:30Z that night. The command cannot know which is meant, and
  // a guess could be an hour off. Only the beginning of the message is compared.
  EXPECT_EQ(autumn.code, 2);
  EXPECT_EQ(autumn.err.rfind("torvex: time \"02:30\": 2026-10-25 02:30 ", 0), 0u) << autumn.err;
  // The start is looked for on the timer's own day, 29 March, where 02:30 was skipped. The message
  // says so and names the gap.
  Outcome skipped = Run({"edit", "2", "--start", "02:30"});
  EXPECT_EQ(skipped.code, 2);
  EXPECT_EQ(skipped.err,
            "torvex: time \"02:30\": 2026-03-29 02:30 does not exist in Europe/Berlin: the clocks "
            "go from 02:00 to 03:00; nothing was changed\n");
}

TEST_F(AppTest, InstantsNoDataLineCanHoldAreRefusedByEveryCommandThatTakesATime) {
  // Started at 09:00 and stopped at 10:00, which leaves one finished timer for the edits to aim
  // at.
  EXPECT_EQ(Run({"start", "a", "--at", "09:00"}).code, 0);
  EXPECT_EQ(Run({"stop"}).code, 0);
  const std::string before = ReadFileOrDie(dir + "/data/2026-12.data");
  {
    // The first second of year 1 reads back as no end at all.
    ScopedTz utc("UTC");
    // In UTC the local midnight given is the zero instant itself; in Berlin the offset would move
    // it away from there. Both edit options, stop and start are tried, so that none of them has a
    // way round the check.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"edit", "1", "--end", "0001-01-01 00:00"},
                                               {"edit", "1", "--start", "0001-01-01T00:00:00"},
                                               {"stop", "--at", "0001-01-01 00:00"},
                                               {"start", "--at", "0001-01-01 00:00"}}) {
      Outcome o = Run(args);
      EXPECT_EQ(o.code, 2) << args[0];
      EXPECT_NE(o.err.find("0001-01-01 00:00 cannot be kept: a data line holds the years 0000 to "
                           "9999, and not the first second of year 1"),
                std::string::npos)
          << o.err;
    }
  }
  {
    // Late on the last day of 9999 in New York is year 10000 in UTC.
    ScopedTz ny("America/New_York");
    // New York is five hours behind UTC in December, so 23:30 is 04:30Z on the first day of year
    // 10000, which a stamp with four digits for the year cannot write. The year as typed looks
    // fine, so the check has to be made on the instant in UTC.
    Outcome o = Run({"edit", "1", "--end", "9999-12-31 23:30"});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("cannot be kept"), std::string::npos) << o.err;
  }
  // No refused command, in either zone, may have changed the file.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), before);
}

// Gives `first` to the first reading and `later` to every one after it: a
// command that waited for the lock while the time went on.
class WaitingClock final : public Clock {
 public:
  // Both instants must come with their local offset set, as SetNow is not there to do it for this
  // clock.
  WaitingClock(Instant first, Instant later) : first_(first), later_(later) {}
  // The count is compared before it is raised, so the first call sees 0 and gets the first
  // instant, and each call after it gets the later one.
  Instant Now() override { return reads_++ == 0 ? first_ : later_; }

 private:
  Instant first_, later_;
  // Readings made so far. Each command that is tested gets a clock of its own, so that its count
  // begins at 0 again.
  int reads_ = 0;
};

// A command that kept its first reading, 10:00:00, would take timer 1 to start in the future and
// refuse to stop it, as the test of a timer that starts after now shows. By the second reading the
// timer has run for ten seconds and all three commands succeed.
TEST_F(AppTest, TheClockIsReadOnceTheLockIsHeld) {
  // Another command started timer 1 at 10:00:30 while this one waited.
  WriteData("2026-12.data", "inc 20261222T090030Z # other\n");
  Instant first = Utc(2026, 12, 22, 9, 0, 0);
  Instant later = Utc(2026, 12, 22, 9, 0, 40);
  // The winter offset of Berlin in seconds, set by hand because these instants go to the clock
  // without passing through SetNow.
  first.utc_offset = later.utc_offset = 3600;
  // The file is written anew for each command, since start and stop change it. continue finds
  // timer 1 running and changes nothing, which counts as success too.
  for (const char* cmd : {"start", "stop", "continue"}) {
    WriteData("2026-12.data", "inc 20261222T090030Z # other\n");
    WaitingClock waited(first, later);
    env.clock = &waited;
    Outcome o = Run({cmd});
    // Put back within the loop body: waited ends with this pass, and env must not go on pointing
    // at it.
    env.clock = &clock;
    EXPECT_EQ(o.code, 0) << cmd << ": " << o.err;
  }
}

// The total of a day depends on which day it is, so status has to read the clock after it has the
// lock. If it kept its first reading, today would still be the 22nd and the total would take in
// the hour of timer a.
TEST_F(AppTest, StatusTotalsTheDayOfTheClockReadUnderTheLock) {
  // status waited for the lock across midnight: today is the new day.
  WriteData("2026-12.data",
            "inc 20261222T210000Z - 20261222T220000Z # a\n"
            "inc 20261222T225000Z # b\n");
  // The two readings lie on either side of local midnight, which is 23:00Z: one second before it,
  // and twenty minutes after.
  Instant first = Utc(2026, 12, 22, 22, 59, 59);  // 23:59:59 in Berlin
  Instant later = Utc(2026, 12, 22, 23, 20);      // 00:20 the next day
  first.utc_offset = later.utc_offset = 3600;
  WaitingClock waited(first, later);
  env.clock = &waited;
  Outcome o = Run({"status"});
  env.clock = &clock;
  EXPECT_EQ(o.code, 0) << o.err;
  // Timer b began at 23:50 and has run 0:30, but only the 0:20 after midnight belong to the new
  // day. Timer a ended before midnight and adds nothing.
  EXPECT_EQ(o.out,
            "Timer 1 is running since 2026-12-22 23:50 (0:30) with tags b.\n"
            "Today: 0:20\n"
            "Data directory: " +
                dir + "\n");
}

// Files are numbered in the order of their names, and lines in the order they stand in a file. A
// file that sorts last therefore holds timer 1, whatever its timers' starts are.
TEST_F(AppTest, StartSaysTheNumberItsTimerWillHave) {
  // A file named for a later month, holding this month's timers, sorts after
  // the current month file: its timers keep the first numbers.
  WriteData("2026-12.data", "inc 20261221T080000Z - 20261221T090000Z # a\n");
  // The name sorts after 2026-12.data, while the timer inside is from this very morning. It takes
  // number 1 from the timer that is about to be started.
  WriteData("2099-01.data", "inc 20261222T070000Z - 20261222T080000Z # misplaced\n");
  Outcome start = Run({"start", "new"});
  EXPECT_EQ(start.code, 0) << start.err;
  EXPECT_EQ(start.out, "Started timer 2 with tags new at 2026-12-22 10:00.\n");
  // The warning gives the number, the file that causes it, and what follows from it for stop,
  // start and continue. Only a part of standard error is looked for, as other warnings may stand
  // beside it.
  EXPECT_NE(start.err.find("torvex: warning: the new timer is timer 2, not 1: " + dir +
                           "/data/2099-01.data sorts after the current month file 2026-12.data, "
                           "so its timers are numbered as the newest and stop, start and continue "
                           "act on them; move its lines to the month files of their starts (see "
                           "torvex check)\n"),
            std::string::npos)
      << start.err;
  // The new timer started at 09:00Z, later than the misplaced one at 07:00Z, and is still @2.
  // torvex-cui numbers by the same rule, so a number means the same timer in both tools.
  EXPECT_EQ(RunCui({"ls"}).out,
            "@3: inc 20261221T080000Z - 20261221T090000Z # a\n"
            "@2: inc 20261222T090000Z # new\n"
            "@1: inc 20261222T070000Z - 20261222T080000Z # misplaced\n");
  // stop does not pass over the timer that runs.
  Outcome stop = Run({"stop"});
  // Timer 1 is finished, so stop has nothing to end and gives 0, but it has to name timer 2, which
  // was started a moment ago and still runs.
  EXPECT_EQ(stop.code, 0);
  EXPECT_NE(stop.err.find("Timer 2 still runs although it is not the newest"), std::string::npos)
      << stop.err;
}

// The previous content of a file must be kept before the file is replaced. Each command here would
// change an existing line, start too because it ends the running timer, so each needs the backup
// and must give up without it.
TEST_F(AppTest, ABackupThatCannotBeMadeIsSaidInWordsAndChangesNothing) {
  const std::string content = "inc 20261222T080000Z # a\n";
  WriteData("2026-12.data", content);
  // A directory stands where the backup file would go, so it cannot be put in place however often
  // it is tried. The file to change is left readable and writable: the backup alone is the
  // obstacle.
  testing::MakeDir(dir + "/data-backups");
  testing::MakeDir(dir + "/data-backups/2026-12.data");
  // All five share one data file. That works only because each is refused; the comparison after
  // the loop would show it if one got through.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"tag", "1", "x"},
                                             {"stop"},
                                             {"start", "b"},
                                             {"edit", "1", "--start", "08:30"},
                                             {"delete", "1"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 2) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    // The text is the same for all five commands. It names the data file, the path in the way and
    // the reason, then says what to do, as the user may never have seen the backup directory
    // before.
    EXPECT_EQ(o.err, "torvex: the backup of " + dir +
                         "/data/2026-12.data could not be made: " + dir +
                         "/data-backups/2026-12.data is a directory; nothing was changed\n"
                         "Torvex keeps the previous content of a data file there before it "
                         "rewrites it. Move what stands there out of the way, then run the "
                         "command again.\n")
        << args[0];
  }
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), content);

  // A backup that fails as it is written: the disk is full.
  ASSERT_EQ(rmdir((dir + "/data-backups/2026-12.data").c_str()), 0);
  // (It is written under a temporary name beside the old one.)
  fs.FailOp("open", "data-backups/.2026-12.data.torvex-tmp", ENOSPC);
  // This time the place is free and the disk is what fails: the open of the temporary file reports
  // that no space is left. The message is a general one, with the cause in brackets.
  Outcome full = Run({"tag", "1", "x"});
  EXPECT_EQ(full.code, 2);
  EXPECT_EQ(full.err.rfind("torvex: the backup of the data file could not be made (", 0), 0u)
      << full.err;
  // The words inside the brackets come from the error itself and are not compared here. What
  // counts is that they are followed by the statement that nothing changed, and by the place where
  // backups are kept.
  EXPECT_NE(full.err.find("); nothing was changed\nTorvex keeps the previous content of a data "
                          "file in " +
                          dir + "/data-backups/ before it rewrites it."),
            std::string::npos)
      << full.err;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), content);
}

// An argument can hold anything, and the error message repeats it. Escaping keeps it from moving
// the cursor, changing colours or turning the direction of the text in the terminal that shows the
// message.
TEST_F(AppTest, ArgumentsEchoedInErrorsAreEscaped) {
  // The shown text is the echoed argument with its escapes, sought anywhere in the message.
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"log",
        "\xe2\x80\xae"
        "2026"},
       "period \"\\u202e2026\""},
      {{"start", "--at",
        "\xc2\x9b"
        "1m"},
       "time \"\\u009b1m\""},
      {{"stop", "--at", "9\xff:00"}, "time \"9\\xff:00\""},
      {{"report", "\x1b[31m"}, "period \"\\x1b[31m\""},
      {{"edit", "1", "--end", "\"\\"}, "time \"\\\"\\\\\""},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.shown;
    EXPECT_NE(o.err.find(c.shown), std::string::npos) << c.shown << "\n" << o.err;
    // Beyond the expected text, the whole message is scanned: each byte has to be a line feed or
    // printable ASCII. That also refuses 0x7f and every byte of a raw multi-byte character.
    for (char ch : o.err) {
      const auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(u == '\n' || (u >= 0x20 && u < 0x7f)) << c.shown << ": " << o.err;
    }
  }
}

TEST_F(AppTest, ATimerCanBeNamedByItsStartWhichDoesNotMove) {
  SetNow(Utc(2026, 12, 7, 9, 0));
  // 00:30Z and 01:30Z on 25 October are both 02:30 on a Berlin clock, first at +02:00 and then at
  // +01:00. Only the offset or the stamp can tell these two timers apart.
  WriteData("2026-10.data",
            "inc 20261025T003000Z - 20261025T004500Z # first\n"
            "inc 20261025T013000Z - 20261025T014500Z # second\n");
  // Local starts 09:00, 11:00:10 and 11:00:50. The first is alone in its minute; the other two
  // share one, so naming them takes the seconds.
  WriteData("2026-12.data",
            "inc 20261204T080000Z - 20261204T090000Z # a\n"
            "inc 20261204T100010Z - 20261204T110000Z # b\n"
            "inc 20261204T100050Z - 20261204T103000Z # c\n");
  const std::string file = dir + "/data/2026-12.data";
  // A start in another terminal moves the numbers; the start does not.
  ASSERT_EQ(Run({"start", "new"}).code, 0);
  // The start just before made timer 3 into timer 4, but its name by start still finds it. The
  // answer gives the number it has now, and 09:00 to 10:30 makes 1:30.
  Outcome edit = Run({"edit", "@2026-12-04T09:00", "--end", "10:30"});
  EXPECT_EQ(edit.code, 0) << edit.err;
  EXPECT_NE(edit.out.find("now: 4  2026-12-04 09:00 - 10:30  1:30  a"), std::string::npos)
      << edit.out;
  // Two words after the command name the timer by its start and the tag to change; the line is the
  // one the file must hold afterwards.
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the line of the timer afterwards
  };
  // The forms that name a start: date and time with a blank or a T, the stamp of the data line,
  // seconds, an offset, and a Z for UTC. The cases run in order on one file: the tag x is added
  // and then removed again, and the last line has w behind the z of the case before.
  const Case cases[] = {
      {{"tag", "@2026-12-04 09:00", "x"}, "inc 20261204T080000Z - 20261204T093000Z # a x\n"},
      {{"untag", "@20261204T080000Z", "x"}, "inc 20261204T080000Z - 20261204T093000Z # a\n"},
      {{"tag", "@2026-12-04T11:00:10", "y"}, "inc 20261204T100010Z - 20261204T110000Z # b y\n"},
      {{"tag", "@2026-12-04T11:00:50+01:00", "z"},
       "inc 20261204T100050Z - 20261204T103000Z # c z\n"},
      {{"tag", "@2026-12-04T10:00:50Z", "w"}, "inc 20261204T100050Z - 20261204T103000Z # c z w\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << c.args[1] << ": " << o.err;
    EXPECT_NE(ReadFileOrDie(file).find(c.line), std::string::npos) << c.args[1];
  }
  // Two timers in that minute: both are named, nothing changes.
  const std::string before = ReadFileOrDie(file);
  // Given to the minute, the name fits 11:00:10 and 11:00:50. Deleting either would be a guess, so
  // both are shown with their lines, from which the stamp can be copied.
  Outcome two = Run({"delete", "@2026-12-04T11:00"});
  EXPECT_EQ(two.code, 2);
  EXPECT_EQ(two.err,
            "torvex: 2 timers start at @2026-12-04T11:00: timer 3 (inc 20261204T100010Z - "
            "20261204T110000Z # b y) and timer 2 (inc 20261204T100050Z - 20261204T103000Z # c z "
            "w); give the one meant by its number, or by its start with seconds or the stamp of "
            "its line\n");
  Outcome none = Run({"delete", "@2026-12-05T09:00"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "torvex: no timer starts at @2026-12-05T09:00 (see torvex log)\n");
  // Only an exact start can name a timer, in the form that log or export prints. Words such as
  // yesterday, which --at accepts, are refused here.
  Outcome bad = Run({"edit", "@yesterday", "--end", "10:00"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("torvex: start \"yesterday\": expected a start as torvex log or export "
                          "shows it",
                          0),
            0u)
      << bad.err;
  EXPECT_EQ(ReadFileOrDie(file), before);
  // 02:30 on 25 October happened twice: the offset tells which.
  Outcome twice = Run({"tag", "@2026-10-25 02:30", "x"});
  // Without an offset, 02:30 fits both October timers. The message asks for what would settle it.
  EXPECT_EQ(twice.code, 2);
  EXPECT_NE(twice.err.find("(give the offset or the stamp)"), std::string::npos) << twice.err;
  // With +01:00 the name means 01:30Z, the second of the two. Its line gets the tag and the first
  // line stays as it was.
  Outcome second = Run({"tag", "@2026-10-25T02:30+01:00", "x"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-10.data"),
            "inc 20261025T003000Z - 20261025T004500Z # first\n"
            "inc 20261025T013000Z - 20261025T014500Z # second x\n");
  // With +02:00 it means 00:30Z, the first timer. continue takes its tags, so the new timer is
  // tagged first.
  Outcome cont = Run({"continue", "@2026-10-25T02:30+02:00"});
  EXPECT_EQ(cont.code, 0) << cont.err;
  EXPECT_NE(cont.out.find("Started timer 1 with tags first"), std::string::npos) << cont.out;
}

// The parts run in order on one held lock: a reader that does not wait, the same with a holder
// that cannot be named, a reader that waits until the lock is let go, and a writer once it is
// free.
TEST_F(AppTest, ACommandThatFindsTheLockHeldSaysWhoHoldsItOrReadsWithoutIt) {
  WriteData("2026-12.data", "inc 20261222T080000Z # a\n");
  // A second file system object takes the lock and keeps it, in the place of another process. The
  // commands go through fs and find the directory locked.
  PosixFileSystem other;
  auto held = other.LockDir(dir, LockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.status().text();
  // The number of the test process itself: a process that does exist, so the holder named in the
  // file is believed and shown.
  const std::string pid = std::to_string(getpid());
  WriteFile(dir + "/lock-holder", pid + " torvex stop\n");

  // --no-wait reads at once, and says so.
  Outcome quick = Run({"status", "--no-wait"});
  // With --no-wait the command still succeeds. The warning says what the user gives up: a change
  // that the holder is making just now may not show.
  EXPECT_EQ(quick.code, 0) << quick.err;
  EXPECT_EQ(quick.err, "torvex: warning: " + dir + " is locked by torvex stop (process " + pid +
                           "); read without waiting for it (--no-wait), so a change it makes now "
                           "may not show\n");
  EXPECT_EQ(quick.out.rfind("Timer 1 is running since", 0), 0u) << quick.out;
  // A holder that is gone, or never said who it is, is not named.
  WriteFile(dir + "/lock-holder", "999999999 torvex stop\n");
  // No process has the number in the file, so the name beside it says nothing about who holds the
  // lock now. The message then speaks of another command and does not repeat a stale name.
  Outcome unknown = Run({"log", "--no-wait"});
  EXPECT_EQ(unknown.code, 0);
  EXPECT_NE(unknown.err.find("is locked by another command (torvex-cui or another program, whose "
                             "process id is not known)"),
            std::string::npos)
      << unknown.err;

  // Without it, a reader waits a second in silence, then says for whom.
  WriteFile(dir + "/lock-holder", pid + " torvex stop\n");
  // Lets go after a second and a half, later than the second a reader waits in silence, so the
  // waiting message does appear. The name is removed before the lock, so the file never names a
  // holder once the lock is free.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(std::remove((dir + "/lock-holder").c_str()), 0);
    other.Unlock(*held);
  });
  Outcome waited = Run({"status"});
  // Joined before any check that could leave the test early: a thread destroyed while it can still
  // be joined ends the whole program.
  release.join();
  EXPECT_EQ(waited.code, 0) << waited.err;
  // The message is the only output on standard error: it is said once, and the command then goes
  // on and reads as usual.
  EXPECT_EQ(waited.err, "torvex: waiting for torvex stop (process " + pid +
                            "), which holds the lock of " + dir +
                            "; this command goes on once it is done (or stop it and run it with "
                            "--no-wait).\n");
  // A writer names itself while it holds the lock, and no longer after.
  EXPECT_EQ(Run({"stop"}).code, 0);
  // The file has to be gone once the writer is done, or the next command to wait would be told of
  // a holder that has left.
  EXPECT_FALSE(fs.Stat(dir + "/lock-holder").ok());
  bool named = false;
  for (const auto& call : fs.calls()) named = named || call.path == dir + "/lock-holder";
  EXPECT_TRUE(named);
}

// Seven changes are made and the file is remembered after each; then seven undos have to pass
// through the same contents backwards. That shows that each undo takes back one change and exactly
// that one.
TEST_F(AppTest, UndoTakesBackEachChangeNewestFirst) {
  const std::string file = dir + "/data/2026-12.data";
  // Entry k is the file as it was before change k + 1, so there is one entry more than there are
  // changes. The first is empty: undoing the first start leaves the file without a line.
  std::vector<std::string> states = {""};  // the file after each change
  SetNow(Utc(2026, 12, 22, 8, 0));
  // The numbers in these commands fit the moment they run: the second start makes a timer 2, which
  // the edit shortens and the delete removes. The last one names the deleted timer's successor by
  // its start, 09:30.
  const std::vector<std::vector<std::string>> changes = {
      {"start", "a"},    {"start", "b", "--at", "09:30"},  // stops a
      {"tag", "1", "x"}, {"edit", "2", "--end", "09:20"},   {"delete", "2"},
      {"stop"},          {"continue", "@2026-12-22T09:30"},
  };
  for (const auto& args : changes) {
    // Moves the clock from 09:00 to 10:00 once, before the second change. The comparison of
    // addresses finds that element only because the loop goes over references into the vector; a
    // copy would never match.
    if (&args == &changes[1]) SetNow(Utc(2026, 12, 22, 9, 0));
    Outcome o = Run(args);
    ASSERT_EQ(o.code, 0) << args[0] << ": " << o.err;
    states.push_back(ReadFileOrDie(file));
  }
  Outcome list = Run({"undo", "--list"});
  EXPECT_EQ(list.code, 0) << list.err;
  // The newest change comes first, with its number, the local time and the command as it was
  // typed.
  EXPECT_EQ(list.out.substr(0, list.out.find('\n')),
            "7  2026-12-22 10:00  torvex continue "
            "@2026-12-22T09:30");
  // A change lists what it did to lines: the old and the new text for a replaced line, the new
  // text alone for an added one. The start of b did both, since it ended timer a at 09:30, which
  // is 08:30Z.
  EXPECT_NE(list.out.find("2  2026-12-22 10:00  torvex start b --at 09:30\n"
                          "    2026-12.data: - \"inc 20261222T080000Z # a\" + \"inc "
                          "20261222T080000Z - 20261222T083000Z # a\"\n"
                          "    2026-12.data: + \"inc 20261222T083000Z # b\"\n"),
            std::string::npos)
      << list.out;
  // The index is lowered after the test, so the body sees 6 down to 0 and an unsigned k never goes
  // below zero inside it. In the first pass k is 6: change 7, the continue, is undone, and the
  // file must be as after the stop, states[6].
  for (size_t k = changes.size(); k-- > 0;) {
    Outcome u = Run({"undo"});
    ASSERT_EQ(u.code, 0) << k << ": " << u.err;
    EXPECT_EQ(u.out.rfind("Undid change " + std::to_string(k + 1) + " (torvex " + changes[k][0], 0),
              0u)
        << u.out;
    EXPECT_EQ(ReadFileOrDie(file), states[k]) << "after undoing " << changes[k][0];
    if (changes[k][0] == "start" && k == 1) {
      // The start that stopped timer a is taken back: a runs again.
      EXPECT_EQ(ReadFileOrDie(file), "inc 20261222T080000Z # a\n");
    }
  }
  // An eighth undo has nothing left. It is refused with 2, unlike a stop with no timer running,
  // and says that all recorded changes have been undone.
  Outcome none = Run({"undo"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err,
            "torvex: there is no change to undo\nEvery change recorded has been undone.\n");
  // An undone change stays in the list with a mark, so the numbers of the changes do not move and
  // the history can still be read.
  EXPECT_NE(Run({"undo", "--list"}).out.find("1  2026-12-22 09:00  torvex start a  (undone)\n"),
            std::string::npos);
}

// The backup beside the data holds one earlier content of the file, enough for a single step. A
// hundred steps back are possible only from the journal, where each change has its own record.
TEST_F(AppTest, UndoGoesAHundredChangesDeep) {
  WriteData("2026-12.data", "inc 20261221T080000Z - 20261221T090000Z # a\n");
  const std::string first = ReadFileOrDie(dir + "/data/2026-12.data");
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(Run({"tag", "1", "t" + std::to_string(k)}).code, 0) << k;
  }
  // Each undo removes the newest tag still there. If one were skipped or done twice, the content
  // at the end would not be the first one.
  for (int k = 0; k < 100; ++k) ASSERT_EQ(Run({"undo"}).code, 0) << k;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), first);
}

// A journal grows with each change, so it must not stop undo once it is larger than what may be
// read in one piece. undo has to find the newest records without taking in the whole file.
TEST_F(AppTest, UndoAndItsListTakeAJournalLargerThanAFileReadWhole) {
  const std::string file = dir + "/data/2026-12.data";
  WriteData("2026-12.data", "inc 20261222T080000Z # a\n");
  // Years of changes (here a hole that reads as one line of zero bytes),
  // then one that changed no line.
  const std::string journal = dir + "/undo-journal";
  // An empty file, stretched by truncate in the next line to one byte more than the limit. The
  // stretch takes hardly any disk space where the file system keeps holes, and reads as zero
  // bytes.
  WriteFile(journal, "");
  ASSERT_EQ(::truncate(journal.c_str(), kMaxReadSize + 1), 0);
  {
    // The leading line feed ends the long line of zeros, so that the records after it are read as
    // lines. Change 41 has nothing between its C and E lines, and the 25 in its D line is the
    // length of the data file written above.
    PosixFileSystem real;
    auto f = real.Open(journal, OpenMode::kAppendCreate, 0600);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(
        real.WriteAll(*f, "\nC 41 20261221T090000Z torvex stop\nE 41\nD 41 2026-12.data 25 0\n")
            .ok());
    ASSERT_TRUE(real.Close(*f).ok());
  }
  // Gets number 42: numbering goes on from the newest record in the journal, although the record
  // was not made by a command in this test.
  ASSERT_EQ(Run({"tag", "1", "x"}).code, 0);
  Outcome u = Run({"undo"});
  EXPECT_EQ(u.code, 0) << u.err;
  // Change 42 is found close to the end of the journal. The answer names the file, the line and
  // the text that is back in place.
  EXPECT_EQ(u.out, "Undid change 42 (torvex tag 1 x, 2026-12-22 10:00):\n  " + dir +
                       "/data/2026-12.data line 1 is again \"inc 20261222T080000Z # a\"\n");
  EXPECT_EQ(ReadFileOrDie(file), "inc 20261222T080000Z # a\n");
  u = Run({"undo"});
  EXPECT_EQ(u.code, 0) << u.err;
  // Change 41 recorded no changed line, so there is nothing to put back. It is marked undone all
  // the same; otherwise every further undo would stop at it again.
  EXPECT_EQ(u.out,
            "Nothing to put back for change 41 (torvex stop, 2026-12-21 10:00): the files "
            "hold the lines as they were before it. It is marked undone.\n");
  // Back to the start to find that every change is undone.
  u = Run({"undo"});
  // To know that nothing is left, undo has to look past the two undone changes through all that
  // comes before them, the long line of zeros included.
  EXPECT_EQ(u.code, 2);
  EXPECT_EQ(u.err, "torvex: there is no change to undo\nEvery change recorded has been undone.\n");
  Outcome list = Run({"undo", "--list"});
  EXPECT_EQ(list.code, 0) << list.err;
  // The two readable changes are listed and the zeros are passed over. Change 41 has no line under
  // it, as it changed none.
  EXPECT_EQ(list.out,
            "42  2026-12-22 10:00  torvex tag 1 x  (undone)\n"
            "    2026-12.data: - \"inc 20261222T080000Z # a\" + \"inc 20261222T080000Z # a x\"\n"
            "41  2026-12-21 10:00  torvex stop  (undone)\n");
  EXPECT_EQ(ReadFileOrDie(file), "inc 20261222T080000Z # a\n");
}

TEST_F(AppTest, AnUndoWithNothingToPutBackKeepsTheFilesAsTheNextUndoFindsThem) {
  WriteData("2026-11.data", "inc 20261120T080000Z - 20261120T090000Z # old\n");
  WriteData("2026-12.data", "inc 20261222T080000Z # a\n");
  ASSERT_EQ(Run({"tag", "1", "x"}).code, 0);
  // The file as change 1 left it. Writing it back by hand further down has the same effect as an
  // undo of change 2, but the journal does not know of it.
  const std::string after_x = ReadFileOrDie(dir + "/data/2026-12.data");
  ASSERT_EQ(Run({"tag", "1", "y"}).code, 0);
  // Another program takes the second change back by hand: the first undo
  // says so, finds nothing to put back, and the next one has nothing to say
  // of files nobody touched since.
  WriteData("2026-12.data", after_x);
  Outcome u = Run({"undo"});
  // Change 2 counts as undone although undo itself wrote no data: the lines are already as they
  // were before it.
  ASSERT_EQ(u.code, 0) << u.err;
  EXPECT_EQ(u.err, "torvex: warning: " + dir +
                       "/data/2026-12.data changed after the newest change undo knows of, by a "
                       "program that keeps no undo journal (torvex-cui, an editor, a sync): undo "
                       "takes back only what torvex changed\n");
  EXPECT_EQ(u.out.rfind("Nothing to put back for change 2 ", 0), 0U) << u.out;
  // The first undo has recorded how it found the files. This one compares with that record and
  // finds them unchanged, so the warning is not given a second time.
  u = Run({"undo"});
  EXPECT_EQ(u.code, 0) << u.err;
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(u.out.rfind("Undid change 1 ", 0), 0U) << u.out;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), "inc 20261222T080000Z # a\n");
}

// Two ways in which others meddle: with the very line that undo would put back, which stops it,
// and with another line of the same file, which it only reports.
TEST_F(AppTest, UndoRefusesWhenTheLinesChangedSinceAndSaysWhenOthersChangedFiles) {
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261222T080000Z # b\n");
  ASSERT_EQ(Run({"tag", "2", "x"}).code, 0);
  // torvex-cui keeps no journal; its change of the same line stops undo.
  ASSERT_EQ(RunCui({"tag", "2", "y"}).code, 0);
  const std::string now = ReadFileOrDie(dir + "/data/2026-12.data");
  Outcome u = Run({"undo"});
  EXPECT_EQ(u.code, 2);
  EXPECT_EQ(u.out, "");
  // The warning and the refusal are both there. The warning tells that the file was touched by
  // something without a journal; the refusal after it names the line.
  EXPECT_NE(u.err.find("torvex: warning: " + dir +
                       "/data/2026-12.data changed after the newest change undo knows of, by a "
                       "program that keeps no undo journal (torvex-cui, an editor, a sync): undo "
                       "takes back only what torvex changed\n"),
            std::string::npos)
      << u.err;
  // Putting back the old line would silently drop the tag y. So undo compares the line with the
  // one its change left and shows both, which lets the user see what differs.
  EXPECT_NE(u.err.find("torvex: cannot undo change 1 (torvex tag 2 x, 2026-12-22 10:00): " + dir +
                       "/data/2026-12.data line 1 holds \"inc 20261221T080000Z - "
                       "20261221T090000Z # a x y\", not the line the change left there, \"inc "
                       "20261221T080000Z - 20261221T090000Z # a x\"; it changed since, so nothing "
                       "was changed\n"),
            std::string::npos)
      << u.err;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), now);
  // A change elsewhere in the file leaves the line to put back alone: undo
  // goes on, and says that the file changed.
  ASSERT_EQ(RunCui({"untag", "2", "y"}).code, 0);
  ASSERT_EQ(RunCui({"tag", "1", "z"}).code, 0);
  Outcome ok = Run({"undo"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.err.find("changed after the newest change undo knows of"), std::string::npos);
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261222T080000Z # b z\n");
}

// The sizes a journal line of the files after a change ("D ID FILE SIZE
// HASH ..." or "U ..."), the last such line of `journal`, by file.
std::map<std::string, int64_t> LastStateSizes(const std::string& journal) {
  // Returns the sizes from the newest record of file states, by file name, or an empty map when
  // the journal has no such record. Lines that begin with anything else than D or U and a blank
  // are passed over.
  std::istringstream in(journal);
  std::string line, last;
  // Keeps overwriting last, so after the loop it holds the record nearest the end of the journal,
  // whether a change or an undo wrote it.
  while (std::getline(in, line)) {
    if (line.rfind("D ", 0) == 0 || line.rfind("U ", 0) == 0) last = line;
  }
  std::istringstream words(last);
  std::string tag, id, name, size, hash;
  // Takes off the letter and the number of the change; the rest of the line is groups of name,
  // size and hash. For D 41 2026-12.data 25 0 the map gets the one entry 2026-12.data with 25.
  words >> tag >> id;
  std::map<std::string, int64_t> sizes;
  while (words >> name >> size >> hash) sizes[name] = std::stoll(size);
  // The loop above stops at the first group that is not complete, and the end of the line is the
  // usual case of that.
  return sizes;
}

// First the plain case, where the journal must agree with the disk after each step. Then two file
// systems that slip in a change by another program at the moment of a rename, once in an older
// file and once in the file being changed.
TEST_F(AppTest, TheJournalRecordsTheFilesAsTheChangeLeftThemAndUndoTellsAChangeMadeMeanwhile) {
  WriteData("2026-10.data", "inc 20261005T080000Z - 20261005T090000Z # a\n");
  WriteData("2026-11.data", "inc 20261105T080000Z - 20261105T090000Z # b\n");
  WriteData("2026-12.data", "inc 20261222T080000Z # c\n");
  const std::string journal = dir + "/undo-journal";
  // Measures the three files at the moment it is called, so it can be used after every step and
  // gives what the disk holds then.
  auto sizes_now = [&] {
    std::map<std::string, int64_t> sizes;
    for (const char* f : {"2026-10.data", "2026-11.data", "2026-12.data"}) {
      sizes[f] = static_cast<int64_t>(ReadFileOrDie(dir + "/data/" + std::string(f)).size());
    }
    return sizes;
  };
  const std::string before = ReadFileOrDie(dir + "/data/2026-12.data");
  // Each change and each undo records every file as it left them.
  ASSERT_EQ(Run({"tag", "1", "x"}).code, 0);
  // The whole maps are compared: only the December file was changed, but the record must hold all
  // three, or a later change to an older file could not be noticed.
  EXPECT_EQ(LastStateSizes(ReadFileOrDie(journal)), sizes_now());
  ASSERT_EQ(Run({"stop", "--at", "9:30"}).code, 0);
  EXPECT_EQ(LastStateSizes(ReadFileOrDie(journal)), sizes_now());
  // Two undos for the tag and the stop. Each must leave a fresh record behind and find no fault
  // with the one before it, hence the empty standard error.
  for (int k = 0; k < 2; ++k) {
    Outcome u = Run({"undo"});
    ASSERT_EQ(u.code, 0) << u.err;
    EXPECT_EQ(u.err, "");
    EXPECT_EQ(LastStateSizes(ReadFileOrDie(journal)), sizes_now());
  }
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), before);

  // A program that takes no lock adds a line to an older file while a
  // change is made (as its new file is renamed into place): the next undo
  // says that file changed, and puts back only the change's own line.
  class ChangesAnOlderFile final : public FileSystemWrapper {
   public:
    // Takes the path of the file to disturb and passes its other calls on to the file system it
    // wraps.
    ChangesAnOlderFile(FileSystem& fs, std::string older) : FileSystemWrapper(fs), older_(older) {}
    Status Rename(const std::string& from, const std::string& to) override {
      // The 13 characters are the slash and the file name. The length is tested first, because a
      // shorter path would make the subtraction wrap round to a huge position. done_ limits the
      // disturbance to the first rename that matches.
      if (to.size() > 13 && to.compare(to.size() - 13, 13, "/2026-12.data") == 0 && !done_) {
        done_ = true;
        // Written straight to the disk, past the wrapped file system and without the lock, as a
        // sync program would do it. It happens before the rename is passed on, while the command
        // is still at work.
        WriteFile(older_, ReadFileOrDie(older_) + "inc 20261006T080000Z - 20261006T090000Z\n");
      }
      return target().Rename(from, to);
    }

   private:
    std::string older_;
    // Set once the line has been added, so that later renames in the same command do not add it
    // again.
    bool done_ = false;
  };
  ChangesAnOlderFile meanwhile(fs, dir + "/data/2026-10.data");
  env.fs = &meanwhile;
  ASSERT_EQ(Run({"tag", "1", "y"}).code, 0);
  // Put back before the undo, which has to run without any disturbance; the class has done its
  // part during the tag.
  env.fs = &fs;
  // Taken after the tag, so it includes the foreign line. The check after it makes sure that the
  // disturbance took place, since the rest of the test would prove nothing without it.
  const std::string older = ReadFileOrDie(dir + "/data/2026-10.data");
  ASSERT_NE(older.find("20261006T080000Z"), std::string::npos);
  Outcome u = Run({"undo"});
  EXPECT_EQ(u.code, 0) << u.err;
  // Only the October file is named: December is just as the change left it. If the tag had
  // recorded October as it stood at its end, foreign line included, the addition would have gone
  // unnoticed.
  EXPECT_EQ(u.err, "torvex: warning: " + dir +
                       "/data/2026-10.data changed after the newest change undo knows of, by a "
                       "program that keeps no undo journal (torvex-cui, an editor, a sync): undo "
                       "takes back only what torvex changed\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), before);
  // The foreign line is still there. undo takes back the tag in December and leaves October alone.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-10.data"), older);
  EXPECT_EQ(LastStateSizes(ReadFileOrDie(journal)), sizes_now());

  // One that adds a line to the very file a change rewrote, just after the
  // change renamed it into place: the journal holds the file as the change
  // left it, so the next undo says that file changed, and takes back only
  // the change's own line.
  class AddsToTheNewFile final : public FileSystemWrapper {
   public:
    // Wraps the file system given. Unlike the class above it acts after the rename, on the file
    // that has just been put in place.
    explicit AddsToTheNewFile(FileSystem& fs) : FileSystemWrapper(fs) {}
    Status Rename(const std::string& from, const std::string& to) override {
      // The rename goes first, so the file has its new content under its final name before the
      // line is added. The status is kept and returned unchanged, and the command sees an ordinary
      // success.
      Status st = target().Rename(from, to);
      if (st.ok() && !done_ && to.size() > 13 &&
          to.compare(to.size() - 13, 13, "/2026-12.data") == 0 &&
          to.find("/data-backups/") == std::string::npos) {
        // A backup is renamed to the same file name in another directory, which the condition
        // above leaves out: the line has to go into the data file itself.
        done_ = true;
        WriteFile(to, ReadFileOrDie(to) + "inc 20261221T080000Z - 20261221T090000Z\n");
      }
      return st;
    }

   private:
    bool done_ = false;
  };
  AddsToTheNewFile added(fs);
  env.fs = &added;
  ASSERT_EQ(Run({"tag", "1", "z"}).code, 0);
  env.fs = &fs;
  // Shows that both things happened: the tag z in the first line and the foreign line after it.
  // The size the journal holds must be that of the first line alone.
  ASSERT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261222T080000Z # c z\ninc 20261221T080000Z - 20261221T090000Z\n");
  Outcome v = Run({"undo"});
  EXPECT_EQ(v.code, 0) << v.err;
  // The file on the disk is longer than the recorded one, so undo warns. Had the journal taken the
  // size from the disk after the change, the foreign line would count as the change's own.
  EXPECT_EQ(v.err, "torvex: warning: " + dir +
                       "/data/2026-12.data changed after the newest change undo knows of, by a "
                       "program that keeps no undo journal (torvex-cui, an editor, a sync): undo "
                       "takes back only what torvex changed\n");
  // The old first line is back and the added line still follows it, which is the whole file as it
  // was before the tag, plus what the other program wrote.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            before + "inc 20261221T080000Z - 20261221T090000Z\n");
  EXPECT_EQ(LastStateSizes(ReadFileOrDie(journal)), sizes_now());
}

// The record has to be on hand before the data is touched, so a journal that cannot be opened
// stops the change. The other order could leave a change that undo knows nothing of.
TEST_F(AppTest, AChangeTheJournalCannotRecordIsNotMade) {
  WriteData("2026-12.data", "inc 20261222T080000Z # a\n");
  fs.FailOp("open", "undo-journal", ENOSPC);
  Outcome o = Run({"tag", "1", "x"});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("the undo journal " + dir + "/undo-journal could not be written ("),
            std::string::npos)
      << o.err;
  // Without the tag x: the failure came before the data file was rewritten.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), "inc 20261222T080000Z # a\n");
}

// Tags are kept in one line, split at white space, so a tag has to survive being written and read
// again. Whatever would come back as several tags, as none or in another form is refused when it
// is given.
TEST_F(AppTest, TagsThatWouldNotReadBackAreRefusedWithTheReason) {
  // The reason is the middle of the message; the loop adds the beginning and the statement that
  // nothing was changed.
  struct Case {
    std::string tag;
    std::string reason;
  };
  // The bytes c2 a0 are the no-break space and e3 80 80 the wide blank of East Asian text; both
  // split words though they do not look like a plain blank. The literal is cut before break
  // because b is a hex digit and would be read as part of the escape.
  const Case cases[] = {
      {"two words",
       "tag \"two words\" holds a space: it would read back as more than one tag; "
       "join the words with - or _"},
      {"tab\there",
       "tag \"tab\\there\" holds a tab: it would read back as more than one tag; "
       "join the words with - or _"},
      {"line\nfeed",
       "tag \"line\\nfeed\" holds a line feed: it would read back as more than one "
       "tag; join the words with - or _"},
      {"no\xc2\xa0"
       "break",
       "tag \"no\xc2\xa0"
       "break\" holds white space (\\u00a0): it would "
       "read back as more than one tag; join the words with - or _"},
      {"wide\xe3\x80\x80space",
       "tag \"wide\xe3\x80\x80space\" holds white space (\\u3000): it "
       "would read back as more than one tag; join the words with - or "
       "_"},
      {"", "the empty tag cannot be kept: it would read back as no tag"},
      {"#", "tag \"#\" cannot be kept: # marks where the tags begin in a data line"},
      {"\"quoted",
       "tag \"\"quoted\" begins or ends with a double quote, which reading drops; "
       "leave the quotes out"},
      {"quoted\"",
       "tag \"quoted\"\" begins or ends with a double quote, which reading drops; "
       "leave the quotes out"},
  };
  for (const Case& c : cases) {
    // A good tag comes before the bad one. The command is refused as a whole: it does not start a
    // timer with the tags that would have passed.
    Outcome o = Run({"start", "fine", c.tag});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "torvex: " + c.reason + "; nothing was changed\n");
  }
  // Every white-space character the data format splits on.
  for (const std::string& ws : testing::kUnicodeWhiteSpace) {
    // A tag with such a character in the middle has to be refused for each character in the list,
    // as any one left out would let a tag fall apart when read.
    EXPECT_EQ(Run({"start", "a" + ws + "b"}).code, 2) << testing::kUnicodeWhiteSpace.size();
  }
  // The tags are checked before anything is created, so after all these refusals there is still no
  // data directory.
  EXPECT_FALSE(fs.Stat(dir).ok()) << "a refused start created the directory";

  EXPECT_EQ(Run({"start", "ok"}).code, 0);
  Outcome tag = Run({"tag", "1", "a b"});
  EXPECT_EQ(tag.code, 2);
  // Read by the other tool: the refused tag left no part of itself in the line, neither a nor b.
  EXPECT_EQ(RunCui({"ls"}).out, "@1: inc 20261222T090000Z # ok\n");

  // A tag beginning with "-" goes after "--".
  Outcome dash = Run({"tag", "1", "-x"});
  // A word with a leading dash is taken as an option first, so that a mistyped option does not end
  // up as a tag. The message shows how to give it as a tag after all.
  EXPECT_EQ(dash.code, 2);
  EXPECT_EQ(dash.err,
            "torvex: unknown option \"-x\" for torvex tag\n"
            "A tag that begins with - goes after --: torvex tag N -- -x\n"
            "Run \"torvex help tag\" for its options.\n");
  // What follows the two dashes is taken as it stands. Both tags are added in the order given.
  Outcome after = Run({"tag", "1", "--", "-x", "y"});
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out, "1  2026-12-22 10:00 - running  0:00  ok -x y\n");

  // A tag that is there already is not added twice. The command succeeds and says so on standard
  // error.
  Outcome same = Run({"tag", "1", "y"});
  EXPECT_EQ(same.code, 0);
  EXPECT_EQ(same.err, "Timer 1 has these tags already; nothing changed.\n");
  // Here -x stands before the two dashes, so it is read as an option and the command is refused,
  // nope or not.
  Outcome untag = Run({"untag", "1", "-x", "--", "nope"});
  EXPECT_EQ(untag.code, 2);  // -x before -- is an option
  // It is enough that one of the tags is there: -x is taken off and the unknown nope passes
  // without complaint.
  Outcome removed = Run({"untag", "1", "--", "-x", "nope"});
  EXPECT_EQ(removed.out, "1  2026-12-22 10:00 - running  0:00  ok y\n");
  Outcome none = Run({"untag", "1", "nope"});
  // With no tag to take off nothing changes; the note goes to standard error and the timer is
  // still shown as it is.
  EXPECT_EQ(none.err, "Timer 1 has none of these tags; nothing changed.\n");
  EXPECT_EQ(none.out, "1  2026-12-22 10:00 - running  0:00  ok y\n");
}

TEST_F(AppTest, ControlCharactersNeverReachTheTerminal) {
  // torvex-cui takes any tag; torvex shows it escaped on every line.
  EXPECT_EQ(Run({"start"}).code, 0);
  // A sequence that clears the screen, a bell, and the character that reverses the direction of
  // text. They get into the file because torvex-cui takes them, so torvex has to expect them in
  // data it did not write.
  EXPECT_EQ(RunCui({"tag", "1", "\x1b[2Jevil", "bell\x07",
                    "rtl\xe2\x80\xae"
                    "x"})
                .code,
            0);
  // The order matters: the timer has to keep its tags until status and log have shown them, and
  // delete comes last because it removes the timer. untag is given the raw bytes, so the tag is
  // matched as it is kept and not as it is shown.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"},
                                             {"log"},
                                             {"tag", "1", "z"},
                                             {"untag", "1", "\x1b[2Jevil"},
                                             {"delete", "1"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 0) << args[0] << o.err;
    // Both streams are searched for the raw characters, since delete prints the line it removed
    // and notes may repeat a tag.
    for (const std::string& text : {o.out, o.err}) {
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << args[0] << ": " << text;
      EXPECT_EQ(text.find('\x07'), std::string::npos) << args[0] << ": " << text;
      EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << args[0] << ": " << text;
    }
    if (args[0] == "status") {
      // Shows that the tags are made visible and not dropped: a reader can tell what is in the
      // file. The control characters appear as \x1b and \x07, the reversing one by its number.
      EXPECT_EQ(o.out.substr(0, o.out.find('\n')),
                "Timer 1 is running since 2026-12-22 10:00 (0:00) with tags \\x1b[2Jevil bell\\x07 "
                "rtl\\u202ex.");
    }
  }
  // Unknown words are escaped in failures too.
  Outcome bad = Run({"\x1b[31mred"});
  // The same holds for words from the command line. The text is compared whole, so no raw byte can
  // stand beside the escaped ones.
  EXPECT_EQ(bad.err,
            "torvex: unknown command \"\\x1b[31mred\"\n"
            "Run \"torvex help\" for the list of commands.\n");
}

TEST_F(AppTest, LogAlignsColumnsByDisplayWidthAndFilters) {
  // The first tag is two characters in six bytes that take four columns on a terminal. Padding
  // counted in bytes or in characters would come out wrong for such a tag.
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T093000Z # \xe6\x97\xa5\xe6\x9c\xac review\n"
            "inc 20261221T220000Z - 20261222T010000Z # night\n"
            "inc 20261222T083000Z # review\n");
  WriteData("2026-11.data", "inc 20261130T080000Z - 20261130T090000Z # old\n");
  // 10:45 local, so the running timer that began at 09:30 shows 1:15.
  SetNow(Utc(2026, 12, 22, 9, 45));
  Outcome week = Run({"log"});
  EXPECT_EQ(week.code, 0) << week.err;
  // The default is the current week. Its total is 1:30, 3:00 and 1:15, which makes 5:45. The End
  // column is as wide as its widest cell, the one with a date, because that timer ends on another
  // day than it began.
  EXPECT_EQ(week.out,
            "#  Date        Start  End               Time  Tags\n"
            "3  2026-12-21  09:00  10:30             1:30  \xe6\x97\xa5\xe6\x9c\xac review\n"
            "2  2026-12-21  23:00  2026-12-22 02:00  3:00  night\n"
            "1  2026-12-22  09:30  running           1:15  review\n"
            "Total 5:45 in 3 timers, 2026-12-21 to 2026-12-27.\n");

  Outcome tagged = Run({"log", "all", "--tag", "review"});
  // Filtering leaves the numbers alone: the timers are still 3 and 1, so they can be typed into
  // other commands. The column is narrower now, as the row with the date is gone; 1:30 and 1:15
  // make 2:45.
  EXPECT_EQ(tagged.out,
            "#  Date        Start  End      Time  Tags\n"
            "3  2026-12-21  09:00  10:30    1:30  \xe6\x97\xa5\xe6\x9c\xac review\n"
            "1  2026-12-22  09:30  running  1:15  review\n"
            "Total 2:45 in 2 timers, all timers tagged review.\n");

  // A timer shows in every day it overlaps, with only its part inside
  // counted, marked.
  Outcome today = Run({"log", "today"});
  // The night timer has run 3:00 in all, but only the 2:00 after midnight belong to today. The
  // star stands for that, and the line below the total explains it. With 1:15 the total is 3:15.
  EXPECT_EQ(today.out,
            "#  Date        Start  End                Time  Tags\n"
            "2  2026-12-21  23:00  2026-12-22 02:00  2:00*  night\n"
            "1  2026-12-22  09:30  running            1:15  review\n"
            "Total 3:15 in 2 timers, 2026-12-22.\n"
            "* only the part within the period is counted.\n");
  Outcome last = Run({"log", "last-month"});
  // November's timer has number 4, counted over all files. The period is shown with its dates, so
  // the reader sees which month was meant.
  EXPECT_EQ(last.out,
            "#  Date        Start  End    Time  Tags\n"
            "4  2026-11-30  09:00  10:00  1:00  old\n"
            "Total 1:00 in 1 timer, 2026-11-01 to 2026-11-30.\n");
  EXPECT_EQ(Run({"log", "2025"}).out, "No timers in 2025-01-01 to 2025-12-31.\n");
  // The minute the rows lost goes to the first: its time alone is wider.
  WriteData("2026-11.data",
            "inc 20261101T080000Z - 20261101T175959Z # a\n"
            "inc 20261102T080000Z - 20261102T175959Z # b\n");
  // Each timer lasts 9:59:59, together 19:59:58, shown as 19:59. Cut to minutes the two rows would
  // add up to 19:58. The missing minute is put on the first row, which becomes 10:00 and makes the
  // column one wider.
  EXPECT_EQ(Run({"log", "2026-11"}).out,
            "#  Date        Start  End     Time  Tags\n"
            "5  2026-11-01  09:00  18:59  10:00  a\n"
            "4  2026-11-02  09:00  18:59   9:59  b\n"
            "Total 19:59 in 2 timers, 2026-11-01 to 2026-11-30.\n");
  // So too when every timer is walked from the files again.
  EXPECT_EQ(Run({"log", "all"}).out,
            "#  Date        Start  End                Time  Tags\n"
            "5  2026-11-01  09:00  18:59             10:00  a\n"
            "4  2026-11-02  09:00  18:59              9:59  b\n"
            "3  2026-12-21  09:00  10:30              1:30  \xe6\x97\xa5\xe6\x9c\xac review\n"
            "2  2026-12-21  23:00  2026-12-22 02:00   3:00  night\n"
            "1  2026-12-22  09:30  running            1:15  review\n"
            "Total 25:44 in 5 timers, all timers.\n");
  // An empty result is an answer and not an error; the tag in it is repeated, since a mistyped one
  // is the likely cause.
  EXPECT_EQ(Run({"log", "all", "--tag", "nope"}).out, "No timers tagged nope.\n");
  // A tag read as empty shows as nothing, with no space of its own.
  WriteData("2026-11.data",
            "inc 20261101T080000Z - 20261101T090000Z # \"\" a\n"
            "inc 20261102T080000Z - 20261102T090000Z # a \"\" b\n"
            "inc 20261103T080000Z - 20261103T090000Z # \"\"\n");
  EXPECT_EQ(Run({"log", "all", "--tag", "a"}).out,
            "#  Date        Start  End    Time  Tags\n"
            "6  2026-11-01  09:00  10:00  1:00  a\n"
            "5  2026-11-02  09:00  10:00  1:00  a  b\n"
            "Total 2:00 in 2 timers, all timers tagged a.\n");

  Outcome bad = Run({"log", "weak"});
  EXPECT_EQ(bad.code, 2);
  // The word is unknown but close to one of the forms, so the hint comes between the list of forms
  // and the usage.
  EXPECT_EQ(bad.err,
            "torvex: period \"weak\": expected today, yesterday, a weekday (mon), week, "
            "last-week, month, last-month, year, last-year (or with a space: last week), all, "
            "YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO, DATE.. or ..DATE\n"
            "Did you mean \"week\"?\n"
            "usage: torvex log [PERIOD] [--tag TAG] [--round STEP [up|down|nearest]] [--no-wait]\n"
            "Run \"torvex help log\" for more.\n");
}

TEST_F(AppTest, LogAndReportOfAPeriodGiveOneTotalOnRandomData) {
  // Timers of a few seconds to a day and a half over November and December
  // (all CET: local midnight is 23:00 UTC), many across midnight and the
  // month's end, some ending before they start, the newest running.
  std::mt19937 rng(20261225);
  // The test keeps its own record of each timer, so the expected totals are worked out from these
  // numbers and not from what the program reads.
  struct Span {
    int64_t beg, end;  // seconds since 0001-01-01 UTC; end 0 while running
  };
  // In the order of the data lines, with the running timer last.
  std::vector<Span> spans;
  std::string nov, dec;
  // Moves forward through the two months: the start of the latest timer, or its end when that is
  // later.
  int64_t at = Utc(2026, 11, 1).sec;
  // 09:00 local on the current day. Finished timers end here at the latest, so none of them
  // reaches into the running one or past now.
  const int64_t last = Utc(2026, 12, 22, 8, 0).sec;
  // i also decides which timers end too early and which tags they get, so these are spread evenly
  // over the data.
  for (int i = 0; at < last; ++i) {
    // A pause from one minute to thirty hours after the timer before, so some days stay empty.
    at += std::uniform_int_distribution<int64_t>(60, 30 * 3600)(rng);
    if (at >= last) break;
    int64_t len = std::uniform_int_distribution<int64_t>(1, 36 * 3600)(rng);
    // One timer in 17, from the sixth on, gets a negative length of a tenth of what was drawn.
    // Such a timer has to count as nothing, in the rows as in the total.
    if (i % 17 == 5) len = -len / 10;  // an end before its start
    // Cuts the last timer off at the limit; a shorter one keeps its own end.
    const int64_t end = std::min(at + len, last);
    spans.push_back({at, end});
    Instant b, e;
    b.sec = at;
    e.sec = end;
    // One of three tags by turns, and a second one for every fourth timer, so the report has
    // timers under more than one tag and must still count each of them once in its total.
    const std::string line = "inc " + FormatStamp(b) + " - " + FormatStamp(e) + " # t" +
                             std::to_string(i % 3) + (i % 4 == 0 ? " x" : "") + "\n";
    (at < Utc(2026, 11, 30, 23).sec ? nov : dec) += line;
    // The next timer begins after the end of this one, so none overlap. An end before the start
    // does not move the time back.
    at = std::max(at, end);
  }
  Instant running;
  running.sec = Utc(2026, 12, 22, 8, 10).sec;
  // The end 0 marks the running timer; the loop over the cases puts the current time in its place.
  spans.push_back({running.sec, 0});
  dec += "inc " + FormatStamp(running) + " # t1\n";
  WriteData("2026-11.data", nov);
  WriteData("2026-12.data", dec);
  // 10:00 local, so the running timer counts for fifty minutes.
  const int64_t now = Utc(2026, 12, 22, 9, 0).sec;

  // The bounds are instants in seconds. The first belongs to the period and the second is the
  // first one after it.
  struct Case {
    std::string period;
    int64_t from, to;
  };
  // Local midnight is an hour before midnight UTC all through these two months, so each bound is
  // the UTC date less this hour.
  const int64_t hour = 3600;
  // The upper bound is the midnight after the last day: the period up to 3 December ends with the
  // beginning of the 4th. Single days, months, a range across the end of a month and the running
  // week are covered.
  const Case cases[] = {
      {"2026-11", Utc(2026, 11, 1).sec - hour, Utc(2026, 12, 1).sec - hour},
      {"2026-12", Utc(2026, 12, 1).sec - hour, Utc(2027, 1, 1).sec - hour},
      {"2026-11-30", Utc(2026, 11, 30).sec - hour, Utc(2026, 12, 1).sec - hour},
      {"2026-11-10..2026-12-03", Utc(2026, 11, 10).sec - hour, Utc(2026, 12, 4).sec - hour},
      {"week", Utc(2026, 12, 21).sec - hour, Utc(2026, 12, 28).sec - hour},
      {"today", Utc(2026, 12, 22).sec - hour, Utc(2026, 12, 23).sec - hour},
  };
  for (const Case& c : cases) {
    // The sum is kept in seconds and formatted only once, at the end. Rounding each timer first
    // would lose up to a minute for each.
    int64_t want = 0;
    for (const Span& sp : spans) {
      const int64_t end = sp.end == 0 ? now : sp.end;
      // The part of the timer inside the period, from the later start to the earlier end. Where
      // the timer lies outside, or ends before it starts, the difference is negative and counts as
      // 0.
      want += std::max<int64_t>(0, std::min(end, c.to) - std::max(sp.beg, c.from));
    }
    const std::string total = FormatDuration(want);
    Outcome log = Run({"log", c.period});
    ASSERT_EQ(log.code, 0) << log.err;
    // The line feed in front makes sure that the line of the total is meant and not a tag that
    // happens to hold the same word.
    EXPECT_NE(log.out.find("\nTotal " + total + " in "), std::string::npos)
        << c.period << ": " << total << "\n"
        << log.out;
    // The rows add up to the total as shown.
    int64_t rows = 0;
    // The rows are read back from the printed table and their minutes added up, so this checks
    // what a person with a pocket calculator would get.
    std::istringstream lines(log.out);
    std::string l;
    std::getline(lines, l);  // the header
    while (std::getline(lines, l) && l.rfind("Total", 0) != 0) {
      // Number, date, start, end (with its date when another day), time.
      std::istringstream cells(l);
      std::vector<std::string> cell(6);
      for (std::string& w : cell) cells >> w;
      // An end on another day is printed as date and time, which pushes the length from the fifth
      // cell to the sixth. The dash of the date tells the two apart: 2026-12-22 has one, while
      // 11:30 and running have none.
      const std::string& time = cell[3].find('-') != std::string::npos ? cell[5] : cell[4];
      const size_t colon = time.find(':');
      // Hours times 60 plus the two digits after the colon. Taking just two leaves off the star of
      // a timer that is only partly inside the period.
      rows += std::stoll(time.substr(0, colon)) * 60 + std::stoll(time.substr(colon + 1, 2));
    }
    // The column has to add up exactly, although each row shows whole minutes, because the minutes
    // lost by cutting are handed out among the rows.
    EXPECT_EQ(FormatDuration(rows * 60), total) << c.period;
    Outcome report = Run({"report", c.period});
    ASSERT_EQ(report.code, 0) << report.err;
    // The report names its last row in small letters. Its sum must be the same one, although it is
    // grouped by day and tag and not by timer.
    const size_t t = report.out.find("\ntotal ");
    ASSERT_NE(t, std::string::npos) << report.out;
    std::istringstream words(report.out.substr(t + 1));
    std::string word, shown;
    // The first word of that line is the label, and the second is the time to compare.
    words >> word >> shown;
    EXPECT_EQ(shown, total) << c.period << "\n" << report.out;
  }
}

TEST_F(AppTest, LogTotalCountsNothingForAnEndBeforeTheStart) {
  // It counts nothing, in its row and in the total, as in the report;
  // torvex check reports it.
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T100000Z # a\n"
            "inc 20261221T120000Z - 20261221T110000Z # backwards\n"
            "inc 20261221T130000Z - 20261221T133000Z # b\n");
  // The second row keeps its times as they stand in the file and shows 0:00. It is still one of
  // the 3 timers, and the total is 2:00 and 0:30; a length of minus one hour would have made it
  // 1:30.
  EXPECT_EQ(Run({"log"}).out,
            "#  Date        Start  End    Time  Tags\n"
            "3  2026-12-21  09:00  11:00  2:00  a\n"
            "2  2026-12-21  13:00  12:00  0:00  backwards\n"
            "1  2026-12-21  14:00  14:30  0:30  b\n"
            "Total 2:30 in 3 timers, 2026-12-21 to 2026-12-27.\n");
  // The export gives 0 seconds for the same timer and leaves its start and end as kept, so whoever
  // reads the table can find the mistake. The rows end with CR LF, as is usual for CSV.
  EXPECT_EQ(Run({"export", "--format", "csv"}).out,
            "id,start,end,seconds,running,tags\r\n"
            "3,2026-12-21T09:00:00+01:00,2026-12-21T11:00:00+01:00,7200,false,a\r\n"
            "2,2026-12-21T13:00:00+01:00,2026-12-21T12:00:00+01:00,0,false,backwards\r\n"
            "1,2026-12-21T14:00:00+01:00,2026-12-21T14:30:00+01:00,1800,false,b\r\n");
}

TEST_F(AppTest, LogCutsLongTagsToTheTerminalOnly) {
  // Tags that are wider than a narrow terminal, with characters at the end that take two columns
  // each.
  WriteData("2026-12.data",
            "inc 20261222T080000Z - 20261222T083000Z # alpha beta gamma delta epsilon "
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n");
  env.out_is_terminal = true;
  env.terminal_width = 60;
  // Without colours the expected text holds no escape sequences and can be compared as it is.
  env.no_color = "1";
  // 35 columns before the tags leave 25 for them.
  EXPECT_EQ(Run({"log"}).out,
            "#  Date        Start  End    Time  Tags\n"
            "1  2026-12-22  09:00  09:30  0:30  alpha beta gamma delta e\xe2\x80\xa6\n"
            "Total 0:30 in 1 timer, 2026-12-21 to 2026-12-27.\n");
  // The width is still set to 60 and is ignored now. Output to a file or a pipe has to be
  // complete, since nobody could get back what was cut off.
  env.out_is_terminal = false;
  EXPECT_EQ(Run({"log"}).out,
            "#  Date        Start  End    Time  Tags\n"
            "1  2026-12-22  09:00  09:30  0:30  alpha beta gamma delta epsilon "
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\n"
            "Total 0:30 in 1 timer, 2026-12-21 to 2026-12-27.\n");
}

TEST_F(AppTest, DurationsAcrossTheDaylightSavingChange) {
  // 00:00 to 05:00 local on the night the clocks go back is six hours.
  WriteData("2026-10.data", "inc 20261024T220000Z - 20261025T040000Z # long-night\n");
  // A day after the change of the clocks, when the timer is finished and can be changed.
  SetNow(Utc(2026, 10, 26, 12, 0));
  Outcome log = Run({"log", "2026-10-25"});
  // 22:00Z to 04:00Z is six hours, though the clock times 00:00 and 05:00 suggest five. The column
  // shows the real length.
  EXPECT_EQ(log.out,
            "#  Date        Start  End    Time  Tags\n"
            "1  2026-10-25  00:00  05:00  6:00  long-night\n"
            "Total 6:00 in 1 timer, 2026-10-25.\n");
  // Mended with the local times of that day, the repeated hour is refused.
  Outcome twice = Run({"edit", "1", "--end", "2026-10-25 02:30"});
  // 02:30 was at 00:30Z and at 01:30Z, and both are possible ends for this timer. The message says
  // that the time happens twice and names the zone.
  EXPECT_EQ(twice.code, 2);
  EXPECT_NE(twice.err.find("happens twice in Europe/Berlin"), std::string::npos) << twice.err;
  // 03:00 happened once, at 02:00Z. From 22:00Z that is four hours, again one more than the clock
  // times suggest.
  Outcome fine = Run({"edit", "1", "--end", "2026-10-25 03:00"});
  EXPECT_EQ(fine.code, 0) << fine.err;
  EXPECT_EQ(fine.out,
            "Changed timer 1.\n"
            "  was: 1  2026-10-25 00:00 - 05:00  6:00  long-night\n"
            "  now: 1  2026-10-25 00:00 - 03:00  4:00  long-night\n"
            "The file's previous content is in " +
                dir + "/data-backups/2026-10.data.\n");
  // The line that was changed is written in the form torvex writes, with the dashed tag in quotes.
  // The tag itself is the same, as the bare form in the output above shows.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-10.data"),
            "inc 20261024T220000Z - 20261025T020000Z # \"long-night\"\n");
}

// Each step changes timer 2 again, so the texts below depend on the order. The clock stands at
// 10:00 on the 22nd, and yesterday is the 21st.
TEST_F(AppTest, EditAndDeleteKeepABackupAndRenumber) {
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261221T100000Z - 20261221T110000Z # b\n"
            "inc 20261222T080000Z # c\n");
  const std::string original = ReadFileOrDie(dir + "/data/2026-12.data");
  Outcome edit = Run({"edit", "2", "--start", "yesterday 10:30", "--end", "yesterday 12:15"});
  EXPECT_EQ(edit.code, 0) << edit.err;
  // Both times are changed by one command: 10:30 to 12:15 is 1:45. The old and the new state are
  // shown one below the other, so a slip is seen at once.
  EXPECT_EQ(edit.out,
            "Changed timer 2.\n"
            "  was: 2  2026-12-21 11:00 - 12:00  1:00  b\n"
            "  now: 2  2026-12-21 10:30 - 12:15  1:45  b\n"
            "The file's previous content is in " +
                dir + "/data-backups/2026-12.data.\n");
  // The backup is the file before this edit, to the byte.
  EXPECT_EQ(ReadFileOrDie(dir + "/data-backups/2026-12.data"), original);

  // An edit that makes two timers overlap is done, with a warning; the
  // warnings describe the data as the change leaves it.
  Outcome overlap = Run({"edit", "2", "--start", "yesterday 09:30"});
  EXPECT_EQ(overlap.code, 0);
  // Timer 3 runs from 09:00 to 10:00 and timer 2 now begins at 09:30. The first line counts the
  // overlaps in the whole directory, the second names the pair this edit has made.
  EXPECT_EQ(overlap.err,
            "torvex: warning: the data directory holds 1 overlap; run \"torvex check\" to see "
            "them\n"
            "torvex: warning: timer 2 now overlaps timer 3\n");
  Outcome mended = Run({"edit", "2", "--start", "yesterday 10:15"});
  EXPECT_EQ(mended.code, 0);
  // A start at 10:15 lies after the end of timer 3. No warning may be left over from the state
  // before the edit.
  EXPECT_EQ(mended.err, "");
  EXPECT_EQ(Run({"edit", "2", "--start", "yesterday 09:30"}).code, 0);

  Outcome del = Run({"delete", "2"});
  EXPECT_EQ(del.code, 0) << del.err;
  // The deleted line is printed in full, so it can be put back by hand even if the backup has been
  // replaced since. The last line reminds the user that numbers noted earlier no longer fit.
  EXPECT_EQ(del.out,
            "Deleted timer 2  2026-12-21 09:30 - 12:15  2:45  b\n"
            "Its line was: inc 20261221T083000Z - 20261221T111500Z # b\n"
            "The file's previous content is in " +
                dir +
                "/data-backups/2026-12.data.\n"
                "Older timers move down one number: timer 3 is now timer 2.\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261222T080000Z # c\n");
  EXPECT_EQ(RunCui({"ls"}).out,
            "@2: inc 20261221T080000Z - 20261221T090000Z # a\n"
            "@1: inc 20261222T080000Z # c\n");
  // After the deletion two timers are left, so 3 is gone. The message gives the numbers that do
  // exist.
  EXPECT_EQ(Run({"delete", "3"}).err,
            "torvex: there is no timer 3: 1 is the newest timer and 2 the oldest\n");
}

TEST_F(AppTest, TimesOfSeveralWordsNeedNoQuotes) {
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261221T100000Z # b\n");
  // The words after --at are joined as long as they read as a time. 6:30pm is 18:30 local, 17:30Z.
  Outcome stop = Run({"stop", "--at", "yesterday", "6:30pm"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261221T100000Z - 20261221T173000Z # b\n");
  // Two times of two words each: the first ends where the next option begins, and the second
  // starts right at the equals sign. The result for timer 2 is 08:45 to 09:15 on Monday the 21st.
  Outcome edit = Run({"edit", "2", "--end", "2026-12-21", "09:15", "--start=mon", "8:45"});
  EXPECT_EQ(edit.code, 0) << edit.err;
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261221T074500Z - 20261221T081500Z # a\n"
            "inc 20261221T100000Z - 20261221T173000Z # b\n");
  // The words of the time end where a tag begins; -- puts a weekday among
  // the tags.
  Outcome start = Run({"start", "--at", "9", "am", "review", "--", "friday"});
  EXPECT_EQ(start.code, 0) << start.err;
  // The time takes 9 and am and stops before review, which cannot be part of a time. The weekday
  // after the two dashes is left alone and becomes a tag.
  EXPECT_EQ(start.out, "Started timer 1 with tags review friday at 2026-12-22 09:00.\n");
  // The word that cannot be read is named, with the forms.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stop", "--at", "tomorrow", "9:00"},
        {"stop", "--at", "tomorrow 9:00"},
        {"edit", "1", "--end", "tomorrow", "9:00"}}) {
    // The three ways of giving the time must lead to the same message, which names the word that
    // was not understood and lists the forms.
    Outcome bad = Run(args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err.rfind("torvex: time \"tomorrow", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find(": cannot read \"tomorrow\"; a TIME is a time of day (9:30, 09:30, 9am"),
              std::string::npos)
        << bad.err;
  }
  Outcome unread = Run({"stop", "--at", "9:00", "tmorrow"});
  // 9:00 is a complete time and the misspelled word does not belong to it. So it counts as an
  // argument, and stop takes none.
  EXPECT_EQ(unread.err.substr(0, unread.err.find('\n')), "torvex: stop takes no arguments");

  // Periods of two words.
  Outcome log = Run({"log", "last", "week"});
  EXPECT_EQ(log.code, 0) << log.err;
  EXPECT_EQ(log.out, "No timers in 2026-12-14 to 2026-12-20.\n");
  // A weekday alone is a period as well; a table is printed, because timers of that Monday exist.
  EXPECT_EQ(Run({"log", "mon"}).out.substr(0, 5), "#  Da");
}

TEST_F(AppTest, PeriodsFormatsAndTagsThatDifferInCaseGetASuggestion) {
  // Two tags that differ only in their first letter, and one, dev, that exists in small letters
  // alone. The warnings below need both situations.
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # clientA\n"
            "inc 20261221T100000Z - 20261221T110000Z # ClientA dev\n");
  // The hint is the whole second line of standard error; the first line, with the failure itself,
  // is covered by other tests.
  struct Case {
    std::vector<std::string> args;
    const char* hint;  // the line after the failure
  };
  // The period, the output format and the words of a period of two parts are all compared with the
  // known forms. The word nonsense is not close to any of them, so the usage follows directly.
  const Case cases[] = {
      {{"log", "lastweek"}, "Did you mean \"last-week\"?"},
      {{"log", "last", "weak"}, "Did you mean \"last-week\"?"},
      {{"report", "yestreday"}, "Did you mean \"yesterday\"?"},
      {{"export", "mnth", "--format", "csv"}, "Did you mean \"month\"?"},
      {{"log", "fryday"}, "Did you mean \"friday\"?"},
      {{"log", "nonsense"},
       "usage: torvex log [PERIOD] [--tag TAG] [--round STEP [up|down|nearest]] [--no-wait]"},
      {{"report", "--format", "tabel"}, "Did you mean \"table\"?"},
      {{"export", "--format", "jsn"}, "Did you mean \"json\"?"},
      {{"export", "--format", "cvs"}, "Did you mean \"csv\"?"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.args[1];
    const size_t nl = o.err.find('\n');
    // Cuts out the text between the first and the second line feed, without either of them.
    EXPECT_EQ(o.err.substr(nl + 1, o.err.find('\n', nl + 1) - nl - 1), c.hint) << o.err;
  }
  // --tag clienta finds no timer, and says which tags differ only in case.
  Outcome log = Run({"log", "all", "--tag", "clienta"});
  EXPECT_EQ(log.code, 0);
  EXPECT_EQ(log.out, "No timers tagged clienta.\n");
  // The result is empty and the command succeeds, but the warning names both spellings that exist.
  // Without it, the user could take the empty list for the truth.
  EXPECT_EQ(log.err,
            "torvex: warning: no timer has tag \"clienta\"; tags differ in case, and there are "
            "tags \"clientA\" and \"ClientA\"\n");
  Outcome report = Run({"report", "all", "--tag", "DEV"});
  EXPECT_EQ(report.err,
            "torvex: warning: no timer has tag \"DEV\"; tags differ in case, and there is tag "
            "\"dev\"\n");
  // clientA exists just as it is written, so no warning is due, even though ClientA exists as
  // well.
  Outcome exact = Run({"export", "all", "--format", "csv", "--tag", "clientA", "--tag", "x"});
  EXPECT_EQ(exact.code, 0);
  EXPECT_EQ(exact.err, "");
}

// A rewrite with the same content would replace the backup too, and the last different state of
// the file would be lost. So a command that changes nothing must not write.
TEST_F(AppTest, AChangeThatChangesNothingWritesNothingAndKeepsTheBackup) {
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # a\n"
            "inc 20261222T080000Z # b\n");
  // A first change makes the backup of the file before it.
  const std::string original = ReadFileOrDie(dir + "/data/2026-12.data");
  // The real change: the start of timer 2 goes from 09:00 to 08:30, and the backup takes the file
  // as it was before.
  ASSERT_EQ(Run({"edit", "2", "--start", "08:30"}).code, 0);
  const std::string after = ReadFileOrDie(dir + "/data/2026-12.data");
  const std::string backup = dir + "/data-backups/2026-12.data";
  ASSERT_EQ(ReadFileOrDie(backup), original);
  struct Case {
    std::vector<std::string> args;
    std::string err, out;
  };
  // An edit to the times the timer has, once with the time alone and once with the date, a tag
  // that is there and one that is not. Each says so on standard error and shows the timer on
  // standard output.
  const Case cases[] = {
      {{"edit", "2", "--start", "08:30"},
       "Timer 2 has that start and end already; nothing changed.\n",
       "2  2026-12-21 08:30 - 10:00  1:30  a\n"},
      {{"edit", "2", "--start", "2026-12-21 08:30", "--end", "10:00"},
       "Timer 2 has that start and end already; nothing changed.\n",
       "2  2026-12-21 08:30 - 10:00  1:30  a\n"},
      {{"tag", "2", "a"},
       "Timer 2 has these tags already; nothing changed.\n",
       "2  2026-12-21 08:30 - 10:00  1:30  a\n"},
      {{"untag", "1", "a"},
       "Timer 1 has none of these tags; nothing changed.\n",
       "1  2026-12-22 09:00 - running  1:00  b\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << c.args[0] << ": " << o.err;
    EXPECT_EQ(o.err, c.err) << c.args[0];
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), after) << c.args[0];
    // If any case had rewritten the file, the backup would now hold the content after the first
    // change and not the original.
    EXPECT_EQ(ReadFileOrDie(backup), original) << c.args[0];
  }
}

// Lines that loading passes over without a word, or reads in another way than they look. check has
// to name each of them, since the timers simply seem to be missing otherwise.
TEST_F(AppTest, CheckSeesWhatReadingSkipsOrTakesDifferently) {
  const std::string d = dir + "/data/";
  // The three bytes of a UTF-8 byte-order mark stand before the first word, so the line does not
  // begin with inc and is not taken as a timer.
  WriteData("2026-10.data", "\xEF\xBB\xBFinc 20261001T080000Z - 20261001T090000Z # bom\n");
  // One mistake to a line from the second on: a misspelled first word, tags without the mark
  // before them, a quoted tag with a blank, which also starts before the line above it, and a
  // start that belongs to the next month.
  WriteData("2026-11.data",
            "inc 20261130T080000Z - 20261130T090000Z # a\n"
            "icn 20261130T100000Z - 20261130T110000Z # misspelled\n"
            "inc 20261130T120000Z - 20261130T130000Z no hash\n"
            "inc 20261130T113000Z - 20261130T115000Z # \"two words\"\n"
            "inc 20261201T080000Z - 20261201T090000Z # december\n");
  // The first timer runs for three whole days, 72:00, and the second starts at 11:00 while the
  // clock says 10:00. Both can be read, but neither is likely to be meant.
  WriteData("2026-12.data",
            "inc 20261202T080000Z - 20261205T080000Z # long\n"
            "inc 20261222T100000Z - 20261222T103000Z # ahead\n");
  WriteData("2026-09.data", "inc 20260901T080000Z # x\rinc 20260902T080000Z # y\r");
  // A vertical tab inside a line, and a line that ends with CR LF. The first is a problem and the
  // second is not.
  WriteData("2026-08.data",
            "inc 20260801T080000Z - 20260801T090000Z # a\vb\n"
            "inc 20260802T080000Z - 20260802T090000Z # crlf\r\n");
  Outcome check = Run({"check"});
  // 1 stands for problems found. A check that could not be done would give 2, like other failures.
  EXPECT_EQ(check.code, 1) << check.err;
  // Each message is looked for by itself, so neither their order nor further messages are tied
  // down here. Each one names the place, shows what stands there and says how to mend it.
  const std::vector<std::string> want = {
      d + "2026-08.data line 1 holds a line break (VT) before its end: other programs show it as "
          "more than one line, so neither tool rewrites it (a tag, stop, edit or delete of its "
          "timer is refused); put what follows the break on a line of its own\n",
      d + "2026-09.data ends its lines with CR alone: readers take the whole file as one line; "
          "convert its line ends to LF\n",
      d + "2026-10.data line 1 begins with a byte-order mark, so its first line is not read: "
          "\"\\ufeffinc 20261001T080000Z - 20261001T090000Z # bom\"; save the file as UTF-8 "
          "without it\n",
      d + "2026-11.data line 2 is not read as a timer, since it begins with \"icn\", not inc: "
          "\"icn 20261130T100000Z - 20261130T110000Z # misspelled\"; if it is a timer, write "
          "inc\n",
      d + "2026-11.data line 3 has words after its stamps without \" # \" before them, so they "
          "are not read as tags: \"inc 20261130T120000Z - 20261130T130000Z no hash\"; write "
          "\" # \" before the tags\n",
      d + "2026-11.data line 4 looks like \"inc 20261130T113000Z - 20261130T115000Z # \"two "
          "words\"\" but is read as \"inc 20261130T113000Z - 20261130T115000Z # two words\"; "
          "write it as it is read, or as you mean it\n",
      d + "2026-11.data line 4: timer 4 starts 2026-11-30 12:30, before timer 5 on a line above "
          "it; lines are numbered in file order, so move it to its place\n",
      d + "2026-11.data line 5: timer 3 starts 2026-12-01 09:00, so it belongs in 2026-12.data, "
          "not in 2026-11.data; move its line there\n",
      "timer 2 ran 72:00 (2026-12-02 09:00 - 2026-12-05 09:00), longer than 16:00; if it did "
      "not, mend it with torvex edit 2 --end TIME\n",
      "timer 1 starts 2026-12-22 11:00, after now (2026-12-22 10:00); check the clock, or mend it "
      "with torvex edit 1 --start TIME\n",
  };
  for (const std::string& line : want) {
    EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n---\n" << check.out;
  }
  EXPECT_NE(check.out.find("line that looks like a timer but is not read"), std::string::npos)
      << check.out;
  // The CR of a CR LF line end is no break inside.
  EXPECT_EQ(check.out.find("2026-08.data line 2"), std::string::npos) << check.out;
}

// Overlaps are found among finished timers in the order of their starts,
// also when the lines do not come in that order: within a file, and in a
// file after the month files. Each is said once, with the numbers of both.
TEST_F(AppTest, CheckFindsOverlapsOfTimersOutOfOrder) {
  // a lasts from 10:00Z to 11:00Z and b, on the line below, from 08:00Z to 10:30Z. They share half
  // an hour, although b begins first and stands second; c touches neither.
  WriteData("2026-11.data",
            "inc 20261130T100000Z - 20261130T110000Z # a\n"
            "inc 20261130T080000Z - 20261130T103000Z # b\n"
            "inc 20261130T120000Z - 20261130T130000Z # c\n");
  // Its name puts it behind the month files, so its timer is number 1, yet in time it falls inside
  // c.
  WriteData("zz-notes.data", "inc 20261130T123000Z - 20261130T124500Z # d\n");
  Outcome check = Run({"check"});
  EXPECT_EQ(check.code, 1) << check.err;
  const std::string d = dir + "/data/";
  // In each pair the timer that starts first is named first: 3 before 4, 2 before 1. The shared
  // time is given with its beginning: 10:00Z is 11:00 and 12:30Z is 13:30. The four problems are
  // one line out of order, one file and two overlaps.
  EXPECT_EQ(check.out,
            d +
                "2026-11.data line 2: timer 3 starts 2026-11-30 09:00, before timer 4 on a line "
                "above it; lines are numbered in file order, so move it to its place\n" +
                d +
                "zz-notes.data sorts after the month files: its timers are numbered as the "
                "newest, and start and stop act on them\n"
                "timers 3 and 4 overlap by 0:30, from 2026-11-30 11:00\n"
                "timers 2 and 1 overlap by 0:15, from 2026-11-30 13:30\n"
                "4 problems (1 timer out of order in its file, 1 file after the month files, 2 "
                "overlaps) in " +
                dir + ": 4 timers in 2 files.\n");
}

TEST_F(AppTest, TheSettingsFileIsReadAndTheCommandLineWins) {
  // The directory does not exist yet. That matters for the first part, in which the defaults have
  // to be shown; it is made only after that.
  const std::string conf = tmp.path() + "/conf";
  env.xdg_config_home = conf.c_str();
  // The days lie on either side of the usual beginning of the week, so it shows in the totals
  // whether the week begins on Monday or on Sunday.
  WriteData("2026-12.data",
            "inc 20261220T080000Z - 20261220T090000Z # sunday\n"
            "inc 20261221T080000Z - 20261221T090000Z # monday\n");
  // Without the file, the defaults, and torvex config says so.
  Outcome none = Run({"config"});
  EXPECT_EQ(none.code, 0) << none.err;
  // The path is shown even when the file is missing, so the user knows where to put it. Each value
  // is marked as a default.
  EXPECT_EQ(none.out,
            "Settings file: " + conf +
                "/torvex/config (not there)\n"
                "week.first-day = monday  # default\n"
                "report.period = week     # default\n"
                "report.by =              # default: by the length of the period\n"
                "round = off              # default\n"
                "long-timer = 16h         # default\n"
                "color = auto             # default\n"
                "An option on the command line wins over the settings: --color, --round, --by "
                "and the PERIOD of report.\n");
  // Two calls, the outer directory before the inner one.
  testing::MakeDir(conf, 0700);
  testing::MakeDir(conf + "/torvex", 0700);
  WriteFile(conf + "/torvex/config",
            "[week]\n"
            "first-day = sunday\n"
            "[report]\n"
            "period = last-week\n"
            "by = tag\n");
  Outcome shown = Run({"config"});
  // The text is cut before the first key that the file leaves out. The values set carry the number
  // of their line, so that a surprising one can be traced.
  EXPECT_EQ(shown.out.substr(0, shown.out.find("round")),
            "Settings file: " + conf +
                "/torvex/config\n"
                "week.first-day = sunday    # line 2\n"
                "report.period = last-week  # line 4\n"
                "report.by = tag            # line 5\n");
  // The week begins on Sunday 2026-12-20.
  EXPECT_EQ(Run({"log"}).out.substr(Run({"log"}).out.rfind("Total")),
            "Total 2:00 in 2 timers, 2026-12-20 to 2026-12-26.\n");
  // report's period and --by from the file; given on the command line, they win.
  Outcome report = Run({"report", "--format", "csv"});
  EXPECT_EQ(report.out, "tag,seconds\r\n");  // last week, from Sunday 2026-12-13, is empty
  // The period on the command line replaces last-week from the file, while the grouping by tag
  // still comes from there.
  EXPECT_EQ(Run({"report", "week", "--format", "csv"}).out,
            "tag,seconds\r\nmonday,3600\r\nsunday,3600\r\n");
  // With --by given as well, nothing of the report section is used any more. The week itself still
  // begins on Sunday the 20th, so both days are there.
  EXPECT_EQ(Run({"report", "week", "--by", "day", "--format", "csv"}).out,
            "day,seconds\r\n2026-12-20,3600\r\n2026-12-21,3600\r\n");

  // A bad line stops every command but help, naming the file and the line.
  WriteFile(conf + "/torvex/config", "[week]\nfirst-day = someday\n");
  // A command that only reads, the one that shows the settings and one that writes: none goes on
  // with a guess for the bad value. The message gives the file, the line, the values allowed and
  // what was found.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log"}, {"config"}, {"start", "x"}}) {
    Outcome bad = Run(args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "torvex: " + conf +
                           "/torvex/config, line 2: week.first-day takes a weekday, monday to "
                           "sunday, not \"someday\"\n"
                           "Mend that line of the settings file, or move the file away; \"torvex "
                           "help config\" lists the keys.\n");
  }
  // Help must work with a broken settings file, as the message above sends the user to it.
  EXPECT_EQ(Run({"help", "config"}).code, 0);
  EXPECT_EQ(Run({"log", "--help"}).code, 0);

  // The long-timer threshold of the file is the one edit and stop use.
  WriteFile(conf + "/torvex/config", "long-timer = 1h30m\ncolor = always\n");
  // The Monday timer from 09:00 would end at 11:00 and last 2:00. The usual limit of 16:00 would
  // let that pass, so the refusal can only come from the 1h30m in the file.
  Outcome longer = Run({"edit", "1", "--end", "2026-12-21 11:00"});
  EXPECT_EQ(longer.code, 2);
  EXPECT_NE(
      longer.err.find("would run 2:00 (2026-12-21 09:00 - 2026-12-21 11:00), longer than 1:30"),
      std::string::npos)
      << longer.err;
  // Colour from the file; --color on the command line wins.
  EXPECT_NE(Run({"log", "all"}).out.find("\x1b["), std::string::npos);
  // The option turns the colours off again, although the file asks for them always. The line above
  // shows that they are there without it, even though the output is no terminal.
  EXPECT_EQ(Run({"log", "all", "--color=never"}).out.find("\x1b["), std::string::npos);
}

TEST_F(AppTest, RoundingShowsEachTimerRoundedAndLeavesTheDataAsItWas) {
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T080700Z # a\n"    // 0:07
            "inc 20261221T090000Z - 20261221T092300Z # a b\n"  // 0:23
            "inc 20261221T100000Z - 20261221T100100Z # b\n");  // 0:01
  const std::string before = ReadFileOrDie(dir + "/data/2026-12.data");
  // Each timer is rounded by itself: 0:07 lies below the middle of the quarter, 7:30 minutes, and
  // becomes 0:00; 0:23 lies above 22:30 and becomes 0:30. The total is the sum of the rounded
  // times, and the starts and ends are shown as they are.
  Outcome log = Run({"log", "--round", "15m", "--tag", "a"});
  EXPECT_EQ(log.code, 0) << log.err;
  EXPECT_EQ(log.out,
            "Times: each timer's time rounded to 15m nearest.\n"
            "#  Date        Start  End    Time  Tags\n"
            "3  2026-12-21  09:00  09:07  0:00  a\n"
            "2  2026-12-21  10:00  10:23  0:30  a b\n"
            "Total 0:30 in 2 timers, 2026-12-21 to 2026-12-27 tagged a.\n");
  Outcome up = Run({"log", "week", "--round", "15m", "up"});
  // Rounded up the three give 0:15, 0:30 and 0:15, together 1:00. Rounding their sum of 0:31 would
  // have given 0:45.
  EXPECT_EQ(up.out.substr(up.out.rfind("Total")),
            "Total 1:00 in 3 timers, 2026-12-21 to 2026-12-27.\n");
  // Step and direction can also be one value behind an equals sign. Down, the times are 0:00, 0:15
  // and 0:00.
  Outcome down = Run({"log", "--round=15m down"});
  EXPECT_EQ(down.out.substr(down.out.rfind("Total")),
            "Total 0:15 in 3 timers, 2026-12-21 to 2026-12-27.\n");

  Outcome report = Run({"report", "--by", "tag", "--round", "15m", "up", "--format", "csv"});
  EXPECT_EQ(report.code, 0) << report.err;
  // The second timer has both tags and counts for each: a gets 15 and 30 minutes, b gets 30 and
  // 15, each 2700 seconds.
  EXPECT_EQ(report.out, "tag,seconds\r\na,2700\r\nb,2700\r\n");
  // The note on the rounding goes to standard error for CSV, since a program reads standard output
  // there. In the tables it stands above the rows.
  EXPECT_EQ(report.err, "Seconds: each timer's time rounded to 15m up.\n");
  Outcome table = Run({"report", "--round", "1h", "up"});
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
            "2026-12-21 to 2026-12-27, by day, tag; each timer's time rounded to 1h up");

  // To the nearest half hour, 0:23 becomes 1800 seconds and 0:01 becomes 0. A timer rounded to
  // nothing is still exported.
  Outcome exported = Run({"export", "--format", "csv", "--round", "30m", "--tag", "b"});
  EXPECT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out,
            "id,start,end,seconds,running,tags\r\n"
            "2,2026-12-21T10:00:00+01:00,2026-12-21T10:23:00+01:00,1800,false,a b\r\n"
            "1,2026-12-21T11:00:00+01:00,2026-12-21T11:01:00+01:00,0,false,b\r\n");
  EXPECT_EQ(exported.err,
            "Seconds: each timer's time rounded to 30m nearest; starts and ends as they are.\n");
  // An event in a calendar file is given by its start and its end, which rounding leaves as they
  // are, so the two options together are refused.
  EXPECT_EQ(Run({"export", "--format", "ics", "--round", "15m"}).code, 2);
  Outcome bad = Run({"log", "--round", "15"});
  EXPECT_EQ(bad.code, 2);
  // A bare number has no unit, and the message lists the forms instead of guessing minutes. The
  // word off is allowed as well.
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "torvex: --round: expected a length such as 15m, 1h, 1h30m or 16h, not \"15\"; or off");
  // Rounding belongs to the output. After all these runs the file must be the same to the byte.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), before);

  // The rounding of the settings file; --round off on the command line wins.
  const std::string conf = tmp.path() + "/conf";
  env.xdg_config_home = conf.c_str();
  testing::MakeDir(conf, 0700);
  testing::MakeDir(conf + "/torvex", 0700);
  WriteFile(conf + "/torvex/config", "round = 1h up\n");
  // The 46 characters take in the whole note, its line feed and the first three of the header: the
  // note stands directly above the table.
  EXPECT_EQ(Run({"log"}).out.substr(0, 46), "Times: each timer's time rounded to 1h up.\n#  ");
  // With off there is no note at all, and the table begins at once.
  EXPECT_EQ(Run({"log", "--round", "off"}).out.substr(0, 6), "#  Dat");
}

TEST_F(AppTest, AStatusLineReadsOnlyTheNewestFilesWithoutTheLock) {
  // Tuesday 2026-12-22 10:00 in Berlin; the week began on Monday the 21st.
  WriteData("2025-06.data", "inc 20250602T080000Z - 20250602T090000Z # old\n");
  WriteData("2026-11.data", "inc 20261130T080000Z - 20261130T090000Z # november\n");
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T093000Z # monday\n"
            "inc 20261222T070000Z - 20261222T073000Z # early\n"
            "inc 20261222T080000Z # client-a dev\n");
  // Forgets the calls made while the files were written, so that what is looked at below comes
  // from the status command alone.
  fs.Reset();
  // All placeholders in one line, and doubled braces, which stand for a single brace in the
  // output.
  Outcome line = Run({"status", "--format",
                      "[{tags} since {start}, {elapsed}; {today} today, "
                      "{week} this week, #{number}] {{x}}"});
  EXPECT_EQ(line.code, 0) << line.err;
  EXPECT_EQ(line.err, "");
  // Since 09:00 is 1:00; with the half hour of early, today comes to 1:30, and with Monday's 1:30
  // the week comes to 3:00. The timer of November lies before the week and is not counted.
  EXPECT_EQ(line.out, "[client-a dev since 09:00, 1:00; 1:30 today, 3:00 this week, #1] {x}\n");
  // A status line may be asked for every few seconds, so it must not wait for a lock, and it must
  // leave files alone that cannot matter, here that of June 2025. The recorded calls show both.
  for (const auto& call : fs.calls()) {
    EXPECT_NE(call.op, "lock") << fs.CallLog();
    EXPECT_EQ(call.path.find("2025-06"), std::string::npos) << call.op << " " << call.path;
  }
  Outcome json = Run({"status", "--format", "json"});
  EXPECT_EQ(json.code, 0);
  // One line of JSON with fixed keys. The text is short, for the line itself, and the details are
  // in the tooltip; the class tells whether a timer runs.
  EXPECT_EQ(json.out,
            "{\"text\":\"1:00 client-a dev\",\"tooltip\":\"Timer 1 with tags client-a dev since "
            "2026-12-22 09:00. Today 1:30, this week 3:00.\",\"class\":\"running\",\"alt\":"
            "\"running\"}\n");

  // Stopped: the line prints nothing and gives 1; json says stopped.
  ASSERT_EQ(Run({"stop"}).code, 0);
  Outcome none = Run({"status", "--format", "{tags}"});
  // 1 means that no timer runs, which a script can ask for without reading the output. It is not a
  // failure, so nothing is printed on either stream.
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  Outcome stopped = Run({"status", "--format", "json"});
  // The JSON form prints an object in this case too, with an empty text, so whoever reads it
  // always gets something to parse. The exit code is 1 as for the plain form.
  EXPECT_EQ(stopped.code, 1);
  EXPECT_EQ(stopped.out,
            "{\"text\":\"\",\"tooltip\":\"No timer is running. Today 1:30, this week 3:00.\","
            "\"class\":\"stopped\",\"alt\":\"stopped\"}\n");
  // An unknown placeholder is refused and not printed as it stands, and the message lists those
  // that exist.
  Outcome bad = Run({"status", "--format", "{elapsed} {project}"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "torvex: --format: there is no placeholder {project}; the placeholders are {tags}, "
            "{start}, {elapsed}, {today}, {week} and {number}");
  // A timer that runs on from an older month file than the week's is found.
  WriteFile(dir + "/data/2026-12.data", "");
  // The current month is empty now and the only timer began in November, before the week. To find
  // it, status has to go further back than the totals need.
  WriteFile(dir + "/data/2026-11.data", "inc 20261130T080000Z # long\n");
  Outcome older = Run({"status", "--format", "{tags} {elapsed}"});
  EXPECT_EQ(older.code, 0);
  // From 30 November 09:00 to 22 December 10:00 are 22 days and one hour, 529 hours. Hours are not
  // turned into days.
  EXPECT_EQ(older.out, "long 529:00\n");
  // No data directory: nothing runs.
  env.torvex_dir = "/nonexistent-torvex";
  // A directory that does not exist counts as no timer running and not as an error, so a status
  // line can be set up before the first start.
  EXPECT_EQ(Run({"status", "--format", "json"}).code, 1);
}

TEST_F(AppTest, AddPutsAFinishedTimerAtItsPlaceInTime) {
  // Tuesday 2026-12-22 10:00 in Berlin.
  WriteData("2026-11.data",
            "inc 20261130T080000Z - 20261130T090000Z # nov-a\n"
            "inc 20261130T110000Z - 20261130T120000Z # nov-b\n");
  WriteData("2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # mon\n"
            "inc 20261222T080000Z # running\n");
  // Both files are remembered, because the refused commands must leave each of them alone, and
  // because the first backup is compared with the November content later.
  const std::string nov = ReadFileOrDie(dir + "/data/2026-11.data");
  const std::string dec = ReadFileOrDie(dir + "/data/2026-12.data");
  // Refused, changing nothing: an end not after the start, an end in the
  // future, an overlap (a running timer up to now), without FROM..TO.
  struct Bad {
    // The complete command line, since the span can be given as one word, as a day and a span, or
    // with --from and --to.
    std::vector<std::string> args;
    std::string err;
  };
  // It is 10:00 and timer 1 runs since 09:00, so it fills the time up to now: 9:30..9:45 overlaps
  // it, and 9:30..11:00 fails before that because its end lies ahead. Each text names what is in
  // the way and the command or option that helps.
  const Bad bad[] = {
      {{"add", "yesterday", "11:00..10:00"},
       "torvex: the end 2026-12-21 10:00 is not after the start 2026-12-21 11:00; nothing was "
       "changed\n"},
      {{"add", "9:30..11:00"},
       "torvex: the end 2026-12-22 11:00 lies in the future (it is 2026-12-22 10:00 now); "
       "nothing was changed\nTo record a timer that runs on, use torvex start --at TIME.\n"},
      {{"add", "9:30..9:45", "x"},
       "torvex: 2026-12-22 09:30 - 2026-12-22 09:45 overlaps timer 1  2026-12-22 09:00 - "
       "running  1:00  running; nothing was changed\nTo add it all the same, give "
       "--allow-overlap; to change timer 1, use torvex edit 1.\n"},
      {{"add", "--from", "mon", "9:30", "--to", "mon", "10:30"},
       "torvex: 2026-12-21 09:30 - 2026-12-21 10:30 overlaps timer 2  2026-12-21 09:00 - 10:00  "
       "1:00  mon; nothing was changed\nTo add it all the same, give --allow-overlap; to change "
       "timer 2, use torvex edit 2.\n"},
      {{"add", "call"},
       "torvex: add needs FROM..TO, such as 9:00..10:30, or --from TIME --to TIME\n"
       "usage: torvex add FROM..TO [TAG...] | --from TIME --to TIME [TAG...] [--allow-overlap]\n"
       "Run \"torvex help add\" for more.\n"},
  };
  for (const Bad& b : bad) {
    Outcome o = Run(b.args);
    EXPECT_EQ(o.code, 2) << b.args[1];
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, b.err);
  }
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-11.data"), nov);
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), dec);

  // Into the file of its start's month, before the line that starts after
  // it: the older timers move up one number, and the file is backed up.
  Outcome mid = Run({"add", "2026-11-30", "10:00..11:30", "call", "client-a"});
  // The new timer starts at 09:00Z on 30 November, after nov-a and before nov-b, so its line goes
  // between the two.
  EXPECT_EQ(mid.code, 0) << mid.err;
  // Of the four timers three start later, so the new one is number 4 and nov-a moves from 4 to 5.
  // The numbers below stay as they are.
  EXPECT_EQ(mid.out,
            "Added timer 4  2026-11-30 10:00 - 11:30  1:30  call client-a\n"
            "Older timers move up one number: the timer that was 4 is now 5.\n"
            "The file's previous content is in " +
                dir + "/data-backups/2026-11.data.\n");
  // Only the new line is in the form torvex writes, with its dashed tag in quotes. The lines
  // around it keep the form they had, without quotes.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-11.data"),
            "inc 20261130T080000Z - 20261130T090000Z # nov-a\n"
            "inc 20261130T090000Z - 20261130T103000Z # call \"client-a\"\n"
            "inc 20261130T110000Z - 20261130T120000Z # nov-b\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data-backups/2026-11.data"), nov);
  // A timer in November concerns the November file alone.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), dec);
  // torvex-cui numbers it the same.
  EXPECT_EQ(RunCui({"ls"}).out,
            "@5: inc 20261130T080000Z - 20261130T090000Z # \"nov-a\"\n"
            "@4: inc 20261130T090000Z - 20261130T103000Z # call \"client-a\"\n"
            "@3: inc 20261130T110000Z - 20261130T120000Z # \"nov-b\"\n"
            "@2: inc 20261221T080000Z - 20261221T090000Z # mon\n"
            "@1: inc 20261222T080000Z # running\n");

  // An overlap, with leave.
  Outcome end = Run({"add", "yesterday", "9:30..10:30", "--allow-overlap"});
  EXPECT_EQ(end.code, 0) << end.err;
  // It starts at 09:30, after the Monday timer at 09:00 and before the running one, so it is
  // number 2 and the older one becomes 3. Without tags, the line simply ends after the length.
  EXPECT_EQ(end.out,
            "Added timer 2  2026-12-21 09:30 - 10:30  1:00\n"
            "Older timers move up one number: the timer that was 2 is now 3.\n"
            "The file's previous content is in " +
                dir + "/data-backups/2026-12.data.\n");
  // The new line has no mark for tags, as it has none. The file stays in the order of the starts,
  // although the two Monday timers overlap.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261221T080000Z - 20261221T090000Z # mon\n"
            "inc 20261221T083000Z - 20261221T093000Z\n"
            "inc 20261222T080000Z # running\n");
  // The newest: appended after the last line.
  WriteFile(dir + "/data/2026-12.data",
            "inc 20261221T080000Z - 20261221T090000Z # mon\n"
            "inc 20261221T083000Z - 20261221T093000Z\n"
            "inc 20261222T070000Z - 20261222T073000Z # early\n");
  // 08:45 local is later than every start in the file, and the timer before it ended at 08:30. So
  // there is neither a line to move nor an overlap.
  Outcome last = Run({"add", "8:45..9:15", "now"});
  EXPECT_EQ(last.code, 0) << last.err;
  // No backup is mentioned, unlike above: a line added at the end replaces nothing that was there.
  EXPECT_EQ(last.out,
            "Added timer 1  2026-12-22 08:45 - 09:15  0:30  now\n"
            "Older timers move up one number: the timer that was 1 is now 2.\n");
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"),
            "inc 20261221T080000Z - 20261221T090000Z # mon\n"
            "inc 20261221T083000Z - 20261221T093000Z\n"
            "inc 20261222T070000Z - 20261222T073000Z # early\n"
            "inc 20261222T074500Z - 20261222T081500Z # now\n");
  // Into a month that has no file yet.
  Outcome oct = Run({"add", "2026-10-05T09:00:00+02:00..2026-10-05T10:00:00+02:00", "old"});
  EXPECT_EQ(oct.code, 0) << oct.err;
  // The file is created for the month of the start. The offset given is +02:00, so 09:00 is
  // 07:00Z.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-10.data"),
            "inc 20261005T070000Z - 20261005T080000Z # old\n");
  // Three timers in November and four in December are newer, which makes this one number 8.
  EXPECT_EQ(oct.out.substr(0, oct.out.find('\n')),
            "Added timer 8  2026-10-05 09:00 - 10:00  1:00  old");
}

TEST_F(AppTest, CheckReportsWhatMakesDataUnsafe) {
  // Without a directory there is nothing wrong, only nothing to look at. The text says which path
  // was tried, in case it is the wrong one.
  EXPECT_EQ(Run({"check"}).out, "No data directory at " + dir +
                                    "/data/ yet: nothing to check. The first torvex start "
                                    "creates it.\n");
  // Three timers: one ends an hour before it starts, and the last lies within the one above it.
  WriteData("2026-11.data",
            "inc 20261130T080000Z - 20261130T070000Z # backwards\n"
            "inc 20261130T090000Z - 20261130T110000Z # x\n"
            "inc 20261130T100000Z - 20261130T103000Z # inside\n");
  // The second stamp has a letter in its day. Reading of this file stops there, so the finished
  // timer on the third line is not loaded, and the first one, without an end, is the newest read
  // from December.
  WriteData("2026-12.data",
            "inc 20261201T080000Z # forgotten\n"
            "inc 2026120XT080000Z # broken\n"
            "inc 20261202T080000Z - 20261202T090000Z # hidden\n");
  // Later than the current month, both by the name of the file and by the start of its timer; each
  // of these is a problem of its own.
  WriteData("2027-02.data", "inc 20270201T080000Z - 20270201T090000Z # future\n");
  // Sorts behind all month files, so its running timer is number 1 and the forgotten one of
  // December is number 3.
  WriteData("zz-notes.data", "inc 20261222T080000Z # last\n");
  // A directory with a name like that of a data file. It can be listed but not read, and must not
  // end the check.
  testing::MakeDir(dir + "/data/sub.data");
  Outcome check = Run({"check"});
  EXPECT_EQ(check.code, 1) << check.err;
  const std::string d = dir + "/data/";
  // The complete output, so the order of the messages counts too. Six timers were loaded: three
  // from November, one from December and one from each of the two files after them. From 1
  // December 09:00 to the 22nd 10:00 are 505:00. The last line adds the kinds up to 9.
  EXPECT_EQ(check.out,
            d +
                "2026-12.data line 2: parsing stamp \"2026120XT080000Z\": not of the form "
                "YYYYMMDDTHHMMSSZ: \"inc 2026120XT080000Z # broken\"; both tools skip it and the "
                "1 line after it\n"
                "read " +
                d + "sub.data: is a directory\n" + d +
                "2027-02.data is named for a month after the current one: its timers are numbered "
                "as the newest, and a new timer goes into 2026-12.data before them\n"
                "timer 3 has been running for 505:00 since 2026-12-01 09:00; if it was left "
                "running, stop it with torvex stop --at TIME\n" +
                d +
                "zz-notes.data sorts after the month files: its timers are numbered as the "
                "newest, and start and stop act on them\n"
                "timer 6 ends before it starts: 2026-11-30 09:00 to 2026-11-30 08:00 (" +
                d +
                "2026-11.data line 1)\n"
                "timer 2 starts 2027-02-01 09:00, after the current month (" +
                d +
                "2027-02.data line 1)\n"
                "timers 3 and 1 are all running; stop and start act on timer 1 only, so the "
                "others run on until edited (torvex edit N --end TIME)\n"
                "timers 5 and 4 overlap by 0:30, from 2026-11-30 11:00\n"
                "9 problems (1 malformed line, 1 unreadable file, 1 month file named for a later "
                "month, 1 timer longer than 16 hours, 1 file after the month files, 1 end before "
                "start, 1 timer after the current month, more than one running timer, 1 overlap) "
                "in " +
                dir + ": 6 timers in 5 files.\n");

  // A writer warns once of each file, and refuses to change what the
  // lines left unread may hold.
  Outcome start = Run({"start", "new"});
  // start refuses too, though it only adds a timer: it stops the newest one first, and which one
  // that is cannot be known while lines are missing.
  EXPECT_EQ(start.code, 2);
  EXPECT_EQ(start.out, "");
  EXPECT_EQ(
      start.err,
      "torvex: warning: " + d +
          "2026-12.data: line 2: parsing stamp \"2026120XT080000Z\": "
          "not of the form YYYYMMDDTHHMMSSZ; the lines after it are left out (see torvex "
          "check)\n"
          "torvex: warning: read " +
          d +
          "sub.data: is a directory\n"
          "torvex: " +
          d +
          "2026-12.data: line 2: parsing stamp \"2026120XT080000Z\": "
          "not of the form YYYYMMDDTHHMMSSZ; the lines after it are not read and may hold "
          "newer timers than the ones shown, so nothing was changed\n"
          "Mend that line with an editor (torvex check shows it and what is wrong with it), or "
          "put back the file's backup " +
          dir +
          "/data-backups/2026-12.data if it is older than the mistake; then run the "
          "command again.\n");
  // A reader warns only of what did not load.
  Outcome log = Run({"log", "all"});
  EXPECT_EQ(log.code, 0);
  // log shows what it could load and names the two places it could not read. The other findings of
  // check are left out, as they do not change what was read.
  EXPECT_EQ(log.err,
            "torvex: warning: " + d +
                "2026-12.data: line 2: parsing stamp \"2026120XT080000Z\": "
                "not of the form YYYYMMDDTHHMMSSZ; the lines after it are left out (see torvex "
                "check)\n"
                "torvex: warning: read " +
                d + "sub.data: is a directory\n");

  // Mended, the directory checks clean.
  WriteData("2026-11.data", "inc 20261130T090000Z - 20261130T110000Z # x\n");
  WriteData("2026-12.data", "inc 20261201T080000Z - 20261201T090000Z # a\n");
  // The two files and the directory are taken away, so that no file is left that sorts behind the
  // current month.
  ASSERT_EQ(std::remove((d + "2027-02.data").c_str()), 0);
  ASSERT_EQ(std::remove((d + "zz-notes.data").c_str()), 0);
  ASSERT_EQ(rmdir((d + "sub.data").c_str()), 0);
  // What a killed rewrite left behind is no data file for check either.
  WriteData(".2026-12.data.torvex-tmp", "inc 20261201T083000Z - 20261201T084500Z # half\n");
  // Like the temporary file above it holds a line that would count as a timer. The two files and
  // two timers in the result show that neither was read.
  WriteData("undo.data", "inc 20261201T083000Z - 20261201T084500Z # undone\n");
  Outcome clean = Run({"check"});
  // With nothing to report the code is 0, so a script can tell a healthy directory from one with
  // problems by the code alone.
  EXPECT_EQ(clean.code, 0);
  EXPECT_EQ(clean.out, "No problems in " + dir + ": 2 timers in 2 files.\n");
}

// When a whole file is missing, all numbers shift: without December the timer of November would be
// number 1. A command that changes something would then act on the wrong timer.
TEST_F(AppTest, AFileThatCannotBeReadStopsWhatWouldActOnMissingTimers) {
  WriteData("2026-11.data", "inc 20261130T080000Z - 20261130T090000Z # a\n");
  WriteData("2026-12.data", "inc 20261222T080000Z # running\n");
  // The failure has to last through every run below, the five commands and the status after them;
  // the 0 at the end asks for that.
  fs.FailOp("readfile", "2026-12.data", EACCES, 0);
  const std::string unreadable = "read " + dir + "/data/2026-12.data: permission denied";
  const std::string warning =
      "torvex: warning: " + unreadable + "; its timers are left out (see torvex check)\n";
  // The tag a on timer 1 is a special case. The November timer has it already, so the command
  // would find nothing to change, and it must still fail, because the timer it found is not the
  // real timer 1.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stop"}, {"continue"}, {"tag", "2", "x"}, {"tag", "1", "a"}, {"delete", "2"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 2) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    // First the warning that readers give as well, then the refusal with the same reason. Both
    // name the file and the cause.
    EXPECT_EQ(o.err, warning + "torvex: " + unreadable +
                         "; timers may be missing, so nothing was changed\n"
                         "Run \"torvex check\" to see what cannot be read, mend it, then run "
                         "the command again.\n")
        << args[0];
  }
  // A reader shows what it could read, after the warning.
  Outcome status = Run({"status"});
  // Reading with gaps does no harm as long as the gap is mentioned, so status succeeds where the
  // writers fail.
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.err, warning);
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-11.data"),
            "inc 20261130T080000Z - 20261130T090000Z # a\n");
}

TEST_F(AppTest, ALineThatStopsLoadingStopsChangesToTheTimersItMayHide) {
  // A mistyped stamp in the current month file hides the running timer
  // after it: timer 1 as loaded is an older one.
  const std::string nov = "inc 20261130T080000Z - 20261130T090000Z # nov\n";
  // The stamp in the second line lacks one digit of its time. The running timer behind it is then
  // not loaded, and the first line seems to be the newest timer.
  const std::string dec =
      "inc 20261221T080000Z - 20261221T090000Z # a\n"
      "inc 20261222T08000Z - 20261222T083000Z # typo\n"
      "inc 20261222T084000Z # running\n";
  WriteData("2026-11.data", nov);
  WriteData("2026-12.data", dec);
  const std::string d = dir + "/data/";
  // The message for all the commands, word for word. It names the line and the stamp, says what
  // could be hidden behind it, and offers two ways to mend it.
  const std::string refusal =
      "torvex: " + d +
      "2026-12.data: line 2: parsing stamp \"20261222T08000Z\": not of the form "
      "YYYYMMDDTHHMMSSZ; the lines after it are not read and may hold newer timers than the "
      "ones shown, so nothing was changed\n"
      "Mend that line with an editor (torvex check shows it and what is wrong with it), or put "
      "back the file's backup " +
      dir +
      "/data-backups/2026-12.data if it is older than the mistake; then run the command "
      "again.\n";
  // Also the commands that aim at timer 2 or at a number that does not exist are here: with timers
  // missing at the newest end no number can be relied on, not even to say that it is wrong.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stop"},
           {"start", "x"},
           {"continue"},
           {"continue", "2"},
           {"tag", "1", "foo"},
           {"tag", "1", "a"},  // would change nothing, and still names the wrong timer
           {"untag", "2", "nov"},
           {"edit", "1", "--end", "10:00"},
           {"delete", "2"},
           {"tag", "9", "x"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 2) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    // Looked for within standard error, since the warning about the same line is printed before
    // it.
    EXPECT_NE(o.err.find(refusal), std::string::npos) << args[0] << ": " << o.err;
  }
  EXPECT_EQ(ReadFileOrDie(d + "2026-12.data"), dec);
  EXPECT_EQ(ReadFileOrDie(d + "2026-11.data"), nov);
  // Not even a backup may have been made: the refusal comes before the first step of a change.
  EXPECT_FALSE(fs.Stat(dir + "/data-backups/2026-12.data").ok());

  // A reader does not call what it could not read "no timer running".
  Outcome status = Run({"status"});
  EXPECT_EQ(status.code, 0);
  // The running timer is hidden, so the plain statement that none runs would be false. status
  // speaks only of the timers it has read and names the line that stopped it.
  EXPECT_EQ(status.out.find("No timer is running"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("None of the timers read is running; the newest one read (with tags "
                            "a) ended 2026-12-21 10:00.\n" +
                            d +
                            "2026-12.data: line 2: parsing stamp \"20261222T08000Z\": not of "
                            "the form YYYYMMDDTHHMMSSZ; the lines after it were not read and may "
                            "hold a newer timer that runs (see torvex check).\n"),
            std::string::npos)
      << status.out;

  // torvex-cui keeps its own ways.
  Outcome cui = RunCui({"ls"});
  EXPECT_EQ(cui.code, 0);

  // A line that stops an older file's loading hides no newer timer: the
  // newest timers can still be changed.
  WriteData("2026-12.data", "inc 20261221T080000Z - 20261221T090000Z # a\n");
  // The letter O stands in place of the zero in the day. It is in the November file this time,
  // behind which December has been read completely.
  WriteData("2026-11.data", nov + "inc 2026113OT100000Z - 20261130T110000Z # hidden\n");
  Outcome tag = Run({"tag", "1", "b"});
  EXPECT_EQ(tag.code, 0) << tag.err;
  // Timer 2 is in the file with the bad line. The hidden timer comes after it there and would be
  // timer 2 itself, so the command is refused, while timer 1 in December is certain.
  EXPECT_EQ(Run({"tag", "2", "b"}).code, 2);
  Outcome quiet = Run({"status"});
  // Nothing newer can be hidden behind the bad line, because a complete file comes after it. So
  // status may say that no timer is running.
  EXPECT_NE(quiet.out.find("No timer is running."), std::string::npos) << quiet.out;
}

TEST_F(AppTest, UsageErrorsSuggestAndHelpGoesToStandardOutput) {
  // One command line and the complete standard error for it; standard output has to be empty in
  // every case.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Suggestions are made for commands, options and the topic of help. The word st begins status,
  // start and stop, so none of them is suggested, and frobnicate is close to nothing.
  const Case cases[] = {
      {{"strat"},
       "torvex: unknown command \"strat\"\n"
       "Did you mean \"start\"? Run \"torvex help\" for the list of commands.\n"},
      {{"stpo"},
       "torvex: unknown command \"stpo\"\nDid you mean \"stop\"? Run \"torvex help\" "
       "for the list of commands.\n"},
      {{"del", "1"},
       "torvex: unknown command \"del\"\nDid you mean \"delete\"? Run \"torvex "
       "help\" for the list of commands.\n"},
      {{"frobnicate"},
       "torvex: unknown command \"frobnicate\"\nRun \"torvex help\" for the list of commands.\n"},
      {{"--verison"},
       "torvex: unknown option \"--verison\"\nDid you mean \"--version\"? Run "
       "\"torvex help\" for the commands and options.\n"},
      {{"log", "--tga", "x"},
       "torvex: unknown option \"--tga\" for torvex log\nDid you mean \"--tag\"? Run \"torvex "
       "help log\" for its options.\n"},
      {{"status", "now"},
       "torvex: status takes no arguments\nusage: torvex status [--format FORMAT|json] "
       "[--no-wait]\nRun "
       "\"torvex help status\" for "
       "more.\n"},
      {{"help", "strat"},
       "torvex: there is no command \"strat\"\nDid you mean \"start\"? Run "
       "\"torvex help\" for the list of commands.\n"},
      {{"---"},
       "torvex: unknown option \"---\"\nRun \"torvex help\" for the commands and options.\n"},
      {{"--", "strat"},
       "torvex: unknown command \"strat\"\n"
       "Did you mean \"start\"? Run \"torvex help\" for the list of commands.\n"},
      // A beginning that one command has wins over a closer typo.
      {{"stat"},
       "torvex: unknown command \"stat\"\n"
       "Did you mean \"status\"? Run \"torvex help\" for the list of commands.\n"},
      {{"stp"},
       "torvex: unknown command \"stp\"\n"
       "Did you mean \"stop\"? Run \"torvex help\" for the list of commands.\n"},
      {{"st"}, "torvex: unknown command \"st\"\nRun \"torvex help\" for the list of commands.\n"},
      {{"exp"},
       "torvex: unknown command \"exp\"\n"
       "Did you mean \"export\"? Run \"torvex help\" for the list of commands.\n"},
      {{"log", "--color=sometimes"},
       "torvex: --color takes auto, always or never, not "
       "\"sometimes\"\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.args[0];
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }

  // -- ends the options before the command.
  Outcome dashes = Run({"--", "status"});
  EXPECT_EQ(dashes.code, 0) << dashes.err;
  // Both runs happen at the same instant on the same missing directory, so the outputs can be
  // compared directly.
  EXPECT_EQ(dashes.out, Run({"status"}).out);

  Outcome version = Run({"--version"});
  EXPECT_EQ(version.code, 0);
  // The version is a string literal from the build, which the compiler joins to the words on
  // either side. The test needs no change for a new version.
  EXPECT_EQ(version.out, "torvex " TORVEX_VERSION "\n");

  Outcome help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out, Run({"help"}).out);
  // The help names the directory in use and where the setting came from, which answers the
  // question why the timers are not where they are expected.
  EXPECT_NE(help.out.find("Data directory: " + dir + " (from TORVEX_DIR)\n"), std::string::npos)
      << help.out;
  // Each command in the list has to stand in the overview and to have a help text of its own,
  // which must be the same by either way of asking for it.
  for (const char* name :
       {"status", "start", "stop", "continue", "tag", "untag", "log", "edit", "delete", "check"}) {
    EXPECT_NE(help.out.find(std::string("  torvex ") + name), std::string::npos) << name;
    Outcome one = Run({name, "--help"});
    EXPECT_EQ(one.code, 0) << name;
    EXPECT_EQ(one.out.rfind(std::string("usage: torvex ") + name, 0), 0u) << one.out;
    EXPECT_EQ(one.out, Run({"help", name}).out);
  }
  // Compared up to the bracket only; behind it the text goes on with the path, which is different
  // in every run.
  const std::string start_help =
      "usage: torvex start [TAG...] [--at TIME] [--force]\n\n"
      "Stops the running timer (at the same instant), starts a new one with the tags,\n"
      "says both. Creates the data directory (";
  EXPECT_EQ(Run({"start", "--help"}).out.substr(0, start_help.size()), start_help);
  // --help answers without touching the data directory.
  EXPECT_FALSE(fs.Stat(dir).ok());
}

TEST_F(AppTest, TheDataDirectoryComesFromTorvexDirElseHome) {
  // A real directory in this test, other than the home of the fixture, because the last part of it
  // creates the data directory there.
  const std::string home = tmp.path() + "/home";
  testing::MakeDir(home);
  env.home = home.c_str();
  // A setting that is missing and one that is empty must both lead to the home directory. The cast
  // gives the two elements the same type, without which the compiler could not work out the type
  // of the list.
  for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
    env.torvex_dir = setting;
    Outcome o = Run({"status"});
    EXPECT_EQ(o.out.substr(o.out.find("Data directory")), "Data directory: " + home + "/.torvex\n");
    EXPECT_NE(Run({"help"}).out.find("Data directory: " + home + "/.torvex ($HOME/.torvex/)"),
              std::string::npos);
  }
  // The setting is still the empty one from the loop, so the directory is created below home,
  // closed to others as any first start makes it.
  EXPECT_EQ(Run({"start"}).code, 0);
  EXPECT_EQ(testing::FileMode(home + "/.torvex"), 0700u);
  // The data directory holds the file of the current month and nothing besides.
  EXPECT_EQ(testing::ListFiles(home + "/.torvex/data"), std::vector<std::string>{"2026-12.data"});

  // A HOME written with a trailing slash names the same directory.
  const std::string slashed = home + "/";
  // The string is a local of its own, since env keeps only the pointer. Joined without care, the
  // path would show two slashes.
  env.home = slashed.c_str();
  EXPECT_EQ(Run({"status"}).out.substr(Run({"status"}).out.find("Data directory")),
            "Data directory: " + home + "/.torvex\n");

  // A first start names the directory that is missing above the data directory.
  const std::string deep = tmp.path() + "/missing/tv";
  // Two levels are missing here. start creates the data directory itself but not what lies above
  // it, so a mistyped path does not grow a new tree of directories.
  env.torvex_dir = deep.c_str();
  Outcome orphan = Run({"start"});
  EXPECT_EQ(orphan.code, 2);
  // Names both the directory wanted and the one that is missing above it, which is the one to
  // create.
  EXPECT_EQ(orphan.err, "torvex: cannot create the data directory: " + deep + ": " + tmp.path() +
                            "/missing does not exist; create it first\n");

  // A data directory that is a file holds no timers that could be shown.
  const std::string file = tmp.path() + "/file";
  WriteFile(file, "");
  // The path exists but is a file. The readers warn and do not show an empty list as if all were
  // well.
  env.torvex_dir = file.c_str();
  for (const char* command : {"status", "log", "report"}) {
    EXPECT_EQ(Run({command}).err, "torvex: warning: " + file +
                                      " is not a directory: no timers can be read from it (see "
                                      "torvex check)\n")
        << command;
  }
  // Here the directory is right and the data inside it is a file, so the message has to name the
  // inner path.
  const std::string data_file = tmp.path() + "/data-file";
  testing::MakeDir(data_file);
  WriteFile(data_file + "/data", "");
  env.torvex_dir = data_file.c_str();
  EXPECT_EQ(Run({"export", "--format", "csv"}).err,
            "torvex: warning: " + data_file +
                "/data is not a directory: no timers can be read from it (see torvex check)\n");

  // With neither a setting nor a home there is no place to look in. The command fails before it
  // touches a file and names the variable that would help.
  env.home = nullptr;
  env.torvex_dir = nullptr;
  Outcome none = Run({"status"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err,
            "torvex: no data directory: HOME is not set\n"
            "Set TORVEX_DIR to the directory to keep the timers in.\n");
}

TEST_F(AppTest, ColourOnlyOnATerminalAndNeverWithNoColor) {
  EXPECT_EQ(Run({"start", "a"}).code, 0);
  // The sequence for bold type followed by the beginning of the header: where colours are on, the
  // table starts with exactly this.
  const std::string header = "\x1b[1m#  Date";
  // Both a terminal and its kind are set, which is what colours need when no option asks for them.
  env.out_is_terminal = true;
  env.term = "xterm";
  EXPECT_EQ(Run({"log"}).out.rfind(header, 0), 0u);
  EXPECT_EQ(Run({"log", "--color=never"}).out.find('\x1b'), std::string::npos);
  env.no_color = "1";
  EXPECT_EQ(Run({"log"}).out.find('\x1b'), std::string::npos);
  // The variable wins even over the option that asks for colours always.
  EXPECT_EQ(Run({"log", "--color=always"}).out.find('\x1b'), std::string::npos);
  env.no_color = nullptr;
  env.out_is_terminal = false;
  // A pipe or a file gets no colours on its own.
  EXPECT_EQ(Run({"log"}).out.find('\x1b'), std::string::npos);
  // Here the option decides, as no_color is unset again. It is also accepted in front of the
  // command.
  EXPECT_EQ(Run({"--color=always", "log"}).out.rfind(header, 0), 0u);
}

// Memory that runs out while a command works ends it with a message and
// status 2, never with an abort, and leaves the lock and the files as they were.
TEST_F(AppTest, RunningOutOfMemoryIsAFailureNotAnAbort) {
  WriteData("2026-12.data", "inc 20261222T080000Z\n");
  // A file system on which memory runs out at a fixed point: reading a data file throws what a
  // failed allocation throws. The other calls work as usual, so the command has its lock by then.
  class Exhausted : public FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    // The exception must be caught inside app::Run and turned into a message. If it came through,
    // it would end the test and, in the real program, the process, without a word to the user.
    Status ReadFile(const std::string&, std::string&) override { throw std::bad_alloc(); }
  };
  PosixFileSystem real;
  Exhausted exhausted(real);
  // Two commands that write and one that reads, since they take different locks and come to their
  // files by different ways.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tag", "1", "x"}, {"log", "all"}, {"stop"}}) {
    StringOutput out, err;
    Env e = env;
    // The helper Run takes its file system from env, so the run is written out here with a copy
    // and env stays as it is for the command after the loop.
    e.fs = &exhausted;
    e.out = &out;
    e.err = &err;
    EXPECT_EQ(app::Run(args, e), 2) << args[0];
    EXPECT_EQ(err.text().rfind("torvex: out of memory. ", 0), 0u) << err.text();
  }
  // Two of the three commands wanted to change this file. They failed while reading and so before
  // writing.
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), "inc 20261222T080000Z\n");
  // The lock was let go: the next command runs.
  EXPECT_EQ(Run({"tag", "1", "x"}).code, 0);
  EXPECT_EQ(ReadFileOrDie(dir + "/data/2026-12.data"), "inc 20261222T080000Z # x\n");
}

TEST_F(AppTest, WritersLockExclusiveAndReadersShared) {
  // Gives the readers in the list something to show, and the writers a running timer to work on.
  EXPECT_EQ(Run({"start", "a"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    LockMode mode;
  };
  // The cases work on one directory in order: the edit moves the start to 09:00 before stop ends
  // the timer, continue starts it again, start puts a new one beside it, and delete comes last.
  // Readers share the lock with one another; a writer needs it alone.
  const Case cases[] = {
      {{"status"}, LockMode::kShared},
      {{"log"}, LockMode::kShared},
      {{"check"}, LockMode::kShared},
      {{"tag", "1", "b"}, LockMode::kExclusive},
      {{"untag", "1", "b"}, LockMode::kExclusive},
      {{"edit", "1", "--start", "09:00"}, LockMode::kExclusive},
      {{"stop"}, LockMode::kExclusive},
      {{"continue"}, LockMode::kExclusive},
      {{"start"}, LockMode::kExclusive},
      {{"delete", "1"}, LockMode::kExclusive},
  };
  for (const Case& c : cases) {
    // Forgets the calls of the command before, so that the count and the last call below belong to
    // this one.
    fs.Reset();
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << c.args[0] << ": " << o.err;
    int locks = 0;
    for (const auto& call : fs.calls()) {
      if (call.op != "lock") continue;
      ++locks;
      // The mode is checked at each lock call, so a writer that first took a shared lock to look
      // round would be found out as well.
      EXPECT_EQ(call.lock_mode, c.mode) << c.args[0];
      EXPECT_EQ(call.path, dir) << c.args[0];
    }
    // Exactly one for the whole command. One that let go between reading and writing and locked
    // again could write over a change made in the gap.
    EXPECT_EQ(locks, 1) << c.args[0] << "\n" << fs.CallLog();
    // The unlock is the very last call on the file system: no file is read or written once another
    // command may have the lock.
    EXPECT_EQ(fs.calls().back().op, "unlock") << c.args[0] << "\n" << fs.CallLog();
  }
  fs.Reset();
  // Fails the lock call wherever it is made, as the empty path fits any; such an error is known
  // from network file systems without a lock service.
  fs.FailOp("lock", "", ENOLCK, 0);
  Outcome refused = Run({"start", "b"});
  EXPECT_EQ(refused.code, 2);
  // start does not go on without the lock. It names the directory and the reason given by the
  // system.
  EXPECT_EQ(refused.err, "torvex: lock " + dir + ": no locks available\n");
}

}  // namespace
}  // namespace torvex::app
