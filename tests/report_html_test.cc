// torvex report --format html: what the page holds, in-process. The page in
// a browser is tested by browser_test.py.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app_testing.h"
#include "calendar.h"
#include "report.h"
#include "report_html.h"
#include "testing.h"
#include "torvex/instant.h"

namespace torvex::testing {
namespace {

Timer MakeTimer(int64_t id, Instant beg, Instant end, std::vector<std::string> tags) {
  Timer t;
  t.Id = id;
  t.Beg = beg;
  t.End = end;
  t.Tags = TagList(tags);
  return t;
}

// Berlin, 21 and 22 Dec 2026, a timer over midnight and one running; now
// is 22 Dec 09:15.
class ReportHtmlTest : public ::testing::Test {
 protected:
  ReportHtmlTest() {
    timers = {MakeTimer(4, Utc(2026, 12, 21, 8), Utc(2026, 12, 21, 9), {"torvex", "code-review"}),
              MakeTimer(3, Utc(2026, 12, 21, 9, 10), Utc(2026, 12, 21, 11), {}),
              MakeTimer(2, Utc(2026, 12, 21, 22), Utc(2026, 12, 22, 1), {"planning"}),
              MakeTimer(1, Utc(2026, 12, 22, 7), Instant{}, {"torvex"})};
  }
  std::string Page(const char* period, const std::vector<std::string>& only = {}) {
    auto p = app::ParsePeriod(period, now);
    EXPECT_TRUE(p.ok());
    return app::FormatReportHtml(timers, *p, only, now);
  }

