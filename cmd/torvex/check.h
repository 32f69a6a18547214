// What makes data unsafe or numbers surprising, found in a data directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/instant.h"
#include "torvex/timer.h"

namespace torvex::app {

struct Finding {
  // A short name of the kind, for summaries: "overlapping timers".
  std::string_view kind;
  std::string text;  // one line for people, escaped
};

// A timer as loaded, with where it came from when that is known.
struct LoadedTimer {
  const Timer* timer;
  int64_t id;             // 1 for the newest
  std::string_view file;  // data file name; empty when unknown
  size_t line = 0;        // 1 for the first line of the file; 0 when unknown
};

// The findings in the timers themselves and the order of the files: files
// after the month files in name order, timers after the month of `now`, more
// than one running timer, ends before starts, overlapping timers. `files`
// are the data file names in name order; `data_dir` names them in the texts.
std::vector<Finding> FindProblems(const std::vector<LoadedTimer>& timers,
                                  const std::vector<std::string>& files,
                                  const std::string& data_dir, const Instant& now);

// "2 overlapping timers, 1 malformed line": the kinds with their counts.
std::string SummarizeFindings(const std::vector<Finding>& findings);

}  // namespace torvex::app
