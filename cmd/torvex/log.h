// torvex log: the timers of a period as a table, one row each. What each
// row shows is kept in a few bytes as its timer is walked; the rows are
// written from that once every timer has been seen, in blocks formatted on
// as many threads as the process may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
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
// Every timer is handed to Add once, oldest first (as a TimerVisitor, by a
// store opened by Torvex::CreateWalk, or from a list); then Settle,
// WriteHead and WriteRows.
class LogTable final : public TimerVisitor {
 public:
  // `threads`: how many threads may format the rows; 0 for as many as the
  // processors this process may run on.
  LogTable(const Period& period, const std::vector<std::string>& only, const Rounding& rounding,
           const Instant& now, size_t threads = 0);

  // The next timer, shown or not.
  void Add(const Timer& t);
  // What was found of the rows: how many, their time (rounded), and
  // whether a row counts only the part of its timer within the period.
  size_t rows() const { return rows_; }
  int64_t total() const { return total_; }
  bool cut() const { return cut_; }

  // Ends the adding; `count` is the number of timers added, the oldest
  // being timer `count`.
  void Settle(uint64_t count);

  // How the table is written: to a terminal of `terminal_width` columns
  // (tag lists cut to fit), or, with 0, whole; the header bold and the row
  // of a running timer green when `color`.
  struct Look {
    int terminal_width = 0;
    bool color = false;
  };
  // Writes the header on `out`.
  void WriteHead(const Look& look, Output& out);
  // Writes every row on the output of WriteHead, in order.
  void WriteRows();

  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override;

  // What a row keeps: its timer's place among those added, its seconds as
  // shown, its local start and end (days since 0001-01-01 and minutes of
  // the day; kFlag set in the start's when the row is cut, in the end's
  // when the timer runs), and its number of tags, the next of the tags
  // kept. Left unset until kept: the chunks are not filled beforehand.
  struct Kept {
    uint64_t index;
    int64_t secs;
    int32_t beg_day, end_day;
    uint16_t beg_minute, end_minute;
    uint32_t tags;
    static constexpr uint16_t kFlag = 0x8000;
  };
  // Rows are kept in chunks, and written in blocks of kBlock rows.
  static constexpr size_t kChunk = size_t{1} << 14;
  static constexpr size_t kBlock = size_t{1} << 12;

  // The widths of the columns and how the rows look, once settled.
  struct Layout {
    size_t widths[5] = {};       // #, Date, Start, End, Time
    size_t fixed = 0;            // the cells and the gaps after each
    size_t tag_room = SIZE_MAX;  // SIZE_MAX: tag lists whole
    bool color = false;
    uint64_t count = 0;  // the timers added
  };

 private:
  // Whether `t` has a row: its time within the period in `secs`, `cut`
  // when part of it lies outside.
  bool Pick(const Timer& t, int64_t& secs, bool& cut) const;
  // The days since 0001-01-01 of a local date kept; remembers the last
  // day it met, the one next asked for most often.
  int32_t KeptDay(const Date& date);
  const Kept& Row(size_t k) const { return kept_[k / kChunk][k % kChunk]; }
  // Formats the blocks of rows on `threads` threads and writes them in
  // order.
  void WriteBlocks(size_t threads);

  Period period_;
  std::vector<std::string> only_;
  Rounding rounding_;
  Instant now_;
  size_t threads_ = 0;

  size_t rows_ = 0;
  int64_t total_ = 0;
  bool cut_ = false;
  uint64_t added_ = 0;   // timers added so far
  uint64_t oldest_ = 0;  // of those, the first shown (from 0)
  // The widest date and end seen, and the longest and shortest seconds
  // shown, of rows cut ([1]) and not ([0]).
  size_t date_width_ = 0, end_width_ = 0;
  int64_t most_secs_[2] = {INT64_MIN, INT64_MIN}, least_secs_[2] = {INT64_MAX, INT64_MAX};
  MinuteShares shares_;
  // Of each block of rows, how many have each remainder of a minute: the
  // rows of a block at the threshold of the shares tell the next block
  // where the shares stand.
  std::vector<std::unique_ptr<uint32_t[]>> remainders_;
  // Of each block, its first tag among tags_kept_, and, once settled, the
  // rows before it at the threshold of the shares.
  std::vector<size_t> block_tags_;
  std::vector<int64_t> block_skips_;
  LocalClock clock_;

  std::vector<std::unique_ptr<Kept[]>> kept_;
  std::vector<TagHandle> tags_kept_;
  // The day last met by KeptDay, and its date.
  int32_t kept_day_ = 0;
  Date kept_date_;
  bool kept_date_known_ = false;

  Layout layout_;
  Output* out_ = nullptr;
};

}  // namespace torvex::app
