#include "torvex/text.h"

#include <cstdint>
#include <cstring>

namespace torvex {
namespace {

// Byte classes: 0 ordinary, 1 ASCII white space, 2 a lead byte that may start a
// multi-byte white-space character (C2, E1, E2, E3).
//
// Every multi-byte white-space character starts with one of those lead bytes,
// and a lead byte is never a continuation byte of a valid sequence. A UTF-8
// decoder walking the line therefore always stands on such a byte when it
// reaches it, so matching the exact byte sequences at any position gives the
// same answer as decoding from the start of the line, forwards or backwards.
// Bytes outside a valid sequence match nothing and stay ordinary characters.
constexpr uint8_t kOrdinary = 0;
constexpr uint8_t kAsciiSpace = 1;
constexpr uint8_t kLead = 2;

struct ByteClasses {
  uint8_t c[256] = {};
  constexpr ByteClasses() {
    for (int b = 0x09; b <= 0x0D; ++b) c[b] = kAsciiSpace;
    c[0x20] = kAsciiSpace;
    c[0xC2] = kLead;
    c[0xE1] = kLead;
    c[0xE2] = kLead;
    c[0xE3] = kLead;
  }
};
constexpr ByteClasses kClass;

inline uint8_t ClassOf(char ch) { return kClass.c[static_cast<uint8_t>(ch)]; }

// Length of the multi-byte white-space character whose lead byte is p[0], given
// `n` >= 1 bytes available from p; 0 when there is none.
inline size_t MultiByteSpace(const unsigned char* p, size_t n) {
  switch (p[0]) {
    case 0xC2:  // U+0085, U+00A0
      return n >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    case 0xE1:  // U+1680
      return n >= 3 && p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    case 0xE2:
      if (n < 3) return 0;
      if (p[1] == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        unsigned char c = p[2];
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      }
      return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;  // U+205F
    case 0xE3:                                      // U+3000
      return n >= 3 && p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

inline size_t SpaceAt(const unsigned char* p, size_t n) {
  switch (kClass.c[p[0]]) {
    case kAsciiSpace:
      return 1;
    case kLead:
      return MultiByteSpace(p, n);
    default:
      return 0;
  }
}

// The name of the line break that starts at s[i] (CR, VT, FF, NEL, LS, PS)
// and its length, or 0.
size_t LineBreakAt(std::string_view s, size_t i, const char*& name) {
  static constexpr struct {
    std::string_view bytes;
    const char* name;
  } kBreaks[] = {{"\r", "CR"},
                 {"\v", "VT"},
                 {"\f", "FF"},
                 {"\xC2\x85", "U+0085"},
                 {"\xE2\x80\xA8", "U+2028"},
                 {"\xE2\x80\xA9", "U+2029"}};
  for (const auto& b : kBreaks) {
    if (s.compare(i, b.bytes.size(), b.bytes) == 0) {
      name = b.name;
      return b.bytes.size();
    }
  }
  return 0;
}

}  // namespace

size_t WhiteSpaceAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  return SpaceAt(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
}

size_t WhiteSpaceBefore(std::string_view s, size_t end) {
  if (end > s.size()) end = s.size();
  if (end == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char last = p[end - 1];
  if (last < 0x80) return ClassOf(static_cast<char>(last)) == kAsciiSpace ? 1 : 0;
  // The two- and three-byte forms cannot both end at `end`: the byte before the
  // last is C2 in one and a continuation byte in the other.
  if (end >= 2 && p[end - 2] == 0xC2 && MultiByteSpace(p + end - 2, 2) == 2) return 2;
  if (end >= 3 && ClassOf(static_cast<char>(p[end - 3])) == kLead &&
      MultiByteSpace(p + end - 3, 3) == 3) {
    return 3;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (size_t n = WhiteSpaceAt(s, begin)) begin += n;
  s.remove_prefix(begin);
  size_t end = s.size();
  while (size_t n = WhiteSpaceBefore(s, end)) end -= n;
  return s.substr(0, end);
}

std::vector<std::string_view> DataLines(std::string_view content) {
  std::vector<std::string_view> lines;
  std::string_view rest = TrimSpace(content);
  if (rest.empty()) return lines;
  for (;;) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    rest.remove_prefix(nl + 1);
  }
}

void SplitFields(std::string_view s, std::vector<std::string_view>& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  for (;;) {
    // Skip a run of white space.
    while (i < n) {
      const size_t w = SpaceAt(p + i, n - i);
      if (w == 0) break;
      i += w;
    }
    if (i == n) return;
    // Scan a field; ordinary bytes, ASCII above all, take one table look-up.
    const size_t start = i;
    while (i < n) {
      const uint8_t cls = kClass.c[p[i]];
      if (cls == kOrdinary) {
        ++i;
      } else if (cls == kAsciiSpace || MultiByteSpace(p + i, n - i) != 0) {
        break;
      } else {
        ++i;
      }
    }
    out.emplace_back(s.data() + start, i - start);
  }
}

namespace {

// Whether all eight bytes of `w` are printable ASCII or a space (0x20 to
// 0x7F): none of them can begin a line break.
bool PlainWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  // A byte below 0x20 borrows into its high bit; a byte of 0x80 or more has
  // it already.
  return ((((w - 0x20 * kOnes) & ~w) | w) & kHigh) == 0;
}

}  // namespace

const char* LineBreakInside(std::string_view line) {
  // Most lines are plain ASCII: skip them eight bytes at a time. A break's
  // first byte is below 0x20 (CR, VT, FF) or above 0x7F (the UTF-8 ones).
  size_t i = 0;
  while (i + 8 <= line.size()) {
    uint64_t w;
    std::memcpy(&w, line.data() + i, 8);
    if (!PlainWord(w)) break;
    i += 8;
  }
  const char* found = nullptr;
  for (; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c != '\r' && c != '\v' && c != '\f' && c != 0xC2 && c != 0xE2) {
      if (found != nullptr) return found;  // text after a break
      ++i;
      continue;
    }
    const char* name = nullptr;
    const size_t n = LineBreakAt(line, i, name);
    if (n == 0) {
      if (found != nullptr) return found;  // text after a break
      ++i;
      continue;
    }
    if (found == nullptr) found = name;
    i += n;
  }
  return nullptr;
}

}  // namespace torvex
