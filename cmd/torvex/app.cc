/*
 * Turns a torvex command line into one run of a command, and holds the help texts, messages and
 * small parsers that the commands share. RunProcess gathers the process's streams, clock and
 * environment in an Env, and Run catches exceptions around RunCommandLine. There the leading
 * options, the command word and its arguments are read, in that order, into one CommandLine;
 * RunRead then loads the settings, builds the Context and calls the command. Parsing, help and
 * spelling advice all draw on the table in Commands(). Results go to the Env's out and messages to
 * its err, and the failures reported here end in exit status 2.
 */
#include "app.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "tool_output.h"
#include "torvex/store_dir.h"
#include "torvex/text.h"

#ifndef TORVEX_VERSION
#error "TORVEX_VERSION must be defined by the build"
#endif

namespace torvex::app {

namespace {

// One paragraph without line feeds, because GeneralHelp passes it through Wrap, which breaks at
// spaces only: a line feed in here would count as part of a word and spoil the widths. The same
// goes for kPeriodHelp and kNumberHelp, while the topic texts below are printed as they stand and
// carry their own line breaks.
constexpr std::string_view kTimeHelp =
    "TIME is a time of day (9:30, 9am, 5:30pm, noon), with a day before or after it (yesterday "
    "9:00, 9:00 mon, 2026-12-04 09:00), ISO 8601 with an offset as export writes it, now, or a "
    "time before now (-15m, -1h30, -2d); \"torvex help time\" lists every form.";

constexpr std::string_view kPeriodHelp =
    "PERIOD is today, yesterday, a weekday (mon), week, last-week, month, last-month, year, "
    "last-year (also with a space: last week), all, YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO with "
    "both ends dates, inclusive, DATE.. (up to today) or ..DATE; \"torvex help period\" says "
    "more.";

// torvex help time: every form of a TIME with an example.
constexpr std::string_view kTimeTopic =
    "usage: torvex ... --at TIME (also --start, --end, --from, --to)\n"
    "\n"
    "A TIME is read in local time (TZ). Its words need no quotes after an option:\n"
    "torvex stop --at yesterday 18:30 is the same as torvex stop --at 'yesterday 18:30'.\n"
    "\n"
    "Forms:\n"
    "  9:30, 09:30, 09:30:15       a time of day, today\n"
    "  9am, 9:30pm, 9:30 pm, 12am  the same with am or pm (12am is midnight, 12pm noon)\n"
    "  noon, midnight              12:00 and 00:00\n"
    "  yesterday 9:00, 9:00 yesterday, today 17:00\n"
    "                              a day before or after the time of day\n"
    "  mon 9:00, 9:00 friday       the latest such weekday at which the time is not in the\n"
    "                              future (mon, monday, tue, tues, ..., sun, sunday)\n"
    "  2026-12-04 09:00, 09:00 2026-12-04, 2026-12-04 09:00:30\n"
    "                              a date and a time of day\n"
    "  2026-12-04T09:00, 2026-12-04T09:00:00\n"
    "                              ISO 8601 in local time\n"
    "  2026-12-04T09:00:00+01:00, 2026-12-04T08:00:00Z\n"
    "                              ISO 8601 with an offset or Z, as export writes it\n"
    "  now                         the instant the command runs\n"
    "  -15m, -2h, -1h30, -1h30m, -90m, -2d, -1d2h\n"
    "                              a time before now: days, hours, minutes\n"
    "\n"
    "A local time that a daylight-saving change skips or makes happen twice is refused;\n"
    "give it with an offset or as a time before now instead. Words are read without\n"
    "regard to case. To give a tag that reads as a time after --at, put -- before it:\n"
    "torvex start --at 9:00 -- friday.\n";

// torvex help config: the keys of the settings file.
constexpr std::string_view kConfigTopic =
    "usage: torvex config (shows the settings in force)\n"
    "\n"
    "torvex reads its settings from $XDG_CONFIG_HOME/torvex/config when XDG_CONFIG_HOME is\n"
    "an absolute path, else from ~/.config/torvex/config; without the file, the defaults\n"
    "hold. torvex-cui reads no settings. An option on the command line wins over the file.\n"
    "\n"
    "The file has lines \"key = value\", comments from # or ; to the end of the line, and\n"
    "[week] and [report] headings, which go before the keys below them. An unknown key, a\n"
    "key given twice or a bad value stops every command but help, naming the file and line.\n"
    "\n"
    "Keys (default):\n"
    "  week.first-day = monday  the first day of the weeks of week and last-week\n"
    "  report.period = week     the PERIOD of torvex report without one\n"
    "  report.by = day,tag      the --by of report; unset, it follows the period's length\n"
    "  round = off              rounding of log, report and export, as --round: 15m up\n"
    "  long-timer = 16h         a change that makes a timer longer than this needs --force\n"
    "  color = auto             as --color: auto, always or never\n"
    "\n"
    "Example:\n"
    "  # ~/.config/torvex/config\n"
    "  round = 15m up\n"
    "  long-timer = 12h\n"
    "  [week]\n"
    "  first-day = sunday\n"
    "  [report]\n"
    "  period = last-week\n"
    "  by = day,tag\n";

// torvex help period.
constexpr std::string_view kPeriodTopic =
    "usage: torvex log|report|export [PERIOD]\n"
    "\n"
    "A PERIOD is a stretch of local days; a timer counts in it when it overlaps it. The\n"
    "default is the current week.\n"
    "\n"
    "Forms:\n"
    "  today, yesterday\n"
    "  mon, monday, ..., sun, sunday   the latest such day, today included\n"
    "  week, last-week                 the week (Monday first, unless the settings say\n"
    "                                  otherwise) of today, and the one before\n"
    "  month, last-month, year, last-year\n"
    "  last week, last month, last year  the same with a space\n"
    "  all                             every timer\n"
    "  2026-12-04, 2026-12, 2026       a day, a month, a year\n"
    "  2026-12-01..2026-12-15          from one date to another, both included\n"
    "  2026-12-01..                    from a date up to today\n"
    "  ..2026-12-15                    every day up to a date\n";

constexpr std::string_view kNumberHelp =
    "N is a timer number: 1 is the newest timer, 2 the one before it, as torvex log shows them; "
    "or @START, the timer's start, which does not move when timers are added: "
    "@2026-12-04T09:00 or \"@2026-12-04 09:00\" (local time, the whole minute), with seconds, "
    "with the offset export shows (@2026-12-04T09:00:00+01:00), or the stamp of its line "
    "(@20261204T080000Z).";

int RunHelp(Context& ctx);

// `text` broken into lines of at most `width` columns, each beginning with
// `indent`; words longer than a line stand alone.
std::string Wrap(std::string_view text, size_t width, std::string_view indent) {
  // `out` collects finished lines and `line` is the one being filled. The indent is put into
  // `line` with its first word, so the width test below counts it too.
  std::string out, line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(pos, end - pos);
    // Steps over the space. After the last word this lies beyond the end of the text, which ends
    // the loop.
    pos = end + 1;
    // Two spaces in a row give an empty word; skipping it makes a run of spaces count as one and
    // drops those at either end.
    if (word.empty()) continue;
    // The 1 is the space that would join the word to the line. With width 10 and a two-space
    // indent, "one two three" gives "  one two" (9 columns); "three" would need 9 + 1 + 5 = 15, so
    // it starts the next line.
    if (!line.empty() && DisplayWidth(line) + 1 + DisplayWidth(word) > width) {
      out += line + "\n";
      line.clear();
    }
    // The first word goes in without a width test, so an overlong word is neither cut nor able to
    // keep the loop from moving on.
    if (line.empty()) {
      line = std::string(indent) + std::string(word);
    } else {
      line += " " + std::string(word);
    }
  }
  // The last line is still pending here. Text without words leaves it empty, and the result is
  // then an empty string, not a lone line feed.
  if (!line.empty()) out += line + "\n";
  return out;
}

// The options whose value is a TIME.
bool IsTimeOption(std::string_view opt) {
  // Expects the bare option name, without "=value". ReadCommandArgs asks this to decide whether
  // the words after the value may belong to it, so a new option that takes a TIME has to be named
  // here for its value to be written without quotes.
  return opt == "--at" || opt == "--start" || opt == "--end" || opt == "--from" || opt == "--to";
}

// Follows the terminal's width up to 100 columns: 72 stays 72, while 160 becomes 100.
size_t HelpWidth(const Context& ctx) { return static_cast<size_t>(std::min(ctx.width(), 100)); }

// Matches the whole name, case included, and gives null when no command has it. The pointer leads
// into the static table of Commands(), so it may be kept for the life of the program.
const Command* Find(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Copies the names into strings because Nearest and DidYouMean take a vector of them. They stay in
// table order, which settles ties between equally close names.
std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const Command& c : Commands()) names.emplace_back(c.name);
  return names;
}

