#include "torvex/timer.h"

#include "timer_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace torvex {
namespace {

constexpr const char* kBeg = "20260314T152653Z";
constexpr const char* kEnd = "20260314T170000Z";

Instant Stamp(std::string_view text) {
  Result<Instant> t = ParseStamp(text);
  EXPECT_TRUE(t.ok()) << t.status().text();
  return t.ok() ? *t : Instant{};
}

// The stamp of an instant, or "" when it is unset.
std::string StampOrEmpty(const Instant& t) { return t.IsZero() ? "" : FormatStamp(t); }

struct LineCase {
  std::string line;
  bool fails;
  std::string beg, end;  // "" for unset
  std::vector<std::string> tags;
};

TEST(CreateTimerFromStringTest, ReadsDataLines) {
  const std::string b = kBeg, e = kEnd;
  const std::vector<LineCase> cases = {
      // Not data lines: no start, no error.
      {"", false, "", "", {}},
      {"   \t", false, "", "", {}},
      {"inc", false, "", "", {}},
      {"  inc  ", false, "", "", {}},
      {"Inc " + b, false, "", "", {}},
      {"INC " + b, false, "", "", {}},
      {"incx " + b, false, "", "", {}},
      {"# inc " + b, false, "", "", {}},
      {"start " + b + " # a", false, "", "", {}},
      // Running timers.
      {"inc " + b, false, b, "", {}},
      {"inc " + b + " -", false, b, "", {}},
      {"inc " + b + " # a b", false, b, "", {"a", "b"}},
      {"\tinc\xC2\xA0" + b +
           "\xE3\x80\x80#\xE2\x80\x83"
           "a\r\n",
       false,
       b,
       "",
       {"a"}},
      // Finished timers.
      {"inc " + b + " - " + e, false, b, e, {}},
      {"inc " + b + " - " + e + " # work \"pair-programming\"",
       false,
       b,
       e,
       {"work", "pair-programming"}},
      {"inc " + b + " - " + e + " #", false, b, e, {}},
      // Bad stamps: the start fails with nothing set, the end with the start set.
      {"inc 2026x", true, "", "", {}},
      {"inc # a", true, "", "", {}},
      {"inc 20260314T152653z # a", true, "", "", {}},
      {"inc " + b + " - 2026x", true, b, "", {}},
      {"inc " + b + " - # a", true, b, "", {}},
      {"inc " + b + " - #", true, b, "", {}},
      {"inc " + b + " - 20260431T000000Z # a", true, b, "", {}},
      // A third field other than "-" is no end marker; neither is "-" as the last field.
      {"inc " + b + " x " + e, false, b, "", {}},
      {"inc " + b + " -- " + e, false, b, "", {}},
      {"inc " + b + " # - " + e, false, b, "", {"-", e}},
      // The zero instant reads as an unset start, without error.
      {"inc 00010101T000000Z", false, "", "", {}},
      {"inc 00010101T000000Z - " + e + " # a", false, "", e, {"a"}},
      // Fractions are read and kept; they do not change the stamp fields.
      {"inc 20260314T152653.25Z - 20260314T170000.999999999Z", false, b, e, {}},
      // Tags: quotes stripped from both ends only, repeats once, "#" never a tag.
      {"inc " + b + " # a a b a", false, b, "", {"a", "b"}},
      {"inc " + b + " # a # b # # c", false, b, "", {"a", "b", "c"}},
      {"inc " + b + " # \"\"x\"y\"\"\" \"\"\"\" \"z", false, b, "", {"x\"y", "", "z"}},
      {"inc " + b + " # \"a b\"", false, b, "", {"a", "b"}},
      {"inc " + b + " # \"#\" #x", false, b, "", {"#", "#x"}},
      // Fields before the first "#" that are not stamps are ignored.
      {"inc " + b + " - " + e + " junk more # t", false, b, e, {"t"}},
      {"inc " + b + " junk", false, b, "", {}},
      // Invalid UTF-8 is part of a tag, not a separator.
      {"inc " + b +
           " # a\x85"
           "b \xE2\x80",
       false,
       b,
       "",
       {"a\x85"
        "b",
        "\xE2\x80"}},
  };
  for (const LineCase& c : cases) {
    ParsedTimer got = CreateTimerFromString(c.line);
    EXPECT_EQ(!got.status.ok(), c.fails) << "\"" << c.line << "\": " << got.status.text();
    EXPECT_EQ(StampOrEmpty(got.timer.Beg), c.beg) << c.line;
    EXPECT_EQ(StampOrEmpty(got.timer.End), c.end) << c.line;
    EXPECT_EQ(got.timer.Tags, c.tags) << c.line;
    EXPECT_EQ(got.timer.Id, 0) << c.line;
    EXPECT_EQ(got.timer.timeFormat, kStampLayout) << c.line;
  }
}

TEST(CreateTimerFromStringTest, KeepsTheFractionAndAnUtcZone) {
  ParsedTimer got = CreateTimerFromString("inc 20260314T152653.5Z - 20260314T170000.000000001Z");
  ASSERT_TRUE(got.status.ok()) << got.status.text();
  EXPECT_EQ(got.timer.Beg.sec, Stamp(kBeg).sec);
  EXPECT_EQ(got.timer.Beg.nsec, 500000000);
  EXPECT_EQ(got.timer.End.nsec, 1);
  EXPECT_EQ(got.timer.Beg.utc_offset, 0);
  EXPECT_EQ(got.timer.ToString(), std::string("inc ") + kBeg + " - " + kEnd);
}

TEST(CreateTimerFromStringTest, ErrorTextNamesTheStamp) {
  ParsedTimer got = CreateTimerFromString(std::string("inc ") + kBeg + " - 20261301T000000Z");
  ASSERT_FALSE(got.status.ok());
  EXPECT_NE(got.status.text().find("\"20261301T000000Z\""), std::string::npos) << got.status.text();
}

Timer Make(const char* beg, const char* end, std::vector<std::string> tags) {
  Timer t;
  if (beg) t.Beg = Stamp(beg);
  if (end) t.End = Stamp(end);
  for (const std::string& tg : tags) t.AddTag(tg);
  return t;
}

TEST(TimerToStringTest, WritesTheDataLine) {
  struct Case {
    Timer t;
    std::string want;
  };
  const std::string b = kBeg, e = kEnd;
  const std::vector<Case> cases = {
      {Make(nullptr, nullptr, {}), ""},
      {Make(nullptr, kEnd, {"a"}), ""},
      {Make(kBeg, nullptr, {}), "inc " + b},
      {Make(kBeg, kEnd, {}), "inc " + b + " - " + e},
      {Make(kBeg, nullptr, {"a", "b"}), "inc " + b + " # a b"},
      {Make(kBeg, kEnd, {"work", "two words"}), "inc " + b + " - " + e + " # work \"two words\""},
      {Make(kBeg, nullptr, {"a-b", "-", " "}), "inc " + b + " # \"a-b\" \"-\" \" \""},
      // Only U+0020 and "-" make a tag multiword; nothing is escaped.
      {Make(kBeg, nullptr, {"a\tb", "x\"y", "\"q\"", "#", "\xC2\xA0"}),
       "inc " + b + " # a\tb x\"y \"q\" # \xC2\xA0"},
      {Make(kBeg, nullptr, {"say \"hi\""}), "inc " + b + " # \"say \"hi\"\""},
      {Make(kBeg, nullptr, {""}), "inc " + b + " # "},
      {Make(kBeg, nullptr, {"", "a"}), "inc " + b + " #  a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.ToString(), c.want);
    std::string buf = "@1: ";
    c.t.AppendTo(buf);
    EXPECT_EQ(buf, "@1: " + c.want);
  }
}

TEST(TimerToStringTest, StampsAreUtcWhateverTheZone) {
  Timer t;
  t.Beg = Instant{Stamp(kBeg).sec, 999999999, 3600};
  t.End = Instant{Stamp(kEnd).sec, 0, -18000};
  EXPECT_EQ(t.ToString(), std::string("inc ") + kBeg + " - " + kEnd);
}

TEST(TimerToStringTest, AppendToAddsLineAfterLineToOneBuffer) {
  std::string buf;
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    Timer t = Make(kBeg, i % 2 ? kEnd : nullptr, {"t" + std::to_string(i), "x y"});
    t.AppendTo(buf);
    buf.push_back('\n');
    want += t.ToString() + "\n";
  }
  EXPECT_EQ(buf, want);
}

// Writing a timer and reading the line back, for the tags that do not come
// back as they were: the empty tag, "#", and tags with quotes at their ends.
TEST(TimerRoundTripTest, TagsThatChangeOnTheWayBack) {
  struct Case {
    std::vector<std::string> tags;
    std::string line_tail;  // after the start stamp
    std::vector<std::string> back;
  };
  const std::vector<Case> cases = {
      {{""}, " # ", {}},
      {{"#"}, " # #", {}},
      {{"a", "#", "b"}, " # a # b", {"a", "b"}},
      {{"\"q\""}, " # \"q\"", {"q"}},
      {{"\"\"q"}, " # \"\"q", {"q"}},
      {{"a-b"}, " # \"a-b\"", {"a-b"}},
      {{"-"}, " # \"-\"", {"-"}},
      {{"\"a-b\""}, " # \"\"a-b\"\"", {"a-b"}},
      {{"x", "\"x\""}, " # x \"x\"", {"x"}},
      {{"two words"}, " # \"two words\"", {"two", "words"}},
  };
  for (const Case& c : cases) {
    const Timer t = Make(kBeg, nullptr, c.tags);
    const std::string line = t.ToString();
    EXPECT_EQ(line, std::string("inc ") + kBeg + c.line_tail);
    ParsedTimer back = CreateTimerFromString(line);
    ASSERT_TRUE(back.status.ok()) << line << ": " << back.status.text();
    EXPECT_EQ(back.timer.Tags, c.back) << line;
    // What came back is stable from here on.
    EXPECT_EQ(CreateTimerFromString(back.timer.ToString()).timer.ToString(), back.timer.ToString())
        << line;
  }
}

// A generated set of timers, each with tags that are non-empty, not "#", free of
// white space and without quotes at their ends: writing, reading and writing
// again gives the same line and the same timer.
TEST(TimerRoundTripTest, WriteReadWriteIsStable) {
  std::mt19937_64 rng(20260314);
  // Characters a tag may hold, including a hyphen, quotes, "#" and multibyte
  // text that is not white space.
  const std::vector<std::string> pieces = {
      "a", "z", "0", "-", "\"", "#", "_", ".", "\xC3\xA9", "\xE2\x80\x8B", "\x85", "\xE6\x97\xA5"};
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const int64_t lo = DaysFromCivil(0, 1, 1) * 86400;
  const int64_t hi = DaysFromCivil(10000, 1, 1) * 86400;
  auto instant = [&] {
    Instant t;
    t.sec = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo));
    return t;
  };
  for (int n = 0; n < 2000; ++n) {
    Timer t;
    t.Beg = instant();
    if (t.Beg.IsZero()) t.Beg.sec = 1;
    if (pick(3) != 0) t.End = instant();
    if (t.End.IsZero() && pick(3) == 0) t.End.sec = -1;
    const size_t ntags = pick(5);
    for (size_t k = 0; k < ntags; ++k) {
      std::string tg;
      const size_t len = 1 + pick(6);
      for (size_t j = 0; j < len; ++j) tg += pieces[pick(pieces.size())];
      if (tg == "#" || tg.front() == '"' || tg.back() == '"') continue;
      t.AddTag(tg);
    }
    const std::string line = t.ToString();
    ParsedTimer back = CreateTimerFromString(line);
    ASSERT_TRUE(back.status.ok()) << line << ": " << back.status.text();
    EXPECT_EQ(back.timer.Beg, t.Beg) << line;
    EXPECT_EQ(back.timer.End, t.End) << line;
    EXPECT_EQ(back.timer.Tags, t.Tags) << line;
    EXPECT_EQ(back.timer.ToString(), line);
  }
}

