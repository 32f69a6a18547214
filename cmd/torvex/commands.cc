// The commands that show and change timers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "export.h"
#include "session.h"
#include "tool_output.h"

namespace torvex::app {

namespace {

// Fails the command on a refusal of Session::CheckWritable.
int Refuse(const Context& ctx, const Session::Refusal& no) { return ctx.Fail(no.what, no.advice); }

// The timer that `arg` names for a command that changes it, in `id`; false
// with the exit status in `code` when there is none or when damaged data
// may make the number name another timer than the one meant.
bool TimerToChange(const Context& ctx, Session& s, std::string_view arg, int64_t& id, int& code) {
  auto n = s.Number(arg);
  // An older timer than the ones read: every file is read.
  if (n.ok() && !s.Loaded(*n)) s.LoadAll();
  std::optional<Session::Refusal> no = s.CheckWritable(n.ok() ? *n : 0);
  if (no) {
    code = Refuse(ctx, *no);
    return false;
  }
  if (!n.ok()) {
    code = ctx.Fail(EscapeText(n.status().text()));
    return false;
  }
  id = *n;
  return true;
}

bool Before(const Instant& a, const Instant& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

// The numbers of the timers older than timer 1 that have no end, oldest
// first: left running by a hand edit or another program.
std::vector<int64_t> OlderRunning(const Session& s) { return s.OlderRunning(); }

// What status and stop say of the timers OlderRunning gives (not empty),
// without a line end.
std::string OlderRunningNote(const std::vector<int64_t>& older) {
  if (older.size() == 1) {
    const std::string id = std::to_string(older[0]);
    return "Timer " + id + " still runs although it is not the newest: end it with torvex edit " +
           id + " --end TIME.";
  }
  return "Timers " + JoinNumbers(older) +
         " still run although they are not the newest: end them with torvex edit N --end TIME.";
}

// When lines that were not read may hold timers newer than timer 1, a
// running one among them, the sentence that says so; else empty.
std::string MayBeHidden(const Session& s) {
  if (const LoadFailure* f = s.Unread(0)) {
    return EscapeText(f->status.text()) +
           "; the lines after it were not read and may hold a newer timer that runs (see torvex "
           "check).";
  }
  if (const LoadFailure* f = s.store().MissedTimers()) {
    return EscapeText(f->status.text()) +
           "; its timers were not read and may hold a newer timer that runs (see torvex check).";
  }
  return {};
}

// The tags as people read them: "with tags a b" or "without tags".
std::string WithTags(const TagList& tags) {
  return tags.empty() ? "without tags" : "with tags " + JoinTags(tags);
}

// Whether `tags` (as given, maybe with repeats) are the very tags of a timer.
bool SameTags(const TagList& have, const std::vector<std::string>& tags) {
  size_t distinct = 0;
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    if (!have.Has(*it)) return false;
    if (std::find(tags.begin(), it, *it) == it) ++distinct;
  }
  return distinct == have.size();
}

// Whether a data line can hold `t`: a stamp holds the years 0000 to 9999,
// and the first second of year 1 reads back as unset.
bool Storable(const Instant& t) {
  static const int64_t kFirst = DaysFromCivil(0, 1, 1) * 86400;
  static const int64_t kEnd = DaysFromCivil(10000, 1, 1) * 86400;
  return t.sec >= kFirst && t.sec < kEnd && t.sec != 0;
}

// Reads TIME `text`, a bare HH:MM on `day` when given; an instant no data
// line can hold is refused.
Result<Instant> ReadTime(const Context& ctx, const std::string& text, const Date* day) {
  auto t = ParseTime(text, ctx.now(), day);
  if (!t.ok()) return t.status();
  if (!Storable(*t)) {
    return Status::Error("time \"" + EscapeText(text) + "\": " + FormatLocal(*t) +
                         " cannot be kept: a data line holds the years 0000 to 9999, and not the "
                         "first second of year 1");
  }
  return t;
}

// Reads option `name` as a TIME, a bare HH:MM on `day` when given; null when
// the option was not given.
Result<std::optional<Instant>> TimeOption(const Context& ctx, std::string_view name,
                                          const Date* day = nullptr) {
  const std::string* text = ctx.Option(name);
  if (text == nullptr) return std::optional<Instant>();
  auto t = ReadTime(ctx, *text, day);
  if (!t.ok()) return t.status();
  return std::optional<Instant>(*t);
}

// Refuses a timer from `beg` to `end` longer than the long-timer setting, when it
// was shorter before (`was` seconds; a running timer had no length yet),
// unless --force was given. `fix` says how else to mend it.
std::optional<Session::Refusal> CheckLength(const Context& ctx, int64_t id, const Instant& beg,
                                            const Instant& end, int64_t was, std::string_view fix) {
  const int64_t secs = SecondsBetween(beg, end);
  const int64_t limit = ctx.settings.long_timer;
  if (secs <= limit || secs <= was || ctx.Flag("--force")) return std::nullopt;
  return Session::Refusal{"timer " + std::to_string(id) + " would run " + FormatDuration(secs) +
                              " (" + FormatLocal(beg) + " - " + FormatLocal(end) +
                              "), longer than " + FormatDuration(limit) + "; nothing was changed",
                          "If it did run that long, give the command again with --force" +
                              (fix.empty() ? "." : "; " + std::string(fix))};
}

// A time that lies after the command's now, refused with what to do.
Status NotInFuture(const Context& ctx, std::string_view what, const Instant& t) {
  if (!Before(ctx.now(), t) || SecondsBetween(ctx.now(), t) == 0) return Status::Ok();
  return Status::Error(std::string(what) + " " + FormatLocal(t) + " lies in the future (it is " +
                       FormatLocal(ctx.now()) + " now)");
}

std::string BackupOf(const Context& ctx, const std::string& file) {
  return EscapeText(ctx.dir() + "/data-backups/" + file);
}

// The tags of a command line, each checked before anything is written.
Status CheckTags(const std::vector<std::string>& tags) {
  for (const std::string& t : tags) {
    if (Status st = CheckTag(t); !st.ok()) return st;
  }
  return Status::Ok();
}

// The number of the timers that files sorting after the current month file
// hold: they are numbered before any line appended to it (see torvex check).
int64_t TimersAfterCurrentFile(Session& s) {
  const std::string& current = s.store().CurrDataFile;
  int64_t k = 0;
  while (static_cast<size_t>(k) < s.size() && s.store().FileOfTimer(k + 1) > current) ++k;
  return k;
}

// Starts a timer at `at` with `tags` and says what happened. `session` is
// open for writing.
int StartAndSay(Context& ctx, Session& session, const Instant& at,
                const std::vector<std::string>& tags) {
  const Timer* newest = session.newest();
  const bool stops = newest != nullptr && newest->IsRunning();
  if (newest != nullptr && Before(at, newest->Beg)) {
    return ctx.Fail(FormatLocal(at) + " is before the start of timer 1 (" +
                        FormatLocal(newest->Beg) + "); nothing was changed",
                    "A new timer starts after the newest one. To change timer 1, use torvex edit "
                    "1 --start TIME.");
  }
  if (newest != nullptr && !stops && Before(at, newest->End)) {
    ctx.Warn("the new timer begins before timer 1 ended (" + FormatLocal(newest->End) +
             "): the two overlap");
  }
  if (stops) {
    if (auto no = session.CheckBackup(1)) return Refuse(ctx, *no);
  }
  const TagList before_tags = stops ? newest->Tags : TagList{};
  const Instant before_beg = stops ? newest->Beg : Instant{};
  // The new line goes to the current month file; timers of files that sort
  // after it keep the first numbers, and the new one comes after them.
  const int64_t ahead = TimersAfterCurrentFile(session);
  const std::string last_file = ahead > 0 ? session.store().FileOfTimer(1) : std::string();
  TimerResult r = session.store().StartTimerAt(at, tags);
  if (!r.status.ok() && r.timer == nullptr) return FailChange(ctx, r.status);
  if (!r.status.ok()) {
    return ctx.Fail(
        EscapeText(r.status.text()),
        "Run \"torvex status\" to see what was recorded, \"torvex check\" for what is wrong "
        "with the data.");
  }
  session.WarnProblems(ctx);
  if (stops) {
    const int64_t ran = SecondsBetween(before_beg, at);
    ctx.Print("Stopped timer " + std::string(ahead > 0 ? "1 " : "2 ") + WithTags(before_tags) +
              " after " + FormatDuration(ran) + ", at " + FormatClock(at) + ".\n");
  }
  const std::string id = std::to_string(ahead + 1);
  ctx.Print("Started timer " + id + " " + WithTags(r.timer->Tags) + " at " + FormatLocal(at) +
            ".\n");
  if (ahead > 0) {
    ctx.Warn("the new timer is timer " + id + ", not 1: " +
             EscapeText(ctx.dir() + "/data/" + last_file) + " sorts after the current month file " +
             EscapeText(session.store().CurrDataFile) + ", so its timers are numbered as the " +
             "newest and stop, start and continue act on them; move its lines to the month files " +
             "of their starts (see torvex check)");
  }
  // Only timer 1 was stopped: an older one that ran runs on beside the new.
  // In the store as it stands the new timer is the last one, numbered 1;
  // the timers numbered before it on the next reading keep their numbers.
  std::vector<int64_t> running = OlderRunning(session);
  for (int64_t& m : running) m = m - 1 <= ahead ? m - 1 : m;
  if (running.size() == 1) {
    const std::string older = std::to_string(running[0]);
    ctx.Warn("timer " + older +
             " runs on beside the new timer: only timer 1 is stopped by a start; end it with "
             "torvex edit " +
             older + " --end TIME");
  } else if (!running.empty()) {
    ctx.Warn("timers " + JoinNumbers(running) +
             " run on beside the new timer: only timer 1 is stopped by a start; end them with "
             "torvex edit N --end TIME");
  }
  return 0;
}

// The change of tags that tag and untag make.
int ChangeTags(Context& ctx, bool add) {
  const std::string_view name = add ? "tag" : "untag";
  if (ctx.args.size() < 2) {
    return UsageError(ctx, name, std::string(name) + " needs a timer number and at least one tag");
  }
  const std::vector<std::string> tags(ctx.args.begin() + 1, ctx.args.end());
  if (add) {
    if (Status st = CheckTags(tags); !st.ok()) return ctx.Fail(st.text() + "; nothing was changed");
  }
  const Session::Recent one;
  auto session = Session::Open(ctx, Session::Mode::kWrite, &one);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  int64_t id = 0;
  if (int code = 0; !TimerToChange(ctx, s, ctx.args[0], id, code)) return code;
  const Timer& t = s.timer(id);
  const bool changes = std::any_of(tags.begin(), tags.end(),
                                   [&](const std::string& tg) { return t.HasTag(tg) != add; });
  if (!changes) {
    s.WarnProblems(ctx);
    ctx.Say(add ? "Timer " + std::to_string(id) + " has these tags already; nothing changed."
                : "Timer " + std::to_string(id) + " has none of these tags; nothing changed.");
    ctx.Print(TimerLine(t, id, ctx.now()) + "\n");
    return 0;
  }
  if (auto no = s.CheckBackup(id)) return Refuse(ctx, *no);
  TimerResult r =
      add ? s.store().AddTagsToTimer(id, tags) : s.store().RemoveTagsFromTimer(id, tags);
  if (!r.status.ok()) return FailChange(ctx, r.status);
  s.WarnProblems(ctx);
  ctx.Print(TimerLine(*r.timer, id, ctx.now()) + "\n");
  return 0;
}

}  // namespace

// Fails the command on the failure `st` of a change of the store. The
// backup is made before anything changes, so a failure to make it changed
// nothing; it is said in words, with where the backups are kept.
int FailChange(const Context& ctx, const Status& st) {
  const std::string backups = ctx.dir() + "/data-backups";
  if (st.text().rfind("CopyFile:", 0) == 0 || st.text().find(backups) != std::string::npos) {
    return ctx.Fail("the backup of the data file could not be made (" + EscapeText(st.text()) +
                        "); nothing was changed",
                    "Torvex keeps the previous content of a data file in " + EscapeText(backups) +
                        "/ before it rewrites it. Make room on the disk or mend what stands in "
                        "the way there, then run the command again.");
  }
  return ctx.Fail(EscapeText(st.text()));
}

int RunStatus(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "status", "status takes no arguments");
  if (const std::string* format = ctx.Option("--format")) return RunStatusLine(ctx, *format);
  // Timer 1, and the timers that may reach into today.
  auto today = ParsePeriod("today", ctx.now());
  Session::Recent recent;
  if (today.ok()) {
    recent.reach = true;
    recent.from = today->from;
  }
  auto session = Session::Open(ctx, Session::Mode::kRead, &recent);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  const Instant& now = ctx.now();
  // The clock was read again once the lock was held: today is the day of
  // that reading (a wait across midnight read from the day before, which
  // holds every timer of the new day too).
  today = ParsePeriod("today", now);
  const Timer* t = s.newest();
  // Unread lines may hold a timer that runs: what was read is said as such.
  const std::string hidden = MayBeHidden(s);
  if (t == nullptr && !hidden.empty()) {
    ctx.Print("No timer could be read. " + hidden + "\n");
  } else if (t == nullptr) {
    ctx.Print("No timers yet. Start one with: torvex start [TAG...]\n");
  } else if (t->IsRunning()) {
    ctx.Print(Paint("Timer 1 is running", kGreen, ctx.color_out()) + " since " +
              FormatLocal(t->Beg) + " (" + FormatDuration(Elapsed(*t, now)) + ") " +
              WithTags(t->Tags) + ".\n");
    if (Elapsed(*t, now) > ctx.settings.long_timer) {
      ctx.Print("It has run longer than " + FormatDuration(ctx.settings.long_timer) +
                ": if it was left running, stop it with torvex stop --at TIME.\n");
    }
  }
  const std::vector<int64_t> older = t == nullptr ? std::vector<int64_t>{} : OlderRunning(s);
  if (t != nullptr && !t->IsRunning()) {
    if (older.empty() && !hidden.empty()) {
      ctx.Print("None of the timers read is running; the newest one read (" + WithTags(t->Tags) +
                ") ended " + FormatLocal(t->End) + ".\n" + hidden + "\n");
    } else if (older.empty()) {
      ctx.Print("No timer is running. The last one (timer 1, " + WithTags(t->Tags) + ") ended " +
                FormatLocal(t->End) + ".\n");
    } else {
      ctx.Print("Timer 1 (" + WithTags(t->Tags) + ") is not running; it ended " +
                FormatLocal(t->End) + ".\n");
    }
  }
  // An older timer without an end is not passed over as if none ran.
  if (!older.empty()) ctx.Print(OlderRunningNote(older) + "\n");
  if (!hidden.empty() && t != nullptr && (t->IsRunning() || !older.empty())) {
    ctx.Print(hidden + "\n");
  }
  int64_t total = 0;
  if (today.ok()) {
    for (const Timer& tm : s.store().timers())
      total += SecondsWithin(tm, today->from, today->to, now);
  }
  ctx.Print("Today: " + FormatDuration(total) + "\n");
  ctx.Print("Data directory: " + EscapeText(ctx.dir()) + "\n");
  return 0;
}

