// The store: every timer of one data directory, loaded for one command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "torvex/data_dir.h"
#include "torvex/edit.h"
#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex {

// What a store works with: the file system, the clock, and where it prints the
// text of a data file that cannot be read. All three must outlive the store.
struct StoreEnv {
  FileSystem* fs;
  Clock* clock;
  Output* out;
};

// A store operation that hands out a timer: a pointer into the store's list
// (valid until the next timer is added), or null with the failure.
struct TimerResult {
  const Timer* timer = nullptr;
  Status status;
};

// What a command that looks at every timer once, or twice, is handed of
// them in place of a list kept in memory: while the store is opened by
// Torvex::CreateWalk, and again by WalkAgain.
class TimerVisitor {
 public:
  virtual ~TimerVisitor() = default;
  // The data file names, as files() gives them, once data/ is listed and
  // before any file is read (each walk); valid during the call.
  virtual void OnFiles(const std::vector<std::string>& names) { (void)names; }
  // Data file `file` (its index in files()), before its lines: `content`,
  // the text its lines are split from (white space at either end left
  // out), valid until the file's last line has been handed over.
  virtual void OnFile(uint32_t file, std::string_view content) {
    (void)file;
    (void)content;
  }
  // Timer `t`, read from `text`, line `line` (from 1, as the file's content
  // is split at its line feeds) of data file `file`, oldest first; both
  // valid during the call only. While the store is opened t.Id is 0 (the
  // count is known only once every file is read); WalkAgain numbers them
  // as Create does.
  virtual void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view text) = 0;
  // What the walk calls for each timer: OnTimer, unless a visitor wants to
  // know, as the walk does from its reading of the line, whether `text` is
  // exactly the line the writer writes for `t` (Timer::WriteLine): true
  // when it is; false says nothing.
  virtual void OnTimerLine(const Timer& t, uint32_t file, uint32_t line, std::string_view text,
                           bool written) {
    (void)written;
    OnTimer(t, file, line, text);
  }
  // Each line of data file `file` that holds no timer (a blank line, a
  // note, a line whose start reads as the unset instant), numbered as
  // OnTimer numbers them, in its place among them; not the line that stops
  // its file, which is among the load failures, nor the lines after it.
  virtual void OnOther(uint32_t file, uint32_t line, std::string_view text) {
    (void)file;
    (void)line;
    (void)text;
  }
  // Data file `file` as it was read, white space at either end and all,
  // just before its OnFile; valid as long as OnFile's `content`.
  virtual void OnBytes(uint32_t file, std::string_view bytes) {
    (void)file;
    (void)bytes;
  }
};

// Data directory layout, below Dir (plain concatenation; Dir is not normalised):
//   Dir + "/data/" + name           data files; month files are "YYYY-MM.data"
//   Dir + "/data/undo.data"         never read or written
//   Dir + "/data/." + name + kTempSuffix
//                                   the new content of a rewrite of `name`
//                                   until it is renamed over it; never read
//   Dir + "/data/" + copy           a conflict copy of a file-sync tool
//                                   (ConflictCopyOf): never read
//   Dir + "/data-backups/" + name   the latest backup of each data file
//   Dir + "/" + kStartPending       "start-pending": while a start whose
//                                   running timer is in another file than
//                                   the current month file is under way,
//                                   five lines: that file's name, the
//                                   running timer's line, its stopped form,
//                                   the current month file, the new line.
//                                   Written whole (temporary name, flush,
//                                   rename, flush of Dir) before the new
//                                   line is appended; the stop's rewrite
//                                   follows, then the record goes. The next
//                                   writing command
//                                   completes it (SettlePendingStart)
//                                   before it opens the store. Readers
//                                   ignore it.
//
// A rewrite writes the whole new content to a new file beside the data file,
// flushes it, renames it over the data file and flushes the directory: at
// every instant the data file holds its old or its new content. The new file
// takes the old one's permission bits, and its owner and group where the
// process may set them; a data file that is a symbolic link stays one (the
// file it leads to is replaced); a hard link to a data file is broken by the
// rename. An append is flushed before it is reported done, and so is every
// directory in which a name was created or replaced.
class Torvex {
 public:
  std::string Dir;
  std::string CurrDataFile;  // "YYYY-MM.data" of the local month at opening

