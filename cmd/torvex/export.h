// Exports: the timers of a period, whole, for spreadsheets (CSV), programs
// (JSON) and calendar programs (iCalendar); and the quoting those formats
// need, shared with the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/timer.h"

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

// The timers of `timers` (a store's list, oldest first) that overlap
// `period`, oldest first; with `only_tags` not empty, only those that have
// one of these tags.
std::vector<ExportRecord> BuildExport(const std::vector<Timer>& timers, const Period& period,
                                      const std::vector<std::string>& only_tags,
                                      const Instant& now);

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
