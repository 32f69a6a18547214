/*
 * Checks how settings text becomes values: first the parsers for a rounding and a length, then the
 * parser of the whole file, then the choice of the file's path. ParseSettings gets its text as a
 * string, so these tests write no file, and the path handed to it turns up at the front of the
 * error messages. Failures come back as a status whose exact text is compared, since that text is
 * what tells a user which line to mend.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <string>

namespace torvex::app {
namespace {

TEST(Settings, RoundingAndLengths) {
  struct Case {
    const char* text;
    int64_t step;
    Rounding::Mode mode;
  };
  // Case and spaces around the words do not matter, and a missing direction means nearest. A bare
  // number after the hours counts as minutes: 1h30 is 3600 + 1800 = 5400. A step of 0 is how off
  // is held.
  const Case cases[] = {
      {"15m", 900, Rounding::Mode::kNearest},   {"15m up", 900, Rounding::Mode::kUp},
      {"1h DOWN", 3600, Rounding::Mode::kDown}, {" 6m  nearest ", 360, Rounding::Mode::kNearest},
      {"1h30", 5400, Rounding::Mode::kNearest}, {"off", 0, Rounding::Mode::kNearest},
  };
  for (const Case& c : cases) {
    auto r = ParseRounding(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.status().text();
    EXPECT_EQ(r->step, c.step) << c.text;
    EXPECT_EQ(r->mode, c.mode) << c.text;
    // The written form must read back to an equal value, not to the same text.
    EXPECT_EQ(*ParseRounding(RoundingText(*r)), *r) << c.text;
  }
  // A number needs a unit and a unit needs a number. 30m1h has the smaller unit first, and 0m is
  // refused although off gives the same step.
  for (const char* bad : {"", "15", "15x", "15m sideways", "-15m", "m", "30m1h", "0m"}) {
    EXPECT_FALSE(ParseRounding(bad).ok()) << bad;
  }
  EXPECT_EQ(ParseRounding("15m sideways").status().text(),
            "expected a length and up, down or nearest, as 15m up, not \"15m sideways\"");

  const Rounding nearest{900, Rounding::Mode::kNearest};
  const Rounding up{900, Rounding::Mode::kUp};
  const Rounding down{900, Rounding::Mode::kDown};
  struct Round {
    int64_t secs, nearest, up, down;
  };
  // With a step of 900 the half rounds up: 449 gives 0, 450 gives 900. Up takes 901 to 1800, down
  // takes 3599 to 2700, and exact multiples stay. A negative length comes back unrounded in each
  // mode.
  const Round rounds[] = {
      {0, 0, 0, 0},         {1, 0, 900, 0},        {449, 0, 900, 0},         {450, 900, 900, 0},
      {900, 900, 900, 900}, {901, 900, 1800, 900}, {3599, 3600, 3600, 2700}, {-30, -30, -30, -30},
  };
  for (const Round& r : rounds) {
    EXPECT_EQ(RoundSeconds(r.secs, nearest), r.nearest) << r.secs;
    EXPECT_EQ(RoundSeconds(r.secs, up), r.up) << r.secs;
    EXPECT_EQ(RoundSeconds(r.secs, down), r.down) << r.secs;
  }
  EXPECT_EQ(RoundSeconds(1234, Rounding{}), 1234);

  EXPECT_EQ(*ParseLength("16h"), 16 * 3600);
  EXPECT_EQ(*ParseLength("12h30m"), 12 * 3600 + 1800);
  EXPECT_EQ(*ParseLength("1d"), 86400);
  EXPECT_EQ(*ParseLength("45s"), 45);
  // Parts that are zero are left out, so 57600 seconds is 16h and not 16h0m.
  EXPECT_EQ(LengthText(16 * 3600), "16h");
  EXPECT_EQ(LengthText(12 * 3600 + 1800), "12h30m");
  EXPECT_EQ(LengthText(90), "1m30s");
}

TEST(Settings, TheFileSetsEachKeyOnceAndNamesTheLineOfAFault) {
  auto s = ParseSettings(
      "# torvex\n"
      "round = 15m up   ; invoices\n"
      "long-timer = 12h\n"
      "color = never\n"
      "\n"
      "[week]\n"
      "first-day = Sunday\n"
      "[report]\n"
      "period = last week\n"
      "by = day,tag\n",
      "/c/config");
  ASSERT_TRUE(s.ok()) << s.status().text();
  EXPECT_EQ(s->first_weekday, 7);
  EXPECT_EQ(s->report_period, "last week");
  EXPECT_EQ(s->report_by, "day,tag");
  EXPECT_EQ(RoundingText(s->rounding), "15m up");
  EXPECT_EQ(s->long_timer, 12 * 3600);
  EXPECT_EQ(s->color, ColorMode::kNever);
  EXPECT_EQ(s->from_file.size(), 6u);
  EXPECT_EQ(s->from_file[0], (std::pair<std::string, int>("round", 2)));
  EXPECT_EQ(s->from_file[3], (std::pair<std::string, int>("week.first-day", 7)));

  auto defaults = ParseSettings("", "/c/config");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->first_weekday, 1);
  EXPECT_EQ(defaults->report_period, "week");
  EXPECT_EQ(defaults->long_timer, 16 * 3600);
  EXPECT_FALSE(defaults->rounding.on());

  struct Bad {
    const char* text;
    const char* error;
  };
  // A key is looked up with its section in front, so round below [report] becomes report.round and
  // is unknown.
  const Bad bad[] = {
      {"colour = never\n",
       "/c/config, line 1: unknown key colour; the keys are week.first-day, report.period, "
       "report.by, round, long-timer, color"},
      {"[report]\nround = 15m\n",
       "/c/config, line 2: unknown key report.round; the keys are week.first-day, report.period, "
       "report.by, round, long-timer, color"},
      {"[weak]\n",
       "/c/config, line 1: unknown section [weak]; the sections are [week] and [report]"},
      {"[week\n", "/c/config, line 1: a section heading ends in ]"},
      {"round\n", "/c/config, line 1: expected key = value, not \"round\""},
      {"\n\nround = 15x\n",
       "/c/config, line 3: round: expected a length such as 15m, 1h, 1h30m or 16h, not \"15x\"; "
       "or off"},
      {"[week]\nfirst-day = mnday\n",
       "/c/config, line 2: week.first-day takes a weekday, monday to sunday, not \"mnday\""},
      {"[report]\nperiod = weak\n",
       "/c/config, line 2: report.period: period \"weak\": expected today, yesterday, a weekday "
       "(mon), week, last-week, month, last-month, year, last-year (or with a space: last week), "
       "all, YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO, DATE.. or ..DATE"},
      {"color = sometimes\n",
       "/c/config, line 1: color takes auto, always or never, not \"sometimes\""},
      {"long-timer = 0h\n",
       "/c/config, line 1: long-timer: expected a length such as 15m, 1h, 1h30m or 16h, not "
       "\"0h\""},
      {"color = never\ncolor = always\n", "/c/config, line 2: color is set already on line 1"},
  };
  for (const Bad& b : bad) {
    auto r = ParseSettings(b.text, "/c/config");
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.status().text(), b.error);
  }
}

TEST(Settings, WhereTheFileIs) {
  // A first argument that is relative, empty or null gives way to .config below the second, whose
  // trailing slash is not doubled.
  EXPECT_EQ(SettingsPath("/x/conf", "/home/a"), "/x/conf/torvex/config");
  EXPECT_EQ(SettingsPath("relative", "/home/a/"), "/home/a/.config/torvex/config");
  EXPECT_EQ(SettingsPath("", "/home/a"), "/home/a/.config/torvex/config");
  EXPECT_EQ(SettingsPath(nullptr, nullptr), "");
}

}  // namespace
}  // namespace torvex::app
