// Micro-benchmarks of the stamp and data line formats, of opening and listing
// a store and of adding up a report. Inputs come from the benchmark generator, so they
// look like real use, but for the report of many distinct tags.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "calendar.h"
#include "check.h"
#include "export.h"
#include "gen_lib.h"
#include "journal.h"
#include "log.h"
#include "report.h"
#include "summary.h"
#include "timer_internal.h"
#include "torvex/data_dir.h"
#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/timer.h"
#include "torvex/torvex.h"
#include "undo.h"

namespace {

// Inputs are cycled through with a mask, so the set must be a power of two.
constexpr size_t kSample = 4096;

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = torvex::bench::SampleLines(kSample);
  return lines;
}

const std::vector<std::string>& Stamps() {
  static const std::vector<std::string> stamps = [] {
    std::vector<std::string> v;
    for (const std::string& ln : Lines()) {
      v.push_back(ln.substr(4, torvex::kStampLen));
      if (v.size() == kSample) break;
      if (ln.size() >= 39 && ln.compare(20, 3, " - ") == 0) {
        v.push_back(ln.substr(23, torvex::kStampLen));
      }
      if (v.size() == kSample) break;
    }
    return v;
  }();
  return stamps;
}

// Parses the sample lines once; false (and a skipped benchmark) when the
// library rejects one of them.
bool SampleTimers(benchmark::State& state, std::vector<torvex::Timer>& out) {
  out.clear();
  for (const std::string& ln : Lines()) {
    torvex::ParsedTimer p = torvex::CreateTimerFromString(ln);
    if (!p.status.ok() || p.timer.Beg.IsZero()) {
      state.SkipWithError(("sample line not read back: " + ln).c_str());
      return false;
    }
    out.push_back(std::move(p.timer));
  }
  return true;
}

