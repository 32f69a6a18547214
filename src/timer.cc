#include "torvex/timer.h"

#include <algorithm>
#include <cstring>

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

ParsedTimer CreateTimerFromString(std::string_view st) {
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

}  // namespace torvex
