#include "check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "calendar.h"
#include "command.h"
#include "session.h"
#include "tool_output.h"
#include "torvex/conflict_copy.h"
#include "torvex/instant.h"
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
constexpr std::string_view kConflictCopy = "conflict copy";
constexpr std::string_view kSkipped = "line that looks like a timer but is not read";
constexpr std::string_view kMisread = "line read differently from how it looks";
constexpr std::string_view kOrder = "timer out of order in its file";
constexpr std::string_view kWrongMonth = "timer in another month's file";
constexpr std::string_view kLong = "timer longer than 16 hours";
constexpr std::string_view kAhead = "timer that starts in the future";
constexpr std::string_view kBom = "file that begins with a byte-order mark";
constexpr std::string_view kCrOnly = "file whose lines end in CR alone";
constexpr std::string_view kBreakInside = "line with a line break inside";
constexpr std::string_view kLaterMonth = "month file named for a later month";

bool IsMonthFile(std::string_view name) {
  if (name.size() != 12 || name.substr(7) != ".data" || name[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
  return month >= 1 && month <= 12;
}

std::string Where(const Timer& t, const PlaceOf& place, const std::string& data_dir) {
  if (!place) return "";
  const TimerPlace p = place(t.Id);
  if (p.file.empty()) return "";
  std::string s = " (" + EscapeText(data_dir) + EscapeText(p.file);
  if (p.line != 0) s += " line " + std::to_string(p.line);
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
      {kUnreadable, "unreadable files"},
      {kMalformed, "malformed lines"},
      {kFileOrder, "files after the month files"},
      {kFuture, "timers after the current month"},
      {kBackwards, "ends before starts"},
      {kOverlap, "overlaps"},
      {kSkipped, "lines that look like timers but are not read"},
      {kMisread, "lines read differently from how they look"},
      {kOrder, "timers out of order in their files"},
      {kWrongMonth, "timers in another month's file"},
      {kLong, "timers longer than 16 hours"},
      {kAhead, "timers that start in the future"},
      {kBom, "files that begin with a byte-order mark"},
      {kCrOnly, "files whose lines end in CR alone"},
      {kBreakInside, "lines with a line break inside"},
      {kLaterMonth, "month files named for a later month"},
      {kConflictCopy, "conflict copies"},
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

std::vector<Finding> FindProblems(const std::vector<Timer>& timers, const PlaceOf& place,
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
  std::vector<const Timer*> running;
  for (const Timer& tm : timers) {
    if (tm.Beg.sec >= month_end.sec) {
      out.push_back({kFuture, "timer " + std::to_string(tm.Id) + " starts " + FormatLocal(tm.Beg) +
                                  ", after the current month" + Where(tm, place, data_dir)});
    }
    if (tm.IsRunning()) {
      running.push_back(&tm);
    } else if (SecondsBetween(tm.Beg, tm.End) < 0 ||
               (tm.End.sec == tm.Beg.sec && tm.End.nsec < tm.Beg.nsec)) {
      out.push_back({kBackwards, "timer " + std::to_string(tm.Id) +
                                     " ends before it starts: " + FormatLocal(tm.Beg) + " to " +
                                     FormatLocal(tm.End) + Where(tm, place, data_dir)});
    }
  }
  if (running.size() > 1) {
    std::string ids;
    for (size_t i = 0; i < running.size(); ++i) {
      if (i > 0) ids += i + 1 == running.size() ? " and " : ", ";
      ids += std::to_string(running[i]->Id);
    }
    const bool newest_runs = !timers.empty() && timers.back().IsRunning();
    out.push_back(
        {kRunning,
         "timers " + ids + " are all running; stop and start act on timer 1 only" +
             (newest_runs ? ", so the others run on until edited (torvex edit N --end TIME)"
                          : "; end the others with torvex edit N --end TIME")});
  }

  // Overlaps, among finished timers in the order of their starts: each one
  // against the one that ends last of those that started before it.
  const auto finished = [](const Timer& t) {
    return !t.IsRunning() && SecondsBetween(t.Beg, t.End) >= 0;
  };
  const auto earlier = [](const Timer* a, const Timer* b) {
    return a->Beg.sec < b->Beg.sec || (a->Beg.sec == b->Beg.sec && a->Beg.nsec < b->Beg.nsec);
  };
  const Timer* latest = nullptr;
  const auto against_latest = [&](const Timer* t) {
    if (latest != nullptr && SecondsBetween(t->Beg, latest->End) > 0) {
      const Instant& until = SecondsBetween(t->End, latest->End) > 0 ? t->End : latest->End;
      out.push_back({kOverlap, "timers " + std::to_string(latest->Id) + " and " +
                                   std::to_string(t->Id) + " overlap by " +
                                   FormatDuration(SecondsBetween(t->Beg, until)) + ", from " +
                                   FormatLocal(t->Beg)});
    }
    if (latest == nullptr || SecondsBetween(latest->End, t->End) > 0) latest = t;
  };
  // Timers mostly come in the order of their starts already: then they are
  // taken as they stand, with no list of them in that order.
  bool in_order = true;
  const Timer* before = nullptr;
  for (const Timer& t : timers) {
    if (!finished(t)) continue;
    if (before != nullptr && earlier(&t, before)) {
      in_order = false;
      break;
    }
    before = &t;
  }
  if (in_order) {
    for (const Timer& t : timers) {
      if (finished(t)) against_latest(&t);
    }
    return out;
  }
  std::vector<const Timer*> done;
  for (const Timer& t : timers) {
    if (finished(t)) done.push_back(&t);
  }
  std::stable_sort(done.begin(), done.end(), earlier);
  for (const Timer* t : done) against_latest(t);
  return out;
}

namespace {

using Counts = std::vector<std::pair<std::string_view, size_t>>;

// One more finding of `kind`: counted in the order the kinds first appear.
void Count(Counts& counts, std::string_view kind, size_t n = 1) {
  if (n == 0) return;
  auto it =
      std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == kind; });
  if (it == counts.end()) {
    counts.emplace_back(kind, n);
  } else {
    it->second += n;
  }
}

std::string CountsText(const Counts& counts) {
  std::string s;
  for (const auto& [kind, n] : counts) {
    if (!s.empty()) s += ", ";
    s += Counted(n, kind);
  }
  return s;
}

}  // namespace

std::string SummarizeFindings(const std::vector<Finding>& findings) {
  Counts counts;
  for (const Finding& f : findings) Count(counts, f.kind);
  return CountsText(counts);
}

std::optional<std::string> SummarizeProblems(const TimerSummary& old, std::span<const Timer> recent,
                                             const std::vector<std::string>& files,
                                             const Instant& now) {
  TimerSummary all = old;
  if (!Append(all, Summarize(recent))) return std::nullopt;
  const Date today = LocalDate(now);
  const Date next_month =
      today.month == 12 ? Date{today.year + 1, 1, 1} : Date{today.year, today.month + 1, 1};
  const Instant month_end = StartOfDay(next_month);
  // Which older timer starts after the current month is not known.
  if (old.timers > 0 && old.max_beg >= month_end.sec) return std::nullopt;
  Counts counts;
  // The same findings in the same order as FindProblems gives them.
  size_t last_month = files.size();
  for (size_t i = files.size(); i-- > 0;) {
    if (IsMonthFile(files[i])) {
      last_month = i;
      break;
    }
  }
  if (last_month < files.size()) Count(counts, kFileOrder, files.size() - last_month - 1);
  Count(counts, kBackwards, old.backwards);
  for (const Timer& t : recent) {
    if (t.Beg.sec >= month_end.sec) Count(counts, kFuture);
    if (!t.IsRunning() && t.End.sec < t.Beg.sec) Count(counts, kBackwards);
  }
  if (all.running.size() > 1) Count(counts, kRunning);
  Count(counts, kOverlap, all.overlaps);
  return CountsText(counts);
}

namespace {

// What the store could not read, as findings, in the order of the files:
// files that could not be read, lines that stopped the loading of a file.
void AddLoadFindings(const Torvex& store, std::vector<Finding>& out) {
  for (const LoadFailure& f : store.LoadFailures()) {
    if (f.kind == LoadFailureKind::kMalformedLine) {
      const std::string path = store.Dir + "/data/" + f.file;
      std::string msg = EscapeText(path) + " line " + std::to_string(f.line) + ": " +
                        EscapeText(f.reason) + ": \"" + EscapeText(f.line_text) + "\"";
      msg += f.lines_after == 0 ? "; both tools skip it"
                                : "; both tools skip it and the " + std::to_string(f.lines_after) +
                                      (f.lines_after == 1 ? " line after it" : " lines after it");
      out.push_back({kMalformed, msg});
      continue;
    }
    std::string text = EscapeText(f.status.text());
    if (f.kind != LoadFailureKind::kIsDirectory) {
      text += "; the timers in it are missing from the numbering";
    }
    out.push_back({kUnreadable, text});
  }
}

// The words of `line`, split at white space as readers split it.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  SplitFields(line, words);
  return words;
}

std::string Shown(std::string_view line) { return "\"" + EscapeText(line) + "\""; }

// A line the store skipped that looks like a timer: a word like "inc"
// before a stamp, or a first line behind a byte-order mark.
void CheckSkippedLine(const std::string& where, std::string_view line, bool first,
                      std::vector<Finding>& out) {
  constexpr std::string_view kBomBytes = "\xEF\xBB\xBF";
  if (first && line.substr(0, kBomBytes.size()) == kBomBytes) {
    out.push_back({kBom, where + " begins with a byte-order mark, so its first line is not read: " +
                             Shown(line) + "; save the file as UTF-8 without it"});
    return;
  }
  const std::vector<std::string_view> words = Words(line);
  if (words.size() < 2 || !ParseStamp(words[1]).ok()) return;
  out.push_back({kSkipped, where + " is not read as a timer, since it begins with " +
                               Shown(words[0]) + ", not inc: " + Shown(line) +
                               "; if it is a timer, write inc"});
}

// A line read as timer `t`: does the reader take it as it looks? `buf` is
// room for the line as the writer writes it.
void CheckReadLine(const std::string& where, std::string_view line, const Timer& t,
                   std::string& buf, std::vector<Finding>& out) {
  // The usual line is the one the writer writes: the same words.
  buf.resize(t.LineLengthBound());
  if (std::string_view(buf.data(), static_cast<size_t>(t.WriteLine(buf.data()) - buf.data())) ==
      line) {
    return;
  }
  const std::string canonical = t.ToString();
  const std::vector<std::string_view> raw = Words(line);
  if (raw == Words(canonical)) return;
  size_t stamps = t.IsRunning() ? 2 : 4;  // "inc S" or "inc S - E"
  if (raw.size() > stamps && raw[stamps] != "#" && canonical.find(" # ") == std::string::npos) {
    out.push_back({kMisread, where +
                                 " has words after its stamps without \" # \" before them, "
                                 "so they are not read as tags: " +
                                 Shown(line) + "; write \" # \" before the tags"});
    return;
  }
  out.push_back({kMisread, where + " looks like " + Shown(line) + " but is read as " +
                               Shown(canonical) + "; write it as it is read, or as you mean it"});
}

// The name of the month file of date `d`, "YYYY-MM.data", kept for the
// dates of one month in a row.
class MonthNames {
 public:
  const char* Of(const Date& d) {
    if (!have_ || d.year != year_ || d.month != month_) {
      (void)std::snprintf(name_, sizeof name_, "%04lld-%02d.data", static_cast<long long>(d.year),
                          d.month);
      have_ = true;
      year_ = d.year;
      month_ = d.month;
    }
    return name_;
  }

 private:
  char name_[16] = {};
  bool have_ = false;
  int64_t year_ = 0;
  int month_ = 0;
};

// What reading skips or takes differently from how it looks, line by line,
// up to a line that stopped a file's loading; and what the order and the
// months of the timers of each file say.
void AddLineFindings(const Context& ctx, const Torvex& store, std::vector<Finding>& out) {
  FileSystem& fs = *ctx.env().fs;
  const std::vector<Timer>& timers = store.timers();
  // The timers that have a line, by file (its index in files()) and line:
  // in that order already as loaded.
  struct Line {
    uint32_t file, line, index;
  };
  std::vector<Line> by_line;
  by_line.reserve(timers.size());
  uint32_t file = 0;
  std::string name_of_file;
  for (size_t i = 0; i < timers.size(); ++i) {
    const Torvex::LineOrigin o = store.OriginOf(timers[i].Id);
    if (o.file.empty() || o.line == 0) continue;
    if (o.file != name_of_file) {
      const auto it = std::lower_bound(store.files().begin(), store.files().end(), o.file);
      if (it == store.files().end() || *it != o.file) continue;  // never met
      file = static_cast<uint32_t>(it - store.files().begin());
      name_of_file = o.file;
    }
    by_line.push_back({file, static_cast<uint32_t>(o.line), static_cast<uint32_t>(i)});
  }
  const auto before = [](const Line& a, const Line& b) {
    return a.file < b.file || (a.file == b.file && a.line < b.line);
  };
  if (!std::is_sorted(by_line.begin(), by_line.end(), before)) {
    std::stable_sort(by_line.begin(), by_line.end(), before);
  }
  size_t at = 0;
  LocalClock clock;
  MonthNames months;
  std::string buf, written;
  for (uint32_t k = 0; k < store.files().size(); ++k) {
    const std::string& name = store.files()[k];
    while (at < by_line.size() && by_line[at].file < k) ++at;
    size_t stop = SIZE_MAX;  // the line that stopped the loading, from 1
    bool unread = false;
    for (const LoadFailure& f : store.LoadFailures()) {
      if (f.file != name) continue;
      if (f.kind == LoadFailureKind::kMalformedLine) {
        stop = f.line;
      } else {
        unread = true;
      }
    }
    if (unread || !fs.ReadFile(store.Dir + "/data/" + name, buf).ok()) continue;
    const std::string path = EscapeText(store.Dir + "/data/" + name);
    if (buf.find('\n') == std::string::npos && std::count(buf.begin(), buf.end(), '\r') > 1) {
      out.push_back({kCrOnly, path + " ends its lines with CR alone: readers take the whole file "
                                     "as one line; convert its line ends to LF"});
      continue;
    }
    std::string_view rest = TrimSpace(buf);
    const Timer* previous = nullptr;
    int64_t previous_id = 0;
    for (size_t line = 1; !rest.empty() && line < stop; ++line) {
      const size_t nl = rest.find('\n');
      const std::string_view text = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (const char* brk = LineBreakInside(text)) {
        out.push_back(
            {kBreakInside, path + " line " + std::to_string(line) + " holds a line break (" + brk +
                               ") before its end: other programs show it as more than one line, so "
                               "neither tool rewrites it (a tag, stop, edit or delete of its timer "
                               "is refused); put what follows the break on a line of its own"});
      }
      while (at < by_line.size() && by_line[at].file == k && by_line[at].line < line) ++at;
      if (at == by_line.size() || by_line[at].file != k || by_line[at].line != line) {
        CheckSkippedLine(path + " line " + std::to_string(line), text, line == 1, out);
        continue;
      }
      const Timer& t = timers[by_line[at].index];
      const int64_t id = t.Id;
      const auto where = [&] { return path + " line " + std::to_string(line); };
      CheckReadLine(where(), text, t, written, out);
      if (previous != nullptr && SecondsBetween(t.Beg, previous->Beg) > 0) {
        out.push_back({kOrder, where() + ": timer " + std::to_string(id) + " starts " +
                                   FormatLocal(t.Beg) + ", before timer " +
                                   std::to_string(previous_id) + " on a line above it; lines " +
                                   "are numbered in file order, so move it to its place"});
      }
      previous = &t;
      previous_id = id;
      const char* month = months.Of(clock.At(t.Beg).date);
      if (IsMonthFile(name) && name != month) {
        out.push_back({kWrongMonth, where() + ": timer " + std::to_string(id) + " starts " +
                                        FormatLocal(t.Beg) + ", so it belongs in " +
                                        std::string(month) + ", not in " + EscapeText(name) +
                                        "; move its line there"});
      }
    }
  }
}

// What the timers' lengths and starts say against now, and month files
// named for a month after the current one.
void AddTimeFindings(const Context& ctx, const Torvex& store, std::vector<Finding>& out) {
  for (const std::string& name : store.files()) {
    if (IsMonthFile(name) && name > store.CurrDataFile) {
      out.push_back({kLaterMonth, EscapeText(store.Dir + "/data/" + name) +
                                      " is named for a month after the current one: its timers "
                                      "are numbered as the newest, and a new timer goes into " +
                                      store.CurrDataFile + " before them"});
    }
  }
  const Date today = LocalDate(ctx.now());
  const Date next =
      today.month == 12 ? Date{today.year + 1, 1, 1} : Date{today.year, today.month + 1, 1};
  const Instant month_end = StartOfDay(next);
  for (const Timer& t : store.GetAllTimers()) {
    const bool ahead = SecondsBetween(ctx.now(), t.Beg) > 0 && t.Beg.sec < month_end.sec;
    if (!ahead && Elapsed(t, ctx.now()) <= ctx.settings.long_timer) continue;
    const std::string id = std::to_string(t.Id);
    std::string text = "timer ";
    text += id;
    if (ahead) {
      text += " starts ";
      text += FormatLocal(t.Beg);
      text += ", after now (";
      text += FormatLocal(ctx.now());
      text += "); check the clock, or mend it with torvex edit ";
      text += id;
      text += " --start TIME";
      out.push_back({kAhead, text});
      text.resize(6 + id.size());
    }
    const int64_t secs = Elapsed(t, ctx.now());
    if (secs <= ctx.settings.long_timer) continue;
    if (t.IsRunning()) {
      text += " has been running for ";
      text += FormatDuration(secs);
      text += " since ";
      text += FormatLocal(t.Beg);
      text += "; if it was left running, stop it with torvex stop --at TIME";
    } else {
      text += " ran ";
      text += FormatDuration(secs);
      text += " (";
      text += FormatLocal(t.Beg);
      text += " - ";
      text += FormatLocal(t.End);
      text += "), longer than ";
      text += FormatDuration(ctx.settings.long_timer);
      text += "; if it did not, mend it with torvex edit ";
      text += id;
      text += " --end TIME";
    }
    out.push_back({kLong, text});
  }
}

// The data files that may hold timers: every one but the directories.
std::vector<std::string> FilesWithTimers(const Torvex& store) {
  std::vector<std::string> directories;
  for (const LoadFailure& f : store.LoadFailures()) {
    if (f.kind == LoadFailureKind::kIsDirectory) directories.push_back(f.file);
  }
  std::vector<std::string> files;
  std::set_difference(store.files().begin(), store.files().end(), directories.begin(),
                      directories.end(), std::back_inserter(files));
  return files;
}

// The summary line after the findings; gives the exit status.
int PrintSummary(Context& ctx, const std::vector<Finding>& findings, size_t timers, size_t files) {
  for (const Finding& f : findings) ctx.Print(f.text + "\n");
  const std::string counted = std::to_string(timers) +
                              (timers == 1 ? " timer in " : " timers in ") + std::to_string(files) +
                              (files == 1 ? " file" : " files");
  if (findings.empty()) {
    ctx.Print("No problems in " + EscapeText(ctx.dir()) + ": " + counted + ".\n");
    return 0;
  }
  ctx.Print(std::to_string(findings.size()) + (findings.size() == 1 ? " problem" : " problems") +
            " (" + SummarizeFindings(findings) + ") in " + EscapeText(ctx.dir()) + ": " + counted +
            ".\n");
  return 1;
}

}  // namespace

