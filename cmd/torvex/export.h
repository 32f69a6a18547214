// Exports: the timers of a period, whole, for spreadsheets (CSV), programs
// (JSON) and calendar programs (iCalendar); and the quoting those formats
// need, shared with the report.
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

// FormatIso, faster for many instants in a row: "2026-12-21T09:00:00+01:00".
class IsoFormatter {
 public:
  // The longest text written.
  static constexpr size_t kMaxLength = 40;
  // Appends the text of `t` to `out`.
  void Append(std::string& out, const Instant& t);
  // Writes the text of `t` at `p`, which has room for kMaxLength bytes;
  // gives the end of what was written.
  char* Put(char* p, const Instant& t);

 private:
  LocalDays days_;
  int64_t day_begin_ = 0;  // the day whose texts are below
  bool have_day_ = false;
  bool fast_ = false;    // the day has one offset and a plain year
  char date_[11] = {};   // "2026-12-21T"
  char offset_[6] = {};  // "+01:00"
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

// An export written one record at a time, oldest first, in one of the
// formats below: its opening text at once, each record's text as it comes
// (the record's timer is needed during the call only), the closing text and
// the last block at Finish.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  virtual void Row(const ExportRecord& r) = 0;
  virtual void Finish() = 0;
};
// The writer of `format` ("csv", "json", "ics" or "timeclock") to `sink`.
// For "ics", DTSTAMP is `now`, and `starts_in_order` is what
// IcsStartsInOrder says of the records that will be given.
std::unique_ptr<ExportWriter> MakeExportWriter(std::string_view format, Output& sink,
                                               const Instant& now, bool starts_in_order);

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

// An export from a store walked twice (Session::OpenWalk with `keep`):
// while the store is opened, during() finds what must be known before the
// first row; then Write writes the rows as the second walk hands out the
// timers. Nothing is kept per timer. With `rounding`, the seconds are
// rounded.
class ExportWalk {
 public:
  ExportWalk(std::string_view format, const ExportFilter& filter, const Rounding& rounding)
      : format_(format), filter_(filter), rounding_(rounding), during_(*this), again_(*this) {}
  // What to hand to the first walk (null when nothing is needed).
  TimerVisitor* during() { return format_ == "ics" ? &during_ : nullptr; }
  // Writes the export to `sink`, `now` its DTSTAMP, as `walk_again` hands
  // the visitor given to it every timer again.
  template <typename WalkAgain>
  void Write(Output& sink, const Instant& now, WalkAgain&& walk_again) {
    writer_ = MakeExportWriter(format_, sink, now, order_.ordered());
    walk_again(again_);
    writer_->Finish();
    writer_.reset();
  }

 private:
  struct During : TimerVisitor {
    explicit During(ExportWalk& w) : w(w) {}
    void OnTimer(const Timer& t, uint32_t, uint32_t, std::string_view) override;
    ExportWalk& w;
  };
  struct Again : TimerVisitor {
    explicit Again(ExportWalk& w) : w(w) {}
    void OnTimer(const Timer& t, uint32_t, uint32_t, std::string_view) override;
    ExportWalk& w;
  };
  std::string format_;
  const ExportFilter& filter_;
  Rounding rounding_;
  IcsStartsInOrder order_;
  std::unique_ptr<ExportWriter> writer_;
  During during_;
  Again again_;
};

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
