// The undo journal read back as written, and after what a crash leaves.
#include "journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing.h"
#include "torvex/file_system.h"

namespace torvex::app {
namespace {

using testing::ReadFileOrDie;
using testing::WriteFile;

JournalEntry Change(std::string command) {
  JournalEntry e;
  e.when = "20261222T090000Z";
  e.command = std::move(command);
  JournalFile f;
  f.name = "2026-12.data";
  f.rewritten = true;
  f.lines.push_back({JournalLine::Kind::kReplace, 3, "inc 20261222T080000Z # a",
                     "inc 20261222T080000Z - 20261222T090000Z # a"});
  f.lines.push_back({JournalLine::Kind::kDelete, 5, "inc 20261222T083000Z # b\t\r", ""});
  f.lines.push_back({JournalLine::Kind::kInsert, 6, "", "inc 20261222T084000Z # c"});
  f.lines.push_back({JournalLine::Kind::kAppend, 0, "", "inc 20261222T090000Z # d"});
  e.files.push_back(f);
  JournalFile g;
  g.name = "odd name %.data";
  g.created = true;
  g.lines.push_back({JournalLine::Kind::kAppend, 0, "", "inc 20261222T090000Z"});
  e.files.push_back(g);
  return e;
}

TEST(JournalTest, ChangesReadBackAsWrittenAndNumbersGoOn) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  Journal j(fs, tmp.path());
  JournalEntry a = Change("torvex stop");
  ASSERT_TRUE(j.Begin(a).ok());
  EXPECT_EQ(a.id, 1);
  ASSERT_TRUE(
      j.Done(1, {{"2026-12.data", 120, 0xdeadbeef12345678ULL}, {"odd name %.data", 22, 7}}).ok());
  {
    // The files of the D line, when it is the newest line of its kind.
    Journal done(fs, tmp.path());
    ASSERT_TRUE(done.Read().ok());
    EXPECT_EQ(done.last_state_id(), 1);
    const std::vector<FileState>& state = done.last_state();
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state[0].name, "2026-12.data");
    EXPECT_EQ(state[0].size, 120);
    EXPECT_EQ(state[0].hash, 0xdeadbeef12345678ULL);
    EXPECT_EQ(state[1].name, "odd name %.data");
    EXPECT_EQ(state[1].size, 22);
  }
  JournalEntry b = Change("torvex tag 1 x");
  ASSERT_TRUE(j.Begin(b).ok());
  ASSERT_TRUE(j.Undone(2, {{"2026-12.data", 99, 5}}).ok());

  Journal again(fs, tmp.path());
  auto read = again.Read();
  ASSERT_TRUE(read.ok()) << read.status().text();
  ASSERT_EQ(read->size(), 2u);
  const JournalEntry& r = (*read)[0];
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(r.when, "20261222T090000Z");
  EXPECT_EQ(r.command, "torvex stop");
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(r.undone);
  ASSERT_EQ(r.files.size(), 2u);
  const JournalEntry want = Change("");
  for (size_t f = 0; f < 2; ++f) {
    EXPECT_EQ(r.files[f].name, want.files[f].name);
    EXPECT_EQ(r.files[f].created, want.files[f].created);
    EXPECT_EQ(r.files[f].rewritten, want.files[f].rewritten);
    ASSERT_EQ(r.files[f].lines.size(), want.files[f].lines.size());
    for (size_t k = 0; k < r.files[f].lines.size(); ++k) {
      const JournalLine& got = r.files[f].lines[k];
      const JournalLine& w = want.files[f].lines[k];
      EXPECT_EQ(got.kind, w.kind) << f << " " << k;
      if (w.kind != JournalLine::Kind::kAppend) {
        EXPECT_EQ(got.line, w.line) << f << " " << k;
      }
      EXPECT_EQ(got.before, w.before) << f << " " << k;
      EXPECT_EQ(got.after, w.after) << f << " " << k;
    }
  }
  EXPECT_FALSE((*read)[1].done);
  EXPECT_TRUE((*read)[1].undone);
  EXPECT_EQ(again.last_state_id(), 2);
  ASSERT_EQ(again.last_state().size(), 1u);
  EXPECT_EQ(again.last_state()[0].size, 99);
  JournalEntry c = Change("torvex start");
  ASSERT_TRUE(again.Begin(c).ok());
  EXPECT_EQ(c.id, 3);
}

TEST(JournalTest, WhatACrashCutShortIsPassedOverAndWrittenAfter) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  Journal j(fs, tmp.path());
  JournalEntry a = Change("torvex stop");
  ASSERT_TRUE(j.Begin(a).ok());
  // A change whose record was cut short: no E line, the last line unended.
  const std::string path = tmp.path() + "/undo-journal";
  WriteFile(path, ReadFileOrDie(path) +
                      "C 2 20261222T090000Z torvex tag 1 x\nF 0 1 2026-12.data\n- r 0 inc 2026");
  Journal again(fs, tmp.path());
  auto read = again.Read();
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  JournalEntry b = Change("torvex edit 1");
  ASSERT_TRUE(again.Begin(b).ok());
  EXPECT_EQ(b.id, 3);  // never 2 again: a record of 2 may lie around
  auto after = Journal(fs, tmp.path()).Read();
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[1].command, "torvex edit 1");
  EXPECT_EQ((*after)[1].files.size(), 2u);
}

