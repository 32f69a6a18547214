// Local time for the tool people use: dates, times of day, periods and
// durations in the process's zone (TZ), read through the C library.
//
// The zone is whatever localtime_r and mktime use; tests set TZ and call
// tzset() before using these functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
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

// Local days met one after another, for code that looks at many instants
// in (mostly) ascending order: the zone is asked once per day, not once per
// instant.
class LocalDays {
 public:
  struct Day {
    Date date;
    int64_t begin = 0, end = 0;  // [begin, end) in seconds of Instant::sec
    int64_t days = 0;            // the date as days since 0001-01-01
    int32_t offset = 0;          // the offset at `begin`
    bool fixed_offset = false;   // the offset holds from `begin` to `end` included
  };
  // The local day that holds second `sec`: the one that began last, at
  // the first instant its date was shown, by StartOfDay.
  const Day& At(int64_t sec) {
    if (!valid_ || sec < day_.begin || sec >= day_.end) Load(sec);
    return day_;
  }

 private:
  void Load(int64_t sec);
  Day day_;
  bool valid_ = false;
};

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

// Whether a timer from `beg` to `end` (now, while it runs) overlaps
// `period`: it starts within the period, or before it and ends after the
// period's start. A timer whose end lies before its start is taken at its
// start. A period without instants (a day the clocks skip) overlaps none.
inline bool OverlapsPeriod(const Period& period, const Instant& beg, const Instant& end) {
  if (period.all) return true;
  const auto before = [](const Instant& a, const Instant& b) {
    return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
  };
  if (!before(period.from, period.to) || !before(beg, period.to)) return false;
  return !before(beg, period.from) || before(period.from, end);
}

// The days of a period that is not "all", as people read them:
// "2026-12-21 to 2026-12-27", or "2026-12-22" for one day.
std::string DaysText(const Period& period);

// Reads a PERIOD: "today", "yesterday", a weekday name ("mon", "monday":
// the latest such day, today included), "week" and "last-week" (weeks
// beginning on `first_weekday`, 1 for Monday .. 7 for Sunday), "month",
// "last-month", "year", "last-year", "all", "YYYY-MM-DD", "YYYY-MM", "YYYY",
// "FROM..TO" with both ends dates ("YYYY-MM-DD"), inclusive, "DATE.." (up to
// today) and "..DATE" (from the first day on). Words are read without regard
// to case, and "last week" as "last-week". Relative words are taken against
// `now`. The failure text says what was expected.
Result<Period> ParsePeriod(std::string_view text, const Instant& now, int first_weekday = 1);

// The words ParsePeriod takes alone ("today", "last-week", "monday", ...),
// for suggestions.
const std::vector<std::string>& PeriodWordList();

// `text` as ParsePeriod reads its words: lower case, "last week" as
// "last-week".
std::string NormalPeriodText(std::string_view text);

// The forms of a PERIOD, for failure texts and help: "today, yesterday, ...".
extern const std::string_view kPeriodForms;

// Reads a TIME, one or several words: a time of day ("9:30", "09:30",
// "09:30:15", "9am", "9:30pm", "9:30 pm", "noon", "midnight"), which falls on
// `day`, or with a day before or after it ("yesterday 9:00", "9:00
// yesterday", "today 9:00", "mon 9:00" for the latest Monday at which 9:00
// is not in the future, "2026-12-04 09:00"); ISO 8601 as
// "2026-12-04T09:00[:SS]" in local time or with "Z" or an offset
// ("2026-12-04T09:00:00+01:00", what export writes); "now"; and a time
// before now as "-15m", "-2h", "-1h30", "-1h30m", "-90m", "-2d". Local times
// go through FromLocal, so skipped and repeated times are refused. Times in
// the future are not refused here. The failure text names the word it
// could not read and lists the forms.
//
// A time of day without a day is on `day` when it is given (the local day
// of the timer a command changes), else on the day of `now`. Days named by a
// word are taken against `now`.
Result<Instant> ParseTime(std::string_view text, const Instant& now, const Date* day = nullptr);

// Whether `text` is a TIME of a time of day without a day ("9:30", "9am",
// "9:30 pm", "noon"), the one ParseTime places on a day.
bool IsTimeOfDay(std::string_view text);

// The forms of a TIME, for failure texts and help: "a TIME is ...".
extern const std::string_view kTimeForms;

// Whether a TIME given as several words on the command line goes on with
// word `next` after the words `sofar`: a day after a time of day without
// one, a time of day after a day without one, "am" or "pm" after a number.
// `torvex stop --at yesterday 18:30` so needs no quotes.
bool TimeTakesWord(std::string_view sofar, std::string_view next);

// 1 (Monday) .. 7 (Sunday) for a weekday name in lower case ("mon",
// "monday", "tue", "tues", ...); 0 for another word.
int WeekdayNamed(std::string_view lower);

// "YYYY-MM-DD": nullopt when the text has another shape; a failure when the
// shape is right but there is no such date.
std::optional<Result<Date>> ReadDateText(std::string_view s);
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

