// torvex log.
#include "log.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "export.h"
#include "session.h"
#include "tool_output.h"

namespace torvex::app {

namespace {

// The decimal digits of `v` (0 <= v) end at `end`; gives their start.
char* PutNumberBefore(char* end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

// The width of the time cell of `minutes`, "*" included when `cut`.
size_t TimeCellWidth(int64_t minutes, bool cut) {
  uint64_t hours = minutes < 0 ? (~static_cast<uint64_t>(minutes) + 1) / 60
                               : static_cast<uint64_t>(minutes) / 60;
  size_t w = (minutes < 0 ? 1 : 0) + 3 + (cut ? 1 : 0);
  do {
    ++w;
    hours /= 10;
  } while (hours != 0);
  return w;
}

std::string_view PutDate(char* buf, const Date& d) {
  if (d.year >= 0 && d.year <= 9999) {
    const auto y = static_cast<int>(d.year);
    const int v[] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10};
    for (int k = 0; k < 4; ++k) buf[k] = static_cast<char>('0' + v[k]);
    buf[4] = '-';
    buf[5] = static_cast<char>('0' + d.month / 10);
    buf[6] = static_cast<char>('0' + d.month % 10);
    buf[7] = '-';
    buf[8] = static_cast<char>('0' + d.day / 10);
    buf[9] = static_cast<char>('0' + d.day % 10);
    return std::string_view(buf, 10);
  }
  const std::string text = DateText(d);
  const size_t n = std::min(text.size(), size_t{31});
  std::copy_n(text.data(), n, buf);
  return std::string_view(buf, n);
}

void PutClock(char* buf, const LocalTime& lt) {
  buf[0] = static_cast<char>('0' + lt.hour / 10);
  buf[1] = static_cast<char>('0' + lt.hour % 10);
  buf[2] = ':';
  buf[3] = static_cast<char>('0' + lt.minute / 10);
  buf[4] = static_cast<char>('0' + lt.minute % 10);
}

// The tags as JoinTags gives them, each escaped once per tag.
void JoinEscaped(const TagHandle* tags, size_t count, TagTexts& escaped, std::string& out) {
  const size_t start = out.size();
  for (size_t i = 0; i < count; ++i) {
    if (out.size() != start) out.push_back(' ');
    out += escaped.Of(tags[i]);
  }
}

void Pad(std::string& l, std::string_view cell, size_t width, bool left) {
  if (left && cell.size() < width) l.append(width - cell.size(), ' ');
  l += cell;
  if (!left && cell.size() < width) l.append(width - cell.size(), ' ');
}

constexpr std::string_view kHeader[] = {"#", "Date", "Start", "End", "Time"};
// The rows go out in blocks of about this many bytes.
constexpr size_t kBlock = size_t{1} << 16;

}  // namespace

LogTable::LogTable(const Period& period, const std::vector<std::string>& only,
                   const Rounding& rounding, const Instant& now, bool keep_rows)
    : period_(period),
      only_(only),
      rounding_(rounding),
      now_(now),
      // Rows walked again find the days the first walk learnt.
      clock_(/*keep=*/!keep_rows),
      escaped_(EscapeTag),
      keep_rows_(keep_rows) {
  for (size_t c = 0; c < 5; ++c) widths_[c] = kHeader[c].size();
}

bool LogTable::Pick(const Timer& t, int64_t& secs, bool& cut) const {
  if (!OverlapsPeriod(period_, t.Beg, t.IsRunning() ? now_ : t.End)) return false;
  if (!only_.empty() && std::none_of(only_.begin(), only_.end(),
                                     [&](const std::string& tg) { return t.HasTag(tg); })) {
    return false;
  }
  // An end before the start (see torvex check) counts as nothing.
  const int64_t whole = std::max<int64_t>(0, Elapsed(t, now_));
  const int64_t inside = period_.all ? whole : SecondsWithin(t, period_.from, period_.to, now_);
  // Rounded for showing only; the data keeps its seconds.
  secs = rounding_.on() ? RoundSeconds(inside, rounding_) : inside;
  cut = inside != whole;
  return true;
}

void LogTable::Measure(const Timer& t) {
  const uint64_t index = measured_++;
  int64_t secs = 0;
  bool cut = false;
  if (!Pick(t, secs, cut)) return;
  shares_.Add(secs);
  if (rows_++ == 0) oldest_ = index;
  total_ += secs;
  cut_ = cut_ || cut;
  const LocalTime beg = clock_.At(t.Beg);
  const LocalTime end = t.IsRunning() ? LocalTime{} : clock_.At(t.End);
  const size_t date_width =
      beg.date.year >= 0 && beg.date.year <= 9999 ? 10 : DateText(beg.date).size();
  widths_[1] = std::max(widths_[1], date_width);
  size_t end_width = 7;  // "running"
  if (!t.IsRunning()) {
    end_width = end.date == beg.date                          ? 5
                : end.date.year >= 0 && end.date.year <= 9999 ? 16
                                                              : DateText(end.date).size() + 6;
  }
  widths_[3] = std::max(widths_[3], end_width);
  // The time shown is the minutes of the seconds or one more: the widest
  // of both, and only when they differ the exact walk of MeasureTime.
  time_lo_ = std::max(time_lo_, TimeCellWidth(secs / 60, cut));
  time_hi_ = std::max(time_hi_, TimeCellWidth(secs / 60 + 1, cut));
  if (keep_rows_) KeepRow(t, index, secs, cut, beg, end);
}

void LogTable::KeepRow(const Timer& t, uint64_t index, int64_t secs, bool cut, const LocalTime& beg,
                       const LocalTime& end) {
  const size_t k = rows_ - 1;  // this row's place among the rows
  if (k % kKeptChunk == 0) kept_.push_back(std::make_unique<Kept[]>(kKeptChunk));
  Kept& r = kept_.back()[k % kKeptChunk];
  r.index = index;
  r.secs = secs;
  r.beg_day = KeptDay(beg.date);
  r.beg_minute = static_cast<uint16_t>(beg.hour * 60 + beg.minute);
  if (cut) r.beg_minute |= kKeptFlag;
  if (t.IsRunning()) {
    r.end_minute = kKeptFlag;
  } else {
    r.end_day = KeptDay(end.date);
    r.end_minute = static_cast<uint16_t>(end.hour * 60 + end.minute);
  }
  r.tags = static_cast<uint32_t>(t.Tags.size());
  for (size_t i = 0; i < t.Tags.size(); ++i) tags_kept_.push_back(t.Tags.handle(i));
}

int32_t LogTable::KeptDay(const Date& date) {
  if (!kept_date_known_ || date != kept_date_) {
    // Stamps have years of four digits: a local date is within a day of
    // one, its days since 0001-01-01 well within 32 bits.
    kept_day_ = static_cast<int32_t>(DaysFromCivil(date.year, date.month, date.day));
    kept_date_ = date;
    kept_date_known_ = true;
  }
  return kept_day_;
}

LocalTime LogTable::KeptTime(int32_t day, uint16_t minute) {
  if (!kept_date_known_ || day != kept_day_) {
    const CivilTime c = CivilFromSeconds(int64_t{day} * 86400);
    kept_date_ = Date{c.year, c.month, c.day};
    kept_day_ = day;
    kept_date_known_ = true;
  }
  const int m = minute & ~kKeptFlag;
  LocalTime lt;
  lt.date = kept_date_;
  lt.hour = m / 60;
  lt.minute = m % 60;
  return lt;
}

bool LogTable::Settle(uint64_t count) {
  count_ = count;
  if (rows_ == 0) return false;
  // The oldest row has the largest number.
  widths_[0] = std::max(widths_[0], std::to_string(count - oldest_).size());
  shares_.Settle();
  exact_ = shares_;
  widths_[4] = std::max(widths_[4], time_lo_);
  if (time_hi_ == time_lo_) return false;
  if (!keep_rows_) return true;
  for (size_t k = 0; k < rows_; ++k) {
    const Kept& r = kept_[k / kKeptChunk][k % kKeptChunk];
    const bool cut = (r.beg_minute & kKeptFlag) != 0;
    widths_[4] = std::max(widths_[4], TimeCellWidth(exact_.Take(r.secs), cut));
  }
  return false;
}

void LogTable::MeasureTime(const Timer& t) {
  int64_t secs = 0;
  bool cut = false;
  if (!Pick(t, secs, cut)) return;
  widths_[4] = std::max(widths_[4], TimeCellWidth(exact_.Take(secs), cut));
}

void LogTable::WriteHead(const Look& look, Output& out) {
  out_ = &out;
  color_ = look.color;
  // On a terminal, long tag lists are cut to fit its width rather than
  // wrapped into the next row; a pipe gets them whole.
  tag_room_ = SIZE_MAX;
  if (look.terminal_width > 0) {
    size_t used = 0;
    for (size_t w : widths_) used += w + 2;
    const auto width = static_cast<size_t>(look.terminal_width);
    tag_room_ = std::max<size_t>(10, width > used ? width - used : 0);
  }
  std::string head;
  for (size_t c = 0; c < 5; ++c) {
    if (c > 0) head += "  ";
    Pad(head, kHeader[c], widths_[c], c == 0 || c == 4);
  }
  head += "  Tags";
  out.Write(Paint(head, kBold, color_) + "\n");
  clock_.Replay();
}

void LogTable::Write(const Timer& t, uint64_t number) {
  int64_t secs = 0;
  bool cut = false;
  if (!Pick(t, secs, cut)) return;
  const LocalTime beg = clock_.At(t.Beg);
  const LocalTime fin = t.IsRunning() ? LocalTime{} : clock_.At(t.End);
  row_tags_.clear();
  for (size_t i = 0; i < t.Tags.size(); ++i) row_tags_.push_back(t.Tags.handle(i));
  WriteRow(number, beg, t.IsRunning() ? nullptr : &fin, shares_.Take(secs), cut, row_tags_.data(),
           row_tags_.size());
  // Written in blocks: a listing of a million timers keeps no table of
  // texts in memory.
  if (used_ >= kBlock) {
    out_->Write(std::string_view(rows_buf_.get(), used_));
    used_ = 0;
  }
}

void LogTable::WriteKept() {
  size_t tag = 0;
  for (size_t k = 0; k < rows_; ++k) {
    const Kept& r = kept_[k / kKeptChunk][k % kKeptChunk];
    const LocalTime beg = KeptTime(r.beg_day, r.beg_minute);
    const bool running = (r.end_minute & kKeptFlag) != 0;
    const LocalTime fin = running ? LocalTime{} : KeptTime(r.end_day, r.end_minute);
    const bool cut = (r.beg_minute & kKeptFlag) != 0;
    WriteRow(count_ - r.index, beg, running ? nullptr : &fin, shares_.Take(r.secs), cut,
             tags_kept_.data() + tag, r.tags);
    tag += r.tags;
    if (used_ >= kBlock) {
      out_->Write(std::string_view(rows_buf_.get(), used_));
      used_ = 0;
    }
  }
}

void LogTable::Finish() {
  if (out_ != nullptr && used_ > 0) out_->Write(std::string_view(rows_buf_.get(), used_));
  used_ = 0;
}

void LogTable::Grow(size_t n) {
  const size_t cap = std::max(kBlock + kBlock / 2, (used_ + n) * 2);
  auto bigger = std::make_unique<char[]>(cap);
  std::copy_n(rows_buf_.get(), used_, bigger.get());
  rows_buf_ = std::move(bigger);
  cap_ = cap;
}

void LogTable::OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) {
  (void)file;
  (void)line;
  (void)text;
  Measure(t);
}

