#include "export.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "block_writer.h"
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

char* PutDigits(char* p, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

}  // namespace

char* IsoFormatter::Put(char* p, const Instant& t) {
  const LocalDays::Day& day = days_.At(t.sec);
  if (!have_day_ || day.begin != day_begin_) {
    have_day_ = true;
    day_begin_ = day.begin;
    int32_t off = day.offset;
    fast_ = day.fixed_offset && day.date.year >= 1 && day.date.year <= 9999 && off % 60 == 0;
    if (fast_) {
      char* d = PutDigits(date_, day.date.year, 4);
      *d++ = '-';
      d = PutDigits(d, day.date.month, 2);
      *d++ = '-';
      d = PutDigits(d, day.date.day, 2);
      *d = 'T';
      offset_[0] = off < 0 ? '-' : '+';
      if (off < 0) off = -off;
      PutDigits(offset_ + 1, off / 3600, 2);
      offset_[3] = ':';
      PutDigits(offset_ + 4, off / 60 % 60, 2);
    }
  }
  if (!fast_) {
    const std::string text = FormatIso(t);
    const size_t n = std::min(text.size(), kMaxLength);
    return std::copy_n(text.data(), n, p);
  }
  // The day has one offset and begins at local midnight.
  const int64_t of_day = t.sec - day.begin;
  std::memcpy(p, date_, sizeof date_);
  p += sizeof date_;
  const int64_t minutes = of_day / 60;
  p = Put2(p, minutes / 60);
  *p++ = ':';
  p = Put2(p, minutes % 60);
  *p++ = ':';
  p = Put2(p, of_day % 60);
  std::memcpy(p, offset_, sizeof offset_);
  return p + sizeof offset_;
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

// Writes `n` in decimal at `p`; room for 20 characters.
char* PutNumber(char* p, int64_t n) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* q = end;
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  do {
    *--q = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) *--q = '-';
  std::memcpy(p, q, static_cast<size_t>(end - q));
  return p + (end - q);
}

// Writes `text` at `p`.
char* PutText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// What the CSV writer needs of a tag, found once per tag rather than once
// per timer that has it.
struct CsvTag {
  std::string_view text;
  bool known = false;
  bool special = false;      // holds a comma, a double quote, CR or LF
  bool space_front = false;  // empty or begins with a space
  bool space_back = false;   // empty or ends with a space
};

class CsvTags {
 public:
  const CsvTag& Of(TagHandle h) {
    const auto i = static_cast<size_t>(h);
    if (i >= tags_.size()) tags_.resize(std::max(i + 1, 2 * tags_.size()));
    CsvTag& t = tags_[i];
    if (!t.known) {
      t.text = tag_table::View(h);
      for (const char c : t.text) t.special |= c == ',' || c == '"' || c == '\r' || c == '\n';
      t.space_front = t.text.empty() || t.text.front() == ' ';
      t.space_back = t.text.empty() || t.text.back() == ' ';
      t.known = true;
    }
    return t;
  }

 private:
  std::vector<CsvTag> tags_;
};

class CsvWriter final : public ExportWriter {
 public:
  explicit CsvWriter(Output& sink) : w_(sink) {
    w_.Append("id,start,end,seconds,running,tags\r\n");
  }
  void Row(const ExportRecord& r) override;
  void Finish() override { w_.Flush(); }

 private:
  RawBlockWriter w_;
  IsoFormatter iso_;
  CsvTags csv_tags_;
  // The tags of the record at hand (copies: the list of tags may grow).
  std::vector<CsvTag> tags_;
};

