/*
 * Renders the timers of a period as one self-contained HTML page: a calendar drawn as an SVG per
 * week, bars per tag, and a table of days by tag. WriteReportHtml gathers the page in a string,
 * calls the section writers in page order and hands the result to the sink in one write. The
 * calendar reads a Timeline and the tables read two Reports, all built from the same timers,
 * period, tag filter and `now`, so the sections agree on what a running timer has counted. Tag
 * text goes through AppendHtmlText before it enters markup. Colours need no shared table, because
 * a tag's hue follows from its bytes alone.
 */
#include "report_html.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"
#include "report.h"
#include "timeline.h"
#include "tool_output.h"

namespace torvex::app {

// Gives a hue in degrees, 0 to 359. Different tags can land on the same hue, so the colour is a
// hint and not an identity.
int TagHue(std::string_view tag) {
  // FNV-1a: the same text gives the same hue in every run and build.
  uint32_t h = 2166136261U;
  for (const char c : tag) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and tags
    // outside ASCII would get other hues there.
    h ^= static_cast<unsigned char>(c);
    // The product wraps modulo 2^32, which is defined for unsigned types and is part of the hash.
    h *= 16777619U;
  }
  return static_cast<int>(h % 360);
}

// Appends to `out`, keeping what it holds. Both kinds of quote are escaped as well, so the result
// fits in element text and in quoted attributes alike.
void AppendHtmlText(std::string& out, std::string_view text) {
  std::string valid;
  AppendValidUtf8(valid, text, true);
  // Going byte by byte splits no character: in UTF-8 the bytes of a multi-byte character are all
  // above 0x7F and never equal one of the five escaped here.
  for (const char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

namespace {

constexpr int64_t kHour = 3600;
// The calendar of a week, in SVG user units (CSS pixels at full width).
constexpr int kAxis = 48;     // the hours on the left
constexpr int kColumn = 120;  // a day
constexpr int kHead = 40;     // day names and totals
constexpr int kHourPx = 36;   // an hour
// 48 + 7 * 120 = 888 units.
constexpr int kWeekWidth = kAxis + 7 * kColumn;

std::string Html(std::string_view text) {
  std::string out;
  AppendHtmlText(out, text);
  return out;
}

// A coordinate with two decimals.
std::string Px(double v) {
  // Serves the bars' percentages as well as coordinates. snprintf cuts the text at the buffer's
  // size and does not write past it.
  char buf[32];
  (void)std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Paper is light whatever the screen's setting, and the bars and swatches,
// which are backgrounds, are printed too.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light dark;--bg:#fff;--fg:#1d2127;--muted:#5d6670;--line:#d9dde2;
--day:#f4f6f8;--head:#eef1f4;--l:52%;--s:62%}
@media (prefers-color-scheme:dark){:root{--bg:#15181c;--fg:#e5e8eb;--muted:#9aa4ae;
--line:#343a41;--day:#1d2126;--head:#22272d;--l:58%;--s:48%}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:960px;padding:24px;background:var(--bg);color:var(--fg);
font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif}
h1{font-size:24px;margin:0 0 4px}h2{font-size:18px;margin:28px 0 8px}
h3{font-size:15px;margin:18px 0 6px;font-weight:600}
.muted,.note{color:var(--muted)}.total{font-size:20px;font-weight:600}
svg.week{display:block;width:100%;height:auto}
svg text{fill:var(--fg);font-size:12px}svg .hour{fill:var(--muted);font-size:11px}
svg .grid{stroke:var(--line);stroke-width:1}svg .day{fill:var(--day)}
rect.b{fill:hsl(var(--h) var(--s) var(--l));stroke:var(--bg);stroke-width:1}
svg text.bl{fill:#fff;font-size:11px;font-weight:600;pointer-events:none}
rect.b.run{stroke:var(--fg);stroke-dasharray:4 3}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;margin:6px 0 0;padding:0;list-style:none}
.sw{display:inline-block;width:12px;height:12px;border-radius:2px;margin-right:6px;
vertical-align:-1px;background:hsl(var(--h) var(--s) var(--l))}
table{border-collapse:collapse;width:100%}
th,td{padding:3px 10px 3px 0;text-align:left;vertical-align:top}
th{border-bottom:1px solid var(--line);font-weight:600}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.sub td{color:var(--muted);border-bottom:1px solid var(--line)}
tr.all td{font-weight:600;border-top:2px solid var(--line)}
td.tag{overflow-wrap:anywhere}
.bar{height:12px;border-radius:2px;background:hsl(var(--h) var(--s) var(--l));min-width:2px}
td.barcell{width:45%}
@page{size:A4;margin:14mm}
@media print{:root{color-scheme:light;--bg:#fff;--fg:#1d2127;--muted:#5d6670;--line:#d9dde2;
--day:#f4f6f8;--head:#eef1f4;--l:52%;--s:62%}
body{max-width:none;padding:0;font-size:11pt}section.wk{break-inside:avoid}
h2{break-after:avoid}tr{break-inside:avoid}
.bar,.sw{print-color-adjust:exact;-webkit-print-color-adjust:exact}}
)";

// The colour of a tag, as the custom property the blocks and bars use.
std::string HueStyle(std::string_view tag, bool untagged) {
  // Saturation 0 makes the swatch grey whatever the hue. Lightness is left to the style sheet, so
  // light and dark themes both apply.
  if (untagged) return "--h:0;--s:0%";
  return "--h:" + std::to_string(TagHue(tag));
}

// The tags of `t` joined by spaces, as they are.
std::string TagsText(const Timer& t) {
  // Nothing is escaped here, so callers must pass the result through Html or AppendHtmlText, as
  // both do.
  std::string s;
  for (const std::string_view tag : t.Tags) {
    if (!s.empty()) s += ' ';
    s += tag;
  }
  return s;
}

// The tooltip of a block, escaped: the timer's number, times and duration,
// and on a line of their own its tags.
std::string PieceTitle(const TimelinePiece& p, std::string_view key_text) {
  // The piece leads back to its whole timer, so a block that covers only part of a timer still
  // names the timer's full times.
  const Timer& t = *p.timer;
  // A zero End marks a timer that is still running; it gets no end time and no duration.
  const bool running = t.End.IsZero();
  std::string s = "Timer " + std::to_string(t.Id) + ": " + FormatLocal(t.Beg) + " \u2013 ";
  if (running) {
    s += "now, running";
  } else if (LocalDate(t.End) == LocalDate(t.Beg)) {
    s += FormatClock(t.End);
  } else {
    s += FormatLocal(t.End);
  }
  // An end before the start is shown as a duration of zero, not a negative one.
  if (!running)
    s += " (" + FormatDuration(std::max<int64_t>(0, SecondsBetween(t.Beg, t.End))) + ")";
  std::string out = Html(s);
  out += '\n';
  // An untagged timer has no tags to join, so the text of its timeline key stands in.
  AppendHtmlText(out, t.Tags.empty() ? std::string(key_text) : TagsText(t));
  return out;
}

// Works in tenths of a percent with integers, halves rounded up: 2 of 3 gives (2000 + 1) / 3 =
// 667, shown as "66.7%". Each share is rounded on its own, so a column of them need not add up to
// 100.0%. The early return keeps a total of zero out of the division.
std::string ShareText(int64_t seconds, int64_t total) {
  if (total <= 0) return "0.0%";
  const int64_t tenths = (seconds * 1000 + total / 2) / total;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// Relies on Weekday counting from 1 for Monday to 7 for Sunday.
std::string_view WeekdayName(const Date& d) {
  static constexpr std::string_view kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  return kNames[Weekday(d) - 1];
}

// Where the instants of a day stand in a week's calendar.
class DayScale {
 public:
  // The origin is the instant of the top row, counted in elapsed hours from the day's begin and
  // not read off a clock. For hours 8 to 18 the bottom is 40 + 10 * 36 = 400.
  DayScale(const TimelineDay& day, const HourSpan& hours)
      : origin_(day.begin + static_cast<int64_t>(hours.from) * kHour),
        bottom_(kHead + (hours.to - hours.from) * kHourPx) {}
  // With rows from hour 8, an instant 9.5 hours into the day is 5400 s past the origin: 40 + 5400
  // * 36 / 3600 = 94. The product is a double before it is divided, so parts of an hour count.
  // Instants outside the rows shown land on the nearest edge.
  double Y(int64_t sec) const {
    const double y = kHead + static_cast<double>(sec - origin_) * kHourPx / kHour;
    return std::clamp(y, static_cast<double>(kHead), bottom_);
  }

 private:
  int64_t origin_;
  double bottom_;
};

// The background of a day's column, over the hours the day has.
void WriteDayBackground(std::string& out, const TimelineDay& day, int column,
                        const HourSpan& hours) {
  // Uses the day's real end: were the rows 0 to 25, a day of 23 hours would stop at 40 + 23 * 36 =
  // 868, two rows above the bottom.
  const DayScale scale(day, hours);
  const double top = scale.Y(day.begin), bottom = scale.Y(day.end);
  // One unit is left free on each side, so neighbouring days stay visibly apart.
  out += "<rect class=\"day\" x=\"" + std::to_string(kAxis + column * kColumn + 1) + "\" y=\"" +
         Px(top) + "\" width=\"" + std::to_string(kColumn - 2) + "\" height=\"" +
         Px(std::max(0.0, bottom - top)) + "\"/>";
}

// One day's column of a week's calendar: its name and total, and its timers.
void WriteDayColumn(std::string& out, const Timeline& tl, const TimelineDay& day, int column,
                    const HourSpan& hours) {
  // Column 0 is Monday; Wednesday, column 2, starts at 48 + 2 * 120 = 288.
  const int x = kAxis + column * kColumn;
  const DayScale scale(day, hours);
  const auto y_of = [&](int64_t sec) { return scale.Y(sec); };
  // The data attributes hold the exact instants and seconds, while the drawn coordinates are
  // clamped and rounded.
  out += "<g class=\"d\" data-date=\"" + DateText(day.date) + "\" data-begin=\"" +
         std::to_string(day.begin) + "\" data-end=\"" + std::to_string(day.end) +
         "\" data-seconds=\"" + std::to_string(day.seconds) + "\">";
  // Drops the year and its dash: "2026-12-21" is shown as "12-21".
  out += "<text x=\"" + std::to_string(x + 6) + "\" y=\"16\">" +
         std::string(WeekdayName(day.date)) + " " + DateText(day.date).substr(5) + "</text>";
  if (day.seconds > 0) {
    out += "<text x=\"" + std::to_string(x + 6) + "\" y=\"32\" class=\"hour\">" +
           FormatDuration(day.seconds) + "</text>";
  }
  for (const TimelinePiece& p : day.pieces) {
    const double top = y_of(p.from);
    // One unit stands for 100 seconds, so a piece of 30 seconds would be 0.3 high; the minimum of
    // 1 keeps it visible.
    const double height = std::max(1.0, y_of(p.to) - top);
    const std::string_view key = TimelineKeyText(tl, p.key);
    out += "<rect class=\"b";
    if (p.running) out += " run";
    out += "\" style=\"" + HueStyle(key, p.key < 0) + "\" x=\"" + std::to_string(x + 4) +
           "\" y=\"" + Px(top) + "\" width=\"" + std::to_string(kColumn - 8) + "\" height=\"" +
           Px(height) + "\" data-id=\"" + std::to_string(p.id) + "\" data-from=\"" +
           std::to_string(p.from) + "\" data-to=\"" + std::to_string(p.to) + "\"><title>";
    // PieceTitle returns text already escaped; escaping it again would show the entities
    // themselves.
    out += PieceTitle(p, key);
    out += "</title></rect>";
    // 18 units are half an hour. A shorter block has no room for a line of text and shows its tags
    // only in the tooltip.
    if (height >= 18) {
      // Shortened before it is escaped: the other way round, the width would count the letters of
      // entities and the cut could fall inside one.
      out +=
          "<text class=\"bl\" x=\"" + std::to_string(x + 9) + "\" y=\"" + Px(top + 14) + "\">" +
          Html(TruncateToWidth(p.timer->Tags.empty() ? std::string(key) : TagsText(*p.timer), 16)) +
          "</text>";
    }
  }
  out += "</g>";
}

// A week of the calendar: the days of the timeline from `first` on, up to
// seven, that share the ISO week of the first.
void WriteWeek(std::string& out, const Timeline& tl, size_t first, size_t end,
               const HourSpan& hours) {
  // Needs first < end. The heading names the full week from its Monday, even when the timeline
  // starts or ends in the middle of it.
  const Date monday = MondayOf(tl.days[first].date);
  int64_t seconds = 0;
  for (size_t i = first; i < end; ++i) seconds += tl.days[i].seconds;
  // The 2 extra units keep the last hour line, which lies exactly on the bottom of the rows, from
  // being cut by the edge of the drawing.
  const int height = kHead + (hours.to - hours.from) * kHourPx + 2;
  out += "<section class=\"wk\"><h3>" + IsoWeekLabel(monday) + " <span class=\"muted\">" +
         DateText(monday) + " to " + DateText(AddDays(monday, 6)) + " \u00b7 " +
         FormatDuration(seconds) + "</span></h3>\n";
  out += "<svg class=\"week\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         std::to_string(kWeekWidth) + " " + std::to_string(height) + "\" width=\"" +
         std::to_string(kWeekWidth) + "\" height=\"" + std::to_string(height) +
         "\" role=\"img\" aria-label=\"The timers of " + IsoWeekLabel(monday) +
         "\" data-hour-from=\"" + std::to_string(hours.from) + "\" data-hour-to=\"" +
         std::to_string(hours.to) + "\" data-top=\"" + std::to_string(kHead) +
         "\" data-hour-px=\"" + std::to_string(kHourPx) + "\">";
  // SVG paints in document order: backgrounds first, then hour lines, then blocks. Joining this
  // loop with the one that writes the columns would draw the lines across the blocks or hide them
  // behind the backgrounds.
  for (size_t i = first; i < end; ++i) {
    // The column comes from the weekday and not from the index, so a week whose first day is a
    // Wednesday leaves its first two columns empty.
    WriteDayBackground(out, tl.days[i], Weekday(tl.days[i].date) - 1, hours);
  }
  // Runs to `hours.to` inclusive, as closing the last row takes one line more than there are rows;
  // that last line gets no label.
  for (int h = hours.from; h <= hours.to; ++h) {
    const int y = kHead + (h - hours.from) * kHourPx;
    out += "<line class=\"grid\" x1=\"" + std::to_string(kAxis) + "\" x2=\"" +
           std::to_string(kWeekWidth) + "\" y1=\"" + std::to_string(y) + "\" y2=\"" +
           std::to_string(y) + "\"/>";
    if (h < hours.to) {
      // Labels count hours since the day began, so after a clock change they can differ from the
      // clock times in a tooltip.
      const std::string label = (h < 10 ? "0" : "") + std::to_string(h) + ":00";
      out += "<text class=\"hour\" x=\"" + std::to_string(kAxis - 6) + "\" y=\"" +
             std::to_string(y + 12) + "\" text-anchor=\"end\">" + label + "</text>";
    }
  }
  for (size_t i = first; i < end; ++i) {
    WriteDayColumn(out, tl, tl.days[i], Weekday(tl.days[i].date) - 1, hours);
  }
  out += "</svg>\n</section>\n";
}

void WriteCalendar(std::string& out, const Timeline& tl) {
  // One span of hours serves all weeks, so the same height means the same hour throughout the
  // calendar.
  const HourSpan hours = FitHours(tl);
  out += "<section id=\"calendar\"><h2>Calendar</h2>\n";
  size_t i = 0;
  // Each round takes the run of days that share a Monday, which relies on the days being in date
  // order. The inner loop takes at least day `i`, so the outer one always advances. Weeks without
  // any time are left out.
  while (i < tl.days.size()) {
    const Date monday = MondayOf(tl.days[i].date);
    size_t end = i;
    bool time = false;
    while (end < tl.days.size() && MondayOf(tl.days[end].date) == monday) {
      time = time || tl.days[end].seconds > 0;
      ++end;
    }
    if (time) WriteWeek(out, tl, i, end, hours);
    i = end;
  }
  out += "<ul class=\"legend\">";
  // Goes one step past the last key for the untagged entry: with 3 keys, k = 3 becomes key -1, or
  // ends the loop when nothing is untagged.
  for (size_t k = 0; k <= tl.keys.size(); ++k) {
    if (k == tl.keys.size() && !tl.untagged) break;
    const int key = k < tl.keys.size() ? static_cast<int>(k) : -1;
    out += "<li><span class=\"sw\" style=\"" + HueStyle(TimelineKeyText(tl, key), key < 0) +
           "\"></span>" + Html(TimelineKeyText(tl, key)) + "</li>";
  }
  out +=
      "</ul>\n<p class=\"note\">A block takes the colour of its timer's first tag. Rows are "
      "real time from the start of each day, so a day of a daylight-saving change has its "
      "23 or 25 hours.</p>\n</section>\n";
}

// `by_tag` must be grouped by tag alone, since the first value of each row is read as a tag.
void WriteTagBars(std::string& out, const Report& by_tag) {
  // Starts at 1 so that it can never be a zero divisor.
  int64_t largest = 1;
  for (const ReportRow& row : by_tag.rows) largest = std::max(largest, row.seconds);
  out +=
      "<section id=\"tags\"><h2>Tags</h2>\n<table class=\"tags\"><thead><tr><th>tag</th>"
      "<th class=\"n\">time</th><th class=\"n\">share</th><th></th></tr></thead><tbody>\n";
  for (const ReportRow& row : by_tag.rows) {
    // The data-untagged flag tells this row from one whose tag is literally "(untagged)", which
    // the visible text cannot do.
    const bool untagged = row.values[0] == kUntagged;
    const std::string tag = ReportValueText(by_tag, ReportKey::kTag, row.values[0]);
    // Bars are scaled to the largest row, not to the total: 3600 s beside a largest of 7200 s is
    // 50% wide.
    const double width = 100.0 * static_cast<double>(row.seconds) / static_cast<double>(largest);
    // The share is taken of the total that counts each timer once, so a lone timer with two tags
    // shows 100.0% under both.
    out += "<tr class=\"t\" data-tag=\"" + (untagged ? std::string() : Html(tag)) +
           "\" data-untagged=\"" + (untagged ? "1" : "0") + "\" data-seconds=\"" +
           std::to_string(row.seconds) + "\"><td class=\"tag\">" + Html(tag) +
           "</td><td class=\"n\">" + FormatDuration(row.seconds) + "</td><td class=\"n\">" +
           ShareText(row.seconds, by_tag.total_seconds) +
           "</td><td class=\"barcell\"><div class=\"bar\" style=\"" + HueStyle(tag, untagged) +
           ";width:" + Px(width) + "%\"></div></td></tr>\n";
  }
  out +=
      "</tbody></table>\n<p class=\"note\">A timer counts fully under each of its tags, so the "
      "tags add up to more than the total.</p>\n</section>\n";
}

// The table of the report by day and tag, with the days' subtotals.
void WriteDayTable(std::string& out, const Report& report) {
  // Expects the keys day and tag in that order: values[0] is read as the day and values[1] as the
  // tag.
  out +=
      "<section id=\"days\"><h2>Days and tags</h2>\n<table class=\"days\"><thead><tr>"
      "<th>day</th><th>tag</th><th class=\"n\">time</th><th class=\"n\">share</th></tr>"
      "</thead><tbody>\n";
  // Walks the subtotals in step with the runs of rows of one day. For rows of days A, A, B, the
  // first subtotal follows the second row and the second follows the third.
  size_t sub = 0;
  for (size_t r = 0; r < report.rows.size(); ++r) {
    const ReportRow& row = report.rows[r];
    // The day is printed only on the first row of its run, though each row carries it in data-day.
    const bool first = r == 0 || report.rows[r - 1].values[0] != row.values[0];
    const bool untagged = row.values[1] == kUntagged;
    const std::string day = ReportValueText(report, ReportKey::kDay, row.values[0]);
    out +=
        "<tr class=\"r\" data-day=\"" + day + "\" data-tag=\"" +
        (untagged ? std::string() : Html(ReportValueText(report, ReportKey::kTag, row.values[1]))) +
        "\" data-untagged=\"" + (untagged ? "1" : "0") + "\" data-seconds=\"" +
        std::to_string(row.seconds) + "\"><td>" + (first ? day : std::string()) +
        "</td><td class=\"tag\">" + Html(ReportValueText(report, ReportKey::kTag, row.values[1])) +
        "</td><td class=\"n\">" + FormatDuration(row.seconds) + "</td><td class=\"n\">" +
        ShareText(row.seconds, report.total_seconds) + "</td></tr>\n";
    const bool last = r + 1 == report.rows.size() || report.rows[r + 1].values[0] != row.values[0];
    if (last && sub < report.subtotals.size()) {
      // A subtotal counts each timer once, so it can be less than the sum of the rows above it.
      const ReportRow& s = report.subtotals[sub++];
      out += "<tr class=\"sub\" data-day=\"" + day + "\" data-seconds=\"" +
             std::to_string(s.seconds) + "\"><td></td><td>all tags</td><td class=\"n\">" +
             FormatDuration(s.seconds) + "</td><td class=\"n\">" +
             ShareText(s.seconds, report.total_seconds) + "</td></tr>\n";
    }
  }
  // The share can be a fixed text because the table is written only when the report has rows, and
  // thus a total above zero.
  out += "<tr class=\"all\" data-seconds=\"" + std::to_string(report.total_seconds) +
         "\"><td>total</td><td></td><td class=\"n\">" + FormatDuration(report.total_seconds) +
         "</td><td class=\"n\">100.0%</td></tr>\n</tbody></table>\n</section>\n";
}

}  // namespace

// No rounding is passed to BuildReport, so the page shows the time as tracked. `now` must be the
// same instant in each call below, or a running timer would differ between sections.
void WriteReportHtml(const std::vector<Timer>& timers, const Period& period,
                     const std::vector<std::string>& only_tags, const Instant& now, Output& sink) {
  const std::string span = SpanText(period, only_tags);
  // The policy lets the page load nothing and run no script. Inline styles have to stay allowed:
  // the style element and the --h attributes that colour blocks, swatches and bars depend on them.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"torvex\">\n<title>Time report: ";
  AppendHtmlText(out, span);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<header><h1>Time report</h1>\n<p class=\"period\">";
  AppendHtmlText(out, span);
  out += "</p>\n";
  // Built ahead of the other summaries because it decides whether there is anything to show; it
  // also gives the header its total and is used again for the day table.
  const Report by_day_tag =
      BuildReport(timers, period, {ReportKey::kDay, ReportKey::kTag}, only_tags, now);
  // With no time the page ends after the header, and neither the timeline nor the tag report is
  // built.
  if (by_day_tag.rows.empty()) {
    out += "<p class=\"total\" data-seconds=\"0\">No time tracked.</p>\n</header>\n";
  } else {
    out += "<p class=\"total\" data-seconds=\"" + std::to_string(by_day_tag.total_seconds) +
           "\">Total " + FormatDuration(by_day_tag.total_seconds) + "</p>\n";
    if (!by_day_tag.running_ids.empty()) {
      out += "<p class=\"note running\">" + Html(RunningText(by_day_tag)) + "</p>\n";
    }
    out += "<p class=\"note\">Made " + Html(FormatIso(now)) + ".</p>\n</header>\n<main>\n";
    WriteCalendar(out, BuildTimeline(timers, period, only_tags, now));
    WriteTagBars(out, BuildReport(timers, period, {ReportKey::kTag}, only_tags, now));
    WriteDayTable(out, by_day_tag);
    out += "</main>\n";
  }
  out += "</body>\n</html>\n";
  // The sink receives nothing until the page is complete, at the cost of holding all of it in
  // memory.
  sink.Write(out);
}

// Runs the same writer into a string, so both forms give the same page.
std::string FormatReportHtml(const std::vector<Timer>& timers, const Period& period,
                             const std::vector<std::string>& only_tags, const Instant& now) {
  StringOutput out;
  WriteReportHtml(timers, period, only_tags, now, out);
  return out.text();
}

}  // namespace torvex::app
