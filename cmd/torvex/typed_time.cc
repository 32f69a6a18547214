// Times as people type them: a time of day, a day before or after it, ISO
// 8601 with an offset, now, and times before now.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "tool_output.h"

namespace torvex::app {

namespace {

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

std::string Lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return l;
}

// The words of `text`, split at spaces and tabs.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

bool IsMeridiem(std::string_view lower) { return lower == "am" || lower == "pm"; }

using Clock = std::array<int, 3>;

// A time of day: "9:30", "09:30", "09:30:15", "9am", "9:30pm", "12am",
// "noon", "midnight". Nullopt when the word has another shape; a failure
// when the shape is right but the value is not a time of day.
std::optional<Result<Clock>> ReadClockWord(std::string_view word) {
  std::string w = Lower(word);
  if (w == "noon") return Result<Clock>(Clock{12, 0, 0});
  if (w == "midnight") return Result<Clock>(Clock{0, 0, 0});
  std::string_view s = w;
  int meridiem = 0;  // 1 am, 2 pm
  if (s.size() > 2 && IsMeridiem(s.substr(s.size() - 2))) {
    meridiem = s.substr(s.size() - 2) == "am" ? 1 : 2;
    s.remove_suffix(2);
  }
  const size_t colon = s.find(':');
  const std::string_view hour = s.substr(0, colon);
  if (!IsDigits(hour) || hour.size() > 2) return std::nullopt;
  if (colon == std::string_view::npos && meridiem == 0) return std::nullopt;
  Clock c{ToInt(hour), 0, 0};
  if (colon != std::string_view::npos) {
    const std::string_view rest = s.substr(colon + 1);
    if (rest.size() == 2 && IsDigits(rest)) {
      c[1] = ToInt(rest);
    } else if (meridiem == 0 && rest.size() == 5 && rest[2] == ':' && IsDigits(rest.substr(0, 2)) &&
               IsDigits(rest.substr(3))) {
      c[1] = ToInt(rest.substr(0, 2));
      c[2] = ToInt(rest.substr(3));
    } else {
      return std::nullopt;
    }
  }
  const std::string shown(word);
  if (meridiem != 0) {
    if (c[0] < 1 || c[0] > 12 || c[1] > 59) {
      return Result<Clock>(Status::Error(
          shown +
          " is not a time of day: with am or pm the hour is 1 to 12, the minutes 00 to 59"));
    }
    c[0] = c[0] % 12 + (meridiem == 2 ? 12 : 0);
  } else if (c[0] > 23 || c[1] > 59 || c[2] > 59) {
    return Result<Clock>(Status::Error(shown + " is not a time of day (00:00 to 23:59)"));
  }
  return Result<Clock>(c);
}

// A day: "today", "yesterday", a weekday name ("mon", "monday"), or
// "YYYY-MM-DD". For a weekday, `weekday` is set (1..7) and the date is left
// for the caller, who knows the time of day.
struct Day {
  Date date;
  int weekday = 0;
};

std::optional<Result<Day>> ReadDayWord(std::string_view word, const Date& today) {
  const std::string w = Lower(word);
  if (w == "today") return Result<Day>(Day{today, 0});
  if (w == "yesterday") return Result<Day>(Day{AddDays(today, -1), 0});
  if (const int wd = WeekdayNamed(w); wd != 0) return Result<Day>(Day{today, wd});
  if (auto d = ReadDateText(word)) {
    if (!d->ok()) return Result<Day>(d->status());
    return Result<Day>(Day{**d, 0});
  }
  return std::nullopt;
}

// "-15m", "-2h", "-1h30", "-1h30m", "-90m", "-2d", "-1d12h": seconds before
// now. Nullopt when the text is not of that shape.
std::optional<int64_t> ReadBeforeNow(std::string_view text) {
  if (text.size() < 2 || text[0] != '-') return std::nullopt;
  std::string_view rest = text.substr(1);
  int64_t seconds = 0;
  char last = 0;  // the unit read last
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || n > 6) return std::nullopt;
    const int64_t v = ToInt(rest.substr(0, n));
    // After hours, a bare number counts minutes: "-1h30".
    char unit = rest.size() > n ? rest[n] : '\0';
    if (n == rest.size() && last == 'h') unit = 'm';
    const std::string_view order = "dhm";
    const size_t at = order.find(unit);
    if (unit == 0 || at == std::string_view::npos || (last != 0 && at <= order.find(last))) {
      return std::nullopt;
    }
    seconds += v * (unit == 'd' ? 86400 : unit == 'h' ? 3600 : 60);
    last = unit;
    rest.remove_prefix(std::min(n + 1, rest.size()));
  }
  return seconds;
}

