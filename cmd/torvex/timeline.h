// The timeline: each local day of a period as a row of the hours it spans,
// with the timers drawn where they lie, for the terminal; and the pieces it
// is drawn from, which the report page draws as a calendar.
//
// A timer is cut at the ends of the period and at the ends of local days
// as the report cuts it; the day totals are the report's by day. Positions
// on a row are real elapsed time from the start of the day, so a day of a
// daylight-saving change has its 23 or 25 hours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "torvex/instant.h"
#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex::app {

// The part of one timer that lies in one day.
struct TimelinePiece {
  int64_t from = 0, to = 0;  // [from, to) in seconds of Instant::sec
  int key = -1;              // index into Timeline::keys; -1 untagged
  int64_t id = 0;            // the timer's number, 1 for the newest
  bool running = false;      // drawn up to now
  const Timer* timer = nullptr;
};

struct TimelineDay {
  Date date;
  int64_t begin = 0, end = 0;         // the day's instants, [begin, end)
  int64_t seconds = 0;                // the report's total of the day
  std::vector<TimelinePiece> pieces;  // by their start
};

struct Timeline {
  // Every local day of the period, first to last (for "all", from the
  // first day with time to the last); days the clocks skip whole are left
  // out.
  std::vector<TimelineDay> days;
  // The tags that give timers their colours, in byte order: a timer takes
  // its first tag (with --tag, its first tag among those asked for).
  std::vector<std::string> keys;
  bool untagged = false;  // some timer has no tags
  int64_t total_seconds = 0;
  // The running timers that count time, oldest first (the report's).
  std::vector<int64_t> running_ids;
};

// The timeline of `timers` (a store's list: oldest first, numbered) over
// `period`; with `only_tags` not empty, only the timers with one of them.
// A running timer is drawn up to `now`.
Timeline BuildTimeline(const std::vector<Timer>& timers, const Period& period,
                       const std::vector<std::string>& only_tags, const Instant& now);

// Hours of the day as drawn: [from, to) in hours from the start of a day.
struct HourSpan {
  int from = 0, to = 24;
};

// Reads --hours "A-B": whole hours, 0 <= A < B <= 24.
Result<HourSpan> ParseHours(std::string_view text);

// The hours that hold every piece of `timeline`, widened to at least
// `min_hours` (within the day); a period with a 25-hour day may reach 25.
HourSpan FitHours(const Timeline& timeline, int min_hours = 8);

struct TimelineStyle {
  int width = 80;        // the columns to fill; at least 80 is used
  bool utf8 = true;      // block elements; else ASCII only
  bool color = false;    // SGR colours per tag
  HourSpan hours;        // the hours across
  bool fit_end = false;  // hours.to of 24 stands for the end of the longest day
};

// The chart: a line of hours, a row per day (a blank line between ISO
// weeks) with its total on the right, the total, a legend of the tags'
// characters (and colours), and lines on days of other than 24 hours and
// on a running timer. Every line ends in a line feed and is at most
// `style.width` (or 80) columns wide, the legend and notes aside.
std::string FormatTimeline(const Timeline& timeline, const TimelineStyle& style);

// The text of timeline key `key` (-1: "(untagged)").
std::string_view TimelineKeyText(const Timeline& timeline, int key);

}  // namespace torvex::app
