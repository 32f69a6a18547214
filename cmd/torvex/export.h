// Exports: the timers of a period, whole, for spreadsheets (CSV), programs
// (JSON) and calendar programs (iCalendar); and the quoting those formats
// need, shared with the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The UTC offsets of many instants in (mostly) ascending order, as the
// local clock shows them: the zone is asked once a day, not once an instant.
class LocalOffsets {
 public:
  int32_t At(int64_t sec) {
    if (sec >= from_ && sec < to_) return offset_;
    return Find(sec);
  }

 private:
  int32_t Find(int64_t sec);
  static int32_t Slow(int64_t sec);
  LocalDays days_;
  // The last day found of one offset that begins at local midnight,
  // [from_, to_), and its offset.
  int64_t from_ = 0, to_ = 0;
  int32_t offset_ = 0;
};

// FormatIso of an instant whose UTC offset is known (LocalOffsets), for
// many instants in a row: "2026-12-21T09:00:00+01:00". The texts of a date
// and an offset are made once for the instants that share them.
class IsoText {
 public:
  // The longest text written.
  static constexpr size_t kMaxLength = 40;
  // Writes the text of second `sec` at `p`, which has room for kMaxLength
  // bytes, shown at `offset` (LocalOffsets::At of `sec`); gives the end of
  // what was written.
  char* Put(char* p, int64_t sec, int32_t offset);

 private:
  void Load(int64_t days, int32_t offset);
  int64_t days_ = 0;
  int32_t offset_ = 0;
  bool known_ = false;
  char date_[32] = {};  // "2026-12-21T", and room to copy 16 bytes
  size_t date_len_ = 0;
  char offset_text_[6] = {};  // "+01:00"
};

// FormatIso, faster for many instants in a row: "2026-12-21T09:00:00+01:00".
class IsoFormatter {
 public:
  // The longest text written.
  static constexpr size_t kMaxLength = IsoText::kMaxLength;
  // Appends the text of `t` to `out`.
  void Append(std::string& out, const Instant& t);
  // Writes the text of `t` at `p`, which has room for kMaxLength bytes;
  // gives the end of what was written.
  char* Put(char* p, const Instant& t) { return text_.Put(p, t.sec, offsets_.At(t.sec)); }

 private:
  LocalOffsets offsets_;
  IsoText text_;
};

// One timer as exported: not cut at the period's ends. Sixteen bytes, as
// an export of a million timers holds a million of them.
struct ExportRecord {
  const Timer* timer = nullptr;  // into the list given to BuildExport
  // To its end, or to `now` while it runs; 0 if the end is before the start.
  int64_t seconds : 63 = 0;
  bool running : 1 = false;
};

// Which timers an export holds: those that overlap `period` (not cut at
// its ends), and with `only_tags` not empty, only those that have one of
// these tags; a running timer as if it ended `now`.
class ExportFilter {
 public:
  ExportFilter(const Period& period, const std::vector<std::string>& only_tags, const Instant& now)
      : period_(period), only_(only_tags), now_(now) {}
  // Whether `t` is exported; if so, its record in `*r`.
  bool Take(const Timer& t, ExportRecord* r) const;
  // The instant a running timer is taken to end.
  const Instant& now() const { return now_; }
  // Whether every timer is exported (every instant, any tags).
  bool TakesAll() const { return period_.all && only_.empty(); }

 private:
  Period period_;
  std::vector<std::string> only_;
  Instant now_;
};

// The timers of `timers` (a store's list, oldest first) that overlap
// `period`, oldest first; with `only_tags` not empty, only those that have
// one of these tags.
std::vector<ExportRecord> BuildExport(const std::vector<Timer>& timers, const Period& period,
                                      const std::vector<std::string>& only_tags,
                                      const Instant& now);

// Whether the finished timers of the records given start in order, none
// before another, all in the years 0000 to 9999: the iCalendar writer then
// numbers equal UIDs keeping only those of one start.
class IcsStartsInOrder {
 public:
  IcsStartsInOrder();
  void Add(const ExportRecord& r) {
    if (r.running || !ordered_) return;
    const int64_t sec = r.timer->Beg.sec;
    ordered_ = sec >= last_ && sec < end_;
    last_ = sec;
  }
  bool ordered() const { return ordered_; }

 private:
  int64_t last_;  // from 0000-01-01
  int64_t end_;   // 10000-01-01
  bool ordered_ = true;
};

// An export from a store walked once, its files' lines perhaps on several
// threads (Session::OpenWalk, Torvex::CreateWalkSplit): as the store is
// opened, each of visitors() keeps what each row of its files shows (in a
// few bytes a row, in chunks), and Write writes the rows from that in file
// order, once the timers are counted. With `rounding`, the seconds are
// rounded.
class ExportRows {
 public:
  // `format` is "csv", "json", "ics" or "timeclock"; `parts` visitors; a
  // chunk holds at most `chunk_rows` rows, and the rows are written on one
  // thread in runs of about that many.
  ExportRows(std::string_view format, const ExportFilter& filter, const Rounding& rounding,
             size_t parts = 1, size_t chunk_rows = 512);
  ~ExportRows();
  ExportRows(const ExportRows&) = delete;
  ExportRows& operator=(const ExportRows&) = delete;

  // What to hand to the walk: each file's lines to one of them, a file at a
  // time in ascending order, OnFile before its lines.
  const std::vector<TimerVisitor*>& visitors() const { return visitors_; }
  // The rows kept.
  uint64_t rows() const;
  // Writes the export to `sink`: `count` is the number of timers walked
  // (the oldest is timer `count`), `now` the DTSTAMP of an iCalendar. The
  // rows are written on up to `threads` threads, each run of rows into a
  // buffer of its own, handed to `sink` in order.
  void Write(Output& sink, uint64_t count, const Instant& now, unsigned threads);
  // Starts, before the walk, a thread that will help Write write the rows
  // (Write then takes at least two threads): a thread started only once
  // the rows are kept is often not yet running when they are written.
  void StartHelper();
  // Has the walk start the helper for an export of every timer of at least
  // kHelperFiles data files.
  void AllowHelper() { may_help_ = true; }
  static constexpr size_t kHelperFiles = 128;

