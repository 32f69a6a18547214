// torvex log.
#include "log.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "export.h"
#include "job_thread.h"
#include "session.h"
#include "tool_output.h"

namespace torvex::app {

namespace {

// "00" to "99".
constexpr std::array<char, 200> kTwoDigits = [] {
  std::array<char, 200> d{};
  for (size_t i = 0; i < 100; ++i) {
    d[2 * i] = static_cast<char>('0' + i / 10);
    d[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return d;
}();

void PutTwo(char* p, unsigned v) { std::memcpy(p, kTwoDigits.data() + 2 * v, 2); }

// The decimal digits of `v` end at `end`; gives their start.
char* PutNumberBefore(char* end, uint64_t v) {
  while (v >= 100) {
    end -= 2;
    PutTwo(end, static_cast<unsigned>(v % 100));
    v /= 100;
  }
  if (v >= 10) {
    end -= 2;
    PutTwo(end, static_cast<unsigned>(v));
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

size_t DigitCount(uint64_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// The width of the time cell of `minutes`, "*" included when `cut`.
size_t TimeCellWidth(int64_t minutes, bool cut) {
  const uint64_t hours = minutes < 0 ? (~static_cast<uint64_t>(minutes) + 1) / 60
                                     : static_cast<uint64_t>(minutes) / 60;
  return (minutes < 0 ? 1 : 0) + 3 + (cut ? 1 : 0) + DigitCount(hours);
}

// The local date `d` as DateText gives it, at most 31 bytes of it, at `buf`;
// gives its length.
size_t PutDate(char* buf, const Date& d) {
  if (d.year >= 0 && d.year <= 9999) {
    const auto y = static_cast<unsigned>(d.year);
    PutTwo(buf, y / 100);
    PutTwo(buf + 2, y % 100);
    buf[4] = '-';
    PutTwo(buf + 5, static_cast<unsigned>(d.month));
    buf[7] = '-';
    PutTwo(buf + 8, static_cast<unsigned>(d.day));
    return 10;
  }
  const std::string text = DateText(d);
  const size_t n = std::min(text.size(), size_t{31});
  std::copy_n(text.data(), n, buf);
  return n;
}

// The width of the date of local day `day` (days since 0001-01-01), as
// DateText gives it.
size_t DateWidth(int64_t day) {
  static const int64_t first = DaysFromCivil(0, 1, 1), last = DaysFromCivil(9999, 12, 31);
  if (day >= first && day <= last) return 10;
  const CivilTime c = CivilFromSeconds(day * 86400);
  return DateText(Date{c.year, c.month, c.day}).size();
}

// "HH:MM" of a minute of the day.
void PutClock(char* p, unsigned minute) {
  PutTwo(p, minute / 60);
  p[2] = ':';
  PutTwo(p + 3, minute % 60);
}

void Pad(std::string& l, std::string_view cell, size_t width, bool left) {
  if (left && cell.size() < width) l.append(width - cell.size(), ' ');
  l += cell;
  if (!left && cell.size() < width) l.append(width - cell.size(), ' ');
}

constexpr std::string_view kHeader[] = {"#", "Date", "Start", "End", "Time"};
// At most this many threads format rows: past it, writing them out costs
// more than formatting them.
constexpr size_t kMostThreads = 8;
// And a thread of its own is started for every so many blocks only: its
// start and the first touch of its buffers cost about what formatting a
// few blocks does.
constexpr size_t kBlocksAThread = 8;

// The text of a block of rows, grown as needed and never filled before
// it is written.
struct Text {
  std::unique_ptr<char[]> data;
  size_t used = 0, cap = 0;
  // Room for `n` more bytes; gives where they go.
  char* Room(size_t n) {
    if (n > cap - used) {
      const size_t bigger = std::max(size_t{1} << 16, (used + n) * 2);
      auto d = std::make_unique_for_overwrite<char[]>(bigger);
      std::copy_n(data.get(), used, d.get());
      data = std::move(d);
      cap = bigger;
    }
    return data.get() + used;
  }
  std::string_view view() const { return std::string_view(data.get(), used); }
};

// The escaped texts of tags, each made once per tag, in one arena that
// always ends in kSlack spare bytes: a short tag is copied whole in a
// fixed number of bytes.
class EscapedTags {
 public:
  static constexpr size_t kSlack = 16;
  EscapedTags() : arena_(kSlack, ' ') {}
  std::string_view Of(TagHandle h) {
    const auto k = static_cast<size_t>(h);
    if (k < at_.size() && at_[k].size != kUnknown) {
      return std::string_view(arena_.data() + at_[k].offset, at_[k].size);
    }
    return Learn(k);
  }
  // How many tags were learnt: texts given before a tag is learnt may move.
  size_t learnt() const { return learnt_; }

 private:
  static constexpr size_t kUnknown = SIZE_MAX;
  struct At {
    size_t offset = 0;
    size_t size = kUnknown;
  };
  std::string_view Learn(size_t k) {
    if (k >= at_.size()) at_.resize(k + 1);
    const std::string text = EscapeTag(tag_table::View(static_cast<TagHandle>(k)));
    arena_.resize(arena_.size() - kSlack);
    at_[k] = At{arena_.size(), text.size()};
    arena_ += text;
    arena_.append(kSlack, ' ');
    ++learnt_;
    return std::string_view(arena_.data() + at_[k].offset, at_[k].size);
  }
  std::vector<At> at_;
  std::string arena_;
  size_t learnt_ = 0;
};

// The tags as JoinTags gives them.
void JoinEscaped(const TagHandle* tags, size_t count, EscapedTags& escaped, std::string& out) {
  const size_t start = out.size();
  for (size_t i = 0; i < count; ++i) {
    if (out.size() != start) out.push_back(' ');
    out += escaped.Of(tags[i]);
  }
}

// Copies `text`, which has EscapedTags::kSlack bytes readable after it, to
// `p`, which has as many writable; gives the end.
char* PutTag(char* p, std::string_view text) {
  if (text.size() <= EscapedTags::kSlack) {
    std::memcpy(p, text.data(), EscapedTags::kSlack);
  } else {
    std::memcpy(p, text.data(), text.size());
  }
  return p + text.size();
}

// Row `r` whole: its wide part, when it has one, the next of `wide` (moved
// past it).
LogTable::Wide Whole(const LogTable::Kept& r, const LogTable::Wide*& wide) {
  if (r.secs != LogTable::Kept::kWide) {
    return LogTable::Wide{r.index, r.secs, int64_t{r.beg_day} + r.end_days, r.tags};
  }
  return *wide++;
}

// Writes rows of a settled table as text; one for each thread, since it
// remembers the dates it wrote last and the tags it escaped.
class RowWriter {
 public:
  explicit RowWriter(const LogTable::Layout& layout) : layout_(layout) {}
  // The `n` rows at `rows`, numbered down from `base` by their place, with
  // their tags from `tags` on and their wide parts from `wide` on (both
  // moved past them), their minutes taken from `shares`, at the end of
  // `out`.
  void Block(const LogTable::Kept* rows, size_t n, uint64_t base, const TagHandle*& tags,
             const LogTable::Wide*& wide, MinuteShares& shares, Text& out);

 private:
  // The text of local day `day` (days since 0001-01-01) in `d`.
  struct DayText {
    int64_t day = 0;
    bool known = false;
    size_t len = 0;
    char text[32] = {};
  };
  static const DayText& Of(DayText& d, int64_t day) {
    if (!d.known || d.day != day) {
      const CivilTime c = CivilFromSeconds(day * 86400);
      d.len = PutDate(d.text, Date{c.year, c.month, c.day});
      d.day = day;
      d.known = true;
    }
    return d;
  }
  // The tags of a row as text on a terminal: cut to the room left.
  const std::string& CutTags(const TagHandle* tags, size_t count);
  // Paints the row from `row` to `end` green; gives its new end.
  static char* Paint(char* row, char* end, Text& out);

  const LogTable::Layout& layout_;
  EscapedTags escaped_;
  DayText beg_, end_;
  std::string tags_, cut_tags_;
};

// Every cell fits its column, the widest of its cells: the cells and their
// gaps have the same length in every row, and each cell its place. The row
// is written at a pointer held here, not through `out`, so that the bytes
// written are not taken for changes of `out`.
void RowWriter::Block(const LogTable::Kept* rows, size_t n, uint64_t base, const TagHandle*& tags,
                      const LogTable::Wide*& wide, MinuteShares& shares, Text& out) {
  const LogTable::Layout l = layout_;
  const size_t at_date = l.widths[0] + 2;
  const size_t at_start = at_date + l.widths[1] + 2;
  const size_t at_end = at_start + l.widths[2] + 2;
  const size_t time_end = at_end + l.widths[3] + 2 + l.widths[4];
  const bool whole_tags = l.tag_room == SIZE_MAX;
  constexpr size_t kSpaces = 64;
  char spaces[kSpaces];
  std::memset(spaces, ' ', kSpaces);
  if (out.cap == 0) {
    // Most rows fit this; a block that needs more grows.
    (void)out.Room(n * (l.fixed + 32));
  }
  char* p = out.data.get() + out.used;
  char* limit = out.data.get() + out.cap;
  // The texts of a row's first few tags, looked up once unless a tag new
  // to this thread moved them.
  constexpr size_t kSeen = 8;
  std::string_view seen[kSeen];
  for (size_t i = 0; i < n; ++i) {
    const LogTable::Kept& r = rows[i];
    const LogTable::Wide w = Whole(r, wide);
    const TagHandle* const row_tags = tags;
    tags += w.tags;
    size_t tag_bytes = 0;
    const std::string* cut = nullptr;
    size_t seen_count = 0;
    if (whole_tags) {
      const size_t learnt = escaped_.learnt();
      for (size_t j = 0; j < w.tags; ++j) {
        const std::string_view text = escaped_.Of(row_tags[j]);
        if (j < kSeen) seen[j] = text;
        tag_bytes += text.size() + 1;
      }
      if (escaped_.learnt() == learnt) seen_count = std::min(w.tags, kSeen);
    } else {
      cut = &CutTags(row_tags, w.tags);
      tag_bytes = cut->size();
    }
    // The spaces are written whole, past the cells too, and so are short
    // tags.
    const size_t most = std::max(l.fixed, kSpaces) + tag_bytes + EscapedTags::kSlack + 1;
    if (static_cast<size_t>(limit - p) < most) {
      out.used = static_cast<size_t>(p - out.data.get());
      p = out.Room(most);
      limit = out.data.get() + out.cap;
    }
    char* const row = p;
    if (l.fixed <= kSpaces) {
      std::memcpy(row, spaces, kSpaces);
    } else {
      std::memset(row, ' ', l.fixed);
    }
    PutNumberBefore(row + l.widths[0], base - w.index);
    const DayText& day = Of(beg_, r.beg_day);
    if (day.len == 10) {
      std::memcpy(row + at_date, day.text, 10);
    } else {
      std::memcpy(row + at_date, day.text, day.len);
    }
    PutClock(row + at_start, r.beg_minute & ~LogTable::Kept::kFlag);
    const bool running = (r.end_minute & LogTable::Kept::kFlag) != 0;
    if (running) {
      constexpr std::string_view kRunning = "running";
      std::copy_n(kRunning.data(), kRunning.size(), row + at_end);
    } else if (w.end_day == r.beg_day) {
      PutClock(row + at_end, r.end_minute);
    } else {
      const DayText& end = Of(end_, w.end_day);
      std::memcpy(row + at_end, end.text, end.len);
      row[at_end + end.len] = ' ';
      PutClock(row + at_end + end.len + 1, r.end_minute);
    }
    // The time as FormatDuration gives it, and "*" when cut, to the right.
    const int64_t minutes = shares.Take(w.secs);
    char* q = row + time_end;
    if ((r.beg_minute & LogTable::Kept::kFlag) != 0) *--q = '*';
    uint64_t u = static_cast<uint64_t>(minutes);
    if (minutes < 0) u = ~u + 1;
    q -= 2;
    PutTwo(q, static_cast<unsigned>(u % 60));
    *--q = ':';
    q = PutNumberBefore(q, u / 60);
    if (minutes < 0) *--q = '-';
    p = row + l.fixed;
    if (whole_tags) {
      // A space before each tag but the first that shows anything (a tag
      // may be empty), as JoinTags gives them.
      char* const at = p;
      for (size_t j = 0; j < w.tags; ++j) {
        if (p != at) *p++ = ' ';
        p = PutTag(p, j < seen_count ? seen[j] : escaped_.Of(row_tags[j]));
      }
    } else {
      p = std::copy_n(cut->data(), cut->size(), p);
    }
    // No tag shown: the row ends with its time; else with the last tag that
    // shows anything.
    if (p == row + l.fixed) {
      p = row + time_end;
    } else {
      while (p > row && p[-1] == ' ') --p;
    }
    if (running && l.color) {
      out.used = static_cast<size_t>(row - out.data.get());
      p = Paint(row, p, out);
      limit = out.data.get() + out.cap;
    }
    *p++ = '\n';
  }
  out.used = static_cast<size_t>(p - out.data.get());
}

const std::string& RowWriter::CutTags(const TagHandle* tags, size_t count) {
  tags_.clear();
  JoinEscaped(tags, count, escaped_, tags_);
  cut_tags_ = TruncateToWidth(tags_, layout_.tag_room);
  return cut_tags_;
}

char* RowWriter::Paint(char* row, char* end, Text& out) {
  const std::string painted =
      app::Paint(std::string_view(row, static_cast<size_t>(end - row)), kGreen, true);
  char* p = out.Room(painted.size() + 1);
  return std::copy_n(painted.data(), painted.size(), p);
}

}  // namespace

// A part of the table: the rows of the files it is given, with what
// measuring them found. Every call is made on one thread.
class LogTable::Rows final : public TimerVisitor {
 public:
  // The rows of one file: `timers` timers, of which `rows` have rows, the
  // first at `first_row` with its tags at `first_tag` and its wide part,
  // if any, at `first_wide` or later; and how many of those have each
  // remainder of a minute.
  struct Segment {
    uint32_t file = 0;
    uint64_t timers = 0;
    size_t first_row = 0, rows = 0, first_tag = 0, first_wide = 0;
    std::unique_ptr<uint32_t[]> remainders;
  };
  explicit Rows(const LogTable& table) : table_(table) {}

  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override {
    (void)line;
    (void)text;
    Add(t, file);
  }
  // Timer `t`, the next of data file `file`.
  void Add(const Timer& t, uint32_t file);
  const Kept* Row(size_t k) const { return &kept[k / kChunk][k % kChunk]; }

  std::vector<Segment> segments;
  std::vector<std::unique_ptr<Kept[]>> kept;
  size_t count = 0;  // rows kept
  std::vector<TagHandle> tags;
  std::vector<Wide> wide;
  int64_t total = 0;
  bool cut = false;
  // The first and last day of the rows' starts, and of their ends on
  // another day (the widest dates are among them); the widest end on the
  // day of its start or running; and the longest and shortest seconds
  // shown, of rows cut ([1]) and not ([0]).
  int64_t first_day = INT64_MAX, last_day = INT64_MIN;
  int64_t first_end = INT64_MAX, last_end = INT64_MIN;
  size_t end_width = 0;
  int64_t most[2] = {INT64_MIN, INT64_MIN}, least[2] = {INT64_MAX, INT64_MAX};
  MinuteShares shares;

 private:
  const LogTable& table_;
  LocalClock clock_;
};

void LogTable::Rows::Add(const Timer& t, uint32_t file) {
  if (segments.empty() || segments.back().file != file) {
    Segment& g = segments.emplace_back();
    g.file = file;
    g.first_row = count;
    g.first_tag = tags.size();
    g.first_wide = wide.size();
  }
  Segment& g = segments.back();
  const uint64_t index = g.timers++;
  int64_t secs = 0;
  bool is_cut = false;
  if (!table_.Pick(t, secs, is_cut)) return;
  if (!g.remainders) g.remainders = std::make_unique<uint32_t[]>(MinuteShares::kBuckets);
  ++g.remainders[MinuteShares::Bucket(secs)];
  ++g.rows;
  shares.Add(secs);
  total += secs;
  cut = cut || is_cut;
  const size_t kind = is_cut ? 1 : 0;
  most[kind] = std::max(most[kind], secs);
  least[kind] = std::min(least[kind], secs);

  // Stamps have years of four digits: a local date is within a day of
  // one, its days since 0001-01-01 well within 32 bits.
  int64_t beg_day = 0, end_day = 0;
  int beg_minute = 0, end_minute = 0;
  clock_.DayAndMinute(t.Beg, beg_day, beg_minute);
  first_day = std::min(first_day, beg_day);
  last_day = std::max(last_day, beg_day);
  const size_t k = count++;
  if (k % kChunk == 0) kept.push_back(std::make_unique_for_overwrite<Kept[]>(kChunk));
  Kept& r = kept.back()[k % kChunk];
  r.beg_day = static_cast<int32_t>(beg_day);
  r.beg_minute = static_cast<uint16_t>(beg_minute);
  if (is_cut) r.beg_minute |= Kept::kFlag;
  if (t.IsRunning()) {
    end_day = beg_day;
    r.end_minute = Kept::kFlag;
    end_width = std::max(end_width, size_t{7});  // "running"
  } else {
    clock_.DayAndMinute(t.End, end_day, end_minute);
    r.end_minute = static_cast<uint16_t>(end_minute);
    if (end_day == beg_day) {
      end_width = std::max(end_width, size_t{5});
    } else {
      first_end = std::min(first_end, end_day);
      last_end = std::max(last_end, end_day);
    }
  }
  const size_t tag_count = t.Tags.size();
  const int64_t end_days = end_day - beg_day;
  if (index <= UINT32_MAX && secs >= 0 && secs < Kept::kWide && end_days >= INT16_MIN &&
      end_days <= INT16_MAX && tag_count <= UINT16_MAX) {
    r.index = static_cast<uint32_t>(index);
    r.secs = static_cast<uint32_t>(secs);
    r.end_days = static_cast<int16_t>(end_days);
    r.tags = static_cast<uint16_t>(tag_count);
  } else {
    r.secs = Kept::kWide;
    wide.push_back(Wide{index, secs, end_day, tag_count});
  }
  for (size_t i = 0; i < tag_count; ++i) tags.push_back(t.Tags.handle(i));
}

LogTable::LogTable(const Period& period, const std::vector<std::string>& only,
                   const Rounding& rounding, const Instant& now, size_t threads)
    : period_(period), only_(only), rounding_(rounding), now_(now), threads_(threads) {
  for (size_t i = 0; i < kParts; ++i) parts_.push_back(std::make_unique<Rows>(*this));
}

LogTable::~LogTable() = default;

TimerVisitor& LogTable::Part(size_t i) { return *parts_[i]; }

void LogTable::Add(const Timer& t) { parts_[0]->Add(t, 0); }

bool LogTable::Pick(const Timer& t, int64_t& secs, bool& cut) const {
  if (!OverlapsPeriod(period_, t.Beg, t.IsRunning() ? now_ : t.End)) return false;
  if (!only_.empty() && std::none_of(only_.begin(), only_.end(),
                                     [&](const std::string& tg) { return t.HasTag(tg); })) {
    return false;
  }
  // An end before the start (see torvex check) counts as nothing.
  const int64_t whole = std::max<int64_t>(0, Elapsed(t, now_));
  const int64_t inside = period_.all ? whole : SecondsWithin(t, period_.from, period_.to, now_);
  // Rounded for showing only; the data keeps its seconds.
  secs = rounding_.on() ? RoundSeconds(inside, rounding_) : inside;
  cut = inside != whole;
  return true;
}

void LogTable::Settle(uint64_t count) {
  // Every file's rows in file order, and the number of the first timer of
  // each: the timers of the files before it come first.
  runs_.clear();
  for (const auto& part : parts_) {
    for (size_t g = 0; g < part->segments.size(); ++g) runs_.push_back(Run{part.get(), g, 0});
  }
  const auto segment = [](const Run& r) -> const Rows::Segment& {
    return r.rows->segments[r.segment];
  };
  std::sort(runs_.begin(), runs_.end(),
            [&](const Run& a, const Run& b) { return segment(a).file < segment(b).file; });
  uint64_t before = 0;
  for (Run& r : runs_) {
    r.base = count - before;
    before += segment(r).timers;
  }
  std::erase_if(runs_, [&](const Run& r) { return segment(r).rows == 0; });

  size_t* w = layout_.widths;
  for (size_t c = 0; c < 5; ++c) w[c] = kHeader[c].size();
  int64_t most[2] = {INT64_MIN, INT64_MIN}, least[2] = {INT64_MAX, INT64_MAX};
  for (const auto& part : parts_) {
    rows_ += part->count;
    total_ += part->total;
    cut_ = cut_ || part->cut;
    shares_.Merge(part->shares);
    // The width of a date grows with the distance of its year from 0 to
    // 9999: the widest of a range of days is at one of its ends.
    if (part->first_day <= part->last_day) {
      w[1] = std::max({w[1], DateWidth(part->first_day), DateWidth(part->last_day)});
    }
    w[3] = std::max(w[3], part->end_width);
    if (part->first_end <= part->last_end) {
      w[3] = std::max({w[3], DateWidth(part->first_end) + 6, DateWidth(part->last_end) + 6});
    }
    for (size_t kind = 0; kind < 2; ++kind) {
      most[kind] = std::max(most[kind], part->most[kind]);
      least[kind] = std::min(least[kind], part->least[kind]);
    }
  }
  if (rows_ == 0) return;
  // The oldest row has the largest number.
  const Run& first = runs_.front();
  const Wide* first_wide = first.rows->wide.data() + segment(first).first_wide;
  const Wide oldest = Whole(*first.rows->Row(segment(first).first_row), first_wide);
  w[0] = std::max(w[0], DigitCount(first.base - oldest.index));
  shares_.Settle();
  // The time shown is the minutes of the seconds or one more; the width of
  // either grows with the distance of the seconds from zero. Only when the
  // widest of both differ are the rows taken in turn.
  size_t lo = 0, hi = 0;
  for (size_t kind = 0; kind < 2; ++kind) {
    if (most[kind] < least[kind]) continue;
    for (const int64_t s : {most[kind], least[kind]}) {
      lo = std::max(lo, TimeCellWidth(s / 60, kind == 1));
      hi = std::max(hi, TimeCellWidth(s / 60 + 1, kind == 1));
    }
  }
  w[4] = std::max(w[4], lo);
  exact_ = hi != lo;
  Divide();
  layout_.fixed = 0;
  for (size_t c = 0; c < 5; ++c) layout_.fixed += w[c] + 2;
}

void LogTable::Divide() {
  block_ = rows_ <= kSmallTable ? kSmallBlock : kBlock;
  // A block begins at every block_-th row; where the shares stand there is
  // counted from each file's remainders, or row by row in a file that a
  // block begins in (and in every file when the widest time needs them).
  const int threshold = shares_.threshold();
  MinuteShares exact = shares_;
  blocks_.clear();
  size_t left = 0;  // rows left for the block begun
  int64_t skip = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const Rows& rows = *runs_[i].rows;
    const Rows::Segment& g = rows.segments[runs_[i].segment];
    if (left >= g.rows && !exact_) {
      left -= g.rows;
      if (threshold < MinuteShares::kBuckets) skip += g.remainders[threshold];
      continue;
    }
    size_t tag = g.first_tag;
    const Wide* const wide = rows.wide.data();
    const Wide* next_wide = wide + g.first_wide;
    for (size_t k = 0; k < g.rows; ++k) {
      if (left == 0) {
        blocks_.push_back(Block{i, k, tag, static_cast<size_t>(next_wide - wide), skip});
        left = block_;
      }
      const Kept& r = *rows.Row(g.first_row + k);
      const Wide whole = Whole(r, next_wide);
      if (exact_) {
        const bool cut = (r.beg_minute & Kept::kFlag) != 0;
        layout_.widths[4] = std::max(layout_.widths[4], TimeCellWidth(exact.Take(whole.secs), cut));
      }
      if (MinuteShares::Bucket(whole.secs) == threshold) ++skip;
      tag += whole.tags;
      --left;
    }
  }
}

void LogTable::WriteHead(const Look& look, Output& out) {
  out_ = &out;
  layout_.color = look.color;
  // On a terminal, long tag lists are cut to fit its width rather than
  // wrapped into the next row; a pipe gets them whole.
  layout_.tag_room = SIZE_MAX;
  if (look.terminal_width > 0) {
    const auto width = static_cast<size_t>(look.terminal_width);
    const size_t used = layout_.fixed;
    layout_.tag_room = std::max<size_t>(10, width > used ? width - used : 0);
  }
  std::string head;
  for (size_t c = 0; c < 5; ++c) {
    if (c > 0) head += "  ";
    Pad(head, kHeader[c], layout_.widths[c], c == 0 || c == 4);
  }
  head += "  Tags";
  out.Write(Paint(head, kBold, layout_.color) + "\n");
}

namespace {

// Hands out the blocks of rows to format, to the threads that format them,
// and keeps at most `window` blocks formatted ahead of the one written.
class BlockQueue {
 public:
  BlockQueue(size_t blocks, size_t window) : blocks_(blocks), window_(window), done_(window) {}
  // The next block to format, if one is left and may be formatted now;
  // with `wait`, waits until then or until none is left.
  std::optional<size_t> Take(bool wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (wait) cv_.wait(lock, [&] { return stop_ || next_ >= blocks_ || mayTake(); });
    if (stop_ || next_ >= blocks_ || !mayTake()) return std::nullopt;
    return next_++;
  }
  void Formatted(size_t b) {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      done_[b % window_] = true;
    }
    cv_.notify_all();
  }
  // Whether block `b`, the next to write, is formatted; else waits for
  // something to change, or gives false at once when the caller may format
  // a block itself.
  bool Ready(size_t b) {
    std::unique_lock<std::mutex> lock(mu_);
    const auto free = [&] { return stop_ || (next_ < blocks_ && mayTake()); };
    if (done_[b % window_]) return true;
    if (free()) return false;
    cv_.wait(lock, [&] { return done_[b % window_] || free(); });
    return done_[b % window_];
  }
  void Written(size_t b) {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      done_[b % window_] = false;
      written_ = b + 1;
    }
    cv_.notify_all();
  }
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
  }

 private:
  bool mayTake() const { return next_ < written_ + window_; }
  std::mutex mu_;
  std::condition_variable cv_;
  const size_t blocks_, window_;
  size_t next_ = 0, written_ = 0;
  std::vector<bool> done_;  // of each slot of the window
  bool stop_ = false;
};

}  // namespace

void LogTable::StartHelper() {
  if (helper_ || threads_ == 1 || (threads_ == 0 && UsableCores() < 2)) return;
  try {
    helper_ = std::make_unique<JobThread>();
  } catch (...) {
    // No thread to be had: the rows are formatted without it.
  }
}

void LogTable::WriteRows() {
  const size_t blocks = blocks_.size();
  const size_t threads =
      threads_ != 0
          ? std::min(threads_, blocks)
          : std::min({UsableCores(), (blocks + kBlocksAThread - 1) / kBlocksAThread, kMostThreads});
  if (blocks > 0) WriteBlocks(threads);
}

void LogTable::WriteBlocks(size_t threads) {
  const auto format = [this](size_t b, RowWriter& writer, Text& out) {
    out.used = 0;
    const Block& block = blocks_[b];
    MinuteShares shares = shares_;
    shares.SkipAtThreshold(block.skip);
    size_t n = std::min(block_, rows_ - b * block_);
    size_t run = block.run, row = block.row;
    const TagHandle* tags = runs_[run].rows->tags.data() + block.tag;
    const Wide* wide = runs_[run].rows->wide.data() + block.wide;
    while (n > 0) {
      const Run& r = runs_[run];
      const Rows::Segment& g = r.rows->segments[r.segment];
      if (row == g.rows) {
        ++run;
        row = 0;
        const Run& next = runs_[run];
        const Rows::Segment& next_g = next.rows->segments[next.segment];
        tags = next.rows->tags.data() + next_g.first_tag;
        wide = next.rows->wide.data() + next_g.first_wide;
        continue;
      }
      // A chunk at a time.
      const size_t k = g.first_row + row;
      const size_t m = std::min({n, g.rows - row, kChunk - k % kChunk});
      writer.Block(r.rows->Row(k), m, r.base, tags, wide, shares, out);
      row += m;
      n -= m;
    }
  };
  const size_t blocks = blocks_.size();
  if (threads <= 1) {
    RowWriter writer(layout_);
    Text text;
    for (size_t b = 0; b < blocks; ++b) {
      format(b, writer, text);
      out_->Write(text.view());
    }
    return;
  }
  // Each block is formatted by whichever thread takes it, this one among
  // them, into its slot of the window, and written here in order.
  const size_t window = 2 * threads;
  std::vector<Text> slots(window);
  BlockQueue queue(blocks, window);
  std::exception_ptr failure;
  std::mutex failure_mu;
  const auto work = [&] {
    try {
      RowWriter writer(layout_);
      while (const std::optional<size_t> b = queue.Take(/*wait=*/true)) {
        format(*b, writer, slots[*b % window]);
        queue.Formatted(*b);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mu);
      if (!failure) failure = std::current_exception();
      queue.Stop();
    }
  };
  std::vector<std::thread> helpers;
  // The helper started early, if any, takes the work first, once.
  const std::unique_ptr<JobThread> helper = std::move(helper_);
  JobThread* early = nullptr;
  // The helpers are stopped and waited for however this ends.
  struct Joiner {
    BlockQueue& queue;
    std::vector<std::thread>& helpers;
    JobThread*& early;
    ~Joiner() {
      queue.Stop();
      if (early != nullptr) early->Wait();
      for (std::thread& t : helpers) t.join();
    }
  } joiner{queue, helpers, early};
  if (helper) {
    helper->Give(work);
    early = helper.get();
  }
  for (size_t i = early != nullptr ? 2 : 1; i < threads; ++i) helpers.emplace_back(work);
  RowWriter writer(layout_);
  for (size_t b = 0; b < blocks; ++b) {
    while (!queue.Ready(b)) {
      {
        const std::lock_guard<std::mutex> lock(failure_mu);
        if (failure) std::rethrow_exception(failure);
      }
      if (const std::optional<size_t> mine = queue.Take(/*wait=*/false)) {
        format(*mine, writer, slots[*mine % window]);
        queue.Formatted(*mine);
      }
    }
    out_->Write(slots[b % window].view());
    queue.Written(b);
  }
}

namespace {

// The walk of log over a store opened by Session::OpenWalk, its files
// split among the parts of the table, walked while they are read. The
// table is set up once data/ is listed, the lock held and the clock read
// again, with the period as it stands then.
class SplitWalk final : public TimerVisitor {
 public:
  struct Setup {
    Context& ctx;
    const std::vector<std::string>& only;
    const Rounding& rounding;
    std::optional<LogTable>& table;
    bool failed = false;
  };
  SplitWalk(Setup& setup, size_t part) : setup_(setup), part_(part) {}
  void OnFiles(const std::vector<std::string>& names) override {
    Setup& s = setup_;
    if (!s.table && !s.failed) {
      auto period = ParsePeriod(PeriodText(s.ctx), s.ctx.now(), s.ctx.settings.first_weekday);
      if (period.ok()) {
        s.table.emplace(*period, s.only, s.rounding, s.ctx.now());
        // A table of every timer of many files has many rows.
        if (period->all && s.only.empty() && names.size() >= 2 * LogTable::kEveryRowFiles) {
          s.table->StartHelper();
        }
      } else {
        // Said once the store is open, as without a walk.
        s.failed = true;
      }
    }
    // Every visitor is given the files before any is read.
    rows_ = s.table ? &s.table->Part(part_) : nullptr;
  }
  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override {
    if (rows_ != nullptr) rows_->OnTimer(t, file, line, text);
  }