void CsvWriter::Row(const ExportRecord& r) {
  const Timer& t = *r.timer;
  tags_.clear();
  for (size_t i = 0; i < t.Tags.size(); ++i) tags_.push_back(csv_tags_.Of(t.Tags.handle(i)));
  // The tags, separated by spaces, make one field: quoted when it holds
  // what CSV must quote or has a space at either end.
  size_t room = 2 * 21 + 2 * IsoFormatter::kMaxLength + 16;
  bool quote = false;
  for (const CsvTag& tag : tags_) {
    room += 2 * tag.text.size() + 1;
    quote |= tag.special;
  }
  if (!tags_.empty()) quote |= tags_.front().space_front || tags_.back().space_back;
  char* p = w_.Room(room);
  p = PutNumber(p, t.Id);
  *p++ = ',';
  p = iso_.Put(p, t.Beg);
  *p++ = ',';
  if (!r.running) p = iso_.Put(p, t.End);
  *p++ = ',';
  p = PutNumber(p, r.seconds);
  const std::string_view running = r.running ? ",true," : ",false,";
  std::memcpy(p, running.data(), running.size());
  p += running.size();
  if (quote) *p++ = '"';
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (i != 0) *p++ = ' ';
    const std::string_view tag = tags_[i].text;
    if (!quote) {
      p = std::copy_n(tag.data(), tag.size(), p);
      continue;
    }
    for (const char c : tag) {
      if (c == '"') *p++ = '"';
      *p++ = c;
    }
  }
  if (quote) *p++ = '"';
  *p++ = '\r';
  *p++ = '\n';
  w_.End(p);
}

// Each record to `w`, then its closing text.
void WriteAll(const std::vector<ExportRecord>& records, ExportWriter& w) {
  for (const ExportRecord& r : records) w.Row(r);
  w.Finish();
}

}  // namespace

void WriteExportCsv(const std::vector<ExportRecord>& records, Output& sink) {
  CsvWriter w(sink);
  WriteAll(records, w);
}

std::string FormatExportCsv(const std::vector<ExportRecord>& records) {
  StringOutput out;
  WriteExportCsv(records, out);
  return out.text();
}

namespace {

std::string JsonString(std::string_view text) {
  std::string s;
  AppendJsonString(s, text);
  return s;
}

}  // namespace

namespace {

class JsonWriter final : public ExportWriter {
 public:
  explicit JsonWriter(Output& sink) : w_(sink) { w_.Append("["); }
  void Row(const ExportRecord& r) override;
  void Finish() override {
    w_.Append(first_ ? "]\n" : "\n]\n");
    w_.Flush();
  }

 private:
  RawBlockWriter w_;
  IsoFormatter iso_;
  TagTexts strings_{JsonString};
  bool first_ = true;
};

void JsonWriter::Row(const ExportRecord& r) {
  const Timer& t = *r.timer;
  // The texts of the tags are all made before the first is written: making
  // one may move the others.
  size_t room = 2 * 21 + 2 * IsoFormatter::kMaxLength + 112;
  for (size_t i = 0; i < t.Tags.size(); ++i) room += strings_.Of(t.Tags.handle(i)).size() + 2;
  char* p = w_.Room(room);
  p = PutText(p, first_ ? "\n  {\"id\": " : ",\n  {\"id\": ");
  first_ = false;
  p = PutNumber(p, t.Id);
  p = PutText(p, R"(, "start": ")");
  p = iso_.Put(p, t.Beg);
  if (r.running) {
    p = PutText(p, R"(", "end": null, "seconds": )");
  } else {
    p = PutText(p, R"(", "end": ")");
    p = iso_.Put(p, t.End);
    p = PutText(p, R"(", "seconds": )");
  }
  p = PutNumber(p, r.seconds);
  p = PutText(p,
              r.running ? R"(, "running": true, "tags": [)" : R"(, "running": false, "tags": [)");
  for (size_t i = 0; i < t.Tags.size(); ++i) {
    if (i != 0) p = PutText(p, ", ");
    p = PutText(p, strings_.Of(t.Tags.handle(i)));
  }
  p = PutText(p, "]}");
  w_.End(p);
}

}  // namespace

void WriteExportJson(const std::vector<ExportRecord>& records, Output& sink) {
  JsonWriter w(sink);
  WriteAll(records, w);
}

