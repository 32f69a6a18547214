// torvex status --format: one line for a shell prompt, tmux or a status bar,
// read without the lock and from the newest data files only.
#include <algorithm>
#include <string>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "export.h"
#include "session.h"
#include "tool_output.h"
#include "torvex/data_dir.h"

namespace torvex::app {

namespace {

// What the status line shows.
struct Now {
  const Timer* running = nullptr;  // timer 1 when it runs
  int64_t today = 0, week = 0;     // seconds within today and this week
};

// The timers of the newest data files: from the last file in name order
// back to the first that begins before `from` (a month file named for an
// earlier month), and at least one that holds a timer. Every rewrite
// replaces a file whole, by a rename, so what is read without the lock is
// a file as it was before or after a change, never half of one.
std::vector<Timer> NewestTimers(FileSystem& fs, const std::string& dir, const Date& from) {
  std::vector<Timer> timers;
  const std::vector<std::string> files = ListDataFiles(fs, dir).files;
  // "YYYY-MM", as month files are named.
  const std::string month = DateText(from).substr(0, 7);
  for (size_t i = files.size(); i-- > 0;) {
    const std::string path = dir + "/data/" + files[i];
    auto st = fs.Stat(path);
    if (!st.ok() || !IsRegular(*st)) continue;
    std::string text;
    if (!fs.ReadFile(path, text).ok()) continue;
    std::vector<Timer> file;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      ParsedTimer p = CreateTimerFromString(std::string_view(text).substr(pos, end - pos));
      pos = end + 1;
      if (!p.status.ok()) break;  // the rest of the file is not read, as by the store
      if (!p.timer.Beg.IsZero()) file.push_back(std::move(p.timer));
    }
    timers.insert(timers.begin(), std::make_move_iterator(file.begin()),
                  std::make_move_iterator(file.end()));
    if (!timers.empty() && files[i].compare(0, 7, month) < 0) break;
  }
  return timers;
}

int64_t Within(const Timer& t, const Period& p, const Instant& now) {
  const int64_t beg = std::max(t.Beg.sec, p.from.sec);
  const int64_t end = std::min(t.IsRunning() ? now.sec : t.End.sec, p.to.sec);
  return std::max<int64_t>(0, end - beg);
}

// FORMAT with its placeholders filled; a failure names one it does not know.
Result<std::string> Fill(std::string_view format, const Now& n, const Instant& now) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out.push_back('}');
      ++i;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    const size_t close = format.find('}', i);
    if (close == std::string_view::npos) {
      return Status::Error("--format: a { without its }; write {{ for a brace");
    }
    const std::string_view name = format.substr(i + 1, close - i - 1);
    const Timer* t = n.running;
    if (name == "tags") {
      out += t != nullptr ? EscapeText(JoinTags(t->Tags)) : "";
    } else if (name == "start") {
      out += t != nullptr ? FormatClock(t->Beg) : "";
    } else if (name == "elapsed") {
      out += t != nullptr ? FormatDuration(Elapsed(*t, now)) : "";
    } else if (name == "today") {
      out += FormatDuration(n.today);
    } else if (name == "week") {
      out += FormatDuration(n.week);
    } else if (name == "number") {
      out += t != nullptr ? "1" : "";
    } else {
      return Status::Error("--format: there is no placeholder {" + EscapeText(name) +
                           "}; the placeholders are {tags}, {start}, {elapsed}, {today}, {week} "
                           "and {number}");
    }
    i = close;
  }
  return out;
}

std::string Json(const Now& n, const Instant& now) {
  const Timer* t = n.running;
  std::string text, tooltip;
  if (t != nullptr) {
    text = FormatDuration(Elapsed(*t, now)) + (t->Tags.empty() ? "" : " " + JoinTags(t->Tags));
    tooltip = "Timer 1 " + std::string(t->Tags.empty() ? "without tags" : "with tags ") +
              JoinTags(t->Tags) + " since " + FormatLocal(t->Beg) + ". ";
  } else {
    tooltip = "No timer is running. ";
  }
  tooltip += "Today " + FormatDuration(n.today) + ", this week " + FormatDuration(n.week) + ".";
  std::string out = "{\"text\":";
  AppendJsonString(out, text);
  out += ",\"tooltip\":";
  AppendJsonString(out, tooltip);
  out += ",\"class\":\"";
  out += t != nullptr ? "running" : "stopped";
  out += "\",\"alt\":\"";
  out += t != nullptr ? "running" : "stopped";
  out += "\"}\n";
  return out;
}

}  // namespace

int RunStatusLine(Context& ctx, const std::string& format) {
  const Instant& now = ctx.now();
  const Date today = LocalDate(now);
  auto day = ParsePeriod("today", now);
  auto week = ParsePeriod("week", now, ctx.settings.first_weekday);
  if (!day.ok() || !week.ok())
    return ctx.Fail(day.ok() ? week.status().text() : day.status().text());
  const std::vector<Timer> timers =
      NewestTimers(*ctx.env().fs, ctx.dir(), std::min(today, week->first));
  Now n;
  if (!timers.empty() && timers.back().IsRunning()) n.running = &timers.back();
  for (const Timer& t : timers) {
    n.today += Within(t, *day, now);
    n.week += Within(t, *week, now);
  }
  const int code = n.running != nullptr ? 0 : 1;
  if (format == "json") {
    ctx.Print(Json(n, now));
    return code;
  }
  auto line = Fill(format, n, now);
  if (!line.ok()) return UsageError(ctx, "status", line.status().text());
  if (n.running != nullptr) ctx.Print(*line + "\n");
  return code;
}

}  // namespace torvex::app