// The readers of a line: the general one, the direct one for plain lines
// (which loading takes first), and the test for a line the writer gives back
// byte for byte (which listings copy), on a line alone and where it stands
// in a file before a line feed. The direct reader must agree with the
// general one on every line it accepts, and a line taken as written must be
// what the writer makes of what the reader reads. `line` holds no line feed.
void ExpectReadersAgree(const std::string& line, int& direct, int& written) {
  Timer general;
  const Status gs = internal::ParseLineGeneral(line, general);
  Timer fast;
  if (internal::ParseLineFast(line, fast)) {
    ++direct;
    ASSERT_TRUE(gs.ok()) << line;
    EXPECT_EQ(fast.Beg, general.Beg) << line;
    EXPECT_EQ(fast.End, general.End) << line;
    EXPECT_EQ(fast.Tags, general.Tags) << line;
  } else {
    EXPECT_TRUE(fast.Beg.IsZero() && fast.Tags.empty()) << line;
  }
  const bool is_written = internal::IsWrittenForm(line);
  if (is_written) {
    ++written;
    EXPECT_FALSE(fast.Beg.IsZero()) << "taken as written, not by the direct reader: " << line;
    EXPECT_EQ(general.ToString(), line) << line;
  }
  for (const std::string tail : {"", "inc 20260314T152653Z", "x", "\n"}) {
    const std::string in_file = line + "\n" + tail;
    EXPECT_EQ(internal::WrittenLineLength(in_file.data(), in_file.data() + in_file.size()),
              is_written ? line.size() : 0)
        << line;
  }
}

