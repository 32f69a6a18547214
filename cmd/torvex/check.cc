#include "check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>

#include "calendar.h"
#include "command.h"
#include "tool_output.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex::app {

namespace {

constexpr std::string_view kUnreadable = "unreadable file";
constexpr std::string_view kMalformed = "malformed line";
constexpr std::string_view kFileOrder = "file after the month files";
constexpr std::string_view kFuture = "timer after the current month";
constexpr std::string_view kRunning = "more than one running timer";
constexpr std::string_view kBackwards = "end before start";
constexpr std::string_view kOverlap = "overlap";

bool IsMonthFile(std::string_view name) {
  if (name.size() != 12 || name.substr(7) != ".data" || name[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
  return month >= 1 && month <= 12;
}

std::string Where(const LoadedTimer& t, const std::string& data_dir) {
  if (t.file.empty()) return "";
  std::string s = " (" + EscapeText(data_dir) + EscapeText(t.file);
  if (t.line != 0) s += " line " + std::to_string(t.line);
  s += ")";
  return s;
}

// "2 overlapping timers": the count and the name of the kind, plural when
// the count is not one.
std::string Counted(size_t n, std::string_view kind) {
  struct Name {
    std::string_view one, many;
  };
  static constexpr Name kNames[] = {
      {kUnreadable, "unreadable files"},           {kMalformed, "malformed lines"},
      {kFileOrder, "files after the month files"}, {kFuture, "timers after the current month"},
      {kBackwards, "ends before starts"},          {kOverlap, "overlaps"},
  };
  // There is at most one such finding: a count would read "1 more than one".
  if (kind == kRunning) return std::string(kind);
  std::string_view name = kind;
  if (n != 1) {
    for (const Name& k : kNames) {
      if (k.one == kind) name = k.many;
    }
  }
  return std::to_string(n) + " " + std::string(name);
}

}  // namespace

std::vector<Finding> FindProblems(const std::vector<LoadedTimer>& timers,
                                  const std::vector<std::string>& files,
                                  const std::string& data_dir, const Instant& now) {
  std::vector<Finding> out;

  size_t last_month = files.size();
  for (size_t i = files.size(); i-- > 0;) {
    if (IsMonthFile(files[i])) {
      last_month = i;
      break;
    }
  }
  if (last_month < files.size()) {
    for (size_t i = last_month + 1; i < files.size(); ++i) {
      out.push_back({kFileOrder, EscapeText(data_dir + files[i]) +
                                     " sorts after the month files: its timers are numbered as "
                                     "the newest, and start and stop act on them"});
    }
  }

  const Date today = LocalDate(now);
  const Date next_month =
      today.month == 12 ? Date{today.year + 1, 1, 1} : Date{today.year, today.month + 1, 1};
  const Instant month_end = StartOfDay(next_month);
  std::vector<const LoadedTimer*> running;
  for (const LoadedTimer& t : timers) {
    const Timer& tm = *t.timer;
    if (tm.Beg.sec >= month_end.sec) {
      out.push_back({kFuture, "timer " + std::to_string(t.id) + " starts " + FormatLocal(tm.Beg) +
                                  ", after the current month" + Where(t, data_dir)});
    }
    if (tm.IsRunning()) {
      running.push_back(&t);
    } else if (SecondsBetween(tm.Beg, tm.End) < 0 ||
               (tm.End.sec == tm.Beg.sec && tm.End.nsec < tm.Beg.nsec)) {
      out.push_back({kBackwards, "timer " + std::to_string(t.id) +
                                     " ends before it starts: " + FormatLocal(tm.Beg) + " to " +
                                     FormatLocal(tm.End) + Where(t, data_dir)});
    }
  }
  if (running.size() > 1) {
    std::string ids;
    for (size_t i = 0; i < running.size(); ++i) {
      if (i > 0) ids += i + 1 == running.size() ? " and " : ", ";
      ids += std::to_string(running[i]->id);
    }
    const bool newest_runs = !timers.empty() && timers.back().timer->IsRunning();
    out.push_back(
        {kRunning,
         "timers " + ids + " are all running; stop and start act on timer 1 only" +
             (newest_runs ? ", so the others run on until edited (torvex edit N --end TIME)"
                          : "; end the others with torvex edit N --end TIME")});
  }

  // Overlaps, among finished timers in the order of their starts: each one
  // against the one that ends last of those that started before it.
  std::vector<const LoadedTimer*> done;
  for (const LoadedTimer& t : timers) {
    const Timer& tm = *t.timer;
    if (!tm.IsRunning() && SecondsBetween(tm.Beg, tm.End) >= 0) done.push_back(&t);
  }
  std::stable_sort(done.begin(), done.end(), [](const LoadedTimer* a, const LoadedTimer* b) {
    return a->timer->Beg.sec < b->timer->Beg.sec ||
           (a->timer->Beg.sec == b->timer->Beg.sec && a->timer->Beg.nsec < b->timer->Beg.nsec);
  });
  const LoadedTimer* latest = nullptr;
  for (const LoadedTimer* t : done) {
    if (latest != nullptr && SecondsBetween(t->timer->Beg, latest->timer->End) > 0) {
      const Instant& until = SecondsBetween(t->timer->End, latest->timer->End) > 0
                                 ? t->timer->End
                                 : latest->timer->End;
      out.push_back({kOverlap, "timers " + std::to_string(latest->id) + " and " +
                                   std::to_string(t->id) + " overlap by " +
                                   FormatDuration(SecondsBetween(t->timer->Beg, until)) +
                                   ", from " + FormatLocal(t->timer->Beg)});
    }
    if (latest == nullptr || SecondsBetween(latest->timer->End, t->timer->End) > 0) latest = t;
  }
  return out;
}

std::string SummarizeFindings(const std::vector<Finding>& findings) {
  std::vector<std::pair<std::string_view, size_t>> counts;
  for (const Finding& f : findings) {
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& c) { return c.first == f.kind; });
    if (it == counts.end()) {
      counts.emplace_back(f.kind, 1);
    } else {
      ++it->second;
    }
  }
  std::string s;
  for (const auto& [kind, n] : counts) {
    if (!s.empty()) s += ", ";
    s += Counted(n, kind);
  }
  return s;
}

