#include "report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

namespace {

constexpr size_t kMaxKeys = 4;
using GroupKey = std::array<int64_t, kMaxKeys>;

struct GroupKeyHash {
  size_t operator()(const GroupKey& k) const {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (const int64_t v : k) {
      h ^= static_cast<uint64_t>(v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    }
    return static_cast<size_t>(h);
  }
};

struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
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

class Builder {
 public:
  Builder(const std::vector<ReportKey>& keys, Report* report) : keys_(keys), report_(report) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == ReportKey::kTag) {
        tag_pos_ = static_cast<int>(i);
      } else {
        by_date_ = true;
      }
    }
  }

  // Counts [from, to) of `timer`.
  void Add(const Timer& timer, int64_t from, int64_t to) {
    tag_values_.clear();
    if (tag_pos_ >= 0 || (keys_.size() > 1 && keys_[0] == ReportKey::kTag)) {
      for (const std::string& tag : timer.Tags) tag_values_.push_back(TagValue(tag));
      if (tag_values_.empty()) tag_values_.push_back(kUntagged);
    }
    if (!by_date_) {
      Count(nullptr, to - from);
      return;
    }
    while (from < to) {
      const LocalDays::Day& day = days_.At(from);
      const int64_t end = std::min(to, day.end);
      Count(&day, end - from);
      from = end;
    }
  }

  void Finish() {
    // Tags in byte order, "(untagged)" after them.
    std::vector<int64_t> rank(report_->tags.size());
    {
      std::vector<int64_t> order(report_->tags.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
      std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return report_->tags[static_cast<size_t>(a)] < report_->tags[static_cast<size_t>(b)];
      });
      for (size_t i = 0; i < order.size(); ++i)
        rank[static_cast<size_t>(order[i])] = static_cast<int64_t>(i);
    }
    const auto rank_of = [&](ReportKey key, int64_t v) {
      if (key != ReportKey::kTag) return v;
      return v == kUntagged ? static_cast<int64_t>(rank.size()) : rank[static_cast<size_t>(v)];
    };
    const auto less = [&](const ReportRow& a, const ReportRow& b) {
      for (size_t i = 0; i < a.values.size(); ++i) {
        const int64_t ra = rank_of(report_->keys[i], a.values[i]);
        const int64_t rb = rank_of(report_->keys[i], b.values[i]);
        if (ra != rb) return ra < rb;
      }
      return false;
    };
    const auto to_rows = [&](const auto& map, size_t n, std::vector<ReportRow>* rows) {
      rows->reserve(map.size());
      for (const auto& [key, seconds] : map) {
        if (seconds == 0) continue;
        rows->push_back(ReportRow{
            std::vector<int64_t>(key.begin(), key.begin() + static_cast<ptrdiff_t>(n)), seconds});
      }
      std::sort(rows->begin(), rows->end(), less);
    };
    to_rows(groups_, keys_.size(), &report_->rows);
    if (keys_.size() > 1) to_rows(subtotals_, 1, &report_->subtotals);
  }

 private:
  int64_t TagValue(std::string_view tag) {
    auto it = tag_index_.find(tag);
    if (it != tag_index_.end()) return it->second;
    const auto v = static_cast<int64_t>(report_->tags.size());
    report_->tags.emplace_back(tag);
    tag_index_.emplace(tag, v);
    return v;
  }

  void Count(const LocalDays::Day* day, int64_t seconds) {
    if (seconds <= 0) return;
    report_->total_seconds += seconds;
    GroupKey key{};
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != ReportKey::kTag) key[i] = DateValue(keys_[i], *day);
    }
    if (tag_pos_ < 0) {
      groups_[key] += seconds;
    } else {
      for (const int64_t tag : tag_values_) {
        key[static_cast<size_t>(tag_pos_)] = tag;
        groups_[key] += seconds;
      }
    }
    if (keys_.size() > 1) {
      if (keys_[0] == ReportKey::kTag) {
        for (const int64_t tag : tag_values_) subtotals_[GroupKey{tag, 0, 0, 0}] += seconds;
      } else {
        subtotals_[GroupKey{key[0], 0, 0, 0}] += seconds;
      }
    }
  }

  const std::vector<ReportKey>& keys_;
  Report* report_;
  int tag_pos_ = -1;
  bool by_date_ = false;
  LocalDays days_;
  std::vector<int64_t> tag_values_;
  // Views into the timers' tags, which outlive the builder.
  std::unordered_map<std::string_view, int64_t, ViewHash> tag_index_;
  std::unordered_map<GroupKey, int64_t, GroupKeyHash> groups_;
  std::unordered_map<GroupKey, int64_t, GroupKeyHash> subtotals_;
};

}  // namespace

