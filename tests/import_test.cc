/*
 * Checks the import of timers from text to planned file contents. ParseImport turns Watson,
 * timeclock, CSV or JSON text into timers or a failure that names the place, and the helpers Lines
 * and Failure reduce either result to a string that can be compared whole. ParseJson is also
 * tested directly for its limits and byte positions. PlanImport then merges timers into month
 * files that it gets through a callback, here backed by a map, so no data directory is needed.
 * Tests that depend on local time set the zone themselves.
 */
#include "import.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app_testing.h"
#include "json_reader.h"

namespace torvex::app {
namespace {

using testing::ScopedTz;

// The data lines of the timers, one a line.
std::string Lines(const Result<std::vector<Timer>>& timers) {
  // This expectation does not stop the function, so the check below is still needed before the
  // timers are reached.
  EXPECT_TRUE(timers.ok()) << timers.status().text();
  std::string s;
  if (!timers.ok()) return s;
  for (const Timer& t : *timers) s += t.ToString() + "\n";
  return s;
}

// The counterpart of Lines: an unexpected success yields an empty string, so the caller's
// comparison with a message fails too.
std::string Failure(const Result<std::vector<Timer>>& timers) {
  EXPECT_FALSE(timers.ok());
  return timers.ok() ? "" : timers.status().text();
}

// A space inside a project or tag becomes an underscore and quotes are dropped, so each name stays
// one tag. The half second of 1797933600.5 is cut off. The failure for frame 2 also shows that a
// frame of just start, stop and project is accepted.
TEST(ImportTest, WatsonFrames) {
  // 2026-12-22 08:00 and 09:30 UTC.
  const std::string frames = R"([
    [1797926400, 1797931800, "my project", "1a2b", ["review", "late night", "\"q\""], 1797931800],
    [1797931800, 1797933600.5, "ops", "3c4d", [], 1797933600]
  ])";
  EXPECT_EQ(Lines(ParseImport(ImportFormat::kWatson, frames)),
            "inc 20261222T080000Z - 20261222T093000Z # my_project review late_night q\n"
            "inc 20261222T093000Z - 20261222T100000Z # ops\n");
  EXPECT_EQ(Lines(ParseImport(ImportFormat::kWatson, "[]")), "");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kWatson, "{}")),
            "a Watson frames file is a JSON array of frames");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kWatson, "[[1, 2, \"p\"], [1]]")),
            "frame 2: expected [start, stop, project, id, tags, updated_at]");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kWatson, "[[\"x\", 2, \"p\"]]")),
            "frame 1: the start is not a number");
  // Byte positions count from 0, so 11 is the end of this 11-byte text.
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kWatson, "[[1, 2, \"p\"")),
            "JSON at byte 11: expected \",\" or \"]\"");
}

// Berlin is one hour ahead of UTC in December, so 09:00 becomes 080000Z. An i line while a timer
// is open closes that timer at its own start, as at 12:00 here, and a last i line without an o
// leaves the timer running. The word untagged alone gives no tags, but with a description after
// it, it is kept as a tag.
TEST(ImportTest, TimeclockLines) {
  ScopedTz tz("Europe/Berlin");
  const std::string text =
      "; a comment\n"
      "i 2026/12/22 09:00:00 client:project  write the plan ; what for\n"
      "o 2026/12/22 10:30:00\n"
      "\n"
      "i 2026-12-22 11:00 untagged\n"
      "i 2026/12/22 12:00:00 lunch\r\n"
      "O 2026/12/22 12:45:10\n"
      "i 2026/12/22 13:00:00 untagged  torvex\n";
  EXPECT_EQ(Lines(ParseImport(ImportFormat::kTimeclock, text)),
            "inc 20261222T080000Z - 20261222T093000Z # client project write the plan\n"
            "inc 20261222T100000Z - 20261222T110000Z\n"
            "inc 20261222T110000Z - 20261222T114510Z # lunch\n"
            "inc 20261222T120000Z # untagged torvex\n");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kTimeclock, "o 2026/12/22 10:30:00\n")),
            "line 1: an o line without an i line before it");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kTimeclock, "i 2026/12/22 10:30:00\nb x\n")),
            "line 2: expected an i or an o line: \"b x\"");
  // A date that does not exist is refused, not carried over into March.
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kTimeclock, "i 2026/02/30 10:30:00\n")),
            "line 1: expected a date and time as YYYY/MM/DD HH:MM[:SS] after \"i \"");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kTimeclock,
                                "i 2026/12/22 10:30:00\no 2026/12/22 10:00:00\n")),
            "line 2: a time before that of the i line before it");
  // A local time that a change of summer time makes happen twice.
  EXPECT_NE(
      Failure(ParseImport(ImportFormat::kTimeclock, "i 2026/10/25 02:30:00\n")).find("line 1: "),
      std::string::npos);
}

