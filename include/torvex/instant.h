// Instants, the 16-character UTC stamp, and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "torvex/status.h"

namespace torvex {

// A point in time at nanosecond resolution, counted from the first instant of
// 1 January of year 1 (proleptic Gregorian calendar, UTC). Seconds and
// nanoseconds are kept apart so that every year from 0000 to 9999 fits.
// `utc_offset` is the offset of the zone the instant was taken in (seconds east
// of UTC; 0 for parsed stamps). It takes no part in comparisons or in IsZero.
struct Instant {
  int64_t sec = 0;   // seconds since 0001-01-01T00:00:00Z; negative in year 0
  int32_t nsec = 0;  // 0 to 999,999,999
  int32_t utc_offset = 0;

  // The unset instant is the zero value, whatever its zone.
  bool IsZero() const { return sec == 0 && nsec == 0; }

  friend bool operator==(const Instant& a, const Instant& b) {
    return a.sec == b.sec && a.nsec == b.nsec;
  }
};

// Seconds between 0001-01-01 and 1970-01-01, both at 00:00:00 UTC.
inline constexpr int64_t kUnixEpochSec = 62135596800;

// The stamp layout, kept in `timeFormat` fields.
inline constexpr std::string_view kStampLayout = "%Y%m%dT%H%M%SZ";

// Length of a stamp as written: "YYYYMMDDTHHMMSSZ".
inline constexpr size_t kStampLen = 16;

// Writes the UTC stamp of `t` (fraction dropped) into `out`, which must hold
// kStampLen bytes. Years outside 0000..9999 are written modulo 10000.
void FormatStamp(const Instant& t, char* out);
std::string FormatStamp(const Instant& t);

// Reads a stamp: "YYYYMMDDTHHMMSS" with an optional "." and 1 to 9 digits of
// fraction, then "Z". Fields are range-checked against the Gregorian calendar.
Result<Instant> ParseStamp(std::string_view text);

// Calendar helpers, proleptic Gregorian.
bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);
// Days from 0001-01-01 to the given date (negative before it).
int64_t DaysFromCivil(int64_t year, int month, int day);

struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};
// The calendar fields of `sec` seconds since 0001-01-01T00:00:00.
CivilTime CivilFromSeconds(int64_t sec);

// The source of the current instant and of the local zone.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant, carrying the local zone's offset.
  virtual Instant Now() = 0;
};

// The system clock (CLOCK_REALTIME) in the process's local zone (TZ).
class SystemClock final : public Clock {
 public:
  Instant Now() override;
};

// A clock that always gives the same instant; for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant t) : t_(t) {}
  Instant Now() override { return t_; }
  void Set(Instant t) { t_ = t; }

 private:
  Instant t_;
};

}  // namespace torvex
