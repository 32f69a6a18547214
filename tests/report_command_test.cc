// torvex report and torvex export in-process, on a data directory on disk.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "app_testing.h"
#include "readback.h"
#include "report.h"
#include "testing.h"
#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/torvex.h"

namespace torvex::testing {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The object keeps the pointer it is given for the name, not a copy, so the name must outlive
  // it, as a string literal does. The old value is copied into a std::string before setenv runs,
  // since setenv may change or free the text getenv pointed to.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again rather than set to "", and one that was set to ""
    // gets "" back, so the two states stay apart after the test.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, at the end of its own life, and could undo
  // a setting made in between.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The block character takes three bytes in UTF-8, so the std::string constructor that repeats one
// char cannot build these bars.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Gives a test a data directory on disk, a clock that stands still and a fixed zone and locale,
// and runs the command in-process against them. The four timers written below are numbered from
// the newest: 1 is the running one, 2 the untagged one, 3 the one over midnight and 4 the one of
// Monday 30 November.
class ReportCommandTest : public ::testing::Test {
 protected:
  ReportCommandTest() : clock(Utc(2026, 12, 22, 8, 15)) {
    MakeDir(tmp.path() + "/data");
    // Berlin: 09:30-13:15 on Monday 30 Nov, over midnight into Tuesday, and
    // a timer running since 09:00 on Tuesday 22 Dec; it is 09:15 there.
    WriteFile(tmp.path() + "/data/2026-11.data",
              "inc 20261130T083000Z - 20261130T121500Z # torvex \"code-review\"\n"
              "inc 20261130T220000Z - 20261201T010000Z # planning\n");
    WriteFile(tmp.path() + "/data/2026-12.data",
              "inc 20261221T080000Z - 20261221T093000Z\n"
              "inc 20261222T080000Z # torvex\n");
  }

  // Both outputs are emptied first, so that a test may call this several times and compare what
  // the last call alone wrote. The environment is built anew from the members on each call, which
  // lets a test point `dir` at another store or move the clock between two runs.
  int Run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    app::Env env{&fs, &clock, &out, &err};
    // The environment holds a bare pointer into `dir`, so `dir` must not change before app::Run
    // returns.
    env.torvex_dir = dir.c_str();
    return app::Run(args, env);
  }

  // Members are made in the order they stand here: the zone and locale are set first, and `tmp`
  // must come before `dir`, whose initialiser reads its path. They are undone in reverse, so the
  // environment is put back last.
  ScopedTz tz{"Europe/Berlin"};
  ScopedEnv lang{"LC_ALL", "C.UTF-8"};
  TempDir tmp;
  std::string dir = tmp.path() + "/";
  PosixFileSystem fs;
  FixedClock clock;
  StringOutput out, err;
};

// Without a period the report takes the week that holds the clock's day, Monday 21 to Sunday 27
// December. Of 6300 seconds the untagged timer has 5400 (85.7%) and the running one 900 (14.3%),
// so its bar is 42 * 900 / 5400 = 7 cells.
TEST_F(ReportCommandTest, WeekReportByDefault) {
  ASSERT_EQ(Run({"report"}), 0) << err.text();
  EXPECT_EQ(out.text(),
            "2026-12-21 to 2026-12-27, by day, tag\n"
            "day         tag         time   share\n"
            "2026-12-21  (untagged)  1:30   85.7%  ██████████████████████████████████████████\n"
            "            all tags    1:30   85.7%\n"
            "2026-12-22  torvex      0:15   14.3%  ███████\n"
            "            all tags    0:15   14.3%\n"
            "total                   1:45  100.0%\n"
            "Timer 1 is running; counted up to now.\n");
  // In the table format the note on the running timer is part of standard output, so nothing may
  // reach standard error.
  EXPECT_EQ(err.text(), "");
}

// The planning timer runs from 23:00 to 02:00 local time, and just the hour before midnight lies
// in November. The bar gets what is left of 80 columns: 80 - (8+2 + 8+2 + 4+2 + 6+2) = 46.
TEST_F(ReportCommandTest, MonthReportGroupsByWeekAndTagsFilter) {
  ASSERT_EQ(Run({"report", "2026-11", "--tag", "planning"}), 0) << err.text();
  EXPECT_EQ(out.text(),
            "2026-11-01 to 2026-11-30 tagged planning, by week, tag\n"
            "week      tag       time   share\n"
            "2026-W49  planning  1:00  100.0%  " +
                Repeat("█", 46) +
                "\n"
                "          all tags  1:00  100.0%\n"
                "total               1:00  100.0%\n");
}

