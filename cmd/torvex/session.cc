#include "session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calendar.h"
#include "check.h"
#include "command.h"
#include "tool_output.h"
#include "torvex/conflict_copy.h"

namespace torvex::app {

Session::~Session() {
  // Gone before the lock is let go: whoever finds the lock held next finds
  // no stale name of a holder.
  if (!holder_.empty()) (void)ctx_->env().fs->Unlink(holder_);
}

std::string LockHolderPath(const std::string& dir) { return dir + "/lock-holder"; }

std::string WriteHolder(const Context& ctx) {
  FileSystem& fs = *ctx.env().fs;
  std::string path = LockHolderPath(ctx.dir());
  auto f = fs.Open(path, OpenMode::kCreateTrunc, 0600);
  if (!f.ok()) return {};
  const Status wrote =
      fs.WriteAll(*f, std::to_string(getpid()) + " torvex " + std::string(ctx.command) + "\n");
  const Status closed = fs.Close(*f);
  if (!wrote.ok() || !closed.ok()) {
    (void)fs.Unlink(path);
    return {};
  }
  return path;
}

std::string LockHolder(const Context& ctx) {
  std::string text;
  if (ctx.env().fs->ReadFile(LockHolderPath(ctx.dir()), text).ok()) {
    // "PID torvex COMMAND": named only while that process lives.
    const size_t space = text.find(' ');
    const std::string pid = text.substr(0, space);
    const bool digits =
        !pid.empty() && pid.size() < 10 &&
        std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits && space != std::string::npos &&
        (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno == EPERM)) {
      std::string name = text.substr(space + 1);
      while (!name.empty() && name.back() == '\n') name.pop_back();
      return EscapeText(name) + " (process " + pid + ")";
    }
  }
  return "another command (torvex-cui or another program, whose process id is not known)";
}

