/*
 * Checks calendar code against fixed dates and instants: day arithmetic, conversion between the
 * local clock and UTC, the reading of typed periods and times, and the rounding of durations to
 * minutes. Tables pair an input with the instant, text or error it must give, and a loop runs each
 * row. Local results depend on the time zone in force, so the tests that read or print local times
 * set a ScopedTz before their first conversion. The parsers get the current time as an argument,
 * which ties the expected values to a chosen moment instead of the day of the run. Minute sharing
 * is also tried on random values, against the rule written out in the test and then range by
 * range.
 */
#include "calendar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app_testing.h"

namespace torvex::app {
namespace {

using testing::ScopedTz;
using testing::Utc;

// Weekdays run from 1 for Monday to 7 for Sunday. An ISO week belongs to the year that holds its
// Thursday: 2027-01-01 is a Friday whose Thursday is 2026-12-31, so it lies in 2026-W53, while the
// Thursday after 2024-12-30 is 2025-01-02, which gives 2025-W01.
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
    // Names the date in a failure message, since the checks below are the same lines for every
    // row.
    SCOPED_TRACE(DateText(c.d));
    EXPECT_EQ(Weekday(c.d), c.weekday);
    EXPECT_EQ(DateText(MondayOf(c.d)), c.monday);
    EXPECT_EQ(IsoWeekLabel(c.d), c.week);
  }
  // The same step of one day lands on the leap day in 2024 and on 1 March in 2023, and a negative
  // count crosses back over the year.
  EXPECT_EQ(DateText(AddDays({2024, 2, 28}, 1)), "2024-02-29");
  EXPECT_EQ(DateText(AddDays({2023, 2, 28}, 1)), "2023-03-01");
  EXPECT_EQ(DateText(AddDays({2027, 1, 1}, -1)), "2026-12-31");
  // No 29 February lies between these dates, so 365 days make exactly one year.
  EXPECT_EQ(DateText(AddDays({2026, 3, 1}, 365)), "2027-03-01");
}

TEST(Calendar, LocalTimeAcrossBothBerlinChanges) {
  ScopedTz tz("Europe/Berlin");
  struct Case {
    Instant t;
    const char* local;
    const char* iso;
  };
  // Berlin changes at 01:00 UTC on both days. In March one second takes the clock from 01:59:59 to
  // 03:00:00. In October 00:30 and 01:30 UTC both show 02:30, so FormatLocal gives the same text
  // twice and only the offset in FormatIso tells them apart.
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

  // 03:00 is the first local time after the gap, already at +02:00, hence 01:00 UTC and an offset
  // of 7200 seconds.
  auto ok = FromLocal({2026, 3, 29}, 3, 0, 0);
  ASSERT_TRUE(ok.ok()) << ok.status().text();
  EXPECT_EQ(*ok, Utc(2026, 3, 29, 1, 0));
  EXPECT_EQ(ok->utc_offset, 7200);

  // A local time inside the gap is an error, not moved to a neighbouring time, and the message
  // names both ends of the gap.
  auto skipped = FromLocal({2026, 3, 29}, 2, 30, 0);
  ASSERT_FALSE(skipped.ok());
  EXPECT_EQ(skipped.status().text(),
            "2026-03-29 02:30 does not exist in Europe/Berlin: the clocks go from 02:00 to 03:00");

  // 02:30 stands for two instants here, and FromLocal refuses to choose one. The message points to
  // a time before now, which needs no local clock reading.
  auto twice = FromLocal({2026, 10, 25}, 2, 30, 0);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.status().text(),
            "2026-10-25 02:30 happens twice in Europe/Berlin: the clocks go back from 03:00 to "
            "02:00; give it as a time before now instead, such as -1h30m");

  // Either side of the repeated hour is unambiguous.
  EXPECT_EQ(*FromLocal({2026, 10, 25}, 1, 59, 59), Utc(2026, 10, 24, 23, 59, 59));
  // 01:59:59 is still at +02:00 and 03:00 is at +01:00, so these two lie two hours and a second
  // apart in UTC, though the clock face shows only one hour and a second.
  EXPECT_EQ(*FromLocal({2026, 10, 25}, 3, 0, 0), Utc(2026, 10, 25, 2, 0));

  // A date that 2026 does not have and the hour 24 are both errors; neither rolls over into the
  // next day.
  EXPECT_FALSE(FromLocal({2026, 2, 29}, 12, 0, 0).ok());
  EXPECT_FALSE(FromLocal({2026, 2, 1}, 24, 0, 0).ok());
}