namespace {

// Writes `cell` at `p` in a column of `width`, aligned to the right or the
// left; gives the end.
char* PutCell(char* p, std::string_view cell, size_t width, bool right) {
  const size_t pad = width > cell.size() ? width - cell.size() : 0;
  if (right) p = std::fill_n(p, pad, ' ');
  p = std::copy_n(cell.data(), cell.size(), p);
  if (!right) p = std::fill_n(p, pad, ' ');
  return p;
}

// The time cell of `minutes` as FormatDuration gives it, and "*" when
// `cut`, written at the end of `buf` (32 bytes); gives its text.
std::string_view TimeCell(char (&buf)[32], int64_t minutes, bool cut) {
  char* const end = buf + 24;
  char* q = end;
  uint64_t u = static_cast<uint64_t>(minutes);
  if (minutes < 0) u = ~u + 1;
  *--q = static_cast<char>('0' + u % 60 % 10);
  *--q = static_cast<char>('0' + u % 60 / 10);
  *--q = ':';
  q = PutNumberBefore(q, u / 60);
  if (minutes < 0) *--q = '-';
  size_t n = static_cast<size_t>(end - q);
  if (cut) q[n++] = '*';
  return std::string_view(q, n);
}

}  // namespace

void LogTable::WriteRow(uint64_t number, const LocalTime& beg, const LocalTime* end,
                        int64_t minutes, bool cut, const TagHandle* tags, size_t tag_count) {
  const bool running = end == nullptr;
  const LocalTime& fin = running ? beg : *end;
  char id_buf[24], end_buf[48], time_buf[32];
  const char* id = PutNumberBefore(id_buf + sizeof id_buf, number);
  const std::string_view id_cell(id, static_cast<size_t>(id_buf + sizeof id_buf - id));
  if (date_len_ == 0 || beg.date != last_date_) {
    date_len_ = PutDate(date_text_, beg.date).size();
    last_date_ = beg.date;
  }
  std::string_view end_cell;
  if (running) {
    end_cell = "running";
  } else if (fin.date == beg.date) {
    PutClock(end_buf, fin);
    end_cell = std::string_view(end_buf, 5);
  } else {
    const std::string_view d = PutDate(end_buf, fin.date);
    end_buf[d.size()] = ' ';
    PutClock(end_buf + d.size() + 1, fin);
    end_cell = std::string_view(end_buf, d.size() + 6);
  }
  const std::string_view time_cell = TimeCell(time_buf, minutes, cut);

  // Every cell and the gaps, the widest each can be.
  size_t most = 5 * 2 + 5;
  for (size_t w : widths_) most += w;
  most += id_cell.size() + date_len_ + end_cell.size() + time_cell.size();
  const size_t start = used_;
  char* p = Room(most);
  p = PutCell(p, id_cell, widths_[0], true);
  p = std::fill_n(p, 2, ' ');
  p = PutCell(p, std::string_view(date_text_, date_len_), widths_[1], false);
  p = std::fill_n(p, 2, ' ');
  char clock[5];
  PutClock(clock, beg);
  p = PutCell(p, std::string_view(clock, 5), widths_[2], false);
  p = std::fill_n(p, 2, ' ');
  p = PutCell(p, end_cell, widths_[3], false);
  p = std::fill_n(p, 2, ' ');
  p = PutCell(p, time_cell, widths_[4], true);
  p = std::fill_n(p, 2, ' ');
  used_ = static_cast<size_t>(p - rows_buf_.get());
  if (tag_room_ == SIZE_MAX) {
    // The tags as JoinEscaped gives them: a space before each but the
    // first that shows anything (a tag may be empty).
    const size_t tags_at = used_;
    for (size_t i = 0; i < tag_count; ++i) {
      const std::string& tag = escaped_.Of(tags[i]);
      p = Room(tag.size() + 1);
      if (used_ != tags_at) *p++ = ' ';
      p = std::copy_n(tag.data(), tag.size(), p);
      used_ = static_cast<size_t>(p - rows_buf_.get());
    }
  } else {
    tags_.clear();
    JoinEscaped(tags, tag_count, escaped_, tags_);
    const std::string cut_tags = TruncateToWidth(tags_, tag_room_);
    p = std::copy_n(cut_tags.data(), cut_tags.size(), Room(cut_tags.size()));
    used_ = static_cast<size_t>(p - rows_buf_.get());
  }
  while (used_ > start && rows_buf_[used_ - 1] == ' ') --used_;
  if (running && color_) {
    const std::string painted =
        Paint(std::string_view(rows_buf_.get() + start, used_ - start), kGreen, true);
    used_ = start;
    p = std::copy_n(painted.data(), painted.size(), Room(painted.size() + 1));
    used_ = static_cast<size_t>(p - rows_buf_.get());
  }
  *Room(1) = '\n';
  ++used_;
}

