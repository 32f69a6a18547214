#include "calendar.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "tool_output.h"

namespace torvex::app {

namespace {

constexpr int64_t kSecPerDay = 86400;

int64_t DayNumber(const Date& d) { return DaysFromCivil(d.year, d.month, d.day); }

Date DateOfDay(int64_t days) {
  const CivilTime c = CivilFromSeconds(days * kSecPerDay);
  return Date{c.year, c.month, c.day};
}

void Put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::string YearText(int64_t year) {
  std::string s;
  const bool negative = year < 0;
  uint64_t u = negative ? static_cast<uint64_t>(-(year + 1)) + 1 : static_cast<uint64_t>(year);
  do {
    s.insert(s.begin(), static_cast<char>('0' + u % 10));
    u /= 10;
  } while (u != 0);
  while (s.size() < 4) s.insert(s.begin(), '0');
  if (negative) s.insert(s.begin(), '-');
  return s;
}

std::string ClockText(int hour, int minute, int second) {
  std::string s;
  Put2(s, hour);
  s.push_back(':');
  Put2(s, minute);
  if (second != 0) {
    s.push_back(':');
    Put2(s, second);
  }
  return s;
}

// The offset of the local zone (seconds east of UTC) at `sec` seconds since
// 0001-01-01T00:00:00Z.
int32_t OffsetAt(int64_t sec) {
  const auto tt = static_cast<time_t>(sec - kUnixEpochSec);
  struct tm tm {};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

// The zone named in the failure texts.
std::string ZoneName() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || *tz == '\0') return "the local time zone";
  std::string_view name = tz;
  if (name.front() == ':') name.remove_prefix(1);
  if (name.empty()) return "the local time zone";
  return std::string(name);
}

// How a local wall-clock reading maps to instants: to none (the clocks
// skipped it), one, or two (the clocks went back over it). `change` is the
// instant of the change in offset close to the reading, when there is one,
// with the offsets before and after it.
struct Mapping {
  std::vector<int64_t> instants;  // ascending
  int64_t change = 0;
  int32_t before = 0, after = 0;
};

Mapping MapLocal(int64_t local_sec) {
  Mapping m;
  // Offsets are within a day of UTC, and zones change their offset at most
  // once within two days, so the offsets a day either side are the only
  // candidates.
  m.before = OffsetAt(local_sec - kSecPerDay);
  m.after = OffsetAt(local_sec + kSecPerDay);
  for (int32_t o : {m.before, m.after}) {
    const int64_t t = local_sec - o;
    if (OffsetAt(t) == o && (m.instants.empty() || m.instants.back() != t)) m.instants.push_back(t);
  }
  if (m.instants.size() == 2 && m.instants[0] > m.instants[1]) {
    std::swap(m.instants[0], m.instants[1]);
  }
  if (m.before != m.after) {
    // The first second with the later offset.
    int64_t lo = local_sec - kSecPerDay, hi = local_sec + kSecPerDay;
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == m.before ? lo : hi) = mid;
    }
    m.change = hi;
  }
  return m;
}

std::string LocalClockAt(int64_t sec, int32_t offset) {
  const CivilTime c = CivilFromSeconds(sec + offset);
  return ClockText(c.hour, c.minute, c.second);
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::optional<Result<Date>> ReadDateText(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !IsDigits(s.substr(0, 4)) ||
      !IsDigits(s.substr(5, 2)) || !IsDigits(s.substr(8, 2))) {
    return std::nullopt;
  }
  const Date d{ToInt(s.substr(0, 4)), ToInt(s.substr(5, 2)), ToInt(s.substr(8, 2))};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month)) {
    return Result<Date>(Status::Error(std::string(s) + " is not a date of the calendar"));
  }
  return Result<Date>(d);
}

namespace {

// "HH:MM" or, when `seconds` is set, "HH:MM[:SS]".
std::optional<Result<std::array<int, 3>>> ReadClock(std::string_view s, bool seconds) {
  if ((s.size() != 5 && !(seconds && s.size() == 8)) || s[2] != ':' || !IsDigits(s.substr(0, 2)) ||
      !IsDigits(s.substr(3, 2))) {
    return std::nullopt;
  }
  if (s.size() == 8 && (s[5] != ':' || !IsDigits(s.substr(6, 2)))) return std::nullopt;
  const std::array<int, 3> hms{ToInt(s.substr(0, 2)), ToInt(s.substr(3, 2)),
                               s.size() == 8 ? ToInt(s.substr(6, 2)) : 0};
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) {
    return Result<std::array<int, 3>>(
        Status::Error(std::string(s) + " is not a time of day (00:00 to 23:59)"));
  }
  return Result<std::array<int, 3>>(hms);
}

