// A start whose running timer is in another file than the current month
// file, cut short after any call (of torvex-cui or of torvex: killed there,
// or the power cut there), then a command of either tool: the data files end as that command leaves
// them after the whole start, or after none of it, byte for byte, and every backup is whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "app_testing.h"
#include "cli.h"
#include "testing.h"
#include "torvex/data_dir.h"
#include "torvex/output.h"

namespace torvex::testing {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;  // path below the directory -> content

struct Layout {
  std::string name;
  Tree fixture;
  std::string running_file;  // holds the running timer
  // What ls lists as timer 1 (the start of its line) while the start is
  // cut short, before and after its new line was written.
  std::string first_before, first_after;
};

const std::string kNewLine = "inc 20261222T100000Z";

std::vector<Layout> Layouts() {
  return {
      {"running timer in last month's file",
       {{"data/2026-11.data",
         "inc 20261130T080000Z - 20261130T090000Z # a\ninc 20261130T100000Z # old\n"},
        {"data-backups/2026-11.data", "an older backup\n"}},
       "2026-11.data",
       "inc 20261130T100000Z # old",
       kNewLine},
      // A file named for a later month sorts after the current month file:
      // its timers are numbered first, also once the new line is there.
      {"running timer in a file after the current month file",
       {{"data/2026-12.data", "inc 20261201T080000Z - 20261201T090000Z # a\n"},
        {"data/2027-01.data", "inc 20261215T080000Z # old\n"},
        {"data-backups/2027-01.data", "an older backup\n"}},
       "2027-01.data",
       "inc 20261215T080000Z",
       "inc 20261215T080000Z"},
  };
}

struct Command {
  bool cui;  // torvex-cui, else torvex
  std::vector<std::string> args;
  bool writes;
};

std::string Shown(const Command& c) {
  std::string s = c.cui ? "torvex-cui" : "torvex";
  for (const std::string& a : c.args) s += " " + a;
  return s;
}

// The file system without its real flushes (the runs are many, and a kill
// keeps what was written); a power cut is played by PowerCutFileSystem over
// it, which keeps track of what would have been flushed.
class Unflushed final : public FileSystemWrapper {
 public:
  explicit Unflushed(FileSystem& fs) : FileSystemWrapper(fs) {}
  Status Sync(const File&) override { return Status::Ok(); }
  Status SyncDir(const std::string&) override { return Status::Ok(); }
};

struct Outcome {
  int status = 0;
  Tree data;  // data/ without new content under a temporary name
};

class StartAcrossTest : public ::testing::Test {
 protected:
  StartAcrossTest() {
    WriteFile(import_file, "i 2026/11/29 12:00:00 imported\no 2026/11/29 13:00:00\n");
  }

  Tree Read() const {
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) {
        t[fs::relative(e.path(), dir).string()] = ReadFileOrDie(e.path().string());
      }
    }
    return t;
  }
  void Put(const Tree& t) {
    fs::remove_all(dir);
    MakeDir(dir, 0700);
    MakeDir(dir + "/data", 0700);
    for (const auto& [rel, content] : t) {
      fs::create_directories(fs::path(dir + "/" + rel).parent_path());
      WriteFile(dir + "/" + rel, content);
    }
  }
  static Tree Data(const Tree& t) {
    Tree d;
    for (const auto& [rel, content] : t) {
      if (rel.rfind("data/", 0) == 0 && !IsTempName(rel.substr(5))) d[rel] = content;
    }
    return d;
  }

  int Run(const Command& c, const Instant& at, std::string* out_text = nullptr) {
    return RunThrough(fault, c, at, out_text);
  }
  int RunThrough(FileSystem& fs, const Command& c, const Instant& at,
                 std::string* out_text = nullptr) {
    Instant now = at;
    FixedClock clock(now);
    StringOutput out, err;
    const int status = c.cui ? cli::Run(c.args, cli::Env{&fs, &clock, &out, &err, dir.c_str()})
                             : app::Run(c.args, app::Env{&fs, &clock, &out, &err, dir.c_str()});
    if (out_text != nullptr) *out_text = out.text();
    last_err = err.text();
    return status;
  }
  Outcome RunOn(const Tree& t, const Command& c) {
    Put(t);
    fault.Reset();
    Outcome o;
    o.status = Run(c, kNext);
    o.data = Data(Read());
    return o;
  }

  // Whether every backup is a whole copy of what its data file held before
  // some command: the old backup, the file as it was, or as the whole start
  // left it.
  static bool BackupsWhole(const Tree& t, const Tree& fixture, const Tree& both) {
    for (const auto& [rel, content] : t) {
      if (rel.rfind("data-backups/", 0) != 0 || IsTempName(rel.substr(13))) continue;
      const std::string data = "data/" + rel.substr(13);
      bool whole = false;
      for (const Tree* was : {&fixture, &both}) {
        for (const std::string& key : {rel, data}) {
          auto it = was->find(key);
          whole |= it != was->end() && it->second == content;
        }
      }
      if (!whole) return false;
    }
    return true;
  }

  ScopedTz tz{"UTC"};
  TempDir tmp;
  std::string dir = tmp.path() + "/tv";
  std::string import_file = tmp.path() + "/more.timeclock";
  PosixFileSystem real;
  Unflushed unflushed{real};
  FaultFileSystem fault{static_cast<FileSystem&>(unflushed)};
  std::string last_err;
  const Instant kStart = Utc(2026, 12, 22, 10, 0);
  const Instant kNext = Utc(2026, 12, 22, 11, 0);
};

