// What every command of the tool gets, and the table of commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "settings.h"
#include "torvex/instant.h"
#include "torvex/status.h"
#include "torvex/timer.h"
#include "torvex/torvex.h"

namespace torvex::app {

// One run of one command: its arguments, where it prints, and the data
// directory it works on.
class Context {
 public:
  Context(const Env& env, std::string dir, bool color_out, bool color_err)
      : env_(env),
        dir_(std::move(dir)),
        color_out_(color_out),
        color_err_(color_err),
        now_(WholeSeconds(env.clock->Now())) {}

  const Env& env() const { return env_; }
  // The data directory, as given (TORVEX_DIR) or made from HOME.
  const std::string& dir() const { return dir_; }
  // The instant the command began; every "now" of the command is this one.
  // Data lines keep whole seconds, so the fraction is dropped here: what a
  // command shows of a timer it records is what the next command reads back.
  const Instant& now() const { return now_; }
  // Reads the clock again: once the lock is taken, so that a command that
  // waited for another one begins after it.
  void ReadClock() { now_ = WholeSeconds(env_.clock->Now()); }
  bool color_out() const { return color_out_; }
  bool color_err() const { return color_err_; }
  int width() const { return env_.terminal_width > 0 ? env_.terminal_width : 80; }

  // The settings in force (the settings file's, or the defaults). How long
  // a timer may be before a change that makes it longer asks for --force is
  // `settings.long_timer`: such a change is most often a mistyped time.
  Settings settings;

  // The name of the command run: "start".
  std::string_view command;
  // The arguments that are not options, in order.
  std::vector<std::string> args;
  // The options given with values, in order: ("--at", "09:00").
  std::vector<std::pair<std::string, std::string>> options;
  // The value of the last `name` option given, or null.
  const std::string* Option(std::string_view name) const;
  // Every value of option `name`, in order.
  std::vector<std::string> Options(std::string_view name) const;
  // The options given that take no value ("--force").
  std::vector<std::string> flags;
  // Whether option `name`, one that takes no value, was given.
  bool Flag(std::string_view name) const;

  // Writes `text` on standard output as it is: callers escape what came
  // from data or arguments.
  void Print(std::string_view text) const;
  // A line on standard error.
  void Say(std::string_view line) const;
  // "torvex: warning: <text>" on standard error, each text once per run.
  void Warn(const std::string& text);
  // "torvex: <what>" and, when given, the advice on the next line, on
  // standard error; gives the failure exit status (2).
  int Fail(std::string_view what, std::string_view advice = {}) const;

 private:
  static Instant WholeSeconds(Instant t) {
    t.nsec = 0;
    return t;
  }

  const Env& env_;
  std::string dir_;
  bool color_out_;
  bool color_err_;
  Instant now_;
  std::set<std::string> warned_;
};

struct Command {
  std::string_view name;
  // What follows "torvex NAME" in a usage line: "[TAG...] [--at TIME]".
  std::string_view usage;
  // One line on what it does.
  std::string_view summary;
  // More on it, for "torvex help NAME"; may be empty.
  std::string_view help;
  // The options that take a value ("--at"); "--help" and "--color" go with
  // every command.
  std::vector<std::string_view> options;
  int (*run)(Context& ctx);
  // The options that take no value ("--force").
  std::vector<std::string_view> flags = {};
};

// Every command, in the order "torvex help" lists them.
const std::vector<Command>& Commands();

// The handlers.
int RunStatus(Context& ctx);
int RunStart(Context& ctx);
int RunStop(Context& ctx);
int RunContinue(Context& ctx);
int RunTag(Context& ctx);
int RunUntag(Context& ctx);
int RunLog(Context& ctx);
int RunEdit(Context& ctx);
int RunDelete(Context& ctx);
int RunCheck(Context& ctx);
int RunReport(Context& ctx);
int RunExport(Context& ctx);
int RunConfig(Context& ctx);
int RunAdd(Context& ctx);
// torvex status --format FORMAT: the line FORMAT makes, or for "json" an
// object for status bars; gives 0 while a timer runs, 1 when none does.
int RunStatusLine(Context& ctx, const std::string& format);
int RunMergeFile(Context& ctx);
int RunImport(Context& ctx);
int RunSync(Context& ctx);
int RunTimeline(Context& ctx);
int RunResolve(Context& ctx);
int RunUndo(Context& ctx);

// Fails the command on the failure `st` of a change of the store; a backup
// that could not be made is said in words. Gives 2.
int FailChange(const Context& ctx, const Status& st);

// A usage error of command `name`: what is wrong, the usage line and where
// to read more. Gives 2.
int UsageError(const Context& ctx, std::string_view name, std::string_view what);

// The word of the table that `word` most likely stands for: the only one
// that begins with it (at least two letters), else the closest by edits (a
// swap of two neighbours counts one) when close enough to be a likely typo.
std::optional<std::string> Nearest(std::string_view word, const std::vector<std::string>& words);

// "Did you mean "WORD"? " for the Nearest word, or "".
std::string DidYouMean(std::string_view word, const std::vector<std::string>& words);

// A usage error as UsageError, with `hint` (a sentence, such as a
// DidYouMean) before the usage line.
int UsageError(const Context& ctx, std::string_view name, std::string_view what,
               std::string_view hint);

// A timer number given on the command line: decimal digits, 1 for the
// newest timer. Failure texts say what was expected.
Result<int64_t> ParseNumber(std::string_view arg, size_t timers);

// The PERIOD of a command line: its words joined by spaces ("last week"),
// or "week" when none was given.
std::string PeriodText(const Context& ctx, std::string_view fallback = "week");

// The rounding in force: --round when given, else the settings'. A --round
// that cannot be read is a failure whose text says so.
Result<Rounding> RoundingOf(const Context& ctx);

// What a header says of a rounding: "rounded to 15m up, each timer"; "" when
// it rounds nothing.
std::string RoundingNote(const Rounding& r);

// The usage error of a PERIOD that could not be read, with the period word
// it most likely stands for.
int PeriodError(const Context& ctx, std::string_view name, const Status& failure);

// Says, on standard error, of each tag of `only` that no timer has but
// another tag differs from only in case, that it does: --tag clienta for
// clientA.
void SayTagCase(Context& ctx, const Torvex& store, const std::vector<std::string>& only);

// Refuses a tag that would not read back as itself from a data line: the
// empty tag, "#", white space of any kind, a double quote at either end. The
// failure text gives the reason.
Status CheckTag(std::string_view tag);

}  // namespace torvex::app
