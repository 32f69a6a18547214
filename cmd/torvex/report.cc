#include "report.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "block_writer.h"
#include "export.h"
#include "tool_output.h"

namespace torvex::app {

std::string_view ReportKeyName(ReportKey key) {
  switch (key) {
    case ReportKey::kDay:
      return "day";
    case ReportKey::kWeek:
      return "week";
    case ReportKey::kMonth:
      return "month";
    case ReportKey::kTag:
      return "tag";
  }
  return "";
}

Result<std::vector<ReportKey>> ParseReportKeys(std::string_view text) {
  std::vector<ReportKey> keys;
  size_t pos = 0;
  while (true) {
    const size_t comma = text.find(',', pos);
    const std::string_view word =
        text.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    ReportKey key{};
    if (word == "day") {
      key = ReportKey::kDay;
    } else if (word == "week") {
      key = ReportKey::kWeek;
    } else if (word == "month") {
      key = ReportKey::kMonth;
    } else if (word == "tag") {
      key = ReportKey::kTag;
    } else {
      return Status::Error("--by takes a comma-separated list of day, week, month and tag, not \"" +
                           std::string(word) + "\"");
    }
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return Status::Error("--by names " + std::string(word) + " twice");
    }
    keys.push_back(key);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return keys;
}

std::vector<ReportKey> DefaultReportKeys(Period::Span span) {
  switch (span) {
    case Period::Span::kDay:
    case Period::Span::kWeek:
      return {ReportKey::kDay, ReportKey::kTag};
    case Period::Span::kMonth:
      return {ReportKey::kWeek, ReportKey::kTag};
    case Period::Span::kLonger:
      break;
  }
  return {ReportKey::kMonth, ReportKey::kTag};
}

std::vector<ReportKey> DefaultReportKeys(const Period& period) {
  Period::Span span = period.span;
  if (!period.all && span == Period::Span::kLonger) {
    // Local days, however long a day of a daylight-saving change is.
    const int64_t days = (period.to.sec - period.from.sec + 43200) / 86400;
    if (days <= 7) {
      span = Period::Span::kWeek;
    } else if (days <= 31) {
      span = Period::Span::kMonth;
    }
  }
  return DefaultReportKeys(span);
}

namespace {

constexpr size_t kMaxKeys = 4;
// The values of the date keys of a group, in the order of the keys.
using DateValues = std::array<int64_t, kMaxKeys - 1>;

struct DateValuesHash {
  size_t operator()(const DateValues& k) const {
    uint64_t h = 0;
    for (const int64_t v : k) h = (h ^ static_cast<uint64_t>(v)) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// The value of a date key for local day `day`.
int64_t DateValue(ReportKey key, const LocalDays::Day& day) {
  switch (key) {
    case ReportKey::kDay:
      return day.days;
    case ReportKey::kWeek:
      return day.days - (Weekday(day.date) - 1);
    case ReportKey::kMonth:
      return DaysFromCivil(day.date.year, day.date.month, 1);
    case ReportKey::kTag:
      break;
  }
  return 0;
}

Date DateOfDays(int64_t days) {
  const CivilTime c = CivilFromSeconds(days * 86400);
  return Date{c.year, c.month, c.day};
}

// Sums time into groups. Timers come mostly in order, so consecutive pieces
// nearly always fall in the bucket of the same dates; within it, the few
// tags of a day or month are searched in a short list.
class Builder {
 public:
  Builder(const std::vector<ReportKey>& keys, Report* report) : keys_(keys), report_(report) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == ReportKey::kTag) {
        tag_pos_ = static_cast<int>(i);
      } else {
        date_keys_.push_back(keys[i]);
      }
    }
  }

  // Counts [from, to) of `timer`.
  void Add(const Timer& timer, int64_t from, int64_t to) {
    tag_values_.clear();
    if (tag_pos_ >= 0) {
      for (size_t i = 0; i < timer.Tags.size(); ++i)
        tag_values_.push_back(TagValue(timer.Tags.handle(i)));
      if (tag_values_.empty()) tag_values_.push_back(kUntagged);
    }
    if (date_keys_.empty()) {
      // One group for all.
      if (bucket_ < 0) bucket_ = Bucket(DateValues{});
      Count(bucket_, to - from);
      return;
    }
    while (from < to) {
      const LocalDays::Day& day = days_.At(from);
      const int64_t end = std::min(to, day.end);
      if (day.begin != bucket_day_ || bucket_ < 0) {
        // A new day falls mostly in the group of the day before (a week's,
        // a month's): looked up only when its values differ.
        DateValues v{};
        for (size_t i = 0; i < date_keys_.size(); ++i) v[i] = DateValue(date_keys_[i], day);
        if (bucket_ < 0 || v != bucket_values_) {
          bucket_ = Bucket(v);
          bucket_values_ = v;
        }
        bucket_day_ = day.begin;
      }
      Count(bucket_, end - from);
      from = end;
    }
  }

