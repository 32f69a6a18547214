// Merging two versions of a month file, timer by timer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex {

// One version of a month file given to a merge: its bytes and the name its
// failures and decisions call it by ("ours", a path).
struct MergeSide {
  std::string_view text;
  std::string_view name;
};

// A choice the merge made that neither version made alone.
struct MergeDecision {
  enum class Kind {
    kKeptChanged,        // deleted on one side, changed on the other: kept as changed
    kEarlierStart,       // both sides gave the timer another start: the earlier one kept
    kEarlierEnd,         // both sides gave the timer another end: the earlier one kept
    kEndKept,            // one side ended it, the other made it run again: the end kept
    kStartAndEndOfOurs,  // one side's start with the other's end would end before it starts
    kMadeOne,            // two timers with one start: made one
    kEndedRunning,       // an older timer left running: ended at the next one's start
  };
  Kind kind;
  std::string start;  // the stamp of the timer's start in the result
  std::string text;   // one line for people, stamps as in data lines
};

// What a merge gives: the text of the merged file and what it decided.
struct MergeResult {
  std::string text;
  std::vector<MergeDecision> decisions;
};

// Merges `ours` and `theirs`, two versions of one month file, against
// `base`, the version both came from (null when there is none: two
// versions of one file that were changed apart, each timer of either side
// then counting as added). The data lines are read as the store reads
// them; a line whose stamp does not read fails the merge, naming the side
// and the line, and nothing is merged.
//
// A timer is known by its start: a start changed on one side (edit
// --start) reads as the timer deleted there and another added. (A change
// in place cannot be told from a deletion and an addition by the text
// alone, and taking one for the other merged different timers into one.)
//
// For each timer:
//   - added on one side: kept; added on both with one start: the two are
//     one timer, merged as below with no base;
//   - changed on one side only: that side's version;
//   - changed on both: the end and the tags are merged apart. An end
//     changed on one side takes that side's value; changed on both to
//     different values: the earlier end (an end wins over no end) is kept,
//     and both values are reported. Tags: those of ours, less those theirs
//     removed, and then those theirs added. When the end of one side would
//     end the timer before it starts, ours gives start and end, reported;
//   - deleted on one side and changed on the other: the changed timer,
//     reported; deleted on one side and left alone on the other, or deleted
//     on both: gone.
// Without a base, two versions of one start merge as changed on both sides
// from nothing: the earlier end kept (an end wins over no end), the tags of
// both (ours first). Two timers of one start in one version become one,
// with the later end and the tags of both, reported. When more than one timer runs after
// the merge, each but the newest is ended at the start of the next running
// one, as starting a timer ends the running one, and reported.
//
// Lines that are not timers (blank lines, notes) are kept: those of ours,
// less those theirs removed, and those theirs added, each before the timer
// it stood before. The result holds the timers in order of start, each
// line ending in a line feed; a timer that no side changed keeps the very
// line of ours.
Result<MergeResult> MergeMonthFiles(const std::optional<MergeSide>& base, const MergeSide& ours,
                                    const MergeSide& theirs);

// How the timers of one version of a month file differ from another's,
// timers known by their start: added, removed, changed (same start, another
// line).
struct TimerChanges {
  size_t added = 0;
  size_t removed = 0;
  size_t changed = 0;
  // The data lines (as the writer writes them), in order of start.
  std::vector<std::string> added_lines, removed_lines;
  std::vector<std::pair<std::string, std::string>> changed_lines;  // before, after
  bool empty() const { return added == 0 && removed == 0 && changed == 0; }
};

// The timers `after` adds, removes and changes against `before`; a line
// that does not read fails, as in a merge.
Result<TimerChanges> CompareMonthFiles(const MergeSide& before, const MergeSide& after);

}  // namespace torvex
