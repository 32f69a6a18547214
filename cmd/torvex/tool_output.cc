/*
 * Prepares text for a terminal: it escapes what would not show, measures and pads in columns
 * instead of bytes, lays out tables and adds SGR styles. EscapeText and EscapeTag run the same
 * scan and differ in whether white space is escaped. Decode reports an invalid byte as length 0,
 * and its callers then step over one byte or stop, so broken input cannot hold up a loop. Padding,
 * truncation and tables rest on DisplayWidth, which counts the visible characters of an SGR code
 * as columns, so text has to be measured before it is painted.
 */
#include "tool_output.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "torvex/text.h"

namespace torvex::app {

namespace {

void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes the highest digit first, with leading zeros: 0x1F in 4 digits is 001f. Bits above the
  // given digits are dropped.
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// The code point at s[i] and its length, or a length of 0 for a byte that
// does not start a valid UTF-8 sequence.
size_t Decode(std::string_view s, size_t i, int32_t& cp) {
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // utf8proc gives a negative number for an invalid sequence; that and 0 both become 0 here.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Code points that do not show as themselves. The zero-width joiner and
// non-joiner are format characters too, but they shape the text around them
// (emoji sequences, Persian script) and show nothing unexpected.
bool Hidden(int32_t cp) {
  if (cp == 0x200C || cp == 0x200D) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    // Format characters include the bidirectional overrides, which would change the order in which
    // the text after them shows.
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CS:
      return true;
    default:
      return false;
  }
}

void AppendEscape(std::string& out, int32_t cp) {
  switch (cp) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  const auto u = static_cast<uint32_t>(cp);
  if (u < 0x80) {
    out += "\\x";
    AppendHex(out, u, 2);
  } else if (u <= 0xFFFF) {
    out += "\\u";
    AppendHex(out, u, 4);
  } else {
    out += "\\U";
    AppendHex(out, u, 8);
  }
}

std::string Escape(std::string_view s, bool white_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Visible ASCII needs no decoding. A space is left to the code below, because `white_space`
    // decides whether it stays.
    if (c >= 0x21 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int32_t cp = 0;
    const size_t n = Decode(s, i, cp);
    if (n == 0) {
      out += "\\x";
      AppendHex(out, c, 2);
      ++i;
      continue;
    }
    if (Hidden(cp) || (white_space && WhiteSpaceAt(s, i) != 0)) {
      AppendEscape(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string EscapeText(std::string_view s) { return Escape(s, false); }

// With white space escaped, the spaces that JoinAny puts between tags cannot be taken for part of
// a tag.
std::string EscapeTag(std::string_view s) { return Escape(s, true); }

namespace {

// A template because the two tag lists are different types that share only iteration over items
// readable as string views.
template <class Tags>
std::string JoinAny(const Tags& tags) {
  std::string out;
  for (const std::string_view t : tags) {
    if (!out.empty()) out.push_back(' ');
    out += EscapeTag(t);
  }
  return out;
}

}  // namespace

std::string JoinTags(const std::vector<std::string>& tags) { return JoinAny(tags); }

std::string JoinTags(const TagList& tags) { return JoinAny(tags); }

std::string JoinNumbers(const std::vector<int64_t>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The last number is joined with "and", the others with commas: 3, 5, 8 gives "3, 5 and 8",
    // and a single number stands alone.
    if (i > 0) text += i + 1 == ids.size() ? " and " : ", ";
    text += std::to_string(ids[i]);
  }
  return text;
}

size_t DisplayWidth(std::string_view s) {
  size_t w = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // ASCII control characters take no column.
      w += c >= 0x20 && c != 0x7F ? 1 : 0;
      ++i;
      continue;
    }
    int32_t cp = 0;
    const size_t n = Decode(s, i, cp);
    if (n == 0) {
      // An invalid byte counts as one column.
      ++w;
      ++i;
      continue;
    }
    const int cw = utf8proc_charwidth(cp);
    // Wide East Asian characters count 2 and combining marks 0.
    w += cw > 0 ? static_cast<size_t>(cw) : 0;
    i += n;
  }
  return w;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  const size_t w = DisplayWidth(s);
  // Text that is already wide enough is returned uncut, so it can push later columns to the right.
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string PadLeft(std::string_view s, size_t width) {
  const size_t w = DisplayWidth(s);
  std::string out(w < width ? width - w : 0, ' ');
  out.append(s);
  return out;
}

std::string TruncateToWidth(std::string_view s, size_t width) {
  if (DisplayWidth(s) <= width) return std::string(s);
  if (width == 0) return "";
  // Room for the ellipsis, one column.
  const size_t room = width - 1;
  size_t w = 0, i = 0;
  while (i < s.size()) {
    int32_t cp = 0;
    size_t n = Decode(s, i, cp);
    if (n == 0) n = 1;
    const size_t cw = DisplayWidth(s.substr(i, n));
    // A wide character that would cross the limit is left out whole. Three characters of 2 columns
    // each at width 4 have room for 3, so one is kept and the result is 3 columns wide.
    if (w + cw > room) break;
    w += cw;
    i += n;
  }
  // Marks that combine with the last character kept stay with it.
  while (i < s.size()) {
    int32_t cp = 0;
    const size_t n = Decode(s, i, cp);
    if (n == 0 || DisplayWidth(s.substr(i, n)) != 0) break;
    i += n;
  }
  std::string out(s.substr(0, i));
  out += "\xe2\x80\xa6";
  return out;
}

std::string FormatTable(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<size_t>& right) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // The widths are gathered over all rows before any is written, and rows may differ in length.
    // A column is as wide as its widest cell.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      // `right` holds the indexes of the columns to align right, counted from 0.
      const bool r = std::find(right.begin(), right.end(), c) != right.end();
      line += r ? PadLeft(row[c], widths[c]) : PadRight(row[c], widths[c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out.push_back('\n');
  }
  return out;
}

bool ParseColorMode(std::string_view text, ColorMode& mode) {
  if (text == "auto") {
    mode = ColorMode::kAuto;
  } else if (text == "always") {
    mode = ColorMode::kAlways;
  } else if (text == "never") {
    mode = ColorMode::kNever;
  } else {
    // On an unknown word `mode` keeps the value it had.
    return false;
  }
  return true;
}

bool UseColor(ColorMode mode, bool is_terminal, const char* no_color, const char* term) {
  // A `no_color` that is not empty wins even over kAlways.
  if (no_color != nullptr && *no_color != '\0') return false;
  switch (mode) {
    case ColorMode::kNever:
      return false;
    case ColorMode::kAlways:
      return true;
    case ColorMode::kAuto:
      break;
  }
  // A null `term` does not rule colour out.
  return is_terminal && !(term != nullptr && std::string_view(term) == "dumb");
}

std::string Paint(std::string_view s, std::string_view style, bool on) {
  if (!on) return std::string(s);
  std::string out = "\x1b[";
  out += style;
  out += 'm';
  out += s;
  // The reset ends every style, so text painted inside other painted text also ends the outer
  // style.
  out += "\x1b[0m";
  return out;
}

int TerminalWidth(int fd, const char* columns) {
  struct winsize ws {};
  // The terminal's own answer comes first. A width of 0 counts as unknown and falls through to
  // `columns`, and a final 0 tells the caller that neither gave a width.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (columns != nullptr) {
    char* end = nullptr;
    const long v = std::strtol(columns, &end, 10);
    // The whole text must be a number, so "120x" is refused. A value too large for long is clamped
    // by strtol and then fails the upper limit.
    if (end != columns && *end == '\0' && v > 0 && v < 100000) return static_cast<int>(v);
  }
  return 0;
}

namespace {

// Whether the name of a locale ("de_DE.UTF-8", "en_US.utf8@euro", or just
// "UTF-8", as macOS sets LC_CTYPE) gives UTF-8 as its codeset.
bool NamesUtf8(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
  std::string codeset;
  for (const char c : name.substr(0, name.find('@'))) {
    // Dropping hyphens and case makes "UTF-8" and "utf8" equal. A name without a dot is compared
    // whole.
    if (c != '-') codeset.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return codeset == "utf8";
}

}  // namespace

// Whether the locale of the environment (LC_ALL, LC_CTYPE, LANG) encodes
// characters as UTF-8. A locale the system lacks is judged by its name: the
// terminal shows what the name says. The process's own locale is left as it
// was.
bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // A later setlocale call may overwrite the string returned, so it is copied before the locale
  // changes.
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  } else {
    // These are in their order of precedence: the first one set decides, even if it does not name
    // UTF-8.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* name = std::getenv(var);
      if (name != nullptr && *name != '\0') {
        utf8 = NamesUtf8(name);
        break;
      }
    }
  }
  (void)std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

std::string Quoted(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (char ch : s) {
    // Quotes and backslashes get their backslash before EscapeText runs, so the backslashes it
    // adds are not doubled.
    if (ch == '"' || ch == '\\') raw.push_back('\\');
    raw.push_back(ch);
  }
  return "\"" + EscapeText(raw) + "\"";
}

}  // namespace torvex::app