void BM_ParseStamp(benchmark::State& state) {
  const std::vector<std::string>& stamps = Stamps();
  if (stamps.size() != kSample || !torvex::ParseStamp(stamps[0]).ok()) {
    state.SkipWithError("sample stamps not read back");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    auto r = torvex::ParseStamp(stamps[i]);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (kSample - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseStamp);

std::vector<torvex::Instant> SampleInstants(benchmark::State& state) {
  std::vector<torvex::Instant> v;
  for (const std::string& s : Stamps()) {
    torvex::Result<torvex::Instant> r = torvex::ParseStamp(s);
    if (!r.ok()) {
      state.SkipWithError(("sample stamp not read back: " + s).c_str());
      return {};
    }
    v.push_back(*r);
  }
  return v;
}

void BM_FormatStamp(benchmark::State& state) {
  const std::vector<torvex::Instant> instants = SampleInstants(state);
  if (instants.size() != kSample) return;
  char buf[torvex::kStampLen];
  size_t i = 0;
  for (auto _ : state) {
    torvex::FormatStamp(instants[i], buf);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
    i = (i + 1) & (kSample - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatStamp);

void BM_FormatStampString(benchmark::State& state) {
  const std::vector<torvex::Instant> instants = SampleInstants(state);
  if (instants.size() != kSample) return;
  size_t i = 0;
  for (auto _ : state) {
    std::string s = torvex::FormatStamp(instants[i]);
    benchmark::DoNotOptimize(s);
    i = (i + 1) & (kSample - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatStampString);

void BM_CreateTimerFromString(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  std::vector<torvex::Timer> check;
  if (!SampleTimers(state, check)) return;
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    torvex::ParsedTimer p = torvex::CreateTimerFromString(lines[i]);
    benchmark::DoNotOptimize(p);
    bytes += static_cast<int64_t>(lines[i].size());
    i = (i + 1) & (kSample - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CreateTimerFromString);

// Telling a line the writer wrote (and a listing may copy) from any other.
void BM_IsWrittenForm(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  for (const std::string& ln : lines) {
    if (!torvex::internal::IsWrittenForm(ln)) {
      state.SkipWithError(("sample line not taken as written: " + ln).c_str());
      return;
    }
  }
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(torvex::internal::IsWrittenForm(lines[i]));
    bytes += static_cast<int64_t>(lines[i].size());
    i = (i + 1) & (kSample - 1);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_IsWrittenForm);

void BM_TimerToString(benchmark::State& state) {
  std::vector<torvex::Timer> timers;
  if (!SampleTimers(state, timers)) return;
  size_t i = 0;
  for (auto _ : state) {
    std::string s = timers[i].ToString();
    benchmark::DoNotOptimize(s);
    i = (i + 1) & (kSample - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerToString);

// Appends line after line to one buffer, as a listing does; the buffer is
// emptied (keeping its capacity) after each pass over the sample.
void BM_TimerAppendTo(benchmark::State& state) {
  std::vector<torvex::Timer> timers;
  if (!SampleTimers(state, timers)) return;
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    timers[i].AppendTo(out);
    out.push_back('\n');
    i = (i + 1) & (kSample - 1);
    if (i == 0) {
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimerAppendTo);

// Copies the sample timers, tags and all, into a list kept between passes:
// what taking a copy of a store's timers costs per timer.
void BM_TimerCopy(benchmark::State& state) {
  std::vector<torvex::Timer> timers;
  if (!SampleTimers(state, timers)) return;
  std::vector<torvex::Timer> copy;
  for (auto _ : state) {
    copy = timers;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(timers.size()));
}
BENCHMARK(BM_TimerCopy);

// Generated data directories, made once per size and removed at exit.
class DataDirs {
 public:
  ~DataDirs() {
    for (const auto& [n, dir] : dirs_) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }

  // The directory of `n` timers (the newest running), or "" with `err` set.
  const std::string& Get(int64_t n, std::string& err) {
    auto it = dirs_.find(n);
    if (it != dirs_.end()) return it->second;
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvex-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      err = "mkdtemp failed";
      return empty_;
    }
    torvex::bench::GenOptions opt;
    opt.timers = n;
    opt.running = true;
    err = torvex::bench::WriteDataDir(tmpl, opt);
    if (!err.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(tmpl, ec);
      return empty_;
    }
    return dirs_.emplace(n, tmpl).first->second;
  }

 private:
  std::map<int64_t, std::string> dirs_;
  std::string empty_;
};

DataDirs& Dirs() {
  static DataDirs dirs;
  return dirs;
}

// Items and time per timer for a benchmark over a store of `n` timers.
void PerTimer(benchmark::State& state, int64_t n) {
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_timer"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// The data directory of state.range(0) timers, with a slash at the end; empty
// (and the benchmark skipped) when it cannot be made.
std::string StoreDir(benchmark::State& state) {
  std::string err;
  const std::string& dir = Dirs().Get(state.range(0), err);
  if (dir.empty()) {
    state.SkipWithError(("cannot generate the data directory: " + err).c_str());
    return {};
  }
  return dir + "/";
}

// Opening a store: list the data directory, read every month file, parse every
// line, number the timers. Through the real file system (warm page cache).
void BM_StoreLoad(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  {
    torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &out});
    if (static_cast<int64_t>(store.GetAllTimers().size()) != n || !out.text().empty()) {
      state.SkipWithError(("store loaded " + std::to_string(store.GetAllTimers().size()) +
                           " timers of " + std::to_string(n) + "; output: " + out.text())
                              .c_str());
      return;
    }
  }
  for (auto _ : state) {
    torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &out});
    benchmark::DoNotOptimize(store.GetAllTimers().data());
  }
  PerTimer(state, n);
}
BENCHMARK(BM_StoreLoad)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

// Output that counts the bytes and keeps none.
class CountingOutput final : public torvex::Output {
 public:
  void Write(std::string_view text) override { bytes += text.size(); }
  size_t bytes = 0;
};

// The listing of `torvex-cui ls`: every file read, lines copied, none made a
// timer. Checked once against the listing of the whole store.
void BM_StoreList(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  {
    torvex::StringOutput whole, listed;
    const torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &whole});
    torvex::WriteListing(store.GetAllTimers(), whole);
    torvex::Torvex::List(dir, torvex::StoreEnv{&fs, &clock, &listed}, listed);
    if (listed.text() != whole.text() || store.GetAllTimers().size() != static_cast<size_t>(n)) {
      state.SkipWithError("the listing differs from that of the whole store");
      return;
    }
  }
  for (auto _ : state) {
    CountingOutput out;
    torvex::Torvex::List(dir, torvex::StoreEnv{&fs, &clock, &out}, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, n);
}
BENCHMARK(BM_StoreList)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

// A visitor that looks at each timer as a command would, cheaply: its
// stamps and tags summed, so that nothing handed out goes unread.
class SumVisitor final : public torvex::TimerVisitor {
 public:
  void OnTimer(const torvex::Timer& t, uint32_t, uint32_t, std::string_view text) override {
    sum += t.Beg.sec + t.End.sec + static_cast<int64_t>(t.Tags.size() + text.size()) + t.Id;
    ++count;
  }
  int64_t sum = 0;
  uint64_t count = 0;
};

// Opening a store by a walk: every file read and each timer handed to a
// visitor as it is read, none kept; with range(1) set the bytes are kept
// for a second walk, as `List` keeps them. Checked once against Create.
void BM_StoreWalk(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool keep = state.range(1) != 0;
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  {
    SumVisitor v;
    const torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &out});
    for (const torvex::Timer& t : store.GetAllTimers()) {
      v.OnTimer(torvex::Timer{0, t.Beg, t.End, t.Tags, t.timeFormat}, 0, 0, t.ToString());
    }
    SumVisitor walked;
    const torvex::Torvex walk =
        torvex::Torvex::CreateWalk(dir, torvex::StoreEnv{&fs, &clock, &out}, &walked, keep);
    if (walked.sum != v.sum || walk.Walked() != static_cast<uint64_t>(n) || !out.text().empty()) {
      state.SkipWithError("the walk hands out other timers than the store holds");
      return;
    }
  }
  for (auto _ : state) {
    SumVisitor v;
    torvex::Torvex walk =
        torvex::Torvex::CreateWalk(dir, torvex::StoreEnv{&fs, &clock, &out}, &v, keep);
    benchmark::DoNotOptimize(v.sum);
  }
  PerTimer(state, n);
}
BENCHMARK(BM_StoreWalk)
    ->Args({1000, 0})
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->Unit(benchmark::kMillisecond);

// The second walk of a store opened by a walk that kept the bytes: every
// timer handed out again, numbered.
void BM_StoreWalkAgain(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  torvex::Torvex walk =
      torvex::Torvex::CreateWalk(dir, torvex::StoreEnv{&fs, &clock, &out}, nullptr, true);
  for (auto _ : state) {
    SumVisitor v;
    walk.WalkAgain(v);
    if (v.count != static_cast<uint64_t>(n)) {
      state.SkipWithError("the second walk hands out another number of timers");
      return;
    }
    benchmark::DoNotOptimize(v.sum);
  }
  PerTimer(state, n);
}
BENCHMARK(BM_StoreWalkAgain)->Arg(30000)->Unit(benchmark::kMillisecond);

// Opening a store for `tag 1`, `stop` or `start`: every file read and its
// timers counted, only the newest made.
void BM_StoreLoadNewest(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  for (auto _ : state) {
    torvex::Torvex store =
        torvex::Torvex::CreateNewest(dir, torvex::StoreEnv{&fs, &clock, &out}, 1);
    if (store.GetAllTimers().size() != 1 || !out.text().empty()) {
      state.SkipWithError("the store of the newest timer holds another number of timers");
      return;
    }
    benchmark::DoNotOptimize(store.GetAllTimers().data());
  }
  PerTimer(state, n);
}
BENCHMARK(BM_StoreLoadNewest)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

// `torvex report all --by tag` adding up timers that each have a tag of
// their own (ticket numbers, say): the time per timer should not grow with
// the number of tags.
void BM_ReportDistinctTags(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<torvex::Timer> timers(static_cast<size_t>(n));
  torvex::Instant t = *torvex::ParseStamp("20200101T080000Z");
  for (int64_t i = 0; i < n; ++i) {
    torvex::Timer& tm = timers[static_cast<size_t>(i)];
    tm.Beg = t;
    t.sec += 300;
    tm.End = t;
    t.sec += 300;
    tm.Tags.Add("ticket-" + std::to_string(i));
    tm.Id = n - i;
  }
  torvex::app::Period all;
  all.all = true;
  const std::vector<torvex::app::ReportKey> keys = {torvex::app::ReportKey::kTag};
  for (auto _ : state) {
    torvex::app::Report r = torvex::app::BuildReport(timers, all, keys, {}, t);
    benchmark::DoNotOptimize(r.rows.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_timer"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReportDistinctTags)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

// Sums every timer into ReportSums as it is handed out, numbered from the
// oldest, as `torvex report all` does.
class ReportVisitor final : public torvex::TimerVisitor {
 public:
  explicit ReportVisitor(torvex::app::ReportSums& sums) : sums_(sums) {}
  void OnTimer(const torvex::Timer& t, uint32_t, uint32_t, std::string_view) override {
    sums_.Add(t, static_cast<int64_t>(seen_++));
  }

 private:
  torvex::app::ReportSums& sums_;
  uint64_t seen_ = 0;
};

// `torvex report all` as the command runs it: each timer summed while
// Torvex::CreateWalk reads the files, none kept (warm page cache); checked
// once against BuildReport of the store loaded whole.
void BM_ReportWalk(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  torvex::app::Period all;
  all.all = true;
  const std::vector<torvex::app::ReportKey> keys = torvex::app::DefaultReportKeys(all);
  const torvex::Instant now = clock.Now();
  const auto walked = [&] {
    torvex::app::ReportSums sums(all, keys, {}, now);
    ReportVisitor v(sums);
    (void)torvex::Torvex::CreateWalk(dir, torvex::StoreEnv{&fs, &clock, &out}, &v, false);
    return sums.Finish();
  };
  {
    const torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &out});
    const torvex::app::Report whole = torvex::app::BuildReport(store.timers(), all, keys, {}, now);
    if (torvex::app::FormatReportCsv(walked()) != torvex::app::FormatReportCsv(whole) ||
        !out.text().empty()) {
      state.SkipWithError("the report of the walk differs from that of the whole store");
      return;
    }
  }
  for (auto _ : state) {
    const torvex::app::Report r = walked();
    benchmark::DoNotOptimize(r.rows.data());
  }
  PerTimer(state, n);
}
BENCHMARK(BM_ReportWalk)->Arg(30000)->Unit(benchmark::kMillisecond);

// The timers of a generated store of state.range(0) timers, loaded once
// and kept for the benchmarks below; empty (and the benchmark skipped) when
// it cannot be made.
const std::vector<torvex::Timer>& GeneratedTimers(benchmark::State& state) {
  static std::map<int64_t, std::vector<torvex::Timer>> loaded;
  static const std::vector<torvex::Timer> none;
  const int64_t n = state.range(0);
  if (auto it = loaded.find(n); it != loaded.end()) return it->second;
  const std::string dir = StoreDir(state);
  if (dir.empty()) return none;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  const torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &out});
  if (static_cast<int64_t>(store.timers().size()) != n) {
    state.SkipWithError("the generated store did not load whole");
    return none;
  }
  return loaded.emplace(n, store.timers()).first->second;
}

// The local time of ascending instants, one every 47 minutes, as the tool
// shows them: asked of the zone for each (ToLocal), or read off each day
// (LocalClock). The zone is the process's (TZ).
void BM_ToLocal(benchmark::State& state) {
  torvex::Instant t = *torvex::ParseStamp("20200101T080000Z");
  for (auto _ : state) {
    benchmark::DoNotOptimize(torvex::app::ToLocal(t));
    t.sec += 47 * 60;
  }
}
BENCHMARK(BM_ToLocal);

void BM_LocalClock(benchmark::State& state) {
  torvex::Instant t = *torvex::ParseStamp("20200101T080000Z");
  torvex::app::LocalClock clock;
  for (auto _ : state) {
    benchmark::DoNotOptimize(clock.At(t));
    t.sec += 47 * 60;
  }
}
BENCHMARK(BM_LocalClock);

// The minutes `torvex log` shows for state.range(0) rows of random seconds.
void BM_ShownMinutes(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<int64_t> seconds(static_cast<size_t>(n));
  uint64_t x = 88172645463325252ULL;
  for (int64_t& s : seconds) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s = static_cast<int64_t>(x % 40000);
  }
  for (auto _ : state) {
    std::vector<int64_t> minutes = torvex::app::ShownMinutes(seconds);
    benchmark::DoNotOptimize(minutes.data());
  }
  PerTimer(state, n);
}
BENCHMARK(BM_ShownMinutes)->Arg(30000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// `torvex log all` of a generated store, written to an output that only
// counts bytes: each timer's row kept while the files are read, on the
// threads of a split walk, then the rows formatted on the threads the
// process may use. Checked once against
// the table of the timers loaded whole, formatted on one thread.
torvex::app::LogTable AllTimersTable(size_t threads) {
  torvex::app::Period all;
  all.all = true;
  return torvex::app::LogTable(all, {}, {}, *torvex::ParseStamp("20270101T000000Z"), threads);
}

void WalkedLog(const std::string& dir, const torvex::StoreEnv& env, torvex::Output& out) {
  torvex::app::LogTable table = AllTimersTable(0);
  std::vector<torvex::TimerVisitor*> parts;
  for (size_t i = 0; i < torvex::app::LogTable::kParts; ++i) parts.push_back(&table.Part(i));
  torvex::Torvex store = torvex::Torvex::CreateWalkSplit(dir, env, parts);
  table.Settle(store.Walked());
  table.WriteHead({}, out);
  table.WriteRows();
}

void LoadedLog(const std::vector<torvex::Timer>& timers, torvex::Output& out) {
  torvex::app::LogTable table = AllTimersTable(1);
  for (const torvex::Timer& t : timers) table.Add(t);
  table.Settle(timers.size());
  table.WriteHead({}, out);
  table.WriteRows();
}

void BM_LogAll(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput printed;
  const torvex::StoreEnv env{&fs, &clock, &printed};
  {
    torvex::StringOutput walked, loaded;
    WalkedLog(dir, env, walked);
    const torvex::Torvex whole = torvex::Torvex::Create(dir, env);
    LoadedLog(whole.timers(), loaded);
    if (walked.text() != loaded.text() || whole.timers().size() != static_cast<size_t>(n)) {
      state.SkipWithError("log of the walk differs from that of the timers loaded");
      return;
    }
  }
  for (auto _ : state) {
    CountingOutput out;
    WalkedLog(dir, env, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, n);
}
BENCHMARK(BM_LogAll)->Arg(30000)->Unit(benchmark::kMillisecond);

// `torvex log all` as the command walks it: BM_LogAll with as many files a
// thread of the walk as log takes when every timer has a row, and a thread
// to help format the rows started before the walk.
void BM_LogAllEveryRow(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput printed;
  const torvex::StoreEnv env{&fs, &clock, &printed};
  const auto walk = [&](torvex::Output& out) {
    torvex::app::LogTable table = AllTimersTable(0);
    table.StartHelper();
    std::vector<torvex::TimerVisitor*> parts;
    for (size_t i = 0; i < torvex::app::LogTable::kParts; ++i) parts.push_back(&table.Part(i));
    const torvex::Torvex store =
        torvex::Torvex::CreateWalkSplit(dir, env, parts, torvex::app::LogTable::kEveryRowFiles);
    table.Settle(store.Walked());
    table.WriteHead({}, out);
    table.WriteRows();
  };
  {
    torvex::StringOutput walked, split;
    walk(walked);
    WalkedLog(dir, env, split);
    if (walked.text() != split.text()) {
      state.SkipWithError("log of the walk differs from that of the walk's own threads");
      return;
    }
  }
  for (auto _ : state) {
    CountingOutput out;
    walk(out);
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, n);
}
BENCHMARK(BM_LogAllEveryRow)->Arg(30000)->Unit(benchmark::kMillisecond);

// The rows of `torvex log all` alone, for timers loaded beforehand: each
// kept as a walk keeps it, then the table settled and formatted on one
// thread (1) or on the threads the process may use (0), written to an
// output that only counts bytes.
void BM_LogRows(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto threads = static_cast<size_t>(state.range(1));
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput printed;
  const torvex::StoreEnv env{&fs, &clock, &printed};
  const torvex::Torvex whole = torvex::Torvex::Create(dir, env);
  const std::vector<torvex::Timer>& timers = whole.timers();
  for (auto _ : state) {
    torvex::app::LogTable table = AllTimersTable(threads);
    for (const torvex::Timer& t : timers) table.Add(t);
    table.Settle(timers.size());
    CountingOutput out;
    table.WriteHead({}, out);
    table.WriteRows();
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, n);
}
BENCHMARK(BM_LogRows)->Args({30000, 1})->Args({30000, 0})->Unit(benchmark::kMillisecond);

// `torvex export all` of a generated store in one format, written to an
// output that only counts bytes (the timers loaded beforehand).
template <void (*Write)(const std::vector<torvex::app::ExportRecord>&, torvex::Output&)>
void BM_Export(benchmark::State& state) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.empty()) return;
  torvex::app::Period all;
  all.all = true;
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  for (auto _ : state) {
    CountingOutput out;
    Write(torvex::app::BuildExport(timers, all, {}, now), out);
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, state.range(0));
}
void WriteIcs(const std::vector<torvex::app::ExportRecord>& records, torvex::Output& out) {
  torvex::app::WriteExportIcs(records, *torvex::ParseStamp("20270101T000000Z"), out);
}
BENCHMARK(BM_Export<torvex::app::WriteExportCsv>)
    ->Name("BM_ExportCsv")
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<torvex::app::WriteExportJson>)
    ->Name("BM_ExportJson")
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<WriteIcs>)->Name("BM_ExportIcs")->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<torvex::app::WriteExportTimeclock>)
    ->Name("BM_ExportTimeclock")
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond);

