// The undo journal read back as written, and after what a crash leaves.
#include "journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing.h"
#include "torvex/file_system.h"
#include "torvex/torvex.h"
#include "undo.h"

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

// A journal of years of changes (here a hole that reads as one line of zero
// bytes), larger than a file read whole may be, before its newest change.
void WriteJournalPastAFileReadWhole(FileSystem& fs, const std::string& path) {
  WriteFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), kMaxReadSize + 1), 0);
  auto f = fs.Open(path, OpenMode::kAppendCreate, 0600);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(fs.WriteAll(*f, "\nC 41 20261222T090000Z torvex stop\nE 41\nD 41 a 1 0\n").ok());
  ASSERT_TRUE(fs.Close(*f).ok());
}

TEST(JournalTest, AJournalLargerThanAFileReadWholeTakesChanges) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  const std::string path = tmp.path() + "/undo-journal";
  ASSERT_NO_FATAL_FAILURE(WriteJournalPastAFileReadWhole(fs, path));
  Journal j(fs, tmp.path());
  JournalEntry e = Change("torvex start");
  ASSERT_TRUE(j.Begin(e).ok());
  EXPECT_EQ(e.id, 42);
}

// Flushes nothing: the tests below write journals by the thousand.
class NoFlush final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  Status Sync(const File&) override { return Status::Ok(); }
  Status SyncDir(const std::string&) override { return Status::Ok(); }
};

// A change of one line.
JournalEntry OneLine(int k) {
  JournalEntry e;
  e.when = "20261222T09" + std::to_string(10 + k) + "00Z";
  e.command = "torvex tag 1 t" + std::to_string(k);
  JournalFile f;
  f.name = "2026-12.data";
  f.rewritten = true;
  f.lines.push_back({JournalLine::Kind::kReplace, 0, "inc 20261222T080000Z",
                     "inc 20261222T080000Z # t" + std::to_string(k)});
  e.files.push_back(f);
  return e;
}

// All that undo takes from an entry, as text.
std::string Described(const JournalEntry& e) {
  std::string out = std::to_string(e.id) + " " + e.when + " " + e.command +
                    (e.done ? " done" : "") + (e.undone ? " undone" : "") + "\n";
  for (const JournalFile& f : e.files) {
    out += "  " + f.name + (f.created ? " created" : "") + (f.rewritten ? " rewritten" : "") + "\n";
    for (const JournalLine& l : f.lines) {
      out += "    " + std::to_string(static_cast<int>(l.kind)) + " " + std::to_string(l.line) +
             " [" + l.before + "] [" + l.after + "]\n";
    }
  }
  return out;
}

// What undo finds in a journal holding `bytes` (the newest change not
// undone, the files after the newest change or undo), then the journal
// after it records an undo. Read whole (`newest` false: Read, and of all it
// gives the newest not undone) the text goes on with every change Read
// gives (`list`). `piece`: the bytes read at a time (0: as a command reads).
struct Finds {
  std::string undo, list;
};
Finds Find(FileSystem& fs, const std::string& dir, const std::string& bytes, bool newest,
           size_t piece) {
  const std::string path = dir + "/undo-journal";
  WriteFile(path, bytes);
  Journal j(fs, dir);
  if (piece != 0) j.set_read_piece(piece);
  NewestChange n;
  Finds out;
  if (newest) {
    auto r = j.ReadNewest();
    if (!r.ok()) return {"not read: " + r.status().text(), {}};
    n = std::move(*r);
  } else {
    auto all = j.Read();
    if (!all.ok()) return {"not read: " + all.status().text(), "not read"};
    n.any = !all->empty();
    for (auto it = all->rbegin(); it != all->rend() && !n.found; ++it) {
      if (!it->undone) {
        n.found = true;
        n.entry = *it;
      }
    }
    for (const JournalEntry& e : *all) out.list += Described(e);
  }
  out.undo = n.any ? "some\n" : "none\n";
  if (n.found) out.undo += Described(n.entry);
  out.undo += "files after " + std::to_string(j.last_state_id()) + ":";
  for (const FileState& f : j.last_state()) {
    out.undo += " " + f.name + " " + std::to_string(f.size) + " " + std::to_string(f.hash);
  }
  EXPECT_TRUE(j.Undone(n.found ? n.entry.id : 0, {{"2026-12.data", 5, 6}}).ok());
  out.undo += "\n" + ReadFileOrDie(path);
  if (!newest) out.list += out.undo;
  return out;
}

