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

// The instant the month after that of `now` begins.
Instant MonthEnd(const Instant& now) {
  const Date today = LocalDate(now);
  const Date next =
      today.month == 12 ? Date{today.year + 1, 1, 1} : Date{today.year, today.month + 1, 1};
  return StartOfDay(next);
}

bool Earlier(const Instant& a, const Instant& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

// A finding whose text names timers by their numbers, which are known only
// once every timer has been met: the text without them, where each goes,
// and the timer it is of, by its index (from 0, oldest first).
struct Numbered {
  Numbered(std::string_view k, std::string t) : kind(k), text(std::move(t)) {}
  // The number of the timer of index `i` goes here, at the end of the text.
  void Number(uint64_t i) {
    at[numbers] = static_cast<uint32_t>(text.size());
    index[numbers] = i;
    ++numbers;
  }

  std::string_view kind;
  std::string text;
  uint32_t at[2] = {0, 0};
  uint64_t index[2] = {0, 0};
  uint8_t numbers = 0;
};

// The number of the timer of index `i`.
using IdOf = std::function<int64_t(uint64_t i)>;

void Resolve(std::vector<Numbered>& numbered, const IdOf& id_of, std::vector<Finding>& out) {
  for (Numbered& n : numbered) {
    if (n.numbers == 0) {
      out.push_back({n.kind, std::move(n.text)});
      continue;
    }
    std::string text;
    size_t from = 0;
    for (uint8_t k = 0; k < n.numbers; ++k) {
      text.append(n.text, from, n.at[k] - from);
      text += std::to_string(id_of(n.index[k]));
      from = n.at[k];
    }
    text.append(n.text, from);
    out.push_back({n.kind, std::move(text)});
  }
  numbered.clear();
}

// Overlaps among finished timers taken in the order of their starts: each
// one against the one that ends last of those met before it.
class OverlapScan {
 public:
  void Add(const Instant& beg, const Instant& end, uint64_t index, std::vector<Numbered>& out) {
    if (have_ && SecondsBetween(beg, latest_end_) > 0) {
      const Instant& until = SecondsBetween(end, latest_end_) > 0 ? end : latest_end_;
      Numbered& n = out.emplace_back(kOverlap, "timers ");
      n.Number(latest_);
      n.text += " and ";
      n.Number(index);
      n.text += " overlap by " + FormatDuration(SecondsBetween(beg, until)) + ", from " +
                FormatLocal(beg);
    }
    if (!have_ || SecondsBetween(latest_end_, end) > 0) {
      have_ = true;
      latest_end_ = end;
      latest_ = index;
    }
  }

 private:
  bool have_ = false;
  Instant latest_end_;
  uint64_t latest_ = 0;
};

// A finished timer, for the overlaps of timers not in the order of their
// starts.
struct Span {
  Instant beg, end;
  uint64_t index;
};

bool Finished(const Timer& t) { return !t.IsRunning() && SecondsBetween(t.Beg, t.End) >= 0; }

// The findings of FindProblems, gathered one timer at a time in the order
// of the store, keeping nothing of a timer that shows no problem. Timers
// mostly come in the order of their starts already: then the overlaps are
// found as they come; when not, SortedOverlaps finds them again from the
// finished timers in that order.
class ProblemScan {
 public:
  explicit ProblemScan(const Instant& now) : month_end_(MonthEnd(now)) {}

  // Timer `t`, of index `index`; `where()` gives " (FILE line N)" of its
  // line, or nothing.
  template <class Where>
  void Add(const Timer& t, uint64_t index, const Where& where) {
    if (t.Beg.sec >= month_end_.sec) {
      Numbered& n = timers_.emplace_back(kFuture, "timer ");
      n.Number(index);
      n.text += " starts " + FormatLocal(t.Beg) + ", after the current month" + where();
    }
    newest_runs_ = t.IsRunning();
    if (t.IsRunning()) {
      running_.push_back(index);
      return;
    }
    if (SecondsBetween(t.Beg, t.End) < 0 || (t.End.sec == t.Beg.sec && t.End.nsec < t.Beg.nsec)) {
      Numbered& n = timers_.emplace_back(kBackwards, "timer ");
      n.Number(index);
      n.text +=
          " ends before it starts: " + FormatLocal(t.Beg) + " to " + FormatLocal(t.End) + where();
    }
    if (!in_order_ || !Finished(t)) return;
    if (have_before_ && Earlier(t.Beg, before_)) {
      in_order_ = false;
      overlaps_.clear();
      return;
    }
    have_before_ = true;
    before_ = t.Beg;
    scan_.Add(t.Beg, t.End, index, overlaps_);
  }

  // Whether the finished timers came in the order of their starts.
  bool InOrder() const { return in_order_; }
  // The overlaps, when not InOrder: from `done`, every finished timer in
  // the order of the store.
  void SortedOverlaps(std::vector<const Timer*>& done, const std::vector<Timer>& timers) {
    std::stable_sort(done.begin(), done.end(),
                     [](const Timer* a, const Timer* b) { return Earlier(a->Beg, b->Beg); });
    OverlapScan scan;
    for (const Timer* t : done) {
      scan.Add(t->Beg, t->End, static_cast<uint64_t>(t - timers.data()), overlaps_);
    }
  }
  void SortedOverlaps(std::vector<Span>& done) {
    std::stable_sort(done.begin(), done.end(),
                     [](const Span& a, const Span& b) { return Earlier(a.beg, b.beg); });
    OverlapScan scan;
    for (const Span& s : done) scan.Add(s.beg, s.end, s.index, overlaps_);
  }

  // Every finding, in order: files after the month files (of `files`, the
  // data file names in name order, named below `data_dir`), then those of
  // the timers in their order, more than one running timer, the overlaps.
  std::vector<Finding> Finish(const std::vector<std::string>& files, const std::string& data_dir,
                              const IdOf& id_of) {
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
                                       " sorts after the month files: its timers are numbered "
                                       "as the newest, and start and stop act on them"});
      }
    }
    Resolve(timers_, id_of, out);
    if (running_.size() > 1) {
      std::string ids;
      for (size_t i = 0; i < running_.size(); ++i) {
        if (i > 0) ids += i + 1 == running_.size() ? " and " : ", ";
        ids += std::to_string(id_of(running_[i]));
      }
      out.push_back(
          {kRunning,
           "timers " + ids + " are all running; stop and start act on timer 1 only" +
               (newest_runs_ ? ", so the others run on until edited (torvex edit N --end TIME)"
                             : "; end the others with torvex edit N --end TIME")});
    }
    Resolve(overlaps_, id_of, out);
    return out;
  }

 private:
  const Instant month_end_;
  std::vector<Numbered> timers_;  // timers after the current month, ends before starts
  std::vector<uint64_t> running_;
  bool newest_runs_ = false;
  bool in_order_ = true;
  bool have_before_ = false;
  Instant before_;  // the start of the last finished timer met
  OverlapScan scan_;
  std::vector<Numbered> overlaps_;
};