  // What the store holds, read-only: only the store's operations change it.
  // The timers, oldest first (the last one is timer 1); the data file names,
  // in ascending byte order; every distinct tag met while loading.
  const std::vector<Timer>& timers() const { return timers_; }
  const std::vector<std::string>& files() const { return files_; }
  const std::vector<std::string>& Tags() const { return tags_; }

  // Opens the store on `dir`: lists Dir + "/data/", reads every data file in
  // name order (not undo.data, nor a name that IsTempName) and keeps the
  // timers that have a start. Never fails; a file that
  // cannot be read has its failure text printed on env.out and adds no timers.
  static Torvex Create(std::string dir, const StoreEnv& env);

  // Opens the store on `dir` as Create does (the same calls in the same
  // order, the same texts printed, and the same files(), Tags(),
  // LoadFailures(), MissedTimers() and ConflictCopies()), but keeps no
  // timer: `timers()` is empty. Each timer is handed to `during` (when not
  // null) as its file is read, oldest first. Walked() is then the number of
  // timers, and, when `keep` is set, the bytes of the files are kept so
  // that WalkAgain can hand the timers out again. For reading only: a
  // store opened so makes no change.
  static Torvex CreateWalk(std::string dir, const StoreEnv& env, TimerVisitor* during, bool keep);
  // CreateWalk without keeping the bytes, with the files' lines read on
  // more than one thread when there are enough files and processors (at
  // most one thread for each of `visitors`, which must not be empty; the
  // caller's thread is one of them). The store made, the file system's
  // calls and their order, and the texts printed are those of CreateWalk,
  // but the texts are printed once every file is read. Each visitor is
  // given OnFiles; the lines of each file go to one of them (which one is
  // not said), visitors[0] on the caller's thread. Every call to a visitor
  // is made on one thread, a file at a time in ascending order, its OnBytes
  // and OnFile before its lines, as CreateWalk makes them.
  static Torvex CreateWalkSplit(std::string dir, const StoreEnv& env,
                                const std::vector<TimerVisitor*>& visitors);
  // CreateWalkSplit with at least `files_a_thread` files (at least one) to
  // each thread rather than its own 64: for visitors that do much more with
  // each line than the walk does, so that a thread pays at fewer files.
  static Torvex CreateWalkSplit(std::string dir, const StoreEnv& env,
                                const std::vector<TimerVisitor*>& visitors, size_t files_a_thread);
  // The number of timers CreateWalk handed out (0 for a store opened
  // otherwise).
  uint64_t Walked() const { return walked_; }
  // Hands every timer of a store opened by CreateWalk with `keep` to `v`
  // again, oldest first, numbered as Create numbers them (Walked() down to
  // 1), each file's OnFile before its timers.
  void WalkAgain(TimerVisitor& v);

  // Opens the store on `dir` as Create does, for a command that changes
  // one of its `newest` newest timers: every file is read (and a failure
  // printed) as Create reads it, but only the newest `newest` timers (all
  // when there are fewer; `newest` is at least one) are kept in `timers()`,
  // numbered as in the whole store, and only their tags are in `Tags()`. `files()`, the load
  // failures and every change made through a timer kept are those of Create.
  static Torvex CreateNewest(std::string dir, const StoreEnv& env, size_t newest);

