#include "calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_testing.h"

namespace torvex::app {
namespace {

using testing::ScopedTz;
using testing::Utc;

TEST(Calendar, DaysWeekdaysAndIsoWeeks) {
  struct Case {
    Date d;
    int weekday;
    const char* monday;
    const char* week;
  };
  const Case cases[] = {
      {{2026, 12, 21}, 1, "2026-12-21", "2026-W52"},
      {{2026, 12, 27}, 7, "2026-12-21", "2026-W52"},
      {{2027, 1, 1}, 5, "2026-12-28", "2026-W53"},  // 2026 has 53 ISO weeks
      {{2027, 1, 4}, 1, "2027-01-04", "2027-W01"},
      {{2024, 12, 30}, 1, "2024-12-30", "2025-W01"},  // the ISO year runs ahead
      {{2024, 2, 29}, 4, "2024-02-26", "2024-W09"},
      {{1, 1, 1}, 1, "0001-01-01", "0001-W01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DateText(c.d));
    EXPECT_EQ(Weekday(c.d), c.weekday);
    EXPECT_EQ(DateText(MondayOf(c.d)), c.monday);
    EXPECT_EQ(IsoWeekLabel(c.d), c.week);
  }
  EXPECT_EQ(DateText(AddDays({2024, 2, 28}, 1)), "2024-02-29");
  EXPECT_EQ(DateText(AddDays({2023, 2, 28}, 1)), "2023-03-01");
  EXPECT_EQ(DateText(AddDays({2027, 1, 1}, -1)), "2026-12-31");
  EXPECT_EQ(DateText(AddDays({2026, 3, 1}, 365)), "2027-03-01");
}

TEST(Calendar, LocalTimeAcrossBothBerlinChanges) {
  ScopedTz tz("Europe/Berlin");
  struct Case {
    Instant t;
    const char* local;
    const char* iso;
  };
  const Case cases[] = {
      {Utc(2026, 3, 29, 0, 59, 59), "2026-03-29 01:59", "2026-03-29T01:59:59+01:00"},
      {Utc(2026, 3, 29, 1, 0, 0), "2026-03-29 03:00", "2026-03-29T03:00:00+02:00"},
      {Utc(2026, 10, 25, 0, 30), "2026-10-25 02:30", "2026-10-25T02:30:00+02:00"},
      {Utc(2026, 10, 25, 1, 30), "2026-10-25 02:30", "2026-10-25T02:30:00+01:00"},
      {Utc(2026, 12, 31, 23, 30), "2027-01-01 00:30", "2027-01-01T00:30:00+01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLocal(c.t), c.local);
    EXPECT_EQ(FormatIso(c.t), c.iso);
  }

  auto ok = FromLocal({2026, 3, 29}, 3, 0, 0);
  ASSERT_TRUE(ok.ok()) << ok.status().text();
  EXPECT_EQ(*ok, Utc(2026, 3, 29, 1, 0));
  EXPECT_EQ(ok->utc_offset, 7200);

  auto skipped = FromLocal({2026, 3, 29}, 2, 30, 0);
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.status().text(),
            "2026-03-29 02:30 does not exist in Europe/Berlin: the clocks go from 02:00 to 03:00");

  auto twice = FromLocal({2026, 10, 25}, 2, 30, 0);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.status().text(),
            "2026-10-25 02:30 happens twice in Europe/Berlin: the clocks go back from 03:00 to "
            "02:00; give it as a time before now instead, such as -1h30m");

  // Either side of the repeated hour is unambiguous.
  EXPECT_EQ(*FromLocal({2026, 10, 25}, 1, 59, 59), Utc(2026, 10, 24, 23, 59, 59));
  EXPECT_EQ(*FromLocal({2026, 10, 25}, 3, 0, 0), Utc(2026, 10, 25, 2, 0));

  EXPECT_FALSE(FromLocal({2026, 2, 29}, 12, 0, 0).ok());
  EXPECT_FALSE(FromLocal({2026, 2, 1}, 24, 0, 0).ok());
}

TEST(Calendar, DaysThatStartLateOrRunLong) {
  {
    // Santiago skips the midnight that begins 2026-09-06.
    ScopedTz tz("America/Santiago");
    EXPECT_EQ(StartOfDay({2026, 9, 6}), Utc(2026, 9, 6, 4, 0));
    EXPECT_EQ(StartOfDay({2026, 9, 5}), Utc(2026, 9, 5, 4, 0));
    auto p = ParsePeriod("2026-09-06", Utc(2026, 9, 1));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(SecondsBetween(p->from, p->to), 23 * 3600);
    auto midnight = FromLocal({2026, 9, 6}, 0, 0, 0);
    ASSERT_FALSE(midnight.ok());
    EXPECT_EQ(midnight.status().text(),
              "2026-09-06 00:00 does not exist in America/Santiago: the clocks go from 00:00 to "
              "01:00");
  }
  {
    ScopedTz tz("Europe/Berlin");
    auto p = ParsePeriod("2026-10-25", Utc(2026, 10, 1));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->from, Utc(2026, 10, 24, 22, 0));
    EXPECT_EQ(SecondsBetween(p->from, p->to), 25 * 3600);
  }
  {
    ScopedTz tz(":UTC");
    auto t = FromLocal({2026, 3, 29}, 2, 30, 0);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, Utc(2026, 3, 29, 2, 30));
  }
}