// `torvex export all` as the command runs it: the store walked once from
// the files (warm page cache, the files split among threads as the command
// splits them), keeping what each row shows, and the rows
// written on as many threads as the command takes to an output that only
// counts bytes. Checked once against the export of the store loaded whole.
void BM_ExportWalk(benchmark::State& state, const char* format) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::app::Period all;
  all.all = true;
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  const torvex::app::ExportFilter filter(all, {}, now);
  const auto run = [&](torvex::Output& out) {
    torvex::app::ExportRows rows(format, filter, {}, torvex::app::ExportParts());
    const torvex::Torvex store =
        torvex::Torvex::CreateWalkSplit(dir, torvex::StoreEnv{&fs, &clock, &out}, rows.visitors());
    rows.Write(out, store.Walked(), now, torvex::app::ExportThreads(rows.rows()));
  };
  {
    torvex::StringOutput walked, whole;
    run(walked);
    const torvex::Torvex store = torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &whole});
    const std::vector<torvex::app::ExportRecord> records =
        torvex::app::BuildExport(store.timers(), all, {}, now);
    const std::string_view f = format;
    if (f == "csv") torvex::app::WriteExportCsv(records, whole);
    if (f == "json") torvex::app::WriteExportJson(records, whole);
    if (f == "ics") torvex::app::WriteExportIcs(records, now, whole);
    if (f == "timeclock") torvex::app::WriteExportTimeclock(records, whole);
    if (walked.text() != whole.text() || store.timers().size() != static_cast<size_t>(n)) {
      state.SkipWithError("the export of the walk differs from that of the whole store");
      return;
    }
  }
  for (auto _ : state) {
    CountingOutput out;
    run(out);
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, n);
}
BENCHMARK_CAPTURE(BM_ExportWalk, Csv, "csv")->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportWalk, Json, "json")->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportWalk, Ics, "ics")->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportWalk, Timeclock, "timeclock")->Arg(30000)->Unit(benchmark::kMillisecond);

