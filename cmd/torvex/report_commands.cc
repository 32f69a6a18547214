// torvex report and torvex export.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "export.h"
#include "report.h"
#include "report_html.h"
#include "session.h"
#include "tool_output.h"

namespace torvex::app {
namespace {

// The PERIOD given; report's default comes from the settings.
Result<Period> PeriodArgument(const Context& ctx, std::string_view fallback = "week") {
  return ParsePeriod(PeriodText(ctx, fallback), ctx.now(), ctx.settings.first_weekday);
}

}  // namespace

std::string SpanText(const Period& period, const std::vector<std::string>& only) {
  std::string span = period.all ? "all time" : DaysText(period);
  if (!only.empty()) span += " tagged " + JoinTags(only);
  return span;
}

namespace {

// Sums every timer into a report as the files are read, keeping none: the
// files split among a few threads, each with sums of its own, added up at
// the end.
class ReportWalk final : public TimerVisitor {
 public:
  static constexpr size_t kThreads = 4;

  ReportWalk(const Period& period, const std::vector<ReportKey>& keys,
             const std::vector<std::string>& only, const Instant& now, const Rounding& rounding)
      : sums_(period, keys, only, now, rounding) {}

  void OnTimer(const Timer& t, uint32_t file, uint32_t, std::string_view) override {
    // Counted by its place in its file: the number is known once all are
    // read.
    if (files_.empty() || files_.back().first != file) files_.emplace_back(file, 0);
    sums_.Add(t, static_cast<int64_t>(uint64_t{file} << 32 | files_.back().second++));
  }

  // The report of all of `walks`, its running timers numbered among the
  // `count` timers of the `files` data files.
  static Report Finish(std::vector<std::unique_ptr<ReportWalk>>& walks, size_t files,
                       size_t count) {
    std::vector<uint64_t> before(files + 1, 0);  // the timers of the files before each
    for (const auto& w : walks) {
      for (const auto& [file, timers] : w->files_) before[file + 1] = timers;
    }
    for (size_t i = 0; i < files; ++i) before[i + 1] += before[i];
    for (size_t i = 1; i < walks.size(); ++i) walks[0]->sums_.Merge(walks[i]->sums_);
    Report report = walks[0]->sums_.Finish();
    for (int64_t& id : report.running_ids) {
      const auto place = static_cast<uint64_t>(id);
      id = static_cast<int64_t>(count - before[place >> 32] - (place & 0xFFFFFFFF));
    }
    // Oldest first.
    std::sort(report.running_ids.begin(), report.running_ids.end(), std::greater<>());
    return report;
  }

