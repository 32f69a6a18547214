// Imports: timers read from the files of other trackers and from torvex's
// own exports, and what merging them into a data directory would change.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/merge.h"
#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex::app {

// The formats `torvex import` reads.
enum class ImportFormat { kWatson, kTimeclock, kCsv, kJson };

// The format named `name` ("watson", "timeclock", "csv", "json").
std::optional<ImportFormat> ImportFormatNamed(std::string_view name);

// The timers of `text` in `format`, in the order read. Failures name the
// line (or, for JSON, the byte offset) and what was expected.
//
// watson: Watson's frames file, a JSON array of frames, each an array
//   [start, stop, project, id, tags, updated_at] with start and stop in
//   seconds since 1970 (UTC); the project and then the tags become tags.
// timeclock: lines "i DATE TIME[ ACCOUNT[  DESCRIPTION]]" and "o DATE
//   TIME[ ...]" of ledger and hledger, DATE YYYY/MM/DD or YYYY-MM-DD, TIME
//   HH:MM[:SS], in local time. The account's parts between colons and the
//   description's words (up to a " ;" comment) become tags; the account
//   "untagged" with no description (what torvex export writes for a timer
//   without tags) gives none. An "i" while a timer runs ends that one at
//   its start; an "i" left open at the end is a running timer. Blank lines
//   and lines that begin with ";", "#" or "*" are skipped.
// csv, json: what torvex export writes (the start, end and tags fields;
//   the others are not read). An empty end (null in JSON) is a running
//   timer.
//
// In every format a tag's white space becomes "_", double quotes at its
// ends are dropped, and a tag left empty or "#" is dropped, so that each
// reads back from a data line as itself.
Result<std::vector<Timer>> ParseImport(ImportFormat format, std::string_view text);

// What importing timers changes in one month file.
struct ImportFile {
  std::string name;      // "YYYY-MM.data"
  bool exists = false;   // whether the file was there
  std::string before;    // its content ("" when it was not there)
  std::string after;     // its content after the import
  TimerChanges changes;  // against `before`
  std::vector<MergeDecision> decisions;
};

// What importing `timers` into the month files changes, each timer going
// to the month file of the local month of its start, merged as two
// versions of that file without a base: a timer already there (same
// start) is not added again, but merged with the one there. `read` gives
// the content of a month file, or nullopt when there is none. Only files
// that change are given, in name order.
Result<std::vector<ImportFile>> PlanImport(
    const std::vector<Timer>& timers,
    const std::function<Result<std::optional<std::string>>(const std::string&)>& read);

}  // namespace torvex::app
