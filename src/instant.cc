#include "torvex/instant.h"

#include "timer_internal.h"

#include <time.h>

#include <climits>
#include <cstring>

namespace torvex {
namespace {

constexpr int64_t kSecPerDay = 86400;

// Division rounding towards negative infinity; b > 0.
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline int Digits2(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// "00" to "99", so that writing two digits takes no division.
struct DigitPairs {
  char c[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; ++i) {
      c[2 * i] = static_cast<char>('0' + i / 10);
      c[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

// REQUIRES: 0 <= v <= 99
inline void Put2(char* out, int v) { std::memcpy(out, kDigitPairs.c + 2 * v, 2); }

Status StampError(std::string_view text, std::string_view reason) {
  std::string msg;
  msg.reserve(text.size() + reason.size() + 20);
  msg.append("parsing stamp \"").append(text).append("\": ").append(reason);
  return Status::Error(std::move(msg));
}

}  // namespace

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// The year is counted from March so that the leap day falls at its end; eras
// of 400 years repeat exactly (146097 days). Day 0 of the shifted calendar is
// 0000-03-01, which lies 306 days before 0001-01-01.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;                          // [0, 399]
  const int64_t mp = month > 2 ? month - 3 : month + 9;       // [0, 11]
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;           // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  return era * 146097 + doe - 306;
}

CivilTime CivilFromSeconds(int64_t sec) {
  const int64_t days = FloorDiv(sec, kSecPerDay);
  const int64_t sod = sec - days * kSecPerDay;
  const int64_t z = days + 306;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilTime c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  return c;
}

void FormatStamp(const Instant& t, char* out) {
  // Stamps come in runs of the same day (a listing writes a day's timers one
  // after the other), so the date of the last call is kept.
  thread_local int64_t last_days = INT64_MIN;
  thread_local char last_date[8];
  const int64_t days = FloorDiv(t.sec, kSecPerDay);
  if (days != last_days) {
    const CivilTime c = CivilFromSeconds(days * kSecPerDay);
    int64_t y = c.year % 10000;
    if (y < 0) y += 10000;
    const int year = static_cast<int>(y);
    Put2(last_date, year / 100);
    Put2(last_date + 2, year % 100);
    Put2(last_date + 4, c.month);
    Put2(last_date + 6, c.day);
    last_days = days;
  }
  std::memcpy(out, last_date, 8);
  const auto sod = static_cast<int>(t.sec - days * kSecPerDay);
  out[8] = 'T';
  Put2(out + 9, sod / 3600);
  Put2(out + 11, sod / 60 % 60);
  Put2(out + 13, sod % 60);
  out[15] = 'Z';
}

std::string FormatStamp(const Instant& t) {
  char buf[kStampLen];
  FormatStamp(t, buf);
  return std::string(buf, kStampLen);
}

namespace internal {

bool ReadPlainDate(const char* p, uint64_t date, int64_t& days) {
  const int year = Digits2(p) * 100 + Digits2(p + 2);
  const int month = Digits2(p + 4);
  const int day = Digits2(p + 6);
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  days = DaysFromCivil(year, month, day);
  last_plain_date = PlainDate{date, days};
  return true;
}

}  // namespace internal

// Hand-written rather than through the C library: every line of every data
// file passes through here when a store is opened, and the C parsers depend on
// the locale and accept more than the layout allows (signs, spaces, widths).
Result<Instant> ParseStamp(std::string_view text) {
  const size_t n = text.size();
  const char* p = text.data();
  Instant t;
  if (n == kStampLen && internal::ReadPlainStamp(p, t)) return t;

  // "YYYYMMDDTHHMMSS" + optional "." and 1..9 digits + "Z". The second word
  // is "THHMMSSZ" or "THHMMSS." with the T and the last byte made digits.
  bool shape = n >= kStampLen && internal::PlainAllDigits(internal::PlainLoad8(p)) && p[8] == 'T' &&
               p[n - 1] == 'Z' &&
               internal::PlainAllDigits((internal::PlainLoad8(p + 8) & 0x00FFFFFFFFFFFF00ULL) |
                                        0x3000000000000030ULL);
  int32_t nsec = 0;
  if (shape && n != kStampLen) {
    // n - 17 fraction digits between the "." at 15 and the "Z".
    const size_t digits = n - 17;
    if (p[15] != '.' || n < 18 || digits > 9) {
      shape = false;
    } else {
      for (size_t i = 16; i < n - 1; ++i) {
        if (!IsDigit(p[i])) {
          shape = false;
          break;
        }
        nsec = nsec * 10 + (p[i] - '0');
      }
      for (size_t i = digits; i < 9; ++i) nsec *= 10;
    }
  }
  if (!shape) return StampError(text, "not of the form YYYYMMDDTHHMMSSZ");

  const int year = Digits2(p) * 100 + Digits2(p + 2);
  const int month = Digits2(p + 4);
  const int day = Digits2(p + 6);
  const int hour = Digits2(p + 9);
  const int minute = Digits2(p + 11);
  const int second = Digits2(p + 13);
  if (month < 1 || month > 12) return StampError(text, "month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return StampError(text, "day out of range");
  if (hour > 23) return StampError(text, "hour out of range");
  if (minute > 59) return StampError(text, "minute out of range");
  if (second > 59) return StampError(text, "second out of range");

  t.sec = DaysFromCivil(year, month, day) * kSecPerDay + hour * 3600 + minute * 60 + second;
  // Within the very first second of year 1 the fraction is not kept: the
  // stamp written for the instant drops it, and would read back as unset,
  // turning a timer into no timer (or an ended one into a running one) at
  // its next rewrite. Read as unset from the start, it stays what it is.
  t.nsec = t.sec == 0 ? 0 : nsec;
  return t;
}

Instant SystemClock::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  Instant t;
  t.sec = static_cast<int64_t>(ts.tv_sec) + kUnixEpochSec;
  t.nsec = static_cast<int32_t>(ts.tv_nsec);
  // localtime_r need not pick up TZ by itself (POSIX only requires that of
  // localtime), so the zone is loaded explicitly first.
  tzset();
  struct tm tm;
  if (localtime_r(&ts.tv_sec, &tm) != nullptr) t.utc_offset = static_cast<int32_t>(tm.tm_gmtoff);
  return t;
}

}  // namespace torvex