// Lines built from the pieces of data lines, with the near misses that
// should send them to the general reader.
TEST(CreateTimerFromStringTest, AllReadersAgreeOnMadeUpLines) {
  std::mt19937_64 rng(7);
  const std::vector<std::string> pieces = {"inc",
                                           "inc",
                                           "inc",
                                           kBeg,
                                           kEnd,
                                           kBeg,
                                           "20261301T000000Z",
                                           "20260314T152653.5Z",
                                           "00010101T000000Z",
                                           "-",
                                           "-",
                                           "#",
                                           "#",
                                           "a",
                                           "\"b-c\"",
                                           "\"\"",
                                           "x\"y",
                                           "\xC3\xA9",
                                           "Z"};
  const std::vector<std::string> gaps = {" ", " ", " ", " ", "  ", "\t", "\xC2\xA0", ""};
  int direct = 0;
  int written = 0;
  for (int n = 0; n < 50000; ++n) {
    std::string line;
    const size_t len = 1 + rng() % 9;
    for (size_t k = 0; k < len; ++k) {
      if (k > 0) line += gaps[rng() % gaps.size()];
      line += pieces[k < 2 && rng() % 4 != 0 ? (k == 0 ? 0 : 3) : rng() % pieces.size()];
    }
    if (rng() % 8 == 0) line += " ";
    ExpectReadersAgree(line, direct, written);
  }
  // Enough of the lines take the direct road, or are taken as written, for
  // this to mean something.
  EXPECT_GT(direct, 1000);
  EXPECT_GT(written, 500);
}

