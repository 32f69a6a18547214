#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "journal.h"

namespace torvex::app {

namespace {

constexpr std::string_view kHeader = "torvex file summaries 1\n";
constexpr std::string_view kTempPrefix = "file-summaries.tmp-";

// Reads the decimal number at the front of `text` and the one space or the
// line end after it.
template <typename T>
bool Take(std::string_view& text, T& v) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(p - text.data()));
  if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  return true;
}

// A name the cache's lines can hold as it is.
bool Plain(std::string_view name) {
  return !name.empty() && name.find_first_of("\t\n\\") == std::string_view::npos;
}

}  // namespace

TimerSummary Summarize(std::span<const Timer> timers, bool whole) {
  TimerSummary s;
  s.usable = whole;
  s.timers = timers.size();
  std::vector<std::pair<int64_t, int64_t>> done;
  done.reserve(timers.size());
  for (size_t i = 0; i < timers.size(); ++i) {
    const Timer& t = timers[i];
    if (t.Beg.nsec != 0 || t.End.nsec != 0) s.usable = false;
    s.max_beg = std::max(s.max_beg, t.Beg.sec);
    if (t.IsRunning()) {
      s.running.push_back(i);
      continue;
    }
    s.max_end = std::max(s.max_end, t.End.sec);
    if (t.End.sec < t.Beg.sec) {
      ++s.backwards;
      continue;
    }
    done.emplace_back(t.Beg.sec, t.End.sec);
  }
  // As torvex check finds them: in the order of their starts (ties in the
  // order of the lines), each against the latest end before it.
  std::stable_sort(done.begin(), done.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [beg, end] : done) {
    if (s.done > 0 && beg < s.done_max_end) ++s.overlaps;
    if (s.done == 0) s.done_min_beg = beg;
    s.done_max_end = std::max(s.done_max_end, end);
    ++s.done;
  }
  return s;
}

bool Append(TimerSummary& a, const TimerSummary& b) {
  // With b's finished timers all starting once a's have ended, their order
  // of starts is a's followed by b's, and none of b's overlaps one of a's.
  if (!a.usable || !b.usable || (a.done > 0 && b.done > 0 && b.done_min_beg < a.done_max_end)) {
    a.usable = false;
    return false;
  }
  for (const uint64_t r : b.running) a.running.push_back(a.timers + r);
  a.timers += b.timers;
  a.backwards += b.backwards;
  a.max_beg = std::max(a.max_beg, b.max_beg);
  a.max_end = std::max(a.max_end, b.max_end);
  if (b.done > 0) {
    if (a.done == 0) a.done_min_beg = b.done_min_beg;
    a.done_max_end = std::max(a.done_max_end, b.done_max_end);
    a.done += b.done;
    a.overlaps += b.overlaps;
  }
  return true;
}

bool MayReach(const TimerSummary& s, int64_t from) {
  return !s.usable || !s.running.empty() || s.max_end >= from || s.max_beg >= from;
}

FileIdentity FileIdentity::Of(const FileStatus& st) {
  return {st.dev, st.ino, st.size, st.mtime_sec, st.ctime_sec, st.mtime_nsec, st.ctime_nsec};
}

std::string SummaryCachePath(const std::string& dir) { return dir + "/file-summaries"; }

const SummaryCache::Entry* SummaryCache::find(std::string_view name) const {
  // Names are mostly looked up in order: the one after the last found first.
  if (next_ < entries_.size() && entries_[next_].name == name) return &entries_[next_++];
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries_.end() || it->name != name) return nullptr;
  next_ = static_cast<size_t>(it - entries_.begin()) + 1;
  return &*it;
}

const TimerSummary* SummaryCache::Find(const std::string& name, const FileIdentity& id) const {
  const Entry* e = find(name);
  if (e == nullptr || !(e->id == id)) return nullptr;
  return &e->summary;
}

void SummaryCache::Put(const std::string& name, const FileIdentity& id, const TimerSummary& s,
                       int64_t now_sec) {
  // A file written in the last second or two may be written again within
  // the same tick of its clock, same size and all: it is read again next
  // time rather than trusted.
  if (!Plain(name) || id.ctime_sec > now_sec - 2 || id.mtime_sec > now_sec - 2) return;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, const std::string& n) { return e.name < n; });
  if (it != entries_.end() && it->name == name) {
    it->id = id;
    it->summary = s;
  } else {
    entries_.insert(it, Entry{name, id, s});
  }
  changed_ = true;
}