// For words from the command line or the data that are put into a message: they pass through
// EscapeText before the quotes go round them.
std::string Quote(std::string_view s) { return "\"" + EscapeText(s) + "\""; }

// An empty `dir` stands for having no directory at all. Otherwise the source named in brackets is
// found by asking DataDirFromEnv about TORVEX_DIR again, not by looking at the path.
std::string DirText(const Env& env, const std::string& dir) {
  if (dir.empty()) return "none: HOME is not set (set TORVEX_DIR)";
  std::string s = EscapeText(dir);
  s += DataDirFromEnv(env.torvex_dir) ? " (from TORVEX_DIR)" : " ($HOME/.torvex/)";
  return s;
}

// Builds the page from the command's table entry: the usage line, the wrapped summary, then `help`
// taken line by line, then the options that all commands share. Nothing is printed here, so that
// both RunHelp and RunRead can use it.
std::string CommandHelp(const Context& ctx, const Command& c) {
  const size_t width = HelpWidth(ctx);
  std::string s = "usage: torvex " + std::string(c.name);
  if (!c.usage.empty()) s += " " + std::string(c.usage);
  s += "\n\n" + Wrap(c.summary, width, "");
  // Paragraphs are set apart by a blank line; lines that begin with two
  // spaces list options and stay together under a heading.
  bool in_options = false;
  size_t pos = 0;
  while (pos < c.help.size()) {
    size_t end = c.help.find('\n', pos);
    if (end == std::string_view::npos) end = c.help.size();
    const std::string_view line = c.help.substr(pos, end - pos);
    pos = end + 1;
    // Empty lines in the table's text are dropped, and the blank line before a paragraph is put
    // back below. That way one line feed or two between paragraphs look the same.
    if (line.empty()) continue;
    // Continuation lines of an option are indented as well, so they count as option lines. Such
    // lines are copied unwrapped to keep their columns, and the table's text must therefore
    // already be narrow enough.
    const bool option = line.substr(0, 2) == "  ";
    // Only the step from a paragraph, or from the start, into option lines writes the heading. A
    // second block of options after a paragraph would get a heading of its own.
    if (option && !in_options) s += "\nOptions:\n";
    if (!option) s += "\n";
    s += option ? std::string(line) + "\n" : Wrap(line, width, "");
    in_options = option;
  }
  s += "\nOptions of every command:\n";
  s += "  --help          show this help\n";
  s += "  --color=WHEN    colour: auto (on a terminal, unless NO_COLOR is set), always, never\n";
  return s;
}

// The command list is made from Commands(), so a new table entry shows up here without a change.
// The data directory comes from the Context, and DirText also covers the case that there is none,
// since help has to work without HOME.
std::string GeneralHelp(const Context& ctx) {
  const size_t width = HelpWidth(ctx);
  std::string s =
      "usage: torvex [COMMAND] [ARGUMENTS...] [--help] [--color=WHEN]\n"
      "       torvex --version\n\n";
  s += Wrap(
      "Tracks working time in a data directory of month files, the same files torvex-cui "
      "reads and writes. Without a command, torvex shows the status.",
      width, "");
  s += "\nCommands:\n";
  for (const Command& c : Commands()) {
    std::string usage = "  torvex " + std::string(c.name);
    if (!c.usage.empty()) usage += " " + std::string(c.usage);
    s += usage + "\n";
    s += Wrap(c.summary, width, "      ");
  }
  s += "\n" + Wrap(kTimeHelp, width, "");
  s += "\n" + Wrap(kPeriodHelp, width, "");
  s += "\n" + Wrap(kNumberHelp, width, "");
  s += "\nData directory: " + DirText(ctx.env(), ctx.dir()) + "\n";
  s += Wrap(
      "It is TORVEX_DIR when set and not empty, else $HOME/.torvex/; timers are kept in "
      "its data/ folder.",
      width, "");
  s += "\nRun \"torvex help COMMAND\" or \"torvex COMMAND --help\" for more on one command.\n";
  return s;
}

// Handles the help command, with no argument, a topic or a command name. It is itself an entry of
// Commands(), and RunRead compares a command's function with this one to know that neither
// settings nor a data directory are needed.
int RunHelp(Context& ctx) {
  if (ctx.args.size() > 1) return UsageError(ctx, "help", "help takes at most one command");
  if (ctx.args.empty()) {
    ctx.Print(GeneralHelp(ctx));
    return 0;
  }
  // Topics are looked up before commands. "time" and "period" are not in the command table, so
  // Find would refuse them.
  if (ctx.args[0] == "time" || ctx.args[0] == "period") {
    ctx.Print(ctx.args[0] == "time" ? kTimeTopic : kPeriodTopic);
    return 0;
  }
  // "config" is both a topic and a command, and the topic wins here: "torvex help config" lists
  // the keys of the settings file, while "torvex config --help" goes through RunRead and shows the
  // command's own page.
  if (ctx.args[0] == "config") {
    ctx.Print(kConfigTopic);
    return 0;
  }
  const Command* c = Find(ctx.args[0]);
  if (c == nullptr) {
    std::string advice;
    if (auto near = Nearest(ctx.args[0], CommandNames())) {
      advice = "Did you mean \"" + *near + "\"? ";
    }
    advice += "Run \"torvex help\" for the list of commands.";
    return ctx.Fail("there is no command " + Quote(ctx.args[0]), advice);
  }
  ctx.Print(CommandHelp(ctx, *c));
  return 0;
}

// Fills a table in which d[i][j] is the cost of turning the first i bytes of `a` into the first j
// bytes of `b`; the answer is the last cell. It compares bytes, so a character of several bytes
// can cost more than one.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: insertions, deletions, substitutions and swaps
  // of neighbours each cost one.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // The borders: i bytes become nothing by i deletions, and nothing becomes j bytes by j
  // insertions. Every other cell is worked out from cells above and to the left, so these have to
  // be filled first.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap looks two cells back, hence the test that i and j are above 1. For "sotp" and
      // "stop", at i = 3 and j = 3 the pairs "ot" and "to" cross, so the cost is d[1][1] + 1 = 1,
      // where two substitutions would make 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