TEST(Calendar, Periods) {
  ScopedTz tz("Europe/Berlin");
  // Thursday 2026-12-31, 23:30 in Berlin.
  const Instant now = Utc(2026, 12, 31, 22, 30);
  struct Case {
    const char* text;
    Instant from, to;
    Period::Span span;
  };
  const Case cases[] = {
      {"today", Utc(2026, 12, 30, 23), Utc(2026, 12, 31, 23), Period::Span::kDay},
      {"yesterday", Utc(2026, 12, 29, 23), Utc(2026, 12, 30, 23), Period::Span::kDay},
      {"week", Utc(2026, 12, 27, 23), Utc(2027, 1, 3, 23), Period::Span::kWeek},
      {"last-week", Utc(2026, 12, 20, 23), Utc(2026, 12, 27, 23), Period::Span::kWeek},
      {"month", Utc(2026, 11, 30, 23), Utc(2026, 12, 31, 23), Period::Span::kMonth},
      {"last-month", Utc(2026, 10, 31, 23), Utc(2026, 11, 30, 23), Period::Span::kMonth},
      {"year", Utc(2025, 12, 31, 23), Utc(2026, 12, 31, 23), Period::Span::kLonger},
      {"2026-03-29", Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22), Period::Span::kDay},
      {"2026-03", Utc(2026, 2, 28, 23), Utc(2026, 3, 31, 22), Period::Span::kMonth},
      {"2025", Utc(2024, 12, 31, 23), Utc(2025, 12, 31, 23), Period::Span::kLonger},
      {"2026-12-01..2026-12-15", Utc(2026, 11, 30, 23), Utc(2026, 12, 15, 23),
       Period::Span::kLonger},
      {"2026-12-01..2026-12-01", Utc(2026, 11, 30, 23), Utc(2026, 12, 1, 23), Period::Span::kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParsePeriod(c.text, now);
    ASSERT_TRUE(p.ok()) << p.status().text();
    EXPECT_EQ(p->from, c.from);
    EXPECT_EQ(p->to, c.to);
    EXPECT_EQ(p->span, c.span);
    EXPECT_FALSE(p->all);
  }
  // January goes back to December of the year before.
  auto dec = ParsePeriod("last-month", Utc(2027, 1, 10, 12));
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec->from, Utc(2026, 11, 30, 23));
  EXPECT_EQ(dec->to, Utc(2026, 12, 31, 23));

  auto all = ParsePeriod("all", now);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->all);
  EXPECT_TRUE(all->from.sec < Utc(1, 1, 1).sec && all->to.sec > Utc(9999, 12, 31).sec);

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"weak",
       "period \"weak\": expected today, yesterday, week, last-week, month, last-month, year, "
       "all, YYYY-MM-DD, YYYY-MM, YYYY or FROM..TO"},
      {"2026-02-30", "period \"2026-02-30\": 2026-02-30 is not a date of the calendar"},
      {"2026-13", "period \"2026-13\": there is no month 13"},
      {"2026-12-15..2026-12-01",
       "period \"2026-12-15..2026-12-01\": the period ends before it "
       "begins"},
      {"2026-12-01..",
       "period \"2026-12-01..\": expected two dates as FROM..TO, such as "
       "2026-12-01..2026-12-15"},
      {"\x1b[2J",
       "period \"\\x1b[2J\": expected today, yesterday, week, last-week, month, "
       "last-month, year, all, YYYY-MM-DD, YYYY-MM, YYYY or FROM..TO"},
      {"",
       "period \"\": expected today, yesterday, week, last-week, month, last-month, year, "
       "all, YYYY-MM-DD, YYYY-MM, YYYY or FROM..TO"},
  };
  for (const Bad& b : bad) {
    auto p = ParsePeriod(b.text, now);
    ASSERT_FALSE(p.ok()) << b.text;
    EXPECT_EQ(p.status().text(), b.error);
  }
}