// The journal cut as a crash leaves it: undo finds the same from the end
// in pieces of each size of `pieces` (and Read in pieces of each size of
// `list_pieces`) as in the whole journal.
void ExpectUndoFindsTheSame(FileSystem& fs, const std::string& dir, const std::string& cut,
                            const std::vector<size_t>& pieces,
                            const std::vector<size_t>& list_pieces, const std::string& where) {
  const Finds whole = Find(fs, dir, cut, false, 0);
  for (const size_t piece : pieces) {
    EXPECT_EQ(Find(fs, dir, cut, true, piece).undo, whole.undo) << where << ", pieces of " << piece;
  }
  for (const size_t piece : list_pieces) {
    EXPECT_EQ(Find(fs, dir, cut, false, piece).list, whole.list)
        << where << ", read in pieces of " << piece * 16;
  }
}

// Changes a crash cut short and changes recorded whole, numbered so that a
// number cut short may name either kind: 1 cut short, 2, 14 cut short, then
// 15 to 24; 17 with no D line (a crash before it); 23 and 22 undone (22 with
// nothing left to put back: a U line of no files), 24 made and undone.
// `state` is the files of 2's D line and of the last U line.
std::string UndoHistory(FileSystem& fs, const std::string& dir,
                        const std::vector<FileState>& state) {
  const std::string path = dir + "/undo-journal";
  const std::string cut_short =
      " 20261222T090000Z torvex start\nF 0 1 2026-12.data\n+ a a inc 2026";
  WriteFile(path, "C 1" + cut_short);
  for (int k = 2; k <= 24; ++k) {
    if (k == 3) {
      WriteFile(path, ReadFileOrDie(path) + "C 14" + cut_short);
      k = 15;
    }
    Journal j(fs, dir);
    JournalEntry e = k == 16 ? Change("torvex edit 2") : OneLine(k);
    EXPECT_TRUE(j.Begin(e).ok());
    EXPECT_EQ(e.id, k);
    if (k != 17) {
      EXPECT_TRUE(
          j.Done(e.id, k == 2 ? state : std::vector<FileState>{{"2026-12.data", k, 7}}).ok());
    }
    if (k == 23) {
      EXPECT_TRUE(j.Undone(23, {{"2026-12.data", 30, 8}}).ok());
      EXPECT_TRUE(j.Undone(22, {}).ok());
    }
  }
  EXPECT_TRUE(Journal(fs, dir).Undone(24, state).ok());
  return ReadFileOrDie(path);
}

TEST(JournalTest, UndoFindsFromTheEndWhatTheWholeJournalGivesWhereverACrashCutIt) {
  testing::TempDir tmp;
  PosixFileSystem real;
  NoFlush fs(real);
  const std::string history = UndoHistory(fs, tmp.path(), {{"2026-11.data", 4, 9}});
  for (size_t k = 0; k <= history.size(); ++k) {
    const std::string cut = history.substr(0, k);
    const std::string where = "cut at " + std::to_string(k);
    if (k % 7 == 0) {
      ExpectUndoFindsTheSame(fs, tmp.path(), cut, {0, 1, 13}, {1}, where);
    } else {
      ExpectUndoFindsTheSame(fs, tmp.path(), cut, {0}, {}, where);
    }
    // What the next command appends after it (which ends the line cut
    // short): a change (its C..E block and D line) or an undo (its U line),
    // whole where the cut fell in a line's first bytes (its kind and number),
    // and at every 11th cut also cut short itself.
    const size_t last_nl = cut.rfind('\n');
    const size_t line_start = last_nl == std::string::npos ? 0 : last_nl + 1;
    const bool in_head = k > line_start && k - line_start <= 8;
    if (k % 11 != 0 && !in_head) continue;
    WriteFile(tmp.path() + "/undo-journal", cut);
    Journal next(fs, tmp.path());
    JournalEntry e = OneLine(20);
    ASSERT_TRUE(next.Begin(e).ok());
    ASSERT_TRUE(next.Done(e.id, {{"2026-12.data", 44, 3}}).ok());
    const std::string changed = ReadFileOrDie(tmp.path() + "/undo-journal");
    const std::string undone = Find(fs, tmp.path(), cut, true, 0).undo;
    const std::string undone_journal =
        undone.substr(undone.find('\n', undone.find("files after")) + 1);
    const std::vector<size_t> mores =
        k % 11 == 0 ? std::vector<size_t>{0, 1, 3, 9, 30, 60} : std::vector<size_t>{0};
    const std::vector<size_t> pieces =
        k % 11 == 0 ? std::vector<size_t>{0, 5} : std::vector<size_t>{0};
    for (const size_t more : mores) {
      const std::string then = ", then " + std::to_string(more) + " before the end";
      if (more < changed.size()) {
        ExpectUndoFindsTheSame(fs, tmp.path(), changed.substr(0, changed.size() - more), pieces, {},
                               where + then + " of a change");
      }
      if (more < undone_journal.size()) {
        ExpectUndoFindsTheSame(fs, tmp.path(),
                               undone_journal.substr(0, undone_journal.size() - more), pieces, {},
                               where + then + " of an undo");
      }
    }
  }
  // The whole history: 24, 23 and 22 are undone, 21 is next.
  const std::string found = Find(fs, tmp.path(), history, true, 0).undo;
  EXPECT_EQ(found.substr(0, found.find('\n', found.find("files after"))),
            "some\n21 20261222T093100Z torvex tag 1 t21 done\n  2026-12.data rewritten\n"
            "    0 0 [inc 20261222T080000Z] [inc 20261222T080000Z # t21]\n"
            "files after 24: 2026-11.data 4 9");
}