  // What the rows are kept in (see export.cc).
  struct Chunk;

 private:
  class Part;
  // A run of chunks written on one thread: [begin, end) of chunks_.
  struct Run {
    size_t begin = 0, end = 0;
  };
  // Puts the chunks of every part in file order and numbers their rows;
  // cuts them in runs.
  void Settle(uint64_t count);
  void WriteSerial(Output& sink, uint64_t count, const Instant& now);
  void WriteParallel(Output& sink, uint64_t count, const Instant& now, unsigned threads);

  std::string format_;
  bool ics_ = false;
  const ExportFilter& filter_;
  Rounding rounding_;
  size_t chunk_rows_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::vector<TimerVisitor*> visitors_;
  // Once settled: every chunk in file order, and the runs.
  std::vector<Chunk*> chunks_;
  std::vector<Run> runs_;
  bool settled_ = false;
  bool ordered_ = true;  // for ics: what IcsStartsInOrder says of the rows
  uint64_t rows_ = 0;
  bool may_help_ = false;
  std::unique_ptr<JobThread> helper_;  // a thread started early
};

// The number of processors this process may run on (at least 1).
unsigned AvailableProcessors();
// The threads to walk the files on (the parts of ExportRows): one for each
// processor the process may use, at most 8.
unsigned ExportParts();
// The threads to write `rows` rows on: one for every 32,768 rows, at most
// one for each processor the process may use, and at most 8.
unsigned ExportThreads(uint64_t rows);

// The texts below are written to an Output in blocks by Write*, or given
// whole by Format*.

// RFC 4180: header "id,start,end,seconds,running,tags", start and end in
// local ISO 8601 with their offsets, the end empty while running, running as
// "true" or "false", tags separated by single spaces; CRLF line ends. Bytes
// are written as they are in the data.
void WriteExportCsv(const std::vector<ExportRecord>& records, Output& sink);
std::string FormatExportCsv(const std::vector<ExportRecord>& records);

// A JSON array of {"id", "start", "end", "seconds", "running", "tags"}; end
// null while running, tags an array of strings. Always valid JSON.
void WriteExportJson(const std::vector<ExportRecord>& records, Output& sink);
std::string FormatExportJson(const std::vector<ExportRecord>& records);

// An iCalendar object (RFC 5545): one VEVENT per finished timer, its UID
// made from the timer alone ("20261221T080000Z-" and 16 hexadecimal digits
// of a hash of its start, end and tags, then "@torvex"; a second timer of the
// very same start, end and tags gets "-2" before the "@", and so on), so
// that it does not change with the timers exported beside it; DTSTAMP `now`, DTSTART and DTEND in
// UTC, SUMMARY its tags or
// "(untagged)". Lines are folded at 75 octets without splitting a UTF-8
// sequence and end in CRLF.
void WriteExportIcs(const std::vector<ExportRecord>& records, const Instant& now, Output& sink);
std::string FormatExportIcs(const std::vector<ExportRecord>& records, const Instant& now);

// A timeclock file, as ledger and hledger read one: for each timer an
// "i YYYY/MM/DD HH:MM:SS ACCOUNT  DESCRIPTION" line at its start and an
// "o YYYY/MM/DD HH:MM:SS" line at its end, in local time; a running timer
// has no "o" line. The account is the timer's tags joined by ":" (so
// that a report by account depth rolls up under the first tag), each tag's
// white space and colons made "_", or "untagged" for a timer without
// tags; the description is the tags, separated by spaces (none for a timer
// without tags). An end before the
// start is written as the start. Timers in the order given, line ends LF.
void WriteExportTimeclock(const std::vector<ExportRecord>& records, Output& sink);
std::string FormatExportTimeclock(const std::vector<ExportRecord>& records);
// The account WriteExportTimeclock gives a timer with `tags`.
std::string TimeclockAccount(const TagList& tags);

// Texts made from tags, each made once per tag and kept by its handle: for
// writers that give the same few dozen tags a million times.
class TagTexts {
 public:
  using Make = std::string (*)(std::string_view tag);
  explicit TagTexts(Make make) : make_(make) {}
  const std::string& Of(TagHandle h) {
    const auto k = static_cast<size_t>(h);
    if (k >= known_.size()) {
      known_.resize(k + 1, false);
      text_.resize(k + 1);
    }
    if (!known_[k]) {
      text_[k] = make_(tag_table::View(h));
      known_[k] = true;
    }
    return text_[k];
  }

 private:
  Make make_;
  std::vector<std::string> text_;
  std::vector<bool> known_;
};

// Whether the timer has one of `tags` (true when `tags` is empty).
bool HasAnyTag(const Timer& timer, const std::vector<std::string>& tags);

// Appends `field` as an RFC 4180 field: quoted when it holds a comma, a
// double quote, CR or LF (or begins or ends with a space), quotes doubled.
void AppendCsvField(std::string& out, std::string_view field);

// Appends `text` as a JSON string, quotes included: bytes that are not UTF-8
// become U+FFFD (one for each maximal invalid sequence), control characters
// are escaped.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `text` with every maximal sequence of bytes that is not UTF-8
// replaced by U+FFFD. With `controls`, control characters (C0 but tab, DEL,
// C1) become U+FFFD too.
void AppendValidUtf8(std::string& out, std::string_view text, bool controls = false);

}  // namespace torvex::app
