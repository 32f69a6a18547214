// Backups, appends and in-place rewrites, and the operations built on them.
#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data_file.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex {

namespace {

// The last element of `path`, trailing slashes ignored.
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The directory part of `path`: everything before its last slash ("." when
// it has none).
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the new content of data file `path` is written before it is renamed
// over it: beside it, so on the same file system, under a name the store
// never reads as a data file.
std::string TempPathFor(const std::string& path) {
  return DirName(path) + "/." + BaseName(path) + std::string(kTempSuffix);
}

Status NonRegular(std::string_view which, const std::string& path, const FileStatus& st) {
  return Status::Error("CopyFile: non-regular " + std::string(which) + " file " + BaseName(path) +
                       " (\"" + ModeText(st.mode) + "\")");
}

// Written as it stands, a line feed would split the timer's line in two.
template <class Tags>
Status CheckTags(const Tags& tg) {
  for (const std::string_view t : tg) {
    if (t.find('\n') != std::string_view::npos) {
      return Status::Error("Invalid Tag: a tag cannot contain a line feed");
    }
  }
  return Status::Ok();
}

// A stamp holds the years 0000 to 9999, and the first second of year 1
// reads back as unset: an instant outside would be written as another one
// or not read as a timer at all.
Status CheckStorable(const Instant& t, std::string_view what) {
  static const int64_t kFirst = DaysFromCivil(0, 1, 1) * 86400;
  static const int64_t kEnd = DaysFromCivil(10000, 1, 1) * 86400;
  if (t.sec >= kFirst && t.sec < kEnd && t.sec != 0) return Status::Ok();
  return Status::Error("Invalid Time: the " + std::string(what) +
                       " cannot be written as a stamp (years 0000 to 9999, not the first "
                       "second of year 1)");
}

bool Before(const Instant& a, const Instant& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

// Adds each of `tg` that `tmr` lacks, in order, in time linear in the tags.
void AddTagsOnce(Timer& tmr, const std::vector<std::string>& tg) {
  if (tg.size() <= 1) {
    for (const std::string& t : tg) tmr.AddTag(t);
    return;
  }
  std::vector<TagHandle> add;
  add.reserve(tg.size());
  for (const std::string& t : tg) add.push_back(tag_table::Intern(t));
  tmr.Tags.Add(add);
}

// Removes each of `tg` from `tmr`; the other tags keep their order.
void RemoveTags(Timer& tmr, const std::vector<std::string>& tg) {
  if (tg.size() <= 1) {
    for (const std::string& t : tg) tmr.RemoveTag(t);
    return;
  }
  // A tag never entered is on no timer.
  std::vector<TagHandle> gone;
  for (const std::string& t : tg) {
    TagHandle h{};
    if (tag_table::Find(t, h)) gone.push_back(h);
  }
  tmr.Tags.Remove(gone);
}

}  // namespace

Status Torvex::ensureBackupDir() {
  const std::string path = Dir + "/data-backups";
  // Whatever stands at the path when its status succeeds is left alone; a
  // regular file there makes the copy fail with its own status failure.
  if (env_.fs->Stat(path).ok()) return Status::Ok();
  // No wider open to group and others than data/ itself; to the owner
  // alone when data/ cannot be looked at (the mkdir then tells why).
  auto data = env_.fs->Stat(Dir + "/data");
  const mode_t perm = 0755 & (0700 | (data.ok() ? data->mode & 077 : 0));
  if (Status st = env_.fs->MakeDir(path, perm); !st.ok()) return st;
  return env_.fs->SyncDir(Dir);
}

Status Torvex::backupDataFile(const std::string& fn) {
  if (Status st = ensureBackupDir(); !st.ok()) return st;
  const std::string path = Dir + "/data/" + fn;
  auto src = env_.fs->Stat(path);
  if (!src.ok()) return src.status();
  if (!IsRegular(*src)) return NonRegular("source", path, *src);
  std::string bytes;
  if (Status st = env_.fs->ReadFile(path, bytes); !st.ok()) return st;
  return backupBytes(fn, bytes, *src);
}

void Torvex::removeLeftovers() {
  // What a killed rewrite left behind is never read; a name that cannot be
  // removed now stays harmless until a later command.
  for (const std::string& name : leftovers_) (void)env_.fs->Unlink(Dir + "/data/" + name);
  leftovers_.clear();
}

Status Torvex::checkAppendTarget(const std::string& fn, bool& exists) {
  const std::string path = Dir + "/data/" + fn;
  auto st = env_.fs->Stat(path);
  // Any other failure is the open's to report.
  exists = st.ok() || st.status().err() != ENOENT;
  // A link to nothing: the append creates the file it points to, and the
  // link itself stays, whatever happens.
  if (!exists) exists = env_.fs->LStat(path).ok();
  // A line appended to a device, a pipe or a directory would be lost or
  // refused: not one change is made for it.
  if (st.ok() && !IsRegular(*st)) return Status::Error("append " + path + ": not a regular file");
  return Status::Ok();
}

Result<std::string> Torvex::writeTemp(const std::string& target, std::string_view text,
                                      const FileStatus* like, mode_t perm) {
  const std::string tmp = TempPathFor(target);
  const mode_t create = like != nullptr ? 0600 : perm;
  auto f = env_.fs->Open(tmp, OpenMode::kCreateNew, create);
  if (!f.ok() && f.status().err() == EEXIST) {
    // Left by a command killed while it rewrote this file.
    if (Status st = env_.fs->Unlink(tmp); !st.ok()) return st;
    f = env_.fs->Open(tmp, OpenMode::kCreateNew, create);
  }
  if (!f.ok()) return f.status();
  Status result = env_.fs->WriteAll(*f, text);
  if (result.ok() && like != nullptr) {
    // The owner and group go first: a change of owner may clear mode bits.
    result = env_.fs->FChown(*f, like->uid, like->gid);
    if (!result.ok() && result.err() == EPERM) {
      // Only the owner's group may be kept, or neither: the new content then
      // belongs to whoever wrote it.
      result = env_.fs->FChown(*f, static_cast<uid_t>(-1), like->gid);
      if (!result.ok() && result.err() == EPERM) result = Status::Ok();
    }
    if (result.ok()) result = env_.fs->FChmod(*f, like->mode & 07777);
  }
  if (result.ok()) {
    if (Status st = env_.fs->Sync(*f); !st.ok()) result = SyncError(tmp, st.err());
  }
  Status closed = env_.fs->Close(*f);
  if (result.ok()) result = closed;
  if (!result.ok()) {
    (void)env_.fs->Unlink(tmp);
    return result;
  }
  return tmp;
}

Status Torvex::writeReplacement(const std::string& target, std::string_view text,
                                const FileStatus& like) {
  auto tmp = writeTemp(target, text, &like, 0);
  if (!tmp.ok()) return tmp.status();
  Status result = env_.fs->Rename(*tmp, target);
  if (!result.ok()) (void)env_.fs->Unlink(*tmp);
  return result;
}

Status Torvex::backupBytes(const std::string& fn, std::string_view bytes, const FileStatus& data) {
  if (Status st = ensureBackupDir(); !st.ok()) return st;
  const std::string dst = Dir + "/data-backups/" + fn;
  auto dst_st = env_.fs->Stat(dst);
  // The backup is written as the data file is: whole under a temporary
  // name beside it, flushed, then renamed over the old backup, so that at
  // every instant the backup is the old one or the new one, whole.
  std::string target = dst;
  if (!dst_st.ok()) {
    if (dst_st.status().err() != ENOENT) return dst_st.status();
    // A new copy grants group and others nothing the data file withholds.
    const mode_t perm = 0666 & (0700 | (data.mode & 077));
    auto tmp = writeTemp(dst, bytes, nullptr, perm);
    if (!tmp.ok()) return tmp.status();
    Status st = env_.fs->Rename(*tmp, dst);
    if (!st.ok()) {
      (void)env_.fs->Unlink(*tmp);
      return st;
    }
    return env_.fs->SyncDir(DirName(dst));
  }
  if (!IsRegular(*dst_st)) return NonRegular("destination", dst, *dst_st);
  // A backup that is the data file under another name needs no copy.
  if (dst_st->dev == data.dev && dst_st->ino == data.ino) return Status::Ok();
  // A backup that is a symbolic link stays one: the file it leads to is
  // replaced. An old backup keeps its permissions and owner.
  auto link = env_.fs->LStat(dst);
  if (!link.ok()) return link.status();
  if (IsSymbolicLink(*link)) {
    auto real = env_.fs->RealPath(dst);
    if (!real.ok()) return real.status();
    target = std::move(*real);
  }
  if (Status st = writeReplacement(target, bytes, *dst_st); !st.ok()) return st;
  return env_.fs->SyncDir(DirName(target));
}

Status Torvex::rewriteFile(const std::string& fn, std::string_view text, std::string_view old) {
  const std::string path = Dir + "/data/" + fn;
  // A file the process may not write is refused, although the rename could
  // replace it; its status gives the mode and owner to keep.
  FileStatus like;
  {
    auto f = env_.fs->Open(path, OpenMode::kWriteExisting, 0);
    if (!f.ok()) return f.status();
    auto st = env_.fs->FStat(*f);
    Status closed = env_.fs->Close(*f);
    if (!st.ok()) return st.status();
    if (!closed.ok()) return closed;
    if (!IsRegular(*st)) return Status::Error("rewrite " + path + ": not a regular file");
    like = *st;
  }
  // A symbolic link stays a link: the file it leads to is replaced.
  std::string target = path;
  auto link = env_.fs->LStat(path);
  if (!link.ok()) return link.status();
  if (IsSymbolicLink(*link)) {
    auto real = env_.fs->RealPath(path);
    if (!real.ok()) return real.status();
    target = std::move(*real);
  }
  // The new content is on the disk before the backup is replaced, and the
  // backup before the data file: a failure up to the rename leaves the
  // data file as it was, and its backup too unless the backup was made.
  auto tmp = writeTemp(target, text, &like, 0);
  if (!tmp.ok()) return tmp.status();
  Status result = backupBytes(fn, old, like);
  if (result.ok()) result = env_.fs->Rename(*tmp, target);
  if (!result.ok()) {
    (void)env_.fs->Unlink(*tmp);
    return result;
  }
  Status synced = env_.fs->SyncDir(DirName(target));
  if (synced.ok()) return synced;
  // The rename may not outlast a power cut: put the old content back the
  // same way, so that the file is as the failure report says.
  Status restored = writeReplacement(target, old, like);
  if (restored.ok()) restored = env_.fs->SyncDir(DirName(target));
  if (!restored.ok()) {
    return Status::Error(synced.text() + " (Backup Restore Error: " + restored.text() + ")",
                         synced.err());
  }
  return synced;
}

Status Torvex::appendText(const std::string& fn, std::string_view lines) {
  const std::string path = Dir + "/data/" + fn;
  bool existed = false;
  if (Status st = checkAppendTarget(fn, existed); !st.ok()) return st;
  auto f = env_.fs->Open(path, OpenMode::kAppendCreate, 0644);
  if (!f.ok()) return f.status();

  std::string text;
  Status result;
  int64_t size = 0;
  if (auto st = env_.fs->FStat(*f); !st.ok()) {
    result = st.status();
  } else if (!IsRegular(*st)) {
    result = Status::Error("append " + path + ": not a regular file");
  } else if ((size = st->size) > 0) {
    // A file that does not end in a line feed (a hand edit, another tool)
    // would glue the new line onto its last line, which then no longer reads.
    char last = '\n';
    auto n = env_.fs->ReadAt(*f, &last, 1, size - 1);
    if (!n.ok()) {
      result = n.status();
    } else if (*n == 1 && last != '\n') {
      text.push_back('\n');
    }
  }
  if (result.ok()) {
    text.append(lines);
    result = env_.fs->WriteAll(*f, text);
    // Reported done only once the line is on the disk.
    if (result.ok()) {
      if (Status st = env_.fs->Sync(*f); !st.ok()) result = SyncError(path, st.err());
    }
    if (!result.ok()) {
      // Part of the line may have been written; cut it off again so that no
      // broken line is left behind to stop the loading of this file.
      if (Status cut = env_.fs->Truncate(*f, size); !cut.ok()) {
        result =
            Status::Error(result.text() + " (Truncate Error: " + cut.text() + ")", result.err());
      }
    }
  }
  Status closed = env_.fs->Close(*f);
  if (!result.ok()) {
    // A month file created for the line goes again with it.
    if (!existed) (void)env_.fs->Unlink(path);
    return result;
  }
  if (!closed.ok()) return closed;
  if (!existed) {
    // The name of a new month file lasts only once data/ is flushed.
    if (Status st = env_.fs->SyncDir(Dir + "/data"); !st.ok()) {
      (void)env_.fs->Unlink(path);
      return st;
    }
  }

  return Status::Ok();
}

Status Torvex::AddTimerToCurrentDataFile(const Timer& tmr) {
  Edit edit;
  edit.files.push_back({CurrDataFile, {}, {tmr.ToString()}, {&tmr}});
  return Apply(edit);
}

Status Torvex::UpdateTimerInDataFile(int64_t id, const Timer& tmr) {
  return Apply(lineEdit(id, LineEdit::Kind::kReplace, &tmr));
}

Edit Torvex::lineEdit(int64_t id, LineEdit::Kind kind, const Timer* tmr) const {
  Edit edit;
  FileEdit& fe = edit.files.emplace_back();
  fe.file = FileOfTimer(id);
  LineEdit& e = fe.lines.emplace_back();
  e.kind = kind;
  e.timer = id;
  if (tmr != nullptr) {
    e.text = tmr->ToString();
    e.as = tmr;
  }
  return edit;
}

TimerResult Torvex::StartTimer() { return startAt(env_.clock->Now(), {}, false); }

TimerResult Torvex::StartTimerAt(const Instant& at, const std::vector<std::string>& tg) {
  return startAt(at, tg, true);
}

TimerResult Torvex::startAt(const Instant& at, const std::vector<std::string>& tg,
                            bool check_order) {
  if (Status st = CheckTags(tg); !st.ok()) return {nullptr, st};
  if (Status st = CheckStorable(at, "start"); !st.ok()) return {nullptr, st};
  // The newest timer may be in a file that could not be read; starting now
  // could leave it running beside the new one.
  if (Status st = missedTimersAfter(timers_.empty() ? LineRef::kNone : origins_.back().file, false);
      !st.ok()) {
    return {nullptr, st};
  }
  // The new line goes to the current month file: if a line of it stopped
  // its loading, the new line would be read by no later command.
  const auto cur = std::lower_bound(files_.begin(), files_.end(), CurrDataFile);
  if (cur != files_.end() && *cur == CurrDataFile) {
    const auto cur_index = static_cast<uint32_t>(cur - files_.begin());
    for (const auto& [index, failure] : load_failures_) {
      if (index == cur_index && failure.kind == LoadFailureKind::kMalformedLine) {
        return {nullptr, Status::Error("append " + failure.status.text())};
      }
    }
  }
  if (check_order && !timers_.empty() && Before(at, timers_.back().Beg)) {
    return {nullptr, Status::Error("Invalid Start: " + FormatStamp(at) +
                                   " is before the start of the newest timer (" +
                                   FormatStamp(timers_.back().Beg) + ")")};
  }
  if (!timers_.empty() && timers_.back().IsRunning()) {
    if (Status st = checkStopAt(timers_.back(), at); !st.ok()) return {nullptr, st};
  }
  bool exists = false;
  if (Status st = checkAppendTarget(CurrDataFile, exists); !st.ok()) return {nullptr, st};
  Timer tmr;
  tmr.Beg = at;
  AddTagsOnce(tmr, tg);
  // One edit: the end of the running timer and the new line. When the
  // running timer's line is in the current month file, both are one
  // rewrite of it.
  Edit edit;
  Timer stopped;
  if (!timers_.empty() && timers_.back().IsRunning()) {
    stopped = timers_.back();
    stopped.Stop(at);
    edit = lineEdit(1, LineEdit::Kind::kReplace, &stopped);
  }
  if (Status st = checkNoPendingStart(); !st.ok()) return {nullptr, st};
  if (edit.files.empty() || edit.files.back().file == CurrDataFile) {
    if (edit.files.empty()) edit.files.push_back({CurrDataFile, {}, {}, {}});
    edit.files.back().append.push_back(tmr.ToString());
    edit.files.back().append_as.push_back(&tmr);
    if (Status st = applyEdit(edit, true, false); !st.ok()) return {nullptr, st};
    return {&timers_.back(), Status::Ok()};
  }
  // The running timer is in another file: two changes. The new line is
  // appended first and the stop made after it, behind a record of the
  // stop, so that a kill between them leaves both timers running (never
  // the old one stopped and no new one), and the next writing command
  // makes the stop.
  const std::string running_file = edit.files.front().file;
  std::string running_line;
  if (Status st = runningLine(running_file, running_line); !st.ok()) return {nullptr, st};
  edit.files.insert(edit.files.begin(), {CurrDataFile, {}, {tmr.ToString()}, {&tmr}});
  if (Status st = writePendingStart(
          {running_file, running_line, stopped.ToString(), CurrDataFile, tmr.ToString()});
      !st.ok()) {
    return {nullptr, st};
  }
  const size_t before = timers_.size();
  Status st = applyEdit(edit, true, false);
  // A stop that failed after the new line was written stays recorded, for
  // the next writing command.
  if (!st.ok() && timers_.size() > before) return {nullptr, st};
  if (Status gone = env_.fs->Unlink(Dir + "/" + std::string(kStartPending));
      st.ok() && !gone.ok() && gone.err() != ENOENT) {
    st = gone;
  }
  if (!st.ok()) return {nullptr, st};
  return {&timers_.back(), Status::Ok()};
}

Status Torvex::runningLine(const std::string& fn, std::string& line) {
  std::string data;
  if (Status st = readRaw(fn, data); !st.ok()) return st;
  const std::vector<std::string_view> lines = internal::DataFileText(data).Lines();
  LineEdit e;
  e.timer = 1;
  size_t j = 0;
  if (Status st = resolveTimerLine(e, fn, lines, j); !st.ok()) return st;
  line = std::string(lines[j]);
  return Status::Ok();
}

Status Torvex::writePendingStart(const std::vector<std::string>& lines) {
  // Whole or not there: written under a temporary name, flushed, renamed,
  // and the directory flushed before the first change.
  const std::string record = Dir + "/" + std::string(kStartPending);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  auto tmp = writeTemp(record, text, nullptr, 0600);
  if (!tmp.ok()) return tmp.status();
  if (Status st = env_.fs->Rename(*tmp, record); !st.ok()) {
    (void)env_.fs->Unlink(*tmp);
    return st;
  }
  return env_.fs->SyncDir(Dir);
}

Status Torvex::checkStopAt(const Timer& running, const Instant& at) const {
  // A timer that starts later than `at` (a line written on a machine whose
  // clock ran ahead) would end before it starts.
  if (!Before(at, running.Beg)) return Status::Ok();
  return Status::Error("Invalid Stop: timer 1 starts at " + FormatStamp(running.Beg) +
                       ", after the stop at " + FormatStamp(at) + "; nothing was changed");
}

TimerResult Torvex::StopTimer() {
  // An empty store stops nothing, unless a file that may hold the timer to
  // stop failed to load.
  if (timers_.empty()) return {nullptr, missedTimersAfter(LineRef::kNone, false)};
  Timer tmr = timers_.back();
  if (tmr.IsRunning()) {
    const Instant now = env_.clock->Now();
    if (Status st = checkStopAt(tmr, now); !st.ok()) return {nullptr, st};
    tmr.Stop(now);
  }
  Status st = UpdateTimerInDataFile(1, tmr);
  return {&timers_.back(), st};
}

Status Torvex::checkId(int64_t id) const {
  const auto n = static_cast<int64_t>(timers_.size());
  if (id >= 1 && id <= n) return Status::Ok();
  // Past the timers loaded, the number may well name a timer of a file that
  // failed to load.
  if (id > n) {
    if (Status st = missedTimersAfter(LineRef::kNone, false); !st.ok()) return st;
  }
  return Status::Error("Invalid Timer Id");
}

TimerResult Torvex::AddTagsToTimer(int64_t id, const std::vector<std::string>& tg) {
  return changeTags(id, tg, true);
}

TimerResult Torvex::RemoveTagsFromTimer(int64_t id, const std::vector<std::string>& tg) {
  return changeTags(id, tg, false);
}

TimerResult Torvex::changeTags(int64_t id, const std::vector<std::string>& tg, bool add) {
  if (Status st = checkId(id); !st.ok()) return {nullptr, st};
  if (add) {
    if (Status st = CheckTags(tg); !st.ok()) return {nullptr, st};
  }
  Timer tmr = timers_[timers_.size() - static_cast<size_t>(id)];
  if (add) {
    AddTagsOnce(tmr, tg);
  } else {
    RemoveTags(tmr, tg);
  }
  if (Status st = UpdateTimerInDataFile(id, tmr); !st.ok()) return {nullptr, st};
  return {&timers_[timers_.size() - static_cast<size_t>(id)], Status::Ok()};
}

TimerResult Torvex::ReplaceTimer(int64_t id, const Timer& tmr) {
  if (Status st = checkId(id); !st.ok()) return {nullptr, st};
  if (tmr.Beg.IsZero()) return {nullptr, Status::Error("Invalid Timer: the start is unset")};
  if (Status st = CheckStorable(tmr.Beg, "start"); !st.ok()) return {nullptr, st};
  if (!tmr.End.IsZero()) {
    if (Status st = CheckStorable(tmr.End, "end"); !st.ok()) return {nullptr, st};
    if (Before(tmr.End, tmr.Beg)) {
      return {nullptr, Status::Error("Invalid Timer: the end " + FormatStamp(tmr.End) +
                                     " is before the start " + FormatStamp(tmr.Beg))};
    }
  }
  if (Status st = CheckTags(tmr.Tags); !st.ok()) return {nullptr, st};
  const Timer& old = timers_[timers_.size() - static_cast<size_t>(id)];
  Timer repl;
  repl.Id = old.Id;
  repl.timeFormat = old.timeFormat;
  repl.Beg = tmr.Beg;
  repl.End = tmr.End;
  repl.Tags = tmr.Tags;  // distinct already
  if (Status st = UpdateTimerInDataFile(id, repl); !st.ok()) return {nullptr, st};
  return {&timers_[timers_.size() - static_cast<size_t>(id)], Status::Ok()};
}

Result<Timer> Torvex::DeleteTimer(int64_t id) {
  if (Status st = checkId(id); !st.ok()) return st;
  Timer removed = timers_[timers_.size() - static_cast<size_t>(id)];
  if (Status st = Apply(lineEdit(id, LineEdit::Kind::kDelete, nullptr)); !st.ok()) return st;
  return removed;
}

std::string Torvex::FileOfTimer(int64_t id) const {
  const auto n = static_cast<int64_t>(timers_.size());
  if (id < 1 || id > n) return {};
  const LineRef& ref = origins_[static_cast<size_t>(n - id)];
  if (ref.file == LineRef::kNone || ref.file >= files_.size()) return {};
  return files_[ref.file];
}

std::vector<LoadFailure> Torvex::LoadFailures() const {
  std::vector<LoadFailure> out;
  out.reserve(load_failures_.size());
  for (const auto& [index, failure] : load_failures_) {
    out.push_back(failure);
    // The name as it is now in `files` (a later append may have added one).
    out.back().file = index == LineRef::kNone ? std::string() : files_[index];
  }
  return out;
}

Torvex::LineOrigin Torvex::OriginOf(int64_t id) const {
  const auto n = static_cast<int64_t>(timers_.size());
  if (id < 1 || id > n) return {};
  const LineRef& ref = origins_[static_cast<size_t>(n - id)];
  if (ref.file == LineRef::kNone || ref.file >= files_.size() || ref.from_end) {
    // A line counted from the end of its file has its place from the end
    // only; FileOfTimer still names the file.
    return {
        ref.file == LineRef::kNone || ref.file >= files_.size() ? std::string() : files_[ref.file],
        0};
  }
  return {files_[ref.file], static_cast<size_t>(ref.line) + 1};
}

}  // namespace torvex