// The search goes on after a match, so the last one given wins: with --at 9:00 --at 10:00 the
// result is 10:00. Null means the option was not given, which is different from an empty value.
// The pointer leads into `options` and holds only while that vector is left unchanged.
const std::string* Context::Option(std::string_view name) const {
  const std::string* v = nullptr;
  for (const auto& [n, value] : options) {
    if (n == name) v = &value;
  }
  return v;
}

bool Context::Flag(std::string_view name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

// The values of an option that may be repeated, such as --tag, in the order given; where a single
// value is wanted, Option picks the last of them. Empty when the option was not given.
std::vector<std::string> Context::Options(std::string_view name) const {
  std::vector<std::string> v;
  for (const auto& [n, value] : options) {
    if (n == name) v.push_back(value);
  }
  return v;
}

// Does not report a failed write. RunRead looks at the status of the last flush once the command
// has returned, so a command can print without checking.
void Context::Print(std::string_view text) const { env_.out->Write(text); }

// Writes one message to standard error and flushes it at once. `line` may itself hold line feeds,
// as the advice of UsageError does; the last one is added here.
void Context::Say(std::string_view line) const {
  // What was printed before comes first, also when both go to one terminal.
  (void)env_.out->Flush();
  env_.err->Write(line);
  env_.err->Write("\n");
  (void)env_.err->Flush();
}

// Remembers the texts already shown, and the insert tells whether this one is new. The same
// warning thus appears once per Context, however often a command comes upon it.
void Context::Warn(const std::string& text) {
  if (!warned_.insert(text).second) return;
  Say(Paint("torvex: warning:", kYellow, color_err_) + " " + text);
}

// Prints the message, and the advice below it unless that is empty, then returns the exit status
// 2, so that a caller can report and leave in one statement: return ctx.Fail(...). It does not end
// the process. `what` is shown as given, so the caller has to quote or escape foreign text in it.
int Context::Fail(std::string_view what, std::string_view advice) const {
  Say(Paint("torvex:", kRed, color_err_) + " " + std::string(what));
  if (!advice.empty()) Say(advice);
  return 2;
}

// The form without a hint; the empty one passed on makes the other overload start its advice with
// the usage line.
int UsageError(const Context& ctx, std::string_view name, std::string_view what) {
  return UsageError(ctx, name, what, {});
}

// Fails with advice in up to three parts: the hint on a line of its own, the command's usage line
// from the table, and where to read more. The hint may come straight from DidYouMean, whose text
// ends in a space, so trailing spaces are cut before the line feed is added.
int UsageError(const Context& ctx, std::string_view name, std::string_view what,
               std::string_view hint) {
  // Null when `name` is not in the table; the usage line then has the name alone.
  const Command* c = Find(name);
  while (!hint.empty() && hint.back() == ' ') hint.remove_suffix(1);
  std::string advice = hint.empty() ? "" : std::string(hint) + "\n";
  advice += "usage: torvex " + std::string(name);
  if (c != nullptr && !c->usage.empty()) advice += " " + std::string(c->usage);
  advice += "\nRun \"torvex help " + std::string(name) + "\" for more.";
  return ctx.Fail(what, advice);
}

// Looks first for a word that `word` is the beginning of, then for the one with the smallest edit
// distance. Gives nothing when no word is close enough, so callers can leave the suggestion out.
std::optional<std::string> Nearest(std::string_view word, const std::vector<std::string>& words) {
  // A beginning that only one word has wins over a closer typo: "stat" for
  // "status" (not "start", one letter away), "del" for "delete".
  std::optional<std::string> prefixed;
  bool several = false;
  for (const std::string& w : words) {
    // Needs two bytes at least, because a single letter says too little, and a longer `w`, so that
    // an equal word does not count as a completion.
    if (word.size() >= 2 && w.size() > word.size() && w.compare(0, word.size(), word) == 0) {
      several = several || prefixed.has_value();
      prefixed = w;
    }
  }
  // With several completions none is preferred and the distances decide. "st" begins status, start
  // and stop, and none of the commands is within one edit of it, so it gets no suggestion.
  if (prefixed && !several) return prefixed;
  std::optional<std::string> best;
  size_t best_d = 0;
  // Short words allow one edit, longer ones two. In a word of three or four letters, two edits
  // would already make many unrelated words look close.
  const size_t limit = word.size() <= 4 ? 1 : 2;
  for (const std::string& w : words) {
    const size_t d = EditDistance(word, w);
    // The strict comparison keeps the earlier word when two are equally close, so the order of
    // `words` matters.
    if (d <= limit && (!best || d < best_d)) {
      best = w;
      best_d = d;
    }
  }
  return best;
}

// Ends in a space so that a further sentence can follow directly, and is empty without a near
// word, so it can be joined to other advice without a test. ReadLeadingOptions also uses the empty
// result as the sign to try another list.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& words) {
  auto near = Nearest(word, words);
  return near ? "Did you mean \"" + EscapeText(*near) + "\"? " : "";
}

// Accepts 1 up to `timers`, the number of timers there are. Anything other than digits and a
// number out of range get different messages, the second one saying which numbers exist.
Result<int64_t> ParseNumber(std::string_view arg, size_t timers) {
  const std::string where =
      timers == 0 ? "there are no timers yet"
                  : "1 is the newest timer" +
                        (timers == 1 ? std::string(" and the only one")
                                     : " and " + std::to_string(timers) + " the oldest");
  // Starts out false for an empty argument, which the loop over its characters would otherwise let
  // pass. A sign is not a digit, so "-1" and "+1" are refused as well.
  bool digits = !arg.empty();
  for (char c : arg) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    return Status::Error("timer number " + Quote(arg) +
                         ": expected a whole number such as 1 for the newest timer (see "
                         "torvex log)");
  }
  // Leading zeros are dropped before the length is judged: "007" becomes "7". For "000" the search
  // finds nothing, the minimum turns that into the size 3, and an empty text is left, which stands
  // for zero.
  const size_t first = std::min(arg.find_first_not_of('0'), arg.size());
  const std::string_view significant = arg.substr(first);
  // The order of these tests matters. At most 18 digits always fit into 64 bits, and stoll throws
  // on an empty text, so both are ruled out before it is called. Zero and numbers above `timers`
  // end in the same message.
  if (significant.size() > 18 || significant.empty() ||
      std::stoll(std::string(significant)) > static_cast<int64_t>(timers)) {
    return Status::Error("there is no timer " + EscapeText(arg) + ": " + where);
  }
  return static_cast<int64_t>(std::stoll(std::string(significant)));
}

// Joins the arguments with single spaces, so that last week without quotes reads the same as "last
// week" given as one argument. The fallback applies only when there are no arguments at all.
std::string PeriodText(const Context& ctx, std::string_view fallback) {
  if (ctx.args.empty()) return std::string(fallback);
  std::string text = ctx.args[0];
  for (size_t i = 1; i < ctx.args.size(); ++i) text += " " + ctx.args[i];
  return text;
}

// An option on the command line wins over the setting. Its value may already hold a direction,
// since ReadCommandArgs joins "15m" and "up" into "15m up". A bad value is reported with the
// option's name in front.
Result<Rounding> RoundingOf(const Context& ctx) {
  const std::string* given = ctx.Option("--round");
  if (given == nullptr) return ctx.settings.rounding;
  auto r = ParseRounding(*given);
  if (!r.ok()) return Status::Error("--round: " + r.status().text());
  return r;
}

// Empty when rounding is off, so that a caller can leave the note out.
std::string RoundingNote(const Rounding& r) {
  if (!r.on()) return "";
  return "each timer's time rounded to " + RoundingText(r);
}

