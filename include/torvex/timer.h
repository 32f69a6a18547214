// The timer record and its one-line text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/instant.h"
#include "torvex/status.h"

namespace torvex {

// One interval of tracked time. A plain value: the store keeps timers in a
// list by value and hands out references into it.
struct Timer {
  int64_t Id = 0;                 // 1 for the newest timer in a store; 0 if unnumbered
  Instant Beg;                    // start; unset (zero) means "not a timer"
  Instant End;                    // end; unset while the timer runs
  std::vector<std::string> Tags;  // distinct, in the order added
  // kStampLayout on parsed timers, else empty. A view of the one constant
  // layout, so that a store of a million timers does not hold a million
  // copies of it.
  std::string_view timeFormat;

  // Beg is set and End is not.
  bool IsRunning() const { return !Beg.IsZero() && End.IsZero(); }
  // Sets End to `now` unless End is already set.
  void Stop(const Instant& now);
  // Stop() with the current instant of `clock`.
  void Stop(Clock& clock);

  bool HasTag(std::string_view tg) const;
  // Appends `tg` unless the timer has it already.
  void AddTag(std::string_view tg);
  // Removes `tg` if present; later tags keep their order.
  void RemoveTag(std::string_view tg);

  // The data line, without a line end: "inc BEG[ - END][ # TAG ...]", or the
  // empty string when Beg is unset.
  std::string ToString() const;
  // Appends the data line to `out`.
  void AppendTo(std::string& out) const;
  // An upper bound of the length of the data line, found without looking
  // into the tags; and the line written at `p`, which must have room for
  // LineLengthBound() bytes. Gives the end of what was written.
  size_t LineLengthBound() const;
  char* WriteLine(char* p) const;
};

// True when `tg` contains a space (U+0020) or a hyphen-minus.
bool TagIsMultiword(std::string_view tg);

// The outcome of reading one data line. `timer` is filled as far as the line
// could be read, also on failure (a failed end stamp leaves Beg set).
struct ParsedTimer {
  Timer timer;
  Status status;
};

// Reads one data line. Lines that are not data lines (blank, other words) give
// a timer with Beg unset and no error; only a malformed stamp is an error.
ParsedTimer CreateTimerFromString(std::string_view st);

}  // namespace torvex