  // Adds what `other`, over keys of the same kinds, has summed.
  void Merge(const Builder& other);

  void Finish();

 private:
  // The first tags met (and untagged) are found through `where` without a
  // search: the place in `tags` of value v is where[v + 1] - 1. The others,
  // of a directory of many distinct tags, through `far`.
  static constexpr int64_t kDirect = 63;
  struct Group {
    DateValues dates{};
    int64_t seconds = 0;                            // each timer once
    std::vector<std::pair<int64_t, int64_t>> tags;  // tag value, seconds
    std::vector<uint32_t> where;
    std::unordered_map<int64_t, uint32_t> far;  // tag value, place in `tags`
  };

  // The report's number of tag `h`: tags are numbered in the order met.
  int64_t TagValue(TagHandle h) {
    const auto i = static_cast<size_t>(h);
    if (i >= tag_value_.size()) tag_value_.resize(std::max(i + 1, 2 * tag_value_.size()), -1);
    int64_t& v = tag_value_[i];
    if (v < 0) {
      v = static_cast<int64_t>(report_->tags.size());
      report_->tags.emplace_back(tag_table::View(h));
      handles_.push_back(h);
    }
    return v;
  }

  int64_t Bucket(const DateValues& v) {
    auto [it, added] = bucket_index_.try_emplace(v, static_cast<int64_t>(groups_.size()));
    if (added) groups_.push_back(Group{v, 0, {}, {}, {}});
    return it->second;
  }

  void Count(int64_t bucket, int64_t seconds) {
    if (seconds <= 0) return;
    report_->total_seconds += seconds;
    Group& g = groups_[static_cast<size_t>(bucket)];
    g.seconds += seconds;
    for (const int64_t tag : tag_values_) CountTag(g, tag, seconds);
  }

  static void CountTag(Group& g, int64_t tag, int64_t seconds) {
    if (tag < kDirect) {
      const auto slot = static_cast<size_t>(tag + 1);
      if (slot >= g.where.size()) g.where.resize(slot + 1, 0);
      if (g.where[slot] == 0) {
        g.tags.emplace_back(tag, seconds);
        g.where[slot] = static_cast<uint32_t>(g.tags.size());
      } else {
        g.tags[g.where[slot] - 1].second += seconds;
      }
      return;
    }
    // Searching `tags` instead would take time that grows with the square
    // of the number of distinct tags in a group.
    const auto [it, added] = g.far.try_emplace(tag, static_cast<uint32_t>(g.tags.size()));
    if (added) {
      g.tags.emplace_back(tag, seconds);
    } else {
      g.tags[it->second].second += seconds;
    }
  }