// Reports a PERIOD that could not be read and returns the exit status. The text typed is
// normalised before it is compared with the known period words, so that the suggestion does not
// hang on how it was written.
int PeriodError(const Context& ctx, std::string_view name, const Status& failure) {
  return UsageError(ctx, name, failure.text(),
                    DidYouMean(NormalPeriodText(PeriodText(ctx)), PeriodWordList()));
}

// For the tags given as a filter in `only`. A tag that no timer has, but that exists in another
// case, draws a warning naming those that do exist; a tag with no such relative is passed over in
// silence. Nothing is changed in the filter or the store.
void SayTagCase(Context& ctx, const Torvex& store, const std::vector<std::string>& only) {
  // Folds the ASCII letters only and leaves all other bytes alone, so names that differ in the
  // case of an accented letter are not taken as alike.
  auto lower = [](std::string_view s) {
    std::string l(s);
    for (char& c : l) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return l;
  };
  for (const std::string& tag : only) {
    // A tag that exists exactly as given needs no warning, even when others differ from it only in
    // case.
    if (std::find(store.Tags().begin(), store.Tags().end(), tag) != store.Tags().end()) continue;
    const std::string want = lower(tag);
    std::vector<std::string> near;
    for (const std::string& t : store.Tags()) {
      if (lower(t) == want) near.push_back(Quote(t));
    }
    if (near.empty()) continue;
    std::string text = "no timer has tag " + Quote(tag) + "; tags differ in case, and " +
                       (near.size() == 1 ? "there is tag " : "there are tags ");
    for (size_t i = 0; i < near.size(); ++i) {
      // Puts "and" before the last name and commas before the ones between: three names read "a",
      // "b" and "c", two read "a" and "b".
      if (i > 0) text += i + 1 == near.size() ? " and " : ", ";
      text += near[i];
    }
    ctx.Warn(text);
  }
}

// Tells whether a tag would come back unchanged when its data line is read again; the error says
// why not. It is to be asked before anything is written. The empty tag is ruled out first, which
// the calls of front() and back() at the end rely on.
Status CheckTag(std::string_view tag) {
  const std::string shown = Quote(tag);
  if (tag.empty()) {
    return Status::Error("the empty tag cannot be kept: it would read back as no tag");
  }
  // Only a lone # is refused; a tag such as "#12" passes.
  if (tag == "#") {
    return Status::Error("tag \"#\" cannot be kept: # marks where the tags begin in a data line");
  }
  for (size_t i = 0; i < tag.size(); ++i) {
    // The result is the length in bytes of the white space at i, or 0 when there is none. White
    // space of more than one byte ends up in the default branch, which cuts out all n bytes and
    // shows them escaped, since they would be invisible in the message.
    if (const size_t n = WhiteSpaceAt(tag, i); n != 0) {
      std::string what;
      switch (tag[i]) {
        case ' ':
          what = "a space";
          break;
        case '\t':
          what = "a tab";
          break;
        case '\n':
          what = "a line feed";
          break;
        default:
          what = "white space (" + EscapeTag(tag.substr(i, n)) + ")";
      }
      std::string text = "tag " + shown;
      text += " holds " + what;
      text += ": it would read back as more than one tag; join the words with - or _";
      return Status::Error(text);
    }
  }
  // Double quotes inside a tag are let through; it is only the first and last character that
  // count.
  if (tag.front() == '"' || tag.back() == '"') {
    return Status::Error("tag " + shown +
                         " begins or ends with a double quote, which reading drops; leave the "
                         "quotes out");
  }
  return Status::Ok();
}