std::string SummaryCache::Text(const std::vector<std::string>& names) const {
  std::string text(kHeader);
  size_t count = 0;
  char buf[64];
  auto num = [&](auto v, char after) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    text.append(buf, p);
    text.push_back(after);
  };
  for (const std::string& name : names) {
    const Entry* e = find(name);
    if (e == nullptr) continue;
    const FileIdentity& id = e->id;
    const TimerSummary& s = e->summary;
    text += name;
    text.push_back('\t');
    num(id.dev, ' ');
    num(id.ino, ' ');
    num(id.size, ' ');
    num(id.mtime_sec, ' ');
    num(id.mtime_nsec, ' ');
    num(id.ctime_sec, ' ');
    num(id.ctime_nsec, '\t');
    num(s.timers, ' ');
    num(s.usable ? 1 : 0, ' ');
    num(s.backwards, ' ');
    num(s.max_beg, ' ');
    num(s.max_end, ' ');
    num(s.done, ' ');
    num(s.done_min_beg, ' ');
    num(s.done_max_end, ' ');
    num(s.overlaps, ' ');
    num(s.running.size(), s.running.empty() ? '\n' : ' ');
    for (size_t k = 0; k < s.running.size(); ++k) {
      num(s.running[k], k + 1 == s.running.size() ? '\n' : ' ');
    }
    ++count;
  }
  const uint64_t sum = ContentHash(text);
  (void)std::snprintf(buf, sizeof buf, "end %zu %016" PRIx64 "\n", count, sum);
  text += buf;
  return text;
}

bool SummaryCache::Parse(std::string_view text) {
  entries_.clear();
  entries_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  const size_t tail = text.size() < 2 ? std::string_view::npos : text.rfind('\n', text.size() - 2);
  if (text.substr(0, kHeader.size()) != kHeader || tail == std::string_view::npos ||
      text.back() != '\n') {
    return false;
  }
  const std::string_view body = text.substr(0, tail + 1);
  std::string_view end = text.substr(tail + 1);
  size_t count = 0;
  if (end.substr(0, 4) != "end ") return false;
  end.remove_prefix(4);
  if (!Take(end, count)) return false;
  // The last line exactly as Text writes it.
  char want[64];
  (void)std::snprintf(want, sizeof want, "end %zu %016" PRIx64 "\n", count, ContentHash(body));
  if (text.substr(tail + 1) != want) return false;
  std::string_view rest = body.substr(kHeader.size());
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl + 1);
    rest.remove_prefix(nl + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    Entry e;
    e.name = line.substr(0, tab);
    line.remove_prefix(tab + 1);
    FileIdentity& id = e.id;
    TimerSummary& s = e.summary;
    int usable = 0;
    size_t running = 0;
    if (!Take(line, id.dev) || !Take(line, id.ino) || !Take(line, id.size) ||
        !Take(line, id.mtime_sec) || !Take(line, id.mtime_nsec) || !Take(line, id.ctime_sec) ||
        !Take(line, id.ctime_nsec) || line.empty() || line[0] != '\t')
      return false;
    line.remove_prefix(1);
    if (!Take(line, s.timers) || !Take(line, usable) || !Take(line, s.backwards) ||
        !Take(line, s.max_beg) || !Take(line, s.max_end) || !Take(line, s.done) ||
        !Take(line, s.done_min_beg) || !Take(line, s.done_max_end) || !Take(line, s.overlaps) ||
        !Take(line, running) || running > s.timers) {
      return false;
    }
    s.usable = usable == 1;
    s.running.resize(running);
    for (uint64_t& r : s.running) {
      if (!Take(line, r) || r >= s.timers) return false;
    }
    // In name order, as Text writes them.
    if (line != "\n" || !Plain(e.name) || (!entries_.empty() && !(entries_.back().name < e.name))) {
      entries_.clear();
      return false;
    }
    entries_.push_back(std::move(e));
  }
  if (entries_.size() != count) {
    entries_.clear();
    return false;
  }
  return true;
}

SummaryCache SummaryCache::Read(FileSystem& fs, const std::string& dir) {
  SummaryCache cache;
  std::string text;
  if (fs.ReadFile(SummaryCachePath(dir), text).ok() && !cache.Parse(text)) cache.entries_.clear();
  return cache;
}

Status SummaryCache::Write(FileSystem& fs, const std::string& dir,
                           const std::vector<std::string>& names) const {
  const std::string path = SummaryCachePath(dir);
  const std::string temp = dir + "/" + std::string(kTempPrefix) + std::to_string(getpid());
  auto f = fs.Open(temp, OpenMode::kCreateTrunc, 0600);
  if (!f.ok()) return f.status();
  Status st = fs.WriteAll(*f, Text(names));
  if (st.ok()) st = fs.Sync(*f);
  const Status closed = fs.Close(*f);
  if (st.ok()) st = closed;
  if (st.ok()) st = fs.Rename(temp, path);
  if (!st.ok()) (void)fs.Unlink(temp);
  return st;
}

void RemoveSummaryLeftovers(FileSystem& fs, const std::string& dir) {
  auto names = fs.ListDir(dir);
  if (!names.ok()) return;
  for (const std::string& n : *names) {
    if (n.rfind(kTempPrefix, 0) != 0) continue;
    std::string path = dir;
    path += '/';
    path += n;
    (void)fs.Unlink(path);
  }
}

}  // namespace torvex::app
