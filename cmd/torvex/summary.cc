#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace torvex::app {

namespace {

// The cache is binary: fixed-width numbers in the byte order of the machine
// that wrote it (one of the other order fails the mark after the header and
// is rebuilt), so that reading it is copying, not parsing. After the header
// and the mark, the listing of data/: u8 0 when none is recorded, else u8 1,
// data/'s identity (as a file's, below), u32 the number of entries and that
// many names, each a u8 length and the name, in byte order. Then one
// record for each file in name order:
//   u8 name length, the name;
//   u64 dev, u64 ino, i64 size, i64 mtime, i64 ctime, i32 mtime ns, i32 ctime ns;
//   u64 timers, u64 backwards, i64 max_beg, i64 max_end, u64 done,
//   i64 done_min_beg, i64 done_max_end, u64 overlaps, u8 usable,
//   u32 running count, that many u64 places;
// then u64 the number of records and u64 the checksum of all before it.
constexpr std::string_view kHeader = "torvex file summaries 3\n";
constexpr uint32_t kMark = 0x01020304;
constexpr size_t kIdentitySize = 48;
constexpr size_t kSummarySize = 8 * 8 + 1 + 4;
constexpr size_t kTrailerSize = 16;
constexpr std::string_view kTempPrefix = "file-summaries.tmp-";

// A name the cache's records hold. (A loop over the bytes: thousands of
// names are checked on every read of the cache, and find_first_of looks for
// each byte of the set apart.)
bool Plain(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (const char c : name) {
    if (c == '\t' || c == '\n' || c == '\\') return false;
  }
  return true;
}

template <typename T>
void Store(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

template <typename T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

uint64_t Mix(uint64_t x) {
  x *= 0xff51afd7ed558ccdULL;
  return x ^ (x >> 33);
}

// Four lanes of 8-byte words, each word folded in by a bijection, the lanes
// and the length then folded together the same way: a change confined to
// one word (any one flipped bit) always changes the result.
uint64_t Checksum(std::string_view bytes) {
  uint64_t lane[4] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                      0x27d4eb2f165667c5ULL};
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (size_t k = 0; k < 4; ++k) lane[k] = Mix(lane[k] ^ Load<uint64_t>(p + i + 8 * k));
  }
  for (size_t k = 0; i < n; i += 8, ++k) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, std::min<size_t>(8, n - i));
    lane[k] = Mix(lane[k] ^ w);
  }
  uint64_t h = Mix(lane[0] ^ n);
  for (size_t k = 1; k < 4; ++k) h = Mix(h ^ lane[k]);
  return h;
}

void AppendIdentity(std::string& out, const FileIdentity& id) {
  Store(out, id.dev);
  Store(out, id.ino);
  Store(out, id.size);
  Store(out, id.mtime_sec);
  Store(out, id.ctime_sec);
  Store(out, id.mtime_nsec);
  Store(out, id.ctime_nsec);
}

void AppendRecord(std::string& out, std::string_view name, const FileIdentity& id,
                  const TimerSummary& s) {
  out.push_back(static_cast<char>(name.size()));
  out += name;
  AppendIdentity(out, id);
  Store(out, s.timers);
  Store(out, s.backwards);
  Store(out, s.max_beg);
  Store(out, s.max_end);
  Store(out, s.done);
  Store(out, s.done_min_beg);
  Store(out, s.done_max_end);
  Store(out, s.overlaps);
  out.push_back(s.usable ? 1 : 0);
  Store(out, static_cast<uint32_t>(s.running.size()));
  for (const uint64_t r : s.running) Store(out, r);
}

FileIdentity IdentityAt(const char* p) {
  FileIdentity id;
  id.dev = Load<uint64_t>(p);
  id.ino = Load<uint64_t>(p + 8);
  id.size = Load<int64_t>(p + 16);
  id.mtime_sec = Load<int64_t>(p + 24);
  id.ctime_sec = Load<int64_t>(p + 32);
  id.mtime_nsec = Load<int32_t>(p + 40);
  id.ctime_nsec = Load<int32_t>(p + 44);
  return id;
}

void SummaryAt(const char* p, TimerSummary& s) {
  s.timers = Load<uint64_t>(p);
  s.backwards = Load<uint64_t>(p + 8);
  s.max_beg = Load<int64_t>(p + 16);
  s.max_end = Load<int64_t>(p + 24);
  s.done = Load<uint64_t>(p + 32);
  s.done_min_beg = Load<int64_t>(p + 40);
  s.done_max_end = Load<int64_t>(p + 48);
  s.overlaps = Load<uint64_t>(p + 56);
  s.usable = p[64] == 1;
  const auto running = Load<uint32_t>(p + 65);
  s.running.resize(running);
  for (uint32_t k = 0; k < running; ++k) s.running[k] = Load<uint64_t>(p + kSummarySize + 8 * k);
}