int RunStart(Context& ctx) {
  if (Status st = CheckTags(ctx.args); !st.ok()) {
    return ctx.Fail(st.text() + "; nothing was changed");
  }
  if (auto given = TimeOption(ctx, "--at"); !given.ok()) {
    return UsageError(ctx, "start", given.status().text());
  }
  const Session::Recent one;
  auto session = Session::Open(ctx, Session::Mode::kCreate, &one);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  if (auto no = s.CheckWritable(0, s.store().CurrDataFile)) return Refuse(ctx, *no);
  // Read once the lock is held, against the clock as it is then.
  Instant at = ctx.now();
  if (auto given = TimeOption(ctx, "--at"); !given.ok()) {
    return ctx.Fail(given.status().text() + "; nothing was changed");
  } else if (*given) {
    at = **given;
    if (Status st = NotInFuture(ctx, "the start", at); !st.ok()) {
      return ctx.Fail(st.text() + "; nothing was changed");
    }
  }
  const Timer* newest = s.newest();
  if (newest != nullptr && newest->IsRunning() && !ctx.Flag("--force") &&
      SameTags(newest->Tags, ctx.args)) {
    s.WarnProblems(ctx);
    ctx.Say("Timer 1 " + WithTags(newest->Tags) + " is running already, since " +
            FormatLocal(newest->Beg) +
            "; nothing changed. To start a new timer all the same, add --force.");
    return 0;
  }
  return StartAndSay(ctx, s, at, ctx.args);
}