  const std::vector<ReportKey>& keys_;
  Report* report_;
  int tag_pos_ = -1;
  std::vector<ReportKey> date_keys_;
  LocalDays days_;
  int64_t bucket_ = -1;  // the group of the day that begins at bucket_day_
  int64_t bucket_day_ = 0;
  DateValues bucket_values_{};  // the dates of group bucket_
  std::vector<int64_t> tag_values_;
  // By tag handle: the tag's number in the report, or -1 before it is met.
  std::vector<int64_t> tag_value_;
  std::vector<TagHandle> handles_;  // by tag number
  std::unordered_map<DateValues, int64_t, DateValuesHash> bucket_index_;
  std::vector<Group> groups_;
};

// Rows in order of their values; tags compare as unsigned, so that
// kUntagged comes after every tag.
bool RowLess(const ReportRow& a, const ReportRow& b, int tag_pos) {
  for (size_t i = 0; i < kMaxKeys; ++i) {
    if (a.values[i] == b.values[i]) continue;
    if (static_cast<int>(i) == tag_pos) {
      return static_cast<uint64_t>(a.values[i]) < static_cast<uint64_t>(b.values[i]);
    }
    return a.values[i] < b.values[i];
  }
  return false;
}

void Builder::Merge(const Builder& other) {
  // Sums are the same whichever timers were added first: the groups, the
  // tags and the rows are put in order by Finish.
  report_->total_seconds += other.report_->total_seconds;
  for (const Group& theirs : other.groups_) {
    const auto bucket = static_cast<size_t>(Bucket(theirs.dates));
    Group& g = groups_[bucket];
    g.seconds += theirs.seconds;
    for (const auto& [tag, seconds] : theirs.tags) {
      const int64_t value =
          tag == kUntagged ? kUntagged : TagValue(other.handles_[static_cast<size_t>(tag)]);
      CountTag(g, value, seconds);
    }
  }
}

void Builder::Finish() {
  // Number the tags in byte order, so that tag values sort as their names.
  std::vector<int64_t> rank(report_->tags.size());
  // The tag values below kDirect, in byte order of their tags.
  std::vector<size_t> direct_order;
  {
    std::vector<size_t> order(report_->tags.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return report_->tags[a] < report_->tags[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      rank[order[i]] = static_cast<int64_t>(i);
      sorted.push_back(std::move(report_->tags[order[i]]));
      if (order[i] < static_cast<size_t>(kDirect)) direct_order.push_back(order[i]);
    }
    report_->tags = std::move(sorted);
  }
  const auto ranked = [&](int64_t tag) {
    return tag == kUntagged ? tag : rank[static_cast<size_t>(tag)];
  };

  std::vector<ReportRow>& rows = report_->rows;
  // With the tag last (or no tag), the rows are the groups in order of their
  // dates, each with its tags in order: no sort of all the rows.
  const bool tag_last = tag_pos_ < 0 || static_cast<size_t>(tag_pos_) + 1 == keys_.size();
  if (tag_last) {
    std::sort(groups_.begin(), groups_.end(),
              [](const Group& a, const Group& b) { return a.dates < b.dates; });
    for (Group& g : groups_) {
      if (g.far.empty()) continue;  // its tags are taken in order below
      for (auto& p : g.tags) p.first = ranked(p.first);
      std::sort(g.tags.begin(), g.tags.end(), [](const auto& a, const auto& b) {
        return static_cast<uint64_t>(a.first) < static_cast<uint64_t>(b.first);
      });
    }
  }
  {
    size_t count = 0;
    for (const Group& g : groups_) count += tag_pos_ < 0 ? 1 : g.tags.size();
    rows.reserve(count);
  }
  for (const Group& g : groups_) {
    ReportRow row;
    size_t d = 0;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (static_cast<int>(i) != tag_pos_) row.values[i] = g.dates[d++];
    }
    if (tag_pos_ < 0) {
      row.seconds = g.seconds;
      rows.push_back(row);
      continue;
    }
    if (tag_last && g.far.empty()) {
      // Every tag of the group is found through `where`: in byte order by
      // direct_order, untagged last, with no sort.
      const auto put = [&](size_t slot, int64_t value) {
        if (slot >= g.where.size() || g.where[slot] == 0) return;
        row.values[static_cast<size_t>(tag_pos_)] = value;
        row.seconds = g.tags[g.where[slot] - 1].second;
        rows.push_back(row);
      };
      for (const size_t v : direct_order) put(v + 1, rank[v]);
      put(0, kUntagged);
      continue;
    }
    for (const auto& [tag, seconds] : g.tags) {
      row.values[static_cast<size_t>(tag_pos_)] = tag_last ? tag : ranked(tag);
      row.seconds = seconds;
      rows.push_back(row);
    }
  }
  if (!tag_last) {
    std::sort(rows.begin(), rows.end(),
              [&](const ReportRow& a, const ReportRow& b) { return RowLess(a, b, tag_pos_); });
  }

  if (keys_.size() < 2) return;
  // The first key's subtotals: a date's counts each timer once; a tag's is
  // the sum of its rows.
  std::vector<ReportRow>& subtotals = report_->subtotals;
  if (tag_pos_ == 0) {
    for (const ReportRow& row : rows) {
      if (subtotals.empty() || subtotals.back().values[0] != row.values[0]) {
        ReportRow s;
        s.values[0] = row.values[0];
        subtotals.push_back(s);
      }
      subtotals.back().seconds += row.seconds;
    }
    return;
  }
  std::unordered_map<int64_t, int64_t> by_first;
  for (const Group& g : groups_) by_first[g.dates[0]] += g.seconds;
  for (const auto& [value, seconds] : by_first) {
    ReportRow s;
    s.values[0] = value;
    s.seconds = seconds;
    subtotals.push_back(s);
  }
  std::sort(subtotals.begin(), subtotals.end(),
            [](const ReportRow& a, const ReportRow& b) { return a.values[0] < b.values[0]; });
}

}  // namespace

