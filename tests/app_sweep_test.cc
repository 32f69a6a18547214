// Every file-system call of every writing command of torvex failed in turn:
// the command reports the failure with the failure exit, and each data file
// holds its old content or the intended one, never a mixture.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "app_testing.h"
#include "calendar.h"
#include "summary.h"
#include "testing.h"
#include "torvex/output.h"

namespace torvex::app {
namespace {

using testing::ReadFileOrDie;
using testing::TryReadFile;
using testing::Utc;

const std::map<std::string, std::string> kFixture = {
    {"2026-11.data",
     "inc 20261130T080000Z - 20261130T100000Z # a\n"
     "inc 20261130T110000Z - 20261130T120000Z # b\n"},
    {"2026-12.data", "inc 20261222T070000Z # c\n"},
};

class AppSweepTest : public ::testing::Test {
 protected:
  void Reset() {
    testing::MakeDir(dir, 0700);
    testing::MakeDir(dir + "/data", 0700);
    for (const auto& [name, content] : kFixture) testing::WriteFile(dir + "/data/" + name, content);
  }

  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : kFixture) {
      files[name] = TryReadFile(dir + "/data/" + name).value_or("<missing>");
    }
    return files;
  }

  int Run(const std::vector<std::string>& args, std::string& err) {
    Instant now = Utc(2026, 12, 22, 9, 0);
    now.utc_offset = ToLocal(now).utc_offset;
    FixedClock clock(now);
    StringOutput out, e;
    Env env{&fs, &clock, &out, &e, dir.c_str()};
    const int code = app::Run(args, env);
    err = e.text();
    return code;
  }

  void Remove() {
    // The fixture directory is made again for every run.
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  testing::ScopedTz tz{"Europe/Berlin"};
  testing::TempDir tmp;
  std::string dir = tmp.path() + "/tv";
  testing::FaultFileSystem fs;
};

TEST_F(AppSweepTest, FailedCallsLeaveOldOrIntendedContent) {
  struct Case {
    std::vector<std::string> args;
    // What a failure after its first step may leave: the running timer
    // stopped and the new one not begun.
    std::vector<std::string> first_step;
    // A change made before it, without failures (what undo takes back).
    std::vector<std::string> setup = {};
  };
  const std::vector<Case> commands = {
      {{"start", "x", "--at", "-10m"}, {"stop", "--at", "-10m"}},
      {{"stop", "--at", "-5m"}, {}},
      {{"tag", "2", "y"}, {}},
      {{"edit", "2", "--end", "2026-11-30 12:30"}, {}},
      {{"delete", "2"}, {}},
      {{"continue", "3"}, {"stop"}},
      // Into the middle of a file (a rewrite behind a backup), and at its end.
      {{"add", "2026-11-30 11:15..11:45", "z"}, {}},
      {{"add", "2026-11-30 13:15..13:45", "z"}, {}},
      {{"undo"}, {}, {"tag", "2", "y"}},
  };
  for (const Case& c : commands) {
    const std::vector<std::string>& args = c.args;
    SCOPED_TRACE(args[0]);
    std::string err;
    std::map<std::string, std::string> partial;
    if (!c.first_step.empty()) {
      Reset();
      fs.Reset();
      ASSERT_EQ(Run(c.first_step, err), 0) << err;
      partial = Files();
      Remove();
    }
    Reset();
    fs.Reset();
    if (!c.setup.empty()) {
      ASSERT_EQ(Run(c.setup, err), 0) << err;
    }
    const auto before = Files();
    fs.Reset();
    ASSERT_EQ(Run(args, err), 0) << err;
    const auto intended = Files();
    ASSERT_NE(intended, before);
    const int calls = fs.call_count();
    for (int k = 1; k <= calls; ++k) {
      for (bool crash : {false, true}) {
        Remove();
        Reset();
        fs.Reset();
        if (!c.setup.empty()) {
          ASSERT_EQ(Run(c.setup, err), 0) << err;
          fs.Reset();
        }
        if (crash) {
          fs.FailFrom(k, EIO);
        } else {
          fs.FailCall(k, EIO);
        }
        const int code = Run(args, err);
        const auto after = Files();
        if (code == 0) {
          // A call whose failure changes nothing (an unlock, a backup left
          // behind) may fail unseen; the result is the intended one.
          EXPECT_EQ(after, intended) << "call " << k << "\n" << fs.CallLog();
          continue;
        }
        EXPECT_EQ(code, 2) << "call " << k;
        EXPECT_NE(err.find("torvex: "), std::string::npos) << "call " << k << ": " << err;
        for (const auto& [name, content] : after) {
          const bool whole = content == before.at(name) || content == intended.at(name) ||
                             (partial.count(name) != 0 && content == partial.at(name));
          const auto backup = TryReadFile(dir + "/data-backups/" + name);
          EXPECT_TRUE(whole || (crash && backup && *backup == before.at(name)))
              << name << " after call " << k << (crash ? " (crash)" : "") << ":\n"
              << content << "\n"
              << fs.CallLog();
        }
      }
    }
    Remove();
  }
}

// The first start makes the data directory; after a power cut that follows
// its success, the timer is still there.
TEST_F(AppSweepTest, APowerCutKeepsTheFirstStart) {
  PosixFileSystem real;
  testing::PowerCutFileSystem power(real, tmp.path());
  Instant now = Utc(2026, 12, 22, 9, 0);
  now.utc_offset = ToLocal(now).utc_offset;
  FixedClock clock(now);
  StringOutput out, err;
  const std::string nested = dir + "/";  // a trailing slash as people write it
  Env env{&power, &clock, &out, &err, nested.c_str()};
  ASSERT_EQ(app::Run({"start", "first"}, env), 0) << err.text();
  power.Cut();
  EXPECT_EQ(TryReadFile(dir + "/data/2026-12.data").value_or("<missing>"),
            "inc 20261222T090000Z # first\n");
}

// The undo journal is on the disk before a change is reported made, and an
// undo after it: after a power cut, undo still takes back what was done.
TEST_F(AppSweepTest, APowerCutKeepsTheJournalOfChangesAndUndos) {
  PosixFileSystem real;
  testing::PowerCutFileSystem power(real, tmp.path());
  Instant now = Utc(2026, 12, 22, 9, 0);
  now.utc_offset = ToLocal(now).utc_offset;
  FixedClock clock(now);
  StringOutput out, err;
  Env env{&power, &clock, &out, &err, dir.c_str()};
  ASSERT_EQ(app::Run({"start", "first"}, env), 0) << err.text();
  ASSERT_EQ(app::Run({"tag", "1", "second"}, env), 0) << err.text();
  ASSERT_EQ(app::Run({"tag", "1", "third"}, env), 0) << err.text();
  ASSERT_EQ(app::Run({"undo"}, env), 0) << err.text();
  power.Cut();
  const std::string file = dir + "/data/2026-12.data";
  EXPECT_EQ(TryReadFile(file).value_or("<missing>"), "inc 20261222T090000Z # first second\n");
  // The undo is known: the next one takes back the tag before it.
  ASSERT_EQ(app::Run({"undo"}, env), 0) << err.text();
  EXPECT_EQ(TryReadFile(file).value_or("<missing>"), "inc 20261222T090000Z # first\n");
  power.Cut();
  ASSERT_EQ(app::Run({"undo"}, env), 0) << err.text();
  EXPECT_EQ(TryReadFile(file).value_or("<missing>"), "");
}

// Flushes nothing: the power-cut file system above it keeps track of what a
// flush would have kept, and the sweep makes thousands of them.
class NoFlushFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  Status Sync(const File&) override { return Status::Ok(); }
  Status SyncDir(const std::string&) override { return Status::Ok(); }
};