Report BuildReport(const std::vector<Timer>& timers, const Period& period,
                   const std::vector<ReportKey>& keys, const std::vector<std::string>& only_tags,
                   const Instant& now) {
  Report report;
  report.keys = keys;
  if (report.keys.empty()) report.keys = {ReportKey::kTag};
  if (report.keys.size() > kMaxKeys) report.keys.resize(kMaxKeys);
  Builder builder(report.keys, &report);
  for (const Timer& t : timers) {
    if (t.Beg.IsZero()) continue;
    const bool running = t.End.IsZero();
    int64_t from = t.Beg.sec;
    int64_t to = running ? now.sec : t.End.sec;
    if (!period.all) {
      const bool starts_inside = from >= period.from.sec && from < period.to.sec;
      const bool reaches_in = from < period.from.sec && to > period.from.sec;
      if (!starts_inside && !reaches_in) continue;
      from = std::max(from, period.from.sec);
      to = std::min(to, period.to.sec);
    }
    if (!HasAnyTag(t, only_tags)) continue;
    if (running) report.running_id = t.Id;
    if (to > from) builder.Add(t, from, to);
  }
  builder.Finish();
  return report;
}

std::string ReportValueText(const Report& report, ReportKey key, int64_t value) {
  switch (key) {
    case ReportKey::kDay:
      return DateText(DateOfDays(value));
    case ReportKey::kWeek:
      return IsoWeekLabel(DateOfDays(value));
    case ReportKey::kMonth: {
      char buf[32];
      const Date d = DateOfDays(value);
      std::snprintf(buf, sizeof buf, "%04lld-%02d", static_cast<long long>(d.year), d.month);
      return buf;
    }
    case ReportKey::kTag:
      if (value == kUntagged) return "(untagged)";
      return report.tags[static_cast<size_t>(value)];
  }
  return "";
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

void AppendPadded(std::string& out, const Cell& cell, int width, bool right) {
  const int pad = std::max(0, width - cell.width);
  if (right) out.append(static_cast<size_t>(pad), ' ');
  out += cell.text;
  if (!right) out.append(static_cast<size_t>(pad), ' ');
}

std::string ShareText(int64_t seconds, int64_t total) {
  if (total <= 0) return "0.0%";
  const int64_t tenths = (seconds * 1000 + total / 2) / total;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

// A bar of `eighths` eighths of a cell.
std::string Bar(int64_t eighths, bool utf8) {
  std::string out;
  if (!utf8) {
    out.append(static_cast<size_t>((eighths + 4) / 8), '#');
    return out;
  }
  for (int64_t i = 0; i < eighths / 8; ++i) out += "\xE2\x96\x88";  // U+2588 full block
  // U+258F (one eighth) down to U+2589 (seven eighths).
  static constexpr const char* kPart[] = {"",
                                          "\xE2\x96\x8F",
                                          "\xE2\x96\x8E",
                                          "\xE2\x96\x8D",
                                          "\xE2\x96\x8C",
                                          "\xE2\x96\x8B",
                                          "\xE2\x96\x8A",
                                          "\xE2\x96\x89"};
  out += kPart[eighths % 8];
  return out;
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

struct Line {
  std::vector<std::string> labels;  // one per key column, raw
  bool escape = true;               // labels are data and need escaping
  int64_t seconds = 0;
  bool bar = false;
};

}  // namespace

std::string FormatReportTable(const Report& report, const TableStyle& style) {
  const int width = std::max(80, style.width);
  const size_t nk = report.keys.size();
  const bool groups = report.keys.size() > 1;

  // The lines, before their widths are known.
  std::vector<Line> lines;
  lines.reserve(report.rows.size() + report.subtotals.size() + 1);
  size_t sub = 0;
  int64_t largest = 0;
  for (size_t r = 0; r < report.rows.size(); ++r) {
    const ReportRow& row = report.rows[r];
    Line line;
    line.seconds = row.seconds;
    line.bar = true;
    largest = std::max(largest, row.seconds);
    const bool first_of_group = r == 0 || report.rows[r - 1].values[0] != row.values[0];
    for (size_t k = 0; k < report.keys.size(); ++k) {
      line.labels.push_back(k == 0 && groups && !first_of_group
                                ? std::string()
                                : ReportValueText(report, report.keys[k], row.values[k]));
    }
    lines.push_back(std::move(line));
    const bool last_of_group =
        r + 1 == report.rows.size() || report.rows[r + 1].values[0] != row.values[0];
    if (groups && last_of_group && sub < report.subtotals.size()) {
      Line total;
      total.escape = false;
      total.labels.assign(nk, std::string());
      total.labels[1] = std::string(Plural(report.keys[1]));
      total.seconds = report.subtotals[sub++].seconds;
      lines.push_back(std::move(total));
    }
  }
  Line grand;
  grand.escape = false;
  grand.labels.assign(nk, std::string());
  grand.labels[0] = "total";
  grand.seconds = report.total_seconds;
  lines.push_back(std::move(grand));

  // Column widths: natural, then the widest key columns shortened until a
  // bar of some length fits.
  int time_width = 4;  // "time"
  for (const Line& l : lines)
    time_width = std::max(time_width, static_cast<int>(FormatDuration(l.seconds).size()));
  constexpr int kShareWidth = 6;  // "100.0%"
  constexpr int kMinBar = 20;
  constexpr int kMinKey = 10;  // a date
  std::vector<int> key_width(nk, 0);
  for (size_t k = 0; k < nk; ++k) {
    key_width[k] = static_cast<int>(ReportKeyName(report.keys[k]).size());
  }
  for (const Line& l : lines) {
    for (size_t k = 0; k < nk; ++k) {
      const int w =
          l.escape ? MakeCell(l.labels[k], style.utf8).width : static_cast<int>(l.labels[k].size());
      key_width[k] = std::max(key_width[k], w);
    }
  }
  const auto used = [&] {
    int sum = 0;
    for (const int w : key_width) sum += w + 2;
    return sum + time_width + 2 + kShareWidth;
  };
  while (used() + 2 + kMinBar > width) {
    auto widest = std::max_element(key_width.begin(), key_width.end());
    if (*widest <= kMinKey) break;
    --*widest;
  }
  const int bar_width = std::max(kMinBar, width - used() - 2);

  std::string out;
  // Header.
  for (size_t k = 0; k < nk; ++k) {
    const std::string_view name = ReportKeyName(report.keys[k]);
    AppendPadded(out, Cell{std::string(name), static_cast<int>(name.size())}, key_width[k], false);
    out += "  ";
  }
  AppendPadded(out, Cell{"time", 4}, time_width, true);
  out += "  ";
  AppendPadded(out, Cell{"share", 5}, kShareWidth, true);
  out += '\n';
  for (const Line& l : lines) {
    for (size_t k = 0; k < nk; ++k) {
      Cell cell = l.escape ? MakeCell(l.labels[k], style.utf8, key_width[k])
                           : Cell{l.labels[k], static_cast<int>(l.labels[k].size())};
      AppendPadded(out, cell, key_width[k], false);
      out += "  ";
    }
    const std::string time = FormatDuration(l.seconds);
    AppendPadded(out, Cell{time, static_cast<int>(time.size())}, time_width, true);
    out += "  ";
    const std::string share = ShareText(l.seconds, report.total_seconds);
    AppendPadded(out, Cell{share, static_cast<int>(share.size())}, kShareWidth, true);
    if (l.bar && largest > 0 && l.seconds > 0) {
      const auto eighths = static_cast<int64_t>(static_cast<long double>(l.seconds) * bar_width *
                                                    8 / static_cast<long double>(largest) +
                                                0.5L);
      out += "  ";
      out += Bar(std::max<int64_t>(eighths, style.utf8 ? 1 : 4), style.utf8);
    }
    out += '\n';
  }
  if (report.running_id != 0) {
    out += "Timer " + std::to_string(report.running_id) + " is running; counted up to now.\n";
  }
  return out;
}

std::string FormatReportCsv(const Report& report) {
  std::string out;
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
  }
  return out;
}

std::string FormatReportJson(const Report& report) {
  std::string out = "[";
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
  }
  out += first ? "]\n" : "\n]\n";
  return out;
}

}  // namespace torvex::app
