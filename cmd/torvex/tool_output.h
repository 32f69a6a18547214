// Text for people: escaping, display width, padding and colour.
//
// Every line the tool shows a person passes what came from a data file or
// the command line through EscapeText (or EscapeTag) first, so that no
// control character reaches the terminal; widths are then measured on the
// escaped text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/timer.h"

namespace torvex::app {

// `s` with every character that would not show as itself written as an
// escape: C0 controls and DEL as "\t", "\n", "\r" or "\x1b", C1 controls,
// format characters (bidirectional overrides among them) and the line and
// paragraph separators as "\u0085", bytes that are not valid UTF-8 as "\xff".
// A backslash is left as it is. Ordinary text, wide characters and
// combining marks pass unchanged.
std::string EscapeText(std::string_view s);
// `s` in double quotes for failure texts: a double quote and a backslash
// after a backslash, and whatever would not show as itself escaped as all
// other output is (EscapeText).
std::string Quoted(std::string_view s);

// EscapeText, and also every white-space character (U+0020 included) as an
// escape, so that a tag shown among others reads as one tag.
std::string EscapeTag(std::string_view s);

// The tags escaped and joined by single spaces.
std::string JoinTags(const std::vector<std::string>& tags);
std::string JoinTags(const TagList& tags);

// Numbers as people read them: "4", "4 and 2", "5, 4 and 2".
std::string JoinNumbers(const std::vector<int64_t>& ids);

// The number of terminal columns `s` takes: wide (East Asian wide and full
// width) characters count two, combining marks and other zero-width
// characters none, and every other character or invalid byte one. Meant for
// escaped text: control characters count none.
size_t DisplayWidth(std::string_view s);

// `s` followed (PadRight) or preceded (PadLeft) by spaces up to `width`
// columns; unchanged when it is as wide already.
std::string PadRight(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width);

// `s` cut to at most `width` columns, ending in "…" when something was cut.
// Never splits a character.
std::string TruncateToWidth(std::string_view s, size_t width);

// The columns of a table, each padded to its widest cell (display width);
// cells of columns listed in `right` are aligned to the right. Rows may be
// shorter than others. Lines end with "\n" and have no trailing spaces.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<size_t>& right = {});

// When colour is used: --color=auto|always|never.
enum class ColorMode { kAuto, kAlways, kNever };

// Reads the value of --color; false when it is none of the three words.
bool ParseColorMode(std::string_view text, ColorMode& mode);

// Whether to colour output that goes to a stream: never when NO_COLOR is set
// to a non-empty value or the mode is kNever; with kAuto only on a terminal
// whose TERM is not "dumb".
bool UseColor(ColorMode mode, bool is_terminal, const char* no_color, const char* term);

// SGR styles.
inline constexpr std::string_view kBold = "1";
inline constexpr std::string_view kDim = "2";
inline constexpr std::string_view kRed = "31";
inline constexpr std::string_view kGreen = "32";
inline constexpr std::string_view kYellow = "33";
inline constexpr std::string_view kCyan = "36";

// `s` between the escape sequences of `style` and a reset when `on`, else
// `s` itself. Display width ignores neither: measure before painting.
std::string Paint(std::string_view s, std::string_view style, bool on);

// Whether the locale of the environment (LC_ALL, LC_CTYPE, LANG) encodes
// characters as UTF-8; a locale the system lacks is judged by its name. The
// process's own locale is left as it was.
bool LocaleIsUtf8();

// The width of the terminal on descriptor `fd`, else the value of COLUMNS
// (`columns`, may be null) when it is a positive number, else 0.
int TerminalWidth(int fd, const char* columns);

}  // namespace torvex::app
