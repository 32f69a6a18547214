#include "torvex/timer.h"

#include <algorithm>
#include <cstring>

#include "timer_internal.h"
#include "torvex/text.h"

namespace torvex {

void Timer::Stop(const Instant& now) {
  if (End.IsZero()) End = now;
}

void Timer::Stop(Clock& clock) {
  if (End.IsZero()) End = clock.Now();
}

bool Timer::HasTag(std::string_view tg) const {
  return std::find(Tags.begin(), Tags.end(), tg) != Tags.end();
}

void Timer::AddTag(std::string_view tg) {
  if (!HasTag(tg)) Tags.emplace_back(tg);
}

void Timer::RemoveTag(std::string_view tg) {
  auto it = std::find(Tags.begin(), Tags.end(), tg);
  if (it != Tags.end()) Tags.erase(it);
}

// A plain loop: find_first_of with a set searches the set once per byte.
bool TagIsMultiword(std::string_view tg) {
  for (char c : tg) {
    if (c == ' ' || c == '-') return true;
  }
  return false;
}

std::string Timer::ToString() const {
  std::string line;
  AppendTo(line);
  return line;
}

void Timer::AppendTo(std::string& out) const {
  if (Beg.IsZero()) return;
  const bool has_end = !End.IsZero();
  size_t len = 4 + kStampLen + (has_end ? 3 + kStampLen : 0);
  if (!Tags.empty()) {
    len += 3 + Tags.size() - 1;
    for (const std::string& tg : Tags) len += tg.size() + (TagIsMultiword(tg) ? 2 : 0);
  }
  // Grow geometrically: the listing appends every line to one buffer, and a
  // reserve of the exact size each time would copy it over and over with
  // standard libraries that do not round the request up.
  const size_t start = out.size();
  const size_t need = start + len;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  out.resize(need);

  char* p = out.data() + start;
  auto put = [&p](const char* s, size_t n) {
    std::memcpy(p, s, n);
    p += n;
  };
  put("inc ", 4);
  FormatStamp(Beg, p);
  p += kStampLen;
  if (has_end) {
    put(" - ", 3);
    FormatStamp(End, p);
    p += kStampLen;
  }
  if (Tags.empty()) return;
  put(" # ", 3);
  bool first = true;
  for (const std::string& tg : Tags) {
    if (!first) *p++ = ' ';
    first = false;
    if (TagIsMultiword(tg)) {
      *p++ = '"';
      put(tg.data(), tg.size());
      *p++ = '"';
    } else {
      put(tg.data(), tg.size());
    }
  }
}

namespace {

// True when every byte of `s` is printable ASCII or a space (0x20..0x7E):
// then the only white space in it is the plain space. Eight bytes at a time.
bool IsPrintableAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (n >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    // A byte below 0x20, at or above 0x7F: (x - 0x20) or (x + 1) borrows or
    // carries into the high bit, or the byte has it set already.
    const uint64_t low = (x - kOnes * 0x20) & ~x;
    const uint64_t high = x | (x + kOnes);
    if (((low | high) & kHigh) != 0) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E)
      return false;
  }
  return true;
}

// A 16-character stamp field at s[pos], ended by the line or by a space.
bool StampFieldAt(std::string_view s, size_t pos) {
  return s.size() >= pos + kStampLen &&
         (s.size() == pos + kStampLen || s[pos + kStampLen] == ' ') &&
         s[pos + kStampLen - 1] == 'Z';
}

}  // namespace

namespace internal {

bool ParseLineFast(std::string_view st, ParsedTimer& r) {
  if (st.size() < 4 + kStampLen || st.compare(0, 4, "inc ") != 0 || !StampFieldAt(st, 4) ||
      !IsPrintableAscii(st)) {
    return false;
  }
  Result<Instant> beg = ParseStamp(st.substr(4, kStampLen));
  if (!beg.ok()) return false;
  std::string_view rest = st.substr(4 + kStampLen);
  Instant end;
  if (rest.size() >= 3 + kStampLen && rest.compare(0, 3, " - ") == 0 && StampFieldAt(rest, 3)) {
    Result<Instant> e = ParseStamp(rest.substr(3, kStampLen));
    if (!e.ok()) return false;
    end = *e;
    rest.remove_prefix(3 + kStampLen);
  }
  if (!rest.empty()) {
    // Only " # " and tags separated by single spaces may follow.
    if (rest.size() < 4 || rest.compare(0, 3, " # ") != 0 || rest[3] == ' ' || rest.back() == ' ') {
      return false;
    }
    rest.remove_prefix(3);
    if (rest.find("  ") != std::string_view::npos) return false;
    r.timer.Tags.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), ' ')) + 1);
    for (;;) {
      const size_t sp = rest.find(' ');
      std::string_view f = rest.substr(0, sp);
      if (f != "#") {
        while (!f.empty() && f.front() == '"') f.remove_prefix(1);
        while (!f.empty() && f.back() == '"') f.remove_suffix(1);
        r.timer.AddTag(f);
      }
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
  }
  r.timer.Beg = *beg;
  r.timer.End = end;
  return true;
}

ParsedTimer ParseLineGeneral(std::string_view st) {
  ParsedTimer r;
  r.timer.timeFormat = std::string(kStampLayout);

  // Reused across calls: a store parses every line of every file through here.
  thread_local std::vector<std::string_view> fields;
  SplitFields(st, fields);
  if (fields.size() < 2 || fields[0] != "inc") return r;

  Result<Instant> beg = ParseStamp(fields[1]);
  if (!beg.ok()) {
    r.status = beg.status();
    return r;
  }
  r.timer.Beg = *beg;

  if (fields.size() >= 4 && fields[2] == "-") {
    Result<Instant> end = ParseStamp(fields[3]);
    if (!end.ok()) {
      r.status = end.status();
      return r;
    }
    r.timer.End = *end;
  }

  bool in_tags = false;
  for (std::string_view f : fields) {
    if (f == "#") {
      in_tags = true;
      continue;
    }
    if (!in_tags) continue;
    while (!f.empty() && f.front() == '"') f.remove_prefix(1);
    while (!f.empty() && f.back() == '"') f.remove_suffix(1);
    r.timer.AddTag(f);
  }
  return r;
}

}  // namespace internal

ParsedTimer CreateTimerFromString(std::string_view st) {
  // Nearly every line is one the writer produced; they take the direct road.
  ParsedTimer r;
  r.timer.timeFormat = std::string(kStampLayout);
  if (internal::ParseLineFast(st, r)) return r;
  return internal::ParseLineGeneral(st);
}

}  // namespace torvex
