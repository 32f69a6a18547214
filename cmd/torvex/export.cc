#include "export.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "job_thread.h"
#include "torvex/text.h"

namespace torvex::app {
namespace {

// Whole seconds from `a` to `b`, fractions of both dropped, never negative.
int64_t ElapsedSeconds(const Instant& a, const Instant& b) {
  return b.sec > a.sec ? b.sec - a.sec : 0;
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0 with
// `*bad` set to the length of the maximal invalid prefix to replace by one
// U+FFFD (at least 1).
size_t Utf8Sequence(std::string_view s, size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  size_t i = 1;
  for (; i < need && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (i == need) return need;
  *bad = i;
  return 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsControlAt(std::string_view s, size_t len) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (len == 1) return (b0 < 0x20 && b0 != '\t') || b0 == 0x7F;
  return len == 2 && b0 == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0;  // C1
}

}  // namespace

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes 0 <= v < 100 as two digits.
char* Put2(char* p, int64_t v) {
  std::memcpy(p, kPairs + 2 * v, 2);
  return p + 2;
}

// "HH:MM:" of each minute of a day, eight bytes apart.
constexpr std::array<char, 1440 * 8> kMinuteTexts = [] {
  std::array<char, 1440 * 8> t{};
  for (size_t m = 0; m < 1440; ++m) {
    const size_t h = m / 60, mm = m % 60;
    char* p = t.data() + 8 * m;
    p[0] = static_cast<char>('0' + h / 10);
    p[1] = static_cast<char>('0' + h % 10);
    p[2] = ':';
    p[3] = static_cast<char>('0' + mm / 10);
    p[4] = static_cast<char>('0' + mm % 10);
    p[5] = ':';
    p[6] = p[7] = '0';
  }
  return t;
}();

// "HHMM" of each minute of a day, four bytes apart.
constexpr std::array<char, 1440 * 4> kCompactMinutes = [] {
  std::array<char, 1440 * 4> t{};
  for (size_t m = 0; m < 1440; ++m) {
    t[4 * m] = kMinuteTexts[8 * m];
    t[4 * m + 1] = kMinuteTexts[8 * m + 1];
    t[4 * m + 2] = kMinuteTexts[8 * m + 3];
    t[4 * m + 3] = kMinuteTexts[8 * m + 4];
  }
  return t;
}();

// "HH:MM:SS" of `s` seconds into a day (0 <= s < 86400) at `p`.
char* PutClockText(char* p, int s) {
  const int m = s / 60;
  std::memcpy(p, kMinuteTexts.data() + 8 * m, 8);
  std::memcpy(p + 6, kPairs + 2 * (s - 60 * m), 2);
  return p + 8;
}

// "HHMMSS" of `s` seconds into a day (0 <= s < 86400) at `p`.
char* PutCompactClock(char* p, int s) {
  const int m = s / 60;
  std::memcpy(p, kCompactMinutes.data() + 4 * m, 4);
  std::memcpy(p + 4, kPairs + 2 * (s - 60 * m), 2);
  return p + 6;
}

char* PutDigits(char* p, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

}  // namespace

int32_t LocalOffsets::Find(int64_t sec) {
  const LocalDays::Day& d = days_.At(sec);
  // A day of one offset that begins at local midnight has it throughout.
  if (d.fixed_offset && d.begin == d.days * 86400 - d.offset) {
    from_ = d.begin;
    to_ = d.end;
    offset_ = d.offset;
    return d.offset;
  }
  return Slow(sec);
}

int32_t LocalOffsets::Slow(int64_t sec) {
  Instant t;
  t.sec = sec;
  return ToLocal(t).utc_offset;
}

char* IsoText::Put(char* p, int64_t sec, int32_t offset) {
  // Only whole minutes of an offset are shown (see FormatIso).
  offset -= offset % 60;
  const int64_t local = sec + offset;
  int64_t days = local / 86400;
  if (local % 86400 < 0) --days;
  if (days != days_ || offset != offset_ || !known_) Load(days, offset);
  // The date's text, copied 16 bytes at once.
  std::memcpy(p, date_, 16);
  p = PutClockText(p + date_len_, static_cast<int>(local - days * 86400));
  std::memcpy(p, offset_text_, sizeof offset_text_);
  return p + sizeof offset_text_;
}

void IsoText::Load(int64_t days, int32_t offset) {
  known_ = true;
  days_ = days;
  offset_ = offset;
  const CivilTime c = CivilFromSeconds(days * 86400);
  if (c.year >= 0 && c.year <= 9999) {
    // As DateText writes it.
    Put2(date_, c.year / 100);
    Put2(date_ + 2, c.year % 100);
    date_[4] = '-';
    Put2(date_ + 5, c.month);
    date_[7] = '-';
    Put2(date_ + 8, c.day);
    date_[10] = 'T';
    date_len_ = 11;
  } else {
    const std::string text = DateText(Date{c.year, c.month, c.day}) + 'T';
    date_len_ = std::min(text.size(), size_t{16});
    std::memcpy(date_, text.data(), date_len_);
  }
  offset_text_[0] = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  Put2(offset_text_ + 1, offset / 3600);
  offset_text_[3] = ':';
  Put2(offset_text_ + 4, offset / 60 % 60);
}

void IsoFormatter::Append(std::string& out, const Instant& t) {
  char buf[kMaxLength];
  out.append(buf, Put(buf, t));
}

void AppendValidUtf8(std::string& out, std::string_view text, bool controls) {
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = Utf8Sequence(text.substr(i), &bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else if (controls && IsControlAt(text.substr(i), len)) {
      out += kReplacement;
      i += len;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = Utf8Sequence(text.substr(i), &bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    const char c = text[i];
    if (len == 1) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[static_cast<unsigned char>(c) >> 4];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
          } else {
            out += c;
          }
      }
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  out += '"';
}

void AppendCsvField(std::string& out, std::string_view field) {
  bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ');
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

bool HasAnyTag(const Timer& timer, const std::vector<std::string>& tags) {
  if (tags.empty()) return true;
  return std::any_of(tags.begin(), tags.end(),
                     [&](const std::string& t) { return timer.HasTag(t); });
}

bool ExportFilter::Take(const Timer& t, ExportRecord* r) const {
  if (t.Beg.IsZero()) return false;
  const bool running = t.End.IsZero();
  const Instant end = running ? now_ : t.End;
  if (!OverlapsPeriod(period_, t.Beg, end)) return false;
  if (!HasAnyTag(t, only_)) return false;
  *r = ExportRecord{&t, ElapsedSeconds(t.Beg, end), running};
  return true;
}

std::vector<ExportRecord> BuildExport(const std::vector<Timer>& timers, const Period& period,
                                      const std::vector<std::string>& only_tags,
                                      const Instant& now) {
  const ExportFilter filter(period, only_tags, now);
  std::vector<ExportRecord> records;
  // One allocation; pages past the last record are never touched.
  records.reserve(timers.size());
  ExportRecord r;
  for (const Timer& t : timers) {
    if (filter.Take(t, &r)) records.push_back(r);
  }
  return records;
}

namespace {

// The number of decimal digits of `v`.
int DecimalDigits(uint64_t v) {
  static constexpr std::array<uint64_t, 20> kPowers = [] {
    std::array<uint64_t, 20> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  if (v < 10) return 1;
  // Close to log10 from the bit length (1233 / 4096 is near log10 2).
  const int guess = (64 - std::countl_zero(v | 1)) * 1233 >> 12;
  return guess + (v >= kPowers[static_cast<size_t>(guess)] ? 1 : 0);
}

// Writes `v` in decimal at `p`, two digits at a time; room for 20.
char* PutDecimal(char* p, uint64_t v) {
  char* const end = p + DecimalDigits(v);
  char* q = end;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, kPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(q - 2, kPairs + 2 * v, 2);
  } else {
    q[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// Writes `n` in decimal at `p`; room for 20 characters.
char* PutNumber(char* p, int64_t n) {
  if (n >= 0) return PutDecimal(p, static_cast<uint64_t>(n));
  *p = '-';
  return PutDecimal(p + 1, 0 - static_cast<uint64_t>(n));
}

// The decimal texts of numbers that mostly fall by one from each to the
// next, as the ids of an export's rows do: the text before is counted
// down rather than written anew.
class FallingDecimal {
 public:
  // Bytes Put may write past the end of the text.
  static constexpr size_t kRoom = 24;
  // Writes `n` in decimal at `p`, which has room for kRoom bytes.
  char* Put(char* p, int64_t n) {
    if (n < 0) return PutNumber(p, n);
    const auto v = static_cast<uint64_t>(n);
    const bool down = len_ != 0 && v + 1 == value_;
    value_ = v;
    if (down && digits_[len_ - 1] != '0') {
      // Only the last digit changes: the text before is copied first,
      // then that digit is counted down in both.
      std::memcpy(p, digits_, kRoom);
      digits_[len_ - 1] = --p[len_ - 1];
      return p + len_;
    }
    char* const end = PutDecimal(p, v);
    len_ = static_cast<size_t>(end - p);
    std::memcpy(digits_, p, len_);
    return end;
  }

 private:
  char digits_[kRoom] = {};
  size_t len_ = 0;  // 0: no text yet
  uint64_t value_ = 0;
};

// Writes the 16 hexadecimal digits of `h` at `p`, most significant first.
void PutHex16(char* p, uint64_t h) {
  // Each of the eight nibbles of `v` in a byte of its own, the lowest in
  // the lowest byte; then each made a digit or a letter.
  const auto spread = [](uint32_t v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFULL;
    x = (x | x << 8) & 0x00FF00FF00FF00FFULL;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0FULL;
    const uint64_t letters = (x + 0x0606060606060606ULL) >> 4 & 0x0101010101010101ULL;
    x += 0x3030303030303030ULL + letters * ('a' - '0' - 10);
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    return x;
  };
  const uint64_t high = spread(static_cast<uint32_t>(h >> 32));
  const uint64_t low = spread(static_cast<uint32_t>(h));
  std::memcpy(p, &high, 8);
  std::memcpy(p + 8, &low, 8);
}

// Writes `text` at `p`.
char* PutText(char* p, std::string_view text) {
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

}  // namespace

// Rows kept, in a few bytes each (KeptRows). A row's timer's place among
// those walked is that of the row before in its chunk (or the chunk's
// `first`) and the row's step from it.
struct ExportRows::Chunk {
  // The place of the first row among the timers walked: in its file while
  // the files are walked, in the store once settled.
  uint64_t first = 0;
  uint64_t last = 0;  // of the last row, in its file
  // The rows, in a block of the part that kept them: `size` of them in
  // `bytes` bytes from `data`.
  const uint8_t* data = nullptr;
  size_t bytes = 0;
  size_t size = 0;
  // For ics, whose rows are the finished timers: whether their starts
  // are in order (IcsStartsInOrder), the first and the last.
  IcsStartsInOrder order;
  int64_t first_start = 0, last_start = 0;
};

namespace {

// How a row is kept: a byte of flags, then numbers in 7-bit groups (low
// first, the top bit set on all but the last), signed ones zigzagged
// (0, -1, 1, -2, ... as 0, 1, 2, 3, ...) so that small ones take a byte:
//   the step from the row before, unless it is 1 (kStep);
//   the start, less the start of the row before in the chunk (0 before
//   the first);
//   the end less the start, unless the timer runs (kRunning);
//   for every format but ics: the UTC offset of the start less the one
//   before (that of the end of the row before in the chunk, or of its
//   start while it runs; 0 before the first), when they differ
//   (kStartOffset), and the offset of the end less that of the start, when
//   they differ (kEndOffset);
//   the number of tags, when it is 15 or more (the flags' top four bits
//   hold it, or 15);
//   each tag's handle;
//   for ics, the UID's hash (UidHash), its eight bytes as they lie in memory.
namespace kept {
constexpr uint8_t kRunning = 1, kStep = 2, kStartOffset = 4, kEndOffset = 8;
constexpr unsigned kTagShift = 4, kManyTags = 15;
// The most bytes a row of `tags` tags takes.
constexpr size_t MostBytes(size_t tags) { return 1 + 6 * 10 + 5 * tags + 8; }

uint8_t* PutNumber(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}
uint64_t GetNumber(const uint8_t*& p) {
  uint64_t v = *p++;
  if (v < 0x80) return v;
  v &= 0x7F;
  for (unsigned shift = 7;; shift += 7) {
    const uint64_t b = *p++;
    v |= (b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}
// `a - b` zigzagged, in the arithmetic of 64-bit words (which Added undoes
// whatever the values).
uint64_t Difference(int64_t a, int64_t b) {
  const uint64_t d = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
  return d << 1 ^ (0 - (d >> 63));
}
int64_t Added(int64_t b, uint64_t z) {
  const uint64_t d = z >> 1 ^ (0 - (z & 1));
  return static_cast<int64_t>(static_cast<uint64_t>(b) + d);
}
}  // namespace kept

}  // namespace

namespace {

// What a row of an export shows of its timer.
struct Row {
  int64_t id = 0;
  Instant beg, end;  // end unset while the timer runs
  // The UTC offsets of the local times of `beg` and `end` (LocalOffsets).
  int32_t beg_offset = 0, end_offset = 0;
  int64_t seconds = 0;  // as exported (rounded when asked)
  bool running = false;
  bool first = false;  // the first row of the export
  const TagHandle* tags = nullptr;
  size_t tag_count = 0;
  // For ics: the hash of the event's UID, when `hashed` (else the writer
  // finds it).
  uint64_t hash = 0;
  bool hashed = false;
};

// Where rows are written: a buffer that grows, or, with a sink, one that
// hands what it holds to the sink in blocks of about 64 KiB.
class RowBuffer {
 public:
  explicit RowBuffer(Output* sink = nullptr) : sink_(sink) {}
  ~RowBuffer() { Flush(); }
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  RowBuffer(RowBuffer&& other) noexcept
      : sink_(other.sink_), buf_(std::move(other.buf_)), cap_(other.cap_), used_(other.used_) {
    other.cap_ = other.used_ = 0;
  }

  // Where to write up to `n` bytes after the text so far; then End() with
  // the end of what was written.
  char* Room(size_t n) {
    if (n > cap_ - used_) Grow(n);
    return buf_.get() + used_;
  }
  void End(const char* p) {
    used_ = static_cast<size_t>(p - buf_.get());
    if (sink_ != nullptr && used_ >= kBlock) Flush();
  }
  void Append(std::string_view text) {
    if (!text.empty()) End(PutText(Room(text.size()), text));
  }
  std::string_view text() const { return {buf_.get(), used_}; }
  void Reserve(size_t n) {
    if (n > cap_) Grow(n - used_);
  }
  void Clear() { used_ = 0; }
  // Hands the text to the sink, if there is one.
  void Flush() {
    if (sink_ == nullptr || used_ == 0) return;
    sink_->Write(text());
    used_ = 0;
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 16;
  void Grow(size_t n) {
    Flush();
    if (n <= cap_ - used_) return;
    const size_t cap = std::max({used_ + n, 2 * cap_, kBlock + 4096});
    std::unique_ptr<char[]> buf(new char[cap]);
    if (used_ != 0) std::memcpy(buf.get(), buf_.get(), used_);
    buf_ = std::move(buf);
    cap_ = cap;
  }
  Output* sink_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t used_ = 0;
};

// Bytes a short copy (PutBytes) may write past the end of what it copies.
constexpr size_t kSlack = 32;

// Texts made from tags (the tags themselves without `make`), each made once
// per tag and kept with kSlack bytes after it, so that a short one is
// copied in one fixed-size move.
class TagBytes {
 public:
  struct Text {
    const char* data = nullptr;
    size_t size = 0;
  };
  using Make = std::string (*)(std::string_view tag);
  explicit TagBytes(Make make = nullptr) : make_(make) {}
  Text Of(TagHandle h) {
    const auto k = static_cast<size_t>(h);
    if (k < texts_.size() && texts_[k].data != nullptr) return texts_[k];
    return Learn(h);
  }

 private:
  Text Learn(TagHandle h);
  Make make_;
  std::vector<Text> texts_;  // by handle; data null while not made
  std::vector<std::unique_ptr<char[]>> kept_;
};

TagBytes::Text TagBytes::Learn(TagHandle h) {
  const std::string_view tag = tag_table::View(h);
  const std::string made = make_ != nullptr ? make_(tag) : std::string();
  const std::string_view text = make_ != nullptr ? std::string_view(made) : tag;
  auto bytes = std::make_unique<char[]>(text.size() + kSlack);
  std::memcpy(bytes.get(), text.data(), text.size());
  const auto k = static_cast<size_t>(h);
  if (k >= texts_.size()) texts_.resize(std::max(k + 1, 2 * texts_.size()));
  texts_[k] = Text{bytes.get(), text.size()};
  kept_.push_back(std::move(bytes));
  return texts_[k];
}

// Writes `t` at `p`, which has room for t.size + kSlack bytes.
char* PutBytes(char* p, const TagBytes::Text& t) {
  if (t.size <= kSlack) {
    std::memcpy(p, t.data, kSlack);
  } else {
    std::memcpy(p, t.data, t.size);
  }
  return p + t.size;
}

// What the CSV writer needs of a tag, found once per tag rather than once
// per timer that has it.
struct CsvTag {
  TagBytes::Text text;
  bool special = false;      // holds a comma, a double quote, CR or LF
  bool space_front = false;  // empty or begins with a space
  bool space_back = false;   // empty or ends with a space
};

class CsvTags {
 public:
  // What is known of tag `h`; valid until a tag not met before is asked
  // for.
  const CsvTag& Of(TagHandle h) {
    const auto i = static_cast<size_t>(h);
    if (i < tags_.size() && tags_[i].text.data != nullptr) return tags_[i];
    return Learn(h);
  }

 private:
  const CsvTag& Learn(TagHandle h);
  TagBytes bytes_;
  std::vector<CsvTag> tags_;
};

const CsvTag& CsvTags::Learn(TagHandle h) {
  const auto i = static_cast<size_t>(h);
  if (i >= tags_.size()) tags_.resize(std::max(i + 1, 2 * tags_.size()));
  CsvTag& t = tags_[i];
  t.text = bytes_.Of(h);
  const std::string_view text(t.text.data, t.text.size);
  for (const char c : text) t.special |= c == ',' || c == '"' || c == '\r' || c == '\n';
  t.space_front = text.empty() || text.front() == ' ';
  t.space_back = text.empty() || text.back() == ' ';
  return t;
}

// The UTC stamps of many instants in a row, as FormatStamp writes them:
// the text of a date made once for the instants of that day.
class UtcStamps {
 public:
  void Put(char* p, int64_t sec) {
    int64_t days = sec / 86400;
    if (sec % 86400 < 0) --days;
    if (days != days_ || !known_) {
      known_ = true;
      days_ = days;
      const CivilTime c = CivilFromSeconds(days * 86400);
      int64_t y = c.year % 10000;
      if (y < 0) y += 10000;
      Put2(date_, y / 100);
      Put2(date_ + 2, y % 100);
      Put2(date_ + 4, c.month);
      Put2(date_ + 6, c.day);
      date_[8] = 'T';
    }
    const auto s = static_cast<int>(sec - days * 86400);
    std::memcpy(p, date_, 9);
    PutCompactClock(p + 9, s);
    p[15] = 'Z';
  }

 private:
  int64_t days_ = 0;
  bool known_ = false;
  char date_[9] = {};
};

constexpr std::string_view kCsvHead = "id,start,end,seconds,running,tags\r\n";

class CsvWriter {
 public:
  void Write(RowBuffer& out, const Row& r);

 private:
  IsoText iso_;
  CsvTags csv_tags_;
  FallingDecimal ids_;
};

void CsvWriter::Write(RowBuffer& out, const Row& r) {
  // The tags, separated by spaces, make one field: quoted when it holds
  // what CSV must quote or has a space at either end. Once every tag of
  // the row is known, what is known of each stays where it is.
  size_t room = FallingDecimal::kRoom + 21 + 2 * IsoText::kMaxLength + 16 + kSlack;
  bool quote = false;
  for (size_t i = 0; i < r.tag_count; ++i) {
    const CsvTag& tag = csv_tags_.Of(r.tags[i]);
    room += 2 * tag.text.size + 1;
    quote |= tag.special;
  }
  if (r.tag_count != 0) {
    quote |=
        csv_tags_.Of(r.tags[0]).space_front || csv_tags_.Of(r.tags[r.tag_count - 1]).space_back;
  }
  char* p = out.Room(room);
  p = ids_.Put(p, r.id);
  *p++ = ',';
  p = iso_.Put(p, r.beg.sec, r.beg_offset);
  *p++ = ',';
  if (!r.running) p = iso_.Put(p, r.end.sec, r.end_offset);
  *p++ = ',';
  p = PutNumber(p, r.seconds);
  p = r.running ? PutText(p, ",true,") : PutText(p, ",false,");
  if (quote) *p++ = '"';
  for (size_t i = 0; i < r.tag_count; ++i) {
    if (i != 0) *p++ = ' ';
    const TagBytes::Text& text = csv_tags_.Of(r.tags[i]).text;
    if (!quote) {
      p = PutBytes(p, text);
      continue;
    }
    for (const char c : std::string_view(text.data, text.size)) {
      if (c == '"') *p++ = '"';
      *p++ = c;
    }
  }
  if (quote) *p++ = '"';
  *p++ = '\r';
  *p++ = '\n';
  out.End(p);
}

std::string JsonString(std::string_view text) {
  std::string s;
  AppendJsonString(s, text);
  return s;
}

class JsonWriter {
 public:
  void Write(RowBuffer& out, const Row& r);

 private:
  IsoText iso_;
  TagBytes strings_{JsonString};
  FallingDecimal ids_;
};

void JsonWriter::Write(RowBuffer& out, const Row& r) {
  size_t room = FallingDecimal::kRoom + 21 + 2 * IsoText::kMaxLength + 112 + kSlack;
  for (size_t i = 0; i < r.tag_count; ++i) room += strings_.Of(r.tags[i]).size + 2;
  char* p = out.Room(room);
  p = r.first ? PutText(p, "\n  {\"id\": ") : PutText(p, ",\n  {\"id\": ");
  p = ids_.Put(p, r.id);
  p = PutText(p, R"(, "start": ")");
  p = iso_.Put(p, r.beg.sec, r.beg_offset);
  if (r.running) {
    p = PutText(p, R"(", "end": null, "seconds": )");
  } else {
    p = PutText(p, R"(", "end": ")");
    p = iso_.Put(p, r.end.sec, r.end_offset);
    p = PutText(p, R"(", "seconds": )");
  }
  p = PutNumber(p, r.seconds);
  p = r.running ? PutText(p, R"(, "running": true, "tags": [)")
                : PutText(p, R"(, "running": false, "tags": [)");
  for (size_t i = 0; i < r.tag_count; ++i) {
    if (i != 0) p = PutText(p, ", ");
    p = PutBytes(p, strings_.Of(r.tags[i]));
  }
  p = PutText(p, "]}");
  out.End(p);
}

// Appends content line `line` folded at 75 octets: continuation lines start
// with a space, and no UTF-8 sequence is split. Every line ends in CRLF.
void AppendFolded(std::string& out, std::string_view line) {
  size_t limit = 75;
  while (line.size() > limit) {
    size_t cut = limit;
    // Back off to the start of a sequence: never cut before a continuation byte.
    while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = 74;  // the leading space counts
  }
  out.append(line);
  out += "\r\n";
}

// Escapes TEXT as iCalendar wants it: backslash, semicolon, comma and line
// feed escaped; text made valid UTF-8 without control characters.
std::string IcsText(std::string_view text) {
  std::string valid;
  AppendValidUtf8(valid, text, /*controls=*/true);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    if (c == '\\' || c == ';' || c == ',') out += '\\';
    out += c;
  }
  return out;
}

// The prime of the 64-bit FNV-1a hash, and its powers up to the eighth.
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::array<uint64_t, 9> kFnvPowers = [] {
  std::array<uint64_t, 9> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * kFnvPrime;
  return p;
}();

// The 64-bit FNV-1a hash of a timer from `beg` to `end` with `tags`, which
// the UID of its event shows: its start and end (seconds as 8 bytes,
// nanoseconds as 4, least significant first) and its tags in byte order
// (each its length as 8 bytes, then its bytes). `tags` is put in order.
uint64_t UidHash(const Instant& beg, const Instant& end, std::vector<std::string_view>& tags) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // The `n` bytes of `v`: the zero bytes above its highest other one
  // only multiply the hash by the prime, once for each.
  const auto bytes = [&h](uint64_t v, int n) {
    const int significant = (64 - std::countl_zero(v) + 7) / 8;
    for (int i = 0; i < significant; ++i) {
      h ^= v >> (8 * i) & 0xFF;
      h *= kFnvPrime;
    }
    h *= kFnvPowers[static_cast<size_t>(n - significant)];
  };
  bytes(static_cast<uint64_t>(beg.sec), 8);
  bytes(static_cast<uint32_t>(beg.nsec), 4);
  bytes(static_cast<uint64_t>(end.sec), 8);
  bytes(static_cast<uint32_t>(end.nsec), 4);
  // Few tags: sorted in place.
  for (size_t i = 1; i < tags.size(); ++i) {
    for (size_t j = i; j > 0 && tags[j] < tags[j - 1]; --j) std::swap(tags[j], tags[j - 1]);
  }
  for (const std::string_view tag : tags) {
    bytes(tag.size(), 8);
    for (const char c : tag) {
      h ^= static_cast<unsigned char>(c);
      h *= kFnvPrime;
    }
  }
  return h;
}

// The UID of the event of a row, which depends on its timer alone: its
// start as a UTC stamp, a hyphen, and 16 hexadecimal digits of its
// UidHash; then "@torvex".
class EventUids {
 public:
  static constexpr size_t kLength = kStampLen + 1 + 16;
  // The UID of `r`, without "@torvex", at `p` (kLength bytes); gives its
  // hash.
  uint64_t Put(char* p, const Row& r) {
    uint64_t h = r.hash;
    if (!r.hashed) {
      tags_.clear();
      for (size_t i = 0; i < r.tag_count; ++i) {
        const TagBytes::Text t = raw_.Of(r.tags[i]);
        tags_.emplace_back(t.data, t.size);
      }
      h = UidHash(r.beg, r.end, tags_);
    }
    stamps_.Put(p, r.beg.sec);
    p[kStampLen] = '-';
    PutHex16(p + kStampLen + 1, h);
    return h;
  }

 private:
  TagBytes raw_;
  UtcStamps stamps_;
  std::vector<std::string_view> tags_;
};

// The number of each UID among those given so far: 1 for the first.
class UidCounts {
 public:
  // `ordered`: the starts of the timers given never go back, and their
  // stamps are their seconds (years 0000 to 9999). Equal UIDs then have
  // equal starts and come together, and a UID is known by its hash among
  // the timers of one start: only those are kept.
  explicit UidCounts(bool ordered) : ordered_(ordered) {}
  int Count(int64_t start, std::string_view uid, uint64_t hash) {
    if (!ordered_) return ++seen_[std::string(uid)];
    if (!run_.empty() && run_.front().sec != start) run_.clear();
    for (Seen& s : run_) {
      if (s.hash == hash) return ++s.count;
    }
    run_.push_back({start, hash, 1});
    return 1;
  }

 private:
  struct Seen {
    int64_t sec;
    uint64_t hash;
    int count;
  };
  bool ordered_;
  std::vector<Seen> run_;  // the UIDs of the latest start
  std::unordered_map<std::string, int> seen_;
};

constexpr std::string_view kIcsHead =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Torvex//torvex//EN\r\n"
    "CALSCALE:GREGORIAN\r\n";
constexpr std::string_view kIcsTail = "END:VCALENDAR\r\n";

class IcsWriter {
 public:
  IcsWriter(const Instant& now, bool starts_in_order) : seen_(starts_in_order) {
    FormatStamp(now, stamp_);
  }
  void Write(RowBuffer& out, const Row& r);

 private:
  // Writes the SUMMARY line of `r` at `p`, with its CRLF, as it is when
  // it needs no folding.
  char* PutSummary(char* p, const Row& r);

  char stamp_[kStampLen];  // DTSTAMP
  // UIDs given so far. Timers of the very same start, end and tags are
  // exported all or none, so that their numbers too depend on no other.
  UidCounts seen_;
  EventUids uids_;
  UtcStamps ends_;
  TagBytes tag_texts_{IcsText};
  std::string line_, folded_;  // a SUMMARY line to fold, and folded
};

constexpr std::string_view kSummary = "SUMMARY:", kUntagged = "(untagged)";

char* IcsWriter::PutSummary(char* p, const Row& r) {
  p = PutText(p, kSummary);
  if (r.tag_count == 0) p = PutText(p, kUntagged);
  for (size_t i = 0; i < r.tag_count; ++i) {
    if (i != 0) *p++ = ' ';
    p = PutBytes(p, tag_texts_.Of(r.tags[i]));
  }
  return PutText(p, "\r\n");
}

void IcsWriter::Write(RowBuffer& out, const Row& r) {
  if (r.running) return;
  // The SUMMARY line, folded when longer than 75 octets.
  size_t summary = kSummary.size() + (r.tag_count == 0 ? kUntagged.size() : 0);
  for (size_t i = 0; i < r.tag_count; ++i) {
    summary += tag_texts_.Of(r.tags[i]).size + (i != 0 ? 1 : 0);
  }
  const bool fold = summary > 75;
  if (fold) {
    line_.assign(kSummary);
    for (size_t i = 0; i < r.tag_count; ++i) {
      if (i != 0) line_ += ' ';
      const TagBytes::Text t = tag_texts_.Of(r.tags[i]);
      line_.append(t.data, t.size);
    }
    folded_.clear();
    AppendFolded(folded_, line_);
  }
  char* p = out.Room(128 + 4 * kStampLen + (fold ? folded_.size() : summary + 2) + kSlack);
  p = PutText(p, "BEGIN:VEVENT\r\nUID:");
  char* const uid = p;
  const uint64_t hash = uids_.Put(uid, r);
  p += EventUids::kLength;
  const int n = seen_.Count(r.beg.sec, std::string_view(uid, EventUids::kLength), hash);
  if (n > 1) {
    *p++ = '-';
    p = PutNumber(p, n);
  }
  p = PutText(p, "@torvex\r\nDTSTAMP:");
  std::memcpy(p, stamp_, kStampLen);
  p = PutText(p + kStampLen, "\r\nDTSTART:");
  std::memcpy(p, uid, kStampLen);
  p = PutText(p + kStampLen, "\r\n");
  // An end that does not lie after the start is left out: the event then
  // ends where it starts.
  if (r.end.sec > r.beg.sec) {
    p = PutText(p, "DTEND:");
    ends_.Put(p, r.end.sec);
    p = PutText(p + kStampLen, "\r\n");
  }
  p = fold ? PutText(p, folded_) : PutSummary(p, r);
  p = PutText(p, "END:VEVENT\r\n");
  out.End(p);
}

// "YYYY/MM/DD HH:MM:SS": local time `l` at `p`, 19 bytes.
char* PutTimeclockTime(char* p, const LocalTime& l) {
  p = PutDigits(p, l.date.year % 10000, 4);
  *p++ = '/';
  p = Put2(p, l.date.month);
  *p++ = '/';
  p = Put2(p, l.date.day);
  *p++ = ' ';
  p = Put2(p, l.hour);
  *p++ = ':';
  p = Put2(p, l.minute);
  *p++ = ':';
  return Put2(p, l.second);
}

// The local times of a timeclock file, as ToLocal gives them, of instants
// whose UTC offsets are known (LocalOffsets): the text of a date made once
// for the instants of that day.
class TimeclockTimes {
 public:
  static constexpr size_t kLength = 19;
  char* Put(char* p, int64_t sec, int32_t offset) {
    const int64_t local = sec + offset;
    int64_t days = local / 86400;
    if (local % 86400 < 0) --days;
    if (days != days_ || !known_) {
      known_ = true;
      days_ = days;
      const CivilTime c = CivilFromSeconds(days * 86400);
      LocalTime midnight;
      midnight.date = Date{c.year, c.month, c.day};
      char text[kLength];
      PutTimeclockTime(text, midnight);
      std::memcpy(date_, text, sizeof date_);
    }
    const auto s = static_cast<int>(local - days * 86400);
    std::memcpy(p, date_, sizeof date_);
    return PutClockText(p + sizeof date_, s);
  }

 private:
  int64_t days_ = 0;
  bool known_ = false;
  char date_[11] = {};  // "2026/12/21 " of the day above
};

// The part of a timeclock account that tag `tag` gives: the tag made valid
// UTF-8 without control characters, its white space and colons made "_";
// "_" for an empty one.
std::string AccountPart(std::string_view tag) {
  std::string valid;
  AppendValidUtf8(valid, tag, /*controls=*/true);
  std::string part;
  for (size_t k = 0; k < valid.size();) {
    if (const size_t n = WhiteSpaceAt(valid, k); n != 0) {
      part += '_';
      k += n;
    } else {
      part += valid[k] == ':' ? '_' : valid[k];
      ++k;
    }
  }
  if (part.empty()) part = "_";
  return part;
}

// The description words of a tag in a timeclock file.
std::string DescriptionWords(std::string_view tag) {
  std::string words;
  AppendValidUtf8(words, tag, /*controls=*/true);
  return words;
}

class TimeclockWriter {
 public:
  void Write(RowBuffer& out, const Row& r);

 private:
  TimeclockTimes times_;
  TagBytes accounts_{AccountPart}, descriptions_{DescriptionWords};
};

void TimeclockWriter::Write(RowBuffer& out, const Row& r) {
  size_t room = 2 * (TimeclockTimes::kLength + 3) + 16 + kSlack;
  for (size_t i = 0; i < r.tag_count; ++i) {
    room += accounts_.Of(r.tags[i]).size + descriptions_.Of(r.tags[i]).size + 3;
  }
  char* p = out.Room(room);
  p = PutText(p, "i ");
  p = times_.Put(p, r.beg.sec, r.beg_offset);
  *p++ = ' ';
  if (r.tag_count == 0) p = PutText(p, "untagged");
  for (size_t i = 0; i < r.tag_count; ++i) {
    if (i != 0) *p++ = ':';
    p = PutBytes(p, accounts_.Of(r.tags[i]));
  }
  for (size_t i = 0; i < r.tag_count; ++i) {
    p = i == 0 ? PutText(p, "  ") : PutText(p, " ");
    p = PutBytes(p, descriptions_.Of(r.tags[i]));
  }
  *p++ = '\n';
  if (!r.running) {
    p = PutText(p, "o ");
    // An end before the start is written as the start.
    p = r.end.sec < r.beg.sec ? times_.Put(p, r.beg.sec, r.beg_offset)
                              : times_.Put(p, r.end.sec, r.end_offset);
    *p++ = '\n';
  }
  out.End(p);
}

// Hands each row kept in `chunk` (`first`: the first chunk of the export)
// to `row`. `count` is the number of timers walked, `now` the end of a
// running one.
template <typename Row_>
void ForEachRow(const ExportRows::Chunk& chunk, bool first, uint64_t count, const Instant& now,
                const Rounding& rounding, bool ics, Row_&& row) {
  Row r;
  uint64_t place = chunk.first;
  int64_t beg = 0;
  int32_t offset = 0;
  // The tags of the row at hand.
  TagHandle few[16];
  std::vector<TagHandle> many;
  const uint8_t* p = chunk.data;
  for (size_t j = 0; j < chunk.size; ++j) {
    const uint8_t flags = *p++;
    place += (flags & kept::kStep) != 0 ? kept::GetNumber(p) : 1;
    r.id = static_cast<int64_t>(count - place);
    beg = kept::Added(beg, kept::GetNumber(p));
    r.beg.sec = beg;
    r.running = (flags & kept::kRunning) != 0;
    r.end.sec = r.running ? 0 : kept::Added(beg, kept::GetNumber(p));
    if (!ics) {
      if ((flags & kept::kStartOffset) != 0) {
        offset = static_cast<int32_t>(kept::Added(offset, kept::GetNumber(p)));
      }
      r.beg_offset = offset;
      if ((flags & kept::kEndOffset) != 0) {
        offset = static_cast<int32_t>(kept::Added(offset, kept::GetNumber(p)));
      }
      r.end_offset = offset;
    }
    size_t tags = flags >> kept::kTagShift;
    if (tags == kept::kManyTags) tags = kept::GetNumber(p);
    TagHandle* handles = few;
    if (tags > std::size(few)) {
      many.resize(tags);
      handles = many.data();
    }
    for (size_t i = 0; i < tags; ++i) {
      handles[i] = static_cast<TagHandle>(kept::GetNumber(p));
    }
    if (ics) {
      std::memcpy(&r.hash, p, 8);
      p += 8;
      r.hashed = true;
    }
    r.seconds = ElapsedSeconds(r.beg, r.running ? now : r.end);
    if (rounding.on()) r.seconds = RoundSeconds(r.seconds, rounding);
    r.first = first && j == 0;
    r.tags = handles;
    r.tag_count = tags;
    row(r);
  }
}

// The rows of one format, one at a time or a chunk kept at a time. A
// writer keeps what it learns of the tags (and, for ics, of the UIDs
// given): each thread has its own.
class RowWriter {
 public:
  // Where a chunk is and what its rows need.
  struct Place {
    bool first = false;  // the first chunk of the export
    uint64_t count = 0;
    Instant now;
    Rounding rounding;
    bool ics = false;
  };
  virtual ~RowWriter() = default;
  virtual void Write(RowBuffer& out, const Row& r) = 0;
  virtual void Write(RowBuffer& out, const ExportRows::Chunk& chunk, const Place& at) = 0;
};

template <typename W>
class RowWriterOf final : public RowWriter {
 public:
  template <typename... Args>
  explicit RowWriterOf(Args&&... args) : w_(std::forward<Args>(args)...) {}
  void Write(RowBuffer& out, const Row& r) override { w_.Write(out, r); }
  void Write(RowBuffer& out, const ExportRows::Chunk& chunk, const Place& at) override {
    ForEachRow(chunk, at.first, at.count, at.now, at.rounding, at.ics,
               [&](const Row& r) { w_.Write(out, r); });
  }

 private:
  W w_;
};

// The writer of `format`; for "ics", DTSTAMP is `now`, and
// `starts_in_order` is what IcsStartsInOrder says of the rows.
std::unique_ptr<RowWriter> MakeRowWriter(std::string_view format, const Instant& now,
                                         bool starts_in_order) {
  if (format == "csv") return std::make_unique<RowWriterOf<CsvWriter>>();
  if (format == "json") return std::make_unique<RowWriterOf<JsonWriter>>();
  if (format == "ics") return std::make_unique<RowWriterOf<IcsWriter>>(now, starts_in_order);
  return std::make_unique<RowWriterOf<TimeclockWriter>>();
}

// The text before the first row, and after the last.
std::string_view HeadText(std::string_view format) {
  if (format == "csv") return kCsvHead;
  if (format == "json") return "[";
  if (format == "ics") return kIcsHead;
  return {};
}
std::string_view TailText(std::string_view format, bool rows) {
  if (format == "json") return rows ? "\n]\n" : "]\n";
  if (format == "ics") return kIcsTail;
  return {};
}

// Writes `records` (oldest first) in `format` to `sink`.
void WriteRecords(std::string_view format, const std::vector<ExportRecord>& records,
                  const Instant& now, Output& sink) {
  bool ordered = true;
  if (format == "ics") {
    IcsStartsInOrder order;
    for (const ExportRecord& r : records) order.Add(r);
    ordered = order.ordered();
  }
  const std::unique_ptr<RowWriter> writer = MakeRowWriter(format, now, ordered);
  RowBuffer out(&sink);
  out.Append(HeadText(format));
  LocalOffsets offsets;
  std::vector<TagHandle> tags;
  for (const ExportRecord& rec : records) {
    const Timer& t = *rec.timer;
    Row r;
    r.id = t.Id;
    r.beg = t.Beg;
    r.end = t.End;
    r.beg_offset = offsets.At(t.Beg.sec);
    if (!rec.running) r.end_offset = offsets.At(t.End.sec);
    r.seconds = rec.seconds;
    r.running = rec.running;
    r.first = &rec == records.data();
    tags.clear();
    for (size_t i = 0; i < t.Tags.size(); ++i) tags.push_back(t.Tags.handle(i));
    r.tags = tags.data();
    r.tag_count = tags.size();
    writer->Write(out, r);
  }
  out.Append(TailText(format, !records.empty()));
}

std::string FormatRecords(std::string_view format, const std::vector<ExportRecord>& records,
                          const Instant& now) {
  StringOutput out;
  WriteRecords(format, records, now, out);
  return out.text();
}

}  // namespace

void WriteExportCsv(const std::vector<ExportRecord>& records, Output& sink) {
  WriteRecords("csv", records, Instant{}, sink);
}
std::string FormatExportCsv(const std::vector<ExportRecord>& records) {
  return FormatRecords("csv", records, Instant{});
}

void WriteExportJson(const std::vector<ExportRecord>& records, Output& sink) {
  WriteRecords("json", records, Instant{}, sink);
}
std::string FormatExportJson(const std::vector<ExportRecord>& records) {
  return FormatRecords("json", records, Instant{});
}

void WriteExportIcs(const std::vector<ExportRecord>& records, const Instant& now, Output& sink) {
  WriteRecords("ics", records, now, sink);
}
std::string FormatExportIcs(const std::vector<ExportRecord>& records, const Instant& now) {
  return FormatRecords("ics", records, now);
}

void WriteExportTimeclock(const std::vector<ExportRecord>& records, Output& sink) {
  WriteRecords("timeclock", records, Instant{}, sink);
}
std::string FormatExportTimeclock(const std::vector<ExportRecord>& records) {
  return FormatRecords("timeclock", records, Instant{});
}

std::string TimeclockAccount(const TagList& tags) {
  if (tags.empty()) return "untagged";
  std::string account;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i != 0) account += ':';
    account += AccountPart(tags[i]);
  }
  return account;
}

IcsStartsInOrder::IcsStartsInOrder()
    : last_(DaysFromCivil(0, 1, 1) * 86400), end_(DaysFromCivil(10000, 1, 1) * 86400) {}

void ExportRows::StartHelper() {
  if (helper_ || UsableCores() < 2) return;
  try {
    helper_ = std::make_unique<JobThread>();
  } catch (...) {
    // No thread to be had: the rows are written without it.
  }
}

// What one thread of the walk keeps: the rows of each file it is handed,
// in chunks.
class ExportRows::Part final : public TimerVisitor {
 public:
  explicit Part(ExportRows& rows) : rows_(rows) {}
  void OnFiles(const std::vector<std::string>& names) override {
    // Called for each part, on the walk's first thread, before any file
    // is read.
    if (rows_.may_help_ && this == rows_.parts_.front().get() && rows_.filter_.TakesAll() &&
        names.size() >= kHelperFiles) {
      rows_.StartHelper();
    }
  }
  void OnFile(uint32_t file, std::string_view) override {
    files_.push_back(File{file, 0, chunks_.size()});
  }
  void OnTimer(const Timer& t, uint32_t, uint32_t, std::string_view) override {
    if (files_.empty()) OnFile(0, {});
    ExportRecord r;
    if (rows_.filter_.Take(t, &r)) Keep(t, r);
    ++files_.back().walked;
  }

  // A file walked: its number among the data files, the timers walked in
  // it, and its first chunk (the chunks up to the next file's are its).
  struct File {
    uint32_t file = 0;
    uint64_t walked = 0;
    size_t first_chunk = 0;
  };
  std::vector<File> files_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  uint64_t kept_ = 0;

 private:
  void Keep(const Timer& t, const ExportRecord& r);
  // A chunk for the next row, which takes at most `bytes` bytes.
  Chunk* Fresh(uint64_t index, size_t bytes);
  ExportRows& rows_;
  LocalOffsets offsets_;
  std::vector<std::string_view> uid_tags_;
  // The rows of the chunks, in blocks: a chunk's own lie together in one.
  // A block's pages are touched only as rows are written to them.
  static constexpr size_t kBlockBytes = size_t{1} << 16;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint8_t* next_ = nullptr;  // in the last block
  size_t left_ = 0;          // bytes after next_ in it
  // The start and the offset of the last row of the last chunk.
  int64_t beg_ = 0;
  int32_t offset_ = 0;
};

ExportRows::Chunk* ExportRows::Part::Fresh(uint64_t index, size_t bytes) {
  if (left_ < bytes) {
    const size_t n = std::max(kBlockBytes, bytes);
    // Not value-initialized: no page is touched before it is written.
    blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[n]));
    next_ = blocks_.back().get();
    left_ = n;
  }
  chunks_.push_back(std::make_unique<Chunk>());
  Chunk* c = chunks_.back().get();
  c->first = c->last = index;
  c->data = next_;
  beg_ = 0;
  offset_ = 0;
  return c;
}

void ExportRows::Part::Keep(const Timer& t, const ExportRecord& r) {
  // A calendar has no event of a running timer.
  const bool ics = rows_.ics_;
  if (ics && r.running) return;
  File& f = files_.back();
  Chunk* c = chunks_.size() > f.first_chunk ? chunks_.back().get() : nullptr;
  const uint64_t index = f.walked;
  const size_t tags = t.Tags.size();
  const size_t most = kept::MostBytes(tags);
  if (c == nullptr || c->size >= rows_.chunk_rows_ || left_ < most) {
    c = Fresh(index, most);
    c->first_start = t.Beg.sec;
  }
  uint8_t* const start = next_;
  uint8_t* p = start + 1;
  uint8_t flags = 0;
  const uint64_t step = index - c->last;
  if (step != 1) {
    flags |= kept::kStep;
    p = kept::PutNumber(p, step);
  }
  p = kept::PutNumber(p, kept::Difference(t.Beg.sec, beg_));
  beg_ = t.Beg.sec;
  if (r.running) {
    flags |= kept::kRunning;
  } else {
    p = kept::PutNumber(p, kept::Difference(t.End.sec, t.Beg.sec));
  }
  if (!ics) {
    const int32_t at_beg = offsets_.At(t.Beg.sec);
    if (at_beg != offset_) {
      flags |= kept::kStartOffset;
      p = kept::PutNumber(p, kept::Difference(at_beg, offset_));
      offset_ = at_beg;
    }
    if (!r.running) {
      const int32_t at_end = offsets_.At(t.End.sec);
      if (at_end != offset_) {
        flags |= kept::kEndOffset;
        p = kept::PutNumber(p, kept::Difference(at_end, offset_));
        offset_ = at_end;
      }
    }
  }
  if (tags < kept::kManyTags) {
    flags |= static_cast<uint8_t>(tags << kept::kTagShift);
  } else {
    flags |= static_cast<uint8_t>(kept::kManyTags << kept::kTagShift);
    p = kept::PutNumber(p, tags);
  }
  for (size_t i = 0; i < tags; ++i) {
    p = kept::PutNumber(p, static_cast<uint32_t>(t.Tags.handle(i)));
  }
  if (ics) {
    c->order.Add(r);
    c->last_start = t.Beg.sec;
    // Found here, on the thread that walks the file.
    uid_tags_.clear();
    for (size_t i = 0; i < tags; ++i) uid_tags_.push_back(t.Tags[i]);
    const uint64_t hash = UidHash(t.Beg, t.End, uid_tags_);
    std::memcpy(p, &hash, 8);
    p += 8;
  }
  *start = flags;
  const auto used = static_cast<size_t>(p - start);
  next_ += used;
  left_ -= used;
  c->bytes += used;
  c->last = index;
  ++c->size;
  ++kept_;
}

ExportRows::ExportRows(std::string_view format, const ExportFilter& filter,
                       const Rounding& rounding, size_t parts, size_t chunk_rows)
    : format_(format),
      ics_(format == "ics"),
      filter_(filter),
      rounding_(rounding),
      chunk_rows_(std::max<size_t>(chunk_rows, 1)) {
  for (size_t i = 0; i < std::max<size_t>(parts, 1); ++i) {
    parts_.push_back(std::make_unique<Part>(*this));
    visitors_.push_back(parts_.back().get());
  }
}

ExportRows::~ExportRows() = default;

uint64_t ExportRows::rows() const {
  uint64_t n = 0;
  for (const auto& part : parts_) n += part->kept_;
  return n;
}

void ExportRows::Settle(uint64_t count) {
  if (settled_) return;
  settled_ = true;
  (void)count;
  // Every file walked, by its number: each part has its files in
  // ascending order, and each file is one part's.
  struct Walked {
    uint32_t file;
    const Part* part;
    size_t k;  // in part->files_
  };
  std::vector<Walked> files;
  for (const auto& part : parts_) {
    for (size_t k = 0; k < part->files_.size(); ++k) {
      files.push_back(Walked{part->files_[k].file, part.get(), k});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const Walked& a, const Walked& b) { return a.file < b.file; });
  uint64_t before = 0;  // timers walked in the files before
  for (const Walked& w : files) {
    const Part::File& f = w.part->files_[w.k];
    const size_t end = w.k + 1 < w.part->files_.size() ? w.part->files_[w.k + 1].first_chunk
                                                       : w.part->chunks_.size();
    for (size_t i = f.first_chunk; i < end; ++i) {
      Chunk* c = w.part->chunks_[i].get();
      c->first += before;
      chunks_.push_back(c);
    }
    before += f.walked;
  }
  rows_ = rows();
  // The runs: about chunk_rows_ rows each. For ics, the UIDs of the
  // timers of one start are numbered together, so a run never begins
  // with a start that ends the one before; and starts out of order are
  // numbered across the whole export, in one run.
  if (ics_) {
    for (size_t i = 0; i < chunks_.size(); ++i) {
      ordered_ = ordered_ && chunks_[i]->order.ordered() &&
                 (i == 0 || chunks_[i]->first_start >= chunks_[i - 1]->last_start);
    }
  }
  Run run;
  size_t in_run = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    const bool cut = in_run >= chunk_rows_ &&
                     (!ics_ || (ordered_ && chunks_[i]->first_start != chunks_[i - 1]->last_start));
    if (cut) {
      runs_.push_back(run);
      run.begin = i;
      in_run = 0;
    }
    run.end = i + 1;
    in_run += chunks_[i]->size;
  }
  if (run.end != run.begin) runs_.push_back(run);
}

void ExportRows::Write(Output& sink, uint64_t count, const Instant& now, unsigned threads) {
  Settle(count);
  if (helper_ && threads < 2) threads = 2;
  if (threads > runs_.size()) threads = static_cast<unsigned>(runs_.size());
  if (threads <= 1) {
    WriteSerial(sink, count, now);
  } else {
    WriteParallel(sink, count, now, threads);
  }
}

void ExportRows::WriteSerial(Output& sink, uint64_t count, const Instant& now) {
  const std::unique_ptr<RowWriter> w = MakeRowWriter(format_, now, ordered_);
  RowBuffer out(&sink);
  out.Append(HeadText(format_));
  RowWriter::Place at{false, count, filter_.now(), rounding_, ics_};
  for (size_t i = 0; i < chunks_.size(); ++i) {
    at.first = i == 0;
    w->Write(out, *chunks_[i], at);
  }
  out.Append(TailText(format_, rows_ != 0));
}

void ExportRows::WriteParallel(Output& sink, uint64_t count, const Instant& now, unsigned threads) {
  // Each run is written into a buffer of its own, by whichever thread
  // takes it first; the calling thread hands the buffers to `sink` in
  // order. A run is taken only while fewer than `window` runs are written
  // and not yet handed on, so that a slow sink holds back the writing
  // rather than letting the text pile up; the buffers are reused.
  const size_t n = runs_.size();
  const size_t window = 2 * size_t{threads};
  // Each buffer on cache lines of its own: its writer updates its length at
  // every row, and with buffers side by side the threads writing different
  // runs would take one line from each other at every row.
  struct alignas(128) RunBuffer {
    RowBuffer text;
  };
  std::vector<RunBuffer> buffers(window);
  for (RunBuffer& b : buffers) {
    // Room for a run of rows of 128 bytes, grown when they are longer.
    b.text.Reserve(chunk_rows_ * 128);
  }
  const auto buffer = [&buffers, window](size_t k) -> RowBuffer& {
    return buffers[k % window].text;
  };
  std::vector<char> done(n, 0);
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0, handed = 0;
  const auto format = [&](RowWriter& w, size_t k) {
    RowWriter::Place at{false, count, filter_.now(), rounding_, ics_};
    for (size_t i = runs_[k].begin; i < runs_[k].end; ++i) {
      at.first = i == 0;
      w.Write(buffer(k), *chunks_[i], at);
    }
  };
  const auto work = [&] {
    const std::unique_ptr<RowWriter> w = MakeRowWriter(format_, now, ordered_);
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return next == n || next < handed + window; });
      if (next == n) return;
      const size_t k = next++;
      lock.unlock();
      format(*w, k);
      lock.lock();
      done[k] = 1;
      cv.notify_all();
    }
  };
  // The helper started early, if any, takes the work first. However this
  // ends, no run is taken once `joiner` goes (before `early`), and every
  // thread is waited for.
  const std::unique_ptr<JobThread> early = std::move(helper_);
  std::vector<std::thread> helpers;
  struct Joiner {
    std::vector<std::thread>& threads;
    std::mutex& mu;
    std::condition_variable& cv;
    size_t& next;
    size_t n;
    ~Joiner() {
      {
        // No run is taken any more: each thread ends once its own is done.
        const std::lock_guard<std::mutex> lock(mu);
        next = n;
      }
      cv.notify_all();
      for (std::thread& t : threads) t.join();
    }
  };
  const Joiner joiner{helpers, mu, cv, next, n};
  helpers.reserve(threads - 1);
  if (early) early->Give(work);
  for (unsigned i = early ? 2 : 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: this one writes what is left
    }
  }
  {
    RowBuffer head(&sink);
    head.Append(HeadText(format_));
  }
  const std::unique_ptr<RowWriter> w = MakeRowWriter(format_, now, ordered_);
  std::unique_lock<std::mutex> lock(mu);
  while (handed != n) {
    if (done[handed] != 0) {
      // Handed on outside the lock: no other thread touches this buffer
      // until `handed` moves past it.
      RowBuffer& b = buffer(handed);
      lock.unlock();
      sink.Write(b.text());
      b.Clear();
      lock.lock();
      ++handed;
      cv.notify_all();
    } else if (next != n && next < handed + window) {
      const size_t k = next++;
      lock.unlock();
      format(*w, k);
      lock.lock();
      done[k] = 1;
    } else {
      cv.wait(lock);
    }
  }
  lock.unlock();
  RowBuffer tail(&sink);
  tail.Append(TailText(format_, rows_ != 0));
}

unsigned AvailableProcessors() { return static_cast<unsigned>(UsableCores()); }

namespace {
// More threads gain little over these few, and on a machine whose other
// work keeps its processors busy they lose more than they gain.
constexpr unsigned kMostThreads = 8;
}  // namespace

unsigned ExportParts() { return std::min(AvailableProcessors(), kMostThreads); }

unsigned ExportThreads(uint64_t rows) {
  // Fewer rows are written sooner than threads are started for them.
  constexpr uint64_t kRowsPerThread = 32768;
  const uint64_t wanted = std::max<uint64_t>(1, rows / kRowsPerThread);
  return static_cast<unsigned>(std::min<uint64_t>({wanted, AvailableProcessors(), kMostThreads}));
}

}  // namespace torvex::app