// The cache of file summaries beside data/, written by a command that is
// killed at any one of its calls, with the power lost after it or not. The
// clock is set a minute after the machine's, so that the files, written just
// now, are old enough to be taken into the cache.
class CacheSweepTest : public ::testing::Test {
 protected:
  CacheSweepTest() {
    now.sec = static_cast<int64_t>(std::time(nullptr)) + kUnixEpochSec + 60;
    now.utc_offset = ToLocal(now).utc_offset;
    clock.Set(now);
    // Three months before the current one, three finished timers each; a
    // timer of the current month runs.
    const Date today = LocalDate(now);
    Date first{today.year, today.month, 1};
    for (int back = 3; back >= 0; --back) {
      Date d = first;
      for (int k = 0; k < back; ++k) d = AddDays(Date{d.year, d.month, 1}, -1);
      char name[32];
      (void)std::snprintf(name, sizeof name, "%04lld-%02d.data", static_cast<long long>(d.year),
                          d.month);
      std::string text;
      for (int day = 1; day <= (back == 0 ? 1 : 3); ++day) {
        d.day = day;
        Instant beg = StartOfDay(d), end = StartOfDay(d);
        beg.sec += 9 * 3600;
        end.sec += 10 * 3600;
        text += back == 0 ? "inc " + FormatStamp(beg) + " # now\n"
                          : "inc " + FormatStamp(beg) + " - " + FormatStamp(end) + " # t\n";
      }
      fixture[name] = text;
    }
  }

