/*
 * Turns the text of other trackers' files into timers and works out what adding them would change,
 * without writing anything itself. ParseImport picks one parser by format; each builds its timers
 * in the order read and stops at the first bad entry, so a failure gives no partial list. Tags
 * from every format go through AddImportedTag. PlanImport then writes the timers out as data lines
 * grouped by month file, and merges each group with the content the caller's read function gives.
 */
#include "import.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "calendar.h"
#include "json_reader.h"
#include "torvex/text.h"

namespace torvex::app {

// Names must match exactly, lower case included; the caller has to handle nullopt for anything
// else.
std::optional<ImportFormat> ImportFormatNamed(std::string_view name) {
  if (name == "watson") return ImportFormat::kWatson;
  if (name == "timeclock") return ImportFormat::kTimeclock;
  if (name == "csv") return ImportFormat::kCsv;
  if (name == "json") return ImportFormat::kJson;
  return std::nullopt;
}

namespace {

// Adds `tag` to `t` in a form that reads back from a data line as itself.
void AddImportedTag(Timer& t, std::string_view tag) {
  std::string clean;
  for (size_t i = 0; i < tag.size();) {
    if (const size_t n = WhiteSpaceAt(tag, i); n != 0) {
      // A run of white space gives a single "_", and none is added after a "_" already there: both
      // "a  b" and "a_ b" become "a_b".
      if (clean.empty() || clean.back() != '_') clean += '_';
      i += n;
    } else {
      clean += tag[i++];
    }
  }
  // Only the quotes at the ends go; those inside the tag stay. A tag that is empty or all quotes
  // has no other character to find and is dropped here.
  const size_t first = clean.find_first_not_of('"');
  if (first == std::string::npos) return;
  clean = clean.substr(first, clean.find_last_not_of('"') - first + 1);
  if (clean.empty() || clean == "#") return;
  t.AddTag(clean);
}

// Instant counts its seconds from another origin than 1970, so the place of 1970 on that scale is
// added.
Instant FromUnix(int64_t seconds) {
  Instant t;
  t.sec = seconds + kUnixEpochSec;
  return t;
}

// Whole seconds since 1970 from a JSON number (a fraction is dropped).
Result<int64_t> UnixSeconds(const JsonValue& v, std::string_view what) {
  if (v.type != JsonValue::Type::kNumber) {
    return Status::Error(std::string(what) + " is not a number");
  }
  // The text is cut, not rounded: "1700000000.9" gives 1700000000.
  const std::string whole = v.text.substr(0, v.text.find_first_of(".eE"));
  // Twelve characters, sign included, always fit std::stoll, which would throw on a number too
  // large. An exponent is refused because cutting "1.7e9" at its point would give 1.
  if (whole.size() > 12 || v.text.find_first_of("eE") != std::string::npos) {
    return Status::Error(std::string(what) + " " + v.text + " is out of range");
  }
  return static_cast<int64_t>(std::stoll(whole));
}

Result<std::vector<Timer>> ParseWatson(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc.ok()) return doc.status();
  if (doc->type != JsonValue::Type::kArray) {
    return Status::Error("a Watson frames file is a JSON array of frames");
  }
  std::vector<Timer> timers;
  for (size_t i = 0; i < doc->items.size(); ++i) {
    const JsonValue& f = doc->items[i];
    const std::string where = "frame " + std::to_string(i + 1);
    // Only start, stop and project are required; a frame that ends before its tags is still taken.
    if (f.type != JsonValue::Type::kArray || f.items.size() < 3) {
      return Status::Error(where + ": expected [start, stop, project, id, tags, updated_at]");
    }
    auto beg = UnixSeconds(f.items[0], where + ": the start");
    if (!beg.ok()) return beg.status();
    auto end = UnixSeconds(f.items[1], where + ": the stop");
    if (!end.ok()) return end.status();
    Timer t;
    t.Beg = FromUnix(*beg);
    t.End = FromUnix(*end);
    // The project is added before the tags, so it comes first. A null project adds nothing, while
    // any other type fails the import.
    if (f.items[2].type == JsonValue::Type::kString) {
      AddImportedTag(t, f.items[2].text);
    } else if (f.items[2].type != JsonValue::Type::kNull) {
      return Status::Error(where + ": the project is not a string");
    }
    if (f.items.size() > 4 && f.items[4].type == JsonValue::Type::kArray) {
      for (const JsonValue& tag : f.items[4].items) {
        if (tag.type != JsonValue::Type::kString) {
          return Status::Error(where + ": a tag is not a string");
        }
        AddImportedTag(t, tag.text);
      }
    }
    timers.push_back(std::move(t));
  }
  return timers;
}

// The length is checked before any character is read, so callers may ask about places past the
// end. On failure `out` keeps its value.
bool TwoDigits(std::string_view s, size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') {
    return false;
  }
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM" / "-HH:MM", as export writes it.
Result<Instant> ParseIso(std::string_view s) {
  int mo = 0, d = 0, h = 0, mi = 0, se = 0, oh = 0, om = 0, y1 = 0, y2 = 0;
  // The length test must come first, since the separators are read by index with no check of their
  // own. Twenty is the 19 characters of date and time plus at least a "Z".
  const bool shape = s.size() >= 20 && TwoDigits(s, 0, y1) && TwoDigits(s, 2, y2) && s[4] == '-' &&
                     TwoDigits(s, 5, mo) && s[7] == '-' && TwoDigits(s, 8, d) && s[10] == 'T' &&
                     TwoDigits(s, 11, h) && s[13] == ':' && TwoDigits(s, 14, mi) && s[16] == ':' &&
                     TwoDigits(s, 17, se);
  // A wrong shape leaves the zone empty and so the sign 0, which lets the one test below refuse
  // both a bad shape and a bad offset.
  std::string_view zone = shape ? s.substr(19) : std::string_view();
  int sign = 0;
  if (zone == "Z") {
    sign = 1;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && TwoDigits(zone, 1, oh) &&
             zone[3] == ':' && TwoDigits(zone, 4, om)) {
    sign = zone[0] == '+' ? 1 : -1;
  }
  const int64_t year = y1 * 100 + y2;
  // The month is checked before DaysInMonth is asked about it, so the order of these tests
  // matters.
  if (sign == 0 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(year, mo) || h > 23 || mi > 59 ||
      se > 59 || om > 59) {
    return Status::Error("\"" + std::string(s) +
                         "\" is not a time as YYYY-MM-DDTHH:MM:SS with an offset (+01:00) or Z");
  }
  Instant t;
  // The offset is taken away to reach UTC: 12:00:00+01:30 is 43200 - 5400 = 37800 seconds into the
  // day, or 10:30 UTC. For a "Z" both offset parts are still 0.
  t.sec =
      DaysFromCivil(year, mo, d) * 86400 + h * 3600 + mi * 60 + se - sign * (oh * 3600 + om * 60);
  return t;
}

// The tags of an export's tag field: separated by spaces.
void AddTagsOfField(Timer& t, std::string_view field) {
  std::vector<std::string_view> words;
  SplitFields(field, words);
  for (std::string_view w : words) AddImportedTag(t, w);
}

// Splits RFC 4180 text into records of fields. Line ends are CRLF or LF.
Result<std::vector<std::vector<std::string>>> CsvRecords(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  // Counts lines of the text for the messages; it differs from the number of records once a quoted
  // field spans lines.
  size_t line = 1;
  size_t i = 0;
  bool any = false;  // the record has begun
  while (i < text.size()) {
    const char c = text[i];
    // A quote opens a quoted field only at the field's start; in a"b it is kept as an ordinary
    // character.
    if (c == '"' && field.empty()) {
      any = true;
      ++i;
      for (;;) {
        if (i >= text.size()) {
          return Status::Error("line " + std::to_string(line) + ": a quoted field is not closed");
        }
        // A doubled quote stands for one quote and the field goes on; a single one closes it.
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (text[i] == '\n') ++line;
        field += text[i++];
      }
      // Only a comma, a line end or the end of the text may follow, and the main loop then handles
      // it. This also means a closed empty field is not opened again by another quote.
      if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        return Status::Error("line " + std::to_string(line) +
                             ": a quoted field goes on after its closing quote");
      }
      continue;
    }
    if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      // Marks that another field is due even if nothing follows: "a," gives two fields, the second
      // one empty.
      any = true;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      // CRLF is taken as one line end, so it does not count as two lines. A CR on its own ends a
      // record too.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      // A blank line gives no record, but a line holding just "" gives one with a single empty
      // field.
      if (any || !field.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
      }
      // A string or vector that was moved from has no promised content, so both are cleared before
      // they are used again.
      field.clear();
      record.clear();
      any = false;
      ++line;
      continue;
    }
    field += c;
    any = true;
    ++i;
  }
  // The last record may lack a line end.
  if (any || !field.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::vector<Timer>> ParseCsv(std::string_view text) {
  auto records = CsvRecords(text);
  if (!records.ok()) return records.status();
  if (records->empty()) return std::vector<Timer>();
  const std::vector<std::string>& header = records->front();
  // Columns are found by name, so their order is free and extra ones do no harm. SIZE_MAX stands
  // for a missing column, and the first of two equal names wins.
  auto column = [&](std::string_view name) -> size_t {
    const auto it = std::find(header.begin(), header.end(), name);
    return it == header.end() ? SIZE_MAX : static_cast<size_t>(it - header.begin());
  };
  const size_t beg = column("start"), end = column("end"), tags = column("tags");
  if (beg == SIZE_MAX || end == SIZE_MAX || tags == SIZE_MAX) {
    return Status::Error(
        "line 1: expected the header torvex export writes, with the columns start, end and tags");
  }
  std::vector<Timer> timers;
  for (size_t r = 1; r < records->size(); ++r) {
    const std::vector<std::string>& rec = (*records)[r];
    // Counts the header as record 1, so the first timer is record 2.
    const std::string where = "record " + std::to_string(r + 1) + ": ";
    // With as many fields as the header, the three column indexes below are within the record.
    if (rec.size() != header.size()) {
      return Status::Error(where + "expected " + std::to_string(header.size()) + " fields, not " +
                           std::to_string(rec.size()));
    }
    Timer t;
    auto b = ParseIso(rec[beg]);
    if (!b.ok()) return Status::Error(where + "the start " + b.status().text());
    t.Beg = *b;
    // An empty end leaves End as a new Timer has it.
    if (!rec[end].empty()) {
      auto e = ParseIso(rec[end]);
      if (!e.ok()) return Status::Error(where + "the end " + e.status().text());
      t.End = *e;
    }
    AddTagsOfField(t, rec[tags]);
    timers.push_back(std::move(t));
  }
  return timers;
}

Result<std::vector<Timer>> ParseExportJson(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc.ok()) return doc.status();
  if (doc->type != JsonValue::Type::kArray) {
    return Status::Error("expected a JSON array of timers, as torvex export writes");
  }
  std::vector<Timer> timers;
  for (size_t i = 0; i < doc->items.size(); ++i) {
    const JsonValue& o = doc->items[i];
    const std::string where = "timer " + std::to_string(i + 1) + " of the array: ";
    const JsonValue* beg = o.Member("start");
    const JsonValue* end = o.Member("end");
    const JsonValue* tags = o.Member("tags");
    if (o.type != JsonValue::Type::kObject || beg == nullptr ||
        beg->type != JsonValue::Type::kString) {
      return Status::Error(where + "expected an object with a start");
    }
    Timer t;
    auto b = ParseIso(beg->text);
    if (!b.ok()) return Status::Error(where + "the start " + b.status().text());
    t.Beg = *b;
    // A missing end is treated like null and leaves the timer running; any other type is an error.
    if (end != nullptr && end->type == JsonValue::Type::kString) {
      auto e = ParseIso(end->text);
      if (!e.ok()) return Status::Error(where + "the end " + e.status().text());
      t.End = *e;
    } else if (end != nullptr && end->type != JsonValue::Type::kNull) {
      return Status::Error(where + "the end is neither a time nor null");
    }
    // Missing tags, or a value that is not an array, give a timer without tags and no error.
    if (tags != nullptr && tags->type == JsonValue::Type::kArray) {
      for (const JsonValue& tag : tags->items) {
        if (tag.type != JsonValue::Type::kString) {
          return Status::Error(where + "a tag is not a string");
        }
        AddImportedTag(t, tag.text);
      }
    }
    timers.push_back(std::move(t));
  }
  return timers;
}

