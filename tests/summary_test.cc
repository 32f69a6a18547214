// The summaries of data files that commands of recent time take instead of
// reading older files, and the cache that keeps them.
#include "summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "app_testing.h"
#include "calendar.h"
#include "check.h"
#include "testing.h"
#include "torvex/output.h"

namespace torvex::app {
namespace {

using testing::ScopedTz;
using testing::Utc;

// Month files of random timers, mostly in order as people make them, with
// now and then a timer that overlaps, runs, ends before it starts or lies in
// a later month.
std::vector<std::vector<Timer>> RandomFiles(std::mt19937& rng) {
  std::vector<std::vector<Timer>> files(1 + rng() % 6);
  int64_t at = Utc(2026, 1, 1).sec;
  for (auto& f : files) {
    const size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) {
      Timer t;
      at += 600 + static_cast<int64_t>(rng() % 7200);
      t.Beg.sec = at;
      const unsigned kind = rng() % 20;
      if (kind == 0) {
        t.Beg.sec = at - 3600;  // starts before the one above ends
      } else if (kind == 1) {
        t.Beg.sec = Utc(2027, 3, 1).sec;  // after the current month
      }
      if (kind == 2) {  // runs: no end
        f.push_back(t);
        continue;
      }
      t.End.sec = kind == 3 ? t.Beg.sec - 60 : t.Beg.sec + 60 + static_cast<int64_t>(rng() % 5400);
      f.push_back(t);
      // Now and then the next timers start before this one ends.
      if (kind != 4) at = std::max(at, t.End.sec);
    }
  }
  return files;
}

TEST(SummaryTest, OlderFilesSummedUpWarnAsAllTheirTimersDo) {
  ScopedTz tz("UTC");
  const Instant now = Utc(2026, 12, 20, 12);
  std::mt19937 rng(7);
  size_t told = 0, cases = 0;
  for (int round = 0; round < 3000; ++round) {
    auto files = RandomFiles(rng);
    std::vector<std::string> names;
    std::vector<Timer> all;
    for (size_t i = 0; i < files.size(); ++i) {
      char name[32];
      (void)std::snprintf(name, sizeof name, "2026-%02zu.data", i + 1);
      names.emplace_back(name);
      all.insert(all.end(), files[i].begin(), files[i].end());
    }
    if (rng() % 10 == 0) names.emplace_back("zz-notes");
    for (size_t i = 0; i < all.size(); ++i) all[i].Id = static_cast<int64_t>(all.size() - i);
    const std::string want = SummarizeFindings(FindProblems(all, {}, names, "d/", now));

    // Every split at a file boundary: the files before it summed up one by
    // one, the ones after it as timers.
    for (size_t split = 0; split <= files.size(); ++split) {
      ++cases;
      TimerSummary old;
      bool ok = true;
      size_t first_recent = 0;
      for (size_t i = 0; i < split; ++i) {
        ok = ok && Append(old, Summarize(files[i]));
        first_recent += files[i].size();
      }
      if (!ok) continue;
      const std::span<const Timer> recent(all.data() + first_recent, all.size() - first_recent);
      const auto got = SummarizeProblems(old, recent, names, now);
      if (!got) continue;
      ++told;
      ASSERT_EQ(*got, want) << "round " << round << ", split " << split;
    }
  }
  // The summaries must tell most cases, or every command reads every file.
  EXPECT_GT(told, cases / 2) << told << " of " << cases;
}

TEST(SummaryTest, RunningTimersAndCountsAddUpAcrossFiles) {
  std::vector<Timer> a(3), b(2);
  a[0].Beg.sec = 100;
  a[0].End.sec = 200;
  a[1].Beg.sec = 300;  // runs
  a[2].Beg.sec = 400;
  a[2].End.sec = 500;
  b[0].Beg.sec = 600;  // runs
  b[1].Beg.sec = 700;
  b[1].End.sec = 650;  // ends before it starts
  TimerSummary s = Summarize(a);
  ASSERT_TRUE(Append(s, Summarize(b)));
  EXPECT_EQ(s.timers, 5u);
  EXPECT_EQ(s.running, (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(s.backwards, 1u);
  EXPECT_EQ(s.max_beg, 700);
  EXPECT_EQ(s.max_end, 650);
  EXPECT_TRUE(MayReach(s, 10'000)) << "a running timer reaches any time";

  // A stamp with a fraction of a second is not summed up: the timers must
  // be read.
  a[0].Beg.nsec = 500'000'000;
  EXPECT_FALSE(Summarize(a).usable);
  EXPECT_FALSE(Summarize(b, /*whole=*/false).usable);
  // Finished timers of a later file that start before an earlier one ends.
  std::vector<Timer> c(1);
  c[0].Beg.sec = 450;
  c[0].End.sec = 460;
  TimerSummary t = Summarize(std::vector<Timer>(a.begin() + 2, a.end()));
  EXPECT_FALSE(Append(t, Summarize(c)));
  EXPECT_FALSE(t.usable);
}

TEST(SummaryTest, CacheReadsBackWhatItWroteAndRefusesEveryDamagedCopy) {
  SummaryCache cache;
  std::vector<Timer> timers(2);
  timers[0].Beg.sec = 1'700'000'000;
  timers[0].End.sec = 1'700'003'600;
  timers[1].Beg.sec = 1'700'010'000;
  const TimerSummary s = Summarize(timers);
  const FileIdentity id{1, 2, 3, 1'700'000'000, 1'700'000'001, 5, 6};
  const int64_t now = 1'800'000'000;
  cache.Put("2023-11.data", id, s, now);
  cache.Put("2023-12.data", FileIdentity{1, 3, 9, 1, 2, 3, 4}, Summarize({}), now);
  // Written in the last two seconds: not kept.
  cache.Put("2024-01.data", FileIdentity{1, 4, 9, now - 1, now - 1, 0, 0}, s, now);
  // A name the cache's lines cannot hold as it is.
  cache.Put("a\tb", id, s, now);
  const std::vector<std::string> names = {"2023-11.data", "2023-12.data", "2024-01.data", "a\tb"};
  // The listing of data/, every kind of name it may hold, in the order listed.
  const FileIdentity data_dir{1, 9, 4096, 1'700'000'100, 1'700'000'200, 7, 8};
  const std::vector<std::string> listed = {"2024-01.data",
                                           ".2023-12.data.torvex-tmp",
                                           "a\tb",
                                           "2023-11.data",
                                           "undo.data",
                                           "a\nb",
                                           "2023-12.sync-conflict-20231201-120000-ABCDEFG.data"};
  cache.PutListing(data_dir, listed, now);
  const std::string text = cache.Text(names);

  SummaryCache back;
  ASSERT_TRUE(back.Parse(text));
  std::vector<std::string> names_back;
  ASSERT_TRUE(back.Listing(data_dir, names_back));
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names_back, sorted);
  TimerSummary found;
  ASSERT_TRUE(back.Find("2023-11.data", id, found));
  EXPECT_EQ(found, s);
  ASSERT_TRUE(back.Find("2023-12.data", FileIdentity{1, 3, 9, 1, 2, 3, 4}, found));
  EXPECT_EQ(found, Summarize({}));
  EXPECT_FALSE(back.Find("2024-01.data", FileIdentity{1, 4, 9, now - 1, now - 1, 0, 0}, found));
  EXPECT_FALSE(back.Find("a\tb", id, found));
  // Read back, the entries are written again as they were.
  EXPECT_EQ(back.Text(names), text);
  // Any part of the identity changed: another version of the file.
  for (int k = 0; k < 7; ++k) {
    FileIdentity other = id;
    switch (k) {
      case 0:
        other.dev++;
        break;
      case 1:
        other.ino++;
        break;
      case 2:
        other.size++;
        break;
      case 3:
        other.mtime_sec++;
        break;
      case 4:
        other.ctime_sec++;
        break;
      case 5:
        other.mtime_nsec++;
        break;
      default:
        other.ctime_nsec++;
        break;
    }
    EXPECT_FALSE(back.Find("2023-11.data", other, found)) << k;
    // data/ with another identity may hold other names.
    FileIdentity other_dir = data_dir;
    other_dir.dev += other.dev - id.dev;
    other_dir.ino += other.ino - id.ino;
    other_dir.size += other.size - id.size;
    other_dir.mtime_sec += other.mtime_sec - id.mtime_sec;
    other_dir.ctime_sec += other.ctime_sec - id.ctime_sec;
    other_dir.mtime_nsec += other.mtime_nsec - id.mtime_nsec;
    other_dir.ctime_nsec += other.ctime_nsec - id.ctime_nsec;
    EXPECT_FALSE(back.Listing(other_dir, names_back)) << k;
  }
  // Cut short anywhere, or any bit of it changed: refused whole.
  for (size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(SummaryCache().Parse(text.substr(0, n))) << n;
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = text;
      bad[n] = static_cast<char>(bad[n] ^ (1 << bit));
      EXPECT_FALSE(SummaryCache().Parse(bad)) << n << " " << bit;
    }
  }
}

TEST(SummaryTest, TheListingOfDataIsKeptOnlyWhenItAgedAndWrittenAgainUntilForgotten) {
  const int64_t now = 1'800'000'000;
  const std::vector<std::string> listed = {"2023-12.data", "2023-11.data"};
  const std::vector<std::string> sorted = {"2023-11.data", "2023-12.data"};
  const FileIdentity aged{1, 9, 4096, now - 2, now - 2, 0, 0};
  std::vector<std::string> names;
  {
    // data/ changed in the last two seconds (its modification or change
    // time): not kept.
    for (const FileIdentity& young : {FileIdentity{1, 9, 4096, now - 1, now - 2, 0, 0},
                                      FileIdentity{1, 9, 4096, now - 2, now - 1, 0, 0}}) {
      SummaryCache cache;
      cache.PutListing(young, listed, now);
      EXPECT_FALSE(cache.changed());
      SummaryCache back;
      ASSERT_TRUE(back.Parse(cache.Text({})));
      EXPECT_FALSE(back.Listing(young, names));
    }
  }
  SummaryCache cache;
  cache.PutListing(aged, listed, now);
  EXPECT_TRUE(cache.changed());
  SummaryCache back;
  ASSERT_TRUE(back.Parse(cache.Text({})));
  ASSERT_TRUE(back.Listing(aged, names));
  EXPECT_EQ(names, sorted);
  // Written again as read, without the summaries of the files.
  SummaryCache again;
  ASSERT_TRUE(again.Parse(back.Text({})));
  ASSERT_TRUE(again.Listing(aged, names));
  EXPECT_EQ(names, sorted);
  // Forgotten (data/ was found changed): not written again.
  again.ForgetListing();
  EXPECT_FALSE(again.Listing(aged, names));
  SummaryCache gone;
  ASSERT_TRUE(gone.Parse(again.Text({})));
  EXPECT_FALSE(gone.Listing(aged, names));
  // A name no directory holds is not kept: the listing is left out whole.
  for (const std::string& bad :
       {std::string("a/b"), std::string("a\0b", 3), std::string(".."), std::string(256, 'x')}) {
    SummaryCache odd;
    odd.PutListing(aged, {"2023-11.data", bad}, now);
    SummaryCache odd_back;
    ASSERT_TRUE(odd_back.Parse(odd.Text({})));
    EXPECT_FALSE(odd_back.Listing(aged, names)) << bad;
  }
}

TEST(SummaryTest, WrittenWholeByARenameAndReadAsEmptyWhenAbsentOrDamaged) {
  testing::TempDir tmp;
  PosixFileSystem fs;
  SummaryCache cache;
  std::vector<Timer> timers(1);
  timers[0].Beg.sec = 1'700'000'000;
  const FileIdentity id{1, 2, 3, 4, 5, 6, 7};
  cache.Put("2023-11.data", id, Summarize(timers), 1'800'000'000);
  ASSERT_TRUE(cache.Write(fs, tmp.path(), {"2023-11.data"}).ok());
  TimerSummary found;
  EXPECT_TRUE(SummaryCache::Read(fs, tmp.path()).Find("2023-11.data", id, found));
  auto names = fs.ListDir(tmp.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"file-summaries"}) << "a temporary file stayed";

  testing::WriteFile(SummaryCachePath(tmp.path()), "torvex file summaries 2\n");
  EXPECT_FALSE(SummaryCache::Read(fs, tmp.path()).Find("2023-11.data", id, found));
  testing::WriteFile(tmp.path() + "/file-summaries.tmp-1", "left by a kill");
  RemoveSummaryLeftovers(fs, tmp.path());
  names = fs.ListDir(tmp.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"file-summaries"});
}

// The tool on a directory whose files are older than the cache's window of
// doubt: the clock is set a minute after the machine's, so that files
// written now are taken into the cache.
class CachedDirTest : public ::testing::Test {
 protected:
  CachedDirTest() {
    now.sec = static_cast<int64_t>(std::time(nullptr)) + kUnixEpochSec + 60;
    clock.Set(now);
    env.fs = &fs;
    env.clock = &clock;
    env.torvex_dir = dir.c_str();
    env.home = "/nonexistent-home";
    testing::MakeDir(dir, 0700);
    testing::MakeDir(dir + "/data", 0700);
    // Three months before the current one, a timer a day; the newest runs.
    const Date today = LocalDate(now);
    for (int back = 3; back >= 0; --back) {
      Date d{today.year, today.month, 1};
      for (int k = 0; k < back; ++k) d = AddDays(Date{d.year, d.month, 1}, -1);
      d.day = 1;
      char name[32];
      (void)std::snprintf(name, sizeof name, "%04lld-%02d.data", static_cast<long long>(d.year),
                          d.month);
      std::string text;
      for (int day = 1; day <= (back == 0 ? 1 : 5); ++day) {
        d.day = day;
        const std::string beg = FormatStamp(StartOfDay(d).sec + 9 * 3600);
        const std::string end = FormatStamp(StartOfDay(d).sec + 10 * 3600);
        text += back == 0 ? "inc " + beg + " # now\n" : "inc " + beg + " - " + end + " # t\n";
      }
      testing::WriteFile(dir + "/data/" + name, text);
      files.emplace_back(name);
    }
  }

  static std::string FormatStamp(int64_t sec) {
    Instant t;
    t.sec = sec;
    return torvex::FormatStamp(t);
  }

  struct Outcome {
    int code;
    std::string out, err;
    bool operator==(const Outcome&) const = default;
  };
  Outcome Run(const std::vector<std::string>& args) {
    StringOutput out, err;
    Env e = env;
    e.out = &out;
    e.err = &err;
    const int code = app::Run(args, e);
    return {code, out.text(), err.text()};
  }
  // The same command on a copy of the directory as it is, without a cache.
  Outcome RunUncached(const std::vector<std::string>& args) {
    const std::string cache = SummaryCachePath(dir);
    const std::string kept = tmp.path() + "/kept";
    std::string text;
    const bool had = fs.ReadFile(cache, text).ok();
    if (had) (void)fs.Unlink(cache);
    Outcome o = Run(args);
    (void)fs.Unlink(cache);
    if (had) testing::WriteFile(cache, text);
    return o;
  }

  testing::ScopedTz tz{"UTC"};
  testing::TempDir tmp;
  std::string dir = tmp.path() + "/tv";
  PosixFileSystem fs;
  Instant now;
  FixedClock clock{Instant{}};
  Env env{};
  std::vector<std::string> files;  // oldest first
};

TEST_F(CachedDirTest, AFileChangedBehindTheCachesBackWithItsSizeAndTimeKeptIsReadAgain) {
  const Outcome first = Run({"status"});
  EXPECT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(fs.Stat(SummaryCachePath(dir)).ok()) << "no cache was written";
  // Each of the four files, as it is now.
  const SummaryCache cache = SummaryCache::Read(fs, dir);
  for (const std::string& f : files) {
    auto st = fs.Stat(dir + "/data/" + f);
    ASSERT_TRUE(st.ok());
    TimerSummary found;
    EXPECT_TRUE(cache.Find(f, FileIdentity::Of(*st), found)) << f;
  }
  EXPECT_EQ(Run({"status"}), first);

  // The oldest file's first timer made to run, same size, same mtime: only
  // its change time tells.
  const std::string path = dir + "/data/" + files[0];
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string data = testing::ReadFileOrDie(path);
  const size_t dash = data.find(" - ");
  const size_t hash = data.find(" # ");
  ASSERT_LT(dash, hash);
  data = data.substr(0, dash) + " # t" + std::string(hash - dash, 'x') + data.substr(hash + 4);
  ASSERT_EQ(data.size(), static_cast<size_t>(before.st_size));
  {
    auto f = fs.Open(path, OpenMode::kReadWriteTrunc, 0644);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(fs.WriteAll(*f, data).ok());
    ASSERT_TRUE(fs.Close(*f).ok());
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  const Outcome status = Run({"status"});
  EXPECT_NE(status.out.find("Timer 16 still runs although it is not the newest"), std::string::npos)
      << status.out;
  EXPECT_EQ(status, RunUncached({"status"}));
  // Writers warn of the two running timers, numbered as a whole read numbers them.
  const Outcome tag = RunUncached({"tag", "1", "y"});
  (void)Run({"untag", "1", "y"});
  EXPECT_EQ(Run({"tag", "1", "y"}), tag);
  EXPECT_NE(tag.err.find("more than one running timer"), std::string::npos) << tag.err;
}

TEST_F(CachedDirTest, NamesMadeRemovedOrRenamedInDataBehindTheCachesBackAreSeen) {
  ASSERT_EQ(Run({"status"}).code, 0);
  const std::string data = dir + "/data";
  auto listed = [&] {
    std::vector<std::string> names;
    auto st = fs.Stat(data);
    EXPECT_TRUE(st.ok());
    if (!SummaryCache::Read(fs, dir).Listing(FileIdentity::Of(*st), names)) return names;
    names.insert(names.begin(), "(listed)");
    return names;
  };
  std::vector<std::string> names = {"(listed)"};
  names.insert(names.end(), files.begin(), files.end());
  EXPECT_EQ(listed(), names) << "the cache holds no listing of data/";
  const std::string older = "2001-01.data";
  const std::string copy = files[1].substr(0, 7) + ".sync-conflict-20260101-120000-ABCDEFG.data";
  struct Change {
    std::string what;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"an older file with a running timer",
       [&] { testing::WriteFile(data + "/" + older, "inc 20010101T090000Z # old\n"); }},
      {"a conflict copy", [&] { testing::WriteFile(data + "/" + copy, "inc 20010101T090000Z\n"); }},
      {"a file renamed",
       [&] { ASSERT_TRUE(fs.Rename(data + "/" + older, data + "/2001-02.data").ok()); }},
      {"a file removed", [&] { ASSERT_TRUE(fs.Unlink(data + "/" + files[1]).ok()); }},
  };
  for (const Change& c : changes) {
    // After a tick of the file system's clock, data/ changed with its
    // modification time set back: only its change time tells.
    struct stat before {};
    ASSERT_EQ(::stat(data.c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    c.make();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status"}, {"log"}, {"report", "month"}, {"status"}}) {
      EXPECT_EQ(Run(args), RunUncached(args)) << c.what << ": " << args[0];
    }
    auto now_listed = fs.ListDir(data);
    ASSERT_TRUE(now_listed.ok());
    std::sort(now_listed->begin(), now_listed->end());
    now_listed->insert(now_listed->begin(), "(listed)");
    EXPECT_EQ(listed(), *now_listed) << c.what;
  }
}

// Every file below `dir` but the cache, with its content.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    if (e.is_regular_file() && name != "file-summaries") {
      out[name] = testing::ReadFileOrDie(e.path().string());
    }
  }
  return out;
}