struct ReportSums::Sums {
  Sums(const Period& p, const std::vector<ReportKey>& keys, const std::vector<std::string>& only,
       const Instant& n, const Rounding& r)
      : period(p), only_tags(only), now(n), rounding(r), builder(KeysOf(keys, report), &report) {}

  // The keys asked for, made a report's: the tag when none, at most four.
  static const std::vector<ReportKey>& KeysOf(const std::vector<ReportKey>& keys, Report& report) {
    report.keys = keys;
    if (report.keys.empty()) report.keys = {ReportKey::kTag};
    if (report.keys.size() > kMaxKeys) report.keys.resize(kMaxKeys);
    return report.keys;
  }

  const Period period;
  const std::vector<std::string> only_tags;
  const Instant& now;
  const Rounding rounding;
  Report report;  // before the builder, which holds its keys
  Builder builder;
};

ReportSums::ReportSums(const Period& period, const std::vector<ReportKey>& keys,
                       const std::vector<std::string>& only_tags, const Instant& now,
                       const Rounding& rounding)
    : sums_(std::make_unique<Sums>(period, keys, only_tags, now, rounding)) {}

ReportSums::~ReportSums() = default;

void ReportSums::Add(const Timer& t, int64_t number) {
  const Period& period = sums_->period;
  const Rounding& rounding = sums_->rounding;
  const Instant& now = sums_->now;
  if (t.Beg.IsZero()) return;
  const bool running = t.End.IsZero();
  if (!OverlapsPeriod(period, t.Beg, running ? now : t.End)) return;
  int64_t from = t.Beg.sec;
  int64_t to = running ? now.sec : t.End.sec;
  if (!period.all) {
    from = std::max(from, period.from.sec);
    to = std::min(to, period.to.sec);
  }
  if (!HasAnyTag(t, sums_->only_tags)) return;
  if (to <= from) return;
  if (running) sums_->report.running_ids.push_back(number);
  if (rounding.on()) {
    const int64_t rounded = RoundSeconds(to - from, rounding);
    if (rounded == 0) return;
    to = from + rounded;
    if (!period.all && to > period.to.sec) {
      to = period.to.sec;
      from = std::max(period.from.sec, to - rounded);
    }
  }
  sums_->builder.Add(t, from, to);
}

void ReportSums::Merge(const ReportSums& other) {
  sums_->builder.Merge(other.sums_->builder);
  std::vector<int64_t>& running = sums_->report.running_ids;
  const std::vector<int64_t>& theirs = other.sums_->report.running_ids;
  running.insert(running.end(), theirs.begin(), theirs.end());
}

Report ReportSums::Finish() {
  sums_->builder.Finish();
  return std::move(sums_->report);
}

Report BuildReport(const std::vector<Timer>& timers, const Period& period,
                   const std::vector<ReportKey>& keys, const std::vector<std::string>& only_tags,
                   const Instant& now, const Rounding& rounding) {
  ReportSums sums(period, keys, only_tags, now, rounding);
  for (const Timer& t : timers) sums.Add(t, t.Id);
  return sums.Finish();
}

std::string RunningText(const Report& report) {
  const std::vector<int64_t>& ids = report.running_ids;
  if (ids.empty()) return "";
  if (ids.size() == 1) return "Timer " + std::to_string(ids[0]) + " is running; counted up to now.";
  return "Timers " + JoinNumbers(ids) + " are running; counted up to now.";
}

std::string ReportValueText(const Report& report, ReportKey key, int64_t value) {
  switch (key) {
    case ReportKey::kDay:
      return DateText(DateOfDays(value));
    case ReportKey::kWeek:
      return IsoWeekLabel(DateOfDays(value));
    case ReportKey::kMonth: {
      std::string text = DateText(DateOfDays(value));  // "2026-12-01"
      text.resize(text.size() - 3);
      return text;
    }
    case ReportKey::kTag:
      if (value == kUntagged) return "(untagged)";
      return report.tags[static_cast<size_t>(value)];
  }
  return "";
}