int RunCheck(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "check", "check takes no arguments");
  FileSystem& fs = *ctx.env().fs;
  const std::string data_dir = ctx.dir() + "/data/";

  // A shared lock, so that no writer is halfway through a file as it is read.
  auto lock = LockPatiently(ctx, LockMode::kShared);
  if (!lock.ok()) return ctx.Fail(EscapeText(lock.status().text()));

  // Read by the store itself, so that what is checked is what every
  // command sees.
  StringOutput unread;  // the store's lines on files it cannot read
  const Torvex store = Torvex::Create(ctx.dir(), StoreEnv{&fs, ctx.env().clock, &unread});
  if (const LoadFailure* f = store.DataDirFailure()) {
    if (f->kind == LoadFailureKind::kDataDirMissing) {
      ctx.Print("No data directory at " + EscapeText(data_dir) +
                " yet: nothing to check. The first torvex start creates it.\n");
      return 0;
    }
    ctx.Print(EscapeText(f->status.text()) + "\n");
    ctx.Print("1 problem (the data directory cannot be read) in " + EscapeText(ctx.dir()) + "\n");
    return 1;
  }

  std::vector<Finding> findings;
  AddLoadFindings(store, findings);
  // Conflict copies of file-sync tools, which the tools do not read.
  for (const std::string& f : store.ConflictCopies()) {
    findings.push_back({kConflictCopy, EscapeText(data_dir + f) + " is a conflict copy of " +
                                           EscapeText(data_dir + ConflictCopyOf(f).value_or("")) +
                                           " left by a file-sync tool: its timers are not read; "
                                           "torvex resolve folds it in"});
  }
  const std::vector<Timer>& timers = store.GetAllTimers();
  AddLineFindings(ctx, store, findings);
  AddTimeFindings(ctx, store, findings);
  const PlaceOf place = [&store](int64_t id) {
    Torvex::LineOrigin o = store.OriginOf(id);
    return TimerPlace{std::move(o.file), o.line};
  };
  std::vector<Finding> more =
      FindProblems(timers, place, FilesWithTimers(store), data_dir, ctx.now());
  findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  return PrintSummary(ctx, findings, timers.size(), store.files().size());
}

}  // namespace torvex::app