  // Opens the store on `dir` as Create does, reading only its newest files:
  // once data/ is listed, `first` is given the data file names (ascending,
  // as in `files`) and gives the index of the first one to read. The files
  // before it are listed but not read: their timers are not in `timers`,
  // which holds the timers of the files read, numbered from 1 as the newest
  // of the whole store, and the files not read are taken to hold no failure.
  // Every change made through a timer kept is the same as Create's store
  // makes.
  static Torvex CreateRecent(std::string dir, const StoreEnv& env,
                             const std::function<size_t(const std::vector<std::string>&)>& first);

  // Prints on `out` the listing of the store on `dir`: "@N: LINE" for each
  // timer, oldest first, N counted from the newest (1) and LINE as the
  // writer writes the timer. What Create prints of files that cannot be read
  // goes to env.out first, as Create prints it. The same text as Create and
  // WriteListing, without keeping the timers: the bytes of the data files
  // are kept, and lines the writer would give back as they stand are copied.
  static void List(std::string dir, const StoreEnv& env, Output& out);

  // The timers of data file `name` of the store on `dir`, alone, read as
  // Create reads that file, into `out` (oldest first, without numbers);
  // `whole` tells whether every line was read (no line stopped it). A read
  // failure is given (its text printed on env.out, as Create prints it).
  static Status ReadFileTimers(const std::string& dir, const StoreEnv& env, const std::string& name,
                               std::vector<Timer>& out, bool& whole);

  // Numbers the timers from the newest (1) to the oldest (n).
  void ResetIds();
  // The timer list itself, oldest first (as timers()).
  const std::vector<Timer>& GetAllTimers() const { return timers_; }

  bool HasTag(std::string_view tg) const;
  void AddTag(std::string_view tg);

  // Starts a new timer at the current instant, stopping the running newest
  // timer first: one edit (see Apply). The new timer is numbered 1 in the
  // store, also when a data file sorts after the current month file (the
  // next store opened numbers that file's timers as the newest). On a
  // failure the store is as the files are, and the timer is null.
  TimerResult StartTimer();
  // Starts a new timer at `at` with the tags `tg` (each added once, in
  // order), stopping the running newest timer at `at` first, with the checks
  // and failures of StartTimer. Refused before anything changes: a tag with a
  // line feed, and an `at` before the start of the newest timer.
  TimerResult StartTimerAt(const Instant& at, const std::vector<std::string>& tg);
  // Stops the newest timer (if it runs) and rewrites its line. Gives a null
  // timer and success on an empty store; on a failure the newest timer as
  // it still is.
  TimerResult StopTimer();

  // Adds (removes) the tags to (from) timer `id` and rewrites its line. A tag
  // with a line feed is refused before anything changes. "Invalid Timer Id"
  // for an id outside 1..timers.size().
  TimerResult AddTagsToTimer(int64_t id, const std::vector<std::string>& tg);
  TimerResult RemoveTagsFromTimer(int64_t id, const std::vector<std::string>& tg);

  // Gives timer `id` the Beg, End and Tags of `tmr` (tags kept once each, in
  // order) and rewrites its line; the store's timer changes only when the
  // rewrite succeeds. Refused before anything changes: an id outside
  // 1..timers.size() ("Invalid Timer Id"), an unset Beg, an End before Beg,
  // a tag with a line feed.
  TimerResult ReplaceTimer(int64_t id, const Timer& tmr);
  // Removes the line of timer `id` from its data file (behind a backup;
  // every other line stays as it is) and the timer from the store, which is
  // numbered again. Gives the removed timer.
  Result<Timer> DeleteTimer(int64_t id);
  // The name (in `files()`) of the data file that holds the line of timer
  // `id`, or the empty string (no such timer, or its line was never written).
  std::string FileOfTimer(int64_t id) const;
  // What went wrong while the store was opened, in the order met (a data/
  // that is missing, or is no directory, is an empty store and not among
  // them).
  std::vector<LoadFailure> LoadFailures() const;
  // The first failure of opening after which the timers loaded may not be
  // all the timers there are, so that numbers past them, or "no timer", may
  // be wrong: data/ could not be listed, or a data file could not be read
  // (not a directory or a pipe in data/, nor a line that stopped a file's
  // loading, which keeps the numbering of what was loaded). Null when there
  // is none. The store's operations refuse on it where a number past the
  // timers loaded, or a start, could name the wrong timer.
  const LoadFailure* MissedTimers() const;
  // The conflict copies of file-sync tools found in data/ when the store
  // was opened (see ConflictCopyOf), in name order: never read.
  const std::vector<std::string>& ConflictCopies() const { return conflict_copies_; }
  // Why Dir + "/data/" could not be listed when the store was opened, or
  // null when it was.
  const LoadFailure* DataDirFailure() const { return dir_listed_ ? nullptr : &dir_failure_; }
  // Where the line of timer `id` stands: its file and its line (from 1, as
  // the file is split when read), or an empty file and 0 when it has none
  // (no such timer, or its line was never written).
  struct LineOrigin {
    std::string file;
    size_t line = 0;
  };
  LineOrigin OriginOf(int64_t id) const;