TEST(JournalTest, UndoReadsLinesOfTheFilesWiderThanItsFirstLookAtTheEnd) {
  testing::TempDir tmp;
  PosixFileSystem real;
  NoFlush fs(real);
  std::vector<FileState> many;
  for (int i = 0; i < 5000; ++i) many.push_back({"f" + std::to_string(100000 + i), i, 0});
  const std::string history = UndoHistory(fs, tmp.path(), many);
  const size_t long_line = history.find("\nD 2 ") + 1;
  const size_t after_it = history.find('\n', long_line) + 1;
  const size_t last_line = history.rfind("\nU 24 ") + 1;
  ASSERT_GT(after_it - long_line, size_t{64} << 10);
  for (const size_t k : {long_line - 1, long_line + 3, long_line + 40000, after_it - 1, after_it,
                         after_it + 2, after_it + 30, last_line - 1, last_line + 4,
                         last_line + 70000, history.size() - 5, history.size()}) {
    ExpectUndoFindsTheSame(fs, tmp.path(), history.substr(0, k), {0, 4096}, {256},
                           "cut at " + std::to_string(k));
  }
}

TEST(JournalTest, UndoAndItsListReadAJournalLargerThanAFileReadWhole) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  const std::string path = tmp.path() + "/undo-journal";
  ASSERT_NO_FATAL_FAILURE(WriteJournalPastAFileReadWhole(fs, path));
  std::string text;
  ASSERT_EQ(fs.ReadFile(path, text).err(), EFBIG);
  Journal j(fs, tmp.path());
  auto newest = j.ReadNewest();
  ASSERT_TRUE(newest.ok()) << newest.status().text();
  ASSERT_TRUE(newest->found);
  EXPECT_EQ(newest->entry.id, 41);
  EXPECT_EQ(newest->entry.command, "torvex stop");
  EXPECT_EQ(j.last_state_id(), 41);
  ASSERT_EQ(j.last_state().size(), 1u);
  EXPECT_EQ(j.last_state()[0].name, "a");
  auto all = Journal(fs, tmp.path()).Read();
  ASSERT_TRUE(all.ok()) << all.status().text();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].id, 41);
  EXPECT_TRUE((*all)[0].done);
  // Every change undone: undo goes back to the start to say so.
  ASSERT_TRUE(j.Undone(41, {{"a", 0, 0}}).ok());
  auto none = Journal(fs, tmp.path()).ReadNewest();
  ASSERT_TRUE(none.ok()) << none.status().text();
  EXPECT_TRUE(none->any);
  EXPECT_FALSE(none->found);
}

TEST(JournalTest, UndoRefusesAJournalThatIsNotAFileAsReadingItWholeDoes) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  const std::string path = tmp.path() + "/undo-journal";
  testing::MakeDir(path, 0700);
  auto whole = Journal(fs, tmp.path()).Read();
  auto newest = Journal(fs, tmp.path()).ReadNewest();
  ASSERT_FALSE(whole.ok());
  ASSERT_FALSE(newest.ok());
  EXPECT_EQ(newest.status().text(), whole.status().text());
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  whole = Journal(fs, tmp.path()).Read();
  newest = Journal(fs, tmp.path()).ReadNewest();
  ASSERT_FALSE(whole.ok());
  ASSERT_FALSE(newest.ok());
  EXPECT_EQ(newest.status().text(), whole.status().text());
  // None there: nothing to undo.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  newest = Journal(fs, tmp.path()).ReadNewest();
  ASSERT_TRUE(newest.ok());
  EXPECT_FALSE(newest->any);
  EXPECT_FALSE(newest->found);
}