Instant FromSec(int64_t sec) {
  Instant t;
  t.sec = sec;
  t.utc_offset = OffsetAt(sec);
  return t;
}

Period DaysPeriod(const Date& first, const Date& last, Period::Span span) {
  Period p;
  p.from = StartOfDay(first);
  p.to = StartOfDay(AddDays(last, 1));
  p.span = span;
  p.first = first;
  p.last = last;
  return p;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Date FirstOfMonth(int64_t year, int month) { return Date{year, month, 1}; }

Date LastOfMonth(int64_t year, int month) { return Date{year, month, DaysInMonth(year, month)}; }

}  // namespace

Date AddDays(const Date& d, int64_t n) { return DateOfDay(DayNumber(d) + n); }

int Weekday(const Date& d) {
  // 0001-01-01 was a Monday.
  const int64_t r = DayNumber(d) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r) + 1;
}

Date MondayOf(const Date& d) { return AddDays(d, 1 - Weekday(d)); }

std::string IsoWeekLabel(const Date& d) {
  // The ISO year is the year of the week's Thursday.
  const Date thursday = AddDays(MondayOf(d), 3);
  const int64_t day_of_year = DayNumber(thursday) - DaysFromCivil(thursday.year, 1, 1);
  const int week = static_cast<int>(day_of_year / 7 + 1);
  std::string s = YearText(thursday.year);
  s += "-W";
  Put2(s, week);
  return s;
}

std::string DateText(const Date& d) {
  std::string s = YearText(d.year);
  s.push_back('-');
  Put2(s, d.month);
  s.push_back('-');
  Put2(s, d.day);
  return s;
}

LocalTime ToLocal(const Instant& t) {
  LocalTime lt;
  lt.utc_offset = OffsetAt(t.sec);
  const CivilTime c = CivilFromSeconds(t.sec + lt.utc_offset);
  lt.date = Date{c.year, c.month, c.day};
  lt.hour = c.hour;
  lt.minute = c.minute;
  lt.second = c.second;
  return lt;
}

Date LocalDate(const Instant& t) { return ToLocal(t).date; }

Result<Instant> FromLocal(const Date& d, int hour, int minute, int second) {
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DaysInMonth(d.year, d.month)) {
    return Status::Error(DateText(d) + " is not a date of the calendar");
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return Status::Error(ClockText(hour, minute, second) + " is not a time of day");
  }
  const int64_t local = DayNumber(d) * kSecPerDay + hour * 3600 + minute * 60 + second;
  const Mapping m = MapLocal(local);
  if (m.instants.size() == 1) return FromSec(m.instants[0]);
  const std::string what = DateText(d) + " " + ClockText(hour, minute, second);
  const std::string from = LocalClockAt(m.change, m.before);
  const std::string to = LocalClockAt(m.change, m.after);
  if (m.instants.empty()) {
    return Status::Error(what + " does not exist in " + ZoneName() + ": the clocks go from " +
                         from + " to " + to);
  }
  return Status::Error(what + " happens twice in " + ZoneName() + ": the clocks go back from " +
                       from + " to " + to +
                       "; give it as a time before now instead, such as -1h30m");
}

Instant StartOfDay(const Date& d) {
  const int64_t local = DayNumber(d) * kSecPerDay;
  const Mapping m = MapLocal(local);
  if (!m.instants.empty()) return FromSec(m.instants.front());
  // Midnight was skipped: the day begins when the clocks jumped.
  return FromSec(m.change);
}