  // Appends the line of `tmr` to the month file CurrDataFile, and `tmr` to
  // the store (see Apply).
  Status AddTimerToCurrentDataFile(const Timer& tmr);
  // Replaces the line that timer `id` was loaded from by the line of `tmr`,
  // behind a backup of its file, and the timer by `tmr` (see Apply).
  Status UpdateTimerInDataFile(int64_t id, const Timer& tmr);

  // Applies `edit`, the one way the store changes data files; every
  // operation above is one edit. First the whole edit is checked against
  // the files as they are now, before anything changes: the lines named
  // are there (a timer's line still holds that timer), no new line holds a
  // line feed or fails to read as a data line, the files to append to are
  // regular files or missing. Then the observer's BeforeWrite sees the
  // record of the change. Then each file in turn: one with line edits is
  // rewritten whole (its new content written and flushed under a temporary
  // name, its old content made its backup the same way, then renamed over
  // it and data/ flushed); one with appends only has the lines appended,
  // flushed (and is created when missing). Only once a file has changed on
  // disk does the store in memory change with it: timers of lines replaced,
  // deleted, inserted or appended (the timer given as LineEdit::as, or read
  // from the line), numbered again; `Tags()` stays as loaded. A failure stops
  // the edit at the file it met: the files before it are changed (each
  // whole) and so is the store with them, that file and the ones after it
  // are not. The observer's AfterWrite then sees the files changed.
  // Refused before anything, with nothing changed, while a start across two
  // files is recorded as cut short (see SettlePendingStart).
  Status Apply(const Edit& edit);
  // Tells `observer` (which must outlive the store, or be unset with null)
  // of every edit applied from now on.
  void SetObserver(EditObserver* observer) { observer_ = observer; }

  // Completes a start across two files that was cut short (killed, or the
  // power went) between its two changes, as Dir + "/" + kStartPending
  // records it: the running timer is stopped where the new one starts,
  // unless the new line was never written or the running line was changed
  // since; then the record goes. Gives success at once when there is no
  // record (one call). Every command that changes the data directory
  // calls it under the exclusive lock before it opens the store (StoreDir
  // does), so that it sees the files as the whole start left them; a
  // store's changes are refused while a record is there. Readers never
  // call it. On a failure the record and the data files stay as they were.
  static Status SettlePendingStart(FileSystem& fs, const std::string& dir);

  // Makes the content of data file `fn` its backup, the way a rewrite does:
  // written whole under a temporary name in data-backups/, flushed, renamed
  // over the old backup.
  Status backupDataFile(const std::string& fn);

 private:
  // The tests reach the internals below through it.
  friend struct StoreTestAccess;

  std::vector<std::string> getTimerFiles();
  // Reads data file `fn`: its content without white space at either end,
  // split at every line feed (an empty file gives one empty line). The lines
  // point into `buf`. A failure's text is printed on the store's output.
  Status readDataFile(const std::string& fn, std::string& buf,
                      std::vector<std::string_view>& lines);