// The rows of `torvex export all` written from what the walk kept of them
// (the store walked once beforehand), on the number of threads of the
// second argument, to an output that only counts bytes: the part of the
// export that follows the reading.
void BM_ExportRows(benchmark::State& state, const char* format) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::app::Period all;
  all.all = true;
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  const torvex::app::ExportFilter filter(all, {}, now);
  torvex::app::ExportRows rows(format, filter, {});
  torvex::StringOutput failures;
  const torvex::Torvex store = torvex::Torvex::CreateWalk(
      dir, torvex::StoreEnv{&fs, &clock, &failures}, rows.visitors()[0], false);
  for (auto _ : state) {
    CountingOutput out;
    rows.Write(out, store.Walked(), now, static_cast<unsigned>(state.range(1)));
    benchmark::DoNotOptimize(out.bytes);
  }
  PerTimer(state, n);
}
BENCHMARK_CAPTURE(BM_ExportRows, Csv, "csv")
    ->Args({30000, 1})
    ->Args({30000, 2})
    ->Args({30000, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportRows, Json, "json")
    ->Args({30000, 1})
    ->Args({30000, 2})
    ->Args({30000, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportRows, Ics, "ics")
    ->Args({30000, 1})
    ->Args({30000, 2})
    ->Args({30000, 4})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportRows, Timeclock, "timeclock")
    ->Args({30000, 1})
    ->Args({30000, 2})
    ->Args({30000, 4})
    ->Unit(benchmark::kMillisecond);

// What `torvex export all` keeps of each timer as its file is walked (the
// row in a few bytes, with its local offsets, or for ics the hash of its
// UID), for a generated store's timers handed over from memory: the part
// of the export done on the walk's threads, without the reading.
void BM_ExportKeep(benchmark::State& state, const char* format) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.empty()) return;
  torvex::app::Period all;
  all.all = true;
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  const torvex::app::ExportFilter filter(all, {}, now);
  for (auto _ : state) {
    torvex::app::ExportRows rows(format, filter, {});
    torvex::TimerVisitor& v = *rows.visitors()[0];
    v.OnFile(0, {});
    for (const torvex::Timer& t : timers) v.OnTimer(t, 0, 1, {});
    if (rows.rows() != timers.size() - (std::string_view(format) == "ics" ? 1 : 0)) {
      state.SkipWithError("not every timer was kept");
      return;
    }
  }
  PerTimer(state, state.range(0));
}
BENCHMARK_CAPTURE(BM_ExportKeep, Csv, "csv")->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExportKeep, Ics, "ics")->Arg(30000)->Unit(benchmark::kMillisecond);