// "YYYY-MM-DDTHH:MM[:SS]" with, optionally, "Z" or an offset "+01:00",
// "+0100", "+01". Nullopt for another shape; the offset in seconds when one
// was given.
struct IsoTime {
  Date date;
  Clock clock;
  std::optional<int32_t> offset;
};

std::optional<Result<IsoTime>> ReadIso(std::string_view text) {
  if (text.size() < 16 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  auto d = ReadDateText(text.substr(0, 10));
  if (!d) return std::nullopt;
  std::string_view rest = text.substr(11);
  size_t clock_len = rest.size() >= 8 && rest[5] == ':' ? 8 : 5;
  if (rest.size() < clock_len) return std::nullopt;
  const std::string_view clock = rest.substr(0, clock_len);
  if (clock[2] != ':' || !IsDigits(clock.substr(0, 2)) || !IsDigits(clock.substr(3, 2)) ||
      (clock_len == 8 && !IsDigits(clock.substr(6, 2)))) {
    return std::nullopt;
  }
  rest.remove_prefix(clock_len);
  IsoTime iso;
  if (rest == "Z" || rest == "z") {
    iso.offset = 0;
  } else if (!rest.empty()) {
    const char sign = rest[0];
    std::string_view off = rest.substr(1);
    if (sign != '+' && sign != '-') return std::nullopt;
    std::string hhmm;
    if (off.size() == 5 && off[2] == ':') {
      hhmm = std::string(off.substr(0, 2)) + std::string(off.substr(3));
    } else if (off.size() == 4 || off.size() == 2) {
      hhmm = std::string(off) + (off.size() == 2 ? "00" : "");
    }
    if (hhmm.size() != 4 || !IsDigits(hhmm)) return std::nullopt;
    const int h = ToInt(hhmm.substr(0, 2)), m = ToInt(hhmm.substr(2));
    if (h > 18 || m > 59) {
      return Result<IsoTime>(Status::Error(std::string(rest) + " is not an offset from UTC"));
    }
    iso.offset = (sign == '-' ? -1 : 1) * (h * 3600 + m * 60);
  }
  if (!d->ok()) return Result<IsoTime>(d->status());
  iso.date = **d;
  iso.clock = {ToInt(clock.substr(0, 2)), ToInt(clock.substr(3, 2)),
               clock_len == 8 ? ToInt(clock.substr(6, 2)) : 0};
  if (iso.clock[0] > 23 || iso.clock[1] > 59 || iso.clock[2] > 59) {
    return Result<IsoTime>(
        Status::Error(std::string(clock) + " is not a time of day (00:00 to 23:59)"));
  }
  return Result<IsoTime>(iso);
}

Instant WithLocalOffset(Instant t) {
  t.utc_offset = ToLocal(t).utc_offset;
  return t;
}

// A day and a time of day read from the words of a time.
struct Parts {
  std::optional<Day> day;
  std::optional<Clock> clock;
};

// Reads the words of a time of several words (or one time of day) into its
// day and time of day; the failure text names the word it could not take.
Result<Parts> ReadParts(const std::vector<std::string_view>& words, const Date& today) {
  Parts p;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word(words[i]);
    // "9 pm", "9:30 am": the marker as a word of its own.
    if (i + 1 < words.size() && IsMeridiem(Lower(words[i + 1]))) word += words[++i];
    if (auto c = ReadClockWord(word)) {
      if (!c->ok()) return c->status();
      if (p.clock) {
        return Status::Error(Quoted(word) + " is a second time of day; " + std::string(kTimeForms));
      }
      p.clock = **c;
      continue;
    }
    if (auto d = ReadDayWord(word, today)) {
      if (!d->ok()) return d->status();
      if (p.day)
        return Status::Error(Quoted(word) + " is a second day; " + std::string(kTimeForms));
      p.day = **d;
      continue;
    }
    return Status::Error("cannot read " + Quoted(word) + "; " + std::string(kTimeForms));
  }
  return p;
}

}  // namespace

const std::string_view kTimeForms =
    "a TIME is a time of day (9:30, 09:30, 9am, 5:30pm, noon), a day before or after it "
    "(yesterday 9:00, 9:00 yesterday, today, a weekday as mon 9:00, 2026-12-04 09:00), ISO 8601 "
    "(2026-12-04T09:00:00+01:00, with Z or an offset), now, or a time before now (-15m, -1h30, "
    "-2d)";

