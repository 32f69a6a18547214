// The store of one command, opened under the lock of its data directory, and
// the ways the commands show timers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.h"
#include "command.h"
#include "summary.h"
#include "torvex/file_system.h"
#include "torvex/output.h"
#include "torvex/store_dir.h"
#include "torvex/timer.h"
#include "torvex/torvex.h"
#include "undo.h"

namespace torvex::app {

class Session {
 public:
  enum class Mode {
    kRead,    // shared lock; a missing directory is an empty store
    kWrite,   // exclusive lock; a missing directory is an empty store
    kCreate,  // exclusive lock; creates the data directory first when missing
  };

  // What a command of recent time needs of the timers: the `newest` newest
  // ones, those of the files from `file` on (in name order), and, when
  // `reach` is set, every timer that may end at or after `from` (or runs).
  struct Recent {
    size_t newest = 1;
    std::string file;
    bool reach = false;
    Instant from;
  };

  // Locks the data directory as `mode` says and loads every timer, or, given
  // `recent`, the timers of the newest files that hold what it asks for: the
  // older files are known from the summary cache (each checked against the
  // file as it is, and read again when it changed), and every timer is
  // loaded when that is not enough to say what the whole store would. Each
  // data file that could not be read or whose loading stopped at a malformed
  // line gives one warning.
  static Result<std::unique_ptr<Session>> Open(Context& ctx, Mode mode,
                                               const Recent* recent = nullptr);
  // What a reader of every timer that keeps none of them asks for: each
  // timer handed to `during` (when not null) as its file is read, and, with
  // `keep`, the files' bytes kept for WalkAgain.
  struct Walk {
    TimerVisitor* during = nullptr;
    bool keep = false;
  };
  // Locks the data directory for reading and opens the store as
  // Torvex::CreateWalk does, with the warnings of Open(ctx, Mode::kRead).
  // store() then holds no timers (so neither timer(), newest() nor
  // OlderRunning() have any to give): size() is the number walked, and
  // WalkAgain hands them out again, numbered.
  static Result<std::unique_ptr<Session>> OpenWalk(Context& ctx, const Walk& walk);
  // OpenWalk with the files' lines handed to `split` on threads of their
  // own, as Torvex::CreateWalkSplit; `split` must not be empty.
  static Result<std::unique_ptr<Session>> OpenWalk(Context& ctx,
                                                   const std::vector<TimerVisitor*>& split);
  // The same with at least `files_a_thread` files to each thread of the
  // walk (Torvex::CreateWalkSplit with that count).
  static Result<std::unique_ptr<Session>> OpenWalk(Context& ctx,
                                                   const std::vector<TimerVisitor*>& split,
                                                   size_t files_a_thread);
  void WalkAgain(TimerVisitor& v) { store_->WalkAgain(v); }
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Torvex& store() { return *store_; }
  const Torvex& store() const { return *store_; }
  // What records the changes of a writer in the undo journal. REQUIRES: the
  // session was opened for writing.
  JournalObserver& observer() { return *observer_; }
  // Warns once when the timers, as they are now (after a change), hold what
  // `torvex check` reports. Writers call it once their change is made, or
  // when they found there was nothing to change.
  void WarnProblems(Context& ctx) const;
  // Timer `id` (1 is the newest). REQUIRES: Loaded(id).
  const Timer& timer(int64_t id) const {
    return store_->timers()[store_->timers().size() - static_cast<size_t>(id)];
  }
  // The number of timers, also those of files not read.
  size_t size() const {
    return static_cast<size_t>(old_.timers + store_->Walked()) + store_->timers().size();
  }
  // How many of the newest timers the store holds; whether timer `id` is
  // among them; and loading every timer when only the newest ones were (the
  // numbers stay as they are).
  size_t loaded() const { return store_->timers().size(); }
  bool Loaded(int64_t id) const {
    return id >= 1 && static_cast<size_t>(id) <= store_->timers().size();
  }
  void LoadAll();
  // Whether every timer of data file `name` (listed or not) is in the store.
  bool Holds(const std::string& name) const { return !recent_ || name >= first_read_; }
  // The numbers of the timers older than timer 1 that have no end, oldest
  // first.
  std::vector<int64_t> OlderRunning() const;
  // The failure of loading that may have hidden timers from the numbering
  // (the data directory could not be listed, or a data file could not be
  // read), or success. A command that would say "no timer" or act on a
  // number from what it sees refuses on it. (The store's MissedTimers(),
  // worded for a refusal.)
  Status MissingTimers() const;
  // The timer `arg` names: a number (ParseNumber against the timers
  // loaded), or "@" and its start (ByStart, after loading every timer);
  // when it names no timer and timers may be missing, that failure instead.
  Result<int64_t> Number(std::string_view arg);
  // The number of the one timer that starts at `text` (ParseStart); two or
  // more are refused, each named with its line.
  Result<int64_t> ByStart(std::string_view text) const;
  // The first file whose loading stopped at a line it could not read, in
  // the file that holds timer `id` or a later one (any file when `id` is 0
  // or names no timer): the lines it left unread may be timer `id` itself
  // or newer timers, so numbers from what was loaded may name another timer
  // than the one meant. Null when there is none.
  const LoadFailure* Unread(int64_t id) const;
  // Why a change of timer `id` (0: of the newest, when a new timer is to
  // be added) is refused, when Unread(id) or MissingTimers() says the timers
  // loaded may not be all the timers numbered before it: what names the file
  // and the line, the advice how to mend it; both escaped. `also` names a
  // data file the change would append to, which must have loaded whole.
  struct Refusal {
    std::string what, advice;
  };
  std::optional<Refusal> CheckWritable(int64_t id, std::string_view also = {}) const;
  // Why the file of timer `id` cannot be rewritten behind a backup: what
  // stands where its backup goes (data-backups/, or the backup itself) is
  // not what a backup can be written to. Checked before the change, so that
  // the failure is said in words and nothing is changed.
  std::optional<Refusal> CheckBackup(int64_t id) const;
  // The data files as they were when the store was opened under the lock,
  // by name, with their sizes (see CurrentState); null when the store was
  // opened without looking at each.
  const std::vector<FileState>* known() const { return known_.empty() ? nullptr : &known_; }
  // The newest timer, or null in an empty store.
  const Timer* newest() const {
    return store_->timers().empty() ? nullptr : &store_->timers().back();
  }