// What `torvex check` and every writer look for in the timers themselves
// (overlaps, running timers, ends before starts) over a generated store.
void BM_FindProblems(benchmark::State& state) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.empty()) return;
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  for (auto _ : state) {
    std::vector<torvex::app::Finding> f = torvex::app::FindProblems(timers, {}, {}, "d/", now);
    benchmark::DoNotOptimize(f.data());
  }
  PerTimer(state, state.range(0));
}
BENCHMARK(BM_FindProblems)->Arg(30000)->Unit(benchmark::kMillisecond);

// `torvex check` of a generated store: every file read once by a walk, its
// lines and the problems of its timers looked at as they come, nothing
// kept of a timer that shows none. Checked once: every timer met.
void BM_CheckStore(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  const torvex::StoreEnv env{&fs, &clock, &out};
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  constexpr int64_t kLong = 16 * 3600;
  const torvex::app::CheckedStore first = torvex::app::CheckStore(dir, env, now, kLong);
  if (first.data_dir || first.timers != static_cast<uint64_t>(n)) {
    state.SkipWithError("check met another number of timers than the store holds");
    return;
  }
  for (auto _ : state) {
    torvex::app::CheckedStore checked = torvex::app::CheckStore(dir, env, now, kLong);
    benchmark::DoNotOptimize(checked.findings.data());
  }
  PerTimer(state, n);
}
BENCHMARK(BM_CheckStore)->Arg(30000)->Unit(benchmark::kMillisecond);