  // Where a timer's line stands: file `file` (an index into `files`), line
  // `line` counted from the first line of the file as readDataFile splits it,
  // or, when `from_end` is set, counted back from the file's last line.
  struct LineRef {
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t file = kNone;
    uint32_t line = 0;
    bool from_end = false;
  };

  explicit Torvex(const StoreEnv& env) : env_(env) {}
  Status ensureBackupDir();
  // Reads data file `fn` whole into `buf`; a failure's text is printed.
  Status readRaw(const std::string& fn, std::string& buf);
  // Prints the text of a failure to read a data file, as loading does.
  void printReadFailure(const Status& st);
  // Adds the timers of `bytes`, the content of file `file_index` as read,
  // keeping the failure of a line that stops it; the list is reserved
  // ahead from the files taken so far while the store is opened.
  Status takeFile(uint32_t file_index, std::string_view bytes);
  // Removes what killed rewrites left in data/ (found while loading).
  void removeLeftovers();
  // Refuses an existing data file `fn` that is not a regular file;
  // `exists` tells whether an append will create it.
  Status checkAppendTarget(const std::string& fn, bool& exists);
  // Writes `text` to a new file beside `target` (under TempPathFor) and
  // flushes it: with the mode and owner of `*like`, or when `like` is null
  // created with `perm` (before the umask). Gives its path; on failure the
  // new file is gone.
  Result<std::string> writeTemp(const std::string& target, std::string_view text,
                                const FileStatus* like, mode_t perm);
  // Writes `text` to a new file beside `target` with the mode and owner of
  // `like`, flushes it and renames it over `target`. On failure `target` is
  // as it was and the new file is gone.
  Status writeReplacement(const std::string& target, std::string_view text, const FileStatus& like);
  // Makes `bytes`, the content of data file `fn` (whose status is `data`),
  // its backup, the way a data file is rewritten.
  Status backupBytes(const std::string& fn, std::string_view bytes, const FileStatus& data);
  // Replaces the content of data file `fn` by `text` at once, durably,
  // after making `old` (its content as read) its backup; on a failure after
  // the rename, `old` is put back the same way.
  Status rewriteFile(const std::string& fn, std::string_view text, std::string_view old);
  // Appends `lines` (each ended by a line feed) to data file `fn`, creating
  // it when missing, and flushes it; a failure leaves the file as it was.
  Status appendText(const std::string& fn, std::string_view lines);
  // Adds the timers of the bytes `raw` of file `file_index` (as read, white
  // space at either end and all). Gives false when a line stopped it, with
  // its failure in `*failure` when that is not null.
  bool addTimers(uint32_t file_index, std::string_view raw, LoadFailure* failure);
  // The number of timers addTimers would add from `raw`, keeping the failure
  // of a line that would stop it among the load failures.
  size_t countTimers(uint32_t file_index, std::string_view raw);
  // The index of `name` in `files`, adding it in its sorted place if missing.
  uint32_t indexOfFile(const std::string& name);
  // An edit of the line of timer `id`: replaced by the line of `*tmr`, or
  // deleted.
  Edit lineEdit(int64_t id, LineEdit::Kind kind, const Timer* tmr) const;
  // What List keeps of the files, the taking of one file's content, and
  // the writing of the listing.
  struct Listed;
  void keepForListing(std::string_view content, Listed& l);
  static void writeListed(const Listed& l, Output& out);
  // The parts of Apply (edit.cc).
  struct NewLine;
  struct Prepared;
  Status prepare(const FileEdit& fe, Prepared& p);
  Status checkTimerLines(const FileEdit& fe);
  // The new lines and content of p from the old lines and the edits `at`
  // (each at its line, in line order), and their record.
  void composeLines(Prepared& p, const std::vector<std::string_view>& old_lines,
                    const std::vector<std::pair<size_t, const LineEdit*>>& at);
  Status resolveTimerLine(const LineEdit& e, const std::string& fn,
                          const std::vector<std::string_view>& lines, size_t& j) const;
  // The store in memory after file p was rewritten, or appended to.
  void takeRewrite(const Prepared& p, bool newest);
  // The timer of new line `l`, into `t`: the next of `given` (the timers
  // given for new lines, in order) or read from its text; false when the
  // line is no timer.
  bool newLineTimer(const NewLine& l, std::vector<Timer>& given, size_t& next_given, Timer& t);
  // The store after a rewrite of file `index` that replaced lines of timers
  // it holds one for one (no line added, removed or moved; `held`: old
  // line, place), each timer taken in its place; false, with nothing
  // changed, when the rewrite was another.
  bool takeReplaced(const Prepared& p, uint32_t index,
                    const std::vector<std::pair<size_t, size_t>>& held);
  // Puts `made` (with `refs`) in the places of the timers `held` (old line,
  // place), or, when there are fewer or more, at place `lo` once those are
  // gone.
  void placeTimers(const std::vector<std::pair<size_t, size_t>>& held, size_t lo,
                   std::vector<Timer>& made, const std::vector<LineRef>& refs);
  // `newest`: the appended timers are the newest of the store (a start).
  void takeAppend(const Prepared& p, bool newest);
  // Makes the stop that the record `bytes` of a start across two files
  // holds, when the start's new line was written and the running line is
  // still there as recorded; otherwise nothing.
  Status completeRecordedStart(std::string_view bytes);
  // The failure of a change while a start across two files is recorded
  // (see SettlePendingStart), or success.
  Status checkNoPendingStart() const;
  // The text of timer 1's line in file `fn`.
  Status runningLine(const std::string& fn, std::string& line);
  // Writes the record of a start across two files (atomically): the file
  // of the running timer, its line, its line stopped, the file of the new
  // timer and its line.
  Status writePendingStart(const std::vector<std::string>& lines);
  // Apply; `newest` as for takeAppend; `refuse_pending`: refused, once the
  // edit is checked, while a start is recorded (checkNoPendingStart).
  Status applyEdit(const Edit& edit, bool newest, bool refuse_pending);
  // The failure of a stop at `at` of the running timer `running` that
  // starts after it, or success.
  Status checkStopAt(const Timer& running, const Instant& at) const;
  TimerResult startAt(const Instant& at, const std::vector<std::string>& tg, bool check_order);
  // The failure of an id that names no timer ("Invalid Timer Id", or the load
  // failure of a file that may hold it), or success.
  Status checkId(int64_t id) const;
  TimerResult changeTags(int64_t id, const std::vector<std::string>& tg, bool add);
  // The load failure of the first file after file `file` (every file when
  // `file` is kNone) that may hold timers, or success.
  Status missedTimersAfter(uint32_t file, bool directories_count) const;
  const LoadFailure* missedAfter(uint32_t file, bool directories_count) const;
  // Whether tag `h` is in `Tags`; and adding it there unless it is.
  bool listed(TagHandle h) const;
  void listTag(TagHandle h);