// The table behind parsing, help and suggestions, built on the first call and kept, so references
// and pointers into it stay good. An entry gives the name, usage, summary, help text, options that
// take a value, function, and flags without a value; the flags may be left off. ReadCommandArgs
// refuses an option that is in neither list, whatever the help text says. In the help text, lines
// starting with two spaces are options and the others are paragraphs to be wrapped. The order is
// that of the general help.
const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"status",
       "[--format FORMAT|json] [--no-wait]",
       "The running timer (number, tags, local start, elapsed), or that none runs and when the "
       "last one ended; today's total.",
       "  --format FORMAT  one line for a shell prompt, tmux or a status bar: FORMAT with\n"
       "                   {tags}, {start}, {elapsed}, {today}, {week} and {number}\n"
       "                   filled in ({{ and }} for braces), printed only while a timer\n"
       "                   runs; json: {\"text\", \"tooltip\", \"class\"} for waybar,\n"
       "                   i3status or polybar, class running or stopped\n"
       "  --no-wait        while another command holds the lock, read without\n"
       "                   waiting for it\n\n"
       "\"torvex\" alone does the same. The data directory in use is named too. While another "
       "command holds the lock of the data directory, it waits up to a second, then says which "
       "command that is and waits on.\n"
       "With --format, the exit status is 0 while a timer runs and 1 when none does, and "
       "nothing else is printed. It never waits for the lock, and reads only the newest data "
       "files, so that its cost does not grow with the history.",
       {"--format"},
       RunStatus,
       {"--no-wait"}},
      {"start",
       "[TAG...] [--at TIME] [--force]",
       "Stops the running timer (at the same instant), starts a new one with the tags, says "
       "both. Creates the data directory (and data/) on first use, mode 0700. --at refuses an "
       "instant in the future or before the newest timer's start. When timer 1 runs with these "
       "very tags, it says so and changes nothing.",
       std::string_view("  --at TIME   start at TIME instead of now\n"
                        "  --force     start a new timer also when timer 1 runs with these "
                        "tags\n\n"
                        "TIME is 9:30, 9am, yesterday 18:30, mon 9:00, 2026-12-04 09:00, "
                        "2026-12-04T09:00:00+01:00, now, -15m, -1h30 or -2d, in local time; see "
                        "torvex help time.\n"
                        "A TAG is one argument, taken whole. Tags that could not be read back "
                        "whole are refused before anything is written: white space of any kind, "
                        "the empty tag, #, a tag that begins or ends with a double quote. Put -- "
                        "before a tag that begins with -."),
       {"--at"},
       RunStart,
       {"--force"}},
      {"stop",
       "[--at TIME] [--force]",
       "Stops the running timer and says its duration; says so when none runs.",
       "  --at TIME   stop at TIME instead of now; not before the timer's start, not in the "
       "future; a time of day without a day is the latest such time after the start that "
       "is not in the future\n"
       "  --force     stop it although it would be longer than 16 hours (the long-timer "
       "setting)\n\n"
       "TIME is 9:30, 9am, yesterday 18:30, mon 9:00, 2026-12-04 09:00, "
       "2026-12-04T09:00:00+01:00, now, -15m, -1h30 or -2d, in local time; see torvex help time.\n"
       "A timer that would be longer than 16 hours is most often one left running: it is not "
       "stopped without --force, and the message says how long it would be.",
       {"--at"},
       RunStop,
       {"--force"}},
      {"add",
       "FROM..TO [TAG...] | --from TIME --to TIME [TAG...] [--allow-overlap]",
       "Adds a finished timer from FROM to TO with the tags, at its place in time: its line goes "
       "into the month file of its start, in order among the lines there.",
       "  --from TIME       the start, instead of FROM..TO\n"
       "  --to TIME         the end\n"
       "  --allow-overlap   add it although it overlaps another timer\n\n"
       "FROM and TO are TIMEs (see torvex help time): torvex add yesterday 9:00..10:30 call. A "
       "TO without a day is on the day of FROM. It refuses, changing nothing, an end that is "
       "not after the start, an end in the future, and an overlap with another timer (a "
       "running one up to now), naming it. The timers older than it move up one number, which "
       "it says. A file it inserts into is kept in data-backups/ first.",
       {"--from", "--to"},
       RunAdd,
       {"--allow-overlap"}},
      {"continue",
       "[N | @START | TAG...]",
       "Starts a new timer with the tags of timer N (default 1), or of the newest timer that has "
       "all the TAGs.",
       "The running timer is stopped first, as by torvex start; when the timer to be continued "
       "is timer 1 and still runs, nothing changes. N is a timer number: 1 is the newest timer; "
       "or @START, its start (see torvex help). An argument of digits only is read as a number; "
       "tags are matched exactly, case included.",
       {},
       RunContinue},
      {"tag",
       "N TAG...",
       "Adds the tags to timer N, as torvex-cui tag does, then shows the timer's new line; says "
       "when nothing changed.",
       "N is a timer number: 1 is the newest timer, as torvex log shows them; or @START, its "
       "start as log shows it (see torvex help).\n"
       "A TAG is one argument, taken whole. Tags that could not be read back whole are refused "
       "before anything is written: white space of any kind, the empty tag, #, a tag that begins "
       "or ends with a double quote. Put -- before a tag that begins with -.",
       {},
       RunTag},
      {"untag",
       "N TAG...",
       "Removes the tags from timer N, as torvex-cui untag does, then shows the timer's new "
       "line; says when nothing changed.",
       "N is a timer number: 1 is the newest timer, as torvex log shows them; or @START, its "
       "start (see torvex help). Any tag can be "
       "removed, also one that torvex would refuse to add.",
       {},
       RunUntag},
      {"log",
       "[PERIOD] [--tag TAG] [--round STEP [up|down|nearest]] [--no-wait]",
       "The timers in PERIOD (default: the current week), oldest first: number, local date, "
       "start and end, duration, tags; a total.",
       "  --tag TAG   only the timers with TAG; given more than once, the timers with any of "
       "them\n"
       "  --round STEP [up|down|nearest]\n"
       "              round each timer's time in the period to STEP (15m, 1h), to the nearest "
       "by default; off rounds nothing. The data is never rounded.\n"
       "  --no-wait   while another command holds the lock, read without waiting for it\n\n"
       "PERIOD is today, yesterday, a weekday (mon), week, last-week, month, last-month, year, "
       "last-year (also last week), all, YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO with both ends "
       "dates, inclusive, DATE.. or ..DATE; see torvex help period. A timer is listed in a period "
       "when it overlaps it, and only its part inside "
       "the period counts, in its time (marked *) and in the total; a running one counts up to "
       "now, one that ends before it starts as nothing. The total is the exact time, as in "
       "torvex report; the rows are in whole minutes that add up to it. On a "
       "terminal, tags that do not fit its width are "
       "cut, ending in \u2026; in a pipe they are shown whole.",
       {"--tag", "--round"},
       RunLog,
       {"--no-wait"}},
      {"edit",
       "N [--start TIME] [--end TIME] [--force]",
       "Changes a timer's start or end; refuses an end before the start, and a start or an end "
       "that lies in the future; says when nothing changed.",
       "  --start TIME   the new start; HH:MM is on the timer's own day\n"
       "  --end TIME     the new end, HH:MM the first such time after the start; on a running "
       "timer, stops it then\n"
       "  --force        make the change although the timer would be longer than 16 hours (the "
       "long-timer setting)\n\n"
       "N is a timer number: 1 is the newest timer; or @START, its start, as in torvex edit "
       "@2026-12-04T09:00 --end 11:00. The file's previous content is kept in "
       "data-backups/.\n"
       "TIME is 9:30, 9am, yesterday 18:30, mon 9:00, 2026-12-04 09:00, "
       "2026-12-04T09:00:00+01:00, now, -15m, -1h30 or -2d, in local time; see torvex help time. "
       "A time of day without a day is taken on the local day of the timer, not today.\n"
       "A change that would make the timer longer than 16 hours is refused without --force, "
       "saying how long it would be.",
       {"--start", "--end"},
       RunEdit,
       {"--force"}},
      {"delete",
       "N",
       "Removes timer N's line and shows it, and where its file's backup is.",
       "N is a timer number: 1 is the newest timer; or @START, its start (see torvex help). The "
       "timers older than it move down by one "
       "number.",
       {},
       RunDelete},
      {"check",
       "[--no-wait]",
       "Reads the whole directory and reports what makes data unsafe or numbers surprising: "
       "unreadable files, malformed lines (file, line number, the text), files after the month "
       "files in name order, timers after the current month, more than one running timer, ends "
       "before starts, overlapping timers, conflict copies of file-sync tools (each with its "
       "month file), and what reading skips or takes otherwise than it "
       "looks. Exit 1 when it found any, 0 when none.",
       "  --no-wait   while another command holds the lock, read without waiting for it\n\n"
       "Also reported, each with its file, line, text and what to do: lines that look like "
       "timers but are not read (a misspelled inc, a byte-order mark before the first line), "
       "lines read otherwise than they look (words after the stamps without \" # \", a quoted "
       "tag with a space), timers out of order in their file or in another month's file, timers "
       "longer than 16 hours or starting in the future, files whose lines end in CR alone, lines "
       "with a line break inside (VT, FF, U+0085, U+2028, U+2029, a CR), and month files named "
       "for a later month.",
       {},
       RunCheck,
       {"--no-wait"}},
      {"report",
       "[PERIOD] [--by KEYS] [--tag TAG...] [--format table|csv|json|html] [--round STEP] "
       "[--no-wait]",
       "How much time went where in PERIOD (default: the current week), grouped by day, week, "
       "month and tag: a table with bars, CSV or JSON, or a page for the browser.",
       "  --by KEYS        a comma-separated list of day, week (ISO, 2026-W52),\n"
       "                   month (2026-12) and tag, in the order given; default\n"
       "                   day,tag for a week or shorter, week,tag for a month,\n"
       "                   month,tag for longer periods\n"
       "  --tag TAG        only the timers with TAG; given more than once, with any\n"
       "                   of them\n"
       "  --format FORMAT  table (the default), csv, json or html\n"
       "  --round STEP [up|down|nearest]\n"
       "                   round each timer's time in the period to STEP (15m,\n"
       "                   1h), nearest by default, before it is counted; the\n"
       "                   header says so; off rounds nothing\n"
       "  --no-wait        while another command holds the lock, read without\n"
       "                   waiting for it\n\n"
       "Time is real elapsed time, cut at the ends of the period and at local midnight, so a "
       "day of a daylight-saving change has its 23 or 25 hours. A running timer counts up to "
       "now, and the report says so. A timer counts fully under each of its tags, one without "
       "tags under (untagged); totals count each timer once. CSV has a column per key and "
       "seconds, the tag empty for untagged; JSON an array of objects with the same fields, "
       "the tag null for untagged.\n"
       "html: one page that needs nothing from elsewhere (torvex report --format html > "
       "week.html): the period and its total, a calendar of each week with each timer a block "
       "from its start to its end (its times and tags in a tooltip), the totals per tag as bars, "
       "and the table by day and tag. Each tag has a colour made from its text; the page "
       "follows the reader's light or dark setting and prints on A4. It takes no --by.\n"
       "PERIOD is today, yesterday, a weekday, week, last-week, month, last-month, year, "
       "last-year (also last week), all, YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO, DATE.. or "
       "..DATE; see torvex help period.",
       {"--by", "--tag", "--format", "--round"},
       RunReport,
       {"--no-wait"}},
      {"timeline",
       "[PERIOD] [--tag TAG...] [--hours A-B]",
       "Each day of PERIOD (default: the current week) as a row of hours with its timers drawn "
       "where they lie, and the day's total.",
       "  --tag TAG        only the timers with TAG; given more than once, with any\n"
       "                   of them\n"
       "  --hours A-B      the hours across, such as 8-18 or 0-24; by default those\n"
       "                   that hold the timers, at least 8\n\n"
       "Eighths of a cell show where a timer starts and ends, so a gap of ten minutes shows. "
       "Each timer takes the character (and on a terminal, the colour) of its first tag; a legend "
       "under the chart names them. A running timer is drawn up to now and marked. A row is real "
       "time from the start of its day, so a day of a daylight-saving change has its 23 or 25 "
       "hours. The chart fits 80 columns and takes a wider terminal's width; it is drawn in ASCII "
       "when the locale is not UTF-8.\n"
       "PERIOD is today, yesterday, a weekday, week, last-week, month, last-month, year, "
       "last-year (also last week), all, YYYY-MM-DD, YYYY-MM, YYYY, FROM..TO, DATE.. or "
       "..DATE; see torvex help period.",
       {"--tag", "--hours"},
       RunTimeline},
      {"export",
       "[PERIOD] [--tag TAG...] --format csv|json|ics|timeclock [--round STEP] [--no-wait]",
       "The timers that overlap PERIOD (default: the current week), whole, for spreadsheets "
       "(csv), programs (json), calendars (ics) and ledger or hledger (timeclock).",
       "  --tag TAG        only the timers with TAG; given more than once, with any\n"
       "                   of them\n"
       "  --format FORMAT  csv, json, ics or timeclock\n"
       "  --round STEP [up|down|nearest]\n"
       "                   round the seconds of csv and json to STEP (15m, 1h),\n"
       "                   nearest by default; starts and ends stay as they are\n"
       "  --no-wait        while another command holds the lock, read without\n"
       "                   waiting for it\n\n"
       "csv: header id,start,end,seconds,running,tags; start and end in local ISO 8601 with the "
       "offset, the end empty while running, tags separated by spaces.\n"
       "json: an array of {id, start, end, seconds, running, tags}, end null while running.\n"
       "ics: an iCalendar file with an event for each finished timer, its tags as the summary.\n"
       "timeclock: for each timer an i line at its start, with its tags joined by : as the "
       "account (untagged without tags) and separated by spaces as the description, and an o "
       "line at its end (none while it runs), in local time.\n"
       "A running timer's seconds count up to now.",
       {"--tag", "--format", "--round"},
       RunExport,
       {"--no-wait"}},
      {"merge-file",
       "BASE OURS THEIRS",
       "Merges two versions of a month file against the one both came from, timer by timer, "
       "and writes the result over OURS; the decisions it made go to standard error.",
       "A timer is known by its start. One side's changes win; changes on both sides are "
       "combined: the earlier of two new ends is kept, the tags both sides added or "
       "removed are added or removed, a timer deleted on one side and changed on the other is "
       "kept as changed. When more than one timer runs afterwards, each older one is ended at "
       "the start of the next. Exit 0 when merged, 2 when a file could not be read or holds a "
       "line that does not read (OURS is then left as it was). It is made to be git's merge "
       "driver of month files (see the README).",
       {},
       RunMergeFile},
      {"import",
       "FORMAT FILE [--dry-run]",
       "Adds the timers of FILE to the month files, merged with those there: a timer already "
       "there (same start) is not added again. FORMAT is watson, timeclock, csv or json.",
       "  --dry-run   show what would change, and change nothing\n\n"
       "watson: Watson's frames file (a JSON array of [start, stop, project, id, tags, "
       "updated_at]); the project and the tags become tags.\n"
       "timeclock: the i and o lines of ledger and hledger, in local time; the parts of the "
       "account between colons and the words of the description become tags (the account "
       "untagged alone, as torvex export writes it, gives none).\n"
       "csv, json: what torvex export writes.\n"
       "White space inside a tag becomes _. Each timer goes to the month file of the local month "
       "of its start; a file that changes is backed up in data-backups/ first. Merging is that "
       "of torvex merge-file without a base: of a timer there and one imported with one start, "
       "the earlier end is kept and the tags of both.",
       {},
       RunImport,
       {"--dry-run"}},
      {"resolve",
       "",
       "Folds each conflict copy that a file-sync tool (Syncthing, Dropbox, Nextcloud, ownCloud) "
       "left in data/ into its month file, timer by timer, and removes the copy; says what it "
       "decided.",
       "The two versions are merged as torvex merge-file merges them without a base: a timer of "
       "either is kept, of one start in both the tags of both and the earlier end. Both "
       "versions are copied to data-backups/ first. torvex check names the copies.",
       {},
       RunResolve},
      {"sync",
       "[--init [REMOTE]]",
       "Syncs the month files with a git remote: commits what changed here, fetches, merges "
       "timer by timer, writes the result, pushes; says what came in and went out.",
       "  --init   make the data directory a git repository of data/'s month files (never "
       "data-backups/ or anything else), with torvex merge-file as the merge of month files, "
       "and REMOTE (any remote git takes: a bare repository on a stick, a server over ssh) as "
       "the one to sync with\n\n"
       "The store's lock is held throughout, so no other command changes the files meanwhile. "
       "When the remote moved while this sync ran, it merges again and pushes again. The merge "
       "is that of torvex merge-file; its decisions are shown. Exit 2 when the remote cannot be "
       "reached, refuses the push, or holds a month file with a line that does not read: the "
       "month files here are then as they were (or hold the merge, when only the push failed). "
       "git runs without the system's and the user's git configuration and without hooks.",
       {},
       RunSync,
       {"--init"}},
      {"config",
       "",
       "Shows the settings in force and where each comes from: the settings file or the "
       "default.",
       "The settings file is $XDG_CONFIG_HOME/torvex/config, else ~/.config/torvex/config; "
       "\"torvex help config\" lists its keys. An option on the command line wins over it.",
       {},
       RunConfig},
      {"undo",
       "[--list]",
       "Takes back the newest change torvex made that is not undone yet: again for the one "
       "before it, and so on.",
       "  --list   show the changes recorded, newest first, with their lines before and after\n\n"
       "Every change of start, stop, continue, tag, untag, edit, delete and the other commands "
       "that change timers is recorded in the undo journal (undo-journal, beside data/) before "
       "it is made: which file, the lines before and after. Undo puts the lines back, so undoing "
       "a start that stopped a running timer lets that one run again. It refuses, changing "
       "nothing, when a line it would put back has changed since (torvex-cui, an editor or a "
       "sync keep no journal), and says so when a file changed after the newest change it "
       "knows of.",
       {},
       RunUndo,
       {"--list"}},
      {"help",
       "[COMMAND|time|period|config]",
       "Shows how to use torvex, one of its commands, the forms of a TIME or a PERIOD, or the "
       "keys of the settings file.",
       "",
       {},
       RunHelp},
  };
  return kCommands;
}

