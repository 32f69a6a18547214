// What makes data unsafe or numbers surprising, found in a data directory.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "summary.h"
#include "torvex/data_dir.h"
#include "torvex/instant.h"
#include "torvex/timer.h"
#include "torvex/torvex.h"

namespace torvex::app {

struct Finding {
  // A short name of the kind, for summaries: "overlapping timers".
  std::string_view kind;
  std::string text;  // one line for people, escaped
};

// Where the line of a timer stands, by its number (1 for the newest): its
// data file name (empty when unknown) and line (from 1; 0 when unknown).
struct TimerPlace {
  std::string file;
  size_t line = 0;
};
using PlaceOf = std::function<TimerPlace(int64_t id)>;

// The findings in the timers themselves and the order of the files: files
// after the month files in name order, timers after the month of `now`, more
// than one running timer, ends before starts, overlapping timers. `timers`
// are a store's, oldest first, numbered; `place`, when set, tells where
// their lines stand. `files` are the data file names in name order;
// `data_dir` names them in the texts.
std::vector<Finding> FindProblems(const std::vector<Timer>& timers, const PlaceOf& place,
                                  const std::vector<std::string>& files,
                                  const std::string& data_dir, const Instant& now);

// "2 overlapping timers, 1 malformed line": the kinds with their counts.
std::string SummarizeFindings(const std::vector<Finding>& findings);

// What SummarizeFindings says of the findings of FindProblems over the
// timers that `old` sums up followed by `recent` (the timers of the files
// after them, oldest first), `files` being all the data files: the empty
// string when there are none. Nothing when that cannot be told without the
// timers of `old` (or when a stamp of `recent` has a fraction of a second).
std::optional<std::string> SummarizeProblems(const TimerSummary& old, std::span<const Timer> recent,
                                             const std::vector<std::string>& files,
                                             const Instant& now);

// What `torvex check` finds in the store on `dir`, read through `env` as of
// `now`, a timer of more than `long_timer` seconds being long: the findings
// in the order they are shown, the number of timers and of data files; or
// why data/ could not be listed (a missing one too), with nothing else.
struct CheckedStore {
  std::optional<LoadFailure> data_dir;
  std::vector<Finding> findings;
  uint64_t timers = 0;
  size_t files = 0;
};
CheckedStore CheckStore(const std::string& dir, const StoreEnv& env, const Instant& now,
                        int64_t long_timer);

}  // namespace torvex::app