  void Reset() {
    std::filesystem::remove_all(dir);
    testing::MakeDir(dir, 0700);
    testing::MakeDir(dir + "/data", 0700);
    for (const auto& [name, content] : fixture) testing::WriteFile(dir + "/data/" + name, content);
  }

  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& [name, content] : fixture) {
      files[name] = testing::TryReadFile(dir + "/data/" + name).value_or("<missing>");
    }
    return files;
  }

  struct Outcome {
    int code;
    std::string out, err;
    bool operator==(const Outcome&) const = default;
  };
  Outcome Run(const std::vector<std::string>& args) {
    StringOutput out, err;
    Env env{&fault, &clock, &out, &err, dir.c_str()};
    env.home = "/nonexistent-home";
    const int code = app::Run(args, env);
    return {code, out.text(), err.text()};
  }

  // What the commands after a cut say, and the data files they leave.
  struct After {
    std::vector<Outcome> said;
    std::map<std::string, std::string> files;
    bool operator==(const After&) const = default;
  };
  After RunAfter() {
    // report reads as log does, status --format reads no cache.
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"log"}, {"tag", "1", "w"}, {"status"}};
    After a;
    for (const auto& c : commands) a.said.push_back(Run(c));
    a.files = Files();
    return a;
  }

  // Whether the cache holds every data file as it is now.
  bool CacheHoldsEveryFile() {
    const SummaryCache cache = SummaryCache::Read(real, dir);
    for (const auto& [name, content] : Files()) {
      auto st = real.Stat(dir + "/data/" + name);
      TimerSummary found;
      if (!st.ok() || !cache.Find(name, FileIdentity::Of(*st), found)) return false;
    }
    return true;
  }

  // Every file below the data directory but the cache and what its writer
  // leaves, with its content.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string name = e.path().lexically_relative(dir).string();
      if (e.is_regular_file() && name.rfind("file-summaries", 0) != 0) {
        out[name] = testing::ReadFileOrDie(e.path().string());
      }
    }
    return out;
  }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& name : testing::ListFiles(dir)) {
      if (name.rfind("file-summaries.tmp-", 0) == 0) left.push_back(name);
    }
    return left;
  }

  testing::ScopedTz tz{"Europe/Berlin"};
  testing::TempDir tmp;
  std::string dir = tmp.path() + "/tv";
  Instant now;
  FixedClock clock{Instant{}};
  std::map<std::string, std::string> fixture;
  PosixFileSystem real;
  NoFlushFileSystem unflushed{real};
  testing::PowerCutFileSystem power{unflushed, tmp.path()};
  testing::FaultFileSystem fault{power};
};

TEST_F(CacheSweepTest, ACommandCutShortWhileItWritesTheCacheChangesNoOutput) {
  struct Case {
    std::vector<std::string> args;
    bool stale;  // a cache there before, of an older file as it was before a change
  };
  const std::vector<Case> cases = {{{"status"}, false}, {{"log"}, true}, {{"tag", "1", "y"}, true}};
  const std::string oldest = fixture.begin()->first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::map<std::map<std::string, std::string>, After> uncached;
    auto prepare = [&] {
      Reset();
      if (c.stale) {
        fault.Reset();
        ASSERT_EQ(Run({"status"}).code, 0);
        ASSERT_TRUE(CacheHoldsEveryFile());
        testing::WriteFile(dir + "/data/" + oldest, fixture.at(oldest) + fixture.at(oldest));
      }
      power.Reset();
      fault.Reset();
    };
    prepare();
    const auto before = Files();
    ASSERT_EQ(Run(c.args).code, 0);
    const auto intended = Files();
    const int calls = fault.call_count();
    // The cache is written, and reached by the cuts below.
    bool wrote = false;
    for (const auto& call : fault.calls()) {
      wrote = wrote || (call.op == "rename" && call.path == SummaryCachePath(dir));
    }
    ASSERT_TRUE(wrote) << fault.CallLog();
    ASSERT_TRUE(c.stale || CacheHoldsEveryFile());

    // 0: killed there; 1: and the power lost after it; 2: and the half of
    // the new cache it was writing left in place of the cache, as a file
    // system that made the rename last before the data would leave it.
    // After the last call: the power lost once the command is done.
    int halves = 0;
    for (int k = 1; k <= calls + 1; ++k) {
      for (int how = 0; how < 3; ++how) {
        prepare();
        fault.FailFrom(k, EIO);
        (void)Run(c.args);
        fault.Reset();
        if (how == 1) power.Cut();
        if (how == 2) {
          const std::vector<std::string> left = Leftovers();
          if (left.empty()) continue;
          const std::string text = testing::ReadFileOrDie(dir + "/" + left[0]);
          testing::WriteFile(SummaryCachePath(dir), text.substr(0, text.size() / 2));
          ++halves;
        }
        const std::string at = "call " + std::to_string(k) + " (" + std::to_string(how) + ")";
        for (const auto& [name, content] : Files()) {
          const auto backup = testing::TryReadFile(dir + "/data-backups/" + name);
          EXPECT_TRUE(content == before.at(name) || content == intended.at(name) ||
                      (backup && *backup == before.at(name)))
              << name << " after " << at << ":\n"
              << content;
        }
        // Whatever cache it left: the commands after it do and say what
        // they do without one, and leave a cache of the files as they are.
        const std::map<std::string, std::string> cut = Tree();
        const After cached = RunAfter();
        EXPECT_TRUE(CacheHoldsEveryFile()) << at;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << at;
        // Most cuts leave one of a few states: each is run without a cache
        // once.
        auto known = uncached.find(cut);
        if (known == uncached.end()) {
          std::filesystem::remove_all(dir);
          for (const auto& [name, content] : cut) {
            const std::filesystem::path path = std::filesystem::path(dir) / name;
            std::filesystem::create_directories(path.parent_path());
            testing::WriteFile(path.string(), content);
          }
          known = uncached.emplace(cut, RunAfter()).first;
        }
        EXPECT_EQ(cached, known->second) << at;
      }
    }
    EXPECT_GT(halves, 0) << "no cut left a cache half written";
  }
}

}  // namespace
}  // namespace torvex::app