  std::vector<Timer> timers_;
  std::vector<std::string> files_;
  std::vector<std::string> tags_;
  StoreEnv env_;
  EditObserver* observer_ = nullptr;
  // Whether `timers_` holds every timer loaded (CreateNewest may let go of
  // the oldest).
  bool complete_ = true;
  // When not complete: the files from this index on have every timer of
  // theirs in `timers_` (CreateRecent reads them whole); kNone when none.
  uint32_t whole_from_ = UINT32_MAX;
  std::vector<LineRef> origins_;  // parallel to `timers_`
  // Whether the tag of each handle is in `Tags`, by handle.
  std::vector<bool> tag_listed_;
  std::vector<std::string> leftovers_;        // names in data/ that IsTempName
  std::vector<std::string> conflict_copies_;  // conflict copies found in data/
  // Tags met lately: nearly every tag of a directory is one of a few dozen,
  // and most lookups of a handle end here.
  tag_table::Cache tag_cache_;
  // While loading: files listed, files read so far, and their bytes.
  size_t load_total_ = 0;
  size_t load_done_ = 0;
  size_t load_bytes_ = 0;
  // What went wrong while the store was opened, by index into `files`: a
  // file that could not be read (its timers are missing from `timers` and
  // from the numbering), a line that stopped a file's loading, or, at
  // LineRef::kNone, a data directory that could not be listed.
  std::vector<std::pair<uint32_t, LoadFailure>> load_failures_;
  // What CreateWalk handed out, and the files it kept for WalkAgain: each
  // file's index, where its content stands in its bytes as read, and the
  // place in the content of the line that stopped it (SIZE_MAX for none).
  struct KeptFile {
    uint32_t file;
    size_t content_at;
    size_t content_size;
    size_t stop;
    bool written;  // every line a timer, in the written form
    std::string bytes;
  };
  uint64_t walked_ = 0;
  std::vector<KeptFile> walk_kept_;
  // The number of timers of a file walked, and where its walk stopped.
  struct WalkedLines {
    uint64_t count = 0;
    size_t stop = SIZE_MAX;
    bool written = true;  // every line a timer, in the written form
  };
  // The timers of `content` (of file `file`, whose bytes as read are
  // `bytes`) handed to `v`, from its first line to the one that starts at
  // `limit` (SIZE_MAX: all), numbered down from `*id` when `id` is not
  // null. `first`: while the store is opened, the tags listed and a line
  // that does not read kept among the failures; by `split` instead, when
  // not null, for the store to take in file order (CreateWalkSplit).
  struct SplitWalker;
  WalkedLines walkFile(uint32_t file, std::string_view bytes, std::string_view content,
                       size_t limit, TimerVisitor* v, int64_t* id, bool first,
                       SplitWalker* split = nullptr);
  // The timers of `content` as walkFile hands them out, numbered down from
  // `id`, for a file whose lines are all timers in the written form.
  void walkWritten(uint32_t file, std::string_view bytes, std::string_view content, TimerVisitor& v,
                   int64_t& id);
  // Whether data/ was listed, and why not.
  bool dir_listed_ = true;
  LoadFailure dir_failure_;
};

