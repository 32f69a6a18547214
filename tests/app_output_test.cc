/*
 * Checks how text is prepared for a terminal: escaping of characters that would not show, padding
 * and cutting by display columns, and the choice of colour. Inputs are UTF-8 byte strings, and
 * expected results are compared byte for byte. No terminal is needed, because its state and the
 * environment values are passed in as arguments.
 */
#include "tool_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex::app {
namespace {

TEST(ToolOutput, EscapesWhatWouldNotShow) {
  struct Case {
    std::string in;
    const char* text;  // EscapeText
    const char* tag;   // EscapeTag
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\x1b[31mb", "a\\x1b[31mb", "a\\x1b[31mb"},
      {"tab\there\n", "tab\\there\\n", "tab\\there\\n"},
      {"cr\r del\x7f", "cr\\r del\\x7f", "cr\\r\\x20del\\x7f"},
      {"nul" + std::string(1, '\0'), "nul\\x00", "nul\\x00"},
      {"c1\xc2\x85", "c1\\u0085", "c1\\u0085"},
      {"bidi\xe2\x80\xae"
       "evil",
       "bidi\\u202eevil", "bidi\\u202eevil"},
      {"ls\xe2\x80\xa8", "ls\\u2028", "ls\\u2028"},
      {"bad\xff\xc3", "bad\\xff\\xc3", "bad\\xff\\xc3"},
      {"nb\xc2\xa0sp", "nb\xc2\xa0sp", "nb\\u00a0sp"},
      {"ideo\xe3\x80\x80sp", "ideo\xe3\x80\x80sp", "ideo\\u3000sp"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      // A family emoji holds zero-width joiners; a backslash stays single.
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 a\\b",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 a\\b",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\\x20a\\b"},
      {"\xf3\xa0\x80\x81tagchar", "\\U000e0001tagchar", "\\U000e0001tagchar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeText(c.in), c.text);
    EXPECT_EQ(EscapeTag(c.in), c.tag);
  }
  // Tags are joined by one space, which stays unambiguous because a space inside a tag is escaped.
  EXPECT_EQ(JoinTags({"a b", "c", "\x1b"}), "a\\x20b c \\x1b");
}

TEST(ToolOutput, WidthsAndPadding) {
  struct Case {
    const char* s;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two CJK characters
      {"e\xcc\x81", 1},                 // e and a combining acute
      {"\xef\xbc\xa1", 2},              // full-width A
      {"\xf0\x9f\x98\x80", 2},          // an emoji
      {"caf\xc3\xa9", 4},               // precomposed é
      {"\xff", 1},                      // an invalid byte
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.s), c.width) << c.s;

  // The character is three bytes but two columns wide, so two spaces fill it up to 4.
  EXPECT_EQ(PadRight("\xe6\x97\xa5", 4), "\xe6\x97\xa5  ");
  EXPECT_EQ(PadLeft("7", 3), "  7");
  // Padding never cuts: text wider than the column comes back whole.
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
  // The ellipsis takes one of the four columns, so three letters remain; text that fits exactly is
  // left alone.
  EXPECT_EQ(TruncateToWidth("abcdef", 4), "abc\xe2\x80\xa6");
  EXPECT_EQ(TruncateToWidth("abcd", 4), "abcd");
  // A wide character that does not fit is left out whole.
  EXPECT_EQ(TruncateToWidth("a\xe6\x97\xa5\xe6\x9c\xac", 3), "a\xe2\x80\xa6");
  // The combining accent has no width and stays with its "e": two columns of text and the ellipsis
  // make 3.
  EXPECT_EQ(TruncateToWidth("ae\xcc\x81xyz", 3), "ae\xcc\x81\xe2\x80\xa6");

  // The last argument lists the columns aligned to the right. Columns are two spaces apart, rows
  // may have fewer cells, and an empty last cell leaves no trailing spaces.
  const std::string table =
      FormatTable({{"1", "\xe6\x97\xa5\xe6\x9c\xac", "x"}, {"12", "ab", ""}, {"3", "abcde"}}, {0});
  EXPECT_EQ(table,
            " 1  \xe6\x97\xa5\xe6\x9c\xac   x\n"
            "12  ab\n"
            " 3  abcde\n");
}

TEST(ToolOutput, ColourDecision) {
  ColorMode m = ColorMode::kAuto;
  EXPECT_TRUE(ParseColorMode("never", m));
  EXPECT_EQ(m, ColorMode::kNever);
  // An unknown word leaves the mode as it was.
  EXPECT_FALSE(ParseColorMode("sometimes", m));
  EXPECT_EQ(m, ColorMode::kNever);

  EXPECT_TRUE(UseColor(ColorMode::kAuto, true, nullptr, "xterm"));
  EXPECT_TRUE(UseColor(ColorMode::kAuto, true, "", "xterm"));  // empty NO_COLOR counts as unset
  EXPECT_FALSE(UseColor(ColorMode::kAuto, false, nullptr, "xterm"));
  EXPECT_FALSE(UseColor(ColorMode::kAuto, true, "1", "xterm"));
  EXPECT_FALSE(UseColor(ColorMode::kAuto, true, nullptr, "dumb"));
  EXPECT_FALSE(UseColor(ColorMode::kNever, true, nullptr, "xterm"));
  // kAlways overrides the missing terminal, yet a non-empty NO_COLOR still wins over it.
  EXPECT_TRUE(UseColor(ColorMode::kAlways, false, nullptr, nullptr));
  EXPECT_FALSE(UseColor(ColorMode::kAlways, false, "1", nullptr));

  EXPECT_EQ(Paint("x", kRed, true), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(Paint("x", kRed, false), "x");
  EXPECT_EQ(TerminalWidth(-1, "132"), 132);
  // Text that is no number, or none at all, gives 0.
  EXPECT_EQ(TerminalWidth(-1, "wide"), 0);
  EXPECT_EQ(TerminalWidth(-1, nullptr), 0);
}

}  // namespace
}  // namespace torvex::app