std::string Where(const Timer& t, const PlaceOf& place, const std::string& data_dir) {
  if (!place) return "";
  const TimerPlace p = place(t.Id);
  if (p.file.empty()) return "";
  std::string s = " (" + EscapeText(data_dir) + EscapeText(p.file);
  if (p.line != 0) s += " line " + std::to_string(p.line);
  s += ")";
  return s;
}

}  // namespace

std::vector<Finding> FindProblems(const std::vector<Timer>& timers, const PlaceOf& place,
                                  const std::vector<std::string>& files,
                                  const std::string& data_dir, const Instant& now) {
  ProblemScan scan(now);
  for (size_t i = 0; i < timers.size(); ++i) {
    scan.Add(timers[i], i, [&] { return Where(timers[i], place, data_dir); });
  }
  if (!scan.InOrder()) {
    std::vector<const Timer*> done;
    for (const Timer& t : timers) {
      if (Finished(t)) done.push_back(&t);
    }
    scan.SortedOverlaps(done, timers);
  }
  return scan.Finish(files, data_dir, [&](uint64_t i) { return timers[i].Id; });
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
// before a stamp, or a first line behind a byte-order mark. `where()`
// names the line.
template <class Where>
void CheckSkippedLine(const Where& where, std::string_view line, bool first,
                      std::vector<Numbered>& out) {
  constexpr std::string_view kBomBytes = "\xEF\xBB\xBF";
  if (first && line.substr(0, kBomBytes.size()) == kBomBytes) {
    out.push_back({kBom, where() +
                             " begins with a byte-order mark, so its first line is not read: " +
                             Shown(line) + "; save the file as UTF-8 without it"});
    return;
  }
  const std::vector<std::string_view> words = Words(line);
  if (words.size() < 2 || !ParseStamp(words[1]).ok()) return;
  out.push_back({kSkipped, where() + " is not read as a timer, since it begins with " +
                               Shown(words[0]) + ", not inc: " + Shown(line) +
                               "; if it is a timer, write inc"});
}

// A line read as timer `t`: does the reader take it as it looks? `buf` is
// room for the line as the writer writes it; `where()` names the line.
template <class Where>
void CheckReadLine(const Where& where, std::string_view line, const Timer& t, std::string& buf,
                   std::vector<Numbered>& out) {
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
    out.push_back({kMisread, where() +
                                 " has words after its stamps without \" # \" before them, "
                                 "so they are not read as tags: " +
                                 Shown(line) + "; write \" # \" before the tags"});
    return;
  }
  out.push_back({kMisread, where() + " looks like " + Shown(line) + " but is read as " +
                               Shown(canonical) + "; write it as it is read, or as you mean it"});
}