// The end that stop --at gives timer `t`: a bare HH:MM is the latest such
// time after its start that is not in the future.
Result<Instant> StopAt(const Context& ctx, const Timer& t, const std::string& text) {
  Date day = LocalDate(ctx.now());
  auto at = ReadTime(ctx, text, &day);
  if (at.ok() && IsTimeOfDay(text) && Before(ctx.now(), *at)) {
    day = AddDays(day, -1);
    at = ReadTime(ctx, text, &day);
  }
  if (!at.ok()) return at;
  if (Status st = NotInFuture(ctx, "the end", *at); !st.ok()) {
    return Status::Error(st.text() + "; nothing was changed");
  }
  if (Before(*at, t.Beg)) {
    return Status::Error(FormatLocal(*at) + " is before the start of timer 1 (" +
                         FormatLocal(t.Beg) + "); nothing was changed");
  }
  return at;
}

// Says that no timer runs for stop, naming an older one that does.
int SayNoneRuns(Context& ctx, Session& s) {
  s.WarnProblems(ctx);
  const Timer* t = s.newest();
  if (t == nullptr) {
    ctx.Say("No timer is running: there are no timers yet.");
    return 0;
  }
  // Older timers left running (a hand edit, another program) are not
  // stopped: stop acts on timer 1 alone. They are named rather than passed
  // over as if none ran.
  const std::vector<int64_t> running = OlderRunning(s);
  if (running.empty()) {
    ctx.Say("No timer is running; the last one ended " + FormatLocal(t->End) + ".");
    return 0;
  }
  ctx.Say("Timer 1 is not running; it ended " + FormatLocal(t->End) + ".");
  ctx.Say(OlderRunningNote(running));
  return 0;
}

