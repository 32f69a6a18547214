#include "log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app_testing.h"
#include "calendar.h"
#include "tool_output.h"
#include "torvex/output.h"
#include "torvex/timer.h"

namespace torvex::app {
namespace {

using testing::ScopedTz;
using testing::Utc;

// Timers enough for several blocks of rows, oldest first, an hour apart:
// most of their seconds share one remainder of a minute, so that the
// minutes shared out at that remainder run across blocks; some tags are
// empty, some long, one timer runs past midnight and the newest runs.
std::vector<Timer> ManyTimers(size_t n, std::vector<int64_t>& seconds) {
  std::vector<Timer> timers(n);
  const Instant first = Utc(2024, 1, 1, 8);
  for (size_t i = 0; i < n; ++i) {
    Timer& t = timers[i];
    t.Beg = first;
    t.Beg.sec += static_cast<int64_t>(i) * 3600;
    const int64_t secs = i % 7 == 3 ? 45 + 60 * static_cast<int64_t>(i % 50)
                                    : 30 + 60 * static_cast<int64_t>(i % 40);
    t.End = t.Beg;
    t.End.sec += i == 100 ? 20 * 3600 + 30 : secs;
    seconds.push_back(i == 100 ? 20 * 3600 + 30 : secs);
    if (i % 3 == 1) t.AddTag("client-with-a-long-name");
    if (i % 5 == 2) t.AddTag("");
    if (i % 4 == 0) t.AddTag("x");
  }
  timers.back().End = Instant{};
  return timers;
}

std::string Written(LogTable& table, const LogTable::Look& look) {
  StringOutput out;
  table.WriteHead(look, out);
  table.WriteRows();
  return out.text();
}

std::string Table(const std::vector<Timer>& timers, const Instant& now, size_t threads,
                  const LogTable::Look& look, const std::vector<std::string>& only = {},
                  bool early = false) {
  Period all;
  all.all = true;
  LogTable table(all, only, {}, now, threads);
  if (early) table.StartHelper();
  for (const Timer& t : timers) table.Add(t);
  table.Settle(timers.size());
  return Written(table, look);
}

// The table of `timers` as a walk of the store makes it: the timers in
// files of 1 to 300, each file's given to one of the parts, the parts'
// calls made in an order of their own.
std::string WalkedTable(const std::vector<Timer>& timers, const Instant& now,
                        const std::vector<std::string>& only) {
  Period all;
  all.all = true;
  LogTable table(all, only, {}, now);
  struct Call {
    size_t part;
    uint32_t file;
    size_t timer;
  };
  std::vector<std::vector<Call>> calls(LogTable::kParts);
  uint32_t file = 0;
  for (size_t i = 0; i < timers.size(); ++file) {
    const size_t part = (file * 7 + file / 3) % LogTable::kParts;
    const size_t end = std::min(timers.size(), i + 1 + (file * 37) % 300);
    for (; i < end; ++i) calls[part].push_back(Call{part, file, i});
  }
  // Round after round, each part takes a few of its calls.
  std::vector<size_t> next(LogTable::kParts, 0);
  for (bool left = true; left;) {
    left = false;
    for (size_t p = 0; p < LogTable::kParts; ++p) {
      for (size_t k = 0; k < 50 && next[p] < calls[p].size(); ++k, ++next[p]) {
        const Call& c = calls[p][next[p]];
        table.Part(c.part).OnTimer(timers[c.timer], c.file, 1, "");
      }
      left = left || next[p] < calls[p].size();
    }
  }
  table.Settle(timers.size());
  return Written(table, {});
}

// Each row of `table` (written whole, for `timers`): its number counting
// down to 1, its time the minutes of `seconds` shared out over the whole
// list, the newest running, and its tags as JoinTags gives them.
void ExpectRows(const std::string& table, const std::vector<Timer>& timers,
                const std::vector<int64_t>& seconds) {
  const size_t n = timers.size();
  const std::vector<int64_t> minutes = ShownMinutes(seconds);
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.substr(line.size() - 4), "Tags");
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "row " << i;
    std::istringstream cells(line);
    std::string number, date, start, end, time;
    cells >> number >> date >> start >> end;
    if (end.size() > 5 && end != "running") cells >> end;  // a date, then the clock
    cells >> time;
    std::string tags;
    std::getline(cells, tags);
    ASSERT_EQ(number, std::to_string(n - i)) << line;
    ASSERT_EQ(time, FormatDuration(minutes[i] * 60)) << line;
    ASSERT_EQ(end == "running", i + 1 == n) << line;
    // The row ends where its last tag that shows anything does.
    std::string want = "  " + JoinTags(timers[i].Tags);
    while (!want.empty() && want.back() == ' ') want.pop_back();
    ASSERT_EQ(tags, want) << "row " << i;
  }
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(LogTable, RowsFormattedOnThreadsAreTheRowsOfOneThread) {
  ScopedTz tz("UTC");
  // Past a chunk of rows kept, too.
  const size_t n = LogTable::kChunk + 3 * LogTable::kBlock + 123;
  std::vector<int64_t> seconds;
  const std::vector<Timer> timers = ManyTimers(n, seconds);
  // The newest runs for 1:30:40.
  Instant now = timers.back().Beg;
  now.sec += 90 * 60 + 40;
  seconds.back() = 90 * 60 + 40;
  const std::string one = Table(timers, now, 1, {});
  EXPECT_EQ(Table(timers, now, 4, {}), one);
  EXPECT_EQ(Table(timers, now, 3, {40, true}), Table(timers, now, 1, {40, true}));
  // With a helper started before the rows are kept, among two threads and
  // among four.
  EXPECT_EQ(Table(timers, now, 2, {}, {}, true), one);
  EXPECT_EQ(Table(timers, now, 4, {}, {}, true), one);
  ExpectRows(one, timers, seconds);
  // A helper started for a table never written, or of one block, ends
  // with the table.
  Period all;
  all.all = true;
  {
    LogTable unwritten(all, {}, {}, now, 4);
    unwritten.StartHelper();
    unwritten.Add(timers.front());
    unwritten.Settle(1);
  }
  LogTable small(all, {}, {}, now, 4);
  small.StartHelper();
  small.Add(timers.front());
  small.Settle(1);
  EXPECT_EQ(Written(small, {}), Table({timers.front()}, now, 1, {}));
}

TEST(LogTable, RowsTooLargeForTheirKeptFormAreShownWhole) {
  ScopedTz tz("UTC");
  // Some timers last 150 years (more seconds than 32 bits hold) or 100
  // (an end more than 32,767 days after the start), one has 66,000 tags:
  // in several blocks and chunks, files and parts.
  std::vector<int64_t> seconds;
  std::vector<Timer> timers = ManyTimers(LogTable::kChunk + 2 * LogTable::kBlock, seconds);
  for (size_t i = 500; i < timers.size(); i += 700) {
    const int64_t years = (i / 700) % 2 == 0 ? 150 : 100;
    seconds[i] = years * 365 * 86400;
    timers[i].End = timers[i].Beg;
    timers[i].End.sec += seconds[i];
  }
  std::vector<TagHandle> many;
  for (int k = 0; k < 66000; ++k) many.push_back(tag_table::Intern("t" + std::to_string(k)));
  timers[3000].Tags.Add(many);
  Instant now = timers.back().Beg;
  now.sec += 3600;
  seconds.back() = 3600;
  const std::string one = Table(timers, now, 1, {});
  EXPECT_EQ(Table(timers, now, 4, {}), one);
  EXPECT_EQ(WalkedTable(timers, now, {}), one);
  ExpectRows(one, timers, seconds);
  EXPECT_NE(one.find("  2024-01-22  04:00  2173-12-16 04:00  1314000:00  "), std::string::npos);
}

TEST(LogTable, RowsOfAWalkSplitAmongItsPartsComeInFileOrder) {
  ScopedTz tz("Europe/Berlin");
  std::vector<int64_t> seconds;
  const std::vector<Timer> timers = ManyTimers(LogTable::kChunk + 2 * LogTable::kBlock, seconds);
  Instant now = timers.back().Beg;
  now.sec += 3600;
  const std::string listed = Table(timers, now, 1, {});
  EXPECT_EQ(WalkedTable(timers, now, {}), listed);
  // Shown or not, every timer counts for the numbers.
  const std::string tagged = Table(timers, now, 1, {}, {"x"});
  EXPECT_EQ(WalkedTable(timers, now, {"x"}), tagged);
  EXPECT_LT(tagged.size(), listed.size() / 2);
}

}  // namespace
}  // namespace torvex::app