void LocalDays::Load(int64_t sec) {
  // Most days have the offset of the day before from end to end: check it
  // at both ends of the day that offset gives.
  if (valid_) {
    const int32_t off = day_.offset;
    const int64_t days = FloorDiv(sec + off, kSecPerDay);
    const int64_t begin = days * kSecPerDay - off;
    const int64_t end = begin + kSecPerDay;
    // After a day of that offset up to its end, one look at the first
    // second after this day finds a change anywhere in it or at its end
    // (where clocks going back would make the day longer): zones change at
    // most once a day. Otherwise the day before must have that offset too:
    // clocks that went back within it may have shown this date already (the
    // day then began at that first showing), or midnight may be where a
    // change put it twice.
    const bool next = begin == day_.end && day_.fixed_offset;
    if (OffsetAt(end) == off &&
        (next || (OffsetAt(begin) == off && OffsetAt(begin - kSecPerDay) == off))) {
      const CivilTime c = CivilFromSeconds(days * kSecPerDay);
      day_.date = Date{c.year, c.month, c.day};
      day_.begin = begin;
      day_.end = end;
      day_.days = days;
      day_.fixed_offset = true;
      return;
    }
  }
  Instant t;
  t.sec = sec;
  Date date = LocalDate(t);
  day_.begin = StartOfDay(date).sec;
  day_.end = StartOfDay(AddDays(date, 1)).sec;
  if (sec >= day_.end) {
    // Clocks that go back just after midnight show the date before once
    // more (St John's went from 00:01 back to 23:01): that evening belongs
    // to the day that began when its date was first shown.
    date = AddDays(date, 1);
    day_.begin = day_.end;
    day_.end = StartOfDay(AddDays(date, 1)).sec;
  }
  day_.date = date;
  day_.days = DaysFromCivil(date.year, date.month, date.day);
  if (sec < day_.begin || sec >= day_.end) {
    // A zone whose days do not line up with the calendar's answers: keep
    // this one second alone rather than loop.
    day_.begin = sec;
    day_.end = sec + 1;
  }
  day_.offset = OffsetAt(day_.begin);
  day_.fixed_offset = OffsetAt(day_.end) == day_.offset && day_.end - day_.begin == kSecPerDay;
  valid_ = true;
}

std::string DaysText(const Period& period) {
  if (period.first == period.last) return DateText(period.first);
  if (period.first == Date{1, 1, 1}) return "up to " + DateText(period.last);
  return DateText(period.first) + " to " + DateText(period.last);
}

namespace {

// "last week" as "last-week"; runs of spaces as one; upper-case letters as
// lower-case.
std::string PeriodWords(std::string_view text) {
  std::string s;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      space = !s.empty();
      continue;
    }
    if (space) s.push_back(s == "last" ? '-' : ' ');
    space = false;
    s.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return s;
}

// The periods named by a word, or nullopt.
std::optional<Period> NamedPeriod(std::string_view text, const Date& today, int first_weekday) {
  using Span = Period::Span;
  if (text == "today") return DaysPeriod(today, today, Span::kDay);
  if (text == "yesterday") {
    const Date y = AddDays(today, -1);
    return DaysPeriod(y, y, Span::kDay);
  }
  if (text == "week" || text == "last-week") {
    const Date first =
        AddDays(today, -((Weekday(today) - first_weekday + 7) % 7) - (text == "week" ? 0 : 7));
    return DaysPeriod(first, AddDays(first, 6), Span::kWeek);
  }
  if (text == "month") {
    return DaysPeriod(FirstOfMonth(today.year, today.month), LastOfMonth(today.year, today.month),
                      Span::kMonth);
  }
  if (text == "last-month") {
    const int64_t y = today.month == 1 ? today.year - 1 : today.year;
    const int m = today.month == 1 ? 12 : today.month - 1;
    return DaysPeriod(FirstOfMonth(y, m), LastOfMonth(y, m), Span::kMonth);
  }
  if (text == "year" || text == "last-year") {
    const int64_t y = today.year - (text == "year" ? 0 : 1);
    return DaysPeriod(Date{y, 1, 1}, Date{y, 12, 31}, Span::kLonger);
  }
  if (const int wd = WeekdayNamed(text); wd != 0) {
    // The latest such day, today included.
    const Date d = AddDays(today, -((Weekday(today) - wd + 7) % 7));
    return DaysPeriod(d, d, Span::kDay);
  }
  return std::nullopt;
}