 private:
  ReportSums sums_;
  std::vector<std::pair<uint32_t, uint64_t>> files_;  // each file's timers, in order
};

// Writes `report` in `fmt` (table, csv or json), with what is said of it.
int WriteReport(Context& ctx, const Report& report, std::string_view fmt, const Period& period,
                const std::vector<ReportKey>& keys, const std::vector<std::string>& only,
                const Rounding& rounding) {
  Output& out = *ctx.env().out;
  if (fmt == "csv") {
    WriteReportCsv(report, out);
  } else if (fmt == "json") {
    WriteReportJson(report, out);
  } else {
    std::string by;
    for (const ReportKey k : keys) {
      if (!by.empty()) by += ", ";
      by += ReportKeyName(k);
    }
    std::string title = SpanText(period, only) + ", by " + by;
    if (rounding.on()) title += "; " + RoundingNote(rounding);
    if (report.rows.empty()) {
      ctx.Print("No time tracked in " + SpanText(period, only) + ".\n");
      return 0;
    }
    ctx.Print(Paint(title, kBold, ctx.color_out()) + "\n");
    WriteReportTable(report, TableStyle{ctx.width(), LocaleIsUtf8()}, out);
    return 0;
  }
  if (rounding.on()) ctx.Say("Seconds: " + RoundingNote(rounding) + ".");
  if (!report.running_ids.empty()) ctx.Say(RunningText(report));
  return 0;
}

}  // namespace

int RunReport(Context& ctx) {
  auto period = PeriodArgument(ctx, ctx.settings.report_period);
  if (!period.ok()) return PeriodError(ctx, "report", period.status());
  std::vector<ReportKey> keys = DefaultReportKeys(*period);
  const std::string* by = ctx.Option("--by");
  if (by == nullptr && !ctx.settings.report_by.empty()) by = &ctx.settings.report_by;
  if (by != nullptr) {
    auto parsed = ParseReportKeys(*by);
    if (!parsed.ok()) return UsageError(ctx, "report", EscapeText(parsed.status().text()));
    keys = std::move(*parsed);
  }
  const std::string* format = ctx.Option("--format");
  const std::string_view fmt = format != nullptr ? std::string_view(*format) : "table";
  if (fmt != "table" && fmt != "csv" && fmt != "json" && fmt != "html") {
    return UsageError(ctx, "report",
                      "--format takes table, csv, json or html, not \"" + EscapeText(fmt) + "\"",
                      DidYouMean(fmt, {"table", "csv", "json", "html"}));
  }
  if (fmt == "html" && ctx.Option("--by") != nullptr) {
    return UsageError(ctx, "report",
                      "--by does not go with --format html: the page shows the days, the tags "
                      "and the days by tag");
  }
  auto rounding = RoundingOf(ctx);
  if (!rounding.ok()) return UsageError(ctx, "report", rounding.status().text());
  const std::vector<std::string> only = ctx.Options("--tag");
  Session::Recent recent;
  const Session::Recent* reach = ReachOf(*period, only, recent);
  if (reach == nullptr && fmt != "html") {
    // Every timer counts: summed while the files are read.
    std::vector<std::unique_ptr<ReportWalk>> walks;
    std::vector<TimerVisitor*> split;
    for (size_t i = 0; i < ReportWalk::kThreads; ++i) {
      walks.push_back(std::make_unique<ReportWalk>(*period, keys, only, ctx.now(), *rounding));
      split.push_back(walks.back().get());
    }
    auto session = Session::OpenWalk(ctx, split);
    if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
    SayTagCase(ctx, (*session)->store(), only);
    const Report report =
        ReportWalk::Finish(walks, (*session)->store().files().size(), (*session)->size());
    return WriteReport(ctx, report, fmt, *period, keys, only, *rounding);
  }
  auto session = Session::Open(ctx, Session::Mode::kRead, reach);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  SayTagCase(ctx, (*session)->store(), only);
  if (fmt == "html") {
    const std::vector<Timer>& timers = (*session)->store().timers();
    WriteReportHtml(timers, *period, only, ctx.now(), *ctx.env().out);
    const Report counted = BuildReport(timers, *period, {ReportKey::kDay}, only, ctx.now());
    if (!counted.running_ids.empty()) ctx.Say(RunningText(counted));
    return 0;
  }
  const Report report =
      BuildReport((*session)->store().timers(), *period, keys, only, ctx.now(), *rounding);
  return WriteReport(ctx, report, fmt, *period, keys, only, *rounding);
}

int RunExport(Context& ctx) {
  auto period = PeriodArgument(ctx);
  if (!period.ok()) return PeriodError(ctx, "export", period.status());
  const std::string* format = ctx.Option("--format");
  if (format == nullptr) {
    return UsageError(ctx, "export", "export needs --format csv, json, ics or timeclock");
  }
  if (*format != "csv" && *format != "json" && *format != "ics" && *format != "timeclock") {
    return UsageError(
        ctx, "export",
        "--format takes csv, json, ics or timeclock, not \"" + EscapeText(*format) + "\"",
        DidYouMean(*format, {"csv", "json", "ics", "timeclock"}));
  }
  auto rounding = RoundingOf(ctx);
  if (!rounding.ok()) return UsageError(ctx, "export", rounding.status().text());
  // Calendars and timeclock carry instants, which are never rounded: only
  // the seconds of csv and json are.
  const bool has_seconds = *format == "csv" || *format == "json";
  if (!has_seconds && ctx.Option("--round") != nullptr) {
    return UsageError(ctx, "export",
                      "--round rounds the seconds of csv and json; " + *format +
                          " holds starts and ends, which are never rounded");
  }
  const std::vector<std::string> only = ctx.Options("--tag");
  // The store is walked once, its files perhaps on several threads,
  // keeping what each row shows: the rows are written once the timers are
  // counted.
  const ExportFilter filter(*period, only, ctx.now());
  ExportRows rows(*format, filter, has_seconds ? *rounding : Rounding{}, ExportParts());
  rows.AllowHelper();
  auto session = Session::OpenWalk(ctx, rows.visitors());
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  SayTagCase(ctx, (*session)->store(), only);
  if (has_seconds && rounding->on()) {
    ctx.Say("Seconds: " + RoundingNote(*rounding) + "; starts and ends as they are.");
  }
  rows.Write(*ctx.env().out, (*session)->size(), ctx.now(), ExportThreads(rows.rows()));
  return 0;
}

}  // namespace torvex::app
