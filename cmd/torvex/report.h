// Reports: where the time of a period went, grouped by day, week, month and
// tag, and the texts that show them (a table for people, CSV and JSON for
// programs).
//
// Time is real elapsed time in whole seconds. A timer is cut at the ends of
// the period and at local midnight (which holds every week and month
// boundary), so a day of a daylight-saving change has its 23 or 25 hours.
// A day begins at the first instant its date is shown, and holds every
// instant until the next one begins: where clocks go back just after
// midnight, the evening shown again is the new day's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "settings.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex::app {

// What a report groups by. Day, week and month values are local dates (the
// day itself, the Monday of its ISO week, the first of its month) as days
// since 0001-01-01; a tag value is an index into Report::tags.
enum class ReportKey { kDay, kWeek, kMonth, kTag };

// "day", "week", "month", "tag".
std::string_view ReportKeyName(ReportKey key);

// Reads a comma-separated list of keys ("day,tag"). Each key at most once;
// the failure text names the word it could not take.
Result<std::vector<ReportKey>> ParseReportKeys(std::string_view text);

// The grouping for a period when none is asked for: day and tag for a week
// or shorter, week and tag for a month, month and tag for anything longer.
std::vector<ReportKey> DefaultReportKeys(Period::Span span);
// The same for `period`, by its span, or for FROM..TO by its length: up to 7
// days is a week, up to 31 a month.
std::vector<ReportKey> DefaultReportKeys(const Period& period);

// The tag value of timers without tags.
inline constexpr int64_t kUntagged = -1;

struct ReportRow {
  // One per key, in the order of Report::keys; the rest 0.
  std::array<int64_t, 4> values{};
  int64_t seconds = 0;
};

struct Report {
  std::vector<ReportKey> keys;
  // Ordered by the values of the keys in turn: dates ascending, tags by
  // their bytes with "(untagged)" last. Groups with no time are left out.
  std::vector<ReportRow> rows;
  // The time of each value of the first key, each timer counted once (a
  // timer of two tags counts once in its day, but in each of its tags when
  // the first key is the tag). Parallel to the runs of equal first values
  // in `rows`; empty when there is only one key.
  std::vector<ReportRow> subtotals;
  int64_t total_seconds = 0;      // each timer counted once
  std::vector<std::string> tags;  // the tags the values index, in byte order
  // The numbers of the running timers that counted time up to `now`, oldest
  // first.
  std::vector<int64_t> running_ids;
};

// The report of `timers` (a store's list: oldest first, numbered) over
// `period` by `keys`. When `only_tags` is not empty, only the timers that
// have one of these tags count. A running timer counts up to `now`; a timer
// whose end lies before its start counts nothing. With `rounding`, each
// timer's time within the period is rounded before it is counted: cut
// short, or made longer after its start (before it, at the end of the
// period).
Report BuildReport(const std::vector<Timer>& timers, const Period& period,
                   const std::vector<ReportKey>& keys, const std::vector<std::string>& only_tags,
                   const Instant& now, const Rounding& rounding = {});

// The report of BuildReport, summed while the timers come, oldest first,
// without keeping them (a walk of the store). `now` is read as each timer
// is counted and must outlive the sums.
class ReportSums {
 public:
  ReportSums(const Period& period, const std::vector<ReportKey>& keys,
             const std::vector<std::string>& only_tags, const Instant& now,
             const Rounding& rounding = {});
  ~ReportSums();
  ReportSums(const ReportSums&) = delete;
  ReportSums& operator=(const ReportSums&) = delete;

  // Counts timer `t`; `number` is what running_ids holds for it when it
  // runs and counts.
  void Add(const Timer& t, int64_t number);
  // Adds what `other` (over the same period, keys, tags, instant and
  // rounding) has counted, its running timers after these; `other` is left
  // as it was. The report is that of counting its timers here, in that
  // order.
  void Merge(const ReportSums& other);
  // The report of the timers counted; the sums are spent.
  Report Finish();

 private:
  struct Sums;
  std::unique_ptr<Sums> sums_;
};

// What the report says of its running timers, without a line end: "Timer 1
// is running; counted up to now.", "Timers 3 and 1 are running; counted up
// to now."; empty when none counted.
std::string RunningText(const Report& report);

// The text of value `value` of `key`: "2026-12-21", "2026-W52", "2026-12",
// the tag itself, or "(untagged)".
std::string ReportValueText(const Report& report, ReportKey key, int64_t value);

// The length, in eighths of a cell, of the table's bar of `seconds` (0 <
// seconds <= largest) in a bar column `width` cells wide, where the bar of
// `largest` fills it: seconds * width * 8 / largest, the nearest, halves up.
int64_t BarEighths(int64_t seconds, int64_t largest, int width);

struct TableStyle {
  int width = 80;    // the columns to fill; at least 80 is used
  bool utf8 = true;  // block elements and "…"; else "#", "..." and ASCII only
};

// The texts below are written to an Output in blocks by Write*, or given
// whole by Format*. They take a report made by BuildReport.

// The table: a header, one row per group with its time as H:MM, its share of
// the total and a bar proportional to the largest row; a subtotal after each
// group of the first key when there is more than one key; the total; and
// RunningText when a running timer was counted. Labels wider than the
// room left for them are shortened; control characters (and, outside UTF-8,
// every byte that is not ASCII) are shown escaped as \xHH. Every line ends
// in a line feed and is at most `style.width` (or 80) columns wide.
void WriteReportTable(const Report& report, const TableStyle& style, Output& sink);
std::string FormatReportTable(const Report& report, const TableStyle& style);

// RFC 4180 CSV: a header of the key names and "seconds", then a line per
// row (the tag empty for untagged); CRLF line ends.
void WriteReportCsv(const Report& report, Output& sink);
std::string FormatReportCsv(const Report& report);

// A JSON array of objects with the key names and "seconds" as fields; the
// tag of untagged rows is null. Always valid JSON: bytes of a tag that are
// not UTF-8 become U+FFFD.
void WriteReportJson(const Report& report, Output& sink);
std::string FormatReportJson(const Report& report);

// "2026-12-21 to 2026-12-27", "2026-12-22" or "all time", with the tags
// asked for: the title of a report.
std::string SpanText(const Period& period, const std::vector<std::string>& only);

}  // namespace torvex::app