// FROM..TO, DATE.. (up to today) and ..DATE (from the first day on).
Result<Period> RangePeriod(std::string_view text, size_t dots, const Date& today,
                           const std::string& prefix) {
  const std::string_view a = text.substr(0, dots), b = text.substr(dots + 2);
  auto from = a.empty() ? std::optional<Result<Date>>(Date{1, 1, 1}) : ReadDateText(a);
  auto to = b.empty() ? std::optional<Result<Date>>(today) : ReadDateText(b);
  if (!from || !to || (a.empty() && b.empty())) {
    return Status::Error(prefix + "expected dates as FROM..TO, DATE.. or ..DATE, such as " +
                         "2026-12-01..2026-12-15");
  }
  if (!from->ok()) return Status::Error(prefix + from->status().text());
  if (!to->ok()) return Status::Error(prefix + to->status().text());
  if (**to < **from) {
    return Status::Error(prefix + (b.empty() ? "the period begins after today"
                                             : "the period ends before it begins"));
  }
  return DaysPeriod(**from, **to, **from == **to ? Period::Span::kDay : Period::Span::kLonger);
}

}  // namespace

const std::vector<std::string>& PeriodWordList() {
  static const std::vector<std::string> kWords = {"today",    "yesterday",  "week",     "last-week",
                                                  "month",    "last-month", "year",     "last-year",
                                                  "all",      "monday",     "tuesday",  "wednesday",
                                                  "thursday", "friday",     "saturday", "sunday"};
  return kWords;
}

std::string NormalPeriodText(std::string_view text) { return PeriodWords(text); }

const std::string_view kPeriodForms =
    "today, yesterday, a weekday (mon), week, last-week, month, last-month, year, last-year "
    "(or with a space: last week), all, YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO, DATE.. or ..DATE";

Result<Period> ParsePeriod(std::string_view text, const Instant& now, int first_weekday) {
  const Date today = LocalDate(now);
  const std::string words = PeriodWords(text);
  if (auto p = NamedPeriod(words, today, first_weekday)) return *p;
  if (words == "all") {
    Period p;
    p.from.sec = std::numeric_limits<int64_t>::min();
    p.to.sec = std::numeric_limits<int64_t>::max();
    p.all = true;
    return p;
  }
  const std::string prefix = "period " + Quoted(text) + ": ";
  if (const size_t dots = words.find(".."); dots != std::string::npos) {
    return RangePeriod(words, dots, today, prefix);
  }
  if (auto d = ReadDateText(words)) {
    if (!d->ok()) return Status::Error(prefix + d->status().text());
    return DaysPeriod(**d, **d, Period::Span::kDay);
  }
  const std::string_view t = words;
  if (t.size() == 7 && t[4] == '-' && IsDigits(t.substr(0, 4)) && IsDigits(t.substr(5, 2))) {
    const int64_t y = ToInt(t.substr(0, 4));
    const int m = ToInt(t.substr(5, 2));
    if (m < 1 || m > 12) return Status::Error(prefix + "there is no month " + std::to_string(m));
    return DaysPeriod(FirstOfMonth(y, m), LastOfMonth(y, m), Period::Span::kMonth);
  }
  if (t.size() == 4 && IsDigits(t)) {
    const int64_t y = ToInt(t);
    return DaysPeriod(Date{y, 1, 1}, Date{y, 12, 31}, Period::Span::kLonger);
  }
  return Status::Error(prefix + "expected " + std::string(kPeriodForms));
}