TEST(ImportTest, ExportCsvAndJson) {
  const std::string csv =
      "id,start,end,seconds,running,tags\r\n"
      "2,2026-12-21T09:00:00+01:00,2026-12-21T10:30:00+01:00,5400,false,\"a,b \"\"c\"\"\"\r\n"
      "1,2026-12-22T08:00:00Z,,60,true,\r\n";
  // After CSV unquoting the tags field reads a,b "c": the space parts tags and the comma does not.
  // An empty end leaves the timer running.
  EXPECT_EQ(Lines(ParseImport(ImportFormat::kCsv, csv)),
            "inc 20261221T080000Z - 20261221T093000Z # a,b c\n"
            "inc 20261222T080000Z\n");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kCsv, "a,b\r\n1,2\r\n")),
            "line 1: expected the header torvex export writes, with the columns start, end and "
            "tags");
  // The header counts as record 1, so the first row of data is record 2. The columns id, seconds
  // and running may be absent.
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kCsv, "start,end,tags\n2026-12-21T09:00:00Z,\n")),
            "record 2: expected 3 fields, not 2");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kCsv, "start,end,tags\n2026-12-21 09:00,,\n")),
            "record 2: the start \"2026-12-21 09:00\" is not a time as YYYY-MM-DDTHH:MM:SS with "
            "an offset (+01:00) or Z");
  const std::string json = R"([
    {"id": 2, "start": "2026-12-21T09:00:00-05:30", "end": "2026-12-21T10:00:00-05:30",
     "seconds": 3600, "running": false, "tags": ["a", "b\u00e9", "\ud83d\ude00"]},
    {"id": 1, "start": "2026-12-22T08:00:00+00:00", "end": null, "tags": []}
  ])";
  EXPECT_EQ(Lines(ParseImport(ImportFormat::kJson, json)),
            "inc 20261221T143000Z - 20261221T153000Z # a b\xc3\xa9 \xf0\x9f\x98\x80\n"
            "inc 20261222T080000Z\n");
  EXPECT_EQ(Failure(ParseImport(ImportFormat::kJson, R"([{"end": null}])")),
            "timer 1 of the array: expected an object with a start");
}

