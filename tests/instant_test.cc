/*
 * Checks the calendar arithmetic, the parsing and writing of stamps, and the system clock.
 * Instants count seconds from the start of year 1 in UTC, so DaysFromCivil times kDay gives the
 * start of a date. The calendar tests pin down DaysFromCivil and its inverse first, and At then
 * builds the expected instants of the stamp tables from it, so a fault there can show up in those
 * tables too. The clock test works on the process's TZ variable, which ScopedTz sets and puts back
 * block by block.
 */
#include "torvex/instant.h"
#include "torvex/timer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

namespace torvex {
namespace {

constexpr int64_t kDay = 86400;

TEST(CalendarTest, LeapYearsFollowTheGregorianRule) {
  struct Case {
    int64_t year;
    bool leap;
  };
  // Divisible by 4 makes a leap year, except for centuries not divisible by 400: 1900 and 2100
  // fail, 2000 and year 0 pass.
  const std::vector<Case> cases = {{0, true},    {1, false},    {4, true},    {100, false},
                                   {400, true},  {1900, false}, {2000, true}, {2023, false},
                                   {2024, true}, {2100, false}, {9996, true}, {9999, false}};
  for (const Case& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

TEST(CalendarTest, EpochsAreWhereTheyBelong) {
  EXPECT_EQ(DaysFromCivil(1, 1, 1), 0);
  // 719162 days lie between the two epochs, which makes 62135596800 seconds.
  EXPECT_EQ(DaysFromCivil(1970, 1, 1) * kDay, kUnixEpochSec);
  EXPECT_EQ(DaysFromCivil(0, 12, 31), -1);
  // Year 0 comes directly before year 1 and is a leap year, hence 366 days below zero.
  EXPECT_EQ(DaysFromCivil(0, 1, 1), -366);
}

// Walks every day of years 0000 to 9999: the day count grows by one from each
// date to the next, and CivilFromSeconds gives each date back.
TEST(CalendarTest, DaysFromCivilAndCivilFromSecondsAgreeOnEveryDay) {
  // Only this first value, -366, comes from the function under test; after that the count is kept
  // by hand, so one skipped or doubled day is noticed at once.
  int64_t want = DaysFromCivil(0, 1, 1);
  for (int64_t y = 0; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      // A month length at odds with DaysFromCivil would break the count on the first day of the
      // next month.
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        const int64_t days = DaysFromCivil(y, m, d);
        ASSERT_EQ(days, want) << y << "-" << m << "-" << d;
        ++want;
        // The last second of the day, so a day boundary error shows too.
        const CivilTime c = CivilFromSeconds(days * kDay + kDay - 1);
        // Stops at the first bad date, as one shifted day could otherwise report millions of
        // failures.
        ASSERT_TRUE(c.year == y && c.month == m && c.day == d && c.hour == 23 && c.minute == 59 &&
                    c.second == 59)
            << y << "-" << m << "-" << d << " gave " << c.year << "-" << c.month << "-" << c.day
            << " " << c.hour << ":" << c.minute << ":" << c.second;
      }
    }
  }
}

TEST(CalendarTest, CivilFromSecondsSplitsTheTimeOfDay) {
  const CivilTime c = CivilFromSeconds(DaysFromCivil(1969, 12, 31) * kDay + 13 * 3600 + 4 * 60 + 5);
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 31);
  EXPECT_EQ(c.hour, 13);
  EXPECT_EQ(c.minute, 4);
  EXPECT_EQ(c.second, 5);
  // One second before year 1 is the last second of year 0.
  const CivilTime z = CivilFromSeconds(-1);
  // The division by the day length has to round down: -1 / 86400 truncates to 0 in C++, which
  // would give day 0 with second -1 instead of day -1 with second 86399.
  EXPECT_TRUE(z.year == 0 && z.month == 12 && z.day == 31 && z.hour == 23 && z.minute == 59 &&
              z.second == 59);
}

struct StampCase {
  const char* text;
  // Expected instant; none for a parse failure.
  std::optional<Instant> want;
};

// Builds an expected instant with no range checks, so the format tests can also ask for years -1
// and 10000.
Instant At(int64_t y, int mo, int d, int h, int mi, int s, int32_t nsec = 0) {
  Instant t;
  // For 15:26:53 this adds 54000 + 1560 + 53 = 55613 seconds to the start of the day.
  t.sec = DaysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + s;
  t.nsec = nsec;
  return t;
}

TEST(ParseStampTest, AcceptsTheLayoutAndRefusesEverythingElse) {
  // Fraction digits count from the left, as if padded with zeros to nine: ".5" is 500000000 nsec
  // and ".000000001" is 1. Most refused texts are a valid stamp with a single fault, so each
  // points at one check.
  const std::vector<StampCase> cases = {
      {"20260314T152653Z", At(2026, 3, 14, 15, 26, 53)},
      {"19700101T000000Z", Instant{kUnixEpochSec, 0, 0}},
      {"00000101T000000Z", Instant{-366 * kDay, 0, 0}},
      {"99991231T235959Z", At(9999, 12, 31, 23, 59, 59)},
      {"19691231T235959Z", Instant{kUnixEpochSec - 1, 0, 0}},
      {"00010101T000000Z", Instant{}},  // the zero instant
      {"20260131T000000Z", At(2026, 1, 31, 0, 0, 0)},
      {"20260430T000000Z", At(2026, 4, 30, 0, 0, 0)},
      {"20001229T000000Z", At(2000, 12, 29, 0, 0, 0)},
      // Leap days.
      {"20000229T120000Z", At(2000, 2, 29, 12, 0, 0)},
      {"20240229T120000Z", At(2024, 2, 29, 12, 0, 0)},
      {"19000229T120000Z", std::nullopt},
      {"21000229T120000Z", std::nullopt},
      {"20230229T120000Z", std::nullopt},
      {"20240230T120000Z", std::nullopt},
      // Fractions: kept, 1 to 9 digits.
      {"20260314T152653.5Z", At(2026, 3, 14, 15, 26, 53, 500000000)},
      {"20260314T152653.000000001Z", At(2026, 3, 14, 15, 26, 53, 1)},
      {"20260314T152653.123456789Z", At(2026, 3, 14, 15, 26, 53, 123456789)},
      {"20260314T152653.0Z", At(2026, 3, 14, 15, 26, 53)},
      {"20260314T152659.999999999Z", At(2026, 3, 14, 15, 26, 59, 999999999)},
      {"20260314T152653.1234567890Z", std::nullopt},  // ten digits
      {"20260314T152653.Z", std::nullopt},
      {"20260314T152653.5", std::nullopt},
      {"20260314T152653.5.5Z", std::nullopt},
      {"20260314T152653,5Z", std::nullopt},
      {"20260314T152653.-5Z", std::nullopt},
      {"20260314T1526.53Z", std::nullopt},  // no seconds before the fraction
      {"20260314T1526.5Z", std::nullopt},
      // Field ranges.
      {"20260001T000000Z", std::nullopt},
      {"20261301T000000Z", std::nullopt},
      {"20260100T000000Z", std::nullopt},
      {"20260132T000000Z", std::nullopt},
      {"20260431T000000Z", std::nullopt},
      {"20260314T240000Z", std::nullopt},
      {"20260314T236000Z", std::nullopt},
      {"20260314T235960Z", std::nullopt},
      {"20260314T235960.5Z", std::nullopt},
      {"20260314T999999Z", std::nullopt},
      // Shape.
      {"", std::nullopt},
      {"2026x", std::nullopt},
      {"20260314t152653Z", std::nullopt},
      {"20260314T152653z", std::nullopt},
      {"20260314T152653", std::nullopt},
      {"20260314T152653Z ", std::nullopt},
      {" 20260314T152653Z", std::nullopt},
      {"20260314T152653ZZ", std::nullopt},
      {"20260314T152653Z5", std::nullopt},
      {"20260314 152653Z", std::nullopt},
      {"2026-03-14T15:26:53Z", std::nullopt},
      {"+2026314T152653Z", std::nullopt},
      {"2026031T4152653Z", std::nullopt},
      {"20260314T1526530Z", std::nullopt},
      {"020260314T152653Z", std::nullopt},
      {"2026a314T152653Z", std::nullopt},
      {"20260314T15265aZ", std::nullopt},
      {"20260314T15 653Z", std::nullopt},
  };
  for (const StampCase& c : cases) {
    Result<Instant> got = ParseStamp(c.text);
    if (!c.want) {
      // The message reads the value through got, which is fine because it is evaluated only when
      // the parse wrongly succeeded.
      ASSERT_FALSE(got.ok()) << "\"" << c.text << "\" gave " << got->sec << "." << got->nsec;
      // The error has to quote the refused text exactly as it was given, stray spaces included.
      EXPECT_NE(got.status().text().find(std::string("\"") + c.text + "\""), std::string::npos)
          << "\"" << c.text << "\": " << got.status().text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << "\"" << c.text << "\": " << got.status().text();
    EXPECT_EQ(got->sec, c.want->sec) << c.text;
    EXPECT_EQ(got->nsec, c.want->nsec) << c.text;
    // A stamp ends in Z, so what is read carries no zone offset.
    EXPECT_EQ(got->utc_offset, 0) << c.text;
  }
}

TEST(ParseStampTest, TheFirstInstantOfYearOneIsUnset) {
  Result<Instant> got = ParseStamp("00010101T000000Z");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->IsZero());
  // So is any instant within that first second: its stamp is written without
  // the fraction and would read back as unset after the next rewrite.
  for (const char* stamp : {"00010101T000000.1Z", "00010101T000000.999999999Z"}) {
    Result<Instant> within = ParseStamp(stamp);
    ASSERT_TRUE(within.ok()) << stamp;
    EXPECT_TRUE(within->IsZero()) << stamp;
  }
  // The next second is the first that counts as a set time, and it keeps its fraction.
  Result<Instant> later = ParseStamp("00010101T000001.1Z");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->sec, 1);
  EXPECT_EQ(later->nsec, 100000000);
  // A start in that second makes no timer; an end there leaves it running.
  EXPECT_TRUE(CreateTimerFromString("inc 00010101T000000.5Z # a").timer.Beg.IsZero());
  EXPECT_TRUE(CreateTimerFromString("inc 20240101T080000Z - 00010101T000000.5Z").timer.IsRunning());
}

