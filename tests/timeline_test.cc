// torvex timeline: the pieces it draws and the chart as it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "app_testing.h"
#include "calendar.h"
#include "report.h"
#include "testing.h"
#include "timeline.h"
#include "tool_output.h"
#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"

namespace torvex::testing {
namespace {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) old_ = old;
    setenv("LC_ALL", value, 1);
  }
  ~ScopedLocale() {
    if (old_) {
      setenv("LC_ALL", old_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::optional<std::string> old_;
};

Timer MakeTimer(int64_t id, Instant beg, Instant end, std::vector<std::string> tags) {
  Timer t;
  t.Id = id;
  t.Beg = beg;
  t.End = end;
  t.Tags = TagList(tags);
  return t;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// The characters of a UTF-8 line, one string each.
std::vector<std::string> Chars(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line.size();) {
    size_t n = 1;
    while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

class TimelineCommandTest : public ::testing::Test {
 protected:
  TimelineCommandTest() : clock(Utc(2026, 12, 22, 8, 15)) {
    MakeDir(tmp.path() + "/data");
    // Berlin, Monday 21 Dec: a 9:00-10:00, a gap of ten minutes, b
    // 10:10-12:00, then "a x" at once 12:00-12:30. Tuesday: a runs since
    // 08:00; it is 09:15.
    WriteFile(tmp.path() + "/data/2026-12.data",
              "inc 20261221T080000Z - 20261221T090000Z # a\n"
              "inc 20261221T091000Z - 20261221T110000Z # b\n"
              "inc 20261221T110000Z - 20261221T113000Z # a x\n"
              "inc 20261222T070000Z # a\n");
  }

  int Run(std::vector<std::string> args, int width = 0, bool terminal = false) {
    out.clear();
    err.clear();
    app::Env env{&fs, &clock, &out, &err};
    env.torvex_dir = dir.c_str();
    env.terminal_width = width;
    env.out_is_terminal = terminal;
    env.term = "xterm";
    env.no_color = no_color;
    return app::Run(args, env);
  }

  ScopedTz tz{"Europe/Berlin"};
  ScopedLocale lang{"C.UTF-8"};
  TempDir tmp;
  std::string dir = tmp.path() + "/";
  PosixFileSystem fs;
  FixedClock clock;
  StringOutput out, err;
  const char* no_color = nullptr;
};

TEST_F(TimelineCommandTest, WeekAsItPrints) {
  ASSERT_EQ(Run({"timeline"}), 0) << err.text();
  // Seven cells an hour from 8 to 16: a cell is 8 4/7 minutes. The gap at
  // 10:00 is the cell of the mark of 10 (b begins an eighth into the next); b and
  // "a x" meet at 12:00 and keep their own characters; the running timer
  // ends at 09:15 and is marked after it.
  EXPECT_EQ(out.text(),
            "2026-12-21 to 2026-12-27\n"
            "                8      9      10     11     12     13     14     15        time\n"
            "Mon 2026-12-21  ·      ███████·▓▓▓▓▓▓▓▓▓▓▓▓▓███▌   ·      ·      ·         3:20\n"
            "Tue 2026-12-22  ████████▊▶    ·      ·      ·      ·      ·      ·         1:15\n"
            "Wed 2026-12-23  ·      ·      ·      ·      ·      ·      ·      ·\n"
            "Thu 2026-12-24  ·      ·      ·      ·      ·      ·      ·      ·\n"
            "Fri 2026-12-25  ·      ·      ·      ·      ·      ·      ·      ·\n"
            "Sat 2026-12-26  ·      ·      ·      ·      ·      ·      ·      ·\n"
            "Sun 2026-12-27  ·      ·      ·      ·      ·      ·      ·      ·\n"
            "total                                                                      4:35\n"
            "█ a  ▓ b\n"
            "Timer 1 is running; drawn up to now (▶).\n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(TimelineCommandTest, AsciiOutsideUtf8) {
  ScopedLocale c("C");
  ASSERT_EQ(Run({"timeline", "2026-12-21..2026-12-22", "--hours", "9-13"}), 0) << err.text();
  // Fourteen cells an hour; a cell shows what covers most of it, a gap when
  // half of it is one. Tuesday's timer began before 9.
  EXPECT_EQ(out.text(),
            "2026-12-21 to 2026-12-22\n"
            "                9             10            11            12               time\n"
            "Mon 2026-12-21  ##############. ==========================#######          3:20\n"
            "Tue 2026-12-22  ### >         .             .             .                1:15\n"
            "total                                                                      4:35\n"
            "# a  = b\n"
            "Some time lies outside the hours shown.\n"
            "Timer 1 is running; drawn up to now (>).\n");
}

TEST_F(TimelineCommandTest, ColourOnATerminalAndNeverWithNoColor) {
  ASSERT_EQ(Run({"timeline"}, 100, true), 0) << err.text();
  // a is blue, b yellow; b's first cell is drawn from the right in reverse.
  EXPECT_NE(out.text().find("\x1b[34m███████"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("\x1b[7;33m"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("\x1b[33m▓\x1b[0m b"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("\x1b[1m2026-12-21 to 2026-12-27\x1b[0m"), std::string::npos);
  no_color = "1";
  ASSERT_EQ(Run({"timeline"}, 100, true), 0);
  EXPECT_EQ(out.text().find('\x1b'), std::string::npos) << out.text();
  no_color = nullptr;
  ASSERT_EQ(Run({"timeline", "--color=never"}, 100, true), 0);
  EXPECT_EQ(out.text().find('\x1b'), std::string::npos);
  ASSERT_EQ(Run({"timeline", "--color=always"}), 0);
  EXPECT_NE(out.text().find("\x1b[34m"), std::string::npos);
}

TEST_F(TimelineCommandTest, FitsTheWidthAndTakesAWiderOne) {
  for (const int width : {0, 40, 80, 81, 123, 200}) {
    for (const char* hours : {"8-16", "0-24", "5-6"}) {
      ASSERT_EQ(Run({"timeline", "--hours", hours}, width), 0) << err.text();
      const size_t limit = static_cast<size_t>(std::max(80, width));
      size_t widest = 0;
      for (const std::string& line : Lines(out.text())) {
        EXPECT_LE(app::DisplayWidth(line), limit) << width << " " << hours << ": " << line;
        widest = std::max(widest, app::DisplayWidth(line));
      }
      // The rows reach to within an hour's cells of the edge.
      EXPECT_GT(widest + limit / 8 + 1, limit) << width << " " << hours << "\n" << out.text();
    }
  }
}

TEST_F(TimelineCommandTest, UsageErrorsAndAnEmptyPeriod) {
  for (const char* bad : {"8", "8-", "-8", "9-8", "8-8", "0-25", "a-b", "08-100", "1-2-3"}) {
    EXPECT_EQ(Run({"timeline", "--hours", bad}), 2) << bad;
    EXPECT_NE(err.text().find("--hours takes two whole hours"), std::string::npos) << err.text();
  }
  EXPECT_EQ(Run({"timeline", "week", "month"}), 2);
  EXPECT_NE(err.text().find("torvex: period \"week month\": expected"), std::string::npos)
      << err.text();
  ASSERT_EQ(Run({"timeline", "last", "week"}), 0) << err.text();
  EXPECT_EQ(out.text(), "No time tracked in 2026-12-14 to 2026-12-20.\n");
  EXPECT_EQ(Run({"timeline", "2026-13"}), 2);
  ASSERT_EQ(Run({"timeline", "2026-11"}), 0);
  EXPECT_EQ(out.text(), "No time tracked in 2026-11-01 to 2026-11-30.\n");
  ASSERT_EQ(Run({"timeline", "--tag", "nothing"}), 0);
  EXPECT_EQ(out.text(), "No time tracked in 2026-12-21 to 2026-12-27 tagged nothing.\n");
}

TEST_F(TimelineCommandTest, TagsAskedForGiveTheKeys) {
  // "a x" is drawn as x when only x and b are asked for.
  ASSERT_EQ(Run({"timeline", "2026-12-21", "--tag", "x", "--tag", "b"}), 0) << err.text();
  const std::vector<std::string> lines = Lines(out.text());
  ASSERT_GE(lines.size(), 4u) << out.text();
  EXPECT_EQ(lines[0], "2026-12-21 tagged x b");
  EXPECT_NE(lines[2].find("██▓▓▓▌ "), std::string::npos) << out.text();  // b, then x
  EXPECT_EQ(lines[4], "█ b  ▓ x") << out.text();
  EXPECT_EQ(lines[3].substr(lines[3].size() - 4), "2:20");
}

// A row of `timers` on 2026-12-21 (Berlin) with --hours `hours`, 80 columns.
std::string Row(const std::vector<Timer>& timers, app::HourSpan hours, bool utf8 = true) {
  const Instant now = Utc(2026, 12, 23);
  auto period = app::ParsePeriod("2026-12-21", now);
  EXPECT_TRUE(period.ok());
  const app::Timeline tl = app::BuildTimeline(timers, *period, {}, now);
  app::TimelineStyle style;
  style.utf8 = utf8;
  style.hours = hours;
  const std::vector<std::string> lines = Lines(app::FormatTimeline(tl, style));
  EXPECT_GE(lines.size(), 2u);
  return lines.size() >= 2 ? lines[1] : "";
}

TEST(Timeline, ATenMinuteGapAlwaysShows) {
  ScopedTz tz("Europe/Berlin");
  // Two timers of one tag, ten minutes apart, at every minute of the hours
  // shown: between their blocks some cell is not full.
  // In ASCII a cell shows what covers most of it: a gap shows where it is
  // longer than a cell, as at 8 hours across 80 columns.
  for (const app::HourSpan hours : {app::HourSpan{8, 16}, app::HourSpan{0, 24}}) {
    for (const bool utf8 : {true, false}) {
      if (!utf8 && hours.to - hours.from > 8) continue;
      const std::string full = utf8 ? "\u2588" : "#";
      for (int64_t m = hours.from * 60 + 1; m + 11 < hours.to * 60; m += 1) {
        const Instant base = Utc(2026, 12, 20, 23);  // local midnight
        const Instant gap_from{base.sec + m * 60, 0};
        const Instant gap_to{gap_from.sec + 600, 0};
        const std::vector<Timer> timers = {
            MakeTimer(2, Instant{base.sec + hours.from * 3600, 0}, gap_from, {"a"}),
            MakeTimer(1, gap_to, Instant{base.sec + hours.to * 3600, 0}, {"a"})};
        const std::vector<std::string> cells = Chars(Row(timers, hours, utf8));
        // The timers fill the hours shown but for the gap.
        const size_t chart = 16, cells_shown = static_cast<size_t>(hours.to - hours.from) *
                                               static_cast<size_t>(56 / (hours.to - hours.from));
        ASSERT_GT(cells.size(), chart + cells_shown);
        bool shows = false;
        for (size_t c = chart; c < chart + cells_shown; ++c) shows = shows || cells[c] != full;
        EXPECT_TRUE(shows) << hours.from << "-" << hours.to << " minute " << m << " utf8 " << utf8
                           << "\n"
                           << Row(timers, hours, utf8);
      }
    }
  }
}

TEST(Timeline, BlocksStandAtTheirTimes) {
  ScopedTz tz("Europe/Berlin");
  const Instant base = Utc(2026, 12, 20, 23);
  // 8-16 at 80 columns: seven cells an hour. 9:00-10:00 fills cells 7-13;
  // 13:30 begins halfway into cell 38 (drawn from the right), 14:45 ends
  // a quarter into cell 47.
  const std::vector<Timer> timers = {
      MakeTimer(2, Instant{base.sec + 9 * 3600, 0}, Instant{base.sec + 10 * 3600, 0}, {"a"}),
      MakeTimer(1, Instant{base.sec + 13 * 3600 + 1800, 0}, Instant{base.sec + 14 * 3600 + 2700, 0},
                {"b"})};
  const std::vector<std::string> cells = Chars(Row(timers, {8, 16}));
  const size_t o = 16;
  for (size_t c = 0; c < 56; ++c) {
    std::string want = c % 7 == 0 ? "·" : " ";
    if (c >= 7 && c < 14) want = "█";
    if (c == 38) want = "▐";
    if (c > 38 && c < 47) want = "▓";
    if (c == 47) want = "▎";  // 14:45 is 47.25 cells from 8:00
    ASSERT_LT(o + c, cells.size());
    EXPECT_EQ(cells[o + c], want) << "cell " << c << "\n" << Row(timers, {8, 16});
  }
}

TEST(Timeline, PiecesAddUpToTheReportsDaysInZonesOfChanges) {
  std::mt19937_64 rng(20261221);
  for (const char* zone : {"Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe",
                           "America/Sao_Paulo", "Pacific/Apia", "UTC"}) {
    ScopedTz tz(zone);
    std::vector<Timer> timers;
    int64_t t = Utc(2011, 3, 1).sec;
    for (int i = 0; i < 400; ++i) {
      t += static_cast<int64_t>(rng() % 40000);
      const int64_t len = static_cast<int64_t>(rng() % 30000);
      std::vector<std::string> tags;
      if (rng() % 3 != 0) tags.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
      timers.push_back(MakeTimer(0, Instant{t, 0}, Instant{t + len, 0}, tags));
      t += len;
    }
    for (size_t i = 0; i < timers.size(); ++i)
      timers[i].Id = static_cast<int64_t>(timers.size() - i);
    const Instant now{t + 1000, 0};
    for (const char* text : {"2011", "all", "2011-03-20..2011-04-10"}) {
      auto period = app::ParsePeriod(text, now);
      ASSERT_TRUE(period.ok());
      const app::Timeline tl = app::BuildTimeline(timers, *period, {}, now);
      const app::Report by_day = app::BuildReport(timers, *period, {app::ReportKey::kDay}, {}, now);
      int64_t sum = 0;
      size_t with_time = 0;
      for (const app::TimelineDay& day : tl.days) {
        int64_t pieces = 0;
        for (const app::TimelinePiece& p : day.pieces) {
          EXPECT_GE(p.from, day.begin);
          EXPECT_LE(p.to, day.end);
          EXPECT_LT(p.from, p.to);
          pieces += p.to - p.from;
        }
        EXPECT_EQ(pieces, day.seconds) << zone << " " << app::DateText(day.date);
        sum += day.seconds;
        with_time += day.seconds > 0 ? 1 : 0;
      }
      EXPECT_EQ(sum, by_day.total_seconds) << zone << " " << text;
      EXPECT_EQ(with_time, by_day.rows.size()) << zone << " " << text;
      // Consecutive days, each starting where the one before ended.
      for (size_t i = 1; i < tl.days.size(); ++i) {
        EXPECT_EQ(tl.days[i].begin, tl.days[i - 1].end) << zone << " " << text;
      }
    }
  }
}

TEST(Timeline, DaysOfAChangeHaveTheirHours) {
  ScopedTz tz("Europe/Berlin");
  // 12:00-13:00 on the Sundays of the changes of 2026: elapsed from midnight
  // that is 11 hours in March (23-hour day) and 13 in October (25 hours).
  const std::vector<Timer> timers = {
      MakeTimer(2, Utc(2026, 3, 29, 10), Utc(2026, 3, 29, 11), {"a"}),
      MakeTimer(1, Utc(2026, 10, 25, 11), Utc(2026, 10, 25, 12), {"a"})};
  const Instant now = Utc(2026, 12, 1);
  for (const char* text : {"2026-03-29", "2026-10-25"}) {
    auto period = app::ParsePeriod(text, now);
    ASSERT_TRUE(period.ok());
    const app::Timeline tl = app::BuildTimeline(timers, *period, {}, now);
    app::TimelineStyle style;
    style.hours = {0, 24};
    style.fit_end = true;
    const std::string chart = app::FormatTimeline(tl, style);
    const std::vector<std::string> lines = Lines(chart);
    ASSERT_GE(lines.size(), 5u) << chart;
    const std::vector<std::string> cells = Chars(lines[1]);
    const bool march = text[6] == '3';
    // 0-24 (0-25 in October) at two cells an hour.
    const size_t at = 16 + (march ? 22 : 26);
    EXPECT_EQ(cells[at - 1], " ") << chart;
    EXPECT_EQ(cells[at], "█") << chart;
    EXPECT_EQ(cells[at + 1], "█") << chart;
    EXPECT_EQ(cells[at + 2], "·") << chart;
    if (march) {
      // The 23-hour day has no 24th hour: no mark at 23.
      EXPECT_EQ(cells[16 + 46], " ") << chart;
      EXPECT_NE(chart.find("2026-03-29 has 23 hours: the clocks change that day."),
                std::string::npos)
          << chart;
    } else {
      EXPECT_NE(lines[0].find("24"), std::string::npos) << chart;
      EXPECT_NE(chart.find("2026-10-25 has 25 hours"), std::string::npos) << chart;
    }
  }
}

TEST(Timeline, TheHoursThatHoldTheTimers) {
  ScopedTz tz("UTC");
  const Instant now = Utc(2026, 12, 1);
  auto period = app::ParsePeriod("2026-11", now);
  ASSERT_TRUE(period.ok());
  struct Case {
    int from_min, to_min;  // of 2026-11-02
    app::HourSpan want;
  };
  for (const Case& c : {Case{9 * 60 + 30, 10 * 60, {9, 17}}, Case{20 * 60, 23 * 60 + 1, {16, 24}},
                        Case{6 * 60 + 59, 17 * 60 + 1, {6, 18}}, Case{60, 26 * 60, {0, 24}}}) {
    const Instant d = Utc(2026, 11, 2);
    const std::vector<Timer> timers = {
        MakeTimer(1, Instant{d.sec + c.from_min * 60, 0}, Instant{d.sec + c.to_min * 60, 0}, {})};
    const app::HourSpan got = app::FitHours(app::BuildTimeline(timers, *period, {}, now));
    EXPECT_EQ(got.from, c.want.from) << c.from_min;
    EXPECT_EQ(got.to, c.want.to) << c.from_min;
  }
}

TEST(Timeline, HostileTagsAreEscapedInTheLegend) {
  ScopedTz tz("UTC");
  const Instant now = Utc(2026, 12, 1);
  auto period = app::ParsePeriod("2026-11-02", now);
  ASSERT_TRUE(period.ok());
  const std::vector<Timer> timers = {
      MakeTimer(1, Utc(2026, 11, 2, 9), Utc(2026, 11, 2, 10), {"\x1b[31mred\xff"})};
  app::TimelineStyle style;
  style.hours = {8, 16};
  const std::string chart =
      app::FormatTimeline(app::BuildTimeline(timers, *period, {}, now), style);
  EXPECT_EQ(chart.find('\x1b'), std::string::npos) << chart;
  EXPECT_NE(chart.find("█ \\x1b[31mred\\xff"), std::string::npos) << chart;
}

}  // namespace
}  // namespace torvex::testing