// The name of the month file of date `d`, "YYYY-MM.data", kept for the
// dates of one month in a row.
class MonthNames {
 public:
  std::string_view Of(const Date& d) {
    if (!have_ || d.year != year_ || d.month != month_) {
      const int n = std::snprintf(name_, sizeof name_, "%04lld-%02d.data",
                                  static_cast<long long>(d.year), d.month);
      size_ = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof name_ - 1);
      have_ = true;
      year_ = d.year;
      month_ = d.month;
    }
    return {name_, size_};
  }

 private:
  char name_[16] = {};
  size_t size_ = 0;
  bool have_ = false;
  int64_t year_ = 0;
  int month_ = 0;
};

// What check finds in the files as they are read, each file once: what
// reading skips or takes differently from how it looks, line by line, up to
// a line that stopped a file's loading; what the order and the months of
// the timers of each file say; what their lengths and starts say against
// now; and what FindProblems finds in them. Of a timer that shows no
// problem it keeps nothing but the start and end of the last one.
class CheckVisitor final : public TimerVisitor {
 public:
  CheckVisitor(std::string data_dir, const Instant& now, int64_t long_timer)
      : data_dir_(std::move(data_dir)),
        now_(now),
        long_timer_(long_timer),
        month_end_(MonthEnd(now_)),
        problems_(now_) {}

  void OnFiles(const std::vector<std::string>& names) override { names_ = names; }
  void OnBytes(uint32_t file, std::string_view bytes) override {
    (void)file;
    cr_only_ = std::memchr(bytes.data(), '\n', bytes.size()) == nullptr &&
               std::count(bytes.begin(), bytes.end(), '\r') > 1;
  }
  void OnFile(uint32_t file, std::string_view content) override {
    (void)content;
    const std::string& name = names_[file];
    path_ = EscapeText(data_dir_ + name);
    place_ = " (" + EscapeText(data_dir_) + EscapeText(name) + " line ";
    month_file_ = IsMonthFile(name) ? &name : nullptr;
    if (month_file_ != nullptr) {
      file_year_ = std::stoi(name.substr(0, 4));
      file_month_ = std::stoi(name.substr(5, 2));
    }
    have_previous_ = false;
    if (cr_only_) {
      lines_.emplace_back(kCrOnly, path_ +
                                       " ends its lines with CR alone: readers take the whole "
                                       "file as one line; convert its line ends to LF");
    }
  }
  void OnOther(uint32_t file, uint32_t line, std::string_view text) override {
    (void)file;
    if (cr_only_) return;
    BreakInside(line, text);
    CheckSkippedLine([&] { return path_ + " line " + std::to_string(line); }, text, line == 1,
                     lines_);
  }
  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override {
    OnTimerLine(t, file, line, text, false);
  }
  void OnTimerLine(const Timer& t, uint32_t file, uint32_t line, std::string_view text,
                   bool written) override {
    (void)file;
    const uint64_t index = timers_++;
    if (!cr_only_) LineFindings(t, index, line, text, written);
    TimeFindings(t, index);
    problems_.Add(t, index, [&] { return place_ + std::to_string(line) + ")"; });
  }