// "YYYY/MM/DD HH:MM[:SS]" (or with "-" in the date) at the start of `s`;
// gives the length read, 0 when it is not there.
size_t TimeclockTime(std::string_view s, Date& date, int& h, int& m, int& sec) {
  int y1 = 0, y2 = 0, mo = 0, d = 0;
  // Both date separators must be the same, so 2024/01-02 is refused. The length is again tested
  // before any index is used.
  if (s.size() < 16 || !TwoDigits(s, 0, y1) || !TwoDigits(s, 2, y2) ||
      (s[4] != '/' && s[4] != '-') || !TwoDigits(s, 5, mo) || s[7] != s[4] || !TwoDigits(s, 8, d) ||
      s[10] != ' ' || !TwoDigits(s, 11, h) || s[13] != ':' || !TwoDigits(s, 14, m)) {
    return 0;
  }
  size_t n = 16;
  sec = 0;
  // Seconds count only as ":" and two digits; otherwise the length stays 16 and what follows is
  // left to the caller.
  if (s.size() >= 19 && s[16] == ':' && TwoDigits(s, 17, sec)) n = 19;
  date = Date{y1 * 100 + y2, mo, d};
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(date.year, mo) || h > 23 || m > 59 ||
      sec > 59) {
    return 0;
  }
  return n;
}