std::string FormatExportJson(const std::vector<ExportRecord>& records) {
  StringOutput out;
  WriteExportJson(records, out);
  return out.text();
}

namespace {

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

// The UID of the event of `t`, which depends on the timer alone: its start
// as a UTC stamp, a hyphen, and 16 hexadecimal digits of the 64-bit FNV-1a
// hash of its start and end (seconds as 8 bytes, nanoseconds as 4, least
// significant first) and its tags in byte order (each its length as 8
// bytes, then its bytes); then "@torvex".
class EventUids {
 public:
  // The UID of `t`, without "@torvex".
  std::string_view Of(const Timer& t) {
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
    bytes(static_cast<uint64_t>(t.Beg.sec), 8);
    bytes(static_cast<uint32_t>(t.Beg.nsec), 4);
    bytes(static_cast<uint64_t>(t.End.sec), 8);
    bytes(static_cast<uint32_t>(t.End.nsec), 4);
    tags_.clear();
    for (size_t i = 0; i < t.Tags.size(); ++i) tags_.push_back(t.Tags[i]);
    std::sort(tags_.begin(), tags_.end());
    for (const std::string_view tag : tags_) {
      bytes(tag.size(), 8);
      for (const char c : tag) {
        h ^= static_cast<unsigned char>(c);
        h *= kFnvPrime;
      }
    }
    hash_ = h;
    static constexpr char kHex[] = "0123456789abcdef";
    FormatStamp(t.Beg, uid_);
    uid_[kStampLen] = '-';
    for (int k = 0, shift = 60; shift >= 0; ++k, shift -= 4) {
      uid_[kStampLen + 1 + k] = kHex[h >> shift & 0xF];
    }
    return std::string_view(uid_, sizeof uid_);
  }
  // The hash of the last UID given.
  uint64_t hash() const { return hash_; }

