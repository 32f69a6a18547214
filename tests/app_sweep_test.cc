// Every file-system call of every writing command of torvex failed in turn:
// the command reports the failure with the failure exit, and each data file
// holds its old content or the intended one, never a mixture.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "app_testing.h"
#include "calendar.h"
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

}  // namespace
}  // namespace torvex::app