// Prints "@N: LINE" for each of `timers` in order, N its Id and LINE its
// data line.
void WriteListing(const std::vector<Timer>& timers, Output& out);

// Keeps other commands off a data directory for as long as it lives: shared
// for readers, exclusive for writers (flock(2) through FileSystem::LockDir).
// The lock is taken on the data directory itself (Dir, as given to
// Torvex::Create), not on data/ below it: Dir is there before data/ can be
// created in it, so a writer that started before data/ appeared still keeps
// a second writer out. Movable; released by its destructor.
class StoreLock {
 public:
  StoreLock() = default;  // holds no lock
  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() { Release(); }

  // Whether a lock is held (false for a directory that was not there).
  bool held() const { return fs_ != nullptr; }
  // Gives the lock up now; nothing when none is held.
  void Release();

 private:
  friend Result<StoreLock> LockStore(FileSystem& fs, const std::string& dir, LockMode mode,
                                     bool wait);
  StoreLock(FileSystem& fs, File f) : fs_(&fs), f_(std::move(f)) {}

  FileSystem* fs_ = nullptr;
  File f_;
};

// Locks the data directory `dir` in `mode`. A directory that is not there
// (ENOENT, ENOTDIR) gives a StoreLock that holds nothing: it holds no data
// and no data file can be created below it. Any other failure is returned
// with the text of the failed call, "open <dir>: ..." or "lock <dir>: ...".
// Unless `wait` is set, a lock another command holds in the way is such a
// failure (EWOULDBLOCK), at once.
Result<StoreLock> LockStore(FileSystem& fs, const std::string& dir, LockMode mode,
                            bool wait = true);

}  // namespace torvex
