/*
 * Checks the three-way merge of month files, the comparison of two such files and the recognition
 * of names that sync tools give conflicting copies. Tables of hand-picked files come first, built
 * by two small text helpers and compared with the exact merged text and the kinds of decision.
 * Then a seeded generator makes a base and two edited sides, writes them as files and merges them,
 * and the parsed result is held against rules that do not depend on the cases. Those rules work on
 * sorted time intervals and on maps from start second to timer, so every file text has to be
 * parsed before it is judged.
 */
#include "torvex/merge.h"

#include "torvex/conflict_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "torvex/text.h"

namespace torvex {
namespace {

using Kind = MergeDecision::Kind;

// "inc 20261222T0900..." from "0900" (and an end, and tags); every time on 2026-12-22.
std::string L(const std::string& beg, const std::string& end = "", const std::string& tags = "") {
  // Seconds are fixed at 00, so L("0900", "1000", "a") gives "inc 20261222T090000Z -
  // 20261222T100000Z # a". An empty `end` writes a running timer, which is why a running timer
  // with tags is written L("0900", "", "a").
  std::string s = "inc 20261222T" + beg + "00Z";
  if (!end.empty()) s += " - 20261222T" + end + "00Z";
  if (!tags.empty()) s += " # " + tags;
  return s;
}

// Every line gets its own line feed, the last one too, and an empty list gives an empty text.
// Comparing a merge result with File(want) therefore also checks the final line feed.
std::string File(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A `base` of nullopt means the merge is called without a base, while an empty vector means a base
// that holds no timers. The two can differ: only with a base can a timer missing from one side
// count as deleted there. `decisions` lists the expected kinds in the order in which the merge
// reports them.
struct Case {
  std::string name;
  std::optional<std::vector<std::string>> base;
  std::vector<std::string> ours, theirs, want;
  std::vector<Kind> decisions;
};

TEST(MergeMonthFilesTest, HandPickedCases) {
  // The case "running on both sides" shows two rules at work in turn. The 08:00 timer ended at
  // 10:00 in one side and at 11:00 in the other, so 10:00 stays, which is kEarlierEnd. That leaves
  // the timers of 10:00 and 11:00 both running, so the older one is ended at 11:00, which is
  // kEndedRunning.
  const std::vector<Case> cases = {
      {"added on one side",
       std::vector<std::string>{L("0800", "0900")},
       {L("0800", "0900"), L("0900", "1000", "a")},
       {L("0800", "0900")},
       {L("0800", "0900"), L("0900", "1000", "a")},
       {}},
      {"added on both sides",
       std::vector<std::string>{L("0800", "0900")},
       {L("0800", "0900"), L("0930", "1000", "a")},
       {L("0800", "0900"), L("0900", "0915", "b")},
       {L("0800", "0900"), L("0900", "0915", "b"), L("0930", "1000", "a")},
       {}},
      {"added on both sides alike",
       std::vector<std::string>{},
       {L("0900", "1000", "a")},
       {L("0900", "1000", "a")},
       {L("0900", "1000", "a")},
       {}},
      {"added on both sides with one start",
       std::vector<std::string>{},
       {L("0900", "1000", "a")},
       {L("0900", "1100", "b")},
       {L("0900", "1000", "a b")},
       {Kind::kEarlierEnd}},
      {"changed on one side",
       std::vector<std::string>{L("0900", "1000", "a")},
       {L("0900", "1000", "a")},
       {L("0900", "1000", "a b")},
       {L("0900", "1000", "a b")},
       {}},
      {"end on one side, tag on the other",
       std::vector<std::string>{L("0900", "", "a")},
       {L("0900", "1000", "a")},
       {L("0900", "", "a b")},
       {L("0900", "1000", "a b")},
       {}},
      {"tag added on one side, another removed on the other",
       std::vector<std::string>{L("0900", "1000", "a b")},
       {L("0900", "1000", "a b c")},
       {L("0900", "1000", "b")},
       {L("0900", "1000", "b c")},
       {}},
      {"one tag added on both sides",
       std::vector<std::string>{L("0900", "1000")},
       {L("0900", "1000", "x")},
       {L("0900", "1000", "x y")},
       {L("0900", "1000", "x y")},
       {}},
      {"one tag removed on both sides",
       std::vector<std::string>{L("0900", "1000", "a b")},
       {L("0900", "1000", "b")},
       {L("0900", "1000", "b")},
       {L("0900", "1000", "b")},
       {}},
      {"two different ends",
       std::vector<std::string>{L("0900", "", "a")},
       {L("0900", "1100", "a")},
       {L("0900", "1000", "a")},
       {L("0900", "1000", "a")},
       {Kind::kEarlierEnd}},
      {"end set on one side, made to run on the other",
       std::vector<std::string>{L("0900", "1000")},
       {L("0900", "1030")},
       {L("0900")},
       {L("0900", "1030")},
       {Kind::kEndKept}},
      {"two different new starts: both, the old start gone",
       std::vector<std::string>{L("0900", "1000", "a")},
       {L("0830", "1000", "a")},
       {L("0845", "1000", "a")},
       {L("0830", "1000", "a"), L("0845", "1000", "a")},
       {}},
      {"start changed on one side, tag added on the other: both kept",
       std::vector<std::string>{L("0800", "0850"), L("0900", "1000", "a"), L("1100", "1200")},
       {L("0800", "0850"), L("0915", "1000", "a"), L("1100", "1200")},
       {L("0800", "0850"), L("0900", "1000", "a b"), L("1100", "1200")},
       {L("0800", "0850"), L("0900", "1000", "a b"), L("0915", "1000", "a"), L("1100", "1200")},
       {Kind::kKeptChanged}},
      {"an end before the start on one side, tags on the other",
       std::vector<std::string>{L("0900", "1000", "a")},
       {L("0900", "1000", "a b")},
       {L("0900", "0830", "a")},
       {L("0900", "1000", "a b")},
       {Kind::kStartAndEndOfOurs}},
      {"deleted on one side, changed on the other",
       std::vector<std::string>{L("0800", "0900"), L("0900", "1000", "a")},
       {L("0800", "0900")},
       {L("0800", "0900"), L("0900", "1000", "a b")},
       {L("0800", "0900"), L("0900", "1000", "a b")},
       {Kind::kKeptChanged}},
      {"deleted on one side, start changed on the other",
       std::vector<std::string>{L("0900", "1000", "a")},
       {L("0930", "1000", "a")},
       {},
       {L("0930", "1000", "a")},
       {}},
      {"deleted on one side, left alone on the other",
       std::vector<std::string>{L("0800", "0900"), L("0900", "1000", "a")},
       {L("0800", "0900"), L("0900", "1000", "a")},
       {L("0800", "0900")},
       {L("0800", "0900")},
       {}},
      {"deleted on both sides",
       std::vector<std::string>{L("0800", "0900"), L("0900", "1000")},
       {L("0900", "1000")},
       {L("0900", "1000")},
       {L("0900", "1000")},
       {}},
      {"running on both sides",
       std::vector<std::string>{L("0800", "", "t")},
       {L("0800", "1000", "t"), L("1000", "", "x")},
       {L("0800", "1100", "t"), L("1100", "", "y")},
       {L("0800", "1000", "t"), L("1000", "1100", "x"), L("1100", "", "y")},
       {Kind::kEarlierEnd, Kind::kEndedRunning}},
      {"started on both sides",
       std::vector<std::string>{},
       {L("0900", "", "a")},
       {L("1000", "", "b")},
       {L("0900", "1000", "a"), L("1000", "", "b")},
       {Kind::kEndedRunning}},
      {"one start twice in one version",
       std::nullopt,
       {L("0800", "0900", "a"), L("0800", "0930", "b")},
       {},
       {L("0800", "0930", "a b")},
       {Kind::kMadeOne}},
      {"no base: the timers of both, tags of both, the earlier end",
       std::nullopt,
       {L("0800", "0900", "a"), L("1000", "", "c")},
       {L("0800", "0930", "b"), L("0900", "0950")},
       {L("0800", "0900", "a b"), L("0900", "0950"), L("1000", "", "c")},
       {Kind::kEarlierEnd}},
      {"no base: running in one, ended in the other",
       std::nullopt,
       {L("0800")},
       {L("0800", "0900")},
       {L("0800", "0900")},
       {}},
      {"lines that are not timers",
       std::vector<std::string>{"# week 52", L("0800", "0900")},
       {"# week 52", L("0800", "0900"), "note: ours", L("0900", "1000")},
       {L("0800", "0900")},
       {L("0800", "0900"), "note: ours", L("0900", "1000")},
       {}},
      {"written in order of start",
       std::vector<std::string>{},
       {L("1000", "1100"), L("0800", "0900")},
       {L("0900", "0930")},
       {L("0800", "0900"), L("0900", "0930"), L("1000", "1100")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text is empty when the case has no base, but it is then not passed on: `base` below
    // stays nullopt, so the merge can tell a missing base from an empty one.
    const std::string b = c.base ? File(*c.base) : "";
    const std::string o = File(c.ours), t = File(c.theirs);
    std::optional<MergeSide> base;
    if (c.base) base = MergeSide{b, "base"};
    auto r = MergeMonthFiles(base, MergeSide{o, "ours"}, MergeSide{t, "theirs"});
    ASSERT_TRUE(r.ok()) << r.status().text();
    EXPECT_EQ(r->text, File(c.want));
    std::vector<Kind> kinds;
    for (const MergeDecision& d : r->decisions) {
      kinds.push_back(d.kind);
      // Each decision's text has to open with the start stamp that the decision also carries in
      // `start`. The kinds are collected here so that the whole sequence, order included, is
      // compared once after the loop.
      EXPECT_EQ(d.text.substr(0, d.start.size()), d.start) << d.text;
    }
    EXPECT_EQ(kinds, c.decisions);
  }
}

TEST(MergeMonthFilesTest, DecisionsNameBothValues) {
  // Merges with a base and returns the text of the one decision expected. The lambda returns a
  // value, so it has to use EXPECT, as ASSERT works only in functions returning void. An empty
  // list gives an empty string instead of an access past its end.
  auto merge = [](const std::string& b, const std::string& o, const std::string& t) {
    auto r = MergeMonthFiles(MergeSide{b, "base"}, MergeSide{o, "ours"}, MergeSide{t, "theirs"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r->decisions.size(), 1u);
    return r->decisions.empty() ? std::string() : r->decisions[0].text;
  };
  // The words "ours" and "theirs" in the sentence are the labels given in the MergeSide values.
  // Both ends are named, 11:00 and 10:00, so that a reader can restore the one that was dropped.
  EXPECT_EQ(merge(File({L("0900", "", "a")}), File({L("0900", "1100", "a")}),
                  File({L("0900", "1000", "a")})),
            "20261222T090000Z: ended at 20261222T110000Z in ours and at 20261222T100000Z in "
            "theirs; the earlier end kept");
  // Neither timer is in the base and both run, so the one from 09:00 is ended at 10:00, the start
  // of the later one.
  EXPECT_EQ(merge(File({}), File({L("0900", "", "a")}), File({L("1000")})),
            "20261222T090000Z: was running when 20261222T100000Z started; ended then, as "
            "starting a timer ends the running one");
  EXPECT_EQ(merge(File({L("0900", "1000", "a")}), File({}), File({L("0900", "1000", "b")})),
            "20261222T090000Z: deleted in ours and changed in theirs; the changed timer kept");
}

TEST(MergeMonthFilesTest, KeepsTheVeryLinesOfOurs) {
  // Lines the writer would write otherwise stay as they are when no side changed them.
  const std::string odd = "inc   20261222T080000.5Z -  20261222T090000Z #  a";
  // The fraction of a second, the doubled spaces and the spacing around the tag mark all differ
  // from the writer's form. Theirs equals the base, so only ours brings a change, and the result
  // must match ours byte for byte, odd line included.
  const std::string b = odd + "\n";
  const std::string o = odd + "\n" + L("0900") + "\n";
  auto r = MergeMonthFiles(MergeSide{b, "base"}, MergeSide{o, "ours"}, MergeSide{b, "theirs"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, o);
}

TEST(MergeMonthFilesTest, RefusesALineThatDoesNotRead) {
  const std::string good = File({L("0800", "0900")});
  // The second line has month 13 and day 99. Only the third side holds it, so the test also shows
  // that all sides are read before a result is given.
  const std::string bad = File({L("0800", "0900"), "inc 20261399T000000Z"});
  auto r = MergeMonthFiles(MergeSide{good, "a"}, MergeSide{good, "b"}, MergeSide{bad, "c.data"});
  ASSERT_FALSE(r.ok());
  // The message must begin with the label of the side at fault and its line number counted from 1;
  // rfind with position 0 is a test for a prefix. The rest of the wording is left open.
  EXPECT_EQ(r.status().text().rfind("c.data line 2: ", 0), 0u) << r.status().text();
}

TEST(MergeMonthFilesTest, EmptyVersions) {
  // Blank lines are no content to keep: a side of two line feeds merges with empty ones into an
  // empty text, not into blank lines.
  auto r = MergeMonthFiles(MergeSide{"", "b"}, MergeSide{"\n\n", "o"}, MergeSide{"", "t"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->text, "");
}

TEST(CompareMonthFilesTest, CountsByStart) {
  // The timer of 08:00 is alike in both, 09:00 differs in its tags, 10:00 is only in the first and
  // 12:00 only in the second. That gives one changed, one removed and one added; a timer with
  // another start is not a change but a removal and an addition.
  const std::string a = File({L("0800", "0900"), L("0900", "1000", "a"), L("1000", "1100")});
  const std::string b = File({L("0800", "0900"), L("0900", "1000", "a b"), L("1200")});
  auto c = CompareMonthFiles(MergeSide{a, "a"}, MergeSide{b, "b"});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->added, 1u);
  EXPECT_EQ(c->removed, 1u);
  EXPECT_EQ(c->changed, 1u);
  auto same = CompareMonthFiles(MergeSide{a, "a"}, MergeSide{a, "a"});
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->empty());
}

// Random histories: a base month, then each side starts, stops, tags,
// untags, edits and deletes timers as the tools would, and the merge of
// the two is checked against what must hold of any merge.

struct T {
  int64_t beg = 0, end = -1;  // minutes from a fixed instant; end -1 while running
  std::vector<std::string> tags;
};

// Writes a timer as a line of a month file. Minutes become seconds after one fixed instant, so
// equal minutes give equal stamps in every file of a history. The end is left out when negative,
// and the tags a and b come out as " # a b".
std::string LineOf(const T& t) {
  auto stamp = [](int64_t m) {
    Instant i;
    i.sec = 63900000000 + m * 60;
    return FormatStamp(i);
  };
  std::string s = "inc " + stamp(t.beg);
  if (t.end >= 0) s += " - " + stamp(t.end);
  if (!t.tags.empty()) {
    s += " #";
    for (const std::string& tg : t.tags) s += " " + tg;
  }
  return s;
}

// Makes the random timers of one history. All draws come from a single generator, so a seed gives
// the same base and the same changes each time, as long as the order of the calls stays the same.
// Adding or moving a draw changes what every seed stands for. mt19937 is fixed by the standard but
// the distribution is not, so another standard library may give other histories.
class History {
 public:
  explicit History(uint32_t seed) : rng_(seed) {}

  // Lays up to six timers one after another: each starts 0 to 60 minutes after the end of the one
  // before and lasts 5 to 120. As none is shorter than 5 minutes, no two share a start, and a gap
  // of 0 gives timers that touch.
  std::vector<T> Base() {
    std::vector<T> v;
    int64_t at = 0;
    const int n = Pick(0, 6);
    for (int i = 0; i < n; ++i) {
      T t;
      t.beg = at + Pick(0, 12) * 5;
      t.end = t.beg + Pick(1, 24) * 5;
      t.tags = SomeTags();
      at = t.end;
      v.push_back(t);
    }
    // Only the last timer may run, in about half of the lists that are not empty, so no timer of
    // the base starts while another runs.
    if (!v.empty() && Pick(0, 1) == 1) v.back().end = -1;
    return v;
  }

  // Up to six commands on `v`.
  void Change(std::vector<T>& v) {
    const int n = Pick(0, 6);
    for (int k = 0; k < n; ++k) {
      const int op = Pick(0, 6);
      // An empty list leaves only starting a timer as a possible command. This has to come before
      // the line that picks a timer, because a range of 0 to -1 is not allowed for the
      // distribution.
      if (op == 0 || v.empty()) {
        Start(v);
        continue;
      }
      // The reference stays valid because no command below grows the vector; starting a timer,
      // which does, has already gone on to the next round.
      T& t = v[static_cast<size_t>(Pick(0, static_cast<int>(v.size()) - 1))];
      switch (op) {
        case 1:
          // Stopping acts on the last element of the list, not on the timer picked above, and does
          // nothing when that one has already ended.
          if (v.back().end < 0) v.back().end = v.back().beg + Pick(1, 30) * 5;
          break;
        case 2:
          AddTag(t, Tag());
          break;
        case 3:
          if (!t.tags.empty()) t.tags.erase(t.tags.begin() + Pick(0, int(t.tags.size()) - 1));
          break;
        case 4: {  // edit --start, in place
          // Moves the start by up to 30 minutes either way. The edit is dropped when another timer
          // has that start or when it would pass the timer's own end; a shift of 0 is dropped as
          // well, as the timer finds its own start taken. The element keeps its place, so the list
          // may no longer be in order of start.
          const int64_t beg = t.beg + Pick(-6, 6) * 5;
          if (Taken(v, beg) || (t.end >= 0 && beg > t.end)) break;
          t.beg = beg;
          break;
        }
        case 5:
          // The end moves by up to 30 minutes but never before the start: with start 100 and end
          // 110, a shift of -30 gives 100, a timer of no length.
          if (t.end >= 0) t.end = std::max(t.beg, t.end + Pick(-6, 6) * 5);
          break;
        default:
          // Only 6 gets here. The index is worked out from the address of `t`, which must not be
          // used once the element is erased.
          v.erase(v.begin() + (&t - v.data()));
      }
    }
  }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  void Start(std::vector<T>& v) {
    int64_t at = 0;
    // Finds the latest start or end in the list, so that the new timer begins at least 5 minutes
    // after all of them. A running timer's -1 never wins, as the search begins at 0.
    for (const T& t : v) at = std::max({at, t.beg, t.end});
    at += Pick(1, 24) * 5;
    if (Taken(v, at)) return;
    // Starting a timer ends what runs, at the very minute the new one begins, as the tools do.
    for (T& t : v) {
      if (t.end < 0) t.end = at;
    }
    T t;
    t.beg = at;
    t.tags = SomeTags();
    v.push_back(t);
  }
  static bool Taken(const std::vector<T>& v, int64_t beg) {
    return std::any_of(v.begin(), v.end(), [&](const T& t) { return t.beg == beg; });
  }
  // There are only five possible tags, a to e, so both sides often add or remove the same one.
  std::string Tag() { return std::string(1, static_cast<char>('a' + Pick(0, 4))); }
  static void AddTag(T& t, const std::string& tg) {
    if (std::find(t.tags.begin(), t.tags.end(), tg) == t.tags.end()) t.tags.push_back(tg);
  }
  std::vector<std::string> SomeTags() {
    T t;
    const int n = Pick(0, 2);
    for (int i = 0; i < n; ++i) AddTag(t, Tag());
    return t.tags;
  }
  std::mt19937 rng_;
};

// Seconds covered by the timers of a file, as sorted disjoint intervals;
// a running timer covers everything after its start.
using Cover = std::vector<std::pair<int64_t, int64_t>>;
constexpr int64_t kForever = INT64_MAX;

// Sorts the spans and joins those that overlap or touch, so [0,10] and [10,20] become [0,20].
// Timers that end at or before their start cover nothing and are left out. The result is the
// single form of a set of seconds, which lets two covers be compared with ==.
Cover CoverOf(const std::vector<Timer>& timers) {
  Cover c;
  for (const Timer& t : timers) c.emplace_back(t.Beg.sec, t.IsRunning() ? kForever : t.End.sec);
  std::sort(c.begin(), c.end());
  Cover out;
  for (const auto& [a, b] : c) {
    if (b <= a) continue;
    if (!out.empty() && a <= out.back().second) {
      out.back().second = std::max(out.back().second, b);
    } else {
      out.emplace_back(a, b);
    }
  }
  return out;
}

Cover Intersect(const Cover& x, const Cover& y) {
  Cover out;
  size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    // The overlap of two spans runs from the later start to the earlier end: [0,10] and [5,20]
    // give [5,10]. After that the span that ends first is passed over, since nothing later in the
    // other list can meet it.
    const int64_t a = std::max(x[i].first, y[j].first), b = std::min(x[i].second, y[j].second);
    if (a < b) out.emplace_back(a, b);
    (x[i].second < y[j].second ? i : j)++;
  }
  return out;
}

// A cover lies within another when cutting it to the other changes nothing. This needs spans that
// touch to be joined already: [0,10] cut to [0,5] and [5,10] would come back in two pieces and
// count as outside.
bool Within(const Cover& inner, const Cover& outer) { return Intersect(inner, outer) == inner; }

Cover Union(const Cover& x, const Cover& y) {
  Cover all = x;
  all.insert(all.end(), y.begin(), y.end());
  std::sort(all.begin(), all.end());
  Cover out;
  for (const auto& [a, b] : all) {
    if (!out.empty() && a <= out.back().second) {
      out.back().second = std::max(out.back().second, b);
    } else {
      out.emplace_back(a, b);
    }
  }
  return out;
}

// Reads a file text line by line and keeps the lines that are timers; a line whose parsed start is
// zero is taken as none. When the last line has no line feed, `nl` is npos and substr simply takes
// the rest.
std::vector<Timer> Timers(const std::string& text) {
  std::vector<Timer> v;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    ParsedTimer p = CreateTimerFromString(line);
    EXPECT_TRUE(p.status.ok()) << line;
    if (!p.timer.Beg.IsZero()) v.push_back(std::move(p.timer));
  }
  return v;
}

// Writes the timers in list order, not in order of start. A side whose starts were edited can
// therefore be out of order, and sorting is left to the merge.
std::string FileOf(const std::vector<T>& v) {
  std::string s;
  for (const T& t : v) s += LineOf(t) + "\n";
  return s;
}

TEST(MergeMonthFilesTest, RandomHistoriesLoseNoTimeAndHoldNoTimerTwice) {
  // MERGE_TEST_SEEDS runs more histories by hand.
  const char* more = std::getenv("MERGE_TEST_SEEDS");
  // A value that is not a number reads as 0 histories, and then the count at the end of the test
  // fails instead of passing with nothing checked.
  const uint32_t seeds = more != nullptr ? static_cast<uint32_t>(std::atol(more)) : 3000;
  size_t checked_lines = 0;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    History h(seed);
    std::vector<T> base = h.Base();
    std::vector<T> ours = base, theirs = base;
    h.Change(ours);
    h.Change(theirs);
    // About one history in four is merged without a base. The draw comes after both changes, so it
    // does not affect the files made from the seed.
    const bool with_base = h.Pick(0, 3) != 0;
    const std::string b = FileOf(base), o = FileOf(ours), t = FileOf(theirs);
    std::optional<MergeSide> bs;
    if (with_base) bs = MergeSide{b, "base"};
    auto r = MergeMonthFiles(bs, MergeSide{o, "ours"}, MergeSide{t, "theirs"});
    ASSERT_TRUE(r.ok()) << r.status().text();
    const std::vector<Timer> got = Timers(r->text), vo = Timers(o), vt = Timers(t);
    checked_lines += got.size();
    // No start twice, in order of start; at most one timer runs.
    for (size_t i = 1; i < got.size(); ++i) {
      // A strict comparison of neighbours checks two things at once: the order of start, and that
      // no start appears twice.
      ASSERT_LT(got[i - 1].Beg.sec, got[i].Beg.sec) << r->text;
    }
    EXPECT_LE(std::count_if(got.begin(), got.end(), [](const Timer& x) { return x.IsRunning(); }),
              1)
        << r->text;
    // Nothing covered beyond what either side covers.
    const Cover co = CoverOf(vo), ct = CoverOf(vt), cr = CoverOf(got);
    // A running timer covers all time after its start. Ending one early is allowed by this check,
    // while stretching a finished timer past what both sides cover is not.
    EXPECT_TRUE(Within(cr, Union(co, ct))) << "base\n"
                                           << b << "ours\n"
                                           << o << "theirs\n"
                                           << t << "merged\n"
                                           << r->text;
    // The maps hold pointers into the vectors parsed above, so those must not change while the
    // maps are in use. No start appears twice in a side, as the generator refuses a start already
    // taken, so no entry replaces another.
    std::map<int64_t, const Timer*> in_o, in_t, in_r, in_b;
    for (const Timer& x : vo) in_o[x.Beg.sec] = &x;
    for (const Timer& x : vt) in_t[x.Beg.sec] = &x;
    for (const Timer& x : got) in_r[x.Beg.sec] = &x;
    const std::vector<Timer> vb = Timers(b);
    if (with_base) {
      for (const Timer& x : vb) in_b[x.Beg.sec] = &x;
    }
    // No time lost: what both sides' versions of a timer (one start) cover
    // is covered (a running one is ended only at the start of another).
    for (const auto& [start, x] : in_o) {
      auto it = in_t.find(start);
      if (it == in_t.end()) continue;
      // For a timer of 09:00 to 10:00 in ours and 09:00 to 11:00 in theirs, this is the hour they
      // share. The merged file may cover it with another timer, as the check is against the cover
      // of the whole file.
      const Cover both = Intersect(CoverOf({*x}), CoverOf({*it->second}));
      EXPECT_TRUE(Within(both, cr)) << "base\n"
                                    << b << "ours\n"
                                    << o << "theirs\n"
                                    << t << "merged\n"
                                    << r->text;
    }
    for (const Timer& x : got) {
      // Nothing invented: every start is one of a side's.
      EXPECT_TRUE(in_o.count(x.Beg.sec) || in_t.count(x.Beg.sec)) << x.ToString();
      // A tag both sides give a timer of that start stays.
      if (in_o.count(x.Beg.sec) && in_t.count(x.Beg.sec)) {
        for (std::string_view tg : in_o[x.Beg.sec]->Tags) {
          if (in_t[x.Beg.sec]->Tags.Has(tg)) {
            EXPECT_TRUE(x.Tags.Has(tg)) << x.ToString();
          }
        }
      }
    }
    for (const Timer& x : vo) {
      // A finished line both sides hold stays as it is.
      auto it = in_t.find(x.Beg.sec);
      // Running timers are left out because the merge may have to end one at the start of a later
      // timer, even when both sides agree on it.
      if (it != in_t.end() && it->second->ToString() == x.ToString() && !x.IsRunning()) {
        ASSERT_TRUE(in_r.count(x.Beg.sec)) << x.ToString();
        EXPECT_EQ(in_r[x.Beg.sec]->ToString(), x.ToString());
      }
    }
    if (with_base) {
      // Deleted on one side, left alone on the other: gone.
      for (const Timer& x : vb) {
        const bool o_same = in_o.count(x.Beg.sec) && in_o[x.Beg.sec]->ToString() == x.ToString();
        const bool t_same = in_t.count(x.Beg.sec) && in_t[x.Beg.sec]->ToString() == x.ToString();
        if ((o_same && !in_t.count(x.Beg.sec)) || (t_same && !in_o.count(x.Beg.sec))) {
          EXPECT_FALSE(in_r.count(x.Beg.sec)) << x.ToString() << "\n" << r->text;
        }
      }
      // A timer whose start no side changed: its end and its tags as the
      // rules give them.
      for (const Timer& x : vb) {
        const int64_t k = x.Beg.sec;
        if (!in_o.count(k) || !in_t.count(k) || !in_r.count(k)) continue;
        const Timer &ot = *in_o[k], &tt = *in_t[k], &rt = *in_r[k];
        Instant end;
        // Works out the end independently of the merge: a side that left the base's end alone
        // yields to the other, and equal changes agree. If both changed it differently, a real end
        // wins over running, and of two real ends the earlier. From a running base, 11:00 and
        // 10:00 give 10:00.
        if (ot.End == x.End) {
          end = tt.End;
        } else if (tt.End == x.End || tt.End == ot.End) {
          end = ot.End;
        } else if (ot.End.IsZero() || tt.End.IsZero()) {
          end = ot.End.IsZero() ? tt.End : ot.End;
        } else {
          end = ot.End.sec < tt.End.sec ? ot.End : tt.End;
        }
        // If the rules say that the timer goes on running, the merge may still have ended it, but
        // then only at the start of a timer that is in the result and begins later.
        if (!end.IsZero()) {
          EXPECT_EQ(FormatStamp(rt.End), FormatStamp(end)) << rt.ToString() << "\n" << r->text;
        } else if (!rt.IsRunning()) {
          // Ended as an older running timer: at the start of a later one.
          EXPECT_TRUE(in_r.count(rt.End.sec) && rt.End.sec > k) << rt.ToString() << "\n" << r->text;
        }
        // Starts from the tags of ours, drops those of the base that theirs removed and adds those
        // that theirs brought in. With a and b in the base, a, b and c in ours and only b in
        // theirs, b and c remain. Sets are compared, so the order of the tags does not matter
        // here.
        std::set<std::string> tags;
        for (std::string_view tg : ot.Tags) tags.insert(std::string(tg));
        for (std::string_view tg : x.Tags) {
          if (!tt.Tags.Has(tg)) tags.erase(std::string(tg));
        }
        for (std::string_view tg : tt.Tags) {
          if (!x.Tags.Has(tg)) tags.insert(std::string(tg));
        }
        std::set<std::string> got_tags;
        for (std::string_view tg : rt.Tags) got_tags.insert(std::string(tg));
        EXPECT_EQ(got_tags, tags) << rt.ToString();
      }
      // Changed on one side only: that side's timers, in order of start
      // (unless it left two running, which the merge settles).
      auto one = MergeMonthFiles(bs, MergeSide{o, "ours"}, MergeSide{b, "theirs"});
      ASSERT_TRUE(one.ok());
      std::vector<T> sorted = ours;
      std::sort(sorted.begin(), sorted.end(), [](const T& x, const T& y) { return x.beg < y.beg; });
      if (std::count_if(ours.begin(), ours.end(), [](const T& x) { return x.end < 0; }) <= 1) {
        EXPECT_EQ(one->text, FileOf(sorted));
      }
    }
  }
  // Guards against a run that passes because the merges came out almost empty: 3000 histories must
  // give more than 10,000 merged timers in all, over three each.
  EXPECT_GT(checked_lines, 10000u);
}

TEST(ConflictCopyOfTest, NamesTheFileACopyBelongsTo) {
  // Each pair is a name and the file it is a copy of. The mark is cut out wherever it stands
  // before the extension, and a name with no extension is handled as well.
  for (const auto& [name, of] : std::vector<std::pair<std::string, std::string>>{
           {"2026-12.sync-conflict-20261222-101500-ABCD123.data", "2026-12.data"},
           {"2026-12 (conflicted copy 2026-12-22).data", "2026-12.data"},
           {"2026-12 (Laptop's conflicted copy 2026-12-22).data", "2026-12.data"},
           {"2026-12 (conflicted copy 2026-12-22 101500).data", "2026-12.data"},
           {"2026-12_conflict-20261222-101500.data", "2026-12.data"},
           {"notes.sync-conflict-20261222-101500-ABCD123", "notes"},
       }) {
    EXPECT_EQ(ConflictCopyOf(name).value_or("none"), of) << name;
  }
  // These must not be taken for copies: ordinary and temporary files, names with nothing in front
  // of the mark, so that no original could be named, and a name that merely contains the word.
  for (const std::string name :
       {"2026-12.data", "undo.data", ".2026-12.data.torvex-tmp", "conflicted copy.data",
        ".sync-conflict-20261222-101500-ABCD123.data", "my_conflicts.data"}) {
    EXPECT_FALSE(ConflictCopyOf(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace torvex