// ShownMinutes for a list walked twice, without holding it: Add each of
// the seconds in order, Settle, then Take each of them again in the same
// order for its minutes to show.
class MinuteShares {
 public:
  void Add(int64_t seconds) {
    ++count_[seconds % 60 + 59];
    lost_ += seconds % 60;
    ++n_;
  }
  // Adds the seconds `other` was given, as if they came after these.
  void Merge(const MinuteShares& other) {
    for (int b = 0; b < kBuckets; ++b) count_[b] += other.count_[b];
    lost_ += other.lost_;
    n_ += other.n_;
  }
  void Settle();
  // For taking the minutes of a long list in ranges, each on its own: the
  // remainder bucket of `seconds` (0 to kBuckets - 1), the bucket at the
  // threshold once settled (kBuckets when none), and, for a range that
  // follows `n` values of that bucket, the state Take would have reached.
  static constexpr int kBuckets = 119;  // remainders -59 .. 59
  static int Bucket(int64_t seconds) { return static_cast<int>(seconds % 60) + 59; }
  int threshold() const { return threshold_; }
  void SkipAtThreshold(int64_t n) { at_threshold_ = n < at_threshold_ ? at_threshold_ - n : 0; }
  int64_t Take(int64_t seconds) {
    const int b = static_cast<int>(seconds % 60) + 59;
    int64_t minutes = seconds / 60;
    if (b > threshold_) {
      ++minutes;
    } else if (b == threshold_ && at_threshold_ > 0) {
      ++minutes;
      --at_threshold_;
    }
    return minutes;
  }

 private:
  int64_t count_[kBuckets] = {};
  int64_t lost_ = 0;
  int64_t n_ = 0;
  int threshold_ = kBuckets;  // remainders above it gain a minute
  int64_t at_threshold_ = 0;  // and this many of those at it, the first ones
};

// ToLocal for many instants in (mostly) ascending order: a day whose offset
// holds all day and that begins at local midnight is learnt once (through
// LocalDays), and its instants read off it; any other asks the zone.
class LocalClock {
 public:
  LocalClock() = default;
  // With `keep`, the days learnt are kept in the order met, and after
  // Replay a second walk over the same instants finds them there, without
  // asking the zone again.
  explicit LocalClock(bool keep) : keep_(keep) {}
  void Replay() {
    replay_ = true;
    next_ = 0;
  }

  LocalTime At(const Instant& t) {
    const LocalDays::Day& d = DayOf(t.sec);
    if (!d.fixed_offset || d.begin != d.days * kDaySeconds - d.offset) return ToLocal(t);
    const int64_t s = t.sec - d.begin;
    LocalTime lt;
    lt.date = d.date;
    lt.hour = static_cast<int>(s / 3600);
    lt.minute = static_cast<int>(s / 60 % 60);
    lt.second = static_cast<int>(s % 60);
    lt.utc_offset = d.offset;
    return lt;
  }
  // The local date of `t` as days since 0001-01-01, and its minute of the
  // day, as At gives them.
  void DayAndMinute(const Instant& t, int64_t& days, int& minute) {
    const LocalDays::Day& d = DayOf(t.sec);
    if (d.fixed_offset && d.begin == d.days * kDaySeconds - d.offset) {
      days = d.days;
      minute = static_cast<int>((t.sec - d.begin) / 60);
      return;
    }
    const LocalTime lt = ToLocal(t);
    days = DaysFromCivil(lt.date.year, lt.date.month, lt.date.day);
    minute = lt.hour * 60 + lt.minute;
  }

 private:
  static constexpr int64_t kDaySeconds = 86400;
  const LocalDays::Day& DayOf(int64_t sec) {
    if (!keep_) return days_.At(sec);
    if (replay_) {
      // The day of the last instant, or the one kept after it.
      for (size_t k = next_ == 0 ? 0 : next_ - 1; k < kept_.size() && k <= next_; ++k) {
        if (sec >= kept_[k].begin && sec < kept_[k].end) {
          next_ = k + 1;
          return kept_[k];
        }
      }
      return days_.At(sec);
    }
    const LocalDays::Day& d = days_.At(sec);
    if (kept_.empty() || kept_.back().begin != d.begin || kept_.back().end != d.end) {
      kept_.push_back(d);
    }
    return d;
  }
  LocalDays days_;
  bool keep_ = false, replay_ = false;
  std::vector<LocalDays::Day> kept_;
  size_t next_ = 0;  // the kept day after the one found last
};

// "YYYY-MM-DD HH:MM" in local time.
std::string FormatLocal(const Instant& t);
// "HH:MM" in local time.
std::string FormatClock(const Instant& t);
// ISO 8601 local time with its offset: "2026-12-21T09:00:00+01:00". An
// offset of seconds (local mean time) is cut to whole minutes and the clock
// shown by that, so that the text names the instant `t`.
std::string FormatIso(const Instant& t);

// Whole seconds from `a` to `b` (b - a), nanoseconds dropped towards a.
// Inline: readers of every timer ask it several times a timer.
inline int64_t SecondsBetween(const Instant& a, const Instant& b) {
  int64_t s = b.sec - a.sec;
  const int32_t n = b.nsec - a.nsec;
  if (s > 0 && n < 0) --s;
  if (s < 0 && n > 0) ++s;
  return s;
}

}  // namespace torvex::app
