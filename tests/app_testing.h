// Helpers for the tests of the tool people use: the zone and instants.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "torvex/instant.h"

namespace torvex::testing {

// Sets TZ for the life of the object, then puts back what was there.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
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
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

// The instant of a UTC date and time.
inline Instant Utc(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  Instant t;
  t.sec = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return t;
}

}  // namespace torvex::testing
