#include "torvex/text.h"

#include <gtest/gtest.h>

#include "testing.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace torvex {
namespace {

// Bytes as \xNN so that a failure names the input readably.
std::string Hex(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x21 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Close neighbours of white space that are not white space, valid or not.
const std::vector<std::string> kNotSpaces = {
    "a",
    std::string(1, '\0'),
    "\x08",              // backspace, just below tab
    "\x0E",              // just above carriage return
    "\x1F",              // unit separator
    "\x7F",              // delete
    "\x85",              // NEL's second byte alone: an invalid byte
    "\xA0",              // NBSP's second byte alone
    "\xC2",              // a lead byte alone
    "\xC2\x84",          // U+0084
    "\xC2\xA1",          // U+00A1
    "\xC3\xA0",          // U+00E0
    "\xE1\x9A\x81",      // U+1681
    "\xE2\x80",          // U+2000 cut short
    "\xE2\x80\x8B",      // U+200B zero width space: not White_Space
    "\xE2\x80\xA7",      // U+2027
    "\xE2\x80\xAA",      // U+202A
    "\xE2\x80\xAE",      // U+202E
    "\xE2\x81\x9E",      // U+205E
    "\xE2\x81\xA0",      // U+2060 word joiner
    "\xE3\x80\x81",      // U+3001
    "\xEF\xBB\xBF",      // U+FEFF byte order mark
    "\xF0\x9F\x98\x80",  // U+1F600
};

TEST(WhiteSpaceTest, EveryWhiteSpaceCharacterIsFoundForwardsAndBackwards) {
  for (const std::string& ws : testing::kUnicodeWhiteSpace) {
    const std::string s = "x" + ws + "y";
    EXPECT_EQ(WhiteSpaceAt(s, 1), ws.size()) << Hex(s);
    EXPECT_EQ(WhiteSpaceBefore(s, 1 + ws.size()), ws.size()) << Hex(s);
    // Alone, at the very ends of the text.
    EXPECT_EQ(WhiteSpaceAt(ws, 0), ws.size()) << Hex(ws);
    EXPECT_EQ(WhiteSpaceBefore(ws, ws.size()), ws.size()) << Hex(ws);
  }
}

TEST(WhiteSpaceTest, OtherCharactersAndInvalidBytesAreOrdinary) {
  for (const std::string& c : kNotSpaces) {
    const std::string s = "x" + c + "y";
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(WhiteSpaceAt(s, i), 0u) << Hex(s) << " at " << i;
      EXPECT_EQ(WhiteSpaceBefore(s, i + 1), 0u) << Hex(s) << " before " << i + 1;
    }
    std::vector<std::string_view> fields;
    SplitFields(s, fields);
    ASSERT_EQ(fields.size(), 1u) << Hex(s);
    EXPECT_EQ(fields[0], s) << Hex(s);
    EXPECT_EQ(TrimSpace(c), c) << Hex(c);
  }
}

TEST(WhiteSpaceTest, TruncatedSequencesAtTheEndAreOrdinary) {
  for (const std::string& ws : testing::kUnicodeWhiteSpace) {
    if (ws.size() == 1) continue;
    for (size_t cut = 1; cut < ws.size(); ++cut) {
      const std::string s = "x" + ws.substr(0, cut);
      EXPECT_EQ(WhiteSpaceAt(s, 1), 0u) << Hex(s);
      EXPECT_EQ(WhiteSpaceBefore(s, s.size()), 0u) << Hex(s);
      EXPECT_EQ(TrimSpace(s), s) << Hex(s);
    }
  }
}

TEST(WhiteSpaceTest, PositionsOutsideTheTextHoldNoWhiteSpace) {
  EXPECT_EQ(WhiteSpaceAt("", 0), 0u);
  EXPECT_EQ(WhiteSpaceAt(" ", 1), 0u);
  EXPECT_EQ(WhiteSpaceBefore("", 0), 0u);
  EXPECT_EQ(WhiteSpaceBefore(" a", 0), 0u);
}

TEST(TrimSpaceTest, TrimsRunsOfAnyWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {" \t\r\n", ""},
      {"\xE3\x80\x80\xC2\xA0 a b \xE2\x80\xA9\xC2\x85", "a b"},
      {"\xE2\x80\x80\xE2\x80\x8A", ""},
      // An invalid byte next to white space stays.
      {"\x85\xC2\x85", "\x85"},
      {"\xC2\xC2\x85", "\xC2"},
      {"\xC2\x85\xC2", "\xC2"},
      {"\xE2\x80\xE2\x80\x80", "\xE2\x80"},
      // Inner white space is kept.
      {"\xC2\xA0"
       "a\xE1\x9A\x80"
       "b\xC2\xA0",
       "a\xE1\x9A\x80"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Hex(c.in);
}

TEST(SplitFieldsTest, SplitsAtRunsOfWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t ", {}},
      {"inc", {"inc"}},
      {"  inc  20260101T000000Z\t#  a\r\n", {"inc", "20260101T000000Z", "#", "a"}},
      {"a\xC2\xA0"
       "b\xE2\x80\xAF"
       "c\xE3\x80\x80\xE2\x81\x9F"
       "d",
       {"a", "b", "c", "d"}},
      {"\xE2\x80\xA8"
       "a\xE2\x80\xA9",
       {"a"}},
      // Invalid bytes are part of the field they stand in.
      {"a\x85 \xE2\x80 b\xC2", {"a\x85", "\xE2\x80", "b\xC2"}},
      // A lead byte followed by white space: the lead byte is a field of its own.
      {"\xC2 \xC2\xC2\x85", {"\xC2", "\xC2"}},
      // Not white space: U+200B, U+FEFF.
      {"a\xE2\x80\x8B"
       "b \xEF\xBB\xBF",
       {"a\xE2\x80\x8B"
        "b",
        "\xEF\xBB\xBF"}},
      {"\"a b\"", {"\"a", "b\""}},
  };
  std::vector<std::string_view> fields = {"stale"};
  for (const Case& c : cases) {
    SplitFields(c.in, fields);
    std::vector<std::string> got(fields.begin(), fields.end());
    EXPECT_EQ(got, c.want) << Hex(c.in);
    for (std::string_view f : fields) {
      // Fields point into the input.
      EXPECT_GE(f.data(), c.in.data()) << Hex(c.in);
      EXPECT_LE(f.data() + f.size(), c.in.data() + c.in.size()) << Hex(c.in);
    }
  }
}

// Every white-space character between two fields, and any mix of them.
TEST(SplitFieldsTest, EveryWhiteSpaceCharacterSeparatesFields) {
  std::vector<std::string_view> fields;
  std::string all;
  for (const std::string& ws : testing::kUnicodeWhiteSpace) {
    const std::string s = ws + "a" + ws + ws + "\xC2" + ws;
    SplitFields(s, fields);
    ASSERT_EQ(fields.size(), 2u) << Hex(s);
    EXPECT_EQ(fields[0], "a") << Hex(s);
    EXPECT_EQ(fields[1], "\xC2") << Hex(s);
    all += ws + "f";
  }
  SplitFields(all, fields);
  EXPECT_EQ(fields.size(), testing::kUnicodeWhiteSpace.size());
  for (std::string_view f : fields) EXPECT_EQ(f, "f");
}

// The breaks as a plain byte-by-byte reading finds them: the first break
// named, when any text follows the last break.
const char* BreakByBytes(std::string_view line) {
  static constexpr std::pair<std::string_view, const char*> kBreaks[] = {
      {"\r", "CR"},
      {"\v", "VT"},
      {"\f", "FF"},
      {"\xC2\x85", "U+0085"},
      {"\xE2\x80\xA8", "U+2028"},
      {"\xE2\x80\xA9", "U+2029"}};
  const char* found = nullptr;
  for (size_t i = 0; i < line.size();) {
    size_t n = 0;
    for (const auto& [bytes, name] : kBreaks) {
      if (line.substr(i, bytes.size()) == bytes) {
        if (found == nullptr) found = name;
        n = bytes.size();
        break;
      }
    }
    if (n == 0) {
      if (found != nullptr) return found;
      n = 1;
    }
    i += n;
  }
  return nullptr;
}

TEST(LineBreakInsideTest, EveryBreakAtEveryPlaceOfALongLine) {
  const std::string plain = "inc 20260101T090000Z - 20260101T100000Z # a b";
  for (const char* brk : {"\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string line = plain.substr(0, at) + brk + plain.substr(at);
      SCOPED_TRACE(Hex(line));
      // At the very end it is the line's end, not a break inside it.
      if (at == plain.size()) {
        EXPECT_EQ(LineBreakInside(line), nullptr);
      } else {
        ASSERT_NE(LineBreakInside(line), nullptr);
        EXPECT_STREQ(LineBreakInside(line), BreakByBytes(line));
      }
    }
  }
  EXPECT_EQ(LineBreakInside(plain), nullptr);
  EXPECT_EQ(LineBreakInside(plain + "\r"), nullptr);
  EXPECT_STREQ(LineBreakInside("a\r\v\fb"), "CR");
}

TEST(LineBreakInsideTest, AgreesWithAByteByByteReadingOnRandomLines) {
  // Bytes that begin or continue a break, their neighbours, and plain text.
  const std::string alphabet =
      std::string("ab #-\x1f\x7f\x0b\x0c\x0d\xc2\x85\xe2\x80\xa8\xa9\xc3", 17);
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string line(rng() % 40, ' ');
    for (char& c : line) c = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(Hex(line));
    const char* want = BreakByBytes(line);
    const char* got = LineBreakInside(line);
    if (want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, want);
    }
  }
}

}  // namespace
}  // namespace torvex
