// Fuzzes the stamp reader and writer.
//
// The whole input is read as a stamp: whatever is accepted must write back as
// the same second, and as itself when it has the plain 16 characters. The
// first 12 bytes of the input also pick an instant in the years 0000 to 9999
// (seconds and a fraction): its stamp must read back as that second, and with
// the fraction written out, as that very instant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "torvex/instant.h"

namespace {

using torvex::FormatStamp;
using torvex::Instant;
using torvex::kStampLen;
using torvex::ParseStamp;

void Fail(const char* what, std::string_view stamp) {
  (void)std::fprintf(stderr, "stamp_fuzzer: %s\n  stamp: \"", what);
  (void)std::fwrite(stamp.data(), 1, stamp.size(), stderr);
  (void)std::fprintf(stderr, "\"\n");
  std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckRead(std::string_view s) {
  auto r = ParseStamp(s);
  if (!r.ok()) {
    if (r.status().text().empty()) Fail("a failure without a text", s);
    return;
  }
  const Instant t = *r;
  if (t.nsec < 0 || t.nsec > 999'999'999) Fail("fraction out of range", s);
  if (t.utc_offset != 0) Fail("a parsed stamp not in UTC", s);

  const std::string f = FormatStamp(t);
  if (f.size() != kStampLen) Fail("a written stamp of the wrong length", s);
  auto again = ParseStamp(f);
  if (!again.ok()) Fail("a written stamp does not read back", f);
  if (again->sec != t.sec || again->nsec != 0) Fail("a written stamp reads as another second", s);

  if (s.size() == kStampLen) {
    if (f != s) Fail("an accepted stamp writes as another text", s);
    if (t.nsec != 0) Fail("a fraction from nowhere", s);
    return;
  }
  // Longer: "YYYYMMDDTHHMMSS" "." 1 to 9 digits "Z"; the stamp written drops
  // the fraction.
  const size_t digits = s.size() - kStampLen - 1;
  if (s.size() < kStampLen + 2 || digits > 9 || s[15] != '.') Fail("accepted a bad shape", s);
  int32_t nsec = 0;
  for (size_t i = 0; i < 9; ++i) {
    const char c = i < digits ? s[16 + i] : '0';
    if (!IsDigit(c)) Fail("accepted a fraction that is not digits", s);
    nsec = nsec * 10 + (c - '0');
  }
  // Within the first second of year 1 the fraction is dropped on reading:
  // that instant writes as the unset stamp and must read as unset already.
  if (t.sec == 0 ? t.nsec != 0 : nsec != t.nsec) Fail("the fraction read wrongly", s);
  if (std::string_view(f).substr(0, 15) != s.substr(0, 15) || f[15] != 'Z') {
    Fail("a stamp with a fraction writes as another second", s);
  }
}

void CheckWrite(const uint8_t* data) {
  uint64_t raw;
  uint32_t frac;
  std::memcpy(&raw, data, sizeof raw);
  std::memcpy(&frac, data + sizeof raw, sizeof frac);
  // Every second from 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
  const int64_t lo = torvex::DaysFromCivil(0, 1, 1) * 86400;
  const int64_t hi = torvex::DaysFromCivil(10000, 1, 1) * 86400;
  Instant t;
  t.sec = lo + static_cast<int64_t>(raw % static_cast<uint64_t>(hi - lo));
  t.nsec = static_cast<int32_t>(frac % 1'000'000'000U);

  const std::string f = FormatStamp(t);
  auto r = ParseStamp(f);
  if (!r.ok()) Fail("a written stamp is refused", f);
  if (r->sec != t.sec || r->nsec != 0) Fail("a written stamp reads as another second", f);

  char fraction[11];
  (void)std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(t.nsec));
  const std::string precise = f.substr(0, 15) + fraction + "Z";
  auto p = ParseStamp(precise);
  if (!p.ok()) Fail("a stamp with nine digits of fraction is refused", precise);
  if (t.sec == 0) t.nsec = 0;  // as above
  if (!(*p == t)) Fail("a stamp with nine digits of fraction reads as another instant", precise);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRead(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size >= 12) CheckWrite(data);
  return 0;
}