 private:
  std::vector<std::string_view> tags_;
  char uid_[kStampLen + 1 + 16] = {};
  uint64_t hash_ = 0;
};

// The number of each UID among those given so far: 1 for the first.
class UidCounts {
 public:
  // `ordered`: the starts of the timers given never go back, and their
  // stamps are their seconds (years 0000 to 9999). Equal UIDs then have
  // equal starts and come together, and a UID is known by its hash among
  // the timers of one start: only those are kept.
  explicit UidCounts(bool ordered) : ordered_(ordered) {}
  int Count(const Timer& t, std::string_view uid, uint64_t hash) {
    if (!ordered_) return ++seen_[std::string(uid)];
    if (!run_.empty() && run_.front().sec != t.Beg.sec) run_.clear();
    for (Seen& s : run_) {
      if (s.hash == hash) return ++s.count;
    }
    run_.push_back({t.Beg.sec, hash, 1});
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

class IcsWriter final : public ExportWriter {
 public:
  IcsWriter(Output& sink, const Instant& now, bool starts_in_order)
      : w_(sink), stamp_(FormatStamp(now)), seen_(starts_in_order) {
    w_.Append(
        "BEGIN:VCALENDAR\r\n"
        "VERSION:2.0\r\n"
        "PRODID:-//Torvex//torvex//EN\r\n"
        "CALSCALE:GREGORIAN\r\n");
  }
  void Row(const ExportRecord& r) override;
  void Finish() override {
    w_.Append("END:VCALENDAR\r\n");
    w_.Flush();
  }

 private:
  // Writes the SUMMARY line of `t` at `p`, with its CRLF, as it is when
  // it needs no folding.
  char* PutSummary(char* p, const Timer& t);

  RawBlockWriter w_;
  const std::string stamp_;
  // UIDs given so far. Timers of the very same start, end and tags are
  // exported all or none, so that their numbers too depend on no other.
  UidCounts seen_;
  EventUids uids_;
  TagTexts tag_texts_{IcsText};
  std::string line_, folded_;  // a SUMMARY line to fold, and folded
};

constexpr std::string_view kSummary = "SUMMARY:", kUntagged = "(untagged)";

char* IcsWriter::PutSummary(char* p, const Timer& t) {
  p = PutText(p, kSummary);
  if (t.Tags.empty()) p = PutText(p, kUntagged);
  for (size_t i = 0; i < t.Tags.size(); ++i) {
    if (i != 0) *p++ = ' ';
    p = PutText(p, tag_texts_.Of(t.Tags.handle(i)));
  }
  return PutText(p, "\r\n");
}

void IcsWriter::Row(const ExportRecord& r) {
  if (r.running) return;
  const Timer& t = *r.timer;
  const std::string_view uid = uids_.Of(t);
  const int n = seen_.Count(t, uid, uids_.hash());
  // The SUMMARY line, folded when longer than 75 octets. The texts of the
  // tags are all made before the first is written: making one may move the
  // others.
  size_t summary = kSummary.size() + (t.Tags.empty() ? kUntagged.size() : 0);
  for (size_t i = 0; i < t.Tags.size(); ++i) {
    summary += tag_texts_.Of(t.Tags.handle(i)).size() + (i != 0 ? 1 : 0);
  }
  const bool fold = summary > 75;
  if (fold) {
    line_.assign(kSummary);
    for (size_t i = 0; i < t.Tags.size(); ++i) {
      if (i != 0) line_ += ' ';
      line_ += tag_texts_.Of(t.Tags.handle(i));
    }
    folded_.clear();
    AppendFolded(folded_, line_);
  }
  char* p = w_.Room(128 + 3 * kStampLen + stamp_.size() + (fold ? folded_.size() : summary + 2));
  p = PutText(p, "BEGIN:VEVENT\r\nUID:");
  p = PutText(p, uid);
  if (n > 1) {
    *p++ = '-';
    p = PutNumber(p, n);
  }
  p = PutText(p, "@torvex\r\nDTSTAMP:");
  p = PutText(p, stamp_);
  p = PutText(p, "\r\nDTSTART:");
  p = PutText(p, uid.substr(0, kStampLen));
  p = PutText(p, "\r\n");
  // An end that does not lie after the start is left out: the event then
  // ends where it starts.
  if (t.End.sec > t.Beg.sec) {
    p = PutText(p, "DTEND:");
    FormatStamp(t.End, p);
    p = PutText(p + kStampLen, "\r\n");
  }
  p = fold ? PutText(p, folded_) : PutSummary(p, t);
  p = PutText(p, "END:VEVENT\r\n");
  w_.End(p);
}

}  // namespace

IcsStartsInOrder::IcsStartsInOrder()
    : last_(DaysFromCivil(0, 1, 1) * 86400), end_(DaysFromCivil(10000, 1, 1) * 86400) {}

void WriteExportIcs(const std::vector<ExportRecord>& records, const Instant& now, Output& sink) {
  IcsStartsInOrder order;
  for (const ExportRecord& r : records) order.Add(r);
  IcsWriter w(sink, now, order.ordered());
  WriteAll(records, w);
}

std::string FormatExportIcs(const std::vector<ExportRecord>& records, const Instant& now) {
  StringOutput out;
  WriteExportIcs(records, now, out);
  return out.text();
}

namespace {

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

// The local times of a timeclock file, as LocalClock gives them, for many
// instants in a row: the date written once a day.
class TimeclockTimes {
 public:
  static constexpr size_t kLength = 19;
  char* Put(char* p, const Instant& t) {
    const LocalDays::Day& d = days_.At(t.sec);
    if (!d.fixed_offset || d.begin != d.days * kDaySeconds - d.offset) {
      return PutTimeclockTime(p, ToLocal(t));
    }
    if (!have_day_ || d.begin != day_begin_) {
      have_day_ = true;
      day_begin_ = d.begin;
      LocalTime midnight;
      midnight.date = d.date;
      char text[kLength];
      PutTimeclockTime(text, midnight);
      std::memcpy(date_, text, sizeof date_);
    }
    const int64_t s = t.sec - d.begin;
    std::memcpy(p, date_, sizeof date_);
    p += sizeof date_;
    p = Put2(p, s / 3600);
    *p++ = ':';
    p = Put2(p, s / 60 % 60);
    *p++ = ':';
    return Put2(p, s % 60);
  }