 private:
  Session() = default;
  static Result<std::unique_ptr<Session>> open(Context& ctx, Mode mode, const Recent* recent,
                                               const Walk* walk,
                                               const std::vector<TimerVisitor*>* split = nullptr,
                                               size_t files_a_thread = 0);

  // Declared first, so that its lock is released after the store is gone.
  StoreDir dir_;
  StringOutput load_out_;  // what the store prints while loading; unused
  // Declared before the store, so that it outlives the store's use of it.
  std::unique_ptr<JournalObserver> observer_;
  // The file system of a store of the newest files: the session's, with the
  // listing of data/ taken from the summary cache when it knows data/ as it
  // is. Declared before the store, which keeps it.
  std::unique_ptr<FileSystem> recent_fs_;
  std::unique_ptr<Torvex> store_;
  std::vector<LoadFailure> failures_;  // as the store was opened
  // The files before those read, summed up (none when every file was read).
  TimerSummary old_;
  bool recent_ = false;
  std::string first_read_;        // the oldest file read, when recent_
  bool writer_ = false;           // opened for writing, under the lock
  std::vector<FileState> known_;  // see known(); of a writer only
  // The store of the newest files `want` asks for, or null when every
  // file must be read.
  std::unique_ptr<Torvex> openRecent(Context& ctx, const Recent& want, const StoreEnv& env);
  const Context* ctx_ = nullptr;
  std::string holder_;  // the file that names this command as the lock's holder
};

// What a reader that shows the timers of `period` with the tags `only`
// needs, in `recent`: every timer that may reach into the period (from a day
// before it, for a clock read again once the lock is held). Null when it
// needs every timer: all of time, or tags given, whose spellings are looked
// up among the tags of all timers.
const Session::Recent* ReachOf(const Period& period, const std::vector<std::string>& only,
                               Session::Recent& recent);

// "DIR/lock-holder": while a command of torvex holds the exclusive lock of
// data directory DIR, "PID torvex COMMAND" of it, so that one that finds the
// lock held can say who holds it. Outside data/, never read as data.
std::string LockHolderPath(const std::string& dir);
// Writes the lock-holder file of `ctx`'s command; gives its path, or the
// empty string when it could not be written (a holder then goes unnamed).
std::string WriteHolder(const Context& ctx);
// Who holds the lock of `ctx`'s data directory, for people: "torvex stop
// (process 1234)" from the lock-holder file while that process lives, else
// another command whose process id is not known. Escaped.
std::string LockHolder(const Context& ctx);
// Takes the lock of `ctx`'s data directory in `mode`. When another command
// holds it, waits up to about a second, then says who holds it and waits on;
// a reader given --no-wait instead reads without the lock, saying so (the
// lock given holds nothing).
Result<StoreLock> LockPatiently(Context& ctx, LockMode mode);

// Whole seconds timer `t` ran: up to `now` while it runs.
int64_t Elapsed(const Timer& t, const Instant& now);
// Whole seconds of `t` within [from, to), a running timer counted up to
// `now`.
int64_t SecondsWithin(const Timer& t, const Instant& from, const Instant& to, const Instant& now);

// One line on a timer for people: "3  2026-12-21 09:00 - 10:30  1:30  a b",
// the end shown as "running" while it runs and with its date when it falls on
// another day. Tags escaped.
std::string TimerLine(const Timer& t, int64_t id, const Instant& now);

// The data line of `t`, escaped for showing.
std::string DataLine(const Timer& t);

}  // namespace torvex::app
