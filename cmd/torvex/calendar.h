// Local time for the tool people use: dates, times of day, periods and
// durations in the process's zone (TZ), read through the C library.
//
// The zone is whatever localtime_r and mktime use; tests set TZ and call
// tzset() before using these functions.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/instant.h"
#include "torvex/status.h"

namespace torvex::app {

// A date of the proleptic Gregorian calendar.
struct Date {
  int64_t year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..DaysInMonth(year, month)

  friend auto operator<=>(const Date&, const Date&) = default;
};

// `d` moved by `n` days (negative: back).
Date AddDays(const Date& d, int64_t n);
// 1 for Monday .. 7 for Sunday.
int Weekday(const Date& d);
// The Monday of the ISO week that holds `d`.
Date MondayOf(const Date& d);
// The ISO week of `d` as "YYYY-Www" ("2026-W52"); the year is the ISO year,
// which differs from the calendar year around the turn of the year.
std::string IsoWeekLabel(const Date& d);
// "YYYY-MM-DD".
std::string DateText(const Date& d);

// An instant seen in the local zone.
struct LocalTime {
  Date date;
  int hour = 0, minute = 0, second = 0;
  int32_t utc_offset = 0;  // seconds east of UTC at that instant
};

// The local date and time of `t`.
LocalTime ToLocal(const Instant& t);
// The local date of `t`.
Date LocalDate(const Instant& t);

// The instant at which local clocks show `d` `hour`:`minute`:`second`.
// Fails with a text that says so when a daylight-saving change skips that
// time ("2026-03-29 02:30 does not exist in Europe/Berlin: the clocks go
// from 02:00 to 03:00") or makes it happen twice. The text names the zone
// when TZ names one.
Result<Instant> FromLocal(const Date& d, int hour, int minute, int second);

// The first instant of local day `d`: its midnight, or, in a zone whose
// clocks skip midnight that day, the first instant that belongs to `d`.
Instant StartOfDay(const Date& d);

// A stretch of time [from, to): the instants t with from <= t < to.
struct Period {
  Instant from;
  Instant to;
  // How long it is, for callers that pick a grouping by it.
  enum class Span { kDay, kWeek, kMonth, kLonger } span = Span::kLonger;
  bool all = false;  // "all": every instant
  // The local days asked for, first to last. A day that the clocks skip
  // whole (at a change of date line) has no instants: a period of only
  // such a day is empty, from == to.
  Date first, last;
};

// The days of a period that is not "all", as people read them:
// "2026-12-21 to 2026-12-27", or "2026-12-22" for one day.
std::string DaysText(const Period& period);

// Reads a PERIOD: "today", "yesterday", "week" and "last-week" (ISO weeks,
// Monday first), "month", "last-month", "year", "all", "YYYY-MM-DD",
// "YYYY-MM", "YYYY", and "FROM..TO" with both ends dates ("YYYY-MM-DD"),
// inclusive. Relative words are taken against `now`. The failure text says
// what was expected.
Result<Period> ParsePeriod(std::string_view text, const Instant& now);

// Reads a TIME: "HH:MM" (today), "yesterday HH:MM", "YYYY-MM-DD HH:MM[:SS]",
// "YYYY-MM-DDTHH:MM[:SS]", "now", and a time before now as "-15m", "-1h30m",
// "-2h". Local times go through FromLocal, so skipped and repeated times are
// refused. Times in the future are not refused here.
// A bare "HH:MM" is on `day` when it is given (the local day of the timer a
// command changes), else on the day of `now`; every other form keeps its
// own meaning.
Result<Instant> ParseTime(std::string_view text, const Instant& now, const Date* day = nullptr);

// Whether `text` is a TIME of the bare form "HH:MM", the one ParseTime
// places on a day.
bool IsTimeOfDay(std::string_view text);

// The instants [from, to) a reference to a timer by its start names.
struct StartSpan {
  Instant from, to;
};

// Reads a timer's start as log and export show it: "YYYY-MM-DD HH:MM[:SS]"
// or "YYYY-MM-DDTHH:MM[:SS]", in local time or followed by the offset of
// export ("+01:00", "-05:00", "Z"), or the stamp of a data line
// ("YYYYMMDDTHHMMSSZ"). Without seconds it names the whole minute. A local
// time that a daylight-saving change skips or repeats is refused (its
// offset or the stamp tells which is meant).
Result<StartSpan> ParseStart(std::string_view text);

// A duration as "H:MM", hours unbounded ("37:05"); seconds are dropped.
// Negative durations get a leading "-".
std::string FormatDuration(int64_t seconds);
// The whole minutes to show for each of `seconds` (none negative) so that
// they add up to the minutes FormatDuration shows of their sum: each is cut
// to whole minutes, and the minutes that cutting lost from the sum go, one
// each, to the ones that lost the most seconds (the first of equals first).
// So a table's rows add up to its total as shown, and the total is the
// exact time, the same in every command.
std::vector<int64_t> ShownMinutes(const std::vector<int64_t>& seconds);

// "YYYY-MM-DD HH:MM" in local time.
std::string FormatLocal(const Instant& t);
// "HH:MM" in local time.
std::string FormatClock(const Instant& t);
// ISO 8601 local time with its offset: "2026-12-21T09:00:00+01:00". An
// offset of seconds (local mean time) is cut to whole minutes and the clock
// shown by that, so that the text names the instant `t`.
std::string FormatIso(const Instant& t);

// Whole seconds from `a` to `b` (b - a), nanoseconds dropped towards a.
int64_t SecondsBetween(const Instant& a, const Instant& b);

}  // namespace torvex::app