// A local day need not start at 00:00 nor last 24 hours, so its length must come from the two
// instants that bound it, not from adding 86400 seconds.
TEST(Calendar, DaysThatStartLateOrRunLong) {
  {
    // Santiago skips the midnight that begins 2026-09-06.
    ScopedTz tz("America/Santiago");
    // This day begins at 01:00 local time, at -03:00, which is 04:00 UTC. The day before begins at
    // 00:00, at -04:00, which is 04:00 UTC as well. StartOfDay thus gives the first instant that
    // exists, where FromLocal below refuses the missing midnight.
    EXPECT_EQ(StartOfDay({2026, 9, 6}), Utc(2026, 9, 6, 4, 0));
    EXPECT_EQ(StartOfDay({2026, 9, 5}), Utc(2026, 9, 5, 4, 0));
    auto p = ParsePeriod("2026-09-06", Utc(2026, 9, 1));
    ASSERT_TRUE(p.ok());
    // The next midnight is at -03:00, 03:00 UTC on the 7th, so the day has 23 hours.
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
    // The day starts at +02:00, 22:00 UTC the evening before, and ends at +01:00, 23:00 UTC, which
    // makes 25 hours.
    EXPECT_EQ(p->from, Utc(2026, 10, 24, 22, 0));
    EXPECT_EQ(SecondsBetween(p->from, p->to), 25 * 3600);
  }
  {
    // UTC has no clock changes, so the time that Berlin skips on this date is an ordinary one
    // here.
    ScopedTz tz(":UTC");
    auto t = FromLocal({2026, 3, 29}, 2, 30, 0);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t, Utc(2026, 3, 29, 2, 30));
  }
}