// A timer with two tags counts in full under both: the 13500 seconds of Monday stand under
// code-review and again in the 14400 of torvex, which adds the 900 of the running timer. Untagged
// time comes last, with an empty tag field.
TEST_F(ReportCommandTest, CsvAndJsonOnStandardOutputTheRunningNoteOnStandardError) {
  ASSERT_EQ(Run({"report", "all", "--by", "tag", "--format", "csv"}), 0);
  EXPECT_EQ(out.text(),
            "tag,seconds\r\n"
            "code-review,13500\r\n"
            "planning,10800\r\n"
            "torvex,14400\r\n"
            ",5400\r\n");
  EXPECT_EQ(err.text(), "Timer 1 is running; counted up to now.\n");
  Dump(TestName(), "csv", out.text(),
       {{"tag", "seconds"},
        {"code-review", "13500"},
        {"planning", "10800"},
        {"torvex", "14400"},
        {"", "5400"}});
  // On 1 December just the two hours after midnight of the planning timer count, 7200 of its 10800
  // seconds. The running timer began on the 22nd, outside the period, so no note is due on
  // standard error.
  ASSERT_EQ(Run({"report", "2026-12-01", "--by=day,tag", "--format=json"}), 0);
  EXPECT_EQ(out.text(),
            "[\n"
            "  {\"day\": \"2026-12-01\", \"tag\": \"planning\", \"seconds\": 7200}\n"
            "]\n");
  EXPECT_EQ(err.text(), "");
  Dump(TestName(), "json", out.text(),
       {{"day", "tag", "seconds"}, {"2026-12-01", "planning", "7200"}});
}

TEST_F(ReportCommandTest, EveryRunningTimerCountedIsNamed) {
  // Two timers without an end: the newest and one left running before it.
  MakeDir(tmp.path() + "/two");
  MakeDir(tmp.path() + "/two/data");
  WriteFile(tmp.path() + "/two/data/2026-03.data",
            "inc 20260309T080000Z # a\n"
            "inc 20260310T080000Z # b\n");
  // From here on the command reads the new store, and the timers of the fixture play no part.
  dir = tmp.path() + "/two/";
  clock.Set(Utc(2026, 3, 10, 9, 0));
  ASSERT_EQ(Run({"report", "2026-03-10", "--by", "tag"}), 0) << err.text();
  // Timer a began at 09:00 local time the day before, so the 10th holds its ten hours from
  // midnight to 10:00. The bar of b is 58 * 3600 / 36000 = 5.8 cells, or 46 eighths once rounded:
  // five full blocks and one of six eighths.
  EXPECT_EQ(out.text(),
            "2026-03-10, by tag\n"
            "tag     time   share\n"
            "a      10:00   90.9%  " +
                Repeat("█", 58) +
                "\n"
                "b       1:00    9.1%  █████▊\n"
                "total  11:00  100.0%\n"
                "Timers 2 and 1 are running; counted up to now.\n");
  ASSERT_EQ(Run({"report", "2026-03-10", "--by", "tag", "--format", "csv"}), 0);
  EXPECT_EQ(out.text(), "tag,seconds\r\na,36000\r\nb,3600\r\n");
  EXPECT_EQ(err.text(), "Timers 2 and 1 are running; counted up to now.\n");
  // Only the timers counted are named.
  ASSERT_EQ(Run({"report", "2026-03-10", "--tag", "b", "--format", "json"}), 0);
  EXPECT_EQ(err.text(), "Timer 1 is running; counted up to now.\n");
  // On the 9th the older timer alone counts, from 09:00 to midnight, and it keeps its number 2
  // though it is the sole one named.
  ASSERT_EQ(Run({"report", "2026-03-09", "--by", "tag"}), 0);
  EXPECT_EQ(out.text().substr(out.text().rfind("total")),
            "total  15:00  100.0%\nTimer 2 is running; counted up to now.\n");
}