// The store of a command of recent time: data/ listed, the newest file
// alone read.
void BM_StoreLoadRecent(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  const auto newest = [](const std::vector<std::string>& files) { return files.size() - 1; };
  for (auto _ : state) {
    torvex::Torvex store =
        torvex::Torvex::CreateRecent(dir, torvex::StoreEnv{&fs, &clock, &out}, newest);
    if (store.timers().empty() || store.timers().size() > 400 || !out.text().empty()) {
      state.SkipWithError("the store of the newest file holds another number of timers");
      return;
    }
    benchmark::DoNotOptimize(store.timers().data());
  }
  PerTimer(state, n);
}
BENCHMARK(BM_StoreLoadRecent)->Arg(30000)->Arg(300000)->Unit(benchmark::kMillisecond);

// The status of every data file, the check of each file's identity against
// the summary cache.
void BM_StatEach(benchmark::State& state) {
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  auto names = fs.ListDir(dir + "data");
  if (!names.ok()) {
    state.SkipWithError("cannot list data/");
    return;
  }
  std::vector<torvex::Result<torvex::FileStatus>> stats;
  for (auto _ : state) {
    fs.StatEach(dir + "data", *names, stats);
    benchmark::DoNotOptimize(stats.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names->size()));
}
BENCHMARK(BM_StatEach)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

// Reading the summary cache of state.range(0) files, as written.
void BM_SummaryCacheParse(benchmark::State& state) {
  const int64_t files = state.range(0);
  torvex::app::SummaryCache cache;
  std::vector<std::string> names;
  std::vector<torvex::Timer> month(200);
  for (size_t i = 0; i < month.size(); ++i) {
    month[i].Beg.sec = 63'900'000'000 + static_cast<int64_t>(i) * 7200;
    month[i].End.sec = month[i].Beg.sec + 3600;
  }
  const torvex::app::TimerSummary s = torvex::app::Summarize(month);
  for (int64_t i = 0; i < files; ++i) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "%04lld-%02lld.data",
                        static_cast<long long>(1600 + i / 12), static_cast<long long>(1 + i % 12));
    names.emplace_back(name);
    cache.Put(name,
              {64768, static_cast<uint64_t>(11'000'000 + i), 8000, 1'798'185'825, 1'798'185'825,
               426'607'908, 426'607'908},
              s, 1'900'000'000);
  }
  const std::string text = cache.Text(names);
  for (auto _ : state) {
    torvex::app::SummaryCache back;
    if (!back.Parse(text)) {
      state.SkipWithError("the cache did not read back");
      return;
    }
    benchmark::DoNotOptimize(&back);
  }
  state.SetItemsProcessed(state.iterations() * files);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SummaryCacheParse)->Arg(146)->Arg(4846)->Unit(benchmark::kMicrosecond);