TEST(FormatStampTest, WritesUtcFieldsAndDropsTheFraction) {
  struct Case {
    Instant t;
    const char* want;
  };
  // The fraction is cut off, not rounded: the last nanosecond of 9999 stays 99991231T235959Z
  // instead of running over into year 10000.
  const std::vector<Case> cases = {
      {Instant{}, "00010101T000000Z"},
      {Instant{-366 * kDay, 0, 0}, "00000101T000000Z"},
      {Instant{-1, 0, 0}, "00001231T235959Z"},
      {At(9999, 12, 31, 23, 59, 59, 999999999), "99991231T235959Z"},
      {Instant{kUnixEpochSec - 1, 999999999, 0}, "19691231T235959Z"},
      {At(1900, 2, 28, 7, 8, 9), "19000228T070809Z"},
      {At(2024, 2, 29, 23, 59, 59, 999999999), "20240229T235959Z"},
      {At(33, 7, 4, 10, 20, 30), "00330704T102030Z"},
      // Outside 0000..9999 the year is written modulo 10000, still as digits.
      {At(-1, 6, 1, 0, 0, 0), "99990601T000000Z"},
      {At(10000, 1, 1, 0, 0, 0), "00000101T000000Z"},
      {At(12026, 3, 14, 1, 2, 3), "20260314T010203Z"},
      // The zone an instant was taken in does not move its UTC fields.
      {Instant{kUnixEpochSec, 0, 3600}, "19700101T000000Z"},
      {Instant{kUnixEpochSec, 0, -36000}, "19700101T000000Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStamp(c.t), c.want) << c.t.sec << "." << c.t.nsec;
    char buf[kStampLen + 1];
    // A guard byte just past the stamp. The buffer form writes exactly kStampLen characters and no
    // terminator, which is why the comparison below passes the length.
    buf[kStampLen] = '!';
    FormatStamp(c.t, buf);
    EXPECT_EQ(std::string_view(buf, kStampLen), c.want) << c.t.sec;
    EXPECT_EQ(buf[kStampLen], '!') << "wrote past the stamp for " << c.t.sec;
  }
}

TEST(FormatStampTest, ParseGivesBackWhatFormatWrote) {
  // Seconds spread over years 0000..9999 with a fixed step that is prime to
  // every calendar period.
  const int64_t first = DaysFromCivil(0, 1, 1) * kDay;
  const int64_t last = DaysFromCivil(10000, 1, 1) * kDay - 1;
  // The step is 90 days and 1777 seconds, so date and time of day both shift each round, over some
  // 40000 stamps.
  for (int64_t s = first; s <= last; s += 7777777) {
    const std::string text = FormatStamp(Instant{s, 0, 0});
    Result<Instant> back = ParseStamp(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.status().text();
    ASSERT_EQ(back->sec, s) << text;
  }
  // The loop need not land on the very last second, so that one is checked by itself.
  Result<Instant> back = ParseStamp(FormatStamp(Instant{last, 0, 0}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->sec, last);
}

// Sets TZ for the life of the object and restores it after.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // Copied before setenv runs, since the pointer from getenv may not outlive a change of the
    // variable.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ; not every local time call rereads it by itself.
    tzset();
  }
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all. The destructor then unsets it, as a TZ set to an empty
  // string is not the same as none.
  std::optional<std::string> old_;
};

TEST(SystemClockTest, GivesTheRealTimeOnTheYearOneEpochWithTheLocalOffset) {
  // One clock serves all three zones, so the offset has to be found at each Now and not kept from
  // construction.
  SystemClock clock;
  {
    // POSIX TZ: "XXX-3" is three hours east of UTC.
    ScopedTz tz("XXX-3");
    // The real time is read on both sides of Now, which must fall between them; whole seconds are
    // compared, so equal ones pass.
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    const Instant now = clock.Now();
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(now.sec, before.tv_sec + kUnixEpochSec);
    EXPECT_LE(now.sec, after.tv_sec + kUnixEpochSec);
    EXPECT_GE(now.nsec, 0);
    EXPECT_LT(now.nsec, 1000000000);
    EXPECT_EQ(now.utc_offset, 3 * 3600);
  }
  {
    // POSIX counts offsets west of UTC as positive, the reverse of utc_offset: "+5:30" gives
    // -19800 seconds.
    ScopedTz tz("YYY+5:30");
    EXPECT_EQ(clock.Now().utc_offset, -(5 * 3600 + 30 * 60));
  }
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(clock.Now().utc_offset, 0);
  }
}

}  // namespace
}  // namespace torvex
