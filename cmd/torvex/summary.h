// What the commands of recent time need to know of the data files they do
// not read: a summary of each file's timers, and the cache that keeps the
// summaries between commands, checked against each file at every use.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex::app {

// The timers of one data file, or of a run of files in name order, summed
// up for numbering them, for the warnings of torvex check that look at all
// timers, and for telling whether a period may hold one of them.
struct TimerSummary {
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::min();

  uint64_t timers = 0;
  // Every line read and every stamp a whole second: else the numbers below
  // do not tell what the checks find, and the timers must be read.
  bool usable = true;
  std::vector<uint64_t> running;  // places (from 0, oldest first) of timers without an end
  uint64_t backwards = 0;         // ends before starts
  int64_t max_beg = kNone;        // over every timer
  int64_t max_end = kNone;        // over finished timers, backwards ones too
  // Finished timers that do not end before they start: how many, the
  // earliest start and latest end among them, and how many of them overlap
  // the ones before them in the order of their starts.
  uint64_t done = 0;
  int64_t done_min_beg = std::numeric_limits<int64_t>::max();
  int64_t done_max_end = kNone;
  uint64_t overlaps = 0;

  bool operator==(const TimerSummary&) const = default;
};

// The summary of `timers` (oldest first, as read from one file or run of
// files); `whole` is false when a line stopped the reading.
TimerSummary Summarize(std::span<const Timer> timers, bool whole = true);

// Appends the summary `b` of the files after those of `a` to `a`. False
// (and `a` unusable) when the overlaps of the two together cannot be told
// from the summaries: timers of `b` that start before timers of `a` end.
bool Append(TimerSummary& a, const TimerSummary& b);

// Whether the timers summed up in `s` may hold one that ends at or after
// `from` (or starts then, or runs).
bool MayReach(const TimerSummary& s, int64_t from);

// What names one version of a data file: when any of it changes, the file
// may hold other timers.
struct FileIdentity {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0, ctime_sec = 0;
  int32_t mtime_nsec = 0, ctime_nsec = 0;

  static FileIdentity Of(const FileStatus& st);
  bool operator==(const FileIdentity&) const = default;
};

// "DIR/file-summaries": the cache of the summaries of the data files of
// data directory DIR. Outside data/, never read as data: it only spares
// reading files whose identity is the one it recorded. Deleting it changes
// nothing but the time the next command takes.
std::string SummaryCachePath(const std::string& dir);

class SummaryCache {
 public:
  // The cache of `dir`; an absent, unreadable or damaged file is an empty
  // cache.
  static SummaryCache Read(FileSystem& fs, const std::string& dir);

  // The summary of data file `name` recorded for `id`, into `out`; false
  // when none is recorded for that identity.
  bool Find(std::string_view name, const FileIdentity& id, TimerSummary& out) const;
  // Records `s` for `name` at `id`. A file changed within the last seconds
  // before `now_sec` (seconds since 1970, as file times are) is not recorded: a change within the
  // same tick of the file system's clock might leave its times as they are.
  void Put(const std::string& name, const FileIdentity& id, const TimerSummary& s, int64_t now_sec);
  // Whether Put or PutListing recorded anything.
  bool changed() const { return !put_.empty() || listing_put_; }

  // The names data/ held (as listed, every entry but "." and "..") when it
  // had the identity `data_dir`, into `names`; false when none is recorded
  // for that identity. Any entry made, removed or renamed in a directory
  // changes its modification and change time, so the names are those a
  // listing would give now.
  bool Listing(const FileIdentity& data_dir, std::vector<std::string>& names) const;
  // Records `names` as the listing of data/ at identity `data_dir`, unless
  // data/ changed within the last seconds before `now_sec` (as Put).
  void PutListing(const FileIdentity& data_dir, const std::vector<std::string>& names,
                  int64_t now_sec);
  // Drops the listing read, which is not written again.
  void ForgetListing();
  // Writes the entries of the files `names` (the others are dropped) to a
  // new file beside the cache and renames it over the cache (unflushed).
  Status Write(FileSystem& fs, const std::string& dir, const std::vector<std::string>& names) const;

  // The bytes of the cache, and taking them back (false, and the cache
  // empty, when they are damaged).
  std::string Text(const std::vector<std::string>& names) const;
  bool Parse(std::string text);

 private:
  struct Entry {
    std::string name;
    FileIdentity id;
    TimerSummary summary;
  };
  // The cache as read: its bytes, once they checked out, and where each
  // record begins in them, in name order.
  std::string text_;
  std::vector<uint32_t> at_;
  // The listing of data/: where it begins in text_ and ends (0, 0 when
  // none was read or it is dropped), or the one PutListing recorded.
  size_t listing_at_ = 0, listing_end_ = 0;
  bool listing_put_ = false;
  std::string listing_;  // the record PutListing made
  // What Put recorded since, in name order, each name once; before the
  // record of the same name in text_.
  std::vector<Entry> put_;
  mutable size_t next_ = 0;  // the record after the last one found
  std::string_view nameAt(size_t i) const;
  // The record of `name` in text_, or at_.size().
  size_t record(std::string_view name) const;
  const Entry* put(std::string_view name) const;
};

// Removes what a writer of the cache killed before its rename left in
// `dir`. Only under the exclusive lock, when no other command writes it.
void RemoveSummaryLeftovers(FileSystem& fs, const std::string& dir);

}  // namespace torvex::app
