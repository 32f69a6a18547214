/*
 * Cuts timers into pieces that each lie in one local day, groups them into one row per day and
 * draws the rows as a character chart. RunTimeline reads the options and opens a session;
 * BuildTimeline turns its timers into a Timeline, and FormatTimeline prints that under a
 * TimelineStyle. For each row a RowPainter first settles which piece owns each eighth of a cell,
 * then picks a character and colour per cell. The totals come from BuildReport and not from
 * summing pieces. Rows and legend must number the keys alike, or the legend would name the wrong
 * fills.
 */
#include "timeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command.h"
#include "export.h"
#include "report.h"
#include "session.h"
#include "tool_output.h"

namespace torvex::app {

namespace {

constexpr int64_t kHour = 3600;

// The key of a timer: its first tag, or with `only` its first tag among
// those; empty for a timer without tags.
std::string_view KeyTag(const Timer& t, const std::vector<std::string>& only) {
  for (const std::string_view tag : t.Tags) {
    // The timer's own order decides, not that of `only`: tags b, a with `only` a, b give b.
    if (only.empty() || std::find(only.begin(), only.end(), tag) != only.end()) return tag;
  }
  return {};
}

}  // namespace

Timeline BuildTimeline(const std::vector<Timer>& timers, const Period& period,
                       const std::vector<std::string>& only_tags, const Instant& now) {
  Timeline tl;
  // The totals are the report's, by day.
  const Report by_day = BuildReport(timers, period, {ReportKey::kDay}, only_tags, now);
  tl.total_seconds = by_day.total_seconds;
  tl.running_ids = by_day.running_ids;

  // A piece whose key is still text: its index is known only once the keys of all the cuts have
  // been gathered and sorted.
  struct Cut {
    int64_t days;
    TimelinePiece piece;
    std::string_view key;
  };
  std::vector<Cut> cuts;
  LocalDays days;
  for (const Timer& t : timers) {
    // A timer with a zero start has no place on a row and is skipped. A zero end marks a running
    // timer, which is measured up to `now`.
    if (t.Beg.IsZero()) continue;
    const bool running = t.End.IsZero();
    // The timers and their cuts are the report's.
    if (!OverlapsPeriod(period, t.Beg, running ? now : t.End)) continue;
    int64_t from = t.Beg.sec;
    int64_t to = running ? now.sec : t.End.sec;
    // The end before the period clips it. Only the piece that reaches this end is marked as
    // running, so a running timer in a period that closed before `now` has no marked piece.
    const int64_t whole_to = to;
    if (!period.all) {
      from = std::max(from, period.from.sec);
      to = std::min(to, period.to.sec);
    }
    // After clipping nothing may be left, and a running timer may start after `now`; both give to
    // <= from and no piece.
    if (!HasAnyTag(t, only_tags) || to <= from) continue;
    const std::string_view key = KeyTag(t, only_tags);
    // One piece per local day: 22:00 to 01:30 gives a piece of two hours and one of an hour and a
    // half. The loop needs At to return a day that ends after `from`, or it would not advance.
    while (from < to) {
      const LocalDays::Day& day = days.At(from);
      const int64_t end = std::min(to, day.end);
      const bool marked = running && end == whole_to;
      // The piece points at the element of `timers`, so that list must stay alive and unmoved for
      // as long as the pointer is used.
      cuts.push_back(Cut{day.days, TimelinePiece{from, end, -1, t.Id, marked, &t}, key});
      from = end;
    }
  }
  // Without cuts there are no rows, even for a bounded period; the totals set above are kept.
  if (cuts.empty()) return tl;

  // Keys in byte order.
  std::map<std::string_view, int> key_index;
  // This pass only gathers the distinct keys, with 0 as a placeholder. The map sorts them, and the
  // next loop numbers them: work and art become art 0 and work 1.
  for (const Cut& c : cuts) {
    if (c.key.empty()) {
      tl.untagged = true;
    } else {
      key_index.emplace(c.key, 0);
    }
  }
  for (auto& [text, index] : key_index) {
    // Taken before the push, so the index is the place the key is about to get.
    index = static_cast<int>(tl.keys.size());
    tl.keys.emplace_back(text);
  }

  // The rows: every day from the first to the last of the period, or of the
  // days with time.
  int64_t first = 0, last = 0;
  if (period.all) {
    // There is at least one cut here, because an empty list has returned above.
    first = last = cuts.front().days;
    for (const Cut& c : cuts) {
      first = std::min(first, c.days);
      last = std::max(last, c.days);
    }
  } else {
    first = DaysFromCivil(period.first.year, period.first.month, period.first.day);
    last = DaysFromCivil(period.last.year, period.last.month, period.last.day);
  }
  // From day number to index in tl.days. It is a map because a day left out below makes the two
  // drift apart.
  std::unordered_map<int64_t, size_t> row_of;
  // The day numbers count from 1 January of year 1 as 0, so adding `first` to that date gives the
  // first row's date.
  Date date = AddDays(Date{1, 1, 1}, first);
  for (int64_t d = first; d <= last; ++d, date = AddDays(date, 1)) {
    TimelineDay day;
    day.date = date;
    day.begin = StartOfDay(date).sec;
    day.end = StartOfDay(AddDays(date, 1)).sec;
    // A day that the clocks jump over whole begins and ends at the same instant, and gets no row.
    if (day.end <= day.begin) continue;
    row_of[d] = tl.days.size();
    tl.days.push_back(std::move(day));
  }
  for (const ReportRow& row : by_day.rows) {
    // The report is keyed by day alone, so values[0] is the day number. Rows that the report does
    // not mention keep 0 seconds.
    const auto it = row_of.find(row.values[0]);
    if (it != row_of.end()) tl.days[it->second].seconds = row.seconds;
  }
  for (Cut& c : cuts) {
    const auto it = row_of.find(c.days);
    if (it == row_of.end()) continue;
    // The lookup finds an entry, since each key that is not empty was put in the map above.
    c.piece.key = c.key.empty() ? -1 : key_index[c.key];
    tl.days[it->second].pieces.push_back(c.piece);
  }
  for (TimelineDay& day : tl.days) {
    // Paint lets a later piece cover an earlier one, so pieces with equal starts must keep the
    // order of the timer list.
    std::stable_sort(
        day.pieces.begin(), day.pieces.end(),
        [](const TimelinePiece& a, const TimelinePiece& b) { return a.from < b.from; });
  }
  return tl;
}

Result<HourSpan> ParseHours(std::string_view text) {
  const auto bad = [&] {
    return Status::Error(
        "--hours takes two whole hours A-B with 0 <= A < B <= 24, such as 8-18, "
        "not \"" +
        EscapeText(text) + "\"");
  };
  // The first dash splits the text. In "8-18-20" the second part is "18-20", which fails as a
  // number.
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return bad();
  const auto number = [](std::string_view s, int& v) {
    // Two digits at most keep the value under 100, so it cannot overflow. A leading zero is
    // accepted: "08" is 8.
    if (s.empty() || s.size() > 2) return false;
    v = 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  HourSpan span;
  // Digits alone cannot give a negative number, so the lower bound needs no test of its own.
  if (!number(text.substr(0, dash), span.from) || !number(text.substr(dash + 1), span.to) ||
      span.from >= span.to || span.to > 24) {
    return bad();
  }
  return span;
}

HourSpan FitHours(const Timeline& timeline, int min_hours) {
  // A `lo` of -1 means that no piece has been seen. `longest` starts at 24 hours, so a period with
  // only a short day still counts as 24.
  int64_t lo = -1, hi = 0, longest = 24 * kHour;
  for (const TimelineDay& day : timeline.days) {
    longest = std::max(longest, day.end - day.begin);
    for (const TimelinePiece& p : day.pieces) {
      const int64_t a = p.from - day.begin, b = p.to - day.begin;
      if (lo < 0 || a < lo) lo = a;
      hi = std::max(hi, b);
    }
  }
  if (lo < 0) return HourSpan{};
  const int day_hours = static_cast<int>((longest + kHour - 1) / kHour);
  // The start is rounded down and the end up to whole hours: pieces from 9:20 to 17:05 give 9 to
  // 18.
  HourSpan span{static_cast<int>(lo / kHour), static_cast<int>((hi + kHour - 1) / kHour)};
  span.to = std::min(std::max(span.to, span.from + 1), day_hours);
  if (span.to - span.from < min_hours) {
    // Widening goes to the right first, then to the left if the day ends too soon: 22 to 23 with a
    // minimum of 8 becomes 22 to 24, then 16 to 24.
    span.to = std::min(day_hours, span.from + min_hours);
    span.from = std::max(0, span.to - min_hours);
  }
  return span;
}

std::string_view TimelineKeyText(const Timeline& timeline, int key) {
  // Any index outside the list reads as untagged, not just -1. Otherwise the view points into
  // timeline.keys and is valid only while those strings are.
  if (key < 0 || static_cast<size_t>(key) >= timeline.keys.size()) return "(untagged)";
  return timeline.keys[static_cast<size_t>(key)];
}

namespace {

// Colours of the keys, in legend order: the eight basic ones but black and
// white, then their bright forms; red comes last, as it reads as a warning.
constexpr std::array<int, 12> kPalette = {34, 33, 35, 36, 32, 31, 94, 93, 95, 96, 92, 91};
// What fills a timer of each key, so that keys tell apart without colour.
constexpr std::array<std::string_view, 8> kFillUtf8 = {"\u2588", "\u2593", "\u2592", "\u2591",
                                                       "\u259a", "\u259e", "\u2580", "\u2584"};
// Fills repeat after 8 keys and colours after 12, so a pair of both repeats only after 24. Key 8
// has the fill of key 0 but another colour.
constexpr std::array<char, 8> kFillAscii = {'#', '=', '+', '%', '*', '@', 'o', 'x'};

// The place of a key in the legend: untagged last.
size_t Slot(const Timeline& tl, int key) {
  // Untagged takes the number just past the keys, the same one the legend loop in FormatTimeline
  // gives it.
  return key < 0 ? tl.keys.size() : static_cast<size_t>(key);
}

// "\u2588" less `eighths` of the right: the block of the left `eighths`
// eighths of a cell, 1 to 8.
std::string LeftBlock(int eighths) {
  std::string s = "\xE2\x96";
  // The last byte runs from 0x88, the full block, to 0x8F, the left eighth: 4 eighths give 0x8C,
  // the left half. A count outside 1 to 8 would give some other character.
  s.push_back(static_cast<char>(0x88 + (8 - eighths)));
  return s;
}

// Escaped for a terminal; outside UTF-8 also every byte that is not ASCII
// as \xHH.
std::string Shown(std::string_view raw, bool utf8) {
  std::string escaped = EscapeText(raw);
  // EscapeText keeps visible UTF-8 characters as they are. Without UTF-8 an "é" becomes \xc3\xa9,
  // so each byte of the result is one column and size() serves as its width.
  if (utf8) return escaped;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : escaped) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// One cell of a row: what it shows and its SGR parameters ("" for none).
struct CellText {
  std::string text;
  std::string sgr;
};

// Draws rows on one scale of `per_hour` cells to the hour. It keeps references, so the timeline
// and the style must outlive it, and `cells` must be `per_hour` times the span of the style's
// hours.
class RowPainter {
 public:
  RowPainter(const Timeline& tl, const TimelineStyle& style, int cells, int per_hour)
      : tl_(tl), style_(style), cells_(cells), per_hour_(per_hour) {}

  // The chart of `day`, `cells` columns.
  std::string Paint(const TimelineDay& day, int tick_step, bool* clipped) const;

 private:
  std::string Fill(size_t slot) const {
    return style_.utf8 ? std::string(kFillUtf8[slot % kFillUtf8.size()])
                       : std::string(1, kFillAscii[slot % kFillAscii.size()]);
  }
  std::string Fg(size_t slot) const { return std::to_string(kPalette[slot % kPalette.size()]); }
  std::string Bg(size_t slot) const {
    // SGR background codes lie 10 above the foreground ones: 34 becomes 44, and 94 becomes 104.
    return std::to_string(kPalette[slot % kPalette.size()] + 10);
  }
  CellText Mixed(const std::array<int, 8>& o, const TimelineDay& day) const;

  const Timeline& tl_;
  const TimelineStyle& style_;
  int cells_;
  int per_hour_;
};

// A cell that more than one piece, or a piece and a gap, share. The
// eighth-block characters fill a cell from the left; a piece that fills it
// from the right is drawn in reverse video when colour is on, else with the
// right eighth or half block, so that the gap on its left shows (a gap of
// one eighth is left to the cell before).
CellText RowPainter::Mixed(const std::array<int, 8>& o, const TimelineDay& day) const {
  // Takes an index into day.pieces, so a gap (-1) must be ruled out before the call.
  const auto slot = [&](int piece) {
    return Slot(tl_, day.pieces[static_cast<size_t>(piece)].key);
  };
  if (!style_.utf8) {
    // The owner of most of the cell; a gap wins a tie, so that it shows.
    int best = -1, best_n = 0;
    // With four eighths of a gap and four of a piece the gap wins; between two pieces with equal
    // shares the one further left stays.
    for (const int who : o) {
      const auto n = static_cast<int>(std::count(o.begin(), o.end(), who));
      if (n > best_n || (n == best_n && who < 0)) {
        best = who;
        best_n = n;
      }
    }
    if (best < 0) return {" ", ""};
    return {Fill(slot(best)), style_.color ? Fg(slot(best)) : ""};
  }
  // The lengths of the runs at both ends. Paint sends no cell with a single owner here, so neither
  // run reaches 8 and together they fill at most the cell.
  int left = 0, right = 0;
  while (left < 8 && o[static_cast<size_t>(left)] == o[0]) ++left;
  while (right < 8 && o[static_cast<size_t>(7 - right)] == o[7]) ++right;
  if (o[0] >= 0) {
    CellText c{LeftBlock(left), style_.color ? Fg(slot(o[0])) : ""};
    // The background can stand for the second piece only if the two runs fill the cell: 3 eighths
    // of key 0 and 5 of key 1 give "34;43". With anything between them the rest stays blank.
    if (style_.color && o[7] >= 0 && left + right == 8) c.sgr += ";" + Bg(slot(o[7]));
    return c;
  }
  if (o[7] >= 0) {
    // Reverse video swaps the two parts: for a piece in the right 5 eighths the left 3-eighths
    // block becomes the gap, and the rest takes the piece's colour.
    if (style_.color) return {LeftBlock(8 - right), "7;" + Fg(slot(o[7]))};
    if (right <= 2) return {"\u2595", ""};
    if (right <= 6) return {"\u2590", ""};
    return {Fill(slot(o[7])), ""};
  }
  // A short piece inside the cell, gaps on both sides.
  int at = 0;
  while (o[static_cast<size_t>(at)] < 0) ++at;
  // The search above ends because a cell of gaps alone does not come here. A piece that starts at
  // eighth 2 shows as the left half block, one that starts at 5 as the right half.
  return {at < 4 ? "\u258c" : "\u2590", style_.color ? Fg(slot(o[static_cast<size_t>(at)])) : ""};
}

std::string RowPainter::Paint(const TimelineDay& day, int tick_step, bool* clipped) const {
  const int eighths = cells_ * 8;
  // Which piece each eighth of a cell shows: the one that covers its middle,
  // the later of overlapping ones.
  std::vector<int> owner(static_cast<size_t>(eighths), -1);
  // Positions are measured from the first hour shown, so pieces before it come out negative.
  const int64_t origin = day.begin + static_cast<int64_t>(style_.hours.from) * kHour;
  // Eighths of a cell per second: with 2 cells to the hour an eighth covers 225 seconds.
  const double per_second = static_cast<double>(per_hour_) * 8.0 / static_cast<double>(kHour);
  int marker = -1;
  for (size_t i = 0; i < day.pieces.size(); ++i) {
    const TimelinePiece& p = day.pieces[i];
    const double a = static_cast<double>(p.from - origin) * per_second;
    const double b = static_cast<double>(p.to - origin) * per_second;
    // The flag is only ever set here, so one variable can gather the answer over all rows.
    if (a < 0 || b > eighths) *clipped = true;
    // Eighth e has its middle at e + 0.5. A piece from 2.3 to 5.6 gets first 2 and end 6, so it
    // owns eighths 2 to 5.
    const auto first = static_cast<int>(std::max(0.0, std::ceil(a - 0.5)));
    const auto end = static_cast<int>(std::min<double>(eighths, std::ceil(b - 0.5)));
    for (int e = first; e < end; ++e) owner[static_cast<size_t>(e)] = static_cast<int>(i);
    if (first >= end && a >= 0 && a < eighths) {
      // Shorter than an eighth: still seen.
      const auto e = static_cast<size_t>(a);
      // A piece from 2.6 to 3.2 covers no middle and takes eighth 2, but only if that is free, so
      // it does not hide a longer piece drawn before it.
      if (owner[e] < 0) owner[e] = static_cast<int>(i);
    }
    // The first cell that starts at or after the end: an end at eighth 17 lies in cell 2 and puts
    // the marker in cell 3. The marker is drawn only if that cell is empty.
    if (p.running && b >= 0 && b < eighths) marker = static_cast<int>(std::ceil(b / 8.0));
  }

  std::string out;
  std::string open;  // the SGR in force
  const auto put = [&](const CellText& c) {
    // Codes are written only where the style changes, so a run of equal cells shares one. The
    // reset comes first, because a new foreground alone would leave reverse video or a background
    // on.
    if (style_.color && c.sgr != open) {
      if (!open.empty()) out += "\x1b[0m";
      if (!c.sgr.empty()) out += "\x1b[" + c.sgr + "m";
      open = c.sgr;
    }
    out += c.text;
  };
  // Ticks stop where the day ends, so a 23-hour day has none in its missing hour. The small
  // subtraction keeps a rounding error from lifting a whole number to the next cell.
  const int day_cells =
      static_cast<int>(std::ceil(static_cast<double>(day.end - origin) * per_second / 8.0 - 1e-9));
  for (int c = 0; c < cells_; ++c) {
    std::array<int, 8> o{};
    for (size_t e = 0; e < 8; ++e) o[e] = owner[static_cast<size_t>(c * 8) + e];
    const bool same = std::all_of(o.begin(), o.end(), [&](int v) { return v == o[0]; });
    if (same && o[0] < 0) {
      if (c == marker) {
        put({style_.utf8 ? "\u25b6" : ">", style_.color ? "1" : ""});
      } else if (c % (per_hour_ * tick_step) == 0 && c < day_cells) {
        // Ticks count from the left edge in steps of `tick_step` hours, which puts them under the
        // hour labels of the axis.
        put({style_.utf8 ? "\u00b7" : ".", style_.color ? std::string(kDim) : ""});
      } else {
        put({" ", ""});
      }
    } else if (same) {
      const size_t s = Slot(tl_, day.pieces[static_cast<size_t>(o[0])].key);
      put({Fill(s), style_.color ? Fg(s) : ""});
    } else {
      put(Mixed(o, day));
    }
  }
  // An empty cell without a style closes whatever is still in force, so no colour runs into the
  // total.
  put({"", ""});
  return out;
}

std::string_view WeekdayName(const Date& d) {
  static constexpr std::array<std::string_view, 7> kNames = {"Mon", "Tue", "Wed", "Thu",
                                                             "Fri", "Sat", "Sun"};
  // Weekday counts from 1 for Monday to 7 for Sunday.
  return kNames[static_cast<size_t>(Weekday(d) - 1)];
}

void TrimRight(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

// Words of `text` in lines of at most `width` columns.
std::string WrapNote(const std::string& text, int width) {
  std::string out, line;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    // A word wider than `width` gets a line of its own and is not broken.
    if (!line.empty() && DisplayWidth(line) + 1 + DisplayWidth(word) > static_cast<size_t>(width)) {
      out += line + "\n";
      line.clear();
    }
    line += line.empty() ? word : " " + word;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

}  // namespace

std::string FormatTimeline(const Timeline& timeline, const TimelineStyle& style) {
  const Timeline& tl = timeline;
  const int width = std::max(80, style.width);
  HourSpan hours = style.hours;
  if (style.fit_end && hours.to == 24) {
    int64_t longest = 24 * kHour;
    for (const TimelineDay& d : tl.days) longest = std::max(longest, d.end - d.begin);
    // On a 25-hour day an end of 24 would cut off the last hour, so it moves to 25.
    hours.to = static_cast<int>((longest + kHour - 1) / kHour);
  }
  TimelineStyle used = style;
  used.hours = hours;

  int64_t most = tl.total_seconds;
  for (const TimelineDay& d : tl.days) most = std::max(most, d.seconds);
  const int total_width = std::max(5, static_cast<int>(FormatDuration(most).size()));
  constexpr int kLabel = 14;  // "Mon 2026-12-21"
  const int span = hours.to - hours.from;
  // The columns left after the label, the two gaps and the total. At width 80 with a total of 5
  // that is 57; a span of 8 hours then gets 7 cells each, 56 in all.
  const int room = width - kLabel - 2 - 2 - total_width;
  // The span must be above 0. ParseHours and FitHours both keep `from` below `to`.
  const int per_hour = std::max(1, room / span);
  const int cells = per_hour * span;
  int tick_step = 1;
  // The smallest step that gives a label at least 3 columns, two digits and a space: with 2 cells
  // to the hour it is 2, with 1 it is 3.
  for (const int s : {1, 2, 3, 4, 6, 12, 24}) {
    tick_step = s;
    if (s * per_hour >= 3) break;
  }

  std::string out;
  {
    std::string axis(static_cast<size_t>(kLabel + 2 + cells), ' ');
    for (int h = hours.from; h < hours.to; h += tick_step) {
      const std::string label = std::to_string(h);
      const auto at =
          static_cast<size_t>(kLabel + 2) + static_cast<size_t>((h - hours.from) * per_hour);
      // A label that would run past the last cell is dropped, so the "time" heading stays over its
      // column.
      if (at + label.size() <= axis.size()) axis.replace(at, label.size(), label);
    }
    axis += "  " + PadLeft("time", static_cast<size_t>(total_width));
    out += axis + "\n";
  }
  RowPainter painter(tl, used, cells, per_hour);
  bool clipped = false;
  std::vector<const TimelineDay*> odd;
  for (size_t i = 0; i < tl.days.size(); ++i) {
    const TimelineDay& day = tl.days[i];
    if (i > 0 && Weekday(day.date) == 1) out += "\n";
    std::string line = std::string(WeekdayName(day.date)) + " " + DateText(day.date) + "  ";
    line += painter.Paint(day, tick_step, &clipped);
    line += "  ";
    // A day without time shows no total, and the blanks at the end of its line are then trimmed.
    line += day.seconds > 0 ? PadLeft(FormatDuration(day.seconds), static_cast<size_t>(total_width))
                            : std::string();
    TrimRight(line);
    out += line + "\n";
    if (day.end - day.begin != 24 * kHour) odd.push_back(&day);
  }
  out += PadRight("total", static_cast<size_t>(kLabel + 4) + static_cast<size_t>(cells)) +
         PadLeft(FormatDuration(tl.total_seconds), static_cast<size_t>(total_width)) + "\n";

  // The legend, wrapped; widths are measured before painting.
  const size_t slots = tl.keys.size() + (tl.untagged ? 1 : 0);
  std::string line;
  size_t line_width = 0;
  // This must follow the numbering of Slot, with untagged last, so that the fills and colours here
  // match those in the rows.
  for (size_t s = 0; s < slots; ++s) {
    const int key = s < tl.keys.size() ? static_cast<int>(s) : -1;
    const std::string fill = style.utf8 ? std::string(kFillUtf8[s % kFillUtf8.size()])
                                        : std::string(1, kFillAscii[s % kFillAscii.size()]);
    std::string text = Shown(TimelineKeyText(tl, key), style.utf8);
    if (style.utf8) {
      text = TruncateToWidth(text, static_cast<size_t>(width - 4));
    } else if (text.size() > static_cast<size_t>(width - 4)) {
      // The cut to width - 7 plus three dots gives the same limit of width - 4. TruncateToWidth is
      // not used here because its ellipsis is not ASCII.
      text.resize(static_cast<size_t>(width - 7));
      text += "...";
    }
    // The 2 is the fill and the space after it. Colour codes take no columns and are left out of
    // the count.
    const size_t entry = 2 + (style.utf8 ? DisplayWidth(text) : text.size());
    if (line_width > 0 && line_width + 2 + entry > static_cast<size_t>(width)) {
      out += line + "\n";
      line.clear();
      line_width = 0;
    }
    if (line_width > 0) {
      line += "  ";
      line_width += 2;
    }
    line += Paint(fill, std::to_string(kPalette[s % kPalette.size()]), style.color) + " " + text;
    line_width += entry;
  }
  if (!line.empty()) out += line + "\n";

  for (const TimelineDay* day : odd) {
    const int64_t length = day->end - day->begin;
    const std::string hours_text = length % kHour == 0 ? std::to_string(length / kHour) + " hours"
                                                       : FormatDuration(length) + " hours";
    out += WrapNote(DateText(day->date) + " has " + hours_text +
                        ": the clocks change that day. Its row shows real time from its start.",
                    width);
  }
  if (clipped) out += WrapNote("Some time lies outside the hours shown.", width);
  if (!tl.running_ids.empty()) {
    // The report can list running timers while no piece is marked, when the period ends before
    // `now`; the note then does not mention the marker.
    const bool drawn = std::any_of(tl.days.begin(), tl.days.end(), [](const TimelineDay& d) {
      return std::any_of(d.pieces.begin(), d.pieces.end(),
                         [](const TimelinePiece& p) { return p.running; });
    });
    const bool one = tl.running_ids.size() == 1;
    std::string note = (one ? "Timer " : "Timers ") + JoinNumbers(tl.running_ids) +
                       (one ? " is running" : " are running");
    note += drawn ? std::string("; drawn up to now (") + (style.utf8 ? "\u25b6" : ">") + ")." : ".";
    out += WrapNote(note, width);
  }
  return out;
}

int RunTimeline(Context& ctx) {
  auto period = ParsePeriod(PeriodText(ctx), ctx.now());
  if (!period.ok()) return PeriodError(ctx, "timeline", period.status());
  std::optional<HourSpan> hours;
  // The options are checked before the session opens, so a usage error is reported without
  // touching the store.
  if (const std::string* text = ctx.Option("--hours")) {
    auto parsed = ParseHours(*text);
    if (!parsed.ok()) return UsageError(ctx, "timeline", parsed.status().text());
    hours = *parsed;
  }
  const std::vector<std::string> only = ctx.Options("--tag");
  auto session = Session::Open(ctx, Session::Mode::kRead);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  SayTagCase(ctx, (*session)->store(), only);
  const Timeline tl = BuildTimeline((*session)->store().timers(), *period, only, ctx.now());
  // An empty period is an answer and not a failure, so it exits with 0.
  if (tl.total_seconds == 0) {
    ctx.Print("No time tracked in " + SpanText(*period, only) + ".\n");
    return 0;
  }
  TimelineStyle style;
  style.width = ctx.width();
  style.utf8 = LocaleIsUtf8();
  style.color = ctx.color_out();
  style.hours = hours ? *hours : FitHours(tl);
  // Only hours given by the user need their 24 stretched, as FitHours already reaches the end of
  // the longest day.
  style.fit_end = hours.has_value();
  ctx.Print(Paint(SpanText(*period, only), kBold, ctx.color_out()) + "\n");
  ctx.Print(FormatTimeline(tl, style));
  return 0;
}

}  // namespace torvex::app
