// torvex add: a finished timer at its place in time.
#include <algorithm>
#include <string>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "session.h"
#include "tool_output.h"
#include "torvex/edit.h"

namespace torvex::app {

namespace {

bool Before(const Instant& a, const Instant& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

// The FROM and TO texts of the command line and the tags after them:
// --from and --to, or the words up to the one that holds ".." and the time
// words after it ("yesterday 9:00..10:00", "9:00..yesterday 10:00").
struct Range {
  std::string from, to;
  std::vector<std::string> tags;
};

Result<Range> ReadRange(const Context& ctx) {
  Range r;
  const std::string* from = ctx.Option("--from");
  const std::string* to = ctx.Option("--to");
  if (from != nullptr || to != nullptr) {
    if (from == nullptr || to == nullptr) return Status::Error("add needs both --from and --to");
    r.from = *from;
    r.to = *to;
    r.tags = ctx.args;
    return r;
  }
  size_t dots = 0;
  while (dots < ctx.args.size() && ctx.args[dots].find("..") == std::string::npos) ++dots;
  if (dots == ctx.args.size()) {
    return Status::Error("add needs FROM..TO, such as 9:00..10:30, or --from TIME --to TIME");
  }
  std::string text;
  for (size_t i = 0; i <= dots; ++i) text += (i > 0 ? " " : "") + ctx.args[i];
  size_t next = dots + 1;
  const size_t at = text.find("..");
  r.from = text.substr(0, at);
  r.to = text.substr(at + 2);
  while (next < ctx.args.size() && TimeTakesWord(r.to, ctx.args[next])) {
    r.to += " " + ctx.args[next++];
  }
  r.tags.assign(ctx.args.begin() + static_cast<std::ptrdiff_t>(next), ctx.args.end());
  return r;
}

// The timer that [beg, end) overlaps, a running one up to `now`; 0 when none.
int64_t Overlapping(Session& s, const Instant& beg, const Instant& end, const Instant& now) {
  // The session holds every timer that may reach past `beg`.
  for (int64_t id = 1; id <= static_cast<int64_t>(s.loaded()); ++id) {
    const Timer& t = s.timer(id);
    const Instant& e = t.IsRunning() ? now : t.End;
    if (Before(t.Beg, end) && Before(beg, e)) return id;
  }
  return 0;
}

}  // namespace

int RunAdd(Context& ctx) {
  auto range = ReadRange(ctx);
  if (!range.ok()) return UsageError(ctx, "add", range.status().text());
  for (const std::string& t : range->tags) {
    if (Status st = CheckTag(t); !st.ok()) return ctx.Fail(st.text() + "; nothing was changed");
  }
  auto beg = ParseTime(range->from, ctx.now());
  if (!beg.ok()) return UsageError(ctx, "add", beg.status().text());
  // A time of day alone after .. is on the day of the start.
  const Date day = LocalDate(*beg);
  auto end = ParseTime(range->to, ctx.now(), &day);
  if (!end.ok()) return UsageError(ctx, "add", end.status().text());
  if (!Before(*beg, *end)) {
    return ctx.Fail("the end " + FormatLocal(*end) + " is not after the start " +
                    FormatLocal(*beg) + "; nothing was changed");
  }
  if (Before(ctx.now(), *end) && SecondsBetween(ctx.now(), *end) > 0) {
    return ctx.Fail("the end " + FormatLocal(*end) + " lies in the future (it is " +
                        FormatLocal(ctx.now()) + " now); nothing was changed",
                    "To record a timer that runs on, use torvex start --at TIME.");
  }
  // The month file start would have used at the start instant.
  const std::string file = DateText(LocalDate(*beg)).substr(0, 7) + ".data";
  // The timers it may overlap, and its file and those after it, whose
  // timers its number depends on.
  Session::Recent reach;
  reach.file = file;
  reach.reach = true;
  reach.from = *beg;
  reach.from.sec -= 86400;
  auto session = Session::Open(ctx, Session::Mode::kCreate, &reach);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  if (auto no = s.CheckWritable(0, file)) return ctx.Fail(no->what, no->advice);
  if (!ctx.Flag("--allow-overlap")) {
    if (int64_t id = Overlapping(s, *beg, *end, ctx.now()); id != 0) {
      return ctx.Fail(FormatLocal(*beg) + " - " + FormatLocal(*end) + " overlaps timer " +
                          TimerLine(s.timer(id), id, ctx.now()) + "; nothing was changed",
                      "To add it all the same, give --allow-overlap; to change timer " +
                          std::to_string(id) + ", use torvex edit " + std::to_string(id) + ".");
    }
  }
  Timer t;
  t.Beg = *beg;
  t.End = *end;
  for (const std::string& tag : range->tags) t.AddTag(tag);
  // Its place among the lines of its file: before the first timer there
  // that starts after it, else after the last line.
  int64_t later = 0;  // the timer of the file that starts after it, first in the file
  size_t later_line = 0;
  for (int64_t id = 1; id <= static_cast<int64_t>(s.loaded()); ++id) {
    if (!Before(*beg, s.timer(id).Beg)) continue;
    const Torvex::LineOrigin o = s.store().OriginOf(id);
    if (o.file == file && (later == 0 || o.line < later_line)) {
      later = id;
      later_line = o.line;
    }
  }
  Edit edit;
  FileEdit& fe = edit.files.emplace_back();
  fe.file = file;
  if (later != 0) {
    if (auto no = s.CheckBackup(later)) return ctx.Fail(no->what, no->advice);
    LineEdit e;
    e.kind = LineEdit::Kind::kInsert;
    e.line = later_line - 1;
    e.text = t.ToString();
    e.as = &t;
    fe.lines.push_back(std::move(e));
  } else {
    fe.append = {t.ToString()};
    fe.append_as = {&t};
  }
  if (Status st = s.store().Apply(edit); !st.ok()) return ctx.Fail(EscapeText(st.text()));
  s.WarnProblems(ctx);
  // Its number: one more than the timers that come after it.
  int64_t id = 1;
  while (id <= static_cast<int64_t>(s.loaded()) &&
         !(s.timer(id).Beg == t.Beg && s.timer(id).End == t.End &&
           s.store().FileOfTimer(id) == file)) {
    ++id;
  }
  ctx.Print("Added timer " + TimerLine(s.timer(id), id, ctx.now()) + "\n");
  if (static_cast<size_t>(id) < s.size()) {
    ctx.Print("Older timers move up one number: the timer that was " + std::to_string(id) +
              " is now " + std::to_string(id + 1) + ".\n");
  }
  if (later != 0) {
    ctx.Print("The file's previous content is in " +
              EscapeText(ctx.dir() + "/data-backups/" + file) + ".\n");
  }
  return 0;
}

}  // namespace torvex::app