int WeekdayNamed(std::string_view lower) {
  static constexpr std::array<std::array<std::string_view, 3>, 7> kNames = {{
      {"mon", "monday", ""},
      {"tue", "tuesday", "tues"},
      {"wed", "wednesday", ""},
      {"thu", "thursday", "thurs"},
      {"fri", "friday", ""},
      {"sat", "saturday", ""},
      {"sun", "sunday", ""},
  }};
  for (size_t i = 0; i < kNames.size(); ++i) {
    for (std::string_view n : kNames[i]) {
      if (!n.empty() && n == lower) return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

bool IsTimeOfDay(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty() || (words.size() == 1 && ReadIso(words[0]))) return false;
  auto parts = ReadParts(words, Date{2000, 1, 1});
  return parts.ok() && parts->clock && !parts->day;
}

Result<Instant> ParseTime(std::string_view text, const Instant& now, const Date* given_day) {
  const Date day = given_day != nullptr ? *given_day : LocalDate(now);
  const std::string prefix = "time " + Quoted(text) + ": ";
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return Status::Error(prefix + "the time is empty; " + std::string(kTimeForms));
  if (words.size() == 1) {
    const std::string w = Lower(words[0]);
    if (w == "now") return WithLocalOffset(now);
    if (auto before = ReadBeforeNow(w)) {
      Instant t = now;
      t.sec -= *before;
      return WithLocalOffset(t);
    }
    if (w[0] == '-') {
      return Status::Error(prefix +
                           "expected a time before now such as -15m, -2h, -1h30, -1h30m or -2d");
    }
    if (auto iso = ReadIso(words[0])) {
      if (!iso->ok()) return Status::Error(prefix + iso->status().text());
      const IsoTime& it = **iso;
      if (it.offset) {
        Instant t;
        t.sec = DaysFromCivil(it.date.year, it.date.month, it.date.day) * 86400 +
                it.clock[0] * 3600 + it.clock[1] * 60 + it.clock[2] - *it.offset;
        return WithLocalOffset(t);
      }
      auto t = FromLocal(it.date, it.clock[0], it.clock[1], it.clock[2]);
      if (!t.ok()) return Status::Error(prefix + t.status().text());
      return t;
    }
  }
  const Date today = LocalDate(now);
  auto parts = ReadParts(words, today);
  if (!parts.ok()) return Status::Error(prefix + parts.status().text());
  if (!parts->clock) {
    return Status::Error(prefix + "a day needs a time of day too, such as " +
                         Quoted(std::string(words[0]) + " 9:00"));
  }
  const Clock& c = *parts->clock;
  Date date = parts->day ? parts->day->date : day;
  const int weekday = parts->day ? parts->day->weekday : 0;
  if (weekday != 0) {
    // The latest such day whose time is not in the future.
    date = AddDays(today, -((Weekday(today) - weekday + 7) % 7));
    auto t = FromLocal(date, c[0], c[1], c[2]);
    if (t.ok() && SecondsBetween(now, *t) > 0) date = AddDays(date, -7);
  }
  auto t = FromLocal(date, c[0], c[1], c[2]);
  if (!t.ok()) return Status::Error(prefix + t.status().text());
  return t;
}

bool TimeTakesWord(std::string_view sofar, std::string_view next) {
  if (next.empty() || next[0] == '-') return false;
  const std::vector<std::string_view> words = Words(sofar);
  if (words.empty()) return false;
  const Date any{2000, 1, 1};
  bool day = false, clock = false;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word(words[i]);
    if (i + 1 < words.size() && IsMeridiem(Lower(words[i + 1]))) word += words[++i];
    if (ReadClockWord(word)) {
      clock = true;
    } else if (ReadDayWord(word, any)) {
      day = true;
    } else if (!(i + 1 == words.size() && IsDigits(word) && word.size() <= 2)) {
      // Now, a time before now, ISO 8601, or a word that is not of a time.
      return false;
    }
  }
  const std::string lower = Lower(next);
  if (IsMeridiem(lower)) {
    const std::string last = Lower(words.back());
    return IsDigits(last) || (last.find(':') != std::string::npos && ReadClockWord(last) &&
                              last.back() >= '0' && last.back() <= '9');
  }
  if (IsDigits(next) && next.size() <= 2) return !clock;  // "9" before "pm"
  if (!clock && ReadClockWord(next)) return true;
  return !day && ReadDayWord(next, any).has_value();
}

}  // namespace torvex::app