TEST(Calendar, Times) {
  ScopedTz tz("Europe/Berlin");
  Instant now = Utc(2026, 3, 29, 8, 0);  // 10:00 in Berlin, the day the clocks go forward
  now.nsec = 250;
  struct Case {
    const char* text;
    Instant want;
  };
  const Case cases[] = {
      {"09:15", Utc(2026, 3, 29, 7, 15)},
      {"01:15", Utc(2026, 3, 29, 0, 15)},  // before the change: +01:00
      {"yesterday 23:00", Utc(2026, 3, 28, 22, 0)},
      {"2026-03-01 08:00", Utc(2026, 3, 1, 7, 0)},
      {"2026-03-01 08:00:30", Utc(2026, 3, 1, 7, 0, 30)},
      {"2026-07-01T08:00", Utc(2026, 7, 1, 6, 0)},
      {"2026-07-01T08:00:30", Utc(2026, 7, 1, 6, 0, 30)},
      {"-15m", Utc(2026, 3, 29, 7, 45)},
      {"-2h", Utc(2026, 3, 29, 6, 0)},
      {"-1h30m", Utc(2026, 3, 29, 6, 30)},
      {"-90m", Utc(2026, 3, 29, 6, 30)},
      {"2026-12-24 18:00", Utc(2026, 12, 24, 17, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseTime(c.text, now);
    ASSERT_TRUE(t.ok()) << t.status().text();
    EXPECT_EQ(t->sec, c.want.sec);
  }
  auto n = ParseTime("now", now);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, now);
  EXPECT_EQ(n->utc_offset, 7200);

  const std::string expected =
      ": expected HH:MM, yesterday HH:MM, YYYY-MM-DD HH:MM[:SS], YYYY-MM-DDTHH:MM[:SS], now, "
      "or a "
      "time before now such as -15m or -1h30m";
  struct Bad {
    const char* text;
    std::string error;
  };
  const Bad bad[] = {
      {"02:30",
       "time \"02:30\": 2026-03-29 02:30 does not exist in Europe/Berlin: the clocks go from "
       "02:00 to 03:00"},
      {"24:00", "time \"24:00\": 24:00 is not a time of day (00:00 to 23:59)"},
      {"9:15", "time \"9:15\"" + expected},
      {"09:15:00", "time \"09:15:00\"" + expected},
      {"tomorrow 09:00", "time \"tomorrow 09:00\"" + expected},
      {"2026-02-29 09:00", "time \"2026-02-29 09:00\": 2026-02-29 is not a date of the calendar"},
      {"-15", "time \"-15\": expected a time before now such as -15m, -2h or -1h30m"},
      {"-15m2h", "time \"-15m2h\": expected a time before now such as -15m, -2h or -1h30m"},
      {"-m", "time \"-m\": expected a time before now such as -15m, -2h or -1h30m"},
      {"", "time \"\"" + expected},
  };
  for (const Bad& b : bad) {
    auto t = ParseTime(b.text, now);
    ASSERT_FALSE(t.ok()) << b.text;
    EXPECT_EQ(t.status().text(), b.error);
  }
}

TEST(Calendar, DurationsAndDifferences) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0:00"},       {59, "0:00"},   {60, "0:01"},        {3599, "0:59"},     {3600, "1:00"},
      {133500, "37:05"}, {-60, "-0:01"}, {-133500, "-37:05"}, {360000, "100:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;

  Instant a = Utc(2026, 1, 1, 9, 0);
  Instant b = Utc(2026, 1, 1, 10, 0);
  a.nsec = 900'000'000;
  b.nsec = 100'000'000;
  EXPECT_EQ(SecondsBetween(a, b), 3599);
  EXPECT_EQ(SecondsBetween(b, a), -3599);
  EXPECT_EQ(SecondsBetween(a, a), 0);
}

TEST(Calendar, ShownMinutesAddUpToTheTotalAsShown) {
  struct Case {
    std::vector<int64_t> seconds, minutes;
  };
  const Case cases[] = {
      {{}, {}},
      {{59}, {0}},
      {{59, 59}, {1, 0}},                        // 1:58 in all: one minute, to the first
      {{29 * 60 + 50, 30 * 60 + 20}, {30, 30}},  // 1:00:10 in all
      {{100, 130, 170}, {1, 2, 3}},              // 400 s: 6 minutes; the one lost goes to 170
      {{120, 3600}, {2, 60}},                    // nothing lost
      {{0, 45, 45, 45, 45}, {0, 1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> got = ShownMinutes(c.seconds);
    EXPECT_EQ(got, c.minutes);
    int64_t sum = 0, shown = 0;
    for (int64_t s : c.seconds) sum += s;
    for (int64_t m : got) shown += m;
    EXPECT_EQ(FormatDuration(shown * 60), FormatDuration(sum));
  }
}

}  // namespace
}  // namespace torvex::app
