// torvex log: the timers of a period as a table, one row each. What each
// row shows is kept in a few bytes as its timer is walked, by as many
// parts of the table as the walk has threads; the rows are written from
// that once every timer has been seen, in blocks formatted on as many
// threads as the process may use.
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

class JobThread;  // job_thread.h

// The rows of log for the timers that overlap `period` and have one of the
// tags `only` (every timer when empty), a running timer counted up to
// `now`: under a header, in columns, long tag lists cut to a terminal's
// width. Rows show their time rounded as `rounding` says, in whole minutes
// that add up to the total.
//
// The timers come either from a walk of the store, each file's to one of
// the parts (Part(i), as the visitors of Torvex::CreateWalkSplit), or from
// a list, each handed to Add, oldest first; then Settle, WriteHead and
// WriteRows.
class LogTable {
 public:
  static constexpr size_t kParts = 4;
  // The files each thread of a walk takes at least when every timer has a
  // row (Torvex::CreateWalkSplit's files_a_thread).
  static constexpr size_t kEveryRowFiles = 40;
  // `threads`: how many threads may format the rows; 0 for as many as the
  // processors this process may run on.
  LogTable(const Period& period, const std::vector<std::string>& only, const Rounding& rounding,
           const Instant& now, size_t threads = 0);
  ~LogTable();
  LogTable(const LogTable&) = delete;
  LogTable& operator=(const LogTable&) = delete;

  // Part `i` (below kParts) of a walk: it keeps the rows of the files it
  // is given, each file's timers in order.
  TimerVisitor& Part(size_t i);
  // The next timer of a list, shown or not; not with a walk.
  void Add(const Timer& t);

  // Ends the adding; `count` is the number of timers added or walked, the
  // oldest being timer `count`. Then gives how many rows there are, their
  // time (rounded), and whether a row counts only the part of its timer
  // within the period.
  void Settle(uint64_t count);
  size_t rows() const { return rows_; }
  int64_t total() const { return total_; }
  bool cut() const { return cut_; }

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
  // Starts, before the walk, a thread that will help WriteRows format the
  // rows, for a table that is to have many: a thread started only once the
  // rows are settled is often not running before they are written.
  void StartHelper();

  // What a row keeps, in 20 bytes: its timer's place in its file (from 0),
  // its seconds as shown, its local start and end (the start's day as days
  // since 0001-01-01, the end's as days after it, and the minutes of the
  // day; kFlag set in the start's when the row is cut, in the end's when
  // the timer runs), and its number of tags, the next of the tags kept. A
  // row whose place, seconds, end or number of tags do not fit has kWide as
  // its seconds, and those four in the next of its part's Wide rows. Left
  // unset until kept: the chunks are not filled beforehand.
  struct Kept {
    uint32_t index;
    uint32_t secs;
    int32_t beg_day;
    int16_t end_days;
    uint16_t tags;
    uint16_t beg_minute, end_minute;
    static constexpr uint16_t kFlag = 0x8000;
    static constexpr uint32_t kWide = UINT32_MAX;
  };
  struct Wide {
    uint64_t index;
    int64_t secs;
    int64_t end_day;
    size_t tags;
  };
  // Rows are kept in chunks, and written in blocks of kBlock rows, or of
  // kSmallBlock in a table of at most kSmallTable rows, where fewer rows a
  // thread pay.
  static constexpr size_t kChunk = size_t{1} << 14;
  static constexpr size_t kBlock = size_t{1} << 12;
  static constexpr size_t kSmallBlock = size_t{1} << 10;
  static constexpr size_t kSmallTable = size_t{1} << 16;

  // The widths of the columns and how the rows look, once settled.
  struct Layout {
    size_t widths[5] = {};       // #, Date, Start, End, Time
    size_t fixed = 0;            // the cells and the gaps after each
    size_t tag_room = SIZE_MAX;  // SIZE_MAX: tag lists whole
    bool color = false;
  };

  class Rows;  // a part's rows, defined in log.cc

 private:
  // Whether `t` has a row: its time within the period in `secs`, `cut`
  // when part of it lies outside.
  bool Pick(const Timer& t, int64_t& secs, bool& cut) const;
  // A file's rows in a part, and, once settled, the number shown by a row
  // of place 0 in that file.
  struct Run {
    const Rows* rows;
    size_t segment;
    uint64_t base;
  };
  // Where a block of rows begins: its run, its first row there, the tag
  // and the wide row that row would take next, and the rows before it at
  // the threshold of the shares.
  struct Block {
    size_t run;
    size_t row;
    size_t tag;
    size_t wide;
    int64_t skip;
  };
  // Formats the blocks of rows on `threads` threads and writes them in
  // order.
  void WriteBlocks(size_t threads);
  // Finds the blocks, and the widest time when it needs every row.
  void Divide();

  Period period_;
  std::vector<std::string> only_;
  Rounding rounding_;
  Instant now_;
  size_t threads_ = 0;
  std::vector<std::unique_ptr<Rows>> parts_;

  size_t rows_ = 0;
  int64_t total_ = 0;
  bool cut_ = false;
  MinuteShares shares_;
  bool exact_ = false;     // whether the widest time needs every row
  size_t block_ = kBlock;  // rows a block
  std::vector<Run> runs_;  // every file's rows, in file order
  std::vector<Block> blocks_;

  Layout layout_;
  Output* out_ = nullptr;
  std::unique_ptr<JobThread> helper_;  // a thread started early
};

}  // namespace torvex::app