namespace {

// Declared ahead because Run calls it, while the types and helpers it is built from follow further
// down.
int RunCommandLine(const std::vector<std::string>& args, const Env& env);

}  // namespace

// The one place here that touches the process itself: descriptors 1 and 2, the environment and the
// terminal. All else works from the Env, so Run can be given other streams or another clock. The
// clock and outputs are locals that the Env points to, and they outlive the call of Run.
int RunProcess(int argc, char** argv, FileSystem& fs) {
  SystemClock clock;
  FdOutput out(1);
  FdOutput err(2);
  // Leaves out the program name. With argc 0 there is none to skip, and the list is simply empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The values are matched to the members by position, and several neighbours have the same type,
  // so a swapped pair would still compile. A variable that is not set comes in as a null pointer,
  // which has to be told apart from an empty one.
  Env env{&fs,
          &clock,
          &out,
          &err,
          std::getenv("TORVEX_DIR"),
          std::getenv("HOME"),
          std::getenv("NO_COLOR"),
          std::getenv("TERM"),
          isatty(1) == 1,
          isatty(2) == 1,
          TerminalWidth(1, std::getenv("COLUMNS"))};
  // Set by name, since the braces above give it no value.
  env.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
  return Run(args, env);
}

// Turns a standard exception from anywhere below into a message and exit status 2, the same status
// that Fail returns. Without an exception the status is whatever RunCommandLine gives.
int Run(const std::vector<std::string>& args, const Env& env) {
  // Nothing ends in an abort: the lock and every file are let go on the way
  // out, and a writing command has either written its change whole or not
  // at all (every write goes through a new file and a rename).
  try {
    return RunCommandLine(args, env);
  } catch (const std::bad_alloc&) {
    // The message is a plain literal, so no string has to be built at a moment when memory has run
    // out. This handler has to stand before the one for std::exception, from which bad_alloc
    // derives.
    env.err->Write(
        "torvex: out of memory. Free some memory (or raise the limit set with ulimit) and try "
        "again; \"torvex check\" tells whether the data files are sound.\n");
  } catch (const std::exception& e) {
    env.err->Write("torvex: " + std::string(e.what()) + "\n");
  }
  (void)env.err->Flush();
  return 2;
}