TEST_F(StartAcrossTest, ACutShortStartIsWholeOrNoneForEveryNextCommand) {
  const std::vector<Command> killers = {{true, {"start"}, true}, {false, {"start"}, true}};
  const std::vector<Command> next = {
      {true, {"start"}, true},
      {true, {"stop"}, true},
      {true, {"tag", "1", "y"}, true},
      {true, {"tag", "2", "y"}, true},
      {false, {"start", "z"}, true},
      {false, {"stop"}, true},
      {false, {"tag", "2", "y"}, true},
      {false, {"edit", "2", "--start", "2026-11-30 07:00"}, true},
      {false, {"delete", "2"}, true},
      {false, {"undo"}, true},
      {false, {"add", "2026-11-29 09:00..2026-11-29 10:00", "p"}, true},
      {false, {"import", "timeclock", import_file}, true},
      {false, {"log", "all"}, false},
  };
  int points = 0;
  int cuts = 0;
  int states = 0;
  int runs = 0;
  int backups = 0;
  for (const Layout& layout : Layouts()) {
    for (const Command& killer : killers) {
      const std::string where = layout.name + ", " + Shown(killer);
      // The whole start, and what each next command makes of it and of
      // the files without it.
      Put(layout.fixture);
      fault.Reset();
      ASSERT_EQ(Run(killer, kStart), 0) << where << ": " << last_err;
      const int calls = fault.call_count();
      const std::vector<FaultFileSystem::Call> log = fault.calls();
      const Tree both = Read();
      ASSERT_EQ(both.count("start-pending"), 0u) << where;
      const std::string running = "data/" + layout.running_file;
      ASSERT_NE(both.at(running), layout.fixture.at(running)) << where;
      std::map<std::string, Outcome> after_none, after_both;
      for (const Command& c : next) {
        after_none[Shown(c)] = RunOn(layout.fixture, c);
        after_both[Shown(c)] = RunOn(both, c);
      }
      // Every distinct state a crash after some call leaves, and a power cut
      // after it: what was not flushed is gone.
      std::set<Tree> crashed;
      for (int k = 1; k <= calls; ++k) {
        Put(layout.fixture);
        fault.Reset();
        fault.FailFrom(k + 1, EIO);
        (void)Run(killer, kStart);
        ++points;
        crashed.insert(Read());

        // What a power cut leaves changes only where something is flushed.
        const std::string& op = log[static_cast<size_t>(k) - 1].op;
        if (op != "fsync" && op != "syncdir" && k != calls) continue;
        Put(layout.fixture);
        PowerCutFileSystem power(unflushed, dir);
        FaultFileSystem cut(power);
        cut.FailFrom(k + 1, EIO);
        const int status = RunThrough(cut, killer, kStart);
        power.Cut();
        ++cuts;
        const Tree after = Read();
        // A start reported done keeps its new line (and so its stop).
        if (status == 0) {
          EXPECT_EQ(Data(after).at("data/2026-12.data"), both.at("data/2026-12.data"))
              << where << ", power cut after call " << k;
        }
        crashed.insert(after);
      }
      for (const Tree& s : crashed) {
        ++states;
        const Tree data = Data(s);
        const auto cur = data.find("data/2026-12.data");
        const bool appended = cur != data.end() && cur->second.size() > kNewLine.size() &&
                              cur->second.compare(cur->second.size() - kNewLine.size() - 1,
                                                  std::string::npos, kNewLine + "\n") == 0;
        std::string state = where + ", new line " + (appended ? "written" : "not written") +
                            (s.count("start-pending") != 0 ? ", record there" : "");
        // A reader numbers what is there and changes nothing.
        Put(s);
        fault.Reset();
        std::string listed;
        ASSERT_EQ(Run({true, {"ls"}, false}, kNext, &listed), 0) << state;
        EXPECT_EQ(Read(), s) << state;
        const std::string first = appended ? layout.first_after : layout.first_before;
        EXPECT_NE(listed.find("@1: " + first), std::string::npos) << state << "\n" << listed;
        for (const Command& c : next) {
          const Outcome& want = (appended ? after_both : after_none)[Shown(c)];
          Outcome got = RunOn(s, c);
          const Tree disk = Read();
          ++runs;
          const std::string what = state + ", then " + Shown(c);
          // An undo finds the entry torvex's start journaled before its
          // first change, made or not (see the data below).
          if (killer.cui || c.args[0] != "undo") {
            EXPECT_EQ(got.status, want.status) << what << ": " << last_err;
          }
          if (!c.writes) {
            EXPECT_EQ(disk, s) << what;
            continue;
          }
          // A crash between the creation of the month file and the write of
          // the new line leaves it empty: no line, nothing to number.
          const auto empty = data.find("data/2026-12.data");
          if (empty != data.end() && empty->second.empty() && want.data.count(empty->first) == 0 &&
              got.data[empty->first].empty()) {
            got.data.erase(empty->first);
          }
          EXPECT_EQ(got.data, want.data) << what << ": " << last_err;
          EXPECT_EQ(disk.count("start-pending"), 0u) << what << ": " << last_err;
          EXPECT_TRUE(BackupsWhole(disk, layout.fixture, both)) << what;
          for (const auto& entry : disk) backups += entry.first.rfind("data-backups/", 0) == 0;
        }
      }
    }
  }
  std::cout << "[ start    ] starts across two files killed after each of " << points
            << " calls, and the power cut after " << cuts << " flushes: " << states
            << " distinct states, each followed by " << next.size() << " commands: " << runs
            << " runs, " << backups << " backups checked whole\n";
}

}  // namespace
}  // namespace torvex::testing