// The names of data/ of a store of state.range(0) timers: taken from a
// summary cache that knows data/ (read and checked, as every command of
// recent time reads it), or (/1) listed, classified and sorted, as the store
// takes them otherwise.
void BM_DataListing(benchmark::State& state) {
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  const bool listed = state.range(1) == 1;
  torvex::PosixFileSystem fs;
  const std::vector<std::string> names = torvex::ListDataFiles(fs, dir).files;
  auto st = fs.Stat(dir + "data");
  if (!st.ok() || names.empty()) {
    state.SkipWithError("cannot list data/");
    return;
  }
  const torvex::app::FileIdentity data_dir = torvex::app::FileIdentity::Of(*st);
  torvex::app::SummaryCache cache;
  cache.PutListing(data_dir, names, data_dir.ctime_sec + 60);
  const std::string text = cache.Text({});
  for (auto _ : state) {
    std::vector<std::string> got;
    if (listed) {
      got = torvex::ListDataFiles(fs, dir).files;
    } else {
      torvex::app::SummaryCache back;
      if (!back.Parse(text) || !back.Listing(data_dir, got)) got.clear();
    }
    if (got.size() != names.size()) {
      state.SkipWithError("the names did not read back");
      return;
    }
    benchmark::DoNotOptimize(got.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_DataListing)
    ->Args({30000, 0})
    ->Args({30000, 1})
    ->Args({300000, 0})
    ->Args({300000, 1})
    ->Unit(benchmark::kMicrosecond);

// Recording the listing of data/ of a store of state.range(0) timers in the
// cache (the first command after data/ changed), from the names in the
// order the directory gives them.
void BM_DataListingPut(benchmark::State& state) {
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  auto names = fs.ListDir(dir + "data/");
  auto st = fs.Stat(dir + "data");
  if (!names.ok() || !st.ok()) {
    state.SkipWithError("cannot list data/");
    return;
  }
  const torvex::app::FileIdentity data_dir = torvex::app::FileIdentity::Of(*st);
  for (auto _ : state) {
    torvex::app::SummaryCache cache;
    cache.PutListing(data_dir, *names, data_dir.ctime_sec + 60);
    if (!cache.changed()) {
      state.SkipWithError("the listing was not recorded");
      return;
    }
    benchmark::DoNotOptimize(&cache);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names->size()));
}
BENCHMARK(BM_DataListingPut)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

// Summing up the timers of files, and the warning of every writer from the
// summaries of the older files and the timers of the newest month.
void BM_SummarizeProblems(benchmark::State& state) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.size() < 400) return;
  const size_t recent = 200;
  const std::span<const torvex::Timer> old(timers.data(), timers.size() - recent);
  const std::span<const torvex::Timer> last(timers.data() + old.size(), recent);
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  const torvex::app::TimerSummary summed = torvex::app::Summarize(old);
  if (!torvex::app::SummarizeProblems(summed, last, {}, now)) {
    state.SkipWithError("the summaries do not tell the generated store's problems");
    return;
  }
  for (auto _ : state) {
    auto said = torvex::app::SummarizeProblems(summed, last, {}, now);
    benchmark::DoNotOptimize(said->data());
  }
}
BENCHMARK(BM_SummarizeProblems)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_Summarize(benchmark::State& state) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.empty()) return;
  for (auto _ : state) {
    torvex::app::TimerSummary s = torvex::app::Summarize(timers);
    benchmark::DoNotOptimize(&s);
  }
  PerTimer(state, state.range(0));
}
BENCHMARK(BM_Summarize)->Arg(30000)->Unit(benchmark::kMillisecond);

// An undo journal of state.range(0) changes, each with a line of the 4,846
// month files of a million timers (made once per size, removed at exit).
class Journals {
 public:
  ~Journals() {
    for (const auto& [n, dir] : dirs_) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  const std::string& Get(int64_t n) {
    auto it = dirs_.find(n);
    if (it != dirs_.end()) return it->second;
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvex-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return empty_;
    std::string text;
    for (int64_t id = 1; id <= n; ++id) {
      const std::string number = std::to_string(id);
      text.append("C ").append(number).append(" 20261222T090000Z torvex tag 1 x\n");
      text.append("F 0 1 2026-11.data\n- r 223 inc 20261130T151237Z # bugfix\n");
      text.append("+ r 223 inc 20261130T151237Z # bugfix x\n");
      text.append("E ").append(number).append("\nD ").append(number);
      for (int m = 0; m < 4846; ++m) {
        text.append(" ").append(std::to_string(1623 + m / 12)).append("-");
        text.append(std::to_string(10 + m % 12)).append(".data ");
        text.append(std::to_string(12000 + m)).append(m == 4845 ? " 9a3f0c11d2e4b567" : " 0");
      }
      text.append("\n");
    }
    torvex::PosixFileSystem fs;
    auto f = fs.Open(tmpl + "/undo-journal", torvex::OpenMode::kCreateTrunc, 0600);
    if (!f.ok() || !fs.WriteAll(*f, text).ok() || !fs.Close(*f).ok()) return empty_;
    return dirs_.emplace(n, tmpl).first->second;
  }

 private:
  std::map<int64_t, std::string> dirs_;
  std::string empty_;
};

// What undo reads of its journal: the newest change not undone, from the
// end, and the files of the newest line of them gone through once.
void BM_JournalReadNewest(benchmark::State& state) {
  static Journals journals;
  const std::string& dir = journals.Get(state.range(0));
  if (dir.empty()) {
    state.SkipWithError("cannot write the journal");
    return;
  }
  torvex::PosixFileSystem fs;
  for (auto _ : state) {
    torvex::app::Journal journal(fs, dir);
    auto newest = journal.ReadNewest();
    if (!newest.ok() || !newest->found || newest->entry.id != state.range(0)) {
      state.SkipWithError("the newest change was not found");
      return;
    }
    size_t files = 0;
    std::string_view name;
    int64_t size = 0;
    uint64_t hash = 0;
    for (torvex::app::StateCursor c(journal.last_state_line()); c.NextRaw(name, size, hash);) {
      ++files;
    }
    if (files != 4846) {
      state.SkipWithError("the line of files was not read whole");
      return;
    }
  }
}
BENCHMARK(BM_JournalReadNewest)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);