// Each text is paired with its exact failure. In "[01]" the number ends after the 0, so the
// complaint is about the 1 at byte 2. Of 65 opening brackets, the last one, at byte 64, is one
// level too many.
TEST(JsonReaderTest, RefusesWhatIsNotJson) {
  for (const auto& [text, failure] : std::vector<std::pair<std::string, std::string>>{
           {"[1,]", "JSON at byte 3: expected a value"},
           {"[01]", "JSON at byte 2: expected \",\" or \"]\""},
           {"\"\\ud800\"",
            "JSON at byte 7: expected a low surrogate (\\uDC00 to \\uDFFF) after a high one"},
           {"\"\xff\"", "JSON at byte 1: expected UTF-8 inside a string"},
           {"\"a\nb\"",
            "JSON at byte 2: expected no control character inside a string (escape it)"},
           {"[] x", "JSON at byte 3: expected the end of the JSON text"},
           {std::string(65, '[') + std::string(65, ']'),
            "JSON at byte 64: expected no more than 64 levels of arrays and objects"},
       }) {
    auto v = ParseJson(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.status().text(), failure) << text;
  }
  // The limit itself is allowed: 64 levels parse.
  EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']')).ok());
  auto v = ParseJson(R"( {"a": [true, false, null, -1.5e3, "x\/\"y"], "a": {}} )");
  ASSERT_TRUE(v.ok()) << v.status().text();
  ASSERT_NE(v->Member("a"), nullptr);
  EXPECT_EQ(v->Member("a")->type, JsonValue::Type::kObject);  // the last of a name
  // The first "a" stays in items even though Member returns the later one, and a number keeps its
  // spelling instead of being converted.
  EXPECT_EQ(v->items[0].items[3].text, "-1.5e3");
  EXPECT_EQ(v->items[0].items[4].text, "x/\"y");
}

// The zone matters although the stamps carry offsets, because the month file is chosen by local
// time.
TEST(PlanImportTest, MergesIntoTheMonthOfTheLocalStart) {
  ScopedTz tz("Europe/Berlin");
  auto timers = ParseImport(ImportFormat::kCsv,
                            "start,end,tags\n"
                            "2026-12-21T09:00:00+01:00,2026-12-21T10:00:00+01:00,b\n"
                            "2026-12-21T11:00:00+01:00,2026-12-21T12:00:00+01:00,a\n"
                            "2027-01-01T00:30:00+01:00,2027-01-01T01:00:00+01:00,late\n");
  ASSERT_TRUE(timers.ok());
  std::map<std::string, std::string> files = {{"2026-12.data",
                                               "inc 20261221T080000Z - 20261221T090000Z # a\n"
                                               "inc 20261221T100000Z - 20261221T110000Z # a\n"}};
  // The callback has three outcomes to tell apart: a failure, an empty optional for a file that
  // does not exist, and the content. This one does not fail.
  auto read = [&](const std::string& name) -> Result<std::optional<std::string>> {
    auto it = files.find(name);
    if (it == files.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  };
  auto plan = PlanImport(*timers, read);
  ASSERT_TRUE(plan.ok()) << plan.status().text();
  // An assertion rather than an expectation, since the lines below index both entries.
  ASSERT_EQ(plan->size(), 2u);
  // 2026-12-31T23:30:00Z is in January in Berlin.
  EXPECT_EQ((*plan)[0].name, "2026-12.data");
  EXPECT_TRUE((*plan)[0].exists);
  EXPECT_EQ((*plan)[0].after,
            "inc 20261221T080000Z - 20261221T090000Z # a b\n"
            "inc 20261221T100000Z - 20261221T110000Z # a\n");
  // The first timer has the times of an existing line and adds the tag b to it. The second matches
  // its line entirely, so it counts as neither changed nor added.
  EXPECT_EQ((*plan)[0].changes.changed, 1u);
  EXPECT_EQ((*plan)[0].changes.added, 0u);
  EXPECT_EQ((*plan)[1].name, "2027-01.data");
  EXPECT_FALSE((*plan)[1].exists);
  // The line itself stays in UTC, so a December start stands in the January file.
  EXPECT_EQ((*plan)[1].after, "inc 20261231T233000Z - 20270101T000000Z # late\n");
  // Run again on the result: nothing left to do.
  files["2026-12.data"] = (*plan)[0].after;
  files["2027-01.data"] = (*plan)[1].after;
  auto again = PlanImport(*timers, read);
  ASSERT_TRUE(again.ok());
  // Files whose content would stay the same are left out of the plan, so importing twice does not
  // double any timer.
  EXPECT_TRUE(again->empty());
}

}  // namespace
}  // namespace torvex::app