namespace {

// The data directory: TORVEX_DIR when set and not empty, else
// $HOME/.torvex; empty without either.
std::string DataDir(const Env& env) {
  // Trailing slashes are cut so the path has none doubled: "/home/me//" gives "/home/me/.torvex".
  // The root is kept as "/" by the size test and then replaced by nothing, giving "/.torvex"
  // rather than "//.torvex". Without a home the second argument is empty, so that no path relative
  // to the current directory arises.
  std::string home = env.home != nullptr ? env.home : "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return FindDataDir(env.torvex_dir, home.empty() ? "" : (home == "/" ? "" : home) + "/.torvex");
}

// A command line as read, up to running the command.
struct CommandLine {
  // Held by reference: a CommandLine must not outlive the Env that was passed to Run.
  const Env& env;
  // Settled before any option is read, because the contexts made by Early need it too. Empty when
  // there is no directory, which RunRead turns into a failure only for commands that need one.
  std::string dir;
  // Auto until an option sets it; without one, RunRead puts the value from the settings here.
  ColorMode color = ColorMode::kAuto;
  bool color_given = false;  // --color was given, which wins over the settings
  // Set by --help or -h before or after the command word. RunRead then prints the command's page
  // in place of running it.
  bool want_help = false;
  // Null until ReadCommandWord has found the command. ReadCommandArgs, UnknownOption and RunRead
  // use it without a test, so they may only be called after that.
  const Command* command = nullptr;
  std::vector<std::string> positional = {};
  // Name and value pairs in the order given, repeats included; Context::Option and
  // Context::Options rely on that order.
  std::vector<std::pair<std::string, std::string>> options = {};
  std::vector<std::string> flags = {};