// The same journal read whole, as undo --list reads it.
void BM_JournalRead(benchmark::State& state) {
  static Journals journals;
  const std::string& dir = journals.Get(state.range(0));
  if (dir.empty()) {
    state.SkipWithError("cannot write the journal");
    return;
  }
  torvex::PosixFileSystem fs;
  for (auto _ : state) {
    torvex::app::Journal journal(fs, dir);
    auto all = journal.Read();
    if (!all.ok() || all->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the journal was not read whole");
      return;
    }
  }
}
BENCHMARK(BM_JournalRead)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);

// The line of the data files a writer records after its change: every
// file of the store as the command found it under the lock, but the one it
// rewrote, taken from what it wrote.
void BM_StateAfter(benchmark::State& state) {
  const std::string dir = StoreDir(state);
  if (dir.empty()) return;
  torvex::PosixFileSystem fs;
  torvex::SystemClock clock;
  torvex::StringOutput out;
  const auto newest = [](const std::vector<std::string>& files) { return files.size() - 1; };
  const torvex::Torvex store =
      torvex::Torvex::CreateRecent(dir, torvex::StoreEnv{&fs, &clock, &out}, newest);
  const std::vector<std::string>& files = store.files();
  std::vector<torvex::Result<torvex::FileStatus>> stats;
  fs.StatEach(dir + "data", files, stats);
  std::vector<torvex::app::FileState> known;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!stats[i].ok()) {
      state.SkipWithError("a data file could not be looked at");
      return;
    }
    known.push_back({files[i], stats[i]->size, 0});
  }
  const std::vector<std::string> changed{files.back()};
  const std::vector<torvex::app::FileState> wrote{{files.back(), 12345, 0x9a3f0c11d2e4b567}};
  for (auto _ : state) {
    const torvex::app::StateLine line =
        torvex::app::StateAfter(fs, store, false, 7, {}, &known, changed, &wrote);
    // "D 7" and three words a file.
    if (static_cast<size_t>(std::count(line.text().begin(), line.text().end(), ' ')) !=
        1 + 3 * files.size()) {
      state.SkipWithError("the line does not name every file");
      return;
    }
    benchmark::DoNotOptimize(line.text().data());
  }
}
BENCHMARK(BM_StateAfter)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

// What `torvex report all` does with each timer once its line is read, by
// its default keys (month, tag): ReportSums over the timers of a generated
// store, loaded once, then the rows put in order (Finish), without the
// reading.
void BM_ReportSums(benchmark::State& state) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.empty()) return;
  torvex::app::Period all;
  all.all = true;
  const std::vector<torvex::app::ReportKey> keys = torvex::app::DefaultReportKeys(all);
  const torvex::Instant now = *torvex::ParseStamp("20270101T000000Z");
  for (auto _ : state) {
    torvex::app::ReportSums sums(all, keys, {}, now);
    for (const torvex::Timer& t : timers) sums.Add(t, t.Id);
    const torvex::app::Report r = sums.Finish();
    if (r.rows.empty()) {
      state.SkipWithError("the report has no rows");
      return;
    }
    benchmark::DoNotOptimize(r.rows.data());
  }
  PerTimer(state, static_cast<int64_t>(timers.size()));
}
BENCHMARK(BM_ReportSums)->Arg(30000)->Unit(benchmark::kMillisecond);

// The table of `torvex report all` by its default keys (7,005 lines at
// 30,000 timers), made once, written to an output that only counts bytes.
void BM_ReportTable(benchmark::State& state) {
  const std::vector<torvex::Timer>& timers = GeneratedTimers(state);
  if (timers.empty()) return;
  torvex::app::Period all;
  all.all = true;
  const torvex::app::Report report =
      torvex::app::BuildReport(timers, all, torvex::app::DefaultReportKeys(all), {},
                               *torvex::ParseStamp("20270101T000000Z"));
  for (auto _ : state) {
    CountingOutput out;
    torvex::app::WriteReportTable(report, torvex::app::TableStyle{80, true}, out);
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(report.rows.size()));
}
BENCHMARK(BM_ReportTable)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace
