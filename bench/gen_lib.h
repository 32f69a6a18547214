// Deterministic generator of realistic data directories, for benchmarks.
//
// The output depends only on the options: a fixed-seed PRNG of our own, no
// floating point, no clock, no std::random distributions (whose results differ
// between standard libraries). Nothing here uses the torvex library, so the
// data does not depend on the code it is meant to measure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvex::bench {

struct GenOptions {
  // Timers in total. Months are filled backwards from the end month until this
  // many timers are written; the oldest working day may get fewer than 4.
  int64_t timers = 0;
  // The newest timer has no end.
  bool running = false;
  // The newest month file. The default keeps the output independent of today.
  int end_year = 2026;
  int end_month = 12;
  uint64_t seed = 0x746f72766578ULL;
};

// One month file: its name ("YYYY-MM.data") and its whole content, every line
// ended by "\n".
struct MonthFile {
  std::string name;
  std::string text;
  int64_t timers = 0;
};

// Generates the month files, from the NEWEST to the oldest, handing each to
// `sink` (which may keep or move the text); a false from `sink` stops the run.
// Inside a month, lines are in time order and stamps strictly increase across
// the whole output. Every Monday to Friday holds 4 to 15 timers, weekends none;
// each timer has 0 to 3 distinct tags from a fixed vocabulary, some of which
// contain a hyphen-minus and are therefore written in double quotes.
// Gives an empty string, or the reason the options cannot be met (such as
// needing months before the year 1).
std::string GenerateMonths(const GenOptions& opt, const std::function<bool(MonthFile&)>& sink);

// Writes the month files into `dir` + "/data/" (created with its parents).
// Refuses a data directory that already holds entries: it must never overwrite
// a real one. On a failure the files written so far are removed again. Gives an
// empty string on success, else the reason.
std::string WriteDataDir(const std::string& dir, const GenOptions& opt,
                         int64_t* files_written = nullptr);

// The first `count` data lines (without line ends) of the generated output,
// newest month first, in time order inside each month. For micro-benchmarks.
std::vector<std::string> SampleLines(int64_t count, uint64_t seed = GenOptions{}.seed);

}  // namespace torvex::bench