// The tags of an "i" line's account and description.
void TimeclockTags(Timer& t, std::string_view rest) {
  rest = TrimSpace(rest);
  // The account ends at the first tab or double space, so it may hold single spaces: "Work:My
  // client  call Bob" gives the tags Work, My_client, call and Bob. With neither present, the
  // whole text is the account.
  size_t split = std::min(rest.find("  "), rest.find('\t'));
  std::string_view account = rest.substr(0, split);
  std::string_view description = split == std::string_view::npos ? "" : rest.substr(split);
  // The description still begins with its separator here, so in "Work  ; note" the comment is
  // found at once and nothing of it becomes a tag. Trimming before this would hide that " ;".
  if (const size_t c = description.find(" ;"); c != std::string_view::npos) {
    description = description.substr(0, c);
  }
  description = TrimSpace(description);
  if (account == "untagged" && description.empty()) return;
  size_t pos = 0;
  // For "a:b" the rounds take "a" at 0 and "b" at 2, then pos is 4, past the size of 3, and the
  // loop ends. Empty parts, as in "a::b", are dropped by AddImportedTag.
  while (!account.empty() && pos <= account.size()) {
    const size_t colon = std::min(account.find(':', pos), account.size());
    AddImportedTag(t, account.substr(pos, colon - pos));
    pos = colon + 1;
  }
  AddTagsOfField(t, description);
}