// Lines the writer wrote, from timers with random stamps and tags: every one
// with distinct tags of printable ASCII and at most sixteen of them is taken
// as written.
TEST(CreateTimerFromStringTest, AllReadersAgreeOnWrittenLines) {
  std::mt19937_64 rng(24);
  const std::vector<std::string> tags = {"a",  "bug-fixing", "x y",   "\"q\"",           "x\"y",
                                         "#",  "##",         "t\tab", "caf\xC3\xA9",     "-",
                                         "\"", "Z",          "inc",   "20260314T152653Z"};
  int direct = 0;
  int written = 0;
  for (int n = 0; n < 20000; ++n) {
    Timer t;
    t.Beg.sec = static_cast<int64_t>(rng() % 400000000000ULL) - 62135596800LL;
    if (rng() % 3 != 0) t.End.sec = t.Beg.sec + static_cast<int64_t>(rng() % 100000);
    const size_t count = rng() % 20;
    bool plain = count <= 16;
    for (size_t k = 0; k < count; ++k) {
      const std::string& tg = tags[rng() % tags.size()];
      t.AddTag(tg);
      plain = plain && tg != "x y" && tg != "\"q\"" && tg != "#" && tg != "t\tab" &&
              tg != "caf\xC3\xA9" && tg != "\"";
    }
    plain = plain && t.Tags.size() <= 16;
    const std::string line = t.ToString();
    if (line.empty()) continue;
    ExpectReadersAgree(line, direct, written);
    if (plain) {
      EXPECT_TRUE(internal::IsWrittenForm(line)) << line;
    }
  }
  EXPECT_GT(written, 1500);
}