Result<StoreLock> LockPatiently(Context& ctx, LockMode mode) {
  FileSystem& fs = *ctx.env().fs;
  using std::chrono::steady_clock;
  const auto until = steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    auto locked = LockStore(fs, ctx.dir(), mode, false);
    if (locked.ok() || (locked.status().err() != EWOULDBLOCK && locked.status().err() != EAGAIN)) {
      return locked;
    }
    if (mode == LockMode::kShared && ctx.Flag("--no-wait")) {
      // Rewrites rename a whole new file into place: without the lock a
      // reader sees each file as it was or as it is, never half of it.
      ctx.Warn(EscapeText(ctx.dir()) + " is locked by " + LockHolder(ctx) +
               "; read without waiting for it (--no-wait), so a change it makes now may not "
               "show");
      return StoreLock();
    }
    if (steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ctx.Say("torvex: waiting for " + LockHolder(ctx) + ", which holds the lock of " +
          EscapeText(ctx.dir()) + "; this command goes on once it is done" +
          (mode == LockMode::kShared ? " (or stop it and run it with --no-wait)." : "."));
  return LockStore(fs, ctx.dir(), mode);
}

namespace {

// The file system of the session, but for its first listing of data/: that
// one gives the names the summary cache recorded, when it knows data/ as it
// is, else lists it and keeps what it found.
class CachedListing final : public FileSystemWrapper {
 public:
  CachedListing(FileSystem& fs, std::string data) : FileSystemWrapper(fs), data_(std::move(data)) {}

  Result<std::vector<std::string>> ListDir(const std::string& path) override {
    if (path != data_ || done_) return target().ListDir(path);
    done_ = true;
    if (known) return std::move(names);
    auto listed = target().ListDir(path);
    if (listed.ok()) {
      names = *listed;
      kept = true;
    }
    return listed;
  }
  void StatEach(const std::string& dir, const std::vector<std::string>& names,
                std::vector<Result<FileStatus>>& out) override {
    target().StatEach(dir, names, out);
  }

  bool known = false;  // `names` are the cache's, to be given
  bool kept = false;   // `names` are what the listing gave
  std::vector<std::string> names;

 private:
  const std::string data_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<Torvex> Session::openRecent(Context& ctx, const Recent& want,
                                            const StoreEnv& store_env) {
  FileSystem& fs = *store_env.fs;
  const std::string& dir = ctx.dir();
  SummaryCache cache = SummaryCache::Read(fs, dir);
  // data/ as it is: when the cache knows it so, it knows its names too.
  auto listing = std::make_unique<CachedListing>(fs, dir + "/data/");
  std::optional<FileIdentity> data_id;
  if (auto st = fs.Stat(dir + "/data"); st.ok() && IsDirectory(*st)) {
    data_id = FileIdentity::Of(*st);
  }
  listing->known = data_id && cache.Listing(*data_id, listing->names);
  if (!listing->known) cache.ForgetListing();
  StoreEnv env = store_env;
  env.fs = listing.get();
  // "YYYY-MM.data" of the local month: the files from it on hold the
  // newest timers and are always read.
  const Date today = LocalDate(ctx.now());
  char current[32];
  (void)std::snprintf(current, sizeof current, "%04lld-%02d.data",
                      static_cast<long long>(today.year), today.month);
  bool ok = true;
  size_t first_read = 0;
  auto choose = [&](const std::vector<std::string>& files) -> size_t {
    const size_t n = files.size();
    std::vector<Result<FileStatus>> stats;
    fs.StatEach(dir + "/data", files, stats);
    known_.clear();
    if (writer_) known_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      if (!stats[i].ok() || !IsRegular(*stats[i])) {
        ok = false;
        return n;
      }
      // A writer records the files it leaves unwritten in the undo
      // journal as they are now, under its lock.
      if (writer_) known_.push_back(FileState{files[i], stats[i]->size, 0});
    }
    auto by_name = [](const FileState& a, const FileState& b) { return a.name < b.name; };
    if (!std::is_sorted(known_.begin(), known_.end(), by_name)) {
      std::sort(known_.begin(), known_.end(), by_name);
    }
    // The summary of file `i`, from the cache when it knows the file as it
    // is, else read.
    auto summarize = [&](size_t i, TimerSummary& sum) {
      const FileIdentity id = FileIdentity::Of(*stats[i]);
      if (cache.Find(files[i], id, sum)) return true;
      std::vector<Timer> timers;
      bool whole = false;
      StringOutput quiet;
      const StoreEnv read_env{&fs, env.clock, &quiet};
      if (!Torvex::ReadFileTimers(dir, read_env, files[i], timers, whole).ok()) return false;
      sum = Summarize(timers, whole);
      // Kept only when the file did not change while it was read.
      auto after = fs.Stat(dir + "/data/" + files[i]);
      if (after.ok() && FileIdentity::Of(*after) == id) {
        cache.Put(files[i], id, sum, ctx.now().sec - kUnixEpochSec);
      }
      return true;
    };
    TimerSummary sum;
    // The newest files: those from the current month file on, and enough
    // before them to hold the newest timers asked for.
    size_t k = n;
    uint64_t counted = 0;
    while (k > 0 && (files[k - 1] >= current || counted < want.newest ||
                     (!want.file.empty() && files[k - 1] >= want.file))) {
      --k;
      if (!summarize(k, sum)) {
        ok = false;
        return n;
      }
      counted += sum.timers;
    }
    // Then, from the oldest on, the files summed up until the first that may
    // hold a timer of the period; every one of them must sum up.
    size_t from = k;
    for (size_t i = 0; i < k; ++i) {
      if (!summarize(i, sum) || !sum.usable) {
        ok = false;
        return n;
      }
      if (from < k) continue;
      if (want.reach && MayReach(sum, want.from.sec)) {
        from = i;
      } else if (!Append(old_, sum)) {
        ok = false;
        return n;
      }
    }
    first_read = from;
    if (from < n) first_read_ = files[from];
    return from;
  };
  auto store = std::make_unique<Torvex>(Torvex::CreateRecent(dir, env, choose));
  // The names as listed, with data/'s identity from before the listing: a
  // change made since shows as another identity next time.
  if (listing->kept && data_id) {
    cache.PutListing(*data_id, listing->names, ctx.now().sec - kUnixEpochSec);
  }
  recent_fs_ = std::move(listing);
  // A cache that cannot be written is only slower next time.
  if (cache.changed()) (void)cache.Write(fs, dir, store->files());
  if (!ok) {
    old_ = TimerSummary{};
    known_.clear();
    return nullptr;
  }
  // Every file listed was read, or none (data/ empty): nothing is summed up.
  recent_ = first_read > 0 && !first_read_.empty();
  if (!recent_) old_ = TimerSummary{};
  return store;
}

void Session::LoadAll() {
  if (!recent_) return;
  recent_ = false;
  old_ = TimerSummary{};
  store_ = std::make_unique<Torvex>(
      Torvex::Create(ctx_->dir(), dir_.env(ctx_->env().clock, &load_out_)));
  failures_ = store_->LoadFailures();
  if (observer_) {
    observer_->set_store(store_.get());
    store_->SetObserver(observer_.get());
  }
}

const Session::Recent* ReachOf(const Period& period, const std::vector<std::string>& only,
                               Session::Recent& recent) {
  if (period.all || !only.empty()) return nullptr;
  recent.reach = true;
  recent.from = period.from;
  recent.from.sec -= 86400;
  return &recent;
}

std::vector<int64_t> Session::OlderRunning() const {
  std::vector<int64_t> running;
  const auto total = static_cast<int64_t>(size());
  for (const uint64_t r : old_.running) running.push_back(total - static_cast<int64_t>(r));
  const auto& timers = store_->timers();
  for (size_t i = 0; i + 1 < timers.size(); ++i) {
    if (timers[i].IsRunning()) running.push_back(static_cast<int64_t>(timers.size() - i));
  }
  return running;
}

Result<std::unique_ptr<Session>> Session::Open(Context& ctx, Mode mode, const Recent* recent) {
  return open(ctx, mode, recent, nullptr);
}

Result<std::unique_ptr<Session>> Session::OpenWalk(Context& ctx, const Walk& walk) {
  return open(ctx, Mode::kRead, nullptr, &walk);
}

Result<std::unique_ptr<Session>> Session::OpenWalk(Context& ctx,
                                                   const std::vector<TimerVisitor*>& split) {
  return open(ctx, Mode::kRead, nullptr, nullptr, &split);
}

Result<std::unique_ptr<Session>> Session::OpenWalk(Context& ctx,
                                                   const std::vector<TimerVisitor*>& split,
                                                   size_t files_a_thread) {
  return open(ctx, Mode::kRead, nullptr, nullptr, &split, files_a_thread);
}

Result<std::unique_ptr<Session>> Session::open(Context& ctx, Mode mode, const Recent* recent,
                                               const Walk* walk,
                                               const std::vector<TimerVisitor*>* split,
                                               size_t files_a_thread) {
  FileSystem& fs = *ctx.env().fs;
  const std::string& dir = ctx.dir();
  std::unique_ptr<Session> s(new Session());
  s->ctx_ = &ctx;
  // The directory is there before it is locked; data/ is created under the
  // lock, so that two first starts cannot both begin a month file.
  StoreDir::Options how;
  how.access = mode == Mode::kRead    ? StoreAccess::kRead
               : mode == Mode::kWrite ? StoreAccess::kWrite
                                      : StoreAccess::kCreate;
  how.lock = [&ctx](LockMode lock_mode) { return LockPatiently(ctx, lock_mode); };
  StoreDir::Step failed = StoreDir::Step::kLock;
  auto opened = StoreDir::Open(fs, dir, how, &failed);
  if (!opened.ok()) {
    if (failed == StoreDir::Step::kMakeDir) {
      return Status::Error("cannot create the data directory: " + opened.status().text());
    }
    if (failed == StoreDir::Step::kSettle) {
      return Status::Error(
          opened.status().text() +
          "; nothing was changed. A start that was cut short (killed, or the power went) left "
          "the timer before it running; it is stopped before any other change. Mend the cause, "
          "then run the command again.");
    }
    // Without the lock another command might be changing the files.
    return Status::Error(opened.status().text());
  }
  s->dir_ = std::move(*opened);
  ctx.ReadClock();
  if (mode != Mode::kRead && s->dir_.locked()) s->holder_ = WriteHolder(ctx);
  const StoreEnv env = s->dir_.env(ctx.env().clock, &s->load_out_);
  if (mode != Mode::kRead && s->dir_.locked()) RemoveSummaryLeftovers(*env.fs, dir);
  s->writer_ = mode != Mode::kRead && s->dir_.locked();
  if (recent != nullptr) s->store_ = s->openRecent(ctx, *recent, env);
  if (walk != nullptr) {
    s->store_ = std::make_unique<Torvex>(Torvex::CreateWalk(dir, env, walk->during, walk->keep));
  }
  if (split != nullptr) {
    // 0: as many files a thread as the walk takes by itself.
    s->store_ = std::make_unique<Torvex>(
        files_a_thread == 0 ? Torvex::CreateWalkSplit(dir, env, *split)
                            : Torvex::CreateWalkSplit(dir, env, *split, files_a_thread));
  }
  if (!s->store_) s->store_ = std::make_unique<Torvex>(Torvex::Create(dir, env));
  s->failures_ = s->store_->LoadFailures();
  if (mode != Mode::kRead) {
    // Every change this command makes goes to the undo journal first.
    s->observer_ =
        std::make_unique<JournalObserver>(fs, dir, CommandText(ctx), FormatStamp(ctx.now()));
    s->observer_->set_store(s->store_.get());
    s->observer_->set_known(s->known());
    s->store_->SetObserver(s->observer_.get());
  }
  // The store reads a data directory that is a file as one that is not there
  // yet; a reader says so rather than show no timers as if all were well.
  if (mode == Mode::kRead) {
    for (const std::string& path : {dir, dir + "/data"}) {
      auto st = fs.Stat(path);
      if (!st.ok()) break;
      if (!IsDirectory(*st)) {
        ctx.Warn(EscapeText(path) +
                 " is not a directory: no timers can be read from it (see torvex check)");
        break;
      }
    }
  }

  // Each file that could not be read, or whose loading stopped at a
  // malformed line, once.
  for (const LoadFailure& f : s->store_->LoadFailures()) {
    std::string text = EscapeText(f.status.text());
    if (f.kind == LoadFailureKind::kMalformedLine) {
      text += "; the lines after it are left out (see torvex check)";
    } else if (!f.file.empty() && f.kind != LoadFailureKind::kIsDirectory) {
      text += "; its timers are left out (see torvex check)";
    }
    ctx.Warn(text);
  }
  for (const std::string& copy : s->store_->ConflictCopies()) {
    ctx.Warn(
        "data/" + EscapeText(copy) + " is a conflict copy of data/" +
        EscapeText(ConflictCopyOf(copy).value_or("")) +
        " left by a file-sync tool; its timers are not read: run torvex resolve to fold it in");
  }
  return s;
}

namespace {

// What FindProblems finds in the whole of `store`, summed up.
std::string ProblemsOf(const Torvex& store, const std::vector<LoadFailure>& failures,
                       const Context& ctx) {
  // Directories among the data files hold no timers and change no numbers.
  std::vector<std::string> files;
  for (const std::string& f : store.files()) {
    const bool directory = std::any_of(failures.begin(), failures.end(), [&](const LoadFailure& l) {
      return l.file == f && l.kind == LoadFailureKind::kIsDirectory;
    });
    if (!directory) files.push_back(f);
  }
  return SummarizeFindings(
      FindProblems(store.timers(), {}, files, ctx.dir() + "/data/", ctx.now()));
}

}  // namespace

void Session::WarnProblems(Context& ctx) const {
  std::optional<std::string> said;
  if (recent_) {
    said = SummarizeProblems(old_, store_->timers(), store_->files(), ctx.now());
    if (!said) {
      // The older files' summaries do not tell: every timer is read again,
      // as they are now.
      StringOutput quiet;
      const Torvex all = Torvex::Create(ctx.dir(), dir_.env(ctx.env().clock, &quiet));
      said = ProblemsOf(all, all.LoadFailures(), ctx);
    }
  } else {
    said = ProblemsOf(*store_, failures_, ctx);
  }
  if (!said->empty()) {
    ctx.Warn("the data directory holds " + *said + "; run \"torvex check\" to see them");
  }
}

Status Session::MissingTimers() const {
  if (const LoadFailure* f = store_->MissedTimers()) {
    return Status::Error(f->status.text() + "; timers may be missing, so nothing was changed");
  }
  return Status::Ok();
}

const LoadFailure* Session::Unread(int64_t id) const {
  // Files are read in name order and timers numbered from the last line of
  // the last file back: a file that stopped early hides lines that would be
  // numbered before every timer of it and of the files before it.
  std::string from;
  if (id >= 1 && static_cast<size_t>(id) <= size()) {
    from = store_->FileOfTimer(id);
  } else if (id == 0 && size() > 0) {
    from = store_->FileOfTimer(1);
  }
  for (const LoadFailure& f : failures_) {
    if (f.kind == LoadFailureKind::kMalformedLine && !f.file.empty() && f.file >= from) return &f;
  }
  return nullptr;
}

std::optional<Session::Refusal> Session::CheckWritable(int64_t id, std::string_view also) const {
  const LoadFailure* unread = Unread(id);
  if (unread == nullptr && !also.empty()) {
    for (const LoadFailure& f : failures_) {
      if (f.kind == LoadFailureKind::kMalformedLine && f.file == also) unread = &f;
    }
  }
  if (unread != nullptr) {
    return Refusal{
        EscapeText(unread->status.text()) +
            "; the lines after it are not read and may hold newer timers than the ones shown, "
            "so nothing was changed",
        "Mend that line with an editor (torvex check shows it and what is wrong with it), or put "
        "back the file's backup " +
            EscapeText(store_->Dir + "/data-backups/" + unread->file) +
            " if it is older than the mistake; then run the command again."};
  }
  if (Status st = MissingTimers(); !st.ok()) {
    return Refusal{EscapeText(st.text()),
                   "Run \"torvex check\" to see what cannot be read, mend it, then run the "
                   "command again."};
  }
  return std::nullopt;
}

std::optional<Session::Refusal> Session::CheckBackup(int64_t id) const {
  const std::string file = store_->FileOfTimer(id);
  if (file.empty()) return std::nullopt;
  FileSystem& fs = *ctx_->env().fs;
  const std::string dir = store_->Dir + "/data-backups";
  const std::string path = dir + "/" + file;
  std::string what;
  if (auto st = fs.Stat(dir); st.ok() && !IsDirectory(*st)) {
    what = dir + " is not a directory";
  } else if (auto b = fs.Stat(path); b.ok() && !IsRegular(*b)) {
    what = path + (IsDirectory(*b) ? " is a directory" : " is not a regular file");
  }
  if (what.empty()) return std::nullopt;
  return Refusal{"the backup of " + EscapeText(store_->Dir + "/data/" + file) +
                     " could not be made: " + EscapeText(what) + "; nothing was changed",
                 "Torvex keeps the previous content of a data file there before it rewrites "
                 "it. Move what stands there out of the way, then run the command again."};
}

Result<int64_t> Session::Number(std::string_view arg) {
  if (!arg.empty() && arg[0] == '@') {
    LoadAll();
    return ByStart(arg.substr(1));
  }
  auto id = ParseNumber(arg, size());
  if (id.ok()) return id;
  if (Status st = MissingTimers(); !st.ok()) return st;
  return id;
}

Result<int64_t> Session::ByStart(std::string_view text) const {
  auto span = ParseStart(text);
  if (!span.ok()) return span.status();
  const auto& timers = store_->timers();
  std::vector<int64_t> found;
  for (size_t i = 0; i < timers.size(); ++i) {  // oldest first, as log lists them
    const int64_t sec = timers[i].Beg.sec;
    if (sec >= span->from.sec && sec < span->to.sec) {
      found.push_back(timers[i].Id);
    }
  }
  const std::string shown = "@" + std::string(text);
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    if (Status st = MissingTimers(); !st.ok()) return st;
    return Status::Error("no timer starts at " + shown + " (see torvex log)");
  }
  std::string list;
  for (size_t k = 0; k < found.size(); ++k) {
    if (k > 0) list += k + 1 == found.size() ? " and " : ", ";
    list += "timer " + std::to_string(found[k]) + " (" +
            timers[timers.size() - static_cast<size_t>(found[k])].ToString() + ")";
  }
  return Status::Error(std::to_string(found.size()) + " timers start at " + shown + ": " + list +
                       "; give the one meant by its number, or by its start with seconds or "
                       "the stamp of its line");
}

int64_t Elapsed(const Timer& t, const Instant& now) {
  // A running timer whose start lies ahead of the clock (a clock set back,
  // a line written on another machine) has run for no time yet.
  if (t.IsRunning()) return std::max<int64_t>(0, SecondsBetween(t.Beg, now));
  return SecondsBetween(t.Beg, t.End);
}

int64_t SecondsWithin(const Timer& t, const Instant& from, const Instant& to, const Instant& now) {
  const Instant& end = t.IsRunning() ? now : t.End;
  const Instant& a = SecondsBetween(from, t.Beg) > 0 ? t.Beg : from;
  const Instant& b = SecondsBetween(end, to) > 0 ? end : to;
  return std::max<int64_t>(0, SecondsBetween(a, b));
}

std::string TimerLine(const Timer& t, int64_t id, const Instant& now) {
  std::string s = std::to_string(id) + "  " + FormatLocal(t.Beg) + " - ";
  if (t.IsRunning()) {
    s += "running";
  } else if (LocalDate(t.End) == LocalDate(t.Beg)) {
    s += FormatClock(t.End);
  } else {
    s += FormatLocal(t.End);
  }
  s += "  " + FormatDuration(Elapsed(t, now));
  if (!t.Tags.empty()) s += "  " + JoinTags(t.Tags);
  return s;
}

std::string DataLine(const Timer& t) { return EscapeText(t.ToString()); }

}  // namespace torvex::app