namespace {

// The first walk of log over a store opened by Session::OpenWalk, made while
// its files are read: the table is set up at the first file, once the lock
// is held and the clock read again, with the period as it stands then.
class FirstWalk final : public TimerVisitor {
 public:
  FirstWalk(Context& ctx, const std::vector<std::string>& only, const Rounding& rounding,
            std::optional<LogTable>& table)
      : ctx_(ctx), only_(only), rounding_(rounding), table_(table) {}
  void OnFile(uint32_t file, std::string_view content) override {
    (void)file;
    (void)content;
    if (table_ || failed_) return;
    auto period = ParsePeriod(PeriodText(ctx_), ctx_.now(), ctx_.settings.first_weekday);
    if (!period.ok()) {
      // Said once the store is open, as without a walk.
      failed_ = true;
      return;
    }
    table_.emplace(*period, only_, rounding_, ctx_.now(), /*keep_rows=*/true);
  }
  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) override {
    if (table_) table_->OnTimer(t, file, line, text);
  }

 private:
  Context& ctx_;
  const std::vector<std::string>& only_;
  const Rounding& rounding_;
  std::optional<LogTable>& table_;
  bool failed_ = false;
};

}  // namespace

int RunLog(Context& ctx) {
  auto period = ParsePeriod(PeriodText(ctx), ctx.now(), ctx.settings.first_weekday);
  if (!period.ok()) return PeriodError(ctx, "log", period.status());
  auto rounding = RoundingOf(ctx);
  if (!rounding.ok()) return UsageError(ctx, "log", rounding.status().text());
  const std::vector<std::string> only = ctx.Options("--tag");
  Session::Recent recent;
  const Session::Recent* reach = ReachOf(*period, only, recent);
  // Every timer is walked as the files are read, and what its row shows
  // kept rather than the timer; the timers of recent time are few and
  // loaded.
  std::optional<LogTable> table;
  FirstWalk first(ctx, only, *rounding, table);
  auto session = reach != nullptr ? Session::Open(ctx, Session::Mode::kRead, reach)
                                  : Session::OpenWalk(ctx, Session::Walk{&first, false});
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  SayTagCase(ctx, s.store(), only);
  // The period as it stands once the lock is held.
  period = ParsePeriod(PeriodText(ctx), ctx.now(), ctx.settings.first_weekday);
  if (!period.ok()) return ctx.Fail(period.status().text());
  const std::vector<Timer>& timers = s.store().timers();
  if (!table) table.emplace(*period, only, *rounding, ctx.now(), /*keep_rows=*/reach == nullptr);
  for (const Timer& t : timers) table->Measure(t);

  std::string span = period->all ? "all timers" : DaysText(*period);
  if (!only.empty()) span += " tagged " + JoinTags(only);
  if (table->rows() == 0) {
    // "No timers in 2025-01-01 to 2025-12-31.", "No timers tagged x."
    std::string none = "No timers";
    if (!period->all) none += " in " + DaysText(*period);
    if (!only.empty()) none += " tagged " + JoinTags(only);
    ctx.Print(none + ".\n");
    return 0;
  }
  if (rounding->on()) ctx.Print("Times: " + RoundingNote(*rounding) + ".\n");
  // Numbered from the newest: the newest of the timers loaded is timer 1.
  if (table->Settle(reach == nullptr ? s.size() : timers.size())) {
    for (const Timer& t : timers) table->MeasureTime(t);
  }
  LogTable::Look look;
  if (ctx.env().out_is_terminal) look.terminal_width = ctx.env().terminal_width;
  look.color = ctx.color_out();
  table->WriteHead(look, *ctx.env().out);
  if (reach == nullptr) table->WriteKept();
  for (size_t i = 0; reach != nullptr && i < timers.size(); ++i) {
    table->Write(timers[i], timers.size() - i);
  }
  table->Finish();
  const size_t n = table->rows();
  ctx.Print("Total " + FormatDuration(table->total()) + " in " + std::to_string(n) +
            (n == 1 ? " timer, " : " timers, ") + span + ".\n");
  if (table->cut()) ctx.Print("* only the part within the period is counted.\n");
  return 0;
}

}  // namespace torvex::app
