// torvex report and torvex export.
#include <string>
#include <string_view>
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

// Sums every timer into a report as the files are read, keeping none.
class ReportWalk final : public TimerVisitor {
 public:
  explicit ReportWalk(ReportSums& sums) : sums_(sums) {}
  void OnTimer(const Timer& t, uint32_t, uint32_t, std::string_view) override {
    // Counted from the oldest: the number is known once all are read.
    sums_.Add(t, static_cast<int64_t>(seen_++));
  }
  // The report, its running timers numbered among the `count` timers.
  Report Finish(size_t count) {
    Report report = sums_.Finish();
    for (int64_t& id : report.running_ids) id = static_cast<int64_t>(count) - id;
    return report;
  }

 private:
  ReportSums& sums_;
  uint64_t seen_ = 0;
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
    ReportSums sums(*period, keys, only, ctx.now(), *rounding);
    ReportWalk walk(sums);
    auto session = Session::OpenWalk(ctx, Session::Walk{&walk, false});
    if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
    SayTagCase(ctx, (*session)->store(), only);
    return WriteReport(ctx, walk.Finish((*session)->size()), fmt, *period, keys, only, *rounding);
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
  // The store is walked twice, keeping no timer: the rows are written on
  // the second walk, once the timers are counted.
  const ExportFilter filter(*period, only, ctx.now());
  ExportWalk walk(*format, filter, has_seconds ? *rounding : Rounding{});
  auto session = Session::OpenWalk(ctx, {walk.during(), /*keep=*/true});
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  SayTagCase(ctx, (*session)->store(), only);
  if (has_seconds && rounding->on()) {
    ctx.Say("Seconds: " + RoundingNote(*rounding) + "; starts and ends as they are.");
  }
  walk.Write(*ctx.env().out, ctx.now(), [&](TimerVisitor& v) { (*session)->WalkAgain(v); });
  return 0;
}

}  // namespace torvex::app