TEST(JournalTest, TheFilesOfALineAreReadUpToOneThatDoesNotRead) {
  struct Case {
    std::string line;
    std::string files;  // "name size hash;" each, the hash in decimal
  };
  const Case cases[] = {
      {"a 1 0 b%20c%25 22 ff", "a 1 0;b c% 22 255;"},
      {"", ""},
      {"a 1 0 ", "a 1 0;"},
      {"a 1 0 b 2", "a 1 0;"},          // cut before the hash
      {"a 1 0 b 2 ", "a 1 0;"},         // and just after the size
      {"a 1 0 b", "a 1 0;"},            // after a name
      {"a 1 0 b x 5 c 3 0", "a 1 0;"},  // none read after one that does not
      {"a 1 0g b 1 0", ""},
      {"a 12x 0 b 1 0", ""},
      {"a  1 0", ""},
      {"a -1 0 %zz 7 A", "a -1 0;%zz 7 10;"},
  };
  for (const Case& c : cases) {
    std::string got;
    StateCursor files(c.line);
    for (FileState f; files.Next(f);) {
      got += f.name + " " + std::to_string(f.size) + " " + std::to_string(f.hash) + ";";
    }
    EXPECT_EQ(got, c.files) << c.line;
  }
}

TEST(JournalTest, AJournalThatIsNotThereHoldsNothing) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  auto read = Journal(fs, tmp.path()).Read();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->empty());
}

// What CurrentState gives, file by file, from what it is told: a file of
// `wrote` as written, one of `hashed` read and hashed, one of `changed` or
// one `known` lacks looked at, every other as `known` has it.
std::vector<FileState> Expected(const std::string& data, const std::vector<std::string>& files,
                                const std::vector<std::string>& hashed,
                                const std::vector<FileState>& known,
                                const std::vector<std::string>& changed,
                                const std::vector<FileState>& wrote) {
  auto has = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  std::vector<FileState> out;
  for (const std::string& f : files) {
    auto w =
        std::find_if(wrote.begin(), wrote.end(), [&](const FileState& s) { return s.name == f; });
    auto k =
        std::find_if(known.begin(), known.end(), [&](const FileState& s) { return s.name == f; });
    if (w != wrote.end()) {
      out.push_back(*w);
    } else if (has(hashed, f)) {
      const std::string bytes = ReadFileOrDie(data + f);
      out.push_back({f, static_cast<int64_t>(bytes.size()), ContentHash(bytes)});
    } else if (has(changed, f) || k == known.end()) {
      out.push_back({f, static_cast<int64_t>(ReadFileOrDie(data + f).size()), 0});
    } else {
      out.push_back(*k);
    }
  }
  return out;
}

TEST(JournalTest, TheStateOfTheFilesTakesEachFromWhereItIsKnown) {
  testing::TempDir tmp;
  const std::string data = tmp.path() + "/data/";
  testing::MakeDir(data);
  std::vector<std::string> names;
  for (int m = 1; m <= 9; ++m) names.push_back("2026-0" + std::to_string(m) + ".data");
  names.insert(names.begin() + 4, "2026-04 b%.data");
  for (size_t i = 0; i < names.size(); ++i) {
    WriteFile(data + names[i], std::string(10 + i, 'x') + "\n");
  }
  PosixFileSystem fs;
  FixedClock clock{Instant{}};
  StringOutput out;
  const Torvex store = Torvex::Create(tmp.path(), StoreEnv{&fs, &clock, &out});
  ASSERT_EQ(store.files().size(), names.size());
  // Sizes no file has: what is taken from `known` shows as such. It lacks
  // one file, and names one that is not there.
  std::vector<FileState> known;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 6) known.push_back({store.files()[i], int64_t{1000} + static_cast<int64_t>(i), 0});
  }
  known.push_back({"2027-01.data", 5, 0});
  const std::vector<FileState> wrote = {{store.files()[2], 77, 0xabcULL},
                                        {store.files()[8], 78, 0xdefULL}};
  const std::vector<std::vector<std::string>> lists = {
      {},
      {store.files()[0]},
      {store.files()[4], store.files()[9]},
      {store.files()[9], store.files()[3], store.files()[2]},
      {store.files()[6], "2026-10.data"}};
  for (const auto& hashed : lists) {
    for (const auto& changed : lists) {
      for (const bool with_wrote : {false, true}) {
        const std::vector<FileState> none;
        const std::vector<FileState>& given = with_wrote ? wrote : none;
        const std::vector<FileState> got = CurrentState(fs, store, hashed, &known, changed, &given);
        const std::vector<FileState> want =
            Expected(data, store.files(), hashed, known, changed, given);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          SCOPED_TRACE(::testing::PrintToString(hashed) + " " + ::testing::PrintToString(changed) +
                       (with_wrote ? " wrote" : ""));
          EXPECT_EQ(got[i].name, want[i].name);
          EXPECT_EQ(got[i].size, want[i].size) << got[i].name;
          EXPECT_EQ(got[i].hash, want[i].hash) << got[i].name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvex::app