// The size of the whole record at `p`, of which `left` bytes are there; 0
// when it does not fit or does not hold together.
size_t RecordSize(const char* p, size_t left) {
  if (left < 1) return 0;
  const auto name = static_cast<unsigned char>(p[0]);
  const size_t fixed = 1 + name + kIdentitySize + kSummarySize;
  if (name == 0 || left < fixed) return 0;
  const char* s = p + 1 + name + kIdentitySize;
  const auto timers = Load<uint64_t>(s);
  const auto running = Load<uint32_t>(s + 65);
  if ((s[64] != 0 && s[64] != 1) || running > timers || (left - fixed) / 8 < running) return 0;
  for (uint32_t k = 0; k < running; ++k) {
    if (Load<uint64_t>(s + kSummarySize + 8 * k) >= timers) return 0;
  }
  return fixed + 8 * size_t{running};
}

// A name a directory may hold: not empty, no slash or NUL, not . or ..
bool EntryName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

// The size of the listing at `p`, of which `left` bytes are there; 0 when
// it does not fit or does not hold together.
size_t ListingSize(const char* p, size_t left) {
  if (left < 1 || (p[0] != 0 && p[0] != 1)) return 0;
  if (p[0] == 0) return 1;
  const size_t fixed = 1 + kIdentitySize + 4;
  if (left < fixed) return 0;
  const auto count = Load<uint32_t>(p + 1 + kIdentitySize);
  size_t pos = fixed;
  std::string_view last;
  for (uint32_t k = 0; k < count; ++k) {
    if (pos >= left) return 0;
    const auto len = static_cast<unsigned char>(p[pos]);
    if (left - pos - 1 < len) return 0;
    // Each name once, in byte order, as PutListing writes them.
    const std::string_view name(p + pos + 1, len);
    if (!EntryName(name) || (k > 0 && !(last < name))) return 0;
    last = name;
    pos += 1 + len;
  }
  return pos;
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

std::string_view SummaryCache::nameAt(size_t i) const {
  const char* p = text_.data() + at_[i];
  return {p + 1, static_cast<unsigned char>(p[0])};
}

size_t SummaryCache::record(std::string_view name) const {
  // Names are mostly looked up in order: the one after the last found first.
  if (next_ < at_.size() && nameAt(next_) == name) return next_++;
  size_t lo = 0, hi = at_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (nameAt(mid) < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == at_.size() || nameAt(lo) != name) return at_.size();
  next_ = lo + 1;
  return lo;
}

const SummaryCache::Entry* SummaryCache::put(std::string_view name) const {
  if (put_.empty()) return nullptr;
  auto it = std::lower_bound(put_.begin(), put_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != put_.end() && it->name == name ? &*it : nullptr;
}

bool SummaryCache::Find(std::string_view name, const FileIdentity& id, TimerSummary& out) const {
  if (const Entry* e = put(name)) {
    if (!(e->id == id)) return false;
    out = e->summary;
    return true;
  }
  const size_t i = record(name);
  if (i == at_.size()) return false;
  const char* p = text_.data() + at_[i] + 1 + name.size();
  if (!(IdentityAt(p) == id)) return false;
  SummaryAt(p + kIdentitySize, out);
  return true;
}

void SummaryCache::Put(const std::string& name, const FileIdentity& id, const TimerSummary& s,
                       int64_t now_sec) {
  // A file written in the last second or two may be written again within
  // the same tick of its clock, same size and all: it is read again next
  // time rather than trusted.
  if (!Plain(name) || id.ctime_sec > now_sec - 2 || id.mtime_sec > now_sec - 2) return;
  auto it = std::lower_bound(put_.begin(), put_.end(), name,
                             [](const Entry& e, const std::string& n) { return e.name < n; });
  if (it != put_.end() && it->name == name) {
    it->id = id;
    it->summary = s;
  } else {
    put_.insert(it, Entry{name, id, s});
  }
}

bool SummaryCache::Listing(const FileIdentity& data_dir, std::vector<std::string>& names) const {
  if (listing_put_ || listing_end_ <= listing_at_ || text_[listing_at_] != 1) return false;
  const char* p = text_.data() + listing_at_;
  if (!(IdentityAt(p + 1) == data_dir)) return false;
  const auto count = Load<uint32_t>(p + 1 + kIdentitySize);
  names.clear();
  // One more: a writer that begins a month file adds its name to the list,
  // which would otherwise move whole (thousands of names) for it.
  names.reserve(static_cast<size_t>(count) + 1);
  for (size_t pos = 1 + kIdentitySize + 4; pos < listing_end_ - listing_at_;) {
    const auto len = static_cast<unsigned char>(p[pos]);
    names.emplace_back(p + pos + 1, len);
    pos += 1 + len;
  }
  return true;
}

void SummaryCache::PutListing(const FileIdentity& data_dir, const std::vector<std::string>& names,
                              int64_t now_sec) {
  // As for a file: a directory changed in the last second or two may change
  // again within the same tick of its clock.
  if (data_dir.ctime_sec > now_sec - 2 || data_dir.mtime_sec > now_sec - 2 ||
      names.size() > std::numeric_limits<uint32_t>::max()) {
    return;
  }
  // In byte order, as the data files are read.
  std::vector<const std::string*> sorted;
  sorted.reserve(names.size());
  for (const std::string& n : names) sorted.push_back(&n);
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  std::string record(1, '\1');
  AppendIdentity(record, data_dir);
  Store(record, static_cast<uint32_t>(names.size()));
  for (const std::string* name : sorted) {
    const std::string& n = *name;
    if (!EntryName(n)) return;
    record.push_back(static_cast<char>(n.size()));
    record += n;
  }
  listing_ = std::move(record);
  listing_put_ = true;
}

void SummaryCache::ForgetListing() { listing_at_ = listing_end_ = 0; }

std::string SummaryCache::Text(const std::vector<std::string>& names) const {
  std::string text(kHeader);
  Store(text, kMark);
  text.reserve(text_.size() + listing_.size() + put_.size() * 160 + 64);
  if (listing_put_) {
    text += listing_;
  } else if (listing_end_ > listing_at_) {
    text.append(text_, listing_at_, listing_end_ - listing_at_);
  } else {
    text.push_back('\0');
  }
  uint64_t count = 0;
  for (const std::string& name : names) {
    if (const Entry* e = put(name)) {
      AppendRecord(text, name, e->id, e->summary);
    } else if (const size_t i = record(name); i < at_.size()) {
      const size_t end = i + 1 < at_.size() ? at_[i + 1] : text_.size() - kTrailerSize;
      text.append(text_, at_[i], end - at_[i]);
    } else {
      continue;
    }
    ++count;
  }
  Store(text, count);
  Store(text, Checksum(text));
  return text;
}

bool SummaryCache::Parse(std::string text) {
  text_.clear();
  at_.clear();
  next_ = 0;
  listing_at_ = listing_end_ = 0;
  const size_t head = kHeader.size() + sizeof kMark;
  if (text.size() < head + kTrailerSize || text.size() > std::numeric_limits<uint32_t>::max() ||
      text.compare(0, kHeader.size(), kHeader) != 0 ||
      Load<uint32_t>(text.data() + kHeader.size()) != kMark) {
    return false;
  }
  const size_t body_end = text.size() - kTrailerSize;
  if (Load<uint64_t>(text.data() + body_end + 8) !=
      Checksum(std::string_view(text).substr(0, body_end + 8))) {
    return false;
  }
  const auto count = Load<uint64_t>(text.data() + body_end);
  if (count > body_end / (1 + kIdentitySize + kSummarySize)) return false;
  const size_t listing = ListingSize(text.data() + head, body_end - head);
  if (listing == 0) return false;
  std::vector<uint32_t> at;
  at.reserve(count);
  std::string_view last;
  for (size_t pos = head + listing; pos < body_end;) {
    const size_t size = RecordSize(text.data() + pos, body_end - pos);
    if (size == 0) return false;
    // In name order, each name once, as Text writes them.
    const std::string_view name(text.data() + pos + 1, static_cast<unsigned char>(text[pos]));
    if (!Plain(name) || (!at.empty() && !(last < name))) return false;
    last = name;
    at.push_back(static_cast<uint32_t>(pos));
    pos += size;
  }
  if (at.size() != count) return false;
  text_ = std::move(text);
  at_ = std::move(at);
  listing_at_ = head;
  listing_end_ = head + listing;
  return true;
}

SummaryCache SummaryCache::Read(FileSystem& fs, const std::string& dir) {
  SummaryCache cache;
  std::string text;
  if (fs.ReadFile(SummaryCachePath(dir), text).ok()) (void)cache.Parse(std::move(text));
  return cache;
}

Status SummaryCache::Write(FileSystem& fs, const std::string& dir,
                           const std::vector<std::string>& names) const {
  const std::string path = SummaryCachePath(dir);
  const std::string temp = dir + "/" + std::string(kTempPrefix) + std::to_string(getpid());
  auto f = fs.Open(temp, OpenMode::kCreateTrunc, 0600);
  if (!f.ok()) return f.status();
  // Not flushed: whatever a power cut leaves of it (nothing, part, the old
  // cache) fails its checksum or is an older cache, checked at every use as
  // any cache is, so it only costs a rebuild.
  Status st = fs.WriteAll(*f, Text(names));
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