TEST_F(ReportCommandTest, AllTimeNamesRunningTimersByTheirNumberInTheWholeStore) {
  // Summed as the files are read: the numbers of the running timers are
  // known once every file is; a line that does not read stops its file,
  // and the lines after it neither count nor take a number.
  MakeDir(tmp.path() + "/three");
  MakeDir(tmp.path() + "/three/data");
  // The second line is a note and takes no number. The third has a month 13 and stops the file, so
  // the well-formed line after it is lost too. Three timers remain in the store: c is 1, b is 2
  // and a is 3.
  WriteFile(tmp.path() + "/three/data/2026-01.data",
            "inc 20260105T080000Z # a\n"
            "a note\n"
            "inc 20261340T080000Z - 20260106T090000Z # lost\n"
            "inc 20260106T080000Z - 20260106T090000Z # lost\n");
  WriteFile(tmp.path() + "/three/data/2026-02.data",
            "\ninc 20260201T080000Z - 20260201T090000Z # b\n\n");
  WriteFile(tmp.path() + "/three/data/2026-03.data", "inc 20260310T080000Z # c\n");
  dir = tmp.path() + "/three/";
  clock.Set(Utc(2026, 3, 10, 9, 0));
  // With the filter just one timer is counted, yet it is still called 3, its number in the whole
  // store. It ran for 64 days and one hour up to now, which is 5533200 seconds.
  for (const char* tag : {"", "a"}) {
    std::vector<std::string> args = {"report", "all", "--by", "tag", "--format", "csv"};
    if (*tag != 0) args.insert(args.end(), {"--tag", tag});
    ASSERT_EQ(Run(args), 0) << err.text();
    const std::string ran = *tag != 0 ? "Timer 3 is running" : "Timers 3 and 1 are running";
    EXPECT_EQ(out.text(), *tag != 0 ? "tag,seconds\r\na,5533200\r\n"
                                    : "tag,seconds\r\na,5533200\r\nb,3600\r\nc,3600\r\n");
    EXPECT_NE(err.text().find("2026-01.data: line 3: "), std::string::npos) << err.text();
    // The note on the running timers must come after the warning about the line left out, as the
    // last line of standard error.
    EXPECT_TRUE(err.text().ends_with("the lines after it are left out (see torvex check)\n" + ran +
                                     "; counted up to now.\n"))
        << err.text();
  }
}

TEST_F(ReportCommandTest, AllTimeOverManyFilesIsTheReportOfTheWholeStore) {
  // Enough files for their lines to be summed on several threads: running
  // timers in files far apart, a line that stops its file, a note, a
  // directory named as a month file. The report and the numbers of the
  // running timers are those of the store read whole.
  MakeDir(tmp.path() + "/many");
  MakeDir(tmp.path() + "/many/data");
  const char* const tags[] = {"", " # a", " # b a", " # \"on-call\" c", " # d"};
  // Month files from January 2010 to June 2022, all before the clock's time. File 40, 2013-05, is
  // made a directory instead, and file 30, 2012-07, gets a line that does not read.
  for (int m = 0; m < 150; ++m) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "%04d-%02d.data", 2010 + m / 12, 1 + m % 12);
    const std::string path = tmp.path() + "/many/data/" + name;
    if (m == 40) {
      MakeDir(path);
      continue;
    }
    std::string content;
    for (int i = 0; i < 6; ++i) {
      char line[96];
      // The sixth timer of files 3, 22, 41, 60, 79, 98, 117 and 136 has no end: eight running
      // timers. Their tags go by the file number modulo 5, and those of files 22, 41, 117 and 136
      // include "a", hence the counts 8 and 4 checked below.
      const bool running = i == 5 && m % 19 == 3;
      (void)std::snprintf(line, sizeof line, "inc %04d%02d%02dT%02d0000Z", 2010 + m / 12,
                          1 + m % 12, 1 + i * 4, 8 + i);
      content += line;
      // The nine characters after "inc " are the date and the "T" of the start, so the timer ends
      // at 23:59 UTC of the day it began.
      if (!running) content += " - " + std::string(line + 4, 9) + "235900Z";
      content += tags[(m + i) % 5];
      content += m == 30 && i == 2 ? "\ninc 2013x\n" : "\n";
      if (i == 3) content += "a note\n";
    }
    WriteFile(path, content);
  }
  dir = tmp.path() + "/many/";
  clock.Set(Utc(2022, 7, 1, 0, 0));
  const Instant now = clock.Now();
  StringOutput printed;
  // The store that serves as the reference gets an output of its own, so what it prints stays out
  // of the texts the command is compared on.
  const Torvex store = Torvex::Create(dir, StoreEnv{&fs, &clock, &printed});
  app::Period all;
  all.all = true;
  for (const char* tag : {"", "a"}) {
    const std::vector<std::string> only =
        *tag != 0 ? std::vector<std::string>{tag} : std::vector<std::string>{};
    // The command below is given no --by, so these keys must be the ones it falls back on for
    // "all": month, then tag.
    const app::Report whole = app::BuildReport(
        store.timers(), all, {app::ReportKey::kMonth, app::ReportKey::kTag}, only, now);
    ASSERT_EQ(whole.running_ids.size(), *tag != 0 ? 4u : 8u);
    for (const char* fmt : {"csv", "json"}) {
      std::vector<std::string> args = {"report", "all", "--format", fmt};
      if (*tag != 0) args.insert(args.end(), {"--tag", tag});
      ASSERT_EQ(Run(args), 0) << err.text();
      EXPECT_EQ(out.text(), std::string(fmt) == "csv" ? app::FormatReportCsv(whole)
                                                      : app::FormatReportJson(whole));
      EXPECT_TRUE(err.text().ends_with(app::RunningText(whole) + "\n")) << err.text();
      EXPECT_NE(err.text().find("2012-07.data: line 4: "), std::string::npos) << err.text();
    }
  }
}