TEST_F(CachedDirTest, CommandsOnOlderTimersDoAndSayWhatTheyDoWithoutTheCache) {
  ASSERT_EQ(Run({"status"}).code, 0);  // builds the cache
  const auto before = Files(dir);
  const std::string day = files[0].substr(0, 7) + "-01 09:00";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"tag", "16", "old"},
                                             {"tag", "@" + day, "z"},
                                             {"untag", "17", "t"},
                                             {"continue", "3"},
                                             {"stop", "--force"},
                                             {"start", "t"},
                                             {"continue", "t"},
                                             {"status"},
                                             {"log", files[1].substr(0, 7)},
                                             {"report", files[0].substr(0, 7)},
                                             {"log"},
                                             {"add", day.substr(0, 10) + " 11:00..11:30", "a"},
                                             {"add", day.substr(0, 10) + " 09:30..11:00"}}) {
    // Cached: on the files as they were when the cache was built.
    const Outcome cached = Run(args);
    const auto after = Files(dir);
    // Then on the same content again, without a cache.
    std::filesystem::remove_all(dir);
    for (const auto& [name, text] : before) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
      testing::WriteFile(dir + "/" + name, text);
    }
    EXPECT_EQ(RunUncached(args), cached) << args[0] << " " << args.back();
    EXPECT_EQ(Files(dir), after) << args[0] << " " << args.back();
    // The next command on aged files with a cache again: a fresh directory.
    std::filesystem::remove_all(dir);
    for (const auto& [name, text] : before) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
      testing::WriteFile(dir + "/" + name, text);
    }
    clock.Set(Instant{clock.Now().sec + 10, 0, 0});
    ASSERT_EQ(Run({"status"}).code, 0);
  }
}

}  // namespace
}  // namespace torvex::app