int RunCheck(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "check", "check takes no arguments");
  FileSystem& fs = *ctx.env().fs;
  const std::string data_dir = ctx.dir() + "/data/";
  std::vector<Finding> findings;

  // A shared lock, so that no writer is halfway through a file as it is read.
  auto lock = LockStore(fs, ctx.dir(), LockMode::kShared);
  if (!lock.ok()) return ctx.Fail(EscapeText(lock.status().text()));

  auto names = fs.ListDir(data_dir);
  if (!names.ok()) {
    const int err = names.status().err();
    if (err == ENOENT) {
      ctx.Print("No data directory at " + EscapeText(data_dir) +
                " yet: nothing to check. The first torvex start creates it.\n");
      return 0;
    }
    ctx.Print(EscapeText(names.status().text()) + "\n");
    ctx.Print("1 problem (the data directory cannot be read) in " + EscapeText(ctx.dir()) + "\n");
    return 1;
  }
  std::vector<std::string> files = std::move(*names);
  files.erase(std::remove(files.begin(), files.end(), "undo.data"), files.end());
  std::sort(files.begin(), files.end());

  // Read as the store reads: white space at both ends dropped, one line per
  // line feed, and the loading of a file stopped at its first malformed line.
  std::vector<Timer> timers;
  struct Origin {
    size_t file;
    size_t line;
  };
  std::vector<Origin> origins;
  std::string buf;
  std::vector<std::string> directories;  // in data/, holding no timers
  for (size_t f = 0; f < files.size(); ++f) {
    const std::string path = data_dir + files[f];
    if (Status st = fs.ReadFile(path, buf); !st.ok()) {
      std::string text = EscapeText(st.text());
      if (st.err() == EISDIR) {
        directories.push_back(files[f]);
      } else {
        text += "; the timers in it are missing from the numbering";
      }
      findings.push_back({kUnreadable, text});
      continue;
    }
    std::string_view rest = TrimSpace(buf);
    size_t line = 0;
    while (true) {
      const size_t nl = rest.find('\n');
      const std::string_view text = rest.substr(0, nl);
      ++line;
      ParsedTimer p = CreateTimerFromString(text);
      if (!p.status.ok()) {
        size_t more = 0;
        if (nl != std::string_view::npos) {
          more = static_cast<size_t>(
              std::count(rest.begin() + static_cast<std::ptrdiff_t>(nl), rest.end(), '\n'));
        }
        std::string msg = EscapeText(path) + " line " + std::to_string(line) + ": " +
                          EscapeText(p.status.text()) + ": \"" + EscapeText(text) + "\"";
        msg += more == 0 ? "; both tools skip it"
                         : "; both tools skip it and the " + std::to_string(more) +
                               (more == 1 ? " line after it" : " lines after it");
        findings.push_back({kMalformed, msg});
        break;
      }
      if (!p.timer.Beg.IsZero()) {
        timers.push_back(std::move(p.timer));
        origins.push_back({f, line});
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  std::vector<LoadedTimer> loaded;
  loaded.reserve(timers.size());
  for (size_t i = 0; i < timers.size(); ++i) {
    loaded.push_back({&timers[i], static_cast<int64_t>(timers.size() - i), files[origins[i].file],
                      origins[i].line});
  }
  std::vector<std::string> data_files;
  std::set_difference(files.begin(), files.end(), directories.begin(), directories.end(),
                      std::back_inserter(data_files));
  std::vector<Finding> more = FindProblems(loaded, data_files, data_dir, ctx.now());
  findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));

  for (const Finding& f : findings) ctx.Print(f.text + "\n");
  const std::string counted =
      std::to_string(timers.size()) + (timers.size() == 1 ? " timer in " : " timers in ") +
      std::to_string(files.size()) + (files.size() == 1 ? " file" : " files");
  if (findings.empty()) {
    ctx.Print("No problems in " + EscapeText(ctx.dir()) + ": " + counted + ".\n");
    return 0;
  }
  ctx.Print(std::to_string(findings.size()) + (findings.size() == 1 ? " problem" : " problems") +
            " (" + SummarizeFindings(findings) + ") in " + EscapeText(ctx.dir()) + ": " + counted +
            ".\n");
  return 1;
}

}  // namespace torvex::app