// Half an hour before the local new year, a mistake in the zone or in the end of a day would move
// the day, month or year that a word such as "today" stands for.
TEST(Calendar, Periods) {
  ScopedTz tz("Europe/Berlin");
  // Thursday 2026-12-31, 23:30 in Berlin.
  const Instant now = Utc(2026, 12, 31, 22, 30);
  struct Case {
    const char* text;
    Instant from, to;
    Period::Span span;
  };
  // Bounds are local midnights: 23:00 UTC of the day before in winter, 22:00 UTC in summer, so
  // 2026-03-29 spans 23 hours. `to` is the midnight after the last day, which makes both dates of
  // a range count: 2026-12-01..2026-12-15 ends at 23:00 UTC on the 15th. A weekday means its
  // latest occurrence, today included; "fri" on this Thursday is the 25th. The span follows the
  // days covered, not the form typed: a range from a day to itself is kDay, and so is one that
  // opens today.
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
      {"last-year", Utc(2024, 12, 31, 23), Utc(2025, 12, 31, 23), Period::Span::kLonger},
      {"last year", Utc(2024, 12, 31, 23), Utc(2025, 12, 31, 23), Period::Span::kLonger},
      {"Last  Week", Utc(2026, 12, 20, 23), Utc(2026, 12, 27, 23), Period::Span::kWeek},
      {"last month", Utc(2026, 10, 31, 23), Utc(2026, 11, 30, 23), Period::Span::kMonth},
      {"mon", Utc(2026, 12, 27, 23), Utc(2026, 12, 28, 23), Period::Span::kDay},
      {"thursday", Utc(2026, 12, 30, 23), Utc(2026, 12, 31, 23), Period::Span::kDay},  // today
      {"fri", Utc(2026, 12, 24, 23), Utc(2026, 12, 25, 23), Period::Span::kDay},
      {"2026-12-20..", Utc(2026, 12, 19, 23), Utc(2026, 12, 31, 23), Period::Span::kLonger},
      {"2026-12-31..", Utc(2026, 12, 30, 23), Utc(2026, 12, 31, 23), Period::Span::kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParsePeriod(c.text, now);
    ASSERT_TRUE(p.ok()) << p.status().text();
    EXPECT_EQ(p->from, c.from);
    EXPECT_EQ(p->to, c.to);
    EXPECT_EQ(p->span, c.span);
    // Only the word "all" sets this flag; the long and open-ended forms here keep real bounds.
    EXPECT_FALSE(p->all);
  }
  // January goes back to December of the year before.
  auto dec = ParsePeriod("last-month", Utc(2027, 1, 10, 12));
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec->from, Utc(2026, 11, 30, 23));
  EXPECT_EQ(dec->to, Utc(2026, 12, 31, 23));

  // Every day up to a date.
  auto upto = ParsePeriod("..2026-01-01", now);
  ASSERT_TRUE(upto.ok()) << upto.status().text();
  // 23:00 UTC on 1 January is midnight of the 2nd in Berlin, so the named date itself is included.
  EXPECT_EQ(upto->to, Utc(2026, 1, 1, 23));
  // The open side is a very early instant, not a special value, and DaysText must show it as "up
  // to" and not as a date.
  EXPECT_TRUE(upto->from.sec < Utc(2, 1, 1).sec);
  EXPECT_EQ(DaysText(*upto), "up to 2026-01-01");
  // The end still limits the period, so it must not pass for "all", which overlaps everything.
  EXPECT_FALSE(upto->all);

  // Weeks that begin on another day.
  auto sunday_week = ParsePeriod("week", now, 7);
  // The third argument is the weekday that begins the week, numbered as by Weekday. With 7 the
  // week holding Thursday 2026-12-31 begins on Sunday the 27th.
  ASSERT_TRUE(sunday_week.ok());
  EXPECT_EQ(DaysText(*sunday_week), "2026-12-27 to 2027-01-02");
  auto last_sunday_week = ParsePeriod("last week", now, 7);
  ASSERT_TRUE(last_sunday_week.ok());
  EXPECT_EQ(DaysText(*last_sunday_week), "2026-12-20 to 2026-12-26");
  // With 4 the week begins on a Thursday, which is today, so the current week starts today and not
  // seven days ago.
  EXPECT_EQ(DaysText(*ParsePeriod("week", now, 4)), "2026-12-31 to 2027-01-06");

  auto all = ParsePeriod("all", now);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->all);
  // The bounds also reach beyond the years 1 to 9999, so they agree with the flag for any date of
  // four digits.
  EXPECT_TRUE(all->from.sec < Utc(1, 1, 1).sec && all->to.sec > Utc(9999, 12, 31).sec);

  struct Bad {
    const char* text;
    std::string error;
  };
  // Each message quotes the text as typed and then gives the closest reason: a word that fits no
  // form gets the list of forms, while a date, month or range of the right shape gets its own
  // fault. Ranges take full dates only, so "2026-12.." with a day after it is refused. A control
  // byte is quoted as \x1b, which keeps it from acting on the terminal.
  const Bad bad[] = {
      {"weak", "period \"weak\": expected " + std::string(kPeriodForms)},
      {"last weak", "period \"last weak\": expected " + std::string(kPeriodForms)},
      {"2026-02-30", "period \"2026-02-30\": 2026-02-30 is not a date of the calendar"},
      {"2026-13", "period \"2026-13\": there is no month 13"},
      {"2026-12-15..2026-12-01",
       "period \"2026-12-15..2026-12-01\": the period ends before it "
       "begins"},
      {"2027-01-02..", "period \"2027-01-02..\": the period begins after today"},
      {"..",
       "period \"..\": expected dates as FROM..TO, DATE.. or ..DATE, such as "
       "2026-12-01..2026-12-15"},
      {"2026-12..2026-12-15",
       "period \"2026-12..2026-12-15\": expected dates as FROM..TO, DATE.. or ..DATE, such as "
       "2026-12-01..2026-12-15"},
      {"\x1b[2J", "period \"\\x1b[2J\": expected " + std::string(kPeriodForms)},
      {"", "period \"\": expected " + std::string(kPeriodForms)},
  };
  for (const Bad& b : bad) {
    auto p = ParsePeriod(b.text, now);
    ASSERT_FALSE(p.ok()) << b.text;
    EXPECT_EQ(p.status().text(), b.error);
  }
}