Result<std::vector<Timer>> ParseTimeclock(std::string_view text) {
  std::vector<Timer> timers;
  // True while the last timer in the list has no end yet, so timers.back() is used only when this
  // is set.
  bool open = false;
  size_t number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string where = "line " + std::to_string(number) + ": ";
    // The test for a blank line comes first and keeps line[0] from being read on an empty line.
    if (TrimSpace(line).empty() || line[0] == ';' || line[0] == '#' || line[0] == '*') continue;
    const char kind = line[0];
    if ((kind != 'i' && kind != 'I' && kind != 'o' && kind != 'O') || line.size() < 2 ||
        line[1] != ' ') {
      return Status::Error(where + "expected an i or an o line: \"" + std::string(line) + "\"");
    }
    Date date;
    int h = 0, m = 0, s = 0;
    const size_t n = TimeclockTime(line.substr(2), date, h, m, s);
    if (n == 0) {
      return Status::Error(where + "expected a date and time as YYYY/MM/DD HH:MM[:SS] after \"" +
                           std::string(1, kind) + " \"");
    }
    auto at = FromLocal(date, h, m, s);
    if (!at.ok()) return Status::Error(where + at.status().text());
    const bool in = kind == 'i' || kind == 'I';
    if (!in && !open) return Status::Error(where + "an o line without an i line before it");
    // Either kind of line closes the running timer: i 09:00, i 10:00, o 11:00 gives 09:00-10:00
    // and 10:00-11:00. An equal time is allowed and gives a timer of no length.
    if (open) {
      if (at->sec < timers.back().Beg.sec) {
        return Status::Error(where + "a time before that of the i line before it");
      }
      timers.back().End = *at;
      open = false;
    }
    if (in) {
      Timer t;
      t.Beg = *at;
      // Skips the letter, the space and the n characters of the time; the rest holds account and
      // description. On an o line that rest is not read.
      TimeclockTags(t, line.substr(2 + n));
      timers.push_back(std::move(t));
      open = true;
    }
  }
  return timers;
}

}  // namespace

