// The report as a page for the browser: one HTML document that holds all it
// needs (no script, and no style, font or image from elsewhere), so that it
// works from a file, offline and as an attachment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/timer.h"

namespace torvex::app {

// The page of `timers` (a store's list) over `period`, with `only_tags` as
// the report takes them: the period and its total; a calendar of each week
// with time, each timer a block from its local start to its end (SVG, real
// time from the start of each day as in the timeline), its times and tags in
// a tooltip; the totals per tag as bars; and the table of the totals per day
// and tag with the subtotals of the days. The numbers are the report's. Each
// tag has a colour made from its text, the same on every page; the page
// follows the reader's light or dark setting and prints on A4. Every text
// from the data is escaped, and bytes that are not UTF-8 become U+FFFD.
void WriteReportHtml(const std::vector<Timer>& timers, const Period& period,
                     const std::vector<std::string>& only_tags, const Instant& now, Output& sink);
std::string FormatReportHtml(const std::vector<Timer>& timers, const Period& period,
                             const std::vector<std::string>& only_tags, const Instant& now);

// The hue (0 to 359) of the colour of `tag`: the same for the same text.
int TagHue(std::string_view tag);

// Appends `text` for HTML text or a quoted attribute: & < > " ' as
// references, control characters and bytes that are not UTF-8 as U+FFFD.
void AppendHtmlText(std::string& out, std::string_view text);

}  // namespace torvex::app
