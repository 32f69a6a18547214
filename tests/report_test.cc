// Reports and exports over small lists of timers with known answers, in a
// zone with daylight-saving changes.
//
// Every CSV, JSON and iCalendar text is also handed to Dump (readback.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app_testing.h"
#include "export.h"
#include "readback.h"
#include "report.h"
#include "tool_output.h"
#include "torvex/instant.h"
#include "torvex/timer.h"

namespace torvex::app {
namespace {

using ZoneScope = torvex::testing::ScopedTz;
using torvex::testing::Dump;
using torvex::testing::Field;
using torvex::testing::Hex;
using torvex::testing::Record;
using torvex::testing::TestName;

// Reads a stamp such as "20261221T080000Z". ASSERT_ macros need a function that returns void, so a
// bad stamp is reported with EXPECT_ and the caller gets a zero instant, with the test already
// marked as failed.
Instant At(const char* stamp) {
  Result<Instant> t = ParseStamp(stamp);
  EXPECT_TRUE(t.ok()) << stamp;
  return t.ok() ? *t : Instant{};
}

// A timer as a test writes it down. The two stamps are bare pointers, so their text must live
// until Timers has read them; tests that build stamps at run time keep them in a vector for that
// reason.
struct T {
  const char* beg;
  const char* end;  // "" while running
  std::vector<std::string> tags;
};

// A store's list: oldest first, the newest numbered 1.
std::vector<Timer> Timers(const std::vector<T>& rows) {
  // Numbers go by position in the list, not by start: a row that starts earlier than the one
  // before it still gets the smaller number. Tests use this to build lists out of order.
  std::vector<Timer> out;
  for (const T& s : rows) {
    Timer t;
    t.Beg = At(s.beg);
    // An empty end leaves End at its zero value, which is how a running timer is told from one
    // that has ended.
    if (*s.end) t.End = At(s.end);
    t.Tags = TagList(s.tags);
    t.timeFormat = kStampLayout;
    out.push_back(t);
  }
  // The numbers need the final size, so they are given in a pass of their own: three rows become
  // 3, 2 and 1.
  for (size_t i = 0; i < out.size(); ++i) out[i].Id = static_cast<int64_t>(out.size() - i);
  return out;
}

// Local days `from` to `to`, inclusive.
Period Days(Date from, Date to, Period::Span span = Period::Span::kWeek) {
  // The end is the start of the day after `to`, found through the calendar rather than by adding
  // 86400 seconds, as a local day may have 23 or 25 hours. The zone must be set before the call,
  // since StartOfDay works in local time.
  Period p;
  p.from = StartOfDay(from);
  p.to = StartOfDay(AddDays(to, 1));
  p.span = span;
  return p;
}

Period All() {
  Period p;
  p.all = true;
  return p;
}

// A report row as expected: the labels of its keys, then its seconds.
struct Row {
  std::vector<std::string> labels;
  int64_t seconds;
};

// Turns rows or subtotals of a report into labels and seconds. `nkeys` says how many of the keys
// to show: the number of keys for rows, 1 for subtotals, which stand for a value of the first key
// alone. The report is needed to turn a row's values into text.
std::vector<Row> Rows(const Report& r, const std::vector<ReportRow>& rows, size_t nkeys) {
  std::vector<Row> out;
  for (const ReportRow& row : rows) {
    Row o{{}, row.seconds};
    for (size_t k = 0; k < nkeys; ++k)
      o.labels.push_back(ReportValueText(r, r.keys[k], row.values[k]));
    out.push_back(o);
  }
  return out;
}

// One string for the whole list lets a failed comparison print all the rows of both sides, in
// their order.
std::string Show(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) {
    for (const std::string& l : r.labels) s += l + " ";
    s += std::to_string(r.seconds) + "\n";
  }
  return s;
}

// A Monday; with the six days after it, it makes the week that many of the cases below report on.
const Date kMon{2026, 12, 21};

// Takes a string rather than a char, as a block is several bytes long.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A period made in the case's zone: local days, or all.
struct Span {
  // Dates rather than instants are kept, because the table of cases is built before the zone of a
  // case is set. Make turns them into a period and must be called with that zone in force.
  Date from, to;
  Period::Span span = Period::Span::kWeek;
  bool all = false;
  Period Make() const {
    if (all) return All();
    return Days(from, to, span);
  }
};
Span DaySpan(Date from, Date to, Period::Span span = Period::Span::kWeek) {
  return Span{from, to, span, false};
}
Span AllSpan() { return Span{{}, {}, Period::Span::kLonger, true}; }

// One report with its answer worked out by hand. `timers`, `period`, `by`, `only` and `now` go in;
// the rest is what must come out.
struct ReportCase {
  // Also part of the name of the files Dump writes, so it must differ from case to case and hold
  // no slash.
  const char* name;
  std::vector<T> timers;
  Span period;
  // The keys as typed after --by, read with ParseReportKeys.
  const char* by;
  std::vector<std::string> only;
  const char* now;
  // In the order the report must give them, since they are compared as one text.
  std::vector<Row> rows;
  // One for each value of the first key, and empty when there is just one key, as the rows would
  // say the same.
  std::vector<Row> subtotals;
  // Counts a timer once however many tags it has, so with tags it may be less than the sum of the
  // rows.
  int64_t total;
  int64_t running;  // the number of the one running timer counted, or 0
  const char* zone = "Europe/Berlin";
};

// Europe/Berlin unless a case says otherwise: UTC+1 in winter, UTC+2 from
// the last Sunday of March (02:00 -> 03:00) to the last Sunday of October
// (03:00 -> 02:00).
std::vector<ReportCase> ReportCases() {
  // In several_tags_and_none_total_once the first timer counts under a and b: a has 3600, b has
  // 3600 + 900 = 4500, untagged 1800. The rows add up to 9900, the total is 3600 + 1800 + 900 =
  // 6300. In period_cuts_timers_at_both_ends just 22 December counts: of the timer from 22:00 to
  // 02:00 the two hours after midnight, of the one from 23:00 to 01:00 the hour before it.
  return {
      {"across_midnight",
       {{"20261221T220000Z", "20261222T000000Z", {"a"}}},  // 23:00 to 01:00 local
       DaySpan(kMon, AddDays(kMon, 6)),
       "day",
       {},
       "20261228T000000Z",
       {{{"2026-12-21"}, 3600}, {{"2026-12-22"}, 3600}},
       {},
       7200,
       0},
      {"across_a_week_boundary",
       // Sunday 2026-12-27 23:30 to Monday 00:30; 2026 has 53 ISO weeks.
       {{"20261227T223000Z", "20261227T233000Z", {"a"}}},
       DaySpan({2026, 12, 1}, {2026, 12, 31}, Period::Span::kMonth),
       "week",
       {},
       "20270101T000000Z",
       {{{"2026-W52"}, 1800}, {{"2026-W53"}, 1800}},
       {},
       3600,
       0},
      {"across_a_year_in_one_iso_week",
       {{"20261231T230000Z", "20270101T010000Z", {"a"}}},  // Fri 1 Jan 00:00 to 02:00
       AllSpan(),
       "week,month",
       {},
       "20270201T000000Z",
       {{{"2026-W53", "2027-01"}, 7200}},
       {{{"2026-W53"}, 7200}},
       7200,
       0},
      {"across_a_month_boundary",
       {{"20261130T220000Z", "20261201T010000Z", {"a"}}},  // 23:00 to 02:00 local
       AllSpan(),
       "month",
       {},
       "20270101T000000Z",
       {{{"2026-11"}, 3600}, {{"2026-12"}, 7200}},
       {},
       10800,
       0},
      {"spring_forward_day_has_23_hours",
       {{"20260328T110000Z", "20260330T100000Z", {"a"}}},  // Sat 12:00 to Mon 12:00 local
       DaySpan({2026, 3, 23}, {2026, 3, 30}),
       "day",
       {},
       "20260401T000000Z",
       {{{"2026-03-28"}, 43200}, {{"2026-03-29"}, 82800}, {{"2026-03-30"}, 43200}},
       {},
       169200,
       0},
      {"fall_back_day_has_25_hours",
       {{"20261024T100000Z", "20261026T110000Z", {"a"}}},  // Sat 12:00 to Mon 12:00 local
       DaySpan({2026, 10, 19}, {2026, 10, 26}),
       "day",
       {},
       "20261101T000000Z",
       {{{"2026-10-24"}, 43200}, {{"2026-10-25"}, 90000}, {{"2026-10-26"}, 43200}},
       {},
       176400,
       0},
      // America/Santiago changes at midnight: on Sat 4 Apr 2026 the clocks go
      // from 24:00 (-03) back to 23:00 (-04); on Sun 6 Sep from 00:00 (-04)
      // to 01:00 (-03), so that day begins at 01:00.
      {"clocks_back_at_midnight",
       {{"20260404T030000Z", "20260406T040000Z", {"a"}}},  // Sat 00:00 to Mon 00:00 local
       DaySpan({2026, 3, 30}, {2026, 4, 5}),
       "day",
       {},
       "20260410T000000Z",
       {{{"2026-04-04"}, 90000}, {{"2026-04-05"}, 86400}},
       {},
       176400,
       0,
       "America/Santiago"},
      {"midnight_skipped",
       {{"20260905T040000Z", "20260907T030000Z", {"a"}}},  // Sat 00:00 to Mon 00:00 local
       DaySpan({2026, 8, 31}, {2026, 9, 7}),
       "day",
       {},
       "20260910T000000Z",
       {{{"2026-09-05"}, 86400}, {{"2026-09-06"}, 82800}},
       {},
       169200,
       0,
       "America/Santiago"},
      {"running_timer_counts_up_to_now",
       {{"20261222T070000Z", "20261222T080000Z", {"a"}}, {"20261222T080000Z", "", {"b"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "tag",
       {},
       "20261222T103000Z",
       {{{"a"}, 3600}, {{"b"}, 9000}},
       {},
       12600,
       1},
      {"several_tags_and_none_total_once",
       {{"20261221T080000Z", "20261221T090000Z", {"b", "a"}},
        {"20261221T090000Z", "20261221T093000Z", {}},
        {"20261221T100000Z", "20261221T101500Z", {"b"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "tag",
       {},
       "20261228T000000Z",
       {{{"a"}, 3600}, {{"b"}, 4500}, {{"(untagged)"}, 1800}},
       {},
       6300,
       0},
      {"day_and_tag_with_subtotals",
       {{"20261221T080000Z", "20261221T090000Z", {"b", "a"}},
        {"20261221T090000Z", "20261221T093000Z", {}},
        {"20261222T100000Z", "20261222T101500Z", {"b"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "day,tag",
       {},
       "20261228T000000Z",
       {{{"2026-12-21", "a"}, 3600},
        {{"2026-12-21", "b"}, 3600},
        {{"2026-12-21", "(untagged)"}, 1800},
        {{"2026-12-22", "b"}, 900}},
       {{{"2026-12-21"}, 5400}, {{"2026-12-22"}, 900}},
       6300,
       0},
      {"tag_then_day_subtotals_per_tag",
       {{"20261221T080000Z", "20261221T090000Z", {"b", "a"}},
        {"20261222T100000Z", "20261222T101500Z", {"b"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "tag,day",
       {},
       "20261228T000000Z",
       {{{"a", "2026-12-21"}, 3600}, {{"b", "2026-12-21"}, 3600}, {{"b", "2026-12-22"}, 900}},
       {{{"a"}, 3600}, {{"b"}, 4500}},
       4500,
       0},
      {"period_cuts_timers_at_both_ends",
       {{"20261220T120000Z", "20261220T130000Z", {"before"}},
        {"20261221T210000Z", "20261222T010000Z", {"a"}},  // 22:00 to 02:00 local
        {"20261222T220000Z", "20261223T000000Z", {"b"}},  // 23:00 to 01:00 local
        {"20261223T120000Z", "20261223T130000Z", {"after"}}},
       DaySpan({2026, 12, 22}, {2026, 12, 22}, Period::Span::kDay),
       "tag",
       {},
       "20261228T000000Z",
       {{{"a"}, 7200}, {{"b"}, 3600}},
       {},
       10800,
       0},
      {"tag_filter_keeps_timers_with_any_of_the_tags",
       {{"20261221T080000Z", "20261221T090000Z", {"b", "a"}},
        {"20261221T090000Z", "20261221T093000Z", {}},
        {"20261221T100000Z", "20261221T101500Z", {"c"}},
        {"20261221T110000Z", "20261221T111500Z", {"d"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "tag",
       {"a", "c"},
       "20261228T000000Z",
       {{{"a"}, 3600}, {{"b"}, 3600}, {{"c"}, 900}},
       {},
       4500,
       0},
      {"end_before_start_counts_nothing",
       {{"20261221T090000Z", "20261221T080000Z", {"a"}},
        {"20261221T100000Z", "20261221T101000Z", {"a"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "tag",
       {},
       "20261228T000000Z",
       {{{"a"}, 600}},
       {},
       600,
       0},
      {"running_timer_outside_the_filter_is_not_mentioned",
       {{"20261222T070000Z", "20261222T080000Z", {"a"}}, {"20261222T080000Z", "", {"b"}}},
       DaySpan(kMon, AddDays(kMon, 6)),
       "day,tag",
       {"a"},
       "20261222T103000Z",
       {{{"2026-12-22", "a"}, 3600}},
       {{{"2026-12-22"}, 3600}},
       3600,
       0},
      {"month_week_day_nest",
       {{"20261130T220000Z", "20261201T010000Z", {"a"}}},
       AllSpan(),
       "month,week,day",
       {},
       "20270101T000000Z",
       {{{"2026-11", "2026-W49", "2026-11-30"}, 3600},
        {{"2026-12", "2026-W49", "2026-12-01"}, 7200}},
       {{{"2026-11"}, 3600}, {{"2026-12"}, 7200}},
       10800,
       0},
  };
}

TEST(Report, CasesWithKnownAnswers) {
  for (const ReportCase& c : ReportCases()) {
    SCOPED_TRACE(c.name);
    // Set before the period is made and the report is built, as both find the local days with it,
    // and held until the end of the round so that the texts are formatted in it too.
    ZoneScope zone(c.zone);
    const std::vector<Timer> timers = Timers(c.timers);
    Result<std::vector<ReportKey>> keys = ParseReportKeys(c.by);
    ASSERT_TRUE(keys.ok()) << keys.status().text();
    const Report r = BuildReport(timers, c.period.Make(), *keys, c.only, At(c.now));
    EXPECT_EQ(Show(Rows(r, r.rows, keys->size())), Show(c.rows));
    // A subtotal stands for a value of the first key, so one label is asked for whatever the
    // number of keys.
    EXPECT_EQ(Show(Rows(r, r.subtotals, 1)), Show(c.subtotals));
    EXPECT_EQ(r.total_seconds, c.total);
    // The cases have at most one running timer that counts, so the list is empty or holds its one
    // number.
    EXPECT_EQ(r.running_ids,
              c.running == 0 ? std::vector<int64_t>{} : std::vector<int64_t>{c.running});

    // The same rows read back from CSV and JSON.
    std::vector<Record> csv, json;
    for (const Row& row : c.rows) {
      Record rc, rj;
      for (size_t k = 0; k < row.labels.size(); ++k) {
        // Both the key and the label are looked at, so that just a tag column can count as
        // untagged. CSV shows such a field empty and JSON as null, which is why the two sets of
        // records are built side by side.
        const bool untagged = (*keys)[k] == ReportKey::kTag && row.labels[k] == "(untagged)";
        rc.emplace_back(untagged ? std::string() : row.labels[k]);
        rj.push_back(untagged ? Field(std::nullopt) : Field(row.labels[k]));
      }
      rc.emplace_back(std::to_string(row.seconds));
      rj.emplace_back(std::to_string(row.seconds));
      csv.push_back(rc);
      json.push_back(rj);
    }
    // The first record names the columns: the header line in CSV, the member names in JSON.
    Record header;
    for (const ReportKey k : *keys) header.emplace_back(std::string(ReportKeyName(k)));
    header.emplace_back("seconds");
    csv.insert(csv.begin(), header);
    json.insert(json.begin(), header);
    // The name of the case is used instead of TestName, as one test writes the files of many cases
    // and they would otherwise overwrite each other.
    Dump(std::string("report.") + c.name, "csv", FormatReportCsv(r), csv);
    Dump(std::string("report.") + c.name, "json", FormatReportJson(r), json);
  }
}

TEST(Report, DaysBeginWhenTheirDateIsFirstShown) {
  // Zones whose clocks change at 00:00 or 00:01. Where they go back just
  // after midnight (St John's, Goose Bay and Moncton at 00:01 until 2011),
  // the new date is shown for a minute, then the evening before once more:
  // that evening belongs to the new day, which began at the first showing,
  // whichever other timers the list holds.
  struct Case {
    const char* name;
    const char* zone;
    std::vector<T> timers;
    // As a user would type it, so the reading of periods is tested on these days along with the
    // sums.
    const char* period;
    std::vector<Row> rows;  // by day
  };
  // In St John's the 7th begins at 02:30Z and the 8th at 03:30Z, 25 hours or 90000 seconds later.
  // A timer from 02:00Z to 04:00Z is cut once, at 02:30Z: 1800 seconds fall on the 6th and 5400 on
  // the 7th. The second midnight, at 03:30Z, cuts nothing.
  const std::vector<Case> cases = {
      // St John's, 2010-11-07: 00:00 NDT is 02:30Z; at 02:31Z (00:01) the
      // clocks go back to 23:01 NST of the 6th; 00:00 comes again at 03:30Z.
      {"st_johns_repeated_evening_alone",
       "America/St_Johns",
       {{"20101107T030000Z", "20101107T032000Z", {"a"}}},
       "2010-11-07",
       {{{"2010-11-07"}, 1200}}},
      {"st_johns_repeated_evening_alone_not_in_the_day_before",
       "America/St_Johns",
       {{"20101107T030000Z", "20101107T032000Z", {"a"}}},
       "2010-11-06",
       {}},
      {"st_johns_repeated_evening_after_a_timer_across_midnight",
       "America/St_Johns",
       {{"20101107T020000Z", "20101107T024000Z", {"x"}},
        {"20101107T030000Z", "20101107T032000Z", {"a"}}},
       "2010-11-06..2010-11-07",
       {{{"2010-11-06"}, 1800}, {{"2010-11-07"}, 600 + 1200}}},
      {"st_johns_timer_across_the_change_is_cut_at_the_first_midnight",
       "America/St_Johns",
       {{"20101107T020000Z", "20101107T040000Z", {"x"}}},
       "2010-11-06..2010-11-08",
       {{{"2010-11-06"}, 1800}, {{"2010-11-07"}, 5400}}},
      {"st_johns_day_of_the_change_has_25_hours",
       "America/St_Johns",
       {{"20101106T000000Z", "20101109T000000Z", {"x"}}},
       "2010-11-07",
       {{{"2010-11-07"}, 90000}}},
      {"st_johns_spring_forward_at_00_01",
       "America/St_Johns",
       // 2010-03-14: 00:01 NST (03:31Z) becomes 01:01 NDT.
       {{"20100313T000000Z", "20100316T000000Z", {"x"}}},
       "2010-03-13..2010-03-15",
       {{{"2010-03-13"}, 86400}, {{"2010-03-14"}, 82800}, {{"2010-03-15"}, 77400}}},
      // Goose Bay, 2010-11-07: 00:01 ADT (03:01Z) back to 23:01 AST.
      {"goose_bay_repeated_evening_after_the_new_day",
       "America/Goose_Bay",
       {{"20101107T030000Z", "20101107T031000Z", {"x"}},
        {"20101107T033000Z", "20101107T035000Z", {"a"}}},
       "2010-11-07",
       {{{"2010-11-07"}, 600 + 1200}}},
      {"goose_bay_repeated_evening_alone",
       "America/Goose_Bay",
       {{"20101107T033000Z", "20101107T035000Z", {"a"}}},
       "2010-11-01..2010-11-10",
       {{{"2010-11-07"}, 1200}}},
      // Moncton, 2006-10-29: 00:01 ADT (03:01Z) back to 23:01 AST.
      {"moncton_repeated_evening_alone",
       "America/Moncton",
       {{"20061029T033000Z", "20061029T035000Z", {"a"}}},
       "2006-10",
       {{{"2006-10-29"}, 1200}}},
      {"moncton_evening_before_the_change",
       "America/Moncton",
       {{"20061029T020000Z", "20061029T040000Z", {"a"}}},
       "2006-10-28..2006-10-29",
       {{{"2006-10-28"}, 3600}, {{"2006-10-29"}, 3600}}},
      // Asuncion, 2010-04-11: 24:00 (03:00Z) back to 23:00 of the 10th; the
      // 11th is first shown at 04:00Z, so the repeated hour is the 10th's.
      {"asuncion_clocks_back_at_midnight",
       "America/Asuncion",
       {{"20100411T033000Z", "20100411T043000Z", {"a"}}},
       "2010-04-10..2010-04-11",
       {{{"2010-04-10"}, 1800}, {{"2010-04-11"}, 1800}}},
      // Gaza, 2010-03-27: 00:01 (22:01Z) forward to 01:01.
      {"gaza_spring_forward_at_00_01",
       "Asia/Gaza",
       {{"20100326T210000Z", "20100327T230000Z", {"a"}}},
       "2010-03-26..2010-03-27",
       {{{"2010-03-26"}, 3600}, {{"2010-03-27"}, 82800}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneScope zone(c.zone);
    const std::vector<Timer> timers = Timers(c.timers);
    const Instant now = At("20300101T000000Z");
    // Read with the zone of the case in force, because the bounds of the period are local
    // midnights.
    Result<Period> period = ParsePeriod(c.period, now);
    ASSERT_TRUE(period.ok()) << period.status().text();
    const Report r = BuildReport(timers, *period, {ReportKey::kDay}, {}, now);
    EXPECT_EQ(Show(Rows(r, r.rows, 1)), Show(c.rows));
    // By day alone no second stands in two rows, so the total must be the plain sum of the rows
    // expected.
    int64_t total = 0;
    for (const Row& row : c.rows) total += row.seconds;
    EXPECT_EQ(r.total_seconds, total);
  }
}

// Random lists of timers near the changes of zones that change at 00:00 or
// 00:01, at 02:00, by half an hour and not at all, reported by random keys
// over random periods, against a count minute by minute: a minute belongs
// to the latest date the clocks have shown up to it, and counts when that
// date lies in the period.
TEST(Report, RandomListsAgreeWithACountMinuteByMinute) {
  struct Zone {
    const char* name;
    int64_t from, to;  // years of the changes that matter most
  };
  const Zone zones[] = {
      {"America/St_Johns", 1987, 2011},
      {"America/Goose_Bay", 1988, 2010},
      {"America/Moncton", 1993, 2006},
      {"America/Asuncion", 2000, 2024},
      {"America/Santiago", 1990, 2030},
      {"Asia/Gaza", 2009, 2012},
      {"Europe/Berlin", 1980, 2100},
      {"Australia/Lord_Howe", 1985, 2100},
      {"UTC", 1965, 2100},
  };
  // The six lists are drawn by index further down; a list added here is not used until the upper
  // bound of that draw is raised.
  const std::vector<std::vector<ReportKey>> key_lists = {
      {ReportKey::kDay},
      {ReportKey::kDay, ReportKey::kTag},
      {ReportKey::kTag, ReportKey::kDay},
      {ReportKey::kWeek, ReportKey::kDay},
      {ReportKey::kMonth, ReportKey::kTag},
      {ReportKey::kMonth, ReportKey::kWeek, ReportKey::kDay, ReportKey::kTag},
  };
  // The seed is fixed, so a failure comes back on the next run. The standard leaves the method of
  // uniform_int_distribution open, so another standard library may draw other lists.
  std::mt19937_64 rng(20101107);
  const auto uniform = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  // The offset from UTC in force at a second, in the zone set for this round.
  const auto offset = [](int64_t sec) {
    Instant t;
    t.sec = sec;
    return ToLocal(t).utc_offset;
  };
  // The rounds go through the nine zones in turn, so each zone gets 26 or 27 of them.
  for (int n = 0; n < 240; ++n) {
    const Zone& z = zones[static_cast<size_t>(n) % std::size(zones)];
    ZoneScope zone(z.name);
    // Three rounds in four look for a change of the clocks in the years given for the zone; the
    // rest take any day from 1965 to 2100.
    const bool near = uniform(0, 3) != 0;
    const int64_t year = near ? uniform(z.from, z.to) : uniform(1965, 2100);
    // The anchor: a change of offset in that year, found day by day, or
    // a day of it.
    int64_t anchor = DaysFromCivil(year, 1, 1) * 86400 + uniform(0, 364) * 86400;
    if (near) {
      std::vector<int64_t> changes;
      for (int64_t d = DaysFromCivil(year, 1, 1) * 86400; d < DaysFromCivil(year + 1, 1, 1) * 86400;
           d += 86400) {
        // A change shows as a different offset at the two ends of a UTC day. The start of that day
        // is kept and the exact second is found below.
        if (offset(d) != offset(d + 86400)) changes.push_back(d);
      }
      // A year without a change, as in UTC, leaves the anchor at the random day drawn above.
      if (!changes.empty()) {
        int64_t lo = changes[static_cast<size_t>(uniform(0, std::ssize(changes) - 1))];
        int64_t hi = lo + 86400;
        // Bisection: `lo` stays on the old offset and `hi` on the other side, until they are one
        // second apart. A day of 86400 seconds takes at most 17 halvings, and `hi` ends as the
        // first second of the new offset.
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          (offset(mid) == offset(lo) ? lo : hi) = mid;
        }
        anchor = hi;
      }
    }
    // Brings the anchor to a whole minute, on which the count by minutes relies. Before 1970 the
    // seconds are negative and so is the remainder; the anchor then moves towards 1970 and is
    // still a multiple of 60.
    anchor -= anchor % 60;
    // Timers of whole minutes within a day and a half of it, oldest first;
    // they may overlap. The newest may run; one may end before it starts.
    std::vector<Timer> timers;
    const int count = static_cast<int>(uniform(1, 7));
    for (int i = 0; i < count; ++i) {
      Timer t;
      t.Beg.sec = anchor + uniform(-36 * 60, 36 * 60) * 60;
      // Seven in ten timers last up to three hours, the others up to forty, long enough to pass
      // one midnight or two.
      const int64_t minutes = uniform(0, 9) < 7 ? uniform(1, 180) : uniform(181, 40 * 60);
      // One in twenty ends ten minutes before it starts and must add nothing to the report.
      t.End.sec = uniform(0, 19) == 0 ? t.Beg.sec - 600 : t.Beg.sec + minutes * 60;
      std::vector<std::string> tags;
      for (const char* tag : {"a", "b", "c"}) {
        // Each tag is taken one time in three, so a timer may have none, several or all of them.
        if (uniform(0, 2) == 0) tags.emplace_back(tag);
      }
      t.Tags = TagList(tags);
      timers.push_back(t);
    }
    // The order matters for what follows: the last element is the newest, which alone may be made
    // to run, and the numbers go down from the first to the last.
    std::sort(timers.begin(), timers.end(),
              [](const Timer& a, const Timer& b) { return a.Beg.sec < b.Beg.sec; });
    Instant now;
    // Three days on, while no timer starts more than a day and a half after the anchor, so a
    // running timer has a length above zero.
    now.sec = anchor + 3 * 86400;
    if (uniform(0, 3) == 0) timers.back().End = Instant{};
    for (size_t i = 0; i < timers.size(); ++i)
      timers[i].Id = std::ssize(timers) - static_cast<int64_t>(i);

    // The period: a day or three near the anchor, its month, or all.
    Instant at;
    at.sec = anchor + uniform(-1, 1) * 86400;
    const Date day = LocalDate(at);
    std::string text;
    // With 15 March as the day the texts are "2026-03-15", "2026-03-14..2026-03-16", "2026-03" and
    // "all", to take the year 2026 as an example. They pass through ParsePeriod, so its bounds are
    // checked as well.
    switch (uniform(0, 3)) {
      case 0:
        text = DateText(day);
        break;
      case 1:
        text = DateText(AddDays(day, -1)) + ".." + DateText(AddDays(day, 1));
        break;
      case 2:
        text = DateText(day).substr(0, 7);
        break;
      default:
        text = "all";
    }
    Result<Period> period = ParsePeriod(text, now);
    ASSERT_TRUE(period.ok()) << text;
    const std::vector<ReportKey>& keys = key_lists[static_cast<size_t>(uniform(0, 5))];
    const Report r = BuildReport(timers, *period, keys, {}, now);
    {
      // Summed in pieces, each timer in one, and the pieces added up: the
      // same report, the running timers in some order.
      std::vector<std::unique_ptr<ReportSums>> pieces;
      // One piece is a possible draw too, and a piece may be given no timer at all; merging it
      // must change nothing.
      const auto count = static_cast<size_t>(uniform(1, 3));
      for (size_t i = 0; i < count; ++i) {
        pieces.push_back(
            std::make_unique<ReportSums>(*period, keys, std::vector<std::string>{}, now));
      }
      for (const Timer& t : timers)
        pieces[static_cast<size_t>(uniform(0, std::ssize(pieces) - 1))]->Add(t, t.Id);
      // The other pieces are added into the first, and Finish is called once, after the last
      // merge.
      for (size_t i = 1; i < count; ++i) pieces[0]->Merge(*pieces[i]);
      Report merged = pieces[0]->Finish();
      std::sort(merged.running_ids.begin(), merged.running_ids.end(), std::greater<>());
      // The CSV holds the rows alone, the table the subtotals, shares and total as well, so the
      // two texts together cover what the report says.
      EXPECT_EQ(FormatReportCsv(merged), FormatReportCsv(r));
      EXPECT_EQ(FormatReportTable(merged, TableStyle{}), FormatReportTable(r, TableStyle{}));
      EXPECT_EQ(merged.tags, r.tags);
      EXPECT_EQ(merged.total_seconds, r.total_seconds);
      EXPECT_EQ(merged.running_ids, r.running_ids);
    }

    // The latest date shown up to each minute, from a day before the
    // first timer on.
    int64_t first = timers.front().Beg.sec, last = now.sec;
    for (const Timer& t : timers) first = std::min(first, t.Beg.sec);
    // Starting a day and three hours early lets the latest date settle before the first timer,
    // even when that one begins in a repeated evening. The amount is a whole number of minutes, so
    // minute n of the list is exactly first + 60 * n.
    first -= 86400 + 3 * 3600;
    std::vector<Date> latest;
    for (int64_t sec = first; sec < last; sec += 60) {
      Instant t;
      t.sec = sec;
      const Date shown = LocalDate(t);
      // A date earlier than the last one kept is passed over. In St John's on 7 November 2010 the
      // clocks show the 7th at 02:30Z and the 6th again from 02:31Z; the list stays at the 7th.
      latest.push_back(latest.empty() || latest.back() < shown ? shown : latest.back());
    }
    std::map<std::vector<std::string>, int64_t> want;
    int64_t total = 0;
    for (const Timer& t : timers) {
      const int64_t end = t.End.IsZero() ? now.sec : t.End.sec;
      // Does not run at all when the end is not after the start, which gives such a timer zero
      // seconds.
      for (int64_t sec = t.Beg.sec; sec < end; sec += 60) {
        const Date d = latest[static_cast<size_t>((sec - first) / 60)];
        // Both bounds are dates and inclusive, and they are compared with the latest date shown,
        // not with the one on the clock at that minute.
        if (!period->all && (d < period->first || period->last < d)) continue;
        // Added before the loop over the tags, so a minute is in the total once however many tags
        // its timer has.
        total += 60;
        std::vector<std::string> tags = t.Tags.ToStrings();
        if (tags.empty()) tags.emplace_back("(untagged)");
        for (const std::string& tag : tags) {
          std::vector<std::string> labels;
          for (const ReportKey k : keys) {
            switch (k) {
              case ReportKey::kDay:
                labels.push_back(DateText(d));
                break;
              case ReportKey::kWeek:
                labels.push_back(IsoWeekLabel(d));
                break;
              case ReportKey::kMonth:
                labels.push_back(DateText(d).substr(0, 7));
                break;
              case ReportKey::kTag:
                labels.push_back(tag);
                break;
            }
          }
          want[labels] += 60;
          // Without a tag key all tags of a timer lead to the same labels, and going on would add
          // the minute once for every tag.
          if (std::find(keys.begin(), keys.end(), ReportKey::kTag) == keys.end()) break;
        }
      }
    }
    std::map<std::vector<std::string>, int64_t> got;
    // A map sorts by labels, so this compares the sums and not the order of the rows.
    for (const Row& row : Rows(r, r.rows, keys.size())) got[row.labels] += row.seconds;
    const auto shown = [](const std::map<std::vector<std::string>, int64_t>& m) {
      std::string s;
      for (const auto& [labels, seconds] : m) {
        for (const std::string& l : labels) s += l + " ";
        s += std::to_string(seconds) + "\n";
      }
      return s;
    };
    // The timers in text form, shown on failure so that the case can be written down as one with a
    // known answer.
    std::string list;
    for (const Timer& t : timers) list += t.ToString() + "\n";
    ASSERT_EQ(shown(got), shown(want)) << z.name << " " << text << "\n" << list;
    // ASSERT_ rather than EXPECT_ ends the test at the first list that differs.
    ASSERT_EQ(r.total_seconds, total) << z.name << " " << text << "\n" << list;
  }
}

TEST(Report, RowsOfEachGroupComeInByteOrderOfTheirTagsUntaggedLast) {
  // Tags met in another order than their bytes', in a month of a few tags
  // and in one of more distinct tags than are kept at hand, both with
  // untagged time; by month and tag, and by tag and month.
  ZoneScope zone("UTC");
  std::vector<T> rows = {{"20261102T080000Z", "20261102T090000Z", {"zeta"}},
                         {"20261103T080000Z", "20261103T083000Z", {}},
                         {"20261104T080000Z", "20261104T081000Z", {"alpha", "Beta"}},
                         {"20261105T080000Z", "20261105T080100Z", {"mid", "zeta"}}};
  // Owns the texts the rows point to. It is filled before any pointer is taken, because growing
  // the vector moves the strings, and the text of a short string may move with it.
  std::vector<std::string> stamps;
  for (int i = 0; i < 70; ++i) {
    // A stamp has 16 characters, and one more is needed for the closing zero.
    char beg[17], end[17];
    std::snprintf(beg, sizeof beg, "202612%02dT%02d0000Z", 1 + i / 10, 8 + i % 10);
    std::snprintf(end, sizeof end, "202612%02dT%02d0%d00Z", 1 + i / 10, 8 + i % 10, 1 + i % 9);
    stamps.push_back(beg);
    stamps.push_back(end);
  }
  // The starts go up while the tags go down from t169 to t100, so the 70 tags are met in the
  // reverse of their byte order.
  for (int i = 69; i >= 0; --i) {
    rows.push_back(T{stamps[static_cast<size_t>(2 * (69 - i))].c_str(),
                     stamps[static_cast<size_t>(2 * (69 - i) + 1)].c_str(),
                     {"t" + std::to_string(100 + i)}});
  }
  // Untagged time comes before the last tag is met, so it cannot end up last just by being seen
  // last. "alpha" is in November too, which gives one tag two months.
  rows.push_back(T{"20261230T080000Z", "20261230T090000Z", {}});
  rows.push_back(T{"20261230T100000Z", "20261230T100500Z", {"alpha"}});
  const std::vector<Timer> timers = Timers(rows);
  // What each (month, tag) holds, in the order wanted.
  std::map<std::pair<std::string, std::string>, int64_t> want;
  for (const Timer& t : timers) {
    // Cut from the UTC stamp, which is the local month as well because the zone is UTC.
    const std::string month =
        FormatStamp(t.Beg).substr(0, 4) + "-" + FormatStamp(t.Beg).substr(4, 2);
    std::vector<std::string> tags = t.Tags.ToStrings();
    // "\xff" sorts after every tag here, as untagged comes last.
    if (tags.empty()) tags.emplace_back("\xff");
    // The map keeps its keys in byte order, the order the report must have. For November that is
    // Beta, alpha, mid, zeta and then untagged, since upper case letters come before lower case
    // ones. Each timer lies within one month, so its whole length goes to one entry.
    for (const std::string& tag : tags) want[{month, tag}] += t.End.sec - t.Beg.sec;
  }
  std::string by_month_tag = "month,tag,seconds\r\n";
  std::map<std::pair<std::string, std::string>, int64_t> by_tag_first;
  for (const auto& [key, seconds] : want) {
    const std::string tag = key.second == "\xff" ? "" : key.second;
    by_month_tag += key.first + "," + tag + "," + std::to_string(seconds) + "\r\n";
    // With the pair turned round the map sorts by tag first, which gives the rows expected for tag
    // and month.
    by_tag_first[{key.second, key.first}] = seconds;
  }
  std::string by_tag_month = "tag,month,seconds\r\n";
  for (const auto& [key, seconds] : by_tag_first) {
    const std::string tag = key.first == "\xff" ? "" : key.first;
    by_tag_month += tag + "," + key.second + "," + std::to_string(seconds) + "\r\n";
  }
  const Instant now = At("20270101T000000Z");
  EXPECT_EQ(
      FormatReportCsv(BuildReport(timers, All(), {ReportKey::kMonth, ReportKey::kTag}, {}, now)),
      by_month_tag);
  EXPECT_EQ(
      FormatReportCsv(BuildReport(timers, All(), {ReportKey::kTag, ReportKey::kMonth}, {}, now)),
      by_tag_month);
}

TEST(Report, ManyDistinctTagsAddUpInEveryGroup) {
  // More distinct tags than are kept at hand: 150 of them over three days,
  // each timer with one of them and one of 7 others, 2 minutes each.
  ZoneScope zone("Europe/Berlin");
  std::vector<T> rows;
  std::vector<std::string> stamps;
  std::map<std::string, int64_t> by_day_tag, by_tag;
  // Three timers in a row share their minutes on the 21st, 22nd and 23rd, so each day gets 300
  // timers of two minutes, one after another from 00:00 to 10:00 UTC. In Berlin that is 01:00 to
  // 11:00, the same date.
  for (int i = 0; i < 900; ++i) {
    const int day = 21 + i % 3;
    const int minute = i / 3 * 2;
    char beg[17], end[17];
    std::snprintf(beg, sizeof beg, "202612%02dT%02d%02d00Z", day, minute / 60, minute % 60);
    std::snprintf(end, sizeof end, "202612%02dT%02d%02d00Z", day, (minute + 2) / 60,
                  (minute + 2) % 60);
    stamps.push_back(beg);
    stamps.push_back(end);
    const std::string date = "2026-12-" + std::to_string(day);
    // 150 is a multiple of 3, so a t tag falls on one day alone, with six timers or 720 seconds. 7
    // is not, so the u tags turn up on all three days. A day has 50 + 7 = 57 rows.
    for (const std::string& tag : {"t" + std::to_string(i % 150), "u" + std::to_string(i % 7)}) {
      by_day_tag[date + " " + tag] += 120;
      by_tag[tag] += 120;
    }
  }
  // A second loop, since pointers into `stamps` hold just once it has stopped growing.
  for (size_t i = 0; i < 900; ++i) {
    rows.push_back(T{stamps[2 * i].c_str(),
                     stamps[2 * i + 1].c_str(),
                     {"t" + std::to_string(i % 150), "u" + std::to_string(i % 7)}});
  }
  const std::vector<Timer> timers = Timers(rows);
  // Writes the same text as Show: labels, a space and the seconds. The maps join day and tag with
  // a space for that reason.
  const auto shown = [](const std::map<std::string, int64_t>& m) {
    std::string s;
    for (const auto& [labels, seconds] : m) s += labels + " " + std::to_string(seconds) + "\n";
    return s;
  };
  const std::vector<ReportKey> day_tag = {ReportKey::kDay, ReportKey::kTag};
  const Report a = BuildReport(timers, All(), day_tag, {}, At("20261224T000000Z"));
  EXPECT_EQ(Show(Rows(a, a.rows, 2)), shown(by_day_tag));
  const std::vector<ReportKey> tag = {ReportKey::kTag};
  const Report b = BuildReport(timers, All(), tag, {}, At("20261224T000000Z"));
  EXPECT_EQ(Show(Rows(b, b.rows, 1)), shown(by_tag));
  // Each timer counts once here, though the rows by tag add up to twice as much, every timer
  // having two tags.
  EXPECT_EQ(b.total_seconds, 900 * 120);
}

TEST(Report, KeysAreReadAndDefaultBySpan) {
  struct Bad {
    const char* text;
    const char* error;
  };
  for (const Bad& b : std::vector<Bad>{
           {"", "--by takes a comma-separated list of day, week, month and tag, not \"\""},
           {"day,", "--by takes a comma-separated list of day, week, month and tag, not \"\""},
           {"days", "--by takes a comma-separated list of day, week, month and tag, not \"days\""},
           {"Day", "--by takes a comma-separated list of day, week, month and tag, not \"Day\""},
           {"tag,day,tag", "--by names tag twice"},
       }) {
    // An empty text and a comma at the end both leave an empty name, and the message quotes just
    // the name that failed. Names are matched by case, and a key may not be given twice.
    Result<std::vector<ReportKey>> k = ParseReportKeys(b.text);
    ASSERT_FALSE(k.ok()) << b.text;
    EXPECT_EQ(k.status().text(), b.error) << b.text;
  }
  // The order typed is the order of the columns, so it must come back unchanged.
  Result<std::vector<ReportKey>> k = ParseReportKeys("tag,month,week,day");
  ASSERT_TRUE(k.ok());
  EXPECT_EQ(*k, (std::vector<ReportKey>{ReportKey::kTag, ReportKey::kMonth, ReportKey::kWeek,
                                        ReportKey::kDay}));

  using S = Period::Span;
  // The longer the span, the coarser the first key: days for a day or a week, weeks for a month,
  // months beyond that. The tag is the second key throughout.
  const std::vector<ReportKey> day_tag{ReportKey::kDay, ReportKey::kTag};
  EXPECT_EQ(DefaultReportKeys(S::kDay), day_tag);
  EXPECT_EQ(DefaultReportKeys(S::kWeek), day_tag);
  EXPECT_EQ(DefaultReportKeys(S::kMonth),
            (std::vector<ReportKey>{ReportKey::kWeek, ReportKey::kTag}));
  EXPECT_EQ(DefaultReportKeys(S::kLonger),
            (std::vector<ReportKey>{ReportKey::kMonth, ReportKey::kTag}));
}

// The fixture of day_and_tag_with_subtotals, with a running timer.
Report SmallWeek(std::vector<Timer>& keep) {
  // The list belongs to the caller, so the timers the report was built from are still there after
  // the return. The zone must be set before the call.
  keep = Timers({{"20261221T080000Z", "20261221T090000Z", {"b", "a"}},
                 {"20261221T090000Z", "20261221T093000Z", {}},
                 {"20261222T100000Z", "", {"b"}}});
  return BuildReport(keep, Days(kMon, AddDays(kMon, 6)), {ReportKey::kDay, ReportKey::kTag}, {},
                     At("20261222T101500Z"));
}

// The shares are of the 6300 seconds of the total: 3600 is 57.1%, 1800 is 28.6% and 900 is 14.3%.
// The rows of a day may add up to more than its subtotal, as the first timer stands under both a
// and b. The bar of 900 seconds is 42 / 4 = 10.5 cells: ten blocks and a half one, or eleven
// hashes. A style of 60 columns is laid out on 80 like the default.
TEST(ReportTable, ShowsRowsSubtotalsTotalAndTheRunningTimer) {
  ZoneScope zone("Europe/Berlin");
  std::vector<Timer> timers;
  const Report r = SmallWeek(timers);
  // Bars of 80 - (10+2 + 10+2 + 4+2 + 6 + 2) = 42 cells for the largest row.
  EXPECT_EQ(FormatReportTable(r, TableStyle{}),
            "day         tag         time   share\n"
            "2026-12-21  a           1:00   57.1%  " +
                Repeat("█", 42) +
                "\n"
                "            b           1:00   57.1%  " +
                Repeat("█", 42) +
                "\n"
                "            (untagged)  0:30   28.6%  " +
                Repeat("█", 21) +
                "\n"
                "            all tags    1:30   85.7%\n"
                "2026-12-22  b           0:15   14.3%  " +
                Repeat("█", 10) +
                "▌\n"
                "            all tags    0:15   14.3%\n"
                "total                   1:45  100.0%\n"
                "Timer 1 is running; counted up to now.\n");
  // Outside UTF-8 a bar is rounded to whole cells of "#".
  EXPECT_EQ(FormatReportTable(r, TableStyle{60, false}),
            "day         tag         time   share\n"
            "2026-12-21  a           1:00   57.1%  " +
                Repeat("#", 42) +
                "\n"
                "            b           1:00   57.1%  " +
                Repeat("#", 42) +
                "\n"
                "            (untagged)  0:30   28.6%  " +
                Repeat("#", 21) +
                "\n"
                "            all tags    1:30   85.7%\n"
                "2026-12-22  b           0:15   14.3%  " +
                Repeat("#", 11) +
                "\n"
                "            all tags    0:15   14.3%\n"
                "total                   1:45  100.0%\n"
                "Timer 1 is running; counted up to now.\n");
}

TEST(ReportTable, BarLengthsAreThoseOfLongDoubleArithmetic) {
  // Quotients exactly at a half, just either side of one, and at random,
  // against the long double arithmetic the bars were first drawn with.
  const auto by_long_double = [](int64_t s, int64_t l, int w) {
    // Adding a half and cutting off the fraction rounds to the nearest eighth, with an exact half
    // going up.
    return static_cast<int64_t>(static_cast<long double>(s) * w * 8 / static_cast<long double>(l) +
                                0.5L);
  };
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const int w = static_cast<int>(rng() % 400) + 1;
    // Every fourth largest row has up to 2^40 - 1 seconds, the others up to five million, which is
    // nearer to real reports.
    const int64_t l = i % 4 == 0 ? static_cast<int64_t>(rng() % ((int64_t{1} << 40) - 1)) + 1
                                 : static_cast<int64_t>(rng() % 5000000) + 1;
    int64_t s = static_cast<int64_t>(rng() % static_cast<uint64_t>(l)) + 1;
    // For an odd `l` the right side of the equation below is odd and the left one even, so an
    // exact half exists for even lengths alone.
    if (i % 3 == 0 && l % 2 == 0) {
      // s * w * 8 / l = k + 1/2 when 16 * s * w = (2k + 1) * l: near there.
      const int64_t k = static_cast<int64_t>(rng() % static_cast<uint64_t>(8 * w));
      // Division cuts the fraction off, and -1, 0 or 1 is added to land on the half and on both
      // sides of it. With w = 1, l = 16 and k = 3 the middle value is 7, and 7 * 8 / 16 = 3.5. The
      // product stays below 6400 * 2^40, well within 64 bits.
      s = std::clamp<int64_t>((2 * k + 1) * l / (16 * w) + static_cast<int64_t>(rng() % 3) - 1, 1,
                              l);
    }
    ASSERT_EQ(BarEighths(s, l, w), by_long_double(s, l, w)) << s << " " << l << " " << w;
  }
  // Lengths on both sides of 2^40 and one far above it, where a shorter way of computing could
  // give way to another.
  for (const int64_t l : {int64_t{16}, int64_t{1} << 39, (int64_t{1} << 40) - 16, int64_t{1} << 40,
                          int64_t{1} << 50}) {
    for (const int w : {1, 59, 200}) {
      // Forty values each from 1 up, from `l` down and around half of `l`. With `l` at 16 some of
      // them lie below 0 or above `l`, and the two ways must agree there too.
      for (int64_t s = 1; s <= 40; ++s) {
        ASSERT_EQ(BarEighths(s, l, w), by_long_double(s, l, w)) << s << " " << l << " " << w;
        ASSERT_EQ(BarEighths(l - s + 1, l, w), by_long_double(l - s + 1, l, w));
        ASSERT_EQ(BarEighths(l / 2 + s - 20, l, w), by_long_double(l / 2 + s - 20, l, w));
      }
    }
  }
}

TEST(ReportTable, BarsAreDrawnInEighthsOfACell) {
  ZoneScope zone("UTC");
  // The bar of the largest row is 80 - (5+2 + 4+2 + 6 + 2) = 59 cells, so
  // that 59 minutes make 59 cells and a minute one cell.
  const std::vector<Timer> timers = Timers({{"20261221T000000Z", "20261221T005900Z", {"aaaa"}},
                                            {"20261221T020000Z", "20261221T023030Z", {"b"}},
                                            {"20261221T030000Z", "20261221T030100Z", {"c"}},
                                            {"20261221T040000Z", "20261221T040001Z", {"d"}},
                                            {"20261221T050000Z", "20261221T050108Z", {"e"}}});
  // Timer b lasts 30 minutes 30 seconds, thus 30.5 cells, while its time is cut to 0:30. Timer d
  // lasts one second, which rounds to no eighth at all, yet gets the thinnest bar so that a row
  // with time is not left blank. Timer e, 68 seconds, comes to 9 eighths: a full cell and one more
  // eighth.
  const Report r = BuildReport(timers, All(), {ReportKey::kTag}, {}, At("20270101T000000Z"));
  EXPECT_EQ(FormatReportTable(r, TableStyle{}),
            "tag    time   share\n"
            "aaaa   0:59   64.4%  " +
                Repeat("█", 59) +
                "\n"
                "b      0:30   33.3%  " +
                Repeat("█", 30) +
                "▌\n"
                "c      0:01    1.1%  █\n"
                "d      0:00    0.0%  ▏\n"
                "e      0:01    1.2%  █▏\n"
                "total  1:31  100.0%\n");
}

// Display width as a terminal counts it.
int Width(std::string_view s) { return static_cast<int>(DisplayWidth(s)); }

// The text must end in a newline: without one find returns npos, and adding 1 to that wraps to 0
// and starts the loop over. The last newline does not give an empty line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    const size_t nl = s.find('\n', p);
    out.push_back(s.substr(p, nl - p));
    p = nl + 1;
  }
  return out;
}

TEST(ReportTable, WideAndLongTagsStayAlignedAndWithinTheWidth) {
  ZoneScope zone("UTC");
  const std::string long_tag(120, 'x');
  // Characters two columns wide, a tag of 120 columns, an accent that takes no column of its own,
  // an escape sequence and a byte that is not UTF-8. Bytes, characters and columns differ here, so
  // padding by length would put the times out of line.
  const std::vector<Timer> timers =
      Timers({{"20261221T000000Z", "20261221T010000Z", {"日本語のタグ"}},
              {"20261221T020000Z", "20261221T023000Z", {long_tag}},
              {"20261221T030000Z", "20261221T031500Z", {"e\xcc\x81t\xc3\xa9"}},
              {"20261221T040000Z", "20261221T041500Z", {"esc\x1b[31m"}},
              {"20261221T050000Z", "20261221T051500Z", {"bad\xff"}}});
  for (const int width : {0, 80, 132}) {
    for (const bool utf8 : {true, false}) {
      SCOPED_TRACE("width " + std::to_string(width) + (utf8 ? " utf8" : " ascii"));
      const Report r = BuildReport(timers, All(), {ReportKey::kDay, ReportKey::kTag}, {},
                                   At("20270101T000000Z"));
      const std::string out = FormatReportTable(r, TableStyle{width, utf8});
      const std::vector<std::string> lines = Lines(out);
      // The head, five rows, the subtotal of the one day and the total.
      ASSERT_EQ(lines.size(), 8U) << out;
      // A width below 80, 0 included, is treated as 80.
      const int limit = std::max(80, width);
      int longest = 0;
      // The time column ends at the same column on every line.
      const size_t time_end =
          static_cast<size_t>(Width(lines[0].substr(0, lines[0].find("time") + 4)));
      for (const std::string& l : lines) {
        EXPECT_LE(Width(l), limit) << l;
        longest = std::max(longest, Width(l));
        // A raw escape byte from a tag could change the colours of the terminal or move its
        // cursor.
        EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
        if (!utf8) {
          for (const char c : l) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << l;
        }
        // The search starts after the day column, and the first colon found is that of the time:
        // two digits after it the column must end. The head has no colon and is passed over.
        const size_t colon = l.find(':', l.find("  ", 10));
        if (colon != std::string::npos && l.rfind("Timer", 0) != 0) {
          EXPECT_EQ(static_cast<size_t>(Width(l.substr(0, colon + 3))), time_end) << l;
        }
      }
      // No line may be longer than the limit, and the longest must reach it.
      EXPECT_EQ(longest, limit) << out;  // the largest bar fills the width
      // Without UTF-8 the wide characters are written as escaped bytes. The stray byte and the
      // escape character are written that way in both modes, and a long tag is cut with one
      // ellipsis character or three dots.
      EXPECT_NE(out.find(utf8 ? "日本語のタグ" : "\\xe6\\x97\\xa5"), std::string::npos) << out;
      EXPECT_NE(out.find("esc\\x1b[31m"), std::string::npos) << out;
      EXPECT_NE(out.find(utf8 ? "bad\\xff" : "bad\\xff"), std::string::npos) << out;
      EXPECT_NE(out.find(utf8 ? "xxx…" : "xxx..."), std::string::npos) << out;
    }
  }
}

TEST(ReportTable, EmptyPeriodShowsAZeroTotal) {
  ZoneScope zone("UTC");
  // With no time at all the share would be 0 / 0; it must read 0.0%, and no bar is drawn. CSV
  // keeps its header so that the columns can still be read, and JSON is an empty array.
  const Report r = BuildReport({}, All(), {ReportKey::kTag}, {}, At("20270101T000000Z"));
  EXPECT_EQ(FormatReportTable(r, TableStyle{}),
            "tag    time   share\n"
            "total  0:00    0.0%\n");
  EXPECT_EQ(FormatReportCsv(r), "tag,seconds\r\n");
  EXPECT_EQ(FormatReportJson(r), "[]\n");
}

TEST(ReportFormats, CsvAndJsonTexts) {
  ZoneScope zone("Europe/Berlin");
  // The tags hold what each format must treat: a comma, a quote and bytes that are not UTF-8. CSV
  // passes such bytes through, while JSON, which has to be Unicode, shows U+FFFD for each of the
  // two.
  const std::vector<Timer> timers =
      Timers({{"20261221T080000Z", "20261221T090000Z", {"a,b", "q\"t"}},
              {"20261221T090000Z", "20261221T093000Z", {}},
              {"20261222T100000Z", "20261222T101500Z", {"bad\xff\xc3"}}});
  const Report r =
      BuildReport(timers, All(), {ReportKey::kWeek, ReportKey::kTag}, {}, At("20270101T000000Z"));
  const std::string csv = FormatReportCsv(r);
  EXPECT_EQ(csv,
            "week,tag,seconds\r\n"
            "2026-W52,\"a,b\",3600\r\n"
            "2026-W52,bad\xff\xc3,900\r\n"
            "2026-W52,\"q\"\"t\",3600\r\n"
            "2026-W52,,1800\r\n");
  const std::string json = FormatReportJson(r);
  EXPECT_EQ(
      json,
      "[\n"
      "  {\"week\": \"2026-W52\", \"tag\": \"a,b\", \"seconds\": 3600},\n"
      "  {\"week\": \"2026-W52\", \"tag\": \"bad\xef\xbf\xbd\xef\xbf\xbd\", \"seconds\": 900},\n"
      "  {\"week\": \"2026-W52\", \"tag\": \"q\\\"t\", \"seconds\": 3600},\n"
      "  {\"week\": \"2026-W52\", \"tag\": null, \"seconds\": 1800}\n"
      "]\n");
  const std::vector<Record> header{{"week", "tag", "seconds"}};
  // The fields as a reader must get them, after quotes and escapes are undone. The invalid bytes
  // stand here as in the tag, for JSON too.
  std::vector<Record> rows{{"2026-W52", "a,b", "3600"},
                           {"2026-W52", "bad\xff\xc3", "900"},
                           {"2026-W52", "q\"t", "3600"},
                           {"2026-W52", "", "1800"}};
  rows.insert(rows.begin(), header[0]);
  Dump(TestName(), "csv", csv, rows);
  // The rows are the same for JSON except for untagged time, which is null there and an empty
  // field in CSV.
  rows.back()[1] = Field(std::nullopt);
  Dump(TestName(), "json", json, rows);
}

TEST(Text, JsonStringsAreValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Invalid bytes become U+FFFD, one for each longest run that could have begun a character:
  // "\xe6\x97" before "z" is one such run, while "\xc0" and "\xaf" can never belong together and
  // give two. Control characters below 0x20 are escaped, and 0x7f is left as it is.
  for (const Case& c : std::vector<Case>{
           {"plain", "\"plain\""},
           {"é日😀", "\"é日😀\""},
           {"\"\\\n\r\t\x01\x1f\x7f", "\"\\\"\\\\\\n\\r\\t\\u0001\\u001f\x7f\""},
           {"\xff", "\"\xef\xbf\xbd\""},
           {"a\xc3", "\"a\xef\xbf\xbd\""},                // cut short at the end
           {"\xe6\x97z", "\"\xef\xbf\xbdz\""},            // one mark for the maximal prefix
           {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
           {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
           {"\xf4\x90\x80\x80",
            "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // above U+10FFFF
           {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
       }) {
    std::string out;
    AppendJsonString(out, c.in);
    // The input is shown in hex on failure, since several of the inputs cannot be printed.
    EXPECT_EQ(out, c.out) << Hex(c.in);
  }
}

TEST(Text, CsvFieldsAreQuotedWhenNeeded) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A comma, a quote, a line break of either kind or a space at the edge calls for quotes, and a
  // quote inside is doubled. An empty field is left bare.
  for (const Case& c : std::vector<Case>{{"a", "a"},
                                         {"", ""},
                                         {"a,b", "\"a,b\""},
                                         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                         {"line\nbreak", "\"line\nbreak\""},
                                         {"cr\r", "\"cr\r\""},
                                         {" pad", "\" pad\""}}) {
    std::string out;
    AppendCsvField(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Export: Berlin, one timer in winter, one in summer, one running.
std::vector<Timer> ExportFixture() {
  // The numbers go by position, 4 down to 1, though the second timer is the earliest: an export
  // must keep the order of the list. The third timer has no length, and its tag holds the
  // characters CSV, JSON and iCalendar escape.
  return Timers({{"20261130T083000Z", "20261130T121500Z", {"torvex", "code-review"}},
                 {"20260715T070000Z", "20260715T073000Z", {}},
                 {"20261201T080000Z", "20261201T080000Z", {"zero;len,with\\odd"}},
                 {"20261222T080000Z", "", {"torvex"}}});
}

TEST(Export, RecordsOverlapThePeriodWhole) {
  ZoneScope zone("Europe/Berlin");
  const std::vector<Timer> timers = ExportFixture();
  const Instant now = At("20261222T091500Z");
  // 30 Nov: the first timer whole; 1 Dec onwards: the zero-length and the running one.
  std::vector<ExportRecord> r = BuildExport(timers, Days({2026, 11, 30}, {2026, 11, 30}), {}, now);
  // The period picks the timers that touch it and leaves their length alone: 08:30Z to 12:15Z is
  // 13500 seconds.
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].timer->Id, 4);
  EXPECT_EQ(r[0].seconds, 13500);
  r = BuildExport(timers, Days({2026, 12, 1}, {2026, 12, 31}), {}, now);
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0].timer->Id, 2);
  // A timer that starts and ends in the same second is still a record, with 0 seconds, where a
  // report would have nothing to show. The running one counts 4500 seconds, from 08:00Z to 09:15Z.
  EXPECT_EQ(r[0].seconds, 0);
  EXPECT_EQ(r[1].timer->Id, 1);
  EXPECT_TRUE(r[1].running);
  EXPECT_EQ(r[1].seconds, 4500);
  r = BuildExport(timers, All(), {"torvex"}, now);
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0].timer->Id, 4);
  EXPECT_EQ(r[1].timer->Id, 1);
  // A period that ends where a timer starts does not hold it.
  r = BuildExport(timers, Days({2026, 11, 29}, {2026, 11, 29}), {}, now);
  EXPECT_TRUE(r.empty());
}

TEST(Export, CsvJsonAndIcsTexts) {
  ZoneScope zone("Europe/Berlin");
  const std::vector<Timer> timers = ExportFixture();
  const Instant now = At("20261222T091500Z");
  // One list of records serves all three formats, so any difference between the texts comes from
  // the formats themselves.
  const std::vector<ExportRecord> r = BuildExport(timers, All(), {}, now);
  // Times are local with the offset in force at that moment: +02:00 for the timer in July, +01:00
  // for the others. Tags share one field, joined by spaces, and the third is quoted for its comma.
  const std::string csv = FormatExportCsv(r);
  EXPECT_EQ(
      csv,
      "id,start,end,seconds,running,tags\r\n"
      "4,2026-11-30T09:30:00+01:00,2026-11-30T13:15:00+01:00,13500,false,torvex code-review\r\n"
      "3,2026-07-15T09:00:00+02:00,2026-07-15T09:30:00+02:00,1800,false,\r\n"
      "2,2026-12-01T09:00:00+01:00,2026-12-01T09:00:00+01:00,0,false,\"zero;len,with\\odd\"\r\n"
      "1,2026-12-22T09:00:00+01:00,,4500,true,torvex\r\n");
  // Tags are a list here, empty for the untagged timer, and the end of the running timer is null.
  const std::string json = FormatExportJson(r);
  EXPECT_EQ(json,
            "[\n"
            "  {\"id\": 4, \"start\": \"2026-11-30T09:30:00+01:00\", \"end\": "
            "\"2026-11-30T13:15:00+01:00\", "
            "\"seconds\": 13500, \"running\": false, \"tags\": [\"torvex\", \"code-review\"]},\n"
            "  {\"id\": 3, \"start\": \"2026-07-15T09:00:00+02:00\", \"end\": "
            "\"2026-07-15T09:30:00+02:00\", "
            "\"seconds\": 1800, \"running\": false, \"tags\": []},\n"
            "  {\"id\": 2, \"start\": \"2026-12-01T09:00:00+01:00\", \"end\": "
            "\"2026-12-01T09:00:00+01:00\", "
            "\"seconds\": 0, \"running\": false, \"tags\": [\"zero;len,with\\\\odd\"]},\n"
            "  {\"id\": 1, \"start\": \"2026-12-22T09:00:00+01:00\", \"end\": null, "
            "\"seconds\": 4500, \"running\": true, \"tags\": [\"torvex\"]}\n"
            "]\n");
  // Three events for four timers, since the running one is left out. The timer without length has
  // no DTEND, and the semicolon, comma and backslash of its tag are escaped in SUMMARY. DTSTAMP
  // comes from the time passed in, so the text is the same on every run.
  const std::string ics = FormatExportIcs(r, now);
  EXPECT_EQ(ics,
            "BEGIN:VCALENDAR\r\n"
            "VERSION:2.0\r\n"
            "PRODID:-//Torvex//torvex//EN\r\n"
            "CALSCALE:GREGORIAN\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:20261130T083000Z-54dcf344b027e708@torvex\r\n"
            "DTSTAMP:20261222T091500Z\r\n"
            "DTSTART:20261130T083000Z\r\n"
            "DTEND:20261130T121500Z\r\n"
            "SUMMARY:torvex code-review\r\n"
            "END:VEVENT\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:20260715T070000Z-7480b4ccd2e2ed74@torvex\r\n"
            "DTSTAMP:20261222T091500Z\r\n"
            "DTSTART:20260715T070000Z\r\n"
            "DTEND:20260715T073000Z\r\n"
            "SUMMARY:(untagged)\r\n"
            "END:VEVENT\r\n"
            "BEGIN:VEVENT\r\n"
            "UID:20261201T080000Z-886bad5d0812e8f3@torvex\r\n"
            "DTSTAMP:20261222T091500Z\r\n"
            "DTSTART:20261201T080000Z\r\n"
            "SUMMARY:zero\\;len\\,with\\\\odd\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n");

  const std::vector<Record> header{{"id", "start", "end", "seconds", "running", "tags"}};
  std::vector<Record> csv_rows{
      header[0],
      {"4", "2026-11-30T09:30:00+01:00", "2026-11-30T13:15:00+01:00", "13500", "false",
       "torvex code-review"},
      {"3", "2026-07-15T09:00:00+02:00", "2026-07-15T09:30:00+02:00", "1800", "false", ""},
      {"2", "2026-12-01T09:00:00+01:00", "2026-12-01T09:00:00+01:00", "0", "false",
       "zero;len,with\\odd"},
      {"1", "2026-12-22T09:00:00+01:00", "", "4500", "true", "torvex"}};
  // CSV has no null, so the open end of timer 1 is an empty field here, while the JSON records
  // below use null for it.
  Dump(TestName(), "csv", csv, csv_rows);
  // JSON: the fields, then the tags one by one.
  Dump(TestName(), "json", json,
       {header[0],
        {"4", "2026-11-30T09:30:00+01:00", "2026-11-30T13:15:00+01:00", "13500", "false", "torvex",
         "code-review"},
        {"3", "2026-07-15T09:00:00+02:00", "2026-07-15T09:30:00+02:00", "1800", "false"},
        {"2", "2026-12-01T09:00:00+01:00", "2026-12-01T09:00:00+01:00", "0", "false",
         "zero;len,with\\odd"},
        {"1", "2026-12-22T09:00:00+01:00", std::nullopt, "4500", "true", "torvex"}});
  // ics: UID, DTSTART, DTEND (null when left out), SUMMARY.
  Dump(TestName(), "ics", ics,
       {{"20261130T083000Z-54dcf344b027e708@torvex", "20261130T083000Z", "20261130T121500Z",
         "torvex code-review"},
        {"20260715T070000Z-7480b4ccd2e2ed74@torvex", "20260715T070000Z", "20260715T073000Z",
         "(untagged)"},
        {"20261201T080000Z-886bad5d0812e8f3@torvex", "20261201T080000Z", std::nullopt,
         "zero;len,with\\odd"}});
}

TEST(Export, CsvQuotesTheTagsFieldWhenItMust) {
  ZoneScope zone("UTC");
  const std::vector<Timer> timers =
      Timers({{"20261221T080000Z", "20261221T090000Z", {"plain", "two"}},
              {"20261221T090000Z", "20261221T100000Z", {"a,b", "q\"t"}},
              {"20261221T100000Z", "20261221T110000Z", {"end "}},
              {"20261221T110000Z", "20261221T120000Z", {"", "x"}},
              {"20261221T120000Z", "20261221T130000Z", {"bad\xff"}}});
  // The joined tags are quoted as one field, so "a,b" and the tag with a quote end up between one
  // pair of quotes. A space at either end calls for quotes as well: the empty tag before "x"
  // leaves " x". A byte that is not UTF-8 needs none.
  const std::string csv = FormatExportCsv(BuildExport(timers, All(), {}, At("20270101T000000Z")));
  EXPECT_EQ(csv,
            "id,start,end,seconds,running,tags\r\n"
            "5,2026-12-21T08:00:00+00:00,2026-12-21T09:00:00+00:00,3600,false,plain two\r\n"
            "4,2026-12-21T09:00:00+00:00,2026-12-21T10:00:00+00:00,3600,false,\"a,b q\"\"t\"\r\n"
            "3,2026-12-21T10:00:00+00:00,2026-12-21T11:00:00+00:00,3600,false,\"end \"\r\n"
            "2,2026-12-21T11:00:00+00:00,2026-12-21T12:00:00+00:00,3600,false,\" x\"\r\n"
            "1,2026-12-21T12:00:00+00:00,2026-12-21T13:00:00+00:00,3600,false,bad\xff\r\n");
  Dump(
      TestName(), "csv", csv,
      {{"id", "start", "end", "seconds", "running", "tags"},
       {"5", "2026-12-21T08:00:00+00:00", "2026-12-21T09:00:00+00:00", "3600", "false",
        "plain two"},
       {"4", "2026-12-21T09:00:00+00:00", "2026-12-21T10:00:00+00:00", "3600", "false", "a,b q\"t"},
       {"3", "2026-12-21T10:00:00+00:00", "2026-12-21T11:00:00+00:00", "3600", "false", "end "},
       {"2", "2026-12-21T11:00:00+00:00", "2026-12-21T12:00:00+00:00", "3600", "false", " x"},
       {"1", "2026-12-21T12:00:00+00:00", "2026-12-21T13:00:00+00:00", "3600", "false",
        "bad\xff"}});
}

TEST(Export, IcsFoldsLongLinesAtSequenceBoundaries) {
  ZoneScope zone("UTC");
  // "SUMMARY:x abc " is 14 octets, then two-octet characters: 75 octets
  // would end the first line in the middle of the 31st, so it ends after 30.
  std::string tag = "abc ";
  // Forty characters of two octets make 80, more than a line may hold, so the summary has to be
  // folded.
  for (int i = 0; i < 40; ++i) tag += "é";
  const std::vector<Timer> timers =
      Timers({{"20261221T080000Z", "20261221T090000Z", {"x", tag, "ctl\x01\xff"}},
              {"20261221T080000Z", "20261221T083000Z", {"dup"}}});
  const std::vector<ExportRecord> r = BuildExport(timers, All(), {}, At("20270101T000000Z"));
  const std::string ics = FormatExportIcs(r, At("20270101T000000Z"));
  std::string e30, e10;
  for (int i = 0; i < 30; ++i) e30 += "é";
  for (int i = 0; i < 10; ++i) e10 += "é";
  // The first line is 14 + 60 = 74 octets. The next begins with the space that marks a
  // continuation, and carries the other ten characters and the last tag, whose control character
  // and invalid byte are both shown as U+FFFD.
  EXPECT_NE(
      ics.find("\r\nSUMMARY:x abc " + e30 + "\r\n " + e10 + " ctl\xef\xbf\xbd\xef\xbf\xbd\r\n"),
      std::string::npos)
      << ics;
  // Walks the whole text line by line: each line ends in CR LF, holds at most 75 octets without
  // that ending and has no lone line feed inside.
  size_t p = 0;
  while (p < ics.size()) {
    const size_t crlf = ics.find("\r\n", p);
    ASSERT_NE(crlf, std::string::npos);
    EXPECT_LE(crlf - p, 75U) << ics.substr(p, crlf - p);
    EXPECT_EQ(ics.substr(p, crlf - p).find('\n'), std::string::npos);
    p = crlf + 2;
  }
  // The reader joins folded lines before it compares, so the summary is given here in one piece
  // and with the original bytes of the last tag.
  Dump(TestName(), "ics", ics,
       {{"20261221T080000Z-b02e8a2a195c42c6@torvex", "20261221T080000Z", "20261221T090000Z",
         "x " + tag + " ctl\x01\xff"},
        {"20261221T080000Z-46f5a0d6bc739472@torvex", "20261221T080000Z", "20261221T083000Z",
         "dup"}});
}

TEST(Export, AnEventUidDependsOnItsTimerAlone) {
  ZoneScope zone("UTC");
  const Instant now = At("20270101T000000Z");
  // The UIDs of the events of `timers` over `period`, with `only` tags.
  const auto uids = [&](const std::vector<Timer>& timers, const Period& period,
                        const std::vector<std::string>& only) {
    // Goes through the whole export, so the UIDs are those a calendar would see.
    const std::string ics = FormatExportIcs(BuildExport(timers, period, only, now), now);
    std::vector<std::string> out;
    for (size_t p = ics.find("\r\nUID:"); p != std::string::npos; p = ics.find("\r\nUID:", p + 1)) {
      // Skips the six characters of the match and stops at the next line break.
      out.push_back(ics.substr(p + 6, ics.find("\r\n", p + 2) - p - 6));
    }
    return out;
  };
  using Uids = std::vector<std::string>;
  // Two timers of the same start: each keeps its own UID whichever are
  // exported with it.
  const std::vector<Timer> two = Timers({{"20260309T080000Z", "20260309T090000Z", {"a"}},
                                         {"20260309T080000Z", "20260309T100000Z", {"b"}}});
  // The part before the dash is the start and the same for both; the digits after it differ
  // because end and tags do.
  const std::string a = "20260309T080000Z-0830602361145ad9@torvex";
  const std::string b = "20260309T080000Z-3de3a59bad1ccd2e@torvex";
  EXPECT_EQ(uids(two, All(), {}), (Uids{a, b}));
  // Left out of the export, timer a must not change the UID of timer b, or a calendar would take
  // the event for a new one.
  EXPECT_EQ(uids(two, Days({2026, 3, 9}, {2026, 3, 9}), {"b"}), (Uids{b}));
  EXPECT_EQ(uids(two, All(), {"a"}), (Uids{a}));
  // The order of the tags does not count; a change of end or of tags does.
  EXPECT_EQ(uids(Timers({{"20260309T080000Z", "20260309T090000Z", {"x", "y"}}}), All(), {}),
            uids(Timers({{"20260309T080000Z", "20260309T090000Z", {"y", "x"}}}), All(), {}));
  const Uids base = uids(Timers({{"20260309T080000Z", "20260309T090000Z", {"x"}}}), All(), {});
  // One second more at the end is enough for another UID, and so is a tag added or taken away.
  EXPECT_NE(uids(Timers({{"20260309T080000Z", "20260309T090001Z", {"x"}}}), All(), {}), base);
  EXPECT_NE(uids(Timers({{"20260309T080000Z", "20260309T090000Z", {"x", "z"}}}), All(), {}), base);
  EXPECT_NE(uids(Timers({{"20260309T080000Z", "20260309T090000Z", {}}}), All(), {}), base);
  // Copies of one timer (start, end and tags alike) are exported together
  // or not at all, and numbered from the first.
  const std::vector<Timer> copies = Timers({{"20260309T080000Z", "20260309T090000Z", {"a"}},
                                            {"20260309T100000Z", "20260309T110000Z", {"b"}},
                                            {"20260309T080000Z", "20260309T090000Z", {"a"}}});
  // The second copy has the digits of the first and "-2" after them; the first copy carries no
  // number.
  const std::string second = "20260309T080000Z-0830602361145ad9-2@torvex";
  // The copies are not neighbours, and the timer between them starts later, so the last start goes
  // back in time. The filter for "a" must give the copies the same numbers.
  EXPECT_EQ(uids(copies, All(), {}), (Uids{a, "20260309T100000Z-3c4eec207170fd18@torvex", second}));
  EXPECT_EQ(uids(copies, All(), {"a"}), (Uids{a, second}));
  // In order of start too, with another timer of that start between them.
  const std::vector<Timer> between = Timers({{"20260309T080000Z", "20260309T090000Z", {"a"}},
                                             {"20260309T080000Z", "20260309T100000Z", {"b"}},
                                             {"20260309T080000Z", "20260309T090000Z", {"a"}},
                                             {"20260309T090000Z", "20260309T100000Z", {"a"}}});
  EXPECT_EQ(uids(between, All(), {}),
            (Uids{a, b, second, "20260309T090000Z-47ac23e35033d71d@torvex"}));
}

// A list with what makes exports differ: copies of a timer and runs of
// timers of one start (numbered together in ics), running timers, ends
// before starts, fractions of seconds, tags CSV, JSON and iCalendar must
// escape, a SUMMARY long enough to fold, a tag of more than 255 bytes,
// years at the ends of the calendar, and, with `back`, a start before the
// one before it.
std::vector<Timer> VariedTimers(uint32_t seed, size_t n, bool back) {
  // The results of mt19937 are fixed by the standard and are used through plain remainders, so a
  // seed gives the same list with every library.
  std::mt19937 rng(seed);
  const std::string long_tag(70, 'w'), longer_tag(300, 'l');
  const std::vector<std::string> tags = {"a",       "b c", "q\"t", "x,y",    "s;m",     "é",
                                         "ctl\x01", "",    " sp",  long_tag, longer_tag};
  std::vector<Timer> out;
  Instant at = At("20250301T000000Z");
  for (size_t i = 0; i < n; ++i) {
    Timer t;
    // One number in sixteen decides what is special: 0 copies the timer before, 1 repeats its
    // start, 2 puts a fraction in the start, 3 leaves it running, 4 ends it before its start and 5
    // puts a fraction in the end. The others are ordinary.
    const uint32_t kind = rng() % 16;
    if (kind == 0 && !out.empty()) {
      t = out.back();  // a copy
    } else {
      // Starts move on by one minute to a little over eight hours, so the list stays in order
      // unless `back` asks otherwise.
      if (kind != 1) at.sec += 60 + rng() % 30000;  // 1: the start of the one before
      t.Beg = at;
      if (kind == 2) t.Beg.nsec = 250000000;
      if (kind != 3) {
        t.End = t.Beg;
        // Clears the fraction the end took over from a start of kind 2, so that just one end of
        // such a timer is off a whole second.
        t.End.nsec = 0;
        // Kind 4 ends 500 seconds before its start; the rest last from nothing to 25 hours, many
        // of them over a midnight.
        t.End.sec += kind == 4 ? -500 : static_cast<int64_t>(rng() % 90000);
        if (kind == 5) t.End.nsec = 5;
      }
      for (uint32_t k = rng() % 4; k != 0; --k) (void)t.Tags.Add(tags[rng() % tags.size()]);
    }
    // Just the start is moved, by a week and in the middle of the list; `at` stays, so the timers
    // after it go on from where they were.
    if (back && i == n / 2) t.Beg.sec -= 7 * 86400;
    t.timeFormat = kStampLayout;
    out.push_back(t);
  }
  Timer first, last;
  // The first and last years four digits can hold, put at the two ends of the list so that it
  // stays in order of start.
  first.Beg = At("00000101T000000Z");
  first.End = At("00000101T013000Z");
  last.Beg = At("99991231T230000Z");
  last.End = At("99991231T235959Z");
  (void)first.Tags.Add("edge");
  out.insert(out.begin(), first);
  out.push_back(last);
  // Numbered after the two edge timers are in, as a copy also carries the number of its model
  // until then.
  for (size_t i = 0; i < out.size(); ++i) out[i].Id = static_cast<int64_t>(out.size() - i);
  return out;
}

TEST(Export, RowsKeptWriteTheExportOfTheList) {
  const Instant now = At("20270101T000000Z");
  // Five minutes after `now`, so that a mix-up of the time running timers count to with the time
  // written as DTSTAMP would show.
  const Instant stamp = At("20270101T000500Z");
  for (const char* tz : {"Europe/Berlin", "Australia/Lord_Howe"}) {
    ZoneScope zone(tz);
    for (const bool back : {false, true}) {
      const std::vector<Timer> timers = VariedTimers(back ? 7 : 3, 160, back);
      struct Case {
        Period period;
        std::vector<std::string> only;
        Rounding rounding;
      };
      Rounding quarter;
      quarter.step = 900;
      // All timers, all of them rounded to quarters of an hour, a period that cuts the list, a
      // filter by tags, and two days in 2030 which no timer touches, for an empty export.
      const std::vector<Case> cases = {{All(), {}, {}},
                                       {All(), {}, quarter},
                                       {Days({2025, 3, 20}, {2025, 5, 2}), {}, {}},
                                       {All(), {"a", "x,y"}, {}},
                                       {Days({2030, 1, 1}, {2030, 1, 2}), {}, {}}};
      for (const Case& c : cases) {
        const std::vector<ExportRecord> records = BuildExport(timers, c.period, c.only, now);
        // Rounding touches the seconds of CSV and JSON alone. The iCalendar and timeclock texts
        // are made from the records as they are, which is also why `rows` below gets an empty
        // rounding for them.
        std::vector<ExportRecord> rounded = records;
        for (ExportRecord& r : rounded) r.seconds = RoundSeconds(r.seconds, c.rounding);
        const std::map<std::string, std::string> whole = {
            {"csv", FormatExportCsv(rounded)},
            {"json", FormatExportJson(rounded)},
            {"ics", FormatExportIcs(records, stamp)},
            {"timeclock", FormatExportTimeclock(records)}};
        const ExportFilter filter(c.period, c.only, now);
        for (const auto& [format, expected] : whole) {
          const bool seconds = format == "csv" || format == "json";
          // Chunks of 1 and 4 give many small pieces to put back in order, 64 just a few.
          for (const size_t chunk : {size_t{1}, size_t{4}, size_t{64}}) {
            // Files of 7 timers, handed to 3 visitors in turn.
            ExportRows rows(format, filter, seconds ? c.rounding : Rounding{}, 3, chunk);
            // A file goes to one visitor as a whole: file 0 to the first, 1 to the second, 2 to
            // the third, 3 to the first again. OnFile comes before the first timer of a file. The
            // 162 timers make 23 full files and one of a single timer.
            for (size_t i = 0; i < timers.size(); ++i) {
              TimerVisitor& v = *rows.visitors()[i / 7 % 3];
              if (i % 7 == 0) v.OnFile(static_cast<uint32_t>(i / 7), "");
              v.OnTimer(timers[i], static_cast<uint32_t>(i / 7), static_cast<uint32_t>(i % 7), "");
            }
            // Write runs twice on the same rows, with one thread and with three, so the first call
            // must leave them as they were.
            for (const unsigned threads : {1U, 3U}) {
              StringOutput out;
              // The count is that of all timers of the list, not of those the filter kept.
              rows.Write(out, timers.size(), stamp, threads);
              ASSERT_EQ(out.text(), expected) << tz << " " << format << " chunk " << chunk
                                              << " threads " << threads << " back " << back;
            }
          }
        }
      }
    }
  }
}

TEST(Export, RowsKeptWrittenWithAHelperStartedBeforeTheWalk) {
  ZoneScope zone("Europe/Berlin");
  const Instant now = At("20270101T000000Z");
  const std::vector<Timer> timers = VariedTimers(11, 3000, false);
  const ExportFilter filter(All(), {}, now);
  for (const char* format : {"csv", "ics"}) {
    const std::vector<ExportRecord> records = BuildExport(timers, All(), {}, now);
    // The reference is made from the list in one go, without threads.
    const std::string expected = std::string_view(format) == "csv" ? FormatExportCsv(records)
                                                                   : FormatExportIcs(records, now);
    // The helper takes the place of a thread Write would start, or is one
    // more when Write is given one; or ends unused.
    for (const unsigned threads : {0U, 1U, 3U}) {
      ExportRows rows(format, filter, {}, 2, 64);
      // Started before the first timer is handed over, so it is there while the visitors still
      // fill the rows.
      rows.StartHelper();
      if (threads == 0) continue;
      for (size_t i = 0; i < timers.size(); ++i) {
        // Files of 50 timers, given to the two visitors by turns.
        TimerVisitor& v = *rows.visitors()[i / 50 % 2];
        if (i % 50 == 0) v.OnFile(static_cast<uint32_t>(i / 50), "");
        v.OnTimer(timers[i], static_cast<uint32_t>(i / 50), static_cast<uint32_t>(i % 50), "");
      }
      StringOutput out;
      rows.Write(out, timers.size(), now, threads);
      EXPECT_EQ(out.text(), expected) << format << " " << threads;
    }
  }
}

TEST(Export, RowsKeptHoldATimerOfManyTags) {
  // More tags than a block of the rows kept holds, between timers of few.
  ZoneScope zone("Europe/Berlin");
  // The tags of the timer in the middle; its neighbours show that the rows before and after it are
  // kept whole.
  std::vector<std::string> many;
  for (int i = 0; i < 9000; ++i) many.push_back("t" + std::to_string(i));
  const std::vector<Timer> timers = Timers({{"20260301T080000Z", "20260301T090000Z", {"a", "b"}},
                                            {"20260301T100000Z", "20260301T110000Z", many},
                                            {"20260301T120000Z", "", {"c"}}});
  const Instant now = At("20260302T000000Z");
  const ExportFilter filter(All(), {}, now);
  for (const char* format : {"csv", "timeclock"}) {
    // The number of visitors and the chunk size are left at their defaults, and the first visitor
    // takes the whole list as one file.
    ExportRows rows(format, filter, {});
    rows.visitors()[0]->OnFile(0, "");
    for (const Timer& t : timers) rows.visitors()[0]->OnTimer(t, 0, 1, "");
    StringOutput out;
    rows.Write(out, timers.size(), now, 1);
    const std::vector<ExportRecord> records = BuildExport(timers, All(), {}, now);
    EXPECT_EQ(out.text(), std::string_view(format) == "csv" ? FormatExportCsv(records)
                                                            : FormatExportTimeclock(records))
        << format;
  }
}

TEST(Export, IdsAndUidsReadAsTheirNumbers) {
  // Ids that fall by one and by more, across powers of ten, from kept
  // rows and from the list; and the UIDs' hexadecimal digits.
  ZoneScope zone("UTC");
  std::vector<Timer> timers;
  Instant at = At("20260301T080000Z");
  // Numbers go from 1105 down to 1 and so lose a digit at 1000, 100 and 10. With the filter for
  // "x" they fall by 2 at every seventh timer, and the ten timers without the tag make one fall of
  // 11, from 116 to 105.
  for (int i = 0; i < 1105; ++i) {
    Timer t;
    t.Beg = at;
    t.End = at;
    t.End.sec += 600;
    at.sec += 3600;
    // Every seventh one, and the 991st to the 1000th, lack the tag.
    if (i % 7 != 3 && (i < 990 || i >= 1000)) (void)t.Tags.Add("x");
    t.timeFormat = kStampLayout;
    timers.push_back(t);
  }
  for (size_t i = 0; i < timers.size(); ++i) timers[i].Id = static_cast<int64_t>(timers.size() - i);
  const Instant now = At("20270101T000000Z");
  for (const std::vector<std::string>& only : {std::vector<std::string>{}, {"x"}}) {
    const std::vector<ExportRecord> records = BuildExport(timers, All(), only, now);
    std::string want_csv, want_json;
    // The numbers expected are joined with a comma after each, the same form in which they are cut
    // from the texts below.
    for (const ExportRecord& r : records) {
      want_csv += std::to_string(r.timer->Id) + ",";
      want_json += std::to_string(r.timer->Id) + ",";
    }
    const ExportFilter filter(All(), only, now);
    ExportRows rows("csv", filter, {});
    rows.visitors()[0]->OnFile(0, "");
    for (const Timer& t : timers) rows.visitors()[0]->OnTimer(t, 0, 1, "");
    StringOutput kept;
    rows.Write(kept, timers.size(), now, 1);
    // The text made from the list and the one made from the kept rows go through the same check.
    for (const std::string& csv : {FormatExportCsv(records), kept.text()}) {
      std::string ids;
      // Starts at the line break after the header and stops at the last one, which has no row
      // after it.
      for (size_t p = csv.find("\r\n"); p + 2 < csv.size(); p = csv.find("\r\n", p + 2)) {
        // The piece runs from the start of the row up to and including its first comma.
        ids += csv.substr(p + 2, csv.find(',', p + 2) - p - 1);
      }
      EXPECT_EQ(ids, want_csv) << only.size();
    }
    const std::string json = FormatExportJson(records);
    std::string ids;
    for (size_t p = json.find("\"id\": "); p != std::string::npos;
         p = json.find("\"id\": ", p + 1)) {
      // The length skips the six characters of the member name and its colon and takes the comma
      // after the number along.
      ids += json.substr(p + 6, json.find(',', p) - p - 5);
    }
    EXPECT_EQ(ids, want_json) << only.size();
  }
  // The UID's digits are those of its hash, most significant first, as
  // printf writes them.
  const std::string ics = FormatExportIcs(BuildExport(timers, All(), {}, now), now);
  size_t uids = 0;
  for (size_t p = ics.find("\r\nUID:"); p != std::string::npos; p = ics.find("\r\nUID:", p + 1)) {
    // The digits stand after the stamp and one dash, 16 of them.
    const std::string hex = ics.substr(p + 6 + kStampLen + 1, 16);
    char again[17];
    std::snprintf(again, sizeof again, "%016llx", std::strtoull(hex.c_str(), nullptr, 16));
    // Reading the digits as a number and printing it again gives the same text just when they are
    // lower case and padded with zeros on the left.
    ASSERT_EQ(hex, again);
    ++uids;
  }
  // No timer of the list is running, so each has its event.
  EXPECT_EQ(uids, timers.size());
}

TEST(Export, LocalDaysMatchTheCalendar) {
  // Hour by hour, in strides of 2 days 5 hours (so that days are skipped),
  // and at random (so that a day is found after later ones), through two
  // years of zones that change at 02:00, at midnight, just after midnight,
  // by half an hour, and not at all. A day begins when its date is first
  // shown: where clocks go back just after midnight, the evening before is
  // shown once more within the new day.
  struct Span {
    const char* tz;
    const char* from;
    const char* to;
  };
  const Span spans[] = {
      {"Europe/Berlin", "20260101T000000Z", "20280101T000000Z"},
      {"America/Santiago", "20260101T000000Z", "20280101T000000Z"},
      {"Australia/Lord_Howe", "20260101T000000Z", "20280101T000000Z"},
      {"America/St_Johns", "20260101T000000Z", "20280101T000000Z"},
      {"America/St_Johns", "20090101T000000Z", "20110101T000000Z"},
      {"America/Moncton", "20050101T000000Z", "20070101T000000Z"},
      {"America/Asuncion", "20090101T000000Z", "20110101T000000Z"},
      {"UTC", "20260101T000000Z", "20280101T000000Z"},
  };
  std::mt19937_64 rng(7);
  for (const Span& span : spans) {
    ZoneScope zone(span.tz);
    const int64_t from = At(span.from).sec, to = At(span.to).sec;
    // Asks for the day of one second and holds it against the calendar functions. The object is
    // passed by reference, so that what it keeps from earlier calls takes part in the test.
    const auto check = [&](LocalDays& days, int64_t sec) {
      Instant t;
      t.sec = sec;
      const LocalDays::Day& d = days.At(sec);
      const Date shown = LocalDate(t);
      const std::string where = std::string(span.tz) + " " + FormatStamp(t);
      // In a repeated evening the clock shows the 6th while the day is already the 7th, so the
      // date may be one later than the one shown, but nothing else.
      ASSERT_TRUE(d.date == shown || d.date == AddDays(shown, 1)) << where;
      ASSERT_EQ(d.begin, StartOfDay(d.date).sec) << where;
      ASSERT_EQ(d.end, StartOfDay(AddDays(d.date, 1)).sec) << where;
      // The day must hold the second asked for: its begin is part of it, its end is not.
      ASSERT_TRUE(d.begin <= sec && sec < d.end) << where;
      ASSERT_EQ(d.days, DaysFromCivil(d.date.year, d.date.month, d.date.day));
    };
    // The long stride is 2 days, 5 hours and 17 seconds, so the time of day differs from call to
    // call. Each stride starts with a fresh object.
    for (const int64_t step : {3600, 2 * 86400 + 5 * 3600 + 17}) {
      LocalDays days;
      for (int64_t sec = from; sec < to; sec += step) check(days, sec);
    }
    // One object answers all 20000 random seconds, so most calls jump far forwards or back.
    LocalDays days;
    for (int i = 0; i < 20000; ++i) {
      check(days, std::uniform_int_distribution<int64_t>(from, to - 1)(rng));
    }
  }
}

TEST(Export, LocalClockMatchesToLocal) {
  // Every 37 minutes and at random, through zones that change at 02:00,
  // just after midnight, by half an hour, with offsets of seconds (local
  // mean time, before 1893 in Berlin) and not at all.
  struct Span {
    const char* tz;
    const char* from;
    const char* to;
  };
  const Span spans[] = {
      {"Europe/Berlin", "20260101T000000Z", "20280101T000000Z"},
      {"Europe/Berlin", "18900101T000000Z", "18950101T000000Z"},
      {"Australia/Lord_Howe", "20260101T000000Z", "20270101T000000Z"},
      {"America/St_Johns", "20090101T000000Z", "20110101T000000Z"},
      {"Pacific/Apia", "20110101T000000Z", "20120601T000000Z"},
      {"UTC", "20260101T000000Z", "20270101T000000Z"},
  };
  std::mt19937_64 rng(11);
  for (const Span& span : spans) {
    ZoneScope zone(span.tz);
    const int64_t from = At(span.from).sec, to = At(span.to).sec;
    // The clock is passed by reference and keeps its state from call to call; ToLocal gives the
    // answer for the second alone.
    const auto check = [&](LocalClock& clock, int64_t sec) {
      Instant t;
      t.sec = sec;
      const LocalTime got = clock.At(t), want = ToLocal(t);
      const std::string where = std::string(span.tz) + " " + FormatStamp(t);
      ASSERT_EQ(got.date, want.date) << where;
      // Hour, minute and second are compared as one number of seconds since 00:00 on the clock.
      ASSERT_EQ(got.hour * 3600 + got.minute * 60 + got.second,
                want.hour * 3600 + want.minute * 60 + want.second)
          << where;
      ASSERT_EQ(got.utc_offset, want.utc_offset) << where;
    };
    LocalClock ascending;
    // The 13 seconds on top of the 37 minutes make the seconds of the time vary too.
    for (int64_t sec = from; sec < to; sec += 37 * 60 + 13) check(ascending, sec);
    LocalClock any;
    for (int i = 0; i < 20000; ++i) {
      check(any, std::uniform_int_distribution<int64_t>(from, to - 1)(rng));
    }
    // Days kept on a first walk and found again on a second, mostly in
    // order, now and then back a little.
    std::vector<int64_t> walk;
    // Steps of three hours and seven seconds. Whenever the list reaches a multiple of 97 entries a
    // time five days earlier is put in, and the walk then goes on from where it was.
    for (int64_t sec = from; sec < to; sec += 3 * 3600 + 7) {
      walk.push_back(sec);
      if (walk.size() % 97 == 0) walk.push_back(sec - 5 * 86400);
    }
    LocalClock kept(/*keep=*/true);
    for (const int64_t sec : walk) check(kept, sec);
    // Called between the two walks, which must ask for the same times in the same order; the
    // second is checked as strictly as the first.
    kept.Replay();
    for (const int64_t sec : walk) check(kept, sec);
  }
}

TEST(Export, FastIsoTimesMatchTheCalendar) {
  for (const char* tz : {"Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "UTC"}) {
    ZoneScope zone(tz);
    // One formatter serves the whole year, so whatever it keeps from one time to the next must be
    // given up at each change of the clocks.
    IsoFormatter iso;
    // Every 37 minutes through 2026, across both changes of each zone.
    Instant t = At("20260101T000000Z");
    const Instant end = At("20270101T000000Z");
    while (t.sec < end.sec) {
      // Append adds to the end of its string, so a new one is taken for each time.
      std::string out;
      iso.Append(out, t);
      ASSERT_EQ(out, FormatIso(t)) << tz << " " << FormatStamp(t);
      t.sec += 37 * 60;
    }
  }
}

// The instant an ISO text "YYYY-MM-DDTHH:MM:SS+HH:MM" names.
std::optional<int64_t> IsoInstant(const std::string& s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, oh = 0, om = 0;
  char sign = 0;
  int used = 0;
  // Nine conversions are needed; %n is not counted among them and gives the number of characters
  // read, which must be the whole text, so anything after the offset makes it fail.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &year, &month, &day, &hour,
                  &minute, &second, &sign, &oh, &om, &used) != 9 ||
      static_cast<size_t>(used) != s.size() || (sign != '+' && sign != '-')) {
    return std::nullopt;
  }
  // The sign covers hours and minutes alike: -10:29 is -(10 * 3600 + 29 * 60) = -37740 seconds.
  const int64_t offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  // The offset is local time minus UTC, so it is taken away to get back to UTC.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

TEST(Export, IsoTimesNameTheirInstantWhenTheOffsetHasSeconds) {
  // Local mean time, before a zone's first standard offset, is offset by
  // seconds too (Berlin +0:53:28, Kiritimati -10:29:20, Kathmandu
  // +5:41:16); the text keeps whole minutes and names the same instant.
  struct Case {
    const char* tz;
    const char* stamp;
    const char* iso;
  };
  // In Berlin 08:00:00Z was 08:53:28 on the local clock. The offset is cut to +00:53 and the time
  // is written to match, 08:53:00, so that time less offset is 08:00:00Z again. Cutting goes
  // towards zero: -10:29:20 becomes -10:29. The last case shows that a whole offset is left as it
  // is.
  const Case cases[] = {
      {"Europe/Berlin", "16230101T080000Z", "1623-01-01T08:53:00+00:53"},
      {"Europe/Berlin", "18930331T230000Z", "1893-03-31T23:53:00+00:53"},
      {"Pacific/Kiritimati", "16230101T080000Z", "1622-12-31T21:31:00-10:29"},
      {"Asia/Kathmandu", "19000101T000000Z", "1900-01-01T05:41:00+05:41"},
      {"Europe/Berlin", "20261221T080000Z", "2026-12-21T09:00:00+01:00"},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.tz);
    EXPECT_EQ(FormatIso(At(c.stamp)), c.iso) << c.tz << " " << c.stamp;
  }
  for (const char* tz : {"Europe/Berlin", "Pacific/Kiritimati", "America/St_Johns", "UTC"}) {
    ZoneScope zone(tz);
    // Made anew for each zone, after the zone is set, and then used for all the sixty years.
    IsoFormatter iso;
    // Every 7 hours 13 minutes 11 seconds from 1850 into 1910.
    for (int64_t sec = At("18500101T000000Z").sec; sec < At("19100101T000000Z").sec;
         sec += 7 * 3600 + 13 * 60 + 11) {
      Instant t;
      t.sec = sec;
      std::string fast;
      iso.Append(fast, t);
      // Read back by IsoInstant, the text must give the very second it was made from, also where
      // the true offset has seconds.
      ASSERT_EQ(IsoInstant(FormatIso(t)), sec) << tz << " " << FormatIso(t);
      // The formatter that keeps state has to cut the offset in the same way as FormatIso.
      ASSERT_EQ(fast, FormatIso(t)) << tz << " " << FormatStamp(t);
    }
  }
}

}  // namespace
}  // namespace torvex::app