 private:
  Setup& setup_;
  size_t part_;
  TimerVisitor* rows_ = nullptr;
};

// How many files each thread of the walk takes at least: fewer than the
// walk by itself when every timer has a row, since measuring and keeping
// the rows costs more than reading the lines; else the walk's own count
// (0), since a thread of its own costs more than it saves when most timers
// are only passed over.
size_t FilesAThread(const Period& period, const std::vector<std::string>& only) {
  return period.all && only.empty() ? LogTable::kEveryRowFiles : 0;
}

}  // namespace

int RunLog(Context& ctx) {
  auto period = ParsePeriod(PeriodText(ctx), ctx.now(), ctx.settings.first_weekday);
  if (!period.ok()) return PeriodError(ctx, "log", period.status());
  auto rounding = RoundingOf(ctx);
  if (!rounding.ok()) return UsageError(ctx, "log", rounding.status().text());
  const std::vector<std::string> only = ctx.Options("--tag");
  Session::Recent recent;
  const Session::Recent* reach = ReachOf(*period, only, recent);
  // Every timer is walked as the files are read, and what its row shows
  // kept rather than the timer; the timers of recent time are few and
  // loaded.
  std::optional<LogTable> table;
  SplitWalk::Setup setup{ctx, only, *rounding, table};
  std::vector<std::unique_ptr<SplitWalk>> walks;
  std::vector<TimerVisitor*> split;
  for (size_t i = 0; i < LogTable::kParts; ++i) {
    walks.push_back(std::make_unique<SplitWalk>(setup, i));
    split.push_back(walks.back().get());
  }
  auto session = reach != nullptr ? Session::Open(ctx, Session::Mode::kRead, reach)
                                  : Session::OpenWalk(ctx, split, FilesAThread(*period, only));
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  SayTagCase(ctx, s.store(), only);
  // The period as it stands once the lock is held.
  period = ParsePeriod(PeriodText(ctx), ctx.now(), ctx.settings.first_weekday);
  if (!period.ok()) return ctx.Fail(period.status().text());
  const std::vector<Timer>& timers = s.store().timers();
  if (!table) table.emplace(*period, only, *rounding, ctx.now());
  if (reach != nullptr) {
    for (const Timer& t : timers) table->Add(t);
  }
  // Numbered from the newest: the newest of the timers loaded is timer 1.
  table->Settle(reach == nullptr ? s.size() : timers.size());

  std::string span = period->all ? "all timers" : DaysText(*period);
  if (!only.empty()) span += " tagged " + JoinTags(only);
  if (table->rows() == 0) {
    // "No timers in 2025-01-01 to 2025-12-31.", "No timers tagged x."
    std::string none = "No timers";
    if (!period->all) none += " in " + DaysText(*period);
    if (!only.empty()) none += " tagged " + JoinTags(only);
    ctx.Print(none + ".\n");
    return 0;
  }
  if (rounding->on()) ctx.Print("Times: " + RoundingNote(*rounding) + ".\n");
  LogTable::Look look;
  if (ctx.env().out_is_terminal) look.terminal_width = ctx.env().terminal_width;
  look.color = ctx.color_out();
  table->WriteHead(look, *ctx.env().out);
  table->WriteRows();
  const size_t n = table->rows();
  ctx.Print("Total " + FormatDuration(table->total()) + " in " + std::to_string(n) +
            (n == 1 ? " timer, " : " timers, ") + span + ".\n");
  if (table->cut()) ctx.Print("* only the part within the period is counted.\n");
  return 0;
}

}  // namespace torvex::app