TEST(TimerTagsTest, AddHasRemoveCompareBytes) {
  Timer t;
  t.AddTag("a");
  t.AddTag("B");
  t.AddTag("a");
  t.AddTag("b");
  t.AddTag("");
  t.AddTag("a ");
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"a", "B", "b", "", "a "}));
  EXPECT_TRUE(t.HasTag("b"));
  EXPECT_TRUE(t.HasTag(""));
  EXPECT_FALSE(t.HasTag("A"));
  EXPECT_FALSE(t.HasTag("a\t"));
  t.RemoveTag("B");
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"a", "b", "", "a "}));
  t.RemoveTag("x");
  t.RemoveTag("A");
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"a", "b", "", "a "}));
  t.RemoveTag("a");
  t.RemoveTag("a ");
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"b", ""}));
  t.RemoveTag("");
  t.RemoveTag("b");
  EXPECT_TRUE(t.Tags.empty());
}

TEST(TimerTagsTest, MultiwordMeansSpaceOrHyphen) {
  struct Case {
    const char* tag;
    bool multi;
  };
  const std::vector<Case> cases = {{"", false},
                                   {"ab", false},
                                   {"a b", true},
                                   {"a-b", true},
                                   {"-", true},
                                   {" ", true},
                                   {"a\tb", false},
                                   {"a\nb", false},
                                   {"a\xC2\xA0"
                                    "b",
                                    false},
                                   {"a_b", false},
                                   {"\xE2\x80\x90", false}};
  for (const Case& c : cases) EXPECT_EQ(TagIsMultiword(c.tag), c.multi) << c.tag;
}

TEST(TimerStopTest, SetsTheEndOnlyOnce) {
  const Instant beg = Stamp(kBeg);
  const Instant first = Stamp(kEnd);
  const Instant second = Stamp("20260315T000000Z");

  Timer t;
  t.Beg = beg;
  EXPECT_TRUE(t.IsRunning());
  t.Stop(first);
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.End, first);
  t.Stop(second);
  EXPECT_EQ(t.End, first);

  // The clock's instant keeps its zone offset as the end.
  Instant zoned = second;
  zoned.utc_offset = 5 * 3600 + 30 * 60;
  FixedClock clock(zoned);
  Timer c;
  c.Beg = beg;
  c.Stop(clock);
  EXPECT_EQ(c.End, second);
  EXPECT_EQ(c.End.utc_offset, 5 * 3600 + 30 * 60);
  clock.Set(first);
  c.Stop(clock);
  EXPECT_EQ(c.End, second);

  // Stop does not look at Beg.
  Timer no_start;
  EXPECT_FALSE(no_start.IsRunning());
  no_start.Stop(clock);
  EXPECT_EQ(no_start.End, first);
  EXPECT_TRUE(no_start.Beg.IsZero());
}

}  // namespace
}  // namespace torvex