  // The timers met.
  uint64_t timers() const { return timers_; }
  std::vector<Numbered>& line_findings() { return lines_; }
  std::vector<Numbered>& time_findings() { return times_; }
  ProblemScan& problems() { return problems_; }

 private:
  void BreakInside(uint32_t line, std::string_view text) {
    if (const char* brk = LineBreakInside(text)) {
      lines_.emplace_back(kBreakInside,
                          path_ + " line " + std::to_string(line) + " holds a line break (" + brk +
                              ") before its end: other programs show it as more than one line, so "
                              "neither tool rewrites it (a tag, stop, edit or delete of its timer "
                              "is refused); put what follows the break on a line of its own");
    }
  }

  // `written`: the line is the one the writer writes for `t`.
  void LineFindings(const Timer& t, uint64_t index, uint32_t line, std::string_view text,
                    bool written) {
    const auto where = [&] { return path_ + " line " + std::to_string(line); };
    // A line in the written form is printable ASCII, read as it looks.
    if (!written) {
      BreakInside(line, text);
      CheckReadLine(where, text, t, written_, lines_);
    }
    if (have_previous_ && SecondsBetween(t.Beg, previous_beg_) > 0) {
      Numbered& n = lines_.emplace_back(kOrder, where() + ": timer ");
      n.Number(index);
      n.text += " starts " + FormatLocal(t.Beg) + ", before timer ";
      n.Number(previous_);
      n.text += " on a line above it; lines are numbered in file order, so move it to its place";
    }
    have_previous_ = true;
    previous_beg_ = t.Beg;
    previous_ = index;
    if (month_file_ == nullptr) return;
    const Date date = clock_.At(t.Beg).date;
    if (date.year == file_year_ && date.month == file_month_) return;
    const std::string_view month = months_.Of(date);
    if (*month_file_ != month) {
      Numbered& n = lines_.emplace_back(kWrongMonth, where() + ": timer ");
      n.Number(index);
      n.text += " starts " + FormatLocal(t.Beg) + ", so it belongs in " + std::string(month) +
                ", not in " + EscapeText(*month_file_) + "; move its line there";
    }
  }

  // What the timer's length and start say against now.
  void TimeFindings(const Timer& t, uint64_t index) {
    const bool ahead = SecondsBetween(now_, t.Beg) > 0 && t.Beg.sec < month_end_.sec;
    if (!ahead && Elapsed(t, now_) <= long_timer_) return;
    if (ahead) {
      Numbered& n = times_.emplace_back(kAhead, "timer ");
      n.Number(index);
      n.text += " starts " + FormatLocal(t.Beg) + ", after now (" + FormatLocal(now_) +
                "); check the clock, or mend it with torvex edit ";
      n.Number(index);
      n.text += " --start TIME";
    }
    const int64_t secs = Elapsed(t, now_);
    if (secs <= long_timer_) return;
    Numbered& n = times_.emplace_back(kLong, "timer ");
    n.Number(index);
    if (t.IsRunning()) {
      n.text += " has been running for " + FormatDuration(secs) + " since " + FormatLocal(t.Beg) +
                "; if it was left running, stop it with torvex stop --at TIME";
      return;
    }
    n.text += " ran " + FormatDuration(secs) + " (" + FormatLocal(t.Beg) + " - " +
              FormatLocal(t.End) + "), longer than " + FormatDuration(long_timer_) +
              "; if it did not, mend it with torvex edit ";
    n.Number(index);
    n.text += " --end TIME";
  }

  const std::string data_dir_;
  const Instant now_;
  const int64_t long_timer_;
  const Instant month_end_;
  std::vector<std::string> names_;
  uint64_t timers_ = 0;
  // Of the file being read: whether its lines end in CR alone (and so go
  // unchecked), its path for the texts, its name when it is a month file.
  bool cr_only_ = false;
  std::string path_, place_;
  const std::string* month_file_ = nullptr;
  int64_t file_year_ = 0;
  int file_month_ = 0;
  // The timer on the line above, in the same file.
  bool have_previous_ = false;
  Instant previous_beg_;
  uint64_t previous_ = 0;
  LocalClock clock_;
  MonthNames months_;
  std::string written_;
  std::vector<Numbered> lines_, times_;
  ProblemScan problems_;
};