Result<StartSpan> ParseStart(std::string_view text) {
  const std::string prefix = "start " + Quoted(text) + ": ";
  if (text.size() == kStampLen && text[8] == 'T' && text.back() == 'Z') {
    auto t = ParseStamp(text);
    if (!t.ok()) return Status::Error(prefix + t.status().text());
    return StartSpan{*t, FromSec(t->sec + 1)};
  }
  std::string_view rest = text;
  // The offset export writes, when given.
  std::optional<int64_t> offset;
  if (!rest.empty() && rest.back() == 'Z') {
    offset = 0;
    rest.remove_suffix(1);
  } else if (rest.size() > 6 && (rest[rest.size() - 6] == '+' || rest[rest.size() - 6] == '-') &&
             rest[rest.size() - 3] == ':' && IsDigits(rest.substr(rest.size() - 5, 2)) &&
             IsDigits(rest.substr(rest.size() - 2))) {
    const int64_t v =
        ToInt(rest.substr(rest.size() - 5, 2)) * 3600 + ToInt(rest.substr(rest.size() - 2)) * 60;
    offset = rest[rest.size() - 6] == '-' ? -v : v;
    rest.remove_suffix(6);
  }
  if (rest.size() > 11 && (rest[10] == ' ' || rest[10] == 'T')) {
    auto d = ReadDateText(rest.substr(0, 10));
    auto hms = ReadClock(rest.substr(11), true);
    if (d && hms) {
      if (!d->ok()) return Status::Error(prefix + d->status().text());
      if (!hms->ok()) return Status::Error(prefix + hms->status().text());
      const int64_t width = rest.size() == 16 ? 60 : 1;  // no seconds: the whole minute
      const auto& [h, m, sec] = **hms;
      if (offset) {
        const int64_t at = DayNumber(**d) * kSecPerDay + h * 3600 + m * 60 + sec - *offset;
        return StartSpan{FromSec(at), FromSec(at + width)};
      }
      auto t = FromLocal(**d, h, m, sec);
      if (!t.ok()) {
        return Status::Error(prefix + t.status().text() + " (give the offset or the stamp)");
      }
      return StartSpan{*t, FromSec(t->sec + width)};
    }
  }
  return Status::Error(prefix +
                       "expected a start as torvex log or export shows it, such as "
                       "2026-12-04T09:00, \"2026-12-04 09:00\", 2026-12-04T09:00:00+01:00, or "
                       "the stamp of its line, such as 20261204T080000Z");
}

std::string FormatDuration(int64_t seconds) {
  std::string s;
  uint64_t u = static_cast<uint64_t>(seconds);
  if (seconds < 0) {
    s.push_back('-');
    u = ~u + 1;
  }
  const uint64_t minutes = u / 60;
  s += std::to_string(minutes / 60);
  s.push_back(':');
  Put2(s, static_cast<int>(minutes % 60));
  return s;
}

std::vector<int64_t> ShownMinutes(const std::vector<int64_t>& seconds) {
  MinuteShares shares;
  for (const int64_t s : seconds) shares.Add(s);
  shares.Settle();
  std::vector<int64_t> minutes(seconds.size());
  for (size_t i = 0; i < seconds.size(); ++i) minutes[i] = shares.Take(seconds[i]);
  return minutes;
}

void MinuteShares::Settle() {
  // The lost minutes go to the largest remainders first, and among equal
  // remainders to the first met: every remainder above the threshold gains
  // one, and so do the first at_threshold_ of those at it.
  int64_t left = lost_ >= 60 ? std::min(n_, lost_ / 60) : 0;
  threshold_ = kBuckets;
  at_threshold_ = 0;
  for (int b = kBuckets - 1; b >= 0 && left > 0; --b) {
    threshold_ = b;
    at_threshold_ = std::min(left, count_[b]);
    left -= at_threshold_;
  }
  // A bucket taken whole needs no count: the next one down is the threshold.
  if (threshold_ < kBuckets && at_threshold_ == count_[threshold_]) {
    --threshold_;
    at_threshold_ = 0;
  }
}

std::string FormatLocal(const Instant& t) {
  const LocalTime lt = ToLocal(t);
  std::string s = DateText(lt.date);
  s.push_back(' ');
  Put2(s, lt.hour);
  s.push_back(':');
  Put2(s, lt.minute);
  return s;
}

std::string FormatClock(const Instant& t) {
  const LocalTime lt = ToLocal(t);
  std::string s;
  Put2(s, lt.hour);
  s.push_back(':');
  Put2(s, lt.minute);
  return s;
}

std::string FormatIso(const Instant& t) {
  // The text has room for whole minutes of offset only. Local mean time,
  // before a zone's first standard offset, is offset by seconds too
  // (Berlin +0:53:28): that offset is cut to whole minutes and the clock
  // shown by it, so that the text still names the instant.
  int32_t off = OffsetAt(t.sec);
  off -= off % 60;
  const CivilTime c = CivilFromSeconds(t.sec + off);
  std::string s = DateText(Date{c.year, c.month, c.day});
  s.push_back('T');
  Put2(s, c.hour);
  s.push_back(':');
  Put2(s, c.minute);
  s.push_back(':');
  Put2(s, c.second);
  s.push_back(off < 0 ? '-' : '+');
  if (off < 0) off = -off;
  Put2(s, off / 3600);
  s.push_back(':');
  Put2(s, off / 60 % 60);
  return s;
}

}  // namespace torvex::app