  ScopedTz tz{"Europe/Berlin"};
  Instant now = Utc(2026, 12, 22, 8, 15);
  std::vector<Timer> timers;
};

TEST_F(ReportHtmlTest, NeedsNothingFromOutside) {
  const std::string page = Page("week");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  // The one URL is the SVG namespace, which names and loads nothing.
  std::string rest = page;
  for (size_t at; (at = rest.find("xmlns=\"http://www.w3.org/2000/svg\"")) != std::string::npos;)
    rest.erase(at, 34);
  for (const char* bad : {"http:", "https:", "//", "<script", "<link", "<img", "@import", "url(",
                          "src=", "href=", "@font-face"}) {
    EXPECT_EQ(rest.find(bad), std::string::npos) << bad;
  }
  EXPECT_NE(page.find("@page{size:A4"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
}

TEST_F(ReportHtmlTest, TheNumbersAreTheReports) {
  const std::string page = Page("week");
  auto p = app::ParsePeriod("week", now);
  ASSERT_TRUE(p.ok());
  const app::Report r =
      app::BuildReport(timers, *p, {app::ReportKey::kDay, app::ReportKey::kTag}, {}, now);
  // Each row of the table format, day by tag, is a row of the page with the
  // same time and share.
  const std::string table = app::FormatReportTable(r, app::TableStyle{});
  const std::regex row_re(R"((?:\d{4}-\d\d-\d\d)?\s+(\S+)\s+(\d+:\d\d)\s+(\d+\.\d%))");
  size_t rows = 0;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row_re) || line.rfind("total", 0) == 0) continue;
    const std::string tag = m[1] == "all" ? "all tags" : std::string(m[1]);
    const std::string cells = "<td class=\"tag\">" + tag + "</td><td class=\"n\">" +
                              std::string(m[2]) + "</td><td class=\"n\">" + std::string(m[3]);
    const std::string sub = "<td>all tags</td><td class=\"n\">" + std::string(m[2]) +
                            "</td><td class=\"n\">" + std::string(m[3]);
    EXPECT_TRUE(page.find(cells) != std::string::npos || page.find(sub) != std::string::npos)
        << line;
    ++rows;
  }
  // Monday: four tags and its subtotal; Tuesday: two tags and its subtotal.
  EXPECT_EQ(rows, 8u) << table;
  EXPECT_NE(page.find("<p class=\"total\" data-seconds=\"" + std::to_string(r.total_seconds) +
                      "\">Total " + app::FormatDuration(r.total_seconds) + "</p>"),
            std::string::npos);
  EXPECT_NE(page.find("Timer 1 is running; counted up to now."), std::string::npos);
  // The running timer's block is marked; the timer over midnight has a
  // block on each day.
  EXPECT_NE(page.find("<rect class=\"b run\""), std::string::npos);
  size_t blocks_of_2 = 0;
  for (size_t at = 0; (at = page.find("data-id=\"2\"", at)) != std::string::npos; ++at)
    ++blocks_of_2;
  EXPECT_EQ(blocks_of_2, 2u);
}

TEST_F(ReportHtmlTest, ColoursComeFromTheTagsText) {
  // The same tag has the same colour on every page, whatever else is there.
  EXPECT_EQ(app::TagHue("torvex"), app::TagHue(std::string("tor") + "vex"));
  EXPECT_EQ(app::TagHue("torvex"), 33);  // FNV-1a of the bytes, modulo 360
  EXPECT_EQ(app::TagHue(""), 61);
  const std::string hue = "--h:" + std::to_string(app::TagHue("torvex"));
  EXPECT_NE(Page("week").find(hue), std::string::npos);
  EXPECT_NE(Page("week", {"torvex"}).find(hue), std::string::npos);
  EXPECT_NE(Page("2026-12-22").find(hue), std::string::npos);
}

TEST_F(ReportHtmlTest, EverythingIsEscaped) {
  struct Case {
    const char* raw;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
           {"a&b", "a&amp;b"},
           {"\"'", "&quot;&#39;"},
           {"</title><script>", "&lt;/title&gt;&lt;script&gt;"},
           {"ok \xff end", "ok \xEF\xBF\xBD end"},
           {"bell\x07", "bell\xEF\xBF\xBD"},
           {"ünï 日本", "ünï 日本"},
       }) {
    std::string out;
    app::AppendHtmlText(out, c.raw);
    EXPECT_EQ(out, c.shown) << c.raw;
  }
  timers.push_back(MakeTimer(0, Utc(2026, 12, 21, 12), Utc(2026, 12, 21, 13),
                             {"<img", "src=x", "onerror=alert(1)>", "</title><script>alert(2)"}));
  const std::string page = Page("2026-12-21");
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The tooltip: times, then the tags on a line of their own.
  EXPECT_NE(page.find("<title>Timer 0: 2026-12-21 13:00 \u2013 14:00 (1:00)\n&lt;img src=x "
                      "onerror=alert(1)&gt; &lt;/title&gt;&lt;script&gt;alert(2)</title>"),
            std::string::npos)
      << page;
}

TEST_F(ReportHtmlTest, AnEmptyPeriodSaysSo) {
  const std::string page = Page("2026-11");
  EXPECT_NE(page.find("<title>Time report: 2026-11-01 to 2026-11-30</title>"), std::string::npos);
  EXPECT_NE(page.find("No time tracked."), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("</html>\n"), std::string::npos);
}

TEST_F(ReportHtmlTest, DaysOfAChangeHaveTheirHours) {
  // The 25-hour day: its column reaches 25 hours down when the timers fill
  // the day; a block at 23:00 CET stands 24 hours below midnight.
  timers = {MakeTimer(2, Utc(2026, 10, 24, 22), Utc(2026, 10, 25, 1), {"a"}),
            MakeTimer(1, Utc(2026, 10, 25, 22), Utc(2026, 10, 25, 22, 30), {"b"})};
  const std::string page = Page("2026-10-25");
  EXPECT_NE(page.find("data-hour-from=\"0\" data-hour-to=\"25\""), std::string::npos) << page;
  // 40 for the heads, 36 an hour: 24 hours down is 904.
  EXPECT_NE(page.find("y=\"904.00\" width=\"112\" height=\"18.00\""), std::string::npos) << page;
}

}  // namespace
}  // namespace torvex::testing