TEST_F(ReportCommandTest, BarsOfHashesOutsideUtf8) {
  // This hides the C.UTF-8 of the fixture until the test ends, then puts it back. The bar is 80 -
  // (10+2 + 4+2 + 6+2) = 54 cells, filled with "#".
  ScopedEnv c("LC_ALL", "C");
  ASSERT_EQ(Run({"report", "2026-12-21", "--by", "tag"}), 0);
  EXPECT_EQ(out.text(),
            "2026-12-21, by tag\n"
            "tag         time   share\n"
            "(untagged)  1:30  100.0%  " +
                std::string(54, '#') +
                "\n"
                "total       1:30  100.0%\n");
}

TEST_F(ReportCommandTest, BarsFollowTheNamedLocaleInstalledOrNot) {
  // A locale the system lacks still says what the terminal shows: its name.
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool blocks;
  };
  // The first of LC_ALL, LC_CTYPE and LANG that is not empty decides alone: "C" in LC_CTYPE gives
  // hashes even when LANG names UTF-8. The encoding is found in the name, as "UTF-8" or "utf8",
  // with or without a modifier such as "@euro".
  const Case cases[] = {
      {"C", "", "", false},
      {"C.UTF-8", "", "", true},
      {"xx_XX.UTF-8", "", "", true},
      {"xx_XX.utf8@euro", "C", "C", true},
      {"xx_XX.ISO-8859-1", "", "", false},
      {"xx_XX", "", "", false},
      {"", "xx_XX.UTF-8", "C", true},
      {"", "UTF-8", "C", true},
      {"", "", "xx_XX.UTF-8", true},
      {"", "C", "xx_XX.UTF-8", false},
      {"", "", "", false},
  };
  for (const Case& c : cases) {
    // All three are set in every case, to "" where the case has none, since the LC_ALL of the
    // fixture or a value from the caller's shell would otherwise decide.
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv ctype("LC_CTYPE", c.lc_ctype);
    ScopedEnv lang("LANG", c.lang);
    ASSERT_EQ(Run({"report", "2026-12-21", "--by", "tag"}), 0);
    const std::string row = "(untagged)  1:30  100.0%  ";
    const size_t at = out.text().find(row);
    ASSERT_NE(at, std::string::npos) << out.text();
    // Three bytes are compared: one full block in UTF-8, or three hashes.
    EXPECT_EQ(out.text().substr(at + row.size(), 3), c.blocks ? "\xE2\x96\x88" : "###")
        << c.lc_all << " " << c.lc_ctype << " " << c.lang;
  }
}

TEST_F(ReportCommandTest, EmptyPeriodSaysSo) {
  ASSERT_EQ(Run({"report", "2025"}), 0);
  EXPECT_EQ(out.text(), "No time tracked in 2025-01-01 to 2025-12-31.\n");
}