Result<std::vector<Timer>> ParseImport(ImportFormat format, std::string_view text) {
  switch (format) {
    case ImportFormat::kWatson:
      return ParseWatson(text);
    case ImportFormat::kTimeclock:
      return ParseTimeclock(text);
    case ImportFormat::kCsv:
      return ParseCsv(text);
    case ImportFormat::kJson:
      return ParseExportJson(text);
  }
  // Reached only by a value that is none of the enumerators.
  return Status::Error("unknown format");
}

Result<std::vector<ImportFile>> PlanImport(
    const std::vector<Timer>& timers,
    const std::function<Result<std::optional<std::string>>(const std::string&)>& read) {
  // The map's order by name is what puts the plan in name order.
  std::map<std::string, std::string> incoming;  // month file -> lines
  for (const Timer& t : timers) {
    // A timer without a start belongs to no month and is left out silently.
    if (t.Beg.IsZero()) continue;
    const Date d = LocalDate(t.Beg);
    char name[32];
    (void)std::snprintf(name, sizeof name, "%04d-%02d.data", static_cast<int>(d.year % 10000),
                        d.month);
    // The first timer of a month creates its empty text; later ones add their lines in the order
    // given.
    std::string& text = incoming[name];
    t.AppendTo(text);
    text += '\n';
  }
  std::vector<ImportFile> plan;
  for (const auto& [name, lines] : incoming) {
    auto existing = read(name);
    // One file that cannot be read ends the whole plan, so the caller never gets part of it.
    if (!existing.ok()) return existing.status();
    ImportFile f;
    f.name = name;
    f.exists = existing->has_value();
    // For a file that is not there, `before` stays empty and the merge below runs against empty
    // content.
    if (f.exists) f.before = **existing;
    auto merged =
        MergeMonthFiles(std::nullopt, MergeSide{f.before, name}, MergeSide{lines, "the import"});
    if (!merged.ok()) return merged.status();
    // The changes are taken from the merged text, not from the imported lines, so they show what
    // the file itself would gain or lose.
    auto changes = CompareMonthFiles(MergeSide{f.before, name}, MergeSide{merged->text, name});
    if (!changes.ok()) return changes.status();
    // A file is left out only when no timer changes and the merge made no decision to report.
    if (changes->empty() && merged->decisions.empty()) continue;
    f.after = std::move(merged->text);
    f.changes = std::move(*changes);
    f.decisions = std::move(merged->decisions);
    plan.push_back(std::move(f));
  }
  return plan;
}

}  // namespace torvex::app