int RunStop(Context& ctx) {
  // The time first: a word left over from a time that could not be read is
  // named as such, not as an argument too many.
  if (auto given = TimeOption(ctx, "--at"); !given.ok()) {
    return UsageError(ctx, "stop", given.status().text());
  }
  if (!ctx.args.empty()) return UsageError(ctx, "stop", "stop takes no arguments");
  const Session::Recent one;
  auto session = Session::Open(ctx, Session::Mode::kWrite, &one);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  if (auto no = s.CheckWritable(1)) return Refuse(ctx, *no);
  const Timer* t = s.newest();
  if (t == nullptr || !t->IsRunning()) return SayNoneRuns(ctx, s);
  Instant end = ctx.now();
  if (const std::string* text = ctx.Option("--at")) {
    auto at = StopAt(ctx, *t, *text);
    if (!at.ok()) return ctx.Fail(at.status().text());
    end = *at;
  } else if (Before(ctx.now(), t->Beg)) {
    // A timer that starts after now (written by a machine whose clock was
    // ahead, or before this clock was set back) would end before it starts.
    return ctx.Fail("timer 1 starts " + FormatLocal(t->Beg) + ", after now (" +
                        FormatLocal(ctx.now()) +
                        "): it cannot end before it starts; nothing was changed",
                    "Check the clock. To end it now, give it an earlier start first: torvex "
                    "edit 1 --start TIME.");
  }
  if (auto no = CheckLength(ctx, 1, t->Beg, end, 0, "else give its end: torvex stop --at TIME.")) {
    return Refuse(ctx, *no);
  }
  if (auto no = s.CheckBackup(1)) return Refuse(ctx, *no);
  Timer stopped = *t;
  stopped.End = end;
  TimerResult r = s.store().ReplaceTimer(1, stopped);
  if (!r.status.ok()) return FailChange(ctx, r.status);
  s.WarnProblems(ctx);
  // The end's date only when it differs from the start's.
  const std::string shown = LocalDate(r.timer->End) == LocalDate(r.timer->Beg)
                                ? FormatClock(r.timer->End)
                                : FormatLocal(r.timer->End);
  ctx.Print("Stopped timer 1 " + WithTags(r.timer->Tags) + " after " +
            FormatDuration(Elapsed(*r.timer, ctx.now())) + ": " + FormatLocal(r.timer->Beg) +
            " - " + shown + ".\n");
  return 0;
}

