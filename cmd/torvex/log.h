// torvex log: the timers of a period as a table, one row each, written in
// two walks over the timers so that no row is kept in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "export.h"
#include "settings.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/timer.h"
#include "torvex/torvex.h"

namespace torvex::app {

// The rows of log for the timers that overlap `period` and have one of the
// tags `only` (every timer when empty), a running timer counted up to
// `now`: under a header, in columns, long tag lists cut to a terminal's
// width. Rows show their time rounded as `rounding` says, in whole minutes
// that add up to the total.
//
// Every timer is walked once or twice, oldest first: Measure each (the
// widths of the columns, the minutes shared out), Settle, then, after
// WriteHead, Write each again, or, when the table keeps its rows, WriteKept.
// When Settle says so, a walk of MeasureTime comes between. As a
// TimerVisitor the table measures each timer it is handed: a store opened
// by Torvex::CreateWalk, with the rows kept, needs no list of timers.
class LogTable final : public TimerVisitor {
 public:
  // With `keep_rows`, the table keeps what it shows of each row as it
  // measures it (32 bytes and 4 a tag): WriteKept then writes the rows
  // without a second walk.
  LogTable(const Period& period, const std::vector<std::string>& only, const Rounding& rounding,
           const Instant& now, bool keep_rows = false);

  // The first walk: every timer, shown or not.
  void Measure(const Timer& t);
  // What the first walk found of the rows: how many, their time (rounded),
  // and whether a row counts only the part of its timer within the period.
  size_t rows() const { return rows_; }
  int64_t total() const { return total_; }
  bool cut() const { return cut_; }

  // Ends the first walk; `count` is the number of timers measured, the
  // oldest being timer `count`. Gives whether the width of the Time column
  // needs a walk of MeasureTime over every timer again: only when a minute
  // shared out may make the time of a row one digit wider, and the rows
  // are not kept.
  bool Settle(uint64_t count);
  void MeasureTime(const Timer& t);

  // How the table is written: to a terminal of `terminal_width` columns
  // (tag lists cut to fit), or, with 0, whole; the header bold and the row
  // of a running timer green when `color`.
  struct Look {
    int terminal_width = 0;
    bool color = false;
  };
  // Writes the header on `out`, which then gets the rows in blocks.
  void WriteHead(const Look& look, Output& out);
  // The row of timer `t`, number `number` (1 is the newest), when shown.
  void Write(const Timer& t, uint64_t number);
  // Every row kept, in order.
  void WriteKept();
  // Writes what is left of the rows.
  void Finish();

  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override;

 private:
  // Whether `t` has a row: its time within the period in `secs`, `cut`
  // when part of it lies outside.
  bool Pick(const Timer& t, int64_t& secs, bool& cut) const;
  // The row of number `number` from `beg` to `end` (null while it runs),
  // with `tag_count` tags at `tags`.
  void WriteRow(uint64_t number, const LocalTime& beg, const LocalTime* end, int64_t minutes,
                bool cut, const TagHandle* tags, size_t tag_count);
  // What a row kept holds: its timer's place among those measured, its
  // seconds as shown, its local start and end (days since 0001-01-01 and
  // minutes of the day; kKeptFlag set in the start's when the row is cut,
  // in the end's when the timer runs), and its number of tags, the next of
  // tags_kept_.
  struct Kept {
    uint64_t index = 0;
    int64_t secs = 0;
    int32_t beg_day = 0, end_day = 0;
    uint16_t beg_minute = 0, end_minute = 0;
    uint32_t tags = 0;
  };
  static constexpr uint16_t kKeptFlag = 0x8000;
  void KeepRow(const Timer& t, uint64_t index, int64_t secs, bool cut, const LocalTime& beg,
               const LocalTime& end);
  // The days since 0001-01-01 of a local date kept, and the local time of
  // a row kept; each remembers the last day it met, the one next asked
  // for most often.
  int32_t KeptDay(const Date& date);
  LocalTime KeptTime(int32_t day, uint16_t minute);
  // Room for `n` more bytes of rows; gives where they go.
  char* Room(size_t n) {
    if (used_ + n > cap_) Grow(n);
    return rows_buf_.get() + used_;
  }
  void Grow(size_t n);

  Period period_;
  std::vector<std::string> only_;
  Rounding rounding_;
  Instant now_;

  size_t rows_ = 0;
  int64_t total_ = 0;
  bool cut_ = false;
  uint64_t measured_ = 0;  // timers measured so far
  uint64_t oldest_ = 0;    // of those, the first shown (from 0)
  size_t widths_[5] = {};  // #, Date, Start, End, Time
  size_t time_lo_ = 0, time_hi_ = 0;
  MinuteShares shares_, exact_;
  LocalClock clock_;

  Output* out_ = nullptr;
  size_t tag_room_ = SIZE_MAX;  // SIZE_MAX: tag lists whole
  bool color_ = false;
  TagTexts escaped_;
  // The rows not yet written: used_ bytes of cap_.
  std::unique_ptr<char[]> rows_buf_;
  size_t used_ = 0, cap_ = 0;
  // The rows kept, in chunks of kKeptChunk, and their tags.
  static constexpr size_t kKeptChunk = size_t{1} << 14;
  bool keep_rows_ = false;
  std::vector<std::unique_ptr<Kept[]>> kept_;
  std::vector<TagHandle> tags_kept_;
  std::vector<TagHandle> row_tags_;  // of the timer written
  uint64_t count_ = 0;               // the timers measured, as Settle was told
  // The day last met by KeptDay or KeptTime, and its date.
  int32_t kept_day_ = 0;
  Date kept_date_;
  bool kept_date_known_ = false;
  // The text of the date of the row before.
  Date last_date_;
  char date_text_[32] = {};
  size_t date_len_ = 0;
  std::string tags_;
};

}  // namespace torvex::app