int64_t BarEighths(int64_t seconds, int64_t largest, int width) {
  // By whole numbers for any time short of thousands of years: the error of
  // long double arithmetic is far below the distance of any such quotient
  // from the next half, so both give the same.
  if (largest < (int64_t{1} << 40) && width >= 0 && width < (1 << 16)) {
    return (16 * seconds * width + largest) / (2 * largest);
  }
  return static_cast<int64_t>(
      static_cast<long double>(seconds) * width * 8 / static_cast<long double>(largest) + 0.5L);
}

namespace {

// A label as shown in the table: escaped, with its display width.
struct Cell {
  std::string text;
  int width = 0;
};

// `raw` made safe for a terminal (see EscapeText); outside UTF-8 also every
// byte that is not ASCII is written as \xHH. With `max_width` >= 0 the text
// is cut to that many columns, its end marked.
Cell MakeCell(std::string_view raw, bool utf8, int max_width = -1) {
  Cell cell;
  const std::string escaped = EscapeText(raw);
  if (utf8) {
    cell.text = max_width >= 0 ? TruncateToWidth(escaped, static_cast<size_t>(max_width)) : escaped;
    cell.width = static_cast<int>(DisplayWidth(cell.text));
    return cell;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : escaped) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      cell.text += c;
    } else {
      cell.text += "\\x";
      cell.text += kHex[b >> 4];
      cell.text += kHex[b & 0xF];
    }
  }
  if (max_width >= 0 && cell.text.size() > static_cast<size_t>(max_width)) {
    cell.text.resize(static_cast<size_t>(std::max(0, max_width - 3)));
    cell.text += "...";
  }
  cell.width = static_cast<int>(cell.text.size());
  return cell;
}

void AppendPadded(std::string& out, std::string_view text, int text_width, int width, bool right) {
  const int pad = std::max(0, width - text_width);
  if (right) out.append(static_cast<size_t>(pad), ' ');
  out += text;
  if (!right) out.append(static_cast<size_t>(pad), ' ');
}

void AppendPadded(std::string& out, const Cell& cell, int width, bool right) {
  AppendPadded(out, cell.text, cell.width, width, right);
}

// `n` spaces written at `p`, which has room for max(n, 16); gives the end.
// A table's pads are short: sixteen are written in one store.
inline char* PutSpaces(char* p, size_t n) {
  if (n <= 16) {
    constexpr uint64_t kEightSpaces = 0x2020202020202020ULL;
    std::memcpy(p, &kEightSpaces, 8);
    std::memcpy(p + 8, &kEightSpaces, 8);
  } else {
    std::memset(p, ' ', n);
  }
  return p + n;
}

// AppendPadded written at `p`, which has room for text.size() + width + 16
// bytes; gives the end.
char* PutPadded(char* p, std::string_view text, int text_width, int width, bool right) {
  const auto pad = static_cast<size_t>(std::max(0, width - text_width));
  if (right) p = PutSpaces(p, pad);
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  if (!right) p = PutSpaces(p, pad);
  return p;
}