// The number Begin gives, and the journal it leaves, when the journal holds
// `bytes`: read whole first (`whole`), or from its end alone, as a command
// that only records a change reads it.
struct Begun {
  int64_t id = 0;
  std::string after;
};
Begun BeginOn(PosixFileSystem& fs, const std::string& dir, const std::string& bytes, bool whole) {
  const std::string path = dir + "/undo-journal";
  WriteFile(path, bytes);
  Journal j(fs, dir);
  if (whole) {
    EXPECT_TRUE(j.Read().ok());
  }
  JournalEntry e = Change("torvex start x");
  EXPECT_TRUE(j.Begin(e).ok());
  return {e.id, ReadFileOrDie(path)};
}

// The journal cut at `k`, as a crash leaves it: the next number and the
// journal after it are the same found from the end as from every line.
void ExpectTheSameNextChange(PosixFileSystem& fs, const std::string& dir, const std::string& cut,
                             const std::string& where) {
  const Begun whole = BeginOn(fs, dir, cut, true);
  const Begun end = BeginOn(fs, dir, cut, false);
  EXPECT_EQ(end.id, whole.id) << where;
  EXPECT_EQ(end.after, whole.after) << where;
}

// Three changes, the third undone; the second's line of files as given.
std::string History(PosixFileSystem& fs, const std::string& dir,
                    const std::vector<FileState>& second) {
  Journal j(fs, dir);
  for (int k = 1; k <= 3; ++k) {
    JournalEntry e = Change("torvex tag 1 t" + std::to_string(k));
    EXPECT_TRUE(j.Begin(e).ok());
    EXPECT_TRUE(
        j.Done(e.id, k == 2 ? second : std::vector<FileState>{{"2026-12.data", k, 7}}).ok());
  }
  EXPECT_TRUE(j.Undone(3, {{"2026-12.data", 9, 8}}).ok());
  return ReadFileOrDie(dir + "/undo-journal");
}

TEST(JournalTest, TheNextNumberFoundFromTheEndIsTheOneTheWholeJournalGivesWhereverACrashCutIt) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  const std::string history = History(fs, tmp.path(), {{"2026-11.data", 4, 0}});
  for (size_t k = 0; k <= history.size(); ++k) {
    const std::string cut = history.substr(0, k);
    ExpectTheSameNextChange(fs, tmp.path(), cut, "cut at " + std::to_string(k));
    if (k % 11 != 0) continue;
    // The change begun after it cut short too, at places of its own.
    const std::string after = BeginOn(fs, tmp.path(), cut, true).after;
    for (const size_t more : {size_t{1}, size_t{3}, size_t{9}, size_t{40}}) {
      ExpectTheSameNextChange(
          fs, tmp.path(), after.substr(0, after.size() - more),
          "cut at " + std::to_string(k) + ", then " + std::to_string(more) + " before the end");
    }
  }
  EXPECT_EQ(BeginOn(fs, tmp.path(), history, false).id, 4);
}

TEST(JournalTest, TheEndOfAJournalIsReadBackAsFarAsItsNewestChangeWholeTakes) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  // A line of files longer than the first look at the end takes in.
  std::vector<FileState> many;
  for (int i = 0; i < 5000; ++i) many.push_back({"f" + std::to_string(100000 + i), i, 0});
  const std::string history = History(fs, tmp.path(), many);
  const size_t long_line = history.find("\nD 2 ") + 1;
  const size_t after_it = history.find('\n', long_line) + 1;
  ASSERT_GT(after_it - long_line, size_t{64} << 10);
  for (const size_t k : {long_line - 1, long_line + 3, long_line + 40000, after_it - 1, after_it,
                         after_it + 2, after_it + 30, history.size() - 5, history.size()}) {
    ExpectTheSameNextChange(fs, tmp.path(), history.substr(0, k), "cut at " + std::to_string(k));
  }
}

TEST(JournalTest, AJournalLargerThanAFileReadWholeTakesChanges) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  const std::string path = tmp.path() + "/undo-journal";
  // Years of changes (here a hole that reads as one line of zero bytes)
  // before the newest.
  WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), kMaxReadSize + 1), 0);
  {
    auto f = fs.Open(path, OpenMode::kAppendCreate, 0600);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(fs.WriteAll(*f, "\nC 41 20261222T090000Z torvex stop\nE 41\nD 41 a 1 0\n").ok());
    ASSERT_TRUE(fs.Close(*f).ok());
  }
  Journal j(fs, tmp.path());
  JournalEntry e = Change("torvex start");
  ASSERT_TRUE(j.Begin(e).ok());
  EXPECT_EQ(e.id, 42);
}

TEST(JournalTest, AJournalThatIsNotThereHoldsNothing) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  auto read = Journal(fs, tmp.path()).Read();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

}  // namespace
}  // namespace torvex::app