// The number of the newest timer that has every tag of `tags`; 0 when none.
int64_t NewestWithTags(Session& s, const std::vector<std::string>& tags) {
  for (int64_t id = 1; id <= static_cast<int64_t>(s.size()); ++id) {
    const Timer& t = s.timer(id);
    if (std::all_of(tags.begin(), tags.end(),
                    [&](const std::string& tg) { return t.HasTag(tg); })) {
      return id;
    }
  }
  return 0;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int RunContinue(Context& ctx) {
  const bool by_number =
      ctx.args.empty() ||
      (ctx.args.size() == 1 && (AllDigits(ctx.args[0]) || ctx.args[0].rfind('@', 0) == 0));
  // By tags, the newest timer that has them may be any.
  const Session::Recent one;
  auto session = Session::Open(ctx, Session::Mode::kWrite, by_number ? &one : nullptr);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  if (auto no = s.CheckWritable(1, s.store().CurrDataFile)) return Refuse(ctx, *no);
  if (s.size() == 0) {
    return ctx.Fail("there is no timer to continue yet", "Start one with: torvex start [TAG...]");
  }
  int64_t id = 0;
  if (by_number) {
    if (int code = 0; !TimerToChange(ctx, s, ctx.args.empty() ? "1" : ctx.args[0], id, code)) {
      return code;
    }
  } else {
    id = NewestWithTags(s, ctx.args);
    if (id == 0) {
      SayTagCase(ctx, s.store(), ctx.args);
      return ctx.Fail("no timer has " + std::string(ctx.args.size() == 1 ? "tag " : "tags ") +
                          EscapeText(JoinTags(ctx.args)) + "; nothing was changed",
                      "Run \"torvex log all\" to see the timers and their tags.");
    }
  }
  const std::vector<std::string> tags = s.timer(id).Tags.ToStrings();
  if (id == 1 && s.timer(1).IsRunning()) {
    s.WarnProblems(ctx);
    ctx.Say("Timer 1 is running already; nothing changed.");
    ctx.Print(TimerLine(s.timer(1), 1, ctx.now()) + "\n");
    return 0;
  }
  return StartAndSay(ctx, s, ctx.now(), tags);
}

int RunTag(Context& ctx) { return ChangeTags(ctx, true); }

int RunUntag(Context& ctx) { return ChangeTags(ctx, false); }

// The timer that edit makes of `was`, timer `id`: a bare HH:MM of --start
// on the timer's own local day, of --end the first such time after the
// (new) start. Refused with the exit status in `code`: a time in the future,
// an end before the start, and one that makes the timer too long.
bool EditedTimer(const Context& ctx, const Timer& was, int64_t id, Timer& now, int& code) {
  now = was;
  const Date start_day = LocalDate(was.Beg);
  auto beg = TimeOption(ctx, "--start", &start_day);
  if (!beg.ok()) {
    code = ctx.Fail(beg.status().text() + "; nothing was changed");
    return false;
  }
  if (*beg) now.Beg = **beg;
  if (const std::string* text = ctx.Option("--end")) {
    Date day = LocalDate(now.Beg);
    auto end = ReadTime(ctx, *text, &day);
    if (end.ok() && IsTimeOfDay(*text) && Before(*end, now.Beg)) {
      day = AddDays(day, 1);
      end = ReadTime(ctx, *text, &day);
    }
    if (!end.ok()) {
      code = ctx.Fail(end.status().text() + "; nothing was changed");
      return false;
    }
    now.End = *end;
  }
  std::string what, advice;
  if (*beg) {
    if (Status st = NotInFuture(ctx, "the start", now.Beg); !st.ok()) what = st.text();
  }
  if (what.empty() && ctx.Option("--end") != nullptr) {
    if (Status st = NotInFuture(ctx, "the end", now.End); !st.ok()) {
      what = st.text();
      if (was.IsRunning()) advice = "To stop the running timer later, run torvex stop then.";
    }
  }
  if (what.empty() && !now.End.IsZero() && Before(now.End, now.Beg)) {
    what = "the end " + FormatLocal(now.End) + " is before the start " + FormatLocal(now.Beg);
  }
  if (!what.empty()) {
    code = ctx.Fail(what + "; nothing was changed", advice);
    return false;
  }
  const int64_t before = was.IsRunning() ? 0 : SecondsBetween(was.Beg, was.End);
  const Instant& end = now.IsRunning() ? ctx.now() : now.End;
  if (auto no = CheckLength(ctx, id, now.Beg, end, before, "")) {
    code = Refuse(ctx, *no);
    return false;
  }
  return true;
}

// Warns when timer `id`, as it is now, overlaps a neighbour in the numbering.
void WarnOverlaps(Context& ctx, Session& s, int64_t id) {
  const Timer& t = s.timer(id);
  const Instant& new_end = t.IsRunning() ? ctx.now() : t.End;
  if (static_cast<size_t>(id) < s.size()) {
    const Timer& older = s.timer(id + 1);
    if (!older.IsRunning() && Before(t.Beg, older.End) && Before(older.Beg, new_end)) {
      ctx.Warn("timer " + std::to_string(id) + " now overlaps timer " + std::to_string(id + 1));
    }
  }
  if (id > 1) {
    const Timer& newer = s.timer(id - 1);
    if (Before(newer.Beg, new_end) && Before(t.Beg, newer.IsRunning() ? ctx.now() : newer.End)) {
      ctx.Warn("timer " + std::to_string(id) + " now overlaps timer " + std::to_string(id - 1));
    }
  }
}

int RunEdit(Context& ctx) {
  // The times first: a word left over from a time that could not be read
  // is named as such, not as an argument too many.
  for (const char* name : {"--start", "--end"}) {
    if (auto t = TimeOption(ctx, name); !t.ok()) return UsageError(ctx, "edit", t.status().text());
  }
  if (ctx.args.size() != 1) return UsageError(ctx, "edit", "edit needs one timer number");
  if (ctx.Option("--start") == nullptr && ctx.Option("--end") == nullptr) {
    return UsageError(ctx, "edit", "edit needs --start TIME, --end TIME or both");
  }
  auto session = Session::Open(ctx, Session::Mode::kWrite);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  int64_t id = 0;
  if (int code = 0; !TimerToChange(ctx, s, ctx.args[0], id, code)) return code;
  const Timer was = s.timer(id);
  Timer now;
  if (int code = 0; !EditedTimer(ctx, was, id, now, code)) return code;
  if (now.Beg == was.Beg && now.End == was.End) {
    // Nothing is written, so the backup of the change before stays.
    s.WarnProblems(ctx);
    ctx.Say("Timer " + std::to_string(id) + " has that start and end already; nothing changed.");
    ctx.Print(TimerLine(was, id, ctx.now()) + "\n");
    return 0;
  }
  if (now.IsRunning() && id != 1) {
    ctx.Warn("timer " + std::to_string(id) +
             " runs on although it is not the newest; end it "
             "with torvex edit " +
             std::to_string(id) + " --end TIME");
  }
  if (auto no = s.CheckBackup(id)) return Refuse(ctx, *no);
  const std::string file = s.store().FileOfTimer(id);
  TimerResult r = s.store().ReplaceTimer(id, now);
  if (!r.status.ok()) return FailChange(ctx, r.status);
  s.WarnProblems(ctx);
  WarnOverlaps(ctx, s, id);
  ctx.Print("Changed timer " + std::to_string(id) + ".\n");
  ctx.Print("  was: " + TimerLine(was, id, ctx.now()) + "\n");
  ctx.Print("  now: " + TimerLine(*r.timer, id, ctx.now()) + "\n");
  if (!file.empty()) ctx.Print("The file's previous content is in " + BackupOf(ctx, file) + ".\n");
  return 0;
}

int RunDelete(Context& ctx) {
  if (ctx.args.size() != 1) return UsageError(ctx, "delete", "delete needs one timer number");
  auto session = Session::Open(ctx, Session::Mode::kWrite);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  int64_t id = 0;
  if (int code = 0; !TimerToChange(ctx, s, ctx.args[0], id, code)) return code;
  const std::string file = s.store().FileOfTimer(id);
  const std::string shown = TimerLine(s.timer(id), id, ctx.now());
  if (auto no = s.CheckBackup(id)) return Refuse(ctx, *no);
  auto removed = s.store().DeleteTimer(id);
  if (!removed.ok()) return FailChange(ctx, removed.status());
  s.WarnProblems(ctx);
  ctx.Print("Deleted timer " + shown + "\n");
  ctx.Print("Its line was: " + DataLine(*removed) + "\n");
  if (!file.empty()) {
    ctx.Print("The file's previous content is in " + BackupOf(ctx, file) + ".\n");
  }
  if (static_cast<size_t>(id) <= s.size()) {
    ctx.Print("Older timers move down one number: timer " + std::to_string(id + 1) +
              " is now timer " + std::to_string(id) + ".\n");
  }
  return 0;
}

int RunConfig(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "config", "config takes no arguments");
  const Settings& s = ctx.settings;
  if (s.path.empty()) {
    ctx.Print("Settings file: none (neither XDG_CONFIG_HOME nor HOME is set)\n");
  } else {
    ctx.Print("Settings file: " + EscapeText(s.path) + (s.file_read ? "" : " (not there)") + "\n");
  }
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const std::string& key : SettingKeys()) {
    std::string line = key + " = " + EscapeText(SettingText(s, key));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::string from = "default";
    for (const auto& [k, number] : s.from_file) {
      if (k == key) from = "line " + std::to_string(number);
    }
    if (key == "report.by" && s.report_by.empty()) from += ": by the length of the period";
    width = std::max(width, line.size());
    lines.emplace_back(line, from);
  }
  for (const auto& [line, from] : lines) {
    std::string text = line;
    text.append(width - line.size() + 2, ' ');
    text += "# ";
    text += from;
    text += '\n';
    ctx.Print(text);
  }
  ctx.Print(
      "An option on the command line wins over the settings: --color, --round, --by and the "
      "PERIOD of report.\n");
  return 0;
}

}  // namespace torvex::app