// The finished timers of the store, for the overlaps when they are not in
// the order of their starts.
class SpanVisitor final : public TimerVisitor {
 public:
  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override {
    (void)file;
    (void)line;
    (void)text;
    if (Finished(t)) done.push_back({t.Beg, t.End, timers});
    ++timers;
  }
  std::vector<Span> done;
  uint64_t timers = 0;
};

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

CheckedStore CheckStore(const std::string& dir, const StoreEnv& env, const Instant& now,
                        int64_t long_timer) {
  CheckedStore checked;
  const std::string data_dir = dir + "/data/";
  // Read by the store itself, so that what is checked is what every
  // command sees; each file once, its lines looked at as it is read.
  CheckVisitor walk(data_dir, now, long_timer);
  const Torvex store = Torvex::CreateWalk(dir, env, &walk, false);
  if (const LoadFailure* f = store.DataDirFailure()) {
    checked.data_dir = *f;
    return checked;
  }
  checked.timers = walk.timers();
  checked.files = store.files().size();
  if (!walk.problems().InOrder()) {
    // The overlaps need the finished timers in the order of their starts:
    // their starts and ends, read again.
    StringOutput quiet;
    SpanVisitor spans;
    (void)Torvex::CreateWalk(dir, StoreEnv{env.fs, env.clock, &quiet}, &spans, false);
    walk.problems().SortedOverlaps(spans.done);
  }
  const uint64_t timers = checked.timers;
  const IdOf id_of = [timers](uint64_t i) { return static_cast<int64_t>(timers - i); };

  std::vector<Finding>& findings = checked.findings;
  AddLoadFindings(store, findings);
  // Conflict copies of file-sync tools, which the tools do not read.
  for (const std::string& f : store.ConflictCopies()) {
    findings.push_back({kConflictCopy, EscapeText(data_dir + f) + " is a conflict copy of " +
                                           EscapeText(data_dir + ConflictCopyOf(f).value_or("")) +
                                           " left by a file-sync tool: its timers are not read; "
                                           "torvex resolve folds it in"});
  }
  Resolve(walk.line_findings(), id_of, findings);
  // Month files named for a month after the current one.
  for (const std::string& name : store.files()) {
    if (IsMonthFile(name) && name > store.CurrDataFile) {
      findings.push_back({kLaterMonth, EscapeText(data_dir + name) +
                                           " is named for a month after the current one: its "
                                           "timers are numbered as the newest, and a new timer "
                                           "goes into " +
                                           store.CurrDataFile + " before them"});
    }
  }
  Resolve(walk.time_findings(), id_of, findings);
  std::vector<Finding> more = walk.problems().Finish(FilesWithTimers(store), data_dir, id_of);
  findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  return checked;
}

int RunCheck(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "check", "check takes no arguments");
  const std::string data_dir = ctx.dir() + "/data/";

  // A shared lock, so that no writer is halfway through a file as it is read.
  auto lock = LockPatiently(ctx, LockMode::kShared);
  if (!lock.ok()) return ctx.Fail(EscapeText(lock.status().text()));

  StringOutput unread;  // the store's lines on files it cannot read
  const CheckedStore checked =
      CheckStore(ctx.dir(), StoreEnv{ctx.env().fs, ctx.env().clock, &unread}, ctx.now(),
                 ctx.settings.long_timer);
  if (const std::optional<LoadFailure>& f = checked.data_dir) {
    if (f->kind == LoadFailureKind::kDataDirMissing) {
      ctx.Print("No data directory at " + EscapeText(data_dir) +
                " yet: nothing to check. The first torvex start creates it.\n");
      return 0;
    }
    ctx.Print(EscapeText(f->status.text()) + "\n");
    ctx.Print("1 problem (the data directory cannot be read) in " + EscapeText(ctx.dir()) + "\n");
    return 1;
  }
  return PrintSummary(ctx, checked.findings, checked.timers, checked.files);
}

}  // namespace torvex::app