// Writes `v` >= 0 in decimal at `p`; gives the end.
char* PutDecimal(char* p, uint64_t v) {
  char buf[20];
  char* q = buf + sizeof buf;
  do {
    *--q = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  const auto n = static_cast<size_t>(buf + sizeof buf - q);
  std::memcpy(p, q, n);
  return p + n;
}

// FormatDuration(seconds) written at `p` (room for 24 bytes); gives the end.
char* PutDuration(char* p, int64_t seconds) {
  auto u = static_cast<uint64_t>(seconds);
  if (seconds < 0) {
    *p++ = '-';
    u = ~u + 1;
  }
  const uint64_t minutes = u / 60;
  p = PutDecimal(p, minutes / 60);
  *p++ = ':';
  *p++ = static_cast<char>('0' + minutes % 60 / 10);
  *p++ = static_cast<char>('0' + minutes % 60 % 10);
  return p;
}

std::string ShareText(int64_t seconds, int64_t total) {
  if (total <= 0) return "0.0%";
  const int64_t tenths = (seconds * 1000 + total / 2) / total;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// ShareText(seconds, total) written at `p` (room for 48 bytes); gives the end.
char* PutShare(char* p, int64_t seconds, int64_t total) {
  const int64_t tenths = total <= 0 ? 0 : (seconds * 1000 + total / 2) / total;
  if (tenths < 0) {
    const std::string text = ShareText(seconds, total);
    return std::copy_n(text.data(), text.size(), p);
  }
  p = PutDecimal(p, static_cast<uint64_t>(tenths / 10));
  *p++ = '.';
  *p++ = static_cast<char>('0' + tenths % 10);
  *p++ = '%';
  return p;
}

// Writes a bar of `eighths` eighths of a cell at `p`, which has room for
// max(full.size(), eighths / 8 + 1) + 3 bytes; gives the end. `full` holds at
// least as many full blocks (U+2588) as the bar has.
char* PutBar(char* p, int64_t eighths, bool utf8, std::string_view full) {
  if (!utf8) {
    const auto n = static_cast<size_t>((eighths + 4) / 8);
    std::memset(p, '#', n);
    return p + n;
  }
  const size_t n = std::min(full.size(), static_cast<size_t>(eighths / 8) * 3);
  std::memcpy(p, full.data(), n);
  p += n;
  if (eighths % 8 != 0) {
    // U+2588 minus (8 - eighths % 8): U+258F (one eighth) to U+2589 (seven).
    *p++ = '\xE2';
    *p++ = '\x96';
    *p++ = static_cast<char>(0x88 + (8 - eighths % 8));
  }
  return p;
}

std::string_view Plural(ReportKey key) {
  switch (key) {
    case ReportKey::kDay:
      return "all days";
    case ReportKey::kWeek:
      return "all weeks";
    case ReportKey::kMonth:
      return "all months";
    case ReportKey::kTag:
      return "all tags";
  }
  return "";
}

// A line of the table: a row, a subtotal or the total.
struct Line {
  enum class Kind { kRow, kSubtotal, kTotal } kind = Kind::kRow;
  const ReportRow* row = nullptr;  // the row or subtotal
  bool first_of_group = true;      // a row that shows the first key's value
  int64_t seconds = 0;
};

// The texts of the table's labels. Dates are plain ASCII; a tag is escaped
// and measured once, however many rows show it.
class Labels {
 public:
  Labels(const Report& report, bool utf8)
      : report_(report), utf8_(utf8), tags_(report.tags.size() + 1) {}

  // The label of `key` with `value`, cut to `max_width` when >= 0; valid
  // until the next call.
  const Cell& Get(ReportKey key, int64_t value, int max_width = -1) {
    if (key != ReportKey::kTag) {
      // Dates are ASCII and never cut; rows of one date come together.
      if (!have_date_ || date_key_ != key || date_value_ != value) {
        date_.text = ReportValueText(report_, key, value);
        date_.width = static_cast<int>(date_.text.size());
        have_date_ = true;
        date_key_ = key;
        date_value_ = value;
      }
      return date_;
    }
    const size_t slot = value == kUntagged ? 0 : static_cast<size_t>(value) + 1;
    TagCell& t = tags_[slot];
    if (!t.made) {
      t.whole = MakeCell(ReportValueText(report_, key, value), utf8_);
      t.made = true;
    }
    if (max_width < 0 || t.whole.width <= max_width) return t.whole;
    if (t.cut_to != max_width) {
      t.cut = MakeCell(ReportValueText(report_, key, value), utf8_, max_width);
      t.cut_to = max_width;
    }
    return t.cut;
  }

 private:
  struct TagCell {
    bool made = false;
    Cell whole;
    int cut_to = -1;
    Cell cut;
  };
  const Report& report_;
  bool utf8_;
  std::vector<TagCell> tags_;  // [0] is "(untagged)"
  Cell date_;
  bool have_date_ = false;
  ReportKey date_key_ = ReportKey::kDay;
  int64_t date_value_ = 0;
};

// Calls f(line) for each line of the table in order: each row, a subtotal
// after the rows of each value of the first key when there is more than
// one key, the total.
template <class F>
void ForEachLine(const Report& report, F&& f) {
  const bool groups = report.keys.size() > 1;
  size_t sub = 0;
  for (size_t r = 0; r < report.rows.size(); ++r) {
    const ReportRow& row = report.rows[r];
    const bool first = r == 0 || report.rows[r - 1].values[0] != row.values[0];
    f(Line{Line::Kind::kRow, &row, first, row.seconds});
    const bool last = r + 1 == report.rows.size() || report.rows[r + 1].values[0] != row.values[0];
    if (groups && last && sub < report.subtotals.size()) {
      const ReportRow& s = report.subtotals[sub++];
      f(Line{Line::Kind::kSubtotal, &s, false, s.seconds});
    }
  }
  f(Line{Line::Kind::kTotal, nullptr, false, report.total_seconds});
}

// The labels of the lines in the key columns: a row's values (the first
// key's only on the first row of its group), "all tags" and the like for a
// subtotal, "total".
class LineLabels {
 public:
  LineLabels(const Report& report, bool utf8)
      : report_(report),
        labels_(report, utf8),
        groups_(report.keys.size() > 1),
        subtotal_(MakeSubtotal(report)) {}

  // The label of `l` in key column `k`, cut to `max_width` when >= 0;
  // valid until the next call.
  const Cell& Get(const Line& l, size_t k, int max_width) {
    switch (l.kind) {
      case Line::Kind::kRow:
        if (k == 0 && groups_ && !l.first_of_group) return none_;
        return labels_.Get(report_.keys[k], l.row->values[k], max_width);
      case Line::Kind::kSubtotal:
        return k == 1 ? subtotal_ : none_;
      case Line::Kind::kTotal:
        return k == 0 ? total_ : none_;
    }
    return none_;
  }

 private:
  static Cell MakeSubtotal(const Report& report) {
    const std::string_view all = report.keys.size() > 1 ? Plural(report.keys[1]) : "";
    return Cell{std::string(all), static_cast<int>(all.size())};
  }
  const Report& report_;
  Labels labels_;
  bool groups_;
  Cell subtotal_;
  const Cell none_;
  const Cell total_{"total", 5};
};

// The widths of the table's columns.
struct TableLayout {
  std::vector<int> key_width;  // one per key
  int time_width = 0;
  int bar_width = 0;
  static constexpr int kShareWidth = 6;  // "100.0%"
};

// Column widths for a table `width` columns wide: natural, then the widest
// key columns shortened until a bar of some length fits.
TableLayout LayOut(const Report& report, LineLabels& labels, int width) {
  const size_t nk = report.keys.size();
  TableLayout t;
  t.key_width.assign(nk, 0);
  for (size_t k = 0; k < nk; ++k)
    t.key_width[k] = static_cast<int>(ReportKeyName(report.keys[k]).size());
  int64_t longest = 0;
  ForEachLine(report, [&](const Line& l) {
    longest = std::max(longest, l.seconds);
    for (size_t k = 0; k < nk; ++k)
      t.key_width[k] = std::max(t.key_width[k], labels.Get(l, k, -1).width);
  });
  t.time_width = std::max(4, static_cast<int>(FormatDuration(longest).size()));  // "time"
  constexpr int kMinBar = 20;
  constexpr int kMinKey = 10;  // a date
  const auto used = [&] {
    int sum = 0;
    for (const int w : t.key_width) sum += w + 2;
    return sum + t.time_width + 2 + TableLayout::kShareWidth;
  };
  while (used() + 2 + kMinBar > width) {
    auto widest = std::max_element(t.key_width.begin(), t.key_width.end());
    if (*widest <= kMinKey) break;
    --*widest;
  }
  // Only durations of years of hours could leave less than kMinBar.
  t.bar_width = std::max(1, width - used() - 2);
  return t;
}

std::string TableHeader(const Report& report, const TableLayout& t) {
  std::string head;
  for (size_t k = 0; k < report.keys.size(); ++k) {
    const std::string_view name = ReportKeyName(report.keys[k]);
    AppendPadded(head, Cell{std::string(name), static_cast<int>(name.size())}, t.key_width[k],
                 false);
    head += "  ";
  }
  AppendPadded(head, Cell{"time", 4}, t.time_width, true);
  head += "  ";
  AppendPadded(head, Cell{"share", 5}, TableLayout::kShareWidth, true);
  head += '\n';
  return head;
}

// What a line holds after its labels: its time, its share of the total and,
// for a row, its bar against the largest row; written at `p`, which has
// room for it; gives the end.
char* PutTimeShareAndBar(char* p, const Line& l, const Report& report, const TableLayout& t,
                         int64_t largest, bool utf8, std::string_view full_blocks) {
  char time[24];
  const auto time_size = static_cast<size_t>(PutDuration(time, l.seconds) - time);
  p = PutPadded(p, std::string_view(time, time_size), static_cast<int>(time_size), t.time_width,
                true);
  *p++ = ' ';
  *p++ = ' ';
  char share[48];
  const auto share_size =
      static_cast<size_t>(PutShare(share, l.seconds, report.total_seconds) - share);
  p = PutPadded(p, std::string_view(share, share_size), static_cast<int>(share_size),
                TableLayout::kShareWidth, true);
  if (l.kind == Line::Kind::kRow && largest > 0 && l.seconds > 0) {
    const int64_t eighths = BarEighths(l.seconds, largest, t.bar_width);
    *p++ = ' ';
    *p++ = ' ';
    p = PutBar(p, std::max<int64_t>(eighths, utf8 ? 1 : 4), utf8, full_blocks);
  }
  return p;
}

}  // namespace

void WriteReportTable(const Report& report, const TableStyle& style, Output& sink) {
  int64_t largest = 0;
  for (const ReportRow& row : report.rows) largest = std::max(largest, row.seconds);
  LineLabels labels(report, style.utf8);
  const TableLayout t = LayOut(report, labels, std::max(80, style.width));
  std::string full_blocks;
  for (int i = 0; style.utf8 && i <= t.bar_width; ++i) full_blocks += "\xE2\x96\x88";

  RawBlockWriter w(sink);
  w.Append(TableHeader(report, t));
  // Room for all of a line after its labels.
  const size_t rest_room =
      static_cast<size_t>(t.time_width) + 24 + 16 + 2 + TableLayout::kShareWidth + 48 + 16 + 2 +
      std::max(full_blocks.size(), static_cast<size_t>(t.bar_width) + 2) + 3 + 1;
  ForEachLine(report, [&](const Line& l) {
    for (size_t k = 0; k < report.keys.size(); ++k) {
      // A label is valid until the next one is asked for: written at once.
      const Cell& cell = labels.Get(l, k, t.key_width[k]);
      char* p = w.Room(cell.text.size() + static_cast<size_t>(t.key_width[k]) + 16 + 2);
      p = PutPadded(p, cell.text, cell.width, t.key_width[k], false);
      *p++ = ' ';
      *p++ = ' ';
      w.End(p);
    }
    char* p = w.Room(rest_room);
    p = PutTimeShareAndBar(p, l, report, t, largest, style.utf8, full_blocks);
    *p++ = '\n';
    w.End(p);
  });
  if (!report.running_ids.empty()) w.Append(RunningText(report) + "\n");
}

std::string FormatReportTable(const Report& report, const TableStyle& style) {
  StringOutput out;
  WriteReportTable(report, style, out);
  return out.text();
}

void WriteReportCsv(const Report& report, Output& sink) {
  BlockWriter w(sink);
  std::string& out = w.text();
  for (const ReportKey key : report.keys) {
    out += ReportKeyName(key);
    out += ',';
  }
  out += "seconds\r\n";
  for (const ReportRow& row : report.rows) {
    for (size_t k = 0; k < report.keys.size(); ++k) {
      if (!(report.keys[k] == ReportKey::kTag && row.values[k] == kUntagged)) {
        AppendCsvField(out, ReportValueText(report, report.keys[k], row.values[k]));
      }
      out += ',';
    }
    out += std::to_string(row.seconds);
    out += "\r\n";
    w.Done();
  }
}

std::string FormatReportCsv(const Report& report) {
  StringOutput out;
  WriteReportCsv(report, out);
  return out.text();
}

void WriteReportJson(const Report& report, Output& sink) {
  BlockWriter w(sink);
  std::string& out = w.text();
  out += "[";
  bool first = true;
  for (const ReportRow& row : report.rows) {
    out += first ? "\n  {" : ",\n  {";
    first = false;
    for (size_t k = 0; k < report.keys.size(); ++k) {
      out += '"';
      out += ReportKeyName(report.keys[k]);
      out += "\": ";
      if (report.keys[k] == ReportKey::kTag && row.values[k] == kUntagged) {
        out += "null";
      } else {
        AppendJsonString(out, ReportValueText(report, report.keys[k], row.values[k]));
      }
      out += ", ";
    }
    out += "\"seconds\": " + std::to_string(row.seconds) + "}";
    w.Done();
  }
  out += first ? "]\n" : "\n]\n";
}

std::string FormatReportJson(const Report& report) {
  StringOutput out;
  WriteReportJson(report, out);
  return out.text();
}

}  // namespace torvex::app