 private:
  static constexpr int64_t kDaySeconds = 86400;
  LocalDays days_;
  int64_t day_begin_ = 0;
  bool have_day_ = false;
  char date_[11] = {};  // "2026/12/21 " of the day above
};

}  // namespace

namespace {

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

}  // namespace

std::string TimeclockAccount(const TagList& tags) {
  if (tags.empty()) return "untagged";
  std::string account;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i != 0) account += ':';
    account += AccountPart(tags[i]);
  }
  return account;
}

namespace {

class TimeclockWriter final : public ExportWriter {
 public:
  explicit TimeclockWriter(Output& sink) : w_(sink) {}
  void Row(const ExportRecord& r) override;
  void Finish() override { w_.Flush(); }

 private:
  RawBlockWriter w_;
  TimeclockTimes times_;
  TagTexts accounts_{AccountPart}, descriptions_{DescriptionWords};
};

void TimeclockWriter::Row(const ExportRecord& r) {
  const Timer& t = *r.timer;
  // The texts of the tags are all made before the first is written: making
  // one may move the others.
  size_t room = 2 * (TimeclockTimes::kLength + 3) + 16;
  for (size_t i = 0; i < t.Tags.size(); ++i) {
    room += accounts_.Of(t.Tags.handle(i)).size() + descriptions_.Of(t.Tags.handle(i)).size() + 3;
  }
  char* p = w_.Room(room);
  p = PutText(p, "i ");
  p = times_.Put(p, t.Beg);
  *p++ = ' ';
  if (t.Tags.empty()) p = PutText(p, "untagged");
  for (size_t i = 0; i < t.Tags.size(); ++i) {
    if (i != 0) *p++ = ':';
    p = PutText(p, accounts_.Of(t.Tags.handle(i)));
  }
  for (size_t i = 0; i < t.Tags.size(); ++i) {
    p = PutText(p, i == 0 ? "  " : " ");
    p = PutText(p, descriptions_.Of(t.Tags.handle(i)));
  }
  *p++ = '\n';
  if (!r.running) {
    p = PutText(p, "o ");
    p = times_.Put(p, t.End.sec < t.Beg.sec ? t.Beg : t.End);
    *p++ = '\n';
  }
  w_.End(p);
}

}  // namespace

void WriteExportTimeclock(const std::vector<ExportRecord>& records, Output& sink) {
  TimeclockWriter w(sink);
  WriteAll(records, w);
}

std::string FormatExportTimeclock(const std::vector<ExportRecord>& records) {
  StringOutput out;
  WriteExportTimeclock(records, out);
  return out.text();
}

std::unique_ptr<ExportWriter> MakeExportWriter(std::string_view format, Output& sink,
                                               const Instant& now, bool starts_in_order) {
  if (format == "csv") return std::make_unique<CsvWriter>(sink);
  if (format == "json") return std::make_unique<JsonWriter>(sink);
  if (format == "ics") return std::make_unique<IcsWriter>(sink, now, starts_in_order);
  return std::make_unique<TimeclockWriter>(sink);
}

void ExportWalk::During::OnTimer(const Timer& t, uint32_t, uint32_t, std::string_view) {
  ExportRecord r;
  if (w.filter_.Take(t, &r)) w.order_.Add(r);
}

void ExportWalk::Again::OnTimer(const Timer& t, uint32_t, uint32_t, std::string_view) {
  ExportRecord r;
  if (!w.filter_.Take(t, &r)) return;
  if (w.rounding_.on()) r.seconds = RoundSeconds(r.seconds, w.rounding_);
  w.writer_->Row(r);
}

}  // namespace torvex::app
