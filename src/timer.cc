#include "torvex/timer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tags.h"
#include "timer_internal.h"
#include "torvex/text.h"

namespace torvex {

void Timer::Stop(const Instant& now) {
  if (End.IsZero()) End = now;
}

void Timer::Stop(Clock& clock) {
  if (End.IsZero()) End = clock.Now();
}

bool Timer::HasTag(std::string_view tg) const { return Tags.Has(tg); }

void Timer::AddTag(std::string_view tg) { Tags.Add(tg); }

void Timer::RemoveTag(std::string_view tg) { Tags.Remove(tg); }

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of x that equals `b`, and maybe of a byte above
// one that does (only the lowest set bit is exact).
inline uint64_t BytesEqual(uint64_t x, unsigned char b) {
  const uint64_t y = x ^ (kOnes * b);
  return (y - kOnes) & ~y & kHigh;
}

// Eight bytes from p, the first one lowest, so that the lowest set bit of a
// byte mask names the first byte.
inline uint64_t Load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

}  // namespace

bool TagIsMultiword(std::string_view tg) {
  const char* p = tg.data();
  size_t n = tg.size();
  for (; n >= 8; p += 8, n -= 8) {
    const uint64_t x = Load8(p);
    if ((BytesEqual(x, ' ') | BytesEqual(x, '-')) != 0) return true;
  }
  for (; n > 0; --n, ++p) {
    if (*p == ' ' || *p == '-') return true;
  }
  return false;
}

std::string Timer::ToString() const {
  std::string line;
  AppendTo(line);
  return line;
}

size_t Timer::LineLengthBound() const {
  size_t len = 4 + kStampLen + 3 + kStampLen + 3;
  for (size_t i = 0; i < Tags.size(); ++i) len += internal::EntryOf(Tags.handle(i)).size + 3;
  return len;
}

char* Timer::WriteLine(char* p) const {
  if (Beg.IsZero()) return p;
  auto put = [&p](const char* s, size_t n) {
    std::memcpy(p, s, n);
    p += n;
  };
  put("inc ", 4);
  FormatStamp(Beg, p);
  p += kStampLen;
  if (!End.IsZero()) {
    put(" - ", 3);
    FormatStamp(End, p);
    p += kStampLen;
  }
  if (Tags.empty()) return p;
  put(" # ", 3);
  bool first = true;
  for (size_t i = 0; i < Tags.size(); ++i) {
    // Whether the tag takes quotes was found when it was entered.
    const internal::TagEntry& tg = internal::EntryOf(Tags.handle(i));
    if (!first) *p++ = ' ';
    first = false;
    if (tg.multiword) {
      *p++ = '"';
      put(tg.data, tg.size);
      *p++ = '"';
    } else {
      put(tg.data, tg.size);
    }
  }
  return p;
}