  // A context for the failures met before the command runs.
  Context Early(ColorMode mode) const {
    // Failures go to standard error, so colour on standard output is simply off and only the error
    // side is worked out. Callers that have just refused a --color value pass the automatic mode,
    // as there is no valid choice to follow.
    return Context(env, dir, false, UseColor(mode, env.err_is_terminal, env.no_color, env.term));
  }
  Context Early() const { return Early(color); }
};

// The options before the command, from args[*i] on; *i is left at the
// command word. An exit status when the command line ends here (--version,
// a failure).
std::optional<int> ReadLeadingOptions(const std::vector<std::string>& args, size_t* i,
                                      CommandLine& line) {
  // Stops at the first argument that is not an option. A lone "-" has fewer than two characters
  // and so counts as the command word.
  for (; *i < args.size(); ++*i) {
    const std::string& a = args[*i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      // The end of the options: the command comes next.
      ++*i;
      break;
    }
    if (a == "--help" || a == "-h") {
      line.want_help = true;
    } else if (a == "--version") {
      // Answered on the spot, whatever follows on the command line. RunRead is not reached, so the
      // output has to be flushed and checked here; a reader that has gone away gives status 2
      // without a message.
      line.env.out->Write("torvex " TORVEX_VERSION "\n");
      const Status st = line.env.out->Flush();
      if (st.ok()) return 0;
      return st.err() == EPIPE ? 2 : line.Early().Fail(st.text());
    } else if (a.rfind("--color", 0) == 0 && (a.size() == 7 || a[7] == '=')) {
      // Takes "--color=always", where the value starts at position 8, as well as "--color always",
      // where it is the next argument and *i moves on to it. The test above asks for the end or =
      // after the name, so "--colors" is treated as unknown.
      std::string value;
      if (a.size() > 7) {
        value = a.substr(8);
      } else if (*i + 1 < args.size()) {
        value = args[++*i];
      }
      line.color_given = true;
      if (!ParseColorMode(value, line.color)) {
        return line.Early(ColorMode::kAuto)
            .Fail("--color takes auto, always or never, not " + Quote(value));
      }
    } else {
      // The part before = is what gets compared, so a long value does not push a misspelled name
      // out of reach.
      const std::string name = a.substr(0, a.find('='));
      std::string advice = DidYouMean(name, {"--help", "--version", "--color"});
      // When no option is near, the dashes are stripped and the commands are tried: "--stauts"
      // becomes "stauts", one swap away from status. An argument made of dashes alone finds no
      // other character, and the minimum then yields an empty name instead of an index out of
      // range.
      if (advice.empty()) {
        advice = DidYouMean(name.substr(std::min(name.find_first_not_of('-'), name.size())),
                            CommandNames());
      }
      advice += "Run \"torvex help\" for the commands and options.";
      return line.Early().Fail("unknown option " + Quote(a), advice);
    }
  }
  return std::nullopt;
}

// The command word at args[*i] (status when there is none); a failure
// status when there is no such command.
std::optional<int> ReadCommandWord(const std::vector<std::string>& args, size_t* i,
                                   CommandLine& line) {
  // Fills in the default: "torvex" alone runs status.
  std::string name = "status";
  if (*i < args.size()) {
    // Moves past the word, so that ReadCommandArgs starts with the argument after it.
    name = args[(*i)++];
  } else if (line.want_help) {
    // "torvex --help" without a command means the general help. The wish for help is cleared, or
    // RunRead would print the page about the help command itself. In "torvex --help stop" it stays
    // set and leads to the page of stop.
    name = "help";
    line.want_help = false;
  }
  line.command = Find(name);
  if (line.command != nullptr) return std::nullopt;
  std::string advice = DidYouMean(name, CommandNames());
  advice += "Run \"torvex help\" for the list of commands.";
  return line.Early().Fail("unknown command " + Quote(name), advice);
}

// The failure of an option the command does not take, with the option it
// most likely stands for.
int UnknownOption(const CommandLine& line, const std::string& a, const std::string& opt) {
  // `a` is the argument as typed, shown in the message; `opt` is the same without "=value" and is
  // used for the comparison.
  const Command& command = *line.command;
  std::vector<std::string> known = {"--help", "--color"};
  for (std::string_view o : command.options) known.emplace_back(o);
  for (std::string_view o : command.flags) known.emplace_back(o);
  std::string what = "unknown option " + Quote(a) + " for torvex " + std::string(command.name);
  std::string advice;
  // Suggestions are made only for arguments with two dashes; one such as "-urgent" is not measured
  // against the long names.
  if (a.rfind("--", 0) == 0) advice = DidYouMean(opt, known);
  // These commands take tags, so the argument may have been meant as one. For "torvex tag 2
  // -urgent" the advice reads "torvex tag N -- -urgent"; start takes no timer number, so the N is
  // left out there.
  if (command.name == "start" || command.name == "tag" || command.name == "untag") {
    advice += "A tag that begins with - goes after --: torvex " + std::string(command.name) +
              (command.name == "start" ? "" : " N") + " -- " + EscapeText(a) + "\n";
  }
  advice += "Run \"torvex help " + std::string(command.name) + "\" for its options.";
  return line.Early().Fail(what, advice);
}

// The arguments and options after the command word, from args[i] on.
std::optional<int> ReadCommandArgs(const std::vector<std::string>& args, size_t i,
                                   CommandLine& line) {
  // Sorts the arguments into positional ones, options with a value and flags, which may come in
  // any mixture. Only their form is judged here; what a value means is left to the command.
  const Command& command = *line.command;
  bool only_args = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--" everything is positional, a second "--" included. A lone "-" is positional
    // anywhere.
    if (only_args || a.size() < 2 || a[0] != '-') {
      line.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_args = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      line.want_help = true;
      continue;
    }
    // Without an = this is npos, and the substring below is then the whole argument.
    const size_t eq = a.find('=');
    const std::string opt = a.substr(0, eq);
    // A value after = counts even when empty, so "--at=" gives an empty text and not a missing
    // one. Otherwise the next argument is taken and i moves past it, even if it starts with a
    // dash; that is what makes "--at -15m" work. Nothing comes back when the arguments have run
    // out.
    auto value = [&]() -> std::optional<std::string> {
      if (eq != std::string::npos) return a.substr(eq + 1);
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // Handled before the command's own lists, so that every command takes --color without naming
    // it in the table.
    if (opt == "--color") {
      auto v = value();
      line.color_given = true;
      if (!v || !ParseColorMode(*v, line.color)) {
        return line.Early(ColorMode::kAuto)
            .Fail("--color takes auto, always or never" + (v ? ", not " + Quote(*v) : ""));
      }
      continue;
    }
    // Flags are checked before value() is ever called, so a flag does not swallow the argument
    // after it: in "start --force call" the word call remains a tag. A form such as "--force=yes"
    // is refused rather than ignored.
    if (std::find(command.flags.begin(), command.flags.end(), opt) != command.flags.end()) {
      if (eq != std::string::npos) {
        return UsageError(
            line.Early(), command.name,
            "option " + opt + " of torvex " + std::string(command.name) + " takes no value");
      }
      line.flags.push_back(opt);
      continue;
    }
    // The name has to be known before a value is taken; otherwise the error could blame a missing
    // value for a misspelled option.
    if (std::find(command.options.begin(), command.options.end(), opt) == command.options.end()) {
      return UnknownOption(line, a, opt);
    }
    // This may be only the first word of the value. The steps below can add the following
    // arguments to it, and each one added is skipped as a positional argument. TimeTakesWord is
    // asked with the value read so far, so words are joined one at a time until it declines one.
    auto v = value();
    if (!v) {
      return UsageError(
          line.Early(), command.name,
          "option " + opt + " of torvex " + std::string(command.name) + " needs a value");
    }
    // A time of several words needs no quotes: --at yesterday 18:30; nor a
    // rounding with its direction: --round 15m up.
    if (IsTimeOption(opt)) {
      while (i + 1 < args.size() && TimeTakesWord(*v, args[i + 1])) *v += " " + args[++i];
    }
    // A value that already holds a space is complete, so in --round "15m up" down the last word
    // stays an argument of the command. At most one word is added.
    if (opt == "--round" && i + 1 < args.size() && v->find(' ') == std::string::npos &&
        (args[i + 1] == "up" || args[i + 1] == "down" || args[i + 1] == "nearest")) {
      *v += " " + args[++i];
    }
    line.options.emplace_back(opt, *v);
  }
  return std::nullopt;
}

// Runs the command read, or shows its help; then flushes what it printed.
int RunRead(CommandLine& line) {
  const Env& env = line.env;
  // Help needs no settings, and is there to read when they are wrong.
  Settings settings;
  // Covers both ways to help, the --help option and the help command, which is recognised by its
  // function and not by its name.
  if (!line.want_help && line.command->run != RunHelp) {
    auto loaded = LoadSettings(*env.fs, SettingsPath(env.xdg_config_home, env.home));
    if (!loaded.ok()) {
      return line.Early().Fail(loaded.status().text(),
                               "Mend that line of the settings file, or move the file away; "
                               "\"torvex help config\" lists the keys.");
    }
    settings = std::move(*loaded);
    // Has to come before the Context is made, since the colours are worked out from line.color
    // there. A failure to load the settings can therefore only follow the command line's choice of
    // colour.
    if (!line.color_given) line.color = settings.color;
  }
  // Colour is decided separately for the two streams: with the output going to a file and errors
  // to a terminal, automatic mode can colour the messages and leave the file plain.
  Context ctx(env, line.dir, UseColor(line.color, env.out_is_terminal, env.no_color, env.term),
              UseColor(line.color, env.err_is_terminal, env.no_color, env.term));
  ctx.settings = std::move(settings);
  int status = 0;
  if (line.want_help) {
    // Tested before the data directory, so that a command's page can be read without HOME or
    // TORVEX_DIR.
    ctx.Print(CommandHelp(ctx, *line.command));
  } else if (line.dir.empty() && line.command->run != RunHelp) {
    return ctx.Fail("no data directory: HOME is not set",
                    "Set TORVEX_DIR to the directory to keep the timers in.");
  } else {
    // The parsed parts are moved out, which leaves them empty in `line`; from here on they are to
    // be read from the Context.
    ctx.args = std::move(line.positional);
    ctx.options = std::move(line.options);
    ctx.flags = std::move(line.flags);
    ctx.command = line.command->name;
    status = line.command->run(ctx);
  }
  // Output that could not be written overrides the command's own status. When the disk fills up
  // during an export into a file, the result is a message and status 2 even though the command
  // returned 0.
  if (Status st = env.out->Flush(); !st.ok()) {
    // A reader that went away (torvex log | head -1) needs no message.
    if (st.err() == EPIPE) return 2;
    return ctx.Fail(st.text());
  }
  return status;
}

int RunCommandLine(const std::vector<std::string>& args, const Env& env) {
  // Each reading step returns a status when the run ends there and nothing when it may go on. The
  // command runs only after the whole line has been read, so a bad option at the very end still
  // prevents any change to the data.
  CommandLine line{env, DataDir(env)};
  // The index of the next argument to read; the first two steps move it on through a pointer, and
  // the last one takes it over by value.
  size_t i = 0;
  if (auto done = ReadLeadingOptions(args, &i, line)) return *done;
  if (auto done = ReadCommandWord(args, &i, line)) return *done;
  if (auto done = ReadCommandArgs(args, i, line)) return *done;
  return RunRead(line);
}

}  // namespace

}  // namespace torvex::app