TEST_F(ReportCommandTest, ADayTheClocksSkipIsAnEmptyPeriod) {
  // Samoa went from the end of 29 December 2011 straight to 31 December.
  ScopedTz apia("Pacific/Apia");
  // The timer runs from 14:00 on the 28th, local time, to 02:00 on 1 January, 60 hours in all. The
  // 29th and the 31st hold 24 hours each and the 30th none.
  WriteFile(tmp.path() + "/data/2011-12.data",
            "inc 20111229T000000Z - 20111231T120000Z # dateline\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A period of the skipped day alone is empty for all three commands, and the CSV export still
  // writes its header. A range that reaches over it counts the one real day, 24:00. The timer is
  // number 5, being older than the four of the fixture.
  const Case cases[] = {
      {{"log", "2011-12-30"}, "No timers in 2011-12-30.\n"},
      {{"report", "2011-12-30"}, "No time tracked in 2011-12-30.\n"},
      {{"export", "2011-12-30", "--format", "csv"}, "id,start,end,seconds,running,tags\r\n"},
      {{"report", "2011-12-29..2011-12-30", "--by", "day"},
       "2011-12-29 to 2011-12-30, by day\n"
       "day          time   share\n"
       "2011-12-29  24:00  100.0%  " +
           Repeat("\xE2\x96\x88", 53) +
           "\n"
           "total       24:00  100.0%\n"},
      {{"log", "2011-12-30..2011-12-31"},
       "#  Date        Start  End                 Time  Tags\n"
       "5  2011-12-28  14:00  2012-01-01 02:00  24:00*  dateline\n"
       "Total 24:00 in 1 timer, 2011-12-30 to 2011-12-31.\n"
       "* only the part within the period is counted.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 0) << err.text();
    EXPECT_EQ(out.text(), c.out) << c.args[0] << " " << c.args[1];
  }
}

TEST_F(ReportCommandTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  };
  for (const Case& c : std::vector<Case>{
           {{"report", "--by", "day,hour"},
            "torvex: --by takes a comma-separated list of day, week, month and tag, not "
            "\"hour\"\n"},
           {{"report", "--format", "xml"},
            "torvex: --format takes table, csv, json or html, not \"xml\"\n"},
           {{"report", "week", "month"},
            "torvex: period \"week month\": expected today, yesterday, a weekday (mon), week, "
            "last-week, month, last-month, year, last-year (or with a space: last week), all, "
            "YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO, DATE.. or ..DATE\n"},
           {{"report", "--format", "html", "--by", "tag"},
            "torvex: --by does not go with --format html: the page shows the days, the tags and "
            "the days by tag\n"},
           {{"export"}, "torvex: export needs --format csv, json, ics or timeclock\n"},
           {{"export", "--format", "table"},
            "torvex: --format takes csv, json, ics or timeclock, not \"table\"\n"},
       }) {
    // A usage error exits with 2, names the mistake on the first line of standard error, shows the
    // usage of that very command after it, and leaves standard output empty so that no half-made
    // file is taken for a result.
    EXPECT_EQ(Run(c.args), 2) << c.args.back();
    EXPECT_EQ(err.text().substr(0, err.text().find('\n') + 1), c.first_line);
    EXPECT_NE(err.text().find("usage: torvex " + c.args[0]), std::string::npos) << err.text();
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(ReportCommandTest, ExportFormats) {
  // The filter picks whole timers: number 4 comes out with both its tags though just one was asked
  // for. The running timer has an empty end and the 900 seconds up to now.
  ASSERT_EQ(Run({"export", "all", "--format", "csv", "--tag", "torvex"}), 0) << err.text();
  EXPECT_EQ(
      out.text(),
      "id,start,end,seconds,running,tags\r\n"
      "4,2026-11-30T09:30:00+01:00,2026-11-30T13:15:00+01:00,13500,false,torvex code-review\r\n"
      "1,2026-12-22T09:00:00+01:00,,900,true,torvex\r\n");
  const Record header{"id", "start", "end", "seconds", "running", "tags"};
  Dump(TestName(), "csv", out.text(),
       {header,
        {"4", "2026-11-30T09:30:00+01:00", "2026-11-30T13:15:00+01:00", "13500", "false",
         "torvex code-review"},
        {"1", "2026-12-22T09:00:00+01:00", "", "900", "true", "torvex"}});
  // Unlike the report, an export does not cut timers at the period: timer 3 comes out with its
  // real start on 30 November and all its 10800 seconds.
  ASSERT_EQ(Run({"export", "2026-12-01", "--format", "json"}), 0);
  EXPECT_EQ(out.text(),
            "[\n"
            "  {\"id\": 3, \"start\": \"2026-11-30T23:00:00+01:00\", \"end\": "
            "\"2026-12-01T02:00:00+01:00\", "
            "\"seconds\": 10800, \"running\": false, \"tags\": [\"planning\"]}\n"
            "]\n");
  Dump(TestName(), "json", out.text(),
       {header,
        {"3", "2026-11-30T23:00:00+01:00", "2026-12-01T02:00:00+01:00", "10800", "false",
         "planning"}});
  // Of the two timers of this week the running one is left out, as it has no end to give an event.
  // DTSTAMP is the time of the clock.
  ASSERT_EQ(Run({"export", "--format", "ics"}), 0);  // this week
  EXPECT_EQ(out.text(),
            "BEGIN:VCALENDAR\r\n"
            "VERSION:2.0\r\n"
            "PRODID:-//Torvex//torvex//EN\r\n"
            "CALSCALE:GREGORIAN\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:20261221T080000Z-aee4c4c5366b2bdc@torvex\r\n"
            "DTSTAMP:20261222T081500Z\r\n"
            "DTSTART:20261221T080000Z\r\n"
            "DTEND:20261221T093000Z\r\n"
            "SUMMARY:(untagged)\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");
  Dump(TestName(), "ics", out.text(),
       {{"20261221T080000Z-aee4c4c5366b2bdc@torvex", "20261221T080000Z", "20261221T093000Z",
         "(untagged)"}});
}

// The UIDs of the events of iCalendar text `ics`, in order.
std::vector<std::string> EventUids(const std::string& ics) {
  std::vector<std::string> uids;
  // The line break in the search text ties the match to the start of a line, so "UID:" inside a
  // summary is not taken. The six characters of the match are skipped, and the end is looked for
  // from p + 2, past the match's own line break.
  for (size_t p = ics.find("\r\nUID:"); p != std::string::npos; p = ics.find("\r\nUID:", p + 1)) {
    uids.push_back(ics.substr(p + 6, ics.find("\r\n", p + 2) - p - 6));
  }
  return uids;
}

// The command writes its events as it walks the files a second time, and
// numbers copies of one timer by what the first walk found of the order of
// the starts: copies apart, with an earlier start between them, are still
// told apart.
TEST_F(ReportCommandTest, IcsNumbersCopiesOfATimerAcrossStartsOutOfOrder) {
  WriteFile(tmp.path() + "/data/2026-10.data",
            "inc 20261005T080000Z - 20261005T090000Z # a\n"
            "inc 20261005T100000Z - 20261005T110000Z # b\n"
            "inc 20261005T080000Z - 20261005T090000Z # a\n"
            "inc 20261005T070000Z - 20261005T073000Z # c\n"
            "inc 20261005T080000Z - 20261005T090000Z # a\n");
  // Events keep the order of the lines, so the copies of the 08:00 timer are the first, third and
  // fifth. The 07:00 start between the last two must not make the count begin again.
  ASSERT_EQ(Run({"export", "2026-10", "--format", "ics"}), 0) << err.text();
  const std::vector<std::string> uids = EventUids(out.text());
  ASSERT_EQ(uids.size(), 5U) << out.text();
  // The number goes between the digits of the UID and "@torvex", so that ending is cut off to
  // build the names expected for the second and third copy.
  const std::string first = uids[0].substr(0, uids[0].size() - std::string("@torvex").size());
  EXPECT_EQ(uids[2], first + "-2@torvex");
  EXPECT_EQ(uids[4], first + "-3@torvex");
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), 5U);
  // The same, with the timers of the period in order: each copy numbered
  // among those of its start alone.
  ASSERT_EQ(Run({"export", "2026-10", "--format", "ics", "--tag", "a"}), 0) << err.text();
  EXPECT_EQ(EventUids(out.text()), (std::vector<std::string>{first + "@torvex", first + "-2@torvex",
                                                             first + "-3@torvex"}));
}

}  // namespace
}  // namespace torvex::testing