void Timer::AppendTo(std::string& out) const {
  // Grow geometrically: a reserve of the exact size each time would copy a
  // buffer that takes line after line over and over with standard libraries
  // that do not round the request up.
  const size_t start = out.size();
  const size_t need = start + LineLengthBound();
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  out.resize(need);
  char* end = WriteLine(out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
}

namespace {

// The most fields a plain line has.
constexpr size_t kMaxFields = 16;

// The stamps of a plain line.
struct PlainStamps {
  Instant beg, end;
  // Whether one of them reads as the unset instant.
  bool unset = false;
};

// The plain form of a data line, the form the writer writes and nearly every
// line has, and the one fast road of every reader of lines:
//
//   "inc " STAMP [" - " STAMP] [" # " FIELD (" " FIELD)*]
//
// STAMP a stamp without a fraction (ReadPlainStamp), FIELD one or more bytes
// of printable ASCII other than the space, at most kMaxFields of them; the
// line ends at `end` or at a line feed. Every line of this form reads the
// same through the general reader: its fields are the general reader's.
//
// Gives where the line ends (`end`, or its line feed), having called
// `field(start, length, hyphen)` for each field in order (`hyphen`: it holds
// a '-'), or null for any other line (the general reader decides what it
// holds) or when `field` gave false.
template <class Field>
[[gnu::always_inline]] inline const char* ScanPlainLine(const char* p, const char* end,
                                                        PlainStamps& st, Field&& field) {
  if (end - p < static_cast<std::ptrdiff_t>(4 + kStampLen) || std::memcmp(p, "inc ", 4) != 0 ||
      !internal::ReadPlainStamp(p + 4, st.beg)) {
    return nullptr;
  }
  st.unset = st.beg.sec == 0;
  p += 4 + kStampLen;
  if (p == end || *p == '\n') return p;
  if (*p != ' ') return nullptr;
  if (end - p >= static_cast<std::ptrdiff_t>(3 + kStampLen) && p[1] == '-' && p[2] == ' ') {
    // " - " is read as an end only before a stamp ended by the line or a
    // space; any other text after it is no plain line.
    if (!internal::ReadPlainStamp(p + 3, st.end)) return nullptr;
    st.unset = st.unset || st.end.sec == 0;
    p += 3 + kStampLen;
    if (p == end || *p == '\n') return p;
    if (*p != ' ') return nullptr;
  }
  if (end - p < 4 || p[1] != '#' || p[2] != ' ') return nullptr;
  p += 3;

  // The fields: printable ASCII split by single spaces, up to the line end.
  // Each field is looked at where a space, a line feed or a byte outside
  // printable ASCII ends it; hyphens are noted on the way.
  size_t n = 0;
  const char* start = p;
  bool hyphen = false;
  for (;;) {
    // The next byte that is a space, a line feed or not printable, eight
    // bytes at a time; hyphens among those passed. Fewer than eight bytes
    // before `end` are taken from the word that ends there (the line has
    // more than eight bytes before them), moved down and topped with zeros,
    // which stop the search at `end`.
    char c = '\n';
    while (p != end) {
      const auto left = static_cast<size_t>(end - p);
      const uint64_t x = left >= 8 ? Load8(p) : Load8(end - 8) >> (8 * (8 - left));
      const uint64_t low = (x - kOnes * 0x21) & ~x;  // below '!': space, line feed, controls
      const uint64_t high = x | (x + kOnes);         // DEL and above
      const uint64_t stop = (low | high) & kHigh;
      const uint64_t dash = BytesEqual(x, '-');
      if (stop == 0) {
        hyphen = hyphen || dash != 0;
        p += 8;
        continue;
      }
      // Only the lowest bit of each mask is sure; hyphens before the stop
      // byte count.
      const auto at = static_cast<size_t>(std::countr_zero(stop) / 8);
      if (at > 0 && (dash & ((uint64_t{1} << (8 * at)) - 1)) != 0) hyphen = true;
      if (at >= left) {
        p = end;
        break;
      }
      p += at;
      c = *p;
      break;
    }
    if (p < end && c != ' ' && c != '\n') return nullptr;  // a tab, a control, not ASCII
    if (p == start || n == kMaxFields) return nullptr;     // an empty field; many
    if (!field(start, static_cast<size_t>(p - start), hyphen)) return nullptr;
    ++n;
    if (p == end || c == '\n') return p;
    start = ++p;
    hyphen = false;
  }
}

// Gives `t` the stamps and the tags of the `n` fields of a plain line, as
// the general reader reads them: each tag entered straight from the line,
// repeats dropped by their handles.
[[gnu::always_inline]] inline void TakePlainFields(const char* const* starts, const size_t* lens,
                                                   size_t n, const PlainStamps& stamps, Timer& t,
                                                   tag_table::Cache* cache) {
  for (size_t k = 0; k < n; ++k) {
    std::string_view f(starts[k], lens[k]);
    if (f == "#") continue;
    while (!f.empty() && f.front() == '"') f.remove_prefix(1);
    while (!f.empty() && f.back() == '"') f.remove_suffix(1);
    t.Tags.Add(cache != nullptr ? cache->Intern(f) : tag_table::Intern(f));
  }
  t.Beg = stamps.beg;
  t.End = stamps.end;
}

// Whether the writer puts the tag that the reader takes from `field` (of
// `len` bytes, with a hyphen in it when `hyphen`) back as the same field: a
// multiword tag (all have a hyphen here, as fields hold no space) in one
// pair of quotes, any other bare, and never the bare "#".
inline bool IsWrittenField(const char* field, size_t len, bool hyphen) {
  if (field[0] == '"') {
    return len >= 3 && field[len - 1] == '"' && field[1] != '"' && field[len - 2] != '"' && hyphen;
  }
  return field[len - 1] != '"' && !hyphen && !(len == 1 && field[0] == '#');
}

}  // namespace

namespace internal {

bool ParseLineFast(std::string_view st, Timer& t, tag_table::Cache* cache) {
  // The fields are kept until the whole line is known to be plain (left
  // unset beyond n: a line of a few tags should not pay for clearing room
  // for sixteen), so that `t` is left alone otherwise.
  const char* starts[kMaxFields];
  size_t lens[kMaxFields];
  size_t n = 0;
  PlainStamps stamps;
  const char* const end = st.data() + st.size();
  if (ScanPlainLine(st.data(), end, stamps, [&](const char* f, size_t len, bool) {
        starts[n] = f;
        lens[n++] = len;
        return true;
      }) != end) {
    return false;
  }
  TakePlainFields(starts, lens, n, stamps, t, cache);
  return true;
}

const char* ReadPlainLine(const char* p, const char* end, Timer& t, tag_table::Cache* cache,
                          bool* written) {
  // As ParseLineFast, with the line's end found by the scan itself: the
  // scan stops at a line feed as it stops at `end`, and a line cut short
  // by a line feed is no plain line either way. The written form as
  // WrittenLineLength tells it, with the repeated tags found by their
  // handles (each field that passes keeps its bytes, quotes off).
  const char* starts[kMaxFields];
  size_t lens[kMaxFields];
  size_t n = 0;
  bool fields_written = true;
  PlainStamps stamps;
  const char* const stop =
      ScanPlainLine(p, end, stamps, [&](const char* f, size_t len, bool hyphen) {
        starts[n] = f;
        lens[n++] = len;
        fields_written = fields_written && IsWrittenField(f, len, hyphen);
        return true;
      });
  if (stop == nullptr) return nullptr;
  TakePlainFields(starts, lens, n, stamps, t, cache);
  if (written != nullptr) *written = fields_written && !stamps.unset && t.Tags.size() == n;
  return stop;
}

size_t WrittenLineLength(const char* p, const char* end) {
  // A plain line that writing its timer again would give back: a set stamp
  // in each place, each tag once, in quotes exactly when it takes them.
  const char* tag_data[kMaxFields];
  size_t tag_size[kMaxFields];
  size_t n = 0;
  PlainStamps stamps;
  const char* const stop =
      ScanPlainLine(p, end, stamps, [&](const char* field, size_t len, bool hyphen) {
        // The tag the reader takes from the field, which the writer must
        // put back as the same field.
        if (!IsWrittenField(field, len, hyphen)) return false;
        const char* tag = field;
        size_t tag_len = len;
        if (field[0] == '"') {
          ++tag;
          tag_len -= 2;
        }
        for (size_t k = 0; k < n; ++k) {
          if (tag_size[k] == tag_len && std::memcmp(tag_data[k], tag, tag_len) == 0) return false;
        }
        tag_data[n] = tag;
        tag_size[n++] = tag_len;
        return true;
      });
  if (stop == nullptr || stamps.unset) return 0;
  return static_cast<size_t>(stop - p);
}

bool IsWrittenForm(std::string_view st) {
  return !st.empty() && WrittenLineLength(st.data(), st.data() + st.size()) == st.size();
}

Status ParseLineGeneral(std::string_view st, Timer& t, tag_table::Cache* cache) {
  // Reused across calls: a store parses every line of every file through here.
  thread_local std::vector<std::string_view> fields;
  SplitFields(st, fields);
  if (fields.size() < 2 || fields[0] != "inc") return Status::Ok();

  Result<Instant> beg = ParseStamp(fields[1]);
  if (!beg.ok()) return beg.status();
  t.Beg = *beg;

  if (fields.size() >= 4 && fields[2] == "-") {
    Result<Instant> end = ParseStamp(fields[3]);
    if (!end.ok()) return end.status();
    t.End = *end;
  }

  // The handles of the tags in order, repeats too; TagList::Add keeps each
  // once in time linear in their number, also on a line of thousands.
  thread_local std::vector<TagHandle> handles;
  handles.clear();
  bool in_tags = false;
  for (std::string_view f : fields) {
    if (f == "#") {
      in_tags = true;
      continue;
    }
    if (!in_tags) continue;
    while (!f.empty() && f.front() == '"') f.remove_prefix(1);
    while (!f.empty() && f.back() == '"') f.remove_suffix(1);
    handles.push_back(cache != nullptr ? cache->Intern(f) : tag_table::Intern(f));
  }
  t.Tags.Add(handles);
  return Status::Ok();
}

Status ParseLineInto(std::string_view st, Timer& t, tag_table::Cache* cache) {
  t.timeFormat = kStampLayout;
  // Nearly every line is one the writer produced; they take the direct road.
  if (ParseLineFast(st, t, cache)) return Status::Ok();
  return ParseLineGeneral(st, t, cache);
}

}  // namespace internal

ParsedTimer CreateTimerFromString(std::string_view st) {
  ParsedTimer r;
  r.status = internal::ParseLineInto(st, r.timer);
  return r;
}

}  // namespace torvex
