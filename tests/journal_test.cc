// The undo journal read back as written, and after what a crash leaves.
#include "journal.h"

#include <gtest/gtest.h>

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
  ASSERT_EQ(r.state.size(), 2u);
  EXPECT_EQ(r.state[0].name, "2026-12.data");
  EXPECT_EQ(r.state[0].size, 120);
  EXPECT_EQ(r.state[0].hash, 0xdeadbeef12345678ULL);
  EXPECT_EQ(r.state[1].name, "odd name %.data");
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

TEST(JournalTest, AJournalThatIsNotThereHoldsNothing) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  auto read = Journal(fs, tmp.path()).Read();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

}  // namespace
}  // namespace torvex::app