// The period is half open. A timer overlaps when it begins before `to` and either ends after
// `from` or begins at or after `from`. The second way admits a timer of no length at 10:00 and one
// whose end lies before its start, 11:00 to 9:00, which then counts by its start. Ending exactly
// at 10:00 is not enough, but half a second later is, so nanoseconds matter.
TEST(Calendar, TimersThatOverlapAPeriod) {
  // The period [10:00, 12:00) of 2026-12-21, in UTC seconds.
  Period p;
  p.from = Utc(2026, 12, 21, 10);
  p.to = Utc(2026, 12, 21, 12);
  const auto at = [](int hour, int minute, int32_t nsec = 0) {
    Instant t = Utc(2026, 12, 21, hour, minute);
    t.nsec = nsec;
    return t;
  };
  struct Case {
    const char* name;
    Instant beg, end;
    bool overlaps;
  };
  const Case cases[] = {
      {"inside", at(10, 30), at(11, 0), true},
      {"starts_at_the_start", at(10, 0), at(10, 0), true},
      {"starts_before_ends_inside", at(9, 0), at(10, 30), true},
      {"starts_before_ends_after", at(9, 0), at(13, 0), true},
      {"starts_inside_ends_after", at(11, 0), at(13, 0), true},
      {"ends_at_the_start", at(9, 0), at(10, 0), false},
      {"ends_half_a_second_in", at(9, 0), at(10, 0, 500000000), true},
      {"starts_at_the_end", at(12, 0), at(13, 0), false},
      {"starts_half_a_second_before_the_end", at(11, 59, 999999999), at(13, 0), true},
      {"before", at(8, 0), at(9, 0), false},
      {"end_before_start_inside", at(11, 0), at(9, 0), true},
      {"end_before_start_before", at(9, 30), at(9, 0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OverlapsPeriod(p, c.beg, c.end), c.overlaps) << c.name;
    Period all;
    all.all = true;
    // The flag wins over the bounds, which are left as constructed here.
    EXPECT_TRUE(OverlapsPeriod(all, c.beg, c.end)) << c.name;
    // A day the clocks skip has no instant to overlap.
    Period none = p;
    none.to = none.from;
    // A timer from 9:00 to 13:00 begins before `to` and ends after `from` even when both are
    // 10:00, so comparing bounds is not enough: an empty period needs a refusal of its own.
    EXPECT_FALSE(OverlapsPeriod(none, c.beg, c.end)) << c.name;
  }
}

TEST(Calendar, EveryFormOfATimeWithItsInstant) {
  ScopedTz tz("Europe/Berlin");
  // Monday 2026-03-30, 10:00 in Berlin (+02:00); the clocks went forward on
  // Sunday 2026-03-29 at 02:00 (+01:00 before).
  Instant now = Utc(2026, 3, 30, 8, 0);
  // A fraction of a second in `now` shows that it does not upset the reading of any form.
  now.nsec = 250;
  struct Case {
    const char* text;
    Instant want;
  };
  // A time of day takes the offset of its own date, not that of now: "sat 9:00" is 08:00 UTC at
  // +01:00, "sun 9:00" is 07:00 at +02:00. 12am is the start of the day and 12pm its noon. In
  // times before now, a bare number after hours is minutes, so "-1d2h30" goes back 26 hours 30
  // minutes, from 08:00 UTC on the 30th to 05:30 on the 29th. "-2d" goes back 48 hours and so
  // shows 09:00 on the local clock, not 10:00.
  const Case cases[] = {
      {"09:15", Utc(2026, 3, 30, 7, 15)},
      {"9:15", Utc(2026, 3, 30, 7, 15)},
      {"9:15:30", Utc(2026, 3, 30, 7, 15, 30)},
      {"09:15:30", Utc(2026, 3, 30, 7, 15, 30)},
      {"9am", Utc(2026, 3, 30, 7, 0)},
      {"9AM", Utc(2026, 3, 30, 7, 0)},
      {"9:30am", Utc(2026, 3, 30, 7, 30)},
      {"9:30 am", Utc(2026, 3, 30, 7, 30)},
      {"9 am", Utc(2026, 3, 30, 7, 0)},
      {"12am", Utc(2026, 3, 29, 22, 0)},
      {"12pm", Utc(2026, 3, 30, 10, 0)},
      {"1:05pm", Utc(2026, 3, 30, 11, 5)},
      {"9:30pm", Utc(2026, 3, 30, 19, 30)},  // later today: the caller refuses the future
      {"noon", Utc(2026, 3, 30, 10, 0)},
      {"Noon", Utc(2026, 3, 30, 10, 0)},
      {"midnight", Utc(2026, 3, 29, 22, 0)},
      {"today 8:00", Utc(2026, 3, 30, 6, 0)},
      {"8:00 today", Utc(2026, 3, 30, 6, 0)},
      {"yesterday 9:00", Utc(2026, 3, 29, 7, 0)},    // after the change: +02:00
      {"yesterday 01:30", Utc(2026, 3, 29, 0, 30)},  // before it: +01:00
      {"9:00 yesterday", Utc(2026, 3, 29, 7, 0)},
      {"yesterday 5:30pm", Utc(2026, 3, 29, 15, 30)},
      {"5:30 pm yesterday", Utc(2026, 3, 29, 15, 30)},
      {"Yesterday noon", Utc(2026, 3, 29, 10, 0)},
      {"mon 9:00", Utc(2026, 3, 30, 7, 0)},    // today, 9:00 has been
      {"mon 17:00", Utc(2026, 3, 23, 16, 0)},  // today's 17:00 is to come: a week before
      {"monday 17:00", Utc(2026, 3, 23, 16, 0)},
      {"sun 9:00", Utc(2026, 3, 29, 7, 0)},
      {"sat 9:00", Utc(2026, 3, 28, 8, 0)},  // +01:00
      {"9:00 fri", Utc(2026, 3, 27, 8, 0)},
      {"tues 9:00", Utc(2026, 3, 24, 8, 0)},
      {"thursday 23:59", Utc(2026, 3, 26, 22, 59)},
      {"2026-03-01 08:00", Utc(2026, 3, 1, 7, 0)},
      {"2026-03-01 08:00:30", Utc(2026, 3, 1, 7, 0, 30)},
      {"08:00 2026-03-01", Utc(2026, 3, 1, 7, 0)},
      {"2026-03-01 8am", Utc(2026, 3, 1, 7, 0)},
      {"2026-07-01T08:00", Utc(2026, 7, 1, 6, 0)},
      {"2026-07-01T08:00:30", Utc(2026, 7, 1, 6, 0, 30)},
      {"2026-12-07T09:00:00+01:00", Utc(2026, 12, 7, 8, 0)},
      {"2026-12-07T09:00:00-05:00", Utc(2026, 12, 7, 14, 0)},
      {"2026-12-07T09:00:00+0530", Utc(2026, 12, 7, 3, 30)},
      {"2026-12-07T09:00+01", Utc(2026, 12, 7, 8, 0)},
      {"2026-12-07T09:00:00Z", Utc(2026, 12, 7, 9, 0)},
      // An offset names the instant even where the local clock shows it twice
      // or never.
      {"2026-03-29T02:30:00+01:00", Utc(2026, 3, 29, 1, 30)},
      {"2026-10-25T02:30:00+01:00", Utc(2026, 10, 25, 1, 30)},
      {"2026-10-25T02:30:00+02:00", Utc(2026, 10, 25, 0, 30)},
      {"-15m", Utc(2026, 3, 30, 7, 45)},
      {"-2h", Utc(2026, 3, 30, 6, 0)},
      {"-1h30", Utc(2026, 3, 30, 6, 30)},
      {"-1h30m", Utc(2026, 3, 30, 6, 30)},
      {"-90m", Utc(2026, 3, 30, 6, 30)},
      // Days before now are 24 hours each, across the change too.
      {"-2d", Utc(2026, 3, 28, 8, 0)},
      {"-1d2h", Utc(2026, 3, 29, 6, 0)},
      {"-1d2h30", Utc(2026, 3, 29, 5, 30)},
      {"  yesterday   9:00 ", Utc(2026, 3, 29, 7, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseTime(c.text, now);
    ASSERT_TRUE(t.ok()) << t.status().text();
    // Only whole seconds are compared, so the fraction in `now` plays no part in the rows.
    EXPECT_EQ(t->sec, c.want.sec);
    // The offset stored is the local one at that instant, whatever offset was typed: 09:00-05:00
    // in December is 14:00 UTC and carries Berlin's 3600.
    EXPECT_EQ(t->utc_offset, ToLocal(*t).utc_offset);
  }
  auto n = ParseTime("now", now);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, now);
  EXPECT_EQ(n->utc_offset, 7200);

  // A time of day without a day falls on the day given; named days stay
  // taken against now.
  const Date d28{2026, 3, 28}, d29{2026, 3, 29}, jan1{2026, 1, 1};
  // The given day also decides the offset: 23:30 on the 28th is at +01:00, so 22:30 UTC, while 6pm
  // on the 29th is at +02:00, so 16:00 UTC.
  EXPECT_EQ(*ParseTime("23:30", now, &d28), Utc(2026, 3, 28, 22, 30));
  EXPECT_EQ(*ParseTime("6pm", now, &d29), Utc(2026, 3, 29, 16, 0));
  EXPECT_EQ(*ParseTime("yesterday 9:00", now, &jan1), Utc(2026, 3, 29, 7, 0));
  EXPECT_EQ(ParseTime("-15m", now, &jan1)->sec, Utc(2026, 3, 30, 7, 45).sec);
  // The forms a day is given to.
  for (const char* text : {"9:30", "09:30", "9am", "9:30 pm", "noon", "12:00:30"}) {
    EXPECT_TRUE(IsTimeOfDay(text)) << text;
  }
  // These name their own day or instant, or are no full time. A lone "9" needs am or pm, or
  // minutes, before it counts.
  for (const char* text : {"yesterday 9:30", "9:30 mon", "now", "-15m", "2026-03-01T09:30",
                           "2026-03-01 09:30", "tomorrow", "", "9"}) {
    EXPECT_FALSE(IsTimeOfDay(text)) << text;
  }
}

// Each error quotes the whole input first and then, where a single word is to blame, that word.
TEST(Calendar, TimesThatCannotBeReadNameTheWord) {
  ScopedTz tz("Europe/Berlin");
  const Instant now = Utc(2026, 3, 30, 8, 0);
  // The list of forms ends the messages about words that could not be read or came twice; values
  // of the right shape but out of range get their limits instead.
  const std::string forms = "; " + std::string(kTimeForms);
  const std::string before = ": expected a time before now such as -15m, -2h, -1h30, -1h30m or -2d";
  struct Bad {
    const char* text;
    std::string error;
  };
  // "24:00", "13pm" and "+19:00" are recognised by shape and refused by range, while "9.30" or a
  // one-digit offset matches no shape. Seen from Monday the 30th, "sun" is the 29th, so 02:30
  // falls in the gap and the reason from FromLocal follows the quoted input. Times before now need
  // a unit on the first number, and units from large to small, each once: "-15", "-15m2h" and
  // "-1h2h" fail.
  const Bad bad[] = {
      {"sun 02:30",
       "time \"sun 02:30\": 2026-03-29 02:30 does not exist in Europe/Berlin: the clocks go from "
       "02:00 to 03:00"},
      {"2026-10-25 02:30",
       "time \"2026-10-25 02:30\": 2026-10-25 02:30 happens twice in Europe/Berlin: the clocks go "
       "back from 03:00 to 02:00; give it as a time before now instead, such as -1h30m"},
      {"24:00", "time \"24:00\": 24:00 is not a time of day (00:00 to 23:59)"},
      {"9:60", "time \"9:60\": 9:60 is not a time of day (00:00 to 23:59)"},
      {"13pm",
       "time \"13pm\": 13pm is not a time of day: with am or pm the hour is 1 to 12, the minutes "
       "00 to 59"},
      {"0am",
       "time \"0am\": 0am is not a time of day: with am or pm the hour is 1 to 12, the minutes 00 "
       "to 59"},
      {"tomorrow 09:00", "time \"tomorrow 09:00\": cannot read \"tomorrow\"" + forms},
      {"yesterday 9", "time \"yesterday 9\": cannot read \"9\"" + forms},
      {"9.30", "time \"9.30\": cannot read \"9.30\"" + forms},
      {"9:00 10:00", "time \"9:00 10:00\": \"10:00\" is a second time of day" + forms},
      {"mon yesterday 9:00", "time \"mon yesterday 9:00\": \"yesterday\" is a second day" + forms},
      {"yesterday",
       "time \"yesterday\": a day needs a time of day too, such as \"yesterday 9:00\""},
      {"2026-02-29 09:00", "time \"2026-02-29 09:00\": 2026-02-29 is not a date of the calendar"},
      {"2026-02-29T09:00Z", "time \"2026-02-29T09:00Z\": 2026-02-29 is not a date of the calendar"},
      {"2026-12-07T09:00:00+19:00",
       "time \"2026-12-07T09:00:00+19:00\": +19:00 is not an offset from UTC"},
      {"2026-12-07T09:00:00+1",
       "time \"2026-12-07T09:00:00+1\": cannot read "
       "\"2026-12-07T09:00:00+1\"" +
           forms},
      {"-15", "time \"-15\"" + before},
      {"-15m2h", "time \"-15m2h\"" + before},
      {"-1h2h", "time \"-1h2h\"" + before},
      {"-m", "time \"-m\"" + before},
      {"-2w", "time \"-2w\"" + before},
      {"", "time \"\": the time is empty" + forms},
      {"\x1b[2J", "time \"\\x1b[2J\": cannot read \"\\x1b[2J\"" + forms},
  };
  for (const Bad& b : bad) {
    auto t = ParseTime(b.text, now);
    ASSERT_FALSE(t.ok()) << b.text;
    EXPECT_EQ(t.status().text(), b.error);
  }
}

// TimeTakesWord tells whether the next word still belongs to a time begun by the words so far, so
// that a time typed as several words can be told from the text after it. It gets no current time
// and judges the words alone.
TEST(Calendar, TimeOfSeveralWordsTakesOnlyItsWords) {
  struct Case {
    const char* sofar;
    const char* next;
    bool takes;
  };
  // A bare "9" is taken after "yesterday" though ParseTime refuses "yesterday 9", because "pm" may
  // still follow. After "9:00" it is not taken, as the time of day is already there. Forms
  // complete in themselves, such as "now" or "-15m", take nothing more.
  const Case cases[] = {
      {"yesterday", "18:30", true},
      {"18:30", "yesterday", true},
      {"2026-12-04", "09:00", true},
      {"mon", "9am", true},
      {"9", "pm", true},
      {"9:30", "PM", true},
      {"yesterday", "9", true},
      {"yesterday 9", "pm", true},
      {"9:00", "friday", true},
      {"9:00", "meeting", false},
      {"yesterday 9:00", "mon", false},
      {"yesterday 9:00", "10:00", false},
      {"9pm", "pm", false},
      {"now", "yesterday", false},
      {"-15m", "yesterday", false},
      {"2026-12-04T09:00", "mon", false},
      {"yesterday", "-15m", false},
      {"9:00", "9", false},
      {"meeting", "9:00", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeTakesWord(c.sofar, c.next), c.takes) << c.sofar << " + " << c.next;
  }
}

TEST(Calendar, DurationsAndDifferences) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // Seconds are cut off, not rounded, so 59 shows 0:00. Hours run past 24: 133500 s is 37 hours
  // and 300 s, 37:05. The sign is kept even when the hours are zero, as in -0:01.
  const Case cases[] = {
      {0, "0:00"},       {59, "0:00"},   {60, "0:01"},        {3599, "0:59"},     {3600, "1:00"},
      {133500, "37:05"}, {-60, "-0:01"}, {-133500, "-37:05"}, {360000, "100:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;

  Instant a = Utc(2026, 1, 1, 9, 0);
  Instant b = Utc(2026, 1, 1, 10, 0);
  a.nsec = 900'000'000;
  b.nsec = 100'000'000;
  // From 9:00:00.9 to 10:00:00.1 is 3599.2 seconds. The fraction is dropped toward zero in both
  // directions, so the reverse gives -3599 and not -3600.
  EXPECT_EQ(SecondsBetween(a, b), 3599);
  EXPECT_EQ(SecondsBetween(b, a), -3599);
  EXPECT_EQ(SecondsBetween(a, a), 0);
}

// Each value is cut to whole minutes, then the minutes hidden in the cut-off seconds go, one each,
// to the values with the largest remainders. For 100, 130 and 170 s the minutes are 1, 2 and 2 and
// the remainders 40, 10 and 50; these add up to 100 s, so one minute goes to the 170. Equal
// remainders are served in order, as the four 45s show.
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
    // The shown minutes must add up to the total as it would itself be shown, with its seconds cut
    // off.
    EXPECT_EQ(FormatDuration(shown * 60), FormatDuration(sum));
  }
}

TEST(Calendar, ShownMinutesGiveTheLostMinutesToTheLargestRemaindersFirstMet) {
  // Against the rule itself: a stable sort by remainder, the largest first.
  std::mt19937_64 rng(3);
  // Lists may be empty, and the fixed seed lets a failing round be run again.
  for (int round = 0; round < 300; ++round) {
    std::vector<int64_t> seconds(std::uniform_int_distribution<size_t>(0, 200)(rng));
    // Few distinct remainders, so that many are equal.
    const int64_t spread = std::uniform_int_distribution<int64_t>(1, 60)(rng);
    for (int64_t& s : seconds) {
      // The remainder is a multiple of 60 / spread and stays below 60: a spread of 7 gives steps
      // of 8, from 0 to 48, and a spread of 1 gives no remainder at all.
      s = std::uniform_int_distribution<int64_t>(0, 500)(rng) * 60 +
          std::uniform_int_distribution<int64_t>(0, spread - 1)(rng) * (60 / spread);
    }
    std::vector<int64_t> want(seconds.size());
    std::vector<size_t> order(seconds.size());
    int64_t lost = 0;
    for (size_t i = 0; i < seconds.size(); ++i) {
      want[i] = seconds[i] / 60;
      lost += seconds[i] % 60;
      order[i] = i;
    }
    // The sort has to be stable: equal remainders keep their index order, which is what "first
    // met" means in the rule.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return seconds[a] % 60 > seconds[b] % 60; });
    // One minute is handed out for every full 60 s lost. Each remainder is below 60, so there are
    // always fewer minutes than values and none gets two.
    for (size_t k = 0; k < order.size() && lost >= 60; ++k, lost -= 60) ++want[order[k]];
    ASSERT_EQ(ShownMinutes(seconds), want) << "round " << round;
  }
}

TEST(Calendar, MinuteSharesTakenInRangesAsInOneRun) {
  // Each range starts from the settled shares, told how many of the values
  // before it lie at the threshold.
  std::mt19937_64 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<int64_t> seconds(std::uniform_int_distribution<size_t>(1, 300)(rng));
    for (int64_t& s : seconds) {
      // Only four remainders occur, 0, 15, 30 and 45, so many values tie at the threshold, the one
      // place where the order decides who gets a minute.
      s = std::uniform_int_distribution<int64_t>(0, 90)(rng) * 60 +
          std::uniform_int_distribution<int64_t>(0, 3)(rng) * 15;
    }
    MinuteShares shares;
    // All values must be added before Settle, since the threshold depends on the remainders of the
    // whole list.
    for (const int64_t s : seconds) shares.Add(s);
    shares.Settle();
    const size_t range = std::uniform_int_distribution<size_t>(1, 40)(rng);
    std::vector<int64_t> got;
    int64_t before = 0;
    for (size_t first = 0; first < seconds.size(); first += range) {
      // Each range works on its own copy, so what Take uses up in one range does not reach the
      // next and `shares` stays as settled.
      MinuteShares mine = shares;
      mine.SkipAtThreshold(before);
      for (size_t i = first; i < std::min(seconds.size(), first + range); ++i) {
        got.push_back(mine.Take(seconds[i]));
        // Counts the values at the threshold seen so far, for the next range to skip. Values in
        // other buckets need no count, because their share does not depend on what came before.
        if (MinuteShares::Bucket(seconds[i]) == shares.threshold()) ++before;
      }
    }
    ASSERT_EQ(got, ShownMinutes(seconds)) << "round " << round;
  }
}

}  // namespace
}  // namespace torvex::app
