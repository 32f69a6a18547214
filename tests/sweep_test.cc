// Every file-system call of every writing command, failed in turn, and the
// process killed after every call: the data files must come through whole.
//
// Each command runs once cleanly on a fixture of several month files to learn
// its calls and its intended result. Then, for every call k of that run:
//  - FailCall: only call k fails (EIO, ENOSPC, EACCES, or a short write at k
//    whose next write fails with ENOSPC). The command must report exactly
//    that failure, and the data files must be as they were, or as the steps
//    that had already succeeded left them.
//  - FailFrom: call k and every later call fail, which is what a process that
//    dies at call k leaves behind. The first failure that counts must be the
//    one reported.
//  - Crash: FailFrom(k + 1), so call k is the last one that reaches the disk;
//    every data file holds its old or its intended content, or, while a
//    rewrite was under way, its backup holds the old content in full.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "store_fixture.h"

namespace torvex::testing {
namespace {

constexpr const char* kOct = "2026-10.data";
constexpr const char* kNov = "2026-11.data";
constexpr const char* kDec = "2026-12.data";
constexpr const char* kNotes = "notes.txt";  // not a month file; sorts after them

// The data files the store lists (undo.data is left out), and so the number of
// reads while it loads.
constexpr int kListedFiles = 4;

const std::string kOctContent =
    "inc 20261001T090000Z - 20261001T100000Z # a\n"
    "\n"
    "note: not a timer\n"
    "inc 20261002T090000Z - 20261002T100000Z # \"b-c\" a\n";
// Leading white space, a line of a tab, text after the last timer and no
// final line feed: a rewrite of this file tidies the ends and keeps the rest.
const std::string kNovContent =
    "  inc 20261101T090000Z - 20261101T100000Z # a x\n"
    "\t\n"
    "inc 20261102T090000Z - 20261102T110000Z\n"
    "other text";
const std::string kDecRunning = "note for december\ninc 20261222T080000Z # a\n";
// No final line feed: the append writes one first.
const std::string kDecEnded = "note for december\ninc 20261222T080000Z - 20261222T090000Z # a";
const std::string kNotesContent = "free text, read like a data file\n";
const std::string kUndoContent = "never read\n";
const std::string kStaleBackup = "an older backup\n";

const std::string kDecStopped = "note for december\ninc 20261222T080000Z - 20261222T100000Z # a\n";

using Snapshot = std::map<std::string, std::string>;  // "data/<name>" -> content

struct Scenario {
  std::string name;
  std::vector<std::string> args;
  bool running;         // the newest timer runs (else it has ended)
  bool backups;         // the backup directory exists, with older backups
  std::string depends;  // the first data file the command's numbering depends on
  std::string changed;  // the data file the command changes
  std::string intended;
  // For a start that stops the running timer first: the file after the stop.
  std::string after_stop;
};

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> out;
  for (bool backups : {true, false}) {
    const std::string b = backups ? " (backups present)" : " (no backup directory)";
    out.push_back({"start, running" + b,
                   {"start"},
                   true,
                   backups,
                   kDec,
                   kDec,
                   // The stop and the new line are one rewrite of the file.
                   kDecStopped + "inc 20261222T100000Z\n",
                   ""});
    out.push_back({"start, ended" + b,
                   {"start"},
                   false,
                   backups,
                   kDec,
                   kDec,
                   kDecEnded + "\ninc 20261222T100000Z\n",
                   ""});
    out.push_back({"stop" + b, {"stop"}, true, backups, kDec, kDec, kDecStopped, ""});
    out.push_back({"tag 2 x" + b,
                   {"tag", "2", "x"},
                   true,
                   backups,
                   kNov,
                   kNov,
                   "inc 20261101T090000Z - 20261101T100000Z # a x\n\t\n"
                   "inc 20261102T090000Z - 20261102T110000Z # x\nother text\n",
                   ""});
    out.push_back({"untag 1 a" + b,
                   {"untag", "1", "a"},
                   true,
                   backups,
                   kDec,
                   kDec,
                   "note for december\ninc 20261222T080000Z\n",
                   ""});
  }
  return out;
}

// What a call was done on: the mode the file was opened with, for calls on
// an open file and for the opens themselves.
enum class On { kNoFile, kRead, kAppend, kRewrite, kCopyDst, kCheck };

On FromMode(OpenMode m) {
  switch (m) {
    case OpenMode::kRead:
      return On::kRead;
    case OpenMode::kAppendCreate:
      return On::kAppend;
    case OpenMode::kReadWriteTrunc:
      return On::kRewrite;
    case OpenMode::kCreateTrunc:
      return On::kCopyDst;
    case OpenMode::kCreateNew:  // the new content of a rewrite
      return On::kRewrite;
    case OpenMode::kWriteExisting:  // whether the data file may be written
      return On::kCheck;
  }
  return On::kNoFile;
}

// Sits above the fault-injecting file system: notes which kind of open file
// each call worked on, and runs a hook after every call (to photograph the
// disk at a chosen call). Every call here is exactly one call below, so the
// numbering is the fault file system's.
class Probe final : public FileSystemWrapper {
 public:
  // The cast picks the forwarding constructor: given the fault file system
  // itself, overload resolution prefers the copy constructor, which would
  // forward to the file system beneath it.
  explicit Probe(FaultFileSystem& fault)
      : FileSystemWrapper(static_cast<FileSystem&>(fault)), fault_(fault) {}

  void Reset() {
    on_.clear();
    fd_on_.clear();
  }
  On on(int call) const {
    auto it = on_.find(call);
    return it == on_.end() ? On::kNoFile : it->second;
  }
  std::function<void(int)> after;  // gets the number of the call just made

  Result<FileStatus> Stat(const std::string& path) override {
    return Done(FileSystemWrapper::Stat(path));
  }
  Status MakeDir(const std::string& path, mode_t perm) override {
    return Done(FileSystemWrapper::MakeDir(path, perm));
  }
  Result<std::vector<std::string>> ListDir(const std::string& path) override {
    return Done(FileSystemWrapper::ListDir(path));
  }
  Status ReadFile(const std::string& path, std::string& out) override {
    return Done(FileSystemWrapper::ReadFile(path, out));
  }
  Result<File> Open(const std::string& path, OpenMode mode, mode_t perm) override {
    auto f = FileSystemWrapper::Open(path, mode, perm);
    on_[fault_.call_count()] = FromMode(mode);
    if (f.ok()) fd_on_[f->fd] = FromMode(mode);
    return Done(std::move(f));
  }
  Result<FileStatus> FStat(const File& f) override { return Done(FileSystemWrapper::FStat(f), f); }
  Result<size_t> Read(const File& f, char* buf, size_t n) override {
    return Done(FileSystemWrapper::Read(f, buf, n), f);
  }
  Result<size_t> ReadAt(const File& f, char* buf, size_t n, int64_t offset) override {
    return Done(FileSystemWrapper::ReadAt(f, buf, n, offset), f);
  }
  Result<size_t> Write(const File& f, std::string_view data) override {
    return Done(FileSystemWrapper::Write(f, data), f);
  }
  Status Truncate(const File& f, int64_t size) override {
    return Done(FileSystemWrapper::Truncate(f, size), f);
  }
  Status Sync(const File& f) override { return Done(FileSystemWrapper::Sync(f), f); }
  Status FChmod(const File& f, mode_t perm) override {
    return Done(FileSystemWrapper::FChmod(f, perm), f);
  }
  Status FChown(const File& f, uid_t uid, gid_t gid) override {
    return Done(FileSystemWrapper::FChown(f, uid, gid), f);
  }
  Result<FileStatus> LStat(const std::string& path) override {
    return Done(FileSystemWrapper::LStat(path));
  }
  Result<std::string> RealPath(const std::string& path) override {
    return Done(FileSystemWrapper::RealPath(path));
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return Done(FileSystemWrapper::Rename(from, to));
  }
  Status Unlink(const std::string& path) override { return Done(FileSystemWrapper::Unlink(path)); }
  Status SyncDir(const std::string& path) override {
    return Done(FileSystemWrapper::SyncDir(path));
  }
  Status Close(File& f) override {
    const File before = f;
    return Done(FileSystemWrapper::Close(f), before);
  }
  Result<File> LockDir(const std::string& path, LockMode mode) override {
    return Done(FileSystemWrapper::LockDir(path, mode));
  }
  void Unlock(File& f) override {
    FileSystemWrapper::Unlock(f);
    if (after) after(fault_.call_count());
  }

 private:
  template <typename T>
  T Done(T result) {
    if (after) after(fault_.call_count());
    return result;
  }
  template <typename T>
  T Done(T result, const File& f) {
    auto it = fd_on_.find(f.fd);
    on_[fault_.call_count()] = it == fd_on_.end() ? On::kNoFile : it->second;
    return Done(std::move(result));
  }

  FaultFileSystem& fault_;
  std::map<int, On> on_;
  std::map<int, On> fd_on_;
};

// The system's reason for each errno the sweep injects, as the failure
// texts give it.
std::string Reason(int err) {
  switch (err) {
    case EIO:
      return "input/output error";
    case ENOSPC:
      return "no space left on device";
    case EACCES:
      return "permission denied";
    case EEXIST:
      return "file exists";
  }
  ADD_FAILURE() << "no reason text for errno " << err;
  return "";
}

// The text the failed call gives (see FaultFileSystem): "<op> <path>:
// <reason>", but "fsync: <reason>" for the flush of a backup. The flush of
// new content (a rewrite's or an append's) names the path flushed.
std::string CallText(const FaultFileSystem::Call& c, On on, int err) {
  std::string op = c.op;
  if (op == "list") op = "open";
  if (op == "readfile" || op == "readat") op = "read";
  if (op == "fstat" || op == "lstat") op = "stat";
  if (op == "fchmod") op = "chmod";
  if (op == "fchown") op = "chown";
  if (op == "fsync" && on != On::kRewrite && on != On::kAppend) return "fsync: " + Reason(err);
  if (op == "syncdir") op = "fsync";
  return op + " " + c.path + ": " + Reason(err);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsPrefix(const std::string& s, const std::string& of) {
  return s.size() <= of.size() && of.compare(0, s.size(), s) == 0;
}

struct Fault {
  const char* name;
  int err;
  bool short_write;
};
constexpr Fault kFaults[] = {
    {"EIO", EIO, false},
    {"ENOSPC", ENOSPC, false},
    {"EACCES", EACCES, false},
    {"short write, then ENOSPC", ENOSPC, true},
};

class SweepTest : public ::testing::Test {
 protected:
  SweepTest()
      : dir(tmp.path() + "/"),
        data(tmp.path() + "/data/"),
        backups(tmp.path() + "/data-backups/"),
        probe(fault),
        clock(At("20261222T100000Z")),
        old_umask(::umask(022)) {
    MakeDir(data);
  }
  ~SweepTest() override { ::umask(old_umask); }

  // Puts the fixture back by rewriting its files and removing what a run added.
  void Restore(const Scenario& s) {
    const Snapshot want = Fixture(s);
    for (const std::string& name : ListFiles(data)) {
      if (want.count("data/" + name) == 0) {
        ASSERT_EQ(::unlink((data + name).c_str()), 0) << name;
      }
    }
    struct stat st;
    const bool have_backups = ::stat(backups.c_str(), &st) == 0;
    if (have_backups) {
      for (const std::string& name : ListFiles(backups)) {
        if (want.count("data-backups/" + name) == 0) {
          ASSERT_EQ(::unlink((backups + name).c_str()), 0) << name;
        }
      }
      if (!s.backups) {
        ASSERT_EQ(::rmdir(backups.c_str()), 0);
      }
    } else if (s.backups) {
      MakeDir(backups);
    }
    for (const auto& [rel, content] : want) WriteFile(tmp.path() + "/" + rel, content);
  }

  Snapshot Fixture(const Scenario& s) const {
    Snapshot f = {
        {"data/" + std::string(kOct), kOctContent},
        {"data/" + std::string(kNov), kNovContent},
        {"data/" + std::string(kDec), s.running ? kDecRunning : kDecEnded},
        {"data/" + std::string(kNotes), kNotesContent},
        {"data/undo.data", kUndoContent},
    };
    if (s.backups) {
      f["data-backups/" + std::string(kNov)] = kStaleBackup;
      f["data-backups/" + std::string(kDec)] = kStaleBackup;
    }
    return f;
  }

  // Every file of the data and backup directories.
  Snapshot Disk() const {
    Snapshot s;
    for (const std::string& name : ListFiles(data)) {
      s["data/" + name] = TryReadFile(data + name).value_or("<unreadable>");
    }
    struct stat st;
    if (::stat(backups.c_str(), &st) == 0) {
      for (const std::string& name : ListFiles(backups)) {
        s["data-backups/" + name] = TryReadFile(backups + name).value_or("<unreadable>");
      }
    }
    return s;
  }

  // The data files, without what a rewrite writes before its rename.
  static Snapshot DataFiles(const Snapshot& s) {
    Snapshot d;
    for (const auto& [rel, content] : s) {
      if (rel.rfind("data/", 0) == 0 && !IsTempName(rel.substr(5))) d[rel] = content;
    }
    return d;
  }
  // The names of new content left in data/.
  static std::string TempFiles(const Snapshot& s) {
    std::string names;
    for (const auto& [rel, content] : s) {
      if (rel.rfind("data/", 0) == 0 && IsTempName(rel.substr(5))) names += rel + " ";
    }
    return names;
  }

  // The data files of the fixture with `file` holding `content`.
  Snapshot DataWith(const Scenario& s, const std::string& file, const std::string& content) const {
    Snapshot d = DataFiles(Fixture(s));
    d["data/" + file] = content;
    return d;
  }

  int Run(const Scenario& s) {
    out.clear();
    err.clear();
    probe.Reset();
    return cli::Run(s.args, cli::Env{&probe, &clock, &out, &err, dir.c_str()});
  }

  // The clean run: its calls, and where the stop of a start was complete.
  struct Clean {
    int calls = 0;
    int stop_done = 0;  // the call that closed the stop's rewrite, or 0
    std::vector<FaultFileSystem::Call> log;
  };
  Clean RunClean(const Scenario& s) {
    Restore(s);
    fault.Reset();
    const int status = Run(s);
    EXPECT_EQ(status, 0) << s.name << ": " << err.text() << fault.CallLog();
    EXPECT_EQ(out.text(), "") << s.name;
    EXPECT_EQ(DataFiles(Disk()), DataWith(s, s.changed, s.intended)) << s.name;
    Clean c;
    c.calls = fault.call_count();
    c.log = fault.calls();
    append_target_stats_.clear();
    const auto& log = fault.calls();
    for (size_t i = 0; i < log.size(); ++i) {
      const auto& call = log[i];
      // The stop is on the disk once data/ is flushed after its rename.
      if (call.op == "syncdir" && call.path == dir + "/data" && !s.after_stop.empty() &&
          c.stop_done == 0) {
        c.stop_done = call.n;
      }
      if (call.op == "stat" && call.path == dir + "/data/" + kDec &&
          (i + 1 == log.size() || log[i + 1].path != dir + "/data-backups/" + kDec)) {
        append_target_stats_.insert(call.n);
      }
    }
    EXPECT_TRUE(!c.log.empty() && c.log.back().op == "unlock") << s.name << fault.CallLog();
    EXPECT_EQ(TempFiles(Disk()), "") << s.name;
    return c;
  }

  bool IsBackupDirStat(const FaultFileSystem::Call& c) const {
    return c.op == "stat" && c.path == dir + "/data-backups";
  }
  // The status of data/ taken for the mode of a new backup directory: without
  // it the directory is made for the owner alone.
  bool IsDataDirStat(const FaultFileSystem::Call& c) const {
    return c.op == "stat" && c.path == dir + "/data";
  }
  // The status of the month file a start appends to, taken to refuse one
  // that is not a regular file; any other failure is left to the open. The
  // status of the same file before its backup is followed by that of the
  // backup.
  bool IsAppendTargetStat(const FaultFileSystem::Call& c) const {
    return c.op == "stat" && append_target_stats_.count(c.n) != 0;
  }
  // A file read while the store is opened that the command does not depend
  // on: its failure is printed and the command goes on without its timers.
  // (The lock, the look for a recorded start and the listing come first.)
  bool IsIndependentLoad(const Scenario& s, const FaultFileSystem::Call& c) const {
    return c.op == "readfile" && c.n >= 4 && c.n < 4 + kListedFiles && NameOf(c.path) < s.depends;
  }
  // Failures the command may pass over (each is explained where it is
  // allowed below).
  bool Ignorable(const Scenario& s, const FaultFileSystem::Call& c) const {
    return (c.op == "close" && probe.on(c.n) == On::kRead) || IsBackupDirStat(c) ||
           IsDataDirStat(c) || IsAppendTargetStat(c) || IsIndependentLoad(s, c) || c.op == "unlock";
  }

  // Whether every file in data-backups/ is whole: the backup that was there
  // before the command, or a whole copy of its data file as it was.
  bool BackupsWhole(const Scenario& s, const Snapshot& disk) const {
    const Snapshot fixture = Fixture(s);
    for (const auto& [name, content] : disk) {
      // A backup's new content under its temporary name is no backup yet.
      if (name.rfind("data-backups/", 0) != 0 || IsTempName(name.substr(13))) continue;
      const std::string data = "data/" + name.substr(13);
      const auto was = fixture.find(name);
      const auto old = fixture.find(data);
      if (was != fixture.end() && content == was->second) continue;
      if (old != fixture.end() && content == old->second) continue;
      return false;
    }
    return true;
  }
  static int BackupCount(const Snapshot& disk) {
    int n = 0;
    for (const auto& entry : disk) {
      const std::string& name = entry.first;
      n += name.rfind("data-backups/", 0) == 0 && !IsTempName(name.substr(13)) ? 1 : 0;
    }
    return n;
  }

  // Whether the backup of the file a rewrite changes is whole: the old
  // content of the data file, or, while the data file is as it was, the
  // backup as it was before the command (or none, if there was none).
  bool BackupWhole(const Scenario& s, const Snapshot& disk, const Snapshot& now,
                   const Snapshot& before) const {
    const std::string name = "data-backups/" + s.changed;
    const std::string changed = "data/" + s.changed;
    const auto b = disk.find(name);
    if (b != disk.end() && b->second == before.at(changed)) return true;
    const auto n = now.find(changed);
    if (n == now.end() || n->second != before.at(changed)) return false;
    const Snapshot fixture = Fixture(s);
    const auto was = fixture.find(name);
    if (was == fixture.end()) return b == disk.end();
    return b != disk.end() && b->second == was->second;
  }

  // Checks the outcome of a run in which only call `c` failed, with
  // `errno_`; gives what is wrong, or nothing.
  std::string CheckOneFailure(const Scenario& s, const Clean& clean, int status,
                              const FaultFileSystem::Call& c, int errno_) {
    std::string wrong;
    auto want = [&](bool ok, const std::string& what) {
      if (!ok) wrong += what + "\n";
    };
    const Snapshot disk = Disk();
    const Snapshot now = DataFiles(disk);
    const Snapshot before = DataFiles(Fixture(s));
    const Snapshot intended = DataWith(s, s.changed, s.intended);
    const std::string text = CallText(c, probe.on(c.n), errno_);
    const On on = probe.on(c.n);

    want(TempFiles(disk).empty(), "new content left behind: " + TempFiles(disk));
    if (c.op == "unlock" || (c.op == "close" && on == On::kRead) || IsDataDirStat(c) ||
        IsAppendTargetStat(c)) {
      // The unlock cannot fail; the close of a file that was only read cannot
      // lose anything, so it is not reported; the other two only inform.
      want(status == 0 && err.text().empty(), "expected success, got " + err.text());
      want(now == intended, "data files are not the intended ones");
      want(out.text().empty(), "unexpected output: " + out.text());
      return wrong;
    }
    if (IsBackupDirStat(c)) {
      // Any failure of the status leads to the mkdir. With the directory
      // there, the mkdir's "file exists" is the failure reported; without it,
      // the mkdir creates it and the command succeeds.
      if (s.backups) {
        want(status == 2, "expected status 2");
        want(err.text() == "panic: mkdir " + c.path + ": file exists\n",
             "expected the mkdir failure, got " + err.text());
        want(now == before, "data files changed");
      } else {
        want(status == 0 && err.text().empty(), "expected success, got " + err.text());
        want(now == intended, "data files are not the intended ones");
      }
      return wrong;
    }
    if (IsIndependentLoad(s, c)) {
      // Printed on standard output while the store is opened; the command
      // does not depend on that file's timers and goes on.
      want(status == 0 && err.text().empty(), "expected success, got " + err.text());
      want(out.text() == text + "\n", "expected the read failure printed, got " + out.text());
      want(now == intended, "data files are not the intended ones");
      return wrong;
    }

    want(status == 2, "expected status 2, got " + std::to_string(status));
    want(err.text() == "panic: " + text + "\n",
         "expected \"panic: " + text + "\", got " + err.text());
    // A data file that cannot be read is printed as the store opens; the
    // record of an unfinished start is read only by a writing command.
    const bool printed = c.op == "readfile" && c.path.find("/start-pending") == std::string::npos;
    want(out.text() == (printed ? text + "\n" : ""), "unexpected standard output: " + out.text());
    if (on == On::kAppend && c.op == "close") {
      // The whole line was written before the close failed, and the file is
      // not opened again to take it back: it stands, and the failure is
      // reported all the same.
      want(now == intended, "the appended line does not stand");
    } else if (clean.stop_done != 0 && c.n > clean.stop_done) {
      // The stop of the running timer was recorded before the append failed.
      want(now == DataWith(s, s.changed, s.after_stop), "the stop does not stand alone");
    } else {
      want(now == before, "data files changed");
    }
    if (on == On::kRewrite) {
      want(BackupWhole(s, disk, now, before),
           "the backup is neither as it was nor the old content");
    }
    return wrong;
  }

  // Checks a run in which call `first` and every later call failed.
  // `torn` is set when part of an appended line was left behind.
  std::string CheckFailFrom(const Scenario& s, const Clean& clean, int status, int first,
                            int errno_, bool short_write, bool& torn) {
    torn = false;
    std::string wrong;
    auto want = [&](bool ok, const std::string& what) {
      if (!ok) wrong += what + "\n";
    };
    const auto& calls = fault.calls();
    const Snapshot disk = Disk();
    const Snapshot now = DataFiles(disk);
    const Snapshot before = DataFiles(Fixture(s));
    const Snapshot intended = DataWith(s, s.changed, s.intended);

    bool any_failed = false;
    for (const auto& c : calls) any_failed |= c.n >= first && c.op != "unlock";
    if (!any_failed) {
      want(status == 0 && err.text().empty(), "expected success, got " + err.text());
      want(now == intended, "data files are not the intended ones");
      return wrong;
    }
    // Only the failures explained in CheckOneFailure may go unreported.
    if (status == 0) {
      bool all_ignorable = true;
      for (const auto& c : calls) all_ignorable &= c.n < first || Ignorable(s, c);
      want(all_ignorable, "a failure went unreported");
      want(now == intended, "data files are not the intended ones");
      return wrong;
    }
    want(status == 2, "expected status 2, got " + std::to_string(status));
    const std::string& e = err.text();
    want(e.rfind("panic: ", 0) == 0 && !e.empty() && e.back() == '\n', "not a panic: " + e);
    if (!wrong.empty()) return wrong;
    const std::string msg = e.substr(7, e.size() - 8);

    // The call reported: a failed one, with only ignorable failures before
    // it. A rewrite reads the files after its line again, from the last one
    // back, and reports the first of those reads that fails: failed reads
    // before it (of the store's opening) are passed over then, and only then.
    const FaultFileSystem::Call* reported = nullptr;
    std::string rest;
    std::string passed_reads;
    for (const auto& c : calls) {
      if (c.n < first) continue;
      const std::string text = CallText(c, probe.on(c.n), errno_);
      if (msg.rfind(text, 0) == 0 && (passed_reads.empty() || c.op == "readfile")) {
        reported = &c;
        rest = msg.substr(text.size());
        break;
      }
      if (!Ignorable(s, c)) {
        const std::string passed =
            "the failure of call " + std::to_string(c.n) + " (" + text + ") was passed over\n";
        if (c.op == "readfile") {
          passed_reads += passed;
          continue;
        }
        wrong += passed_reads + passed;
        break;
      }
    }
    if (reported == nullptr)
      return wrong + passed_reads + "no failed call's text was reported: " + e;

    // A failed rewrite tries to restore its backup and a failed append to cut
    // its line off again; those fail too, and are named after the first.
    const On on = probe.on(reported->n);
    // The rewrite: from the open that checks the data file to the flush of
    // data/ after the rename. Only that flush comes after the rename, and
    // its failure puts the old content back, which fails too.
    const bool rewrite =
        on == On::kRewrite || on == On::kCheck ||
        (reported->op == "lstat" && reported->path == dir + "/data/" + s.changed) ||
        reported->op == "rename" || (reported->op == "syncdir" && reported->path == dir + "/data");
    const bool renamed = reported->op == "syncdir" && reported->path == dir + "/data";
    const bool append_write =
        on == On::kAppend && (reported->op == "write" || reported->op == "fsync");
    std::string label;
    if (renamed) label = " (Backup Restore Error: ";
    if (append_write) label = " (Truncate Error: ";
    if (label.empty()) {
      want(rest.empty(), "unexpected text after the failure: " + rest);
    } else {
      bool named = false;
      for (const auto& c : calls) {
        if (c.n > reported->n && rest == label + CallText(c, probe.on(c.n), errno_) + ")")
          named = true;
      }
      want(named, "expected" + label + "<a later failed call>), got: " + rest);
    }

    const std::string changed = "data/" + s.changed;
    if (rewrite) {
      // Up to the rename the data file is untouched; after it, the restore
      // did not get through and the file holds the whole new content. The
      // backup holds the old content in full.
      Snapshot others = now, others_before = before;
      others.erase(changed);
      others_before.erase(changed);
      want(others == others_before, "other data files changed");
      const std::string& got = now.count(changed) ? now.at(changed) : "<missing>";
      const std::string new_content = s.after_stop.empty() ? s.intended : s.after_stop;
      if (renamed) {
        want(got == new_content, "the data file does not hold the whole new content");
      } else {
        want(got == before.at(changed), "the data file changed before the rename");
      }
      want(BackupWhole(s, disk, now, before),
           "the backup is neither as it was nor the old content");
    } else if (on == On::kAppend &&
               (reported->op == "close" || (reported->op == "fsync" && !short_write))) {
      // The whole line was written; a failed flush could not cut it off
      // again, as nothing reached the disk any more.
      want(now == intended, "the appended line does not stand");
    } else if (append_write && short_write) {
      // Half the line reached the disk, and then nothing more did: no call is
      // left to cut it off. Every old line is kept; the next start must not
      // append behind the fragment (checked by the caller).
      const Snapshot base = clean.stop_done != 0 ? DataWith(s, s.changed, s.after_stop) : before;
      const std::string& b = base.at(changed);
      const std::string& got = now.count(changed) ? now.at(changed) : "<missing>";
      Snapshot others = now, others_base = base;
      others.erase(changed);
      others_base.erase(changed);
      want(others == others_base, "other data files changed");
      want(IsPrefix(b, got) && IsPrefix(got, s.intended) && got.size() < s.intended.size(),
           "the file is not its old content and part of the new line");
      torn = got != b;
    } else if (clean.stop_done != 0 && reported->n > clean.stop_done) {
      want(now == DataWith(s, s.changed, s.after_stop), "the stop does not stand alone");
    } else {
      want(now == before, "data files changed");
    }
    return wrong;
  }

  // Lines of the old data files that are gone: found neither in the data
  // files nor in the backup of the file being changed. The line the command
  // replaces counts as kept when its new version is there. White space at
  // the ends of a line does not count (a rewrite drops it before the first
  // line), and blank lines are not counted.
  int LinesLost(const Scenario& s, const Snapshot& disk) const {
    auto lines = [](const std::string& text) {
      std::set<std::string> out;
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
          out.insert(line.substr(first, line.find_last_not_of(" \t\r") + 1 - first));
        }
        start = end + 1;
      }
      return out;
    };
    const auto find = [&](const std::string& rel) {
      auto it = disk.find(rel);
      return it == disk.end() ? std::string() : it->second;
    };
    int lost = 0;
    for (const auto& [rel, content] : DataFiles(Fixture(s))) {
      std::set<std::string> present = lines(find(rel));
      std::set<std::string> replaced, replacements;
      if (rel == "data/" + s.changed) {
        for (const std::string& l : lines(find("data-backups/" + s.changed))) present.insert(l);
        const auto old_lines = lines(content), new_lines = lines(s.intended);
        for (const std::string& l : old_lines) {
          if (new_lines.count(l) == 0) replaced.insert(l);
        }
        for (const std::string& l : new_lines) {
          if (old_lines.count(l) == 0 && present.count(l) != 0) replacements.insert(l);
        }
      }
      for (const std::string& l : lines(content)) {
        if (present.count(l) == 0 && !(replaced.count(l) != 0 && !replacements.empty())) ++lost;
      }
    }
    return lost;
  }

  // After a crash that left part of an appended line: the next start must
  // not add a line that no command would load. It refuses, or its timer is
  // listed as number 1.
  std::string CheckNextStartAfterTornAppend(const Scenario& s) {
    const Snapshot torn = DataFiles(Disk());
    fault.Reset();
    clock.Set(At("20261222T110000Z"));
    const int status = Run({"", {"start"}, false, false, "", "", "", ""});
    const std::string start_err = err.text();
    Run({"", {"ls"}, false, false, "", "", "", ""});
    clock.Set(At("20261222T100000Z"));
    if (status == 0) {
      if (out.text().find("@1: inc 20261222T110000Z\n") == std::string::npos) {
        return "the next start appended a line that is not listed:\n" + out.text();
      }
      return "";
    }
    std::string wrong;
    if (start_err.rfind("panic: append " + dir + "/data/" + s.changed + ": line ", 0) != 0) {
      wrong += "the next start failed with " + start_err;
    }
    if (DataFiles(Disk()) != torn) wrong += "the next start changed the data files\n";
    return wrong;
  }

  // Lines of the fixture's data files that data/ no longer holds, the
  // backups not counted. A timer line counts as there while a line of a
  // timer with its start is (commands change only ends and tags, and a
  // start adds a timer of its own); any other line must be there as it was,
  // white space at its ends aside.
  int LinesLostFromData(const Scenario& s, const Snapshot& now) const {
    auto trimmed = [](std::string_view l) {
      const size_t first = l.find_first_not_of(" \t\r");
      if (first == std::string_view::npos) return std::string();
      return std::string(l.substr(first, l.find_last_not_of(" \t\r") + 1 - first));
    };
    auto each_line = [&](const std::string& text, auto&& f) {
      size_t start = 0;
      while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(std::string_view(text).substr(start, end - start));
        if (!line.empty()) f(line);
        start = end + 1;
      }
    };
    // "inc <start>" of a timer line, else the line.
    auto key = [](const std::string& line) {
      return line.rfind("inc ", 0) == 0 && line.size() >= 20 ? line.substr(0, 20) : line;
    };
    std::set<std::string> present;
    for (const auto& [rel, content] : now) {
      each_line(content, [&](const std::string& l) {
        present.insert(l);
        present.insert(key(l));
      });
    }
    int lost = 0;
    for (const auto& [rel, content] : DataFiles(Fixture(s))) {
      each_line(content, [&](const std::string& l) { lost += present.count(key(l)) == 0; });
    }
    return lost;
  }

  // Puts `disk` (and a backup directory when `backup_dir`) in place of all
  // that data/ and data-backups/ hold.
  void PutDisk(const Snapshot& disk, bool backup_dir) {
    for (const std::string& name : ListFiles(data)) {
      ASSERT_EQ(::unlink((data + name).c_str()), 0) << name;
    }
    struct stat st;
    if (::stat(backups.c_str(), &st) == 0) {
      for (const std::string& name : ListFiles(backups)) {
        ASSERT_EQ(::unlink((backups + name).c_str()), 0) << name;
      }
      ASSERT_EQ(::rmdir(backups.c_str()), 0);
    }
    if (backup_dir) MakeDir(backups);
    for (const auto& [rel, content] : disk) WriteFile(tmp.path() + "/" + rel, content);
  }
  bool BackupDirExists() const {
    struct stat st;
    return ::stat(backups.c_str(), &st) == 0;
  }

  // The calls of the clean run that IsAppendTargetStat; runs agree with it
  // up to their first fault.
  std::set<int> append_target_stats_;
  TempDir tmp;
  std::string dir, data, backups;
  FaultFileSystem fault;
  Probe probe;
  FixedClock clock;
  StringOutput out, err;
  mode_t old_umask;
};

// Reports a problem of one run with everything needed to replay it; after
// many, only counts them.
class Problems {
 public:
  void Add(const std::string& where, const std::string& what, const std::string& log) {
    if (++count_ <= 15) ADD_FAILURE() << where << ":\n" << what << "calls:\n" << log;
  }
  ~Problems() { EXPECT_EQ(count_, 0) << "runs with a problem in all"; }

 private:
  int count_ = 0;
};

TEST_F(SweepTest, EveryFailingCallIsReportedAndLosesNothing) {
  Problems problems;
  for (bool from : {false, true}) {
    int runs = 0;
    int lines_lost = 0;
    int torn_appends = 0;
    int64_t failed_calls = 0;
    for (const Scenario& s : Scenarios()) {
      const Clean clean = RunClean(s);
      for (int k = 1; k <= clean.calls; ++k) {
        for (const Fault& f : kFaults) {
          // A short write only where the clean run wrote at call k; the
          // runs agree up to the first fault.
          if (f.short_write && clean.log[k - 1].op != "write") continue;
          Restore(s);
          fault.Reset();
          const int failing = f.short_write ? k + 1 : k;
          if (f.short_write) fault.ShortWriteAt(k);
          if (from) {
            fault.FailFrom(failing, f.err);
          } else {
            fault.FailCall(failing, f.err);
          }
          const int status = Run(s);
          ++runs;
          const auto& calls = fault.calls();
          for (const auto& c : calls) {
            if (c.op != "unlock" && (from ? c.n >= failing : c.n == failing)) ++failed_calls;
          }
          std::string wrong;
          bool torn = false;
          if (from) {
            wrong = CheckFailFrom(s, clean, status, failing, f.err, f.short_write, torn);
          } else if (failing <= static_cast<int>(calls.size())) {
            wrong = CheckOneFailure(s, clean, status, calls[failing - 1], f.err);
          } else {
            wrong = "call " + std::to_string(failing) + " was never made\n";
          }
          lines_lost += LinesLost(s, Disk());
          const std::string log = fault.CallLog();
          const std::string run_err = err.text();
          if (torn && wrong.empty()) {
            ++torn_appends;
            wrong = CheckNextStartAfterTornAppend(s);
          }
          if (!wrong.empty()) {
            problems.Add(s.name + ", " + (from ? "FailFrom(" : "FailCall(") +
                             std::to_string(failing) + "), " + f.name + ", status " +
                             std::to_string(status) + ", stderr " + run_err,
                         wrong, log);
          }
        }
      }
    }
    const std::string summary =
        std::string(from ? "FailFrom" : "FailCall") + ": " + std::to_string(runs) + " runs, " +
        std::to_string(failed_calls) + " calls failed, " + std::to_string(torn_appends) +
        " appends torn by a crash, " + std::to_string(lines_lost) + " lines lost";
    std::cout << "[ sweep    ] " << summary << "\n";
    RecordProperty(from ? "fail_from" : "fail_call", summary);
    EXPECT_EQ(lines_lost, 0);
  }
}

// A store that could not see all its timers must not guess which one to
// change, and must not add a line behind one that stops its file's loading.
TEST_F(SweepTest, WritesThatCannotSeeTheirTimersRefuse) {
  const Scenario fixture = Scenarios()[0];
  const std::string list_text = "open " + dir + "/data/: permission denied";
  const std::string oct_text = "read " + dir + "/data/" + kOct + ": input/output error";
  const std::string torn = "inc 20261222T080000Z - 20261222T090000Z\ninc 202612";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> setup;
    int status;
    std::string err;
  } cases[] = {
      // The directory is there (it is locked) but cannot be listed.
      {"unlisted start", {"start"}, [&] { fault.FailOp("list", "", EACCES); }, 2, list_text},
      {"unlisted stop", {"stop"}, [&] { fault.FailOp("list", "", EACCES); }, 2, list_text},
      {"unlisted tag", {"tag", "2", "x"}, [&] { fault.FailOp("list", "", EACCES); }, 2, list_text},
      {"unlisted ls", {"ls"}, [&] { fault.FailOp("list", "", EACCES); }, 0, ""},
      // Every file failed to load: the store is empty.
      {"unread stop", {"stop"}, [&] { fault.FailOp("readfile", "/data/", EIO, 0); }, 2, oct_text},
      {"unread tag 9",
       {"tag", "9", "x"},
       [&] { fault.FailOp("readfile", "/data/", EIO, 0); },
       2,
       oct_text},
      {"tag 0 stays invalid",
       {"tag", "0", "x"},
       [&] { fault.FailOp("readfile", "/data/", EIO, 0); },
       2,
       "Invalid Timer Id"},
      // The December file failed to load, and notes.txt fails when the
      // rewrite reads the later files again, from the last one back: the
      // failure of that walk is the one reported.
      {"walk failure reported",
       {"tag", "2", "x"},
       [&] {
         fault.FailOp("readfile", kDec, EIO, 1);
         fault.FailOp("readfile", kNotes, EIO, 2);
       },
       2,
       "read " + dir + "/data/" + kNotes + ": input/output error"},
      // The loading of the month file stops at its last line, the fragment
      // of a line: a start would add a line no command loads.
      {"start behind a broken line",
       {"start"},
       [&] { WriteFile(data + kDec, torn); },
       2,
       "append " + dir + "/data/" + kDec +
           ": line 2: parsing stamp \"202612\": not of the form YYYYMMDDTHHMMSSZ"},
      {"tag beside a broken line", {"tag", "1", "x"}, [&] { WriteFile(data + kDec, torn); }, 0, ""},
  };
  for (const Case& c : cases) {
    Restore(fixture);
    fault.Reset();
    c.setup();
    const Snapshot before = DataFiles(Disk());
    Scenario run = fixture;
    run.args = c.args;
    EXPECT_EQ(Run(run), c.status) << c.name;
    EXPECT_EQ(err.text(), c.err.empty() ? "" : "panic: " + c.err + "\n") << c.name;
    if (c.status != 0) {
      EXPECT_EQ(DataFiles(Disk()), before) << c.name;
    }
  }
  // The tag beside the broken line rewrote its own line and kept the fragment.
  EXPECT_EQ(ReadFileOrDie(data + kDec),
            "inc 20261222T080000Z - 20261222T090000Z # x\ninc 202612\n");
}

TEST_F(SweepTest, ACrashAfterAnyCallLeavesEveryDataFileOldOrNew) {
  Problems problems;
  int points = 0;
  int backups = 0;
  int lines_lost = 0;
  for (const Scenario& s : Scenarios()) {
    const Clean clean = RunClean(s);
    const Snapshot before = DataFiles(Fixture(s));
    std::vector<Snapshot> allowed = {before, DataWith(s, s.changed, s.intended)};
    if (!s.after_stop.empty()) allowed.push_back(DataWith(s, s.changed, s.after_stop));

    for (int k = 1; k <= clean.calls; ++k) {
      Restore(s);
      fault.Reset();
      fault.FailFrom(k + 1, EIO);
      Snapshot at_crash;
      probe.after = [&](int n) {
        if (n == k) at_crash = Disk();
      };
      const int status = Run(s);
      probe.after = nullptr;
      ++points;

      std::string wrong;
      const Snapshot disk = Disk();
      lines_lost += LinesLost(s, disk);
      // What fails after the crash point must not reach the disk.
      if (disk != at_crash) wrong += "calls after the crash point changed the disk\n";
      const Snapshot now = DataFiles(disk);
      // The rename replaces the data file at once: never a part of it.
      bool whole = false;
      for (const Snapshot& a : allowed) whole |= now == a;
      if (!whole) wrong += "a data file holds neither its old nor its new content\n";
      if (!BackupsWhole(s, disk)) wrong += "a backup is neither the old one nor a whole copy\n";
      backups += BackupCount(disk);
      if (status == 0 && now != allowed[1]) wrong += "success without the intended content\n";
      if (status != 0 && status != 2) wrong += "status " + std::to_string(status) + "\n";
      if (!wrong.empty()) {
        problems.Add(s.name + ", crash after call " + std::to_string(k) + ", status " +
                         std::to_string(status) + ", stderr " + err.text(),
                     wrong, fault.CallLog());
      }
    }
  }
  std::cout << "[ sweep    ] crash points checked: " << points << ", lines lost: " << lines_lost
            << ", backups checked whole: " << backups << "\n";
  RecordProperty("crash_points", points);
  EXPECT_EQ(lines_lost, 0);
}

// A command killed at any call, then any other command: no line of the data
// directory is lost from data/ alone, and what the killed rewrite left
// behind is never read and goes with the next command that writes.
TEST_F(SweepTest, EveryCommandAfterACrashAtAnyCallLosesNoLine) {
  const std::vector<std::vector<std::string>> next = {
      {"start"}, {"stop"}, {"tag", "1", "y"}, {"untag", "1", "a"}, {"tag", "4", "z"}, {"ls"},
  };
  Problems problems;
  int points = 0;
  int runs = 0;
  int lines_lost = 0;
  int leftovers = 0;
  for (const Scenario& s : Scenarios()) {
    const Clean clean = RunClean(s);
    for (int k = 1; k <= clean.calls; ++k) {
      Restore(s);
      fault.Reset();
      fault.FailFrom(k + 1, EIO);
      (void)Run(s);
      ++points;
      const Snapshot crashed = Disk();
      const bool backup_dir = BackupDirExists();
      leftovers += !TempFiles(crashed).empty();
      for (const auto& args : next) {
        PutDisk(crashed, backup_dir);
        fault.Reset();
        clock.Set(At("20261222T110000Z"));
        const int status = Run({"", args, false, false, "", "", "", ""});
        clock.Set(At("20261222T100000Z"));
        ++runs;
        const Snapshot disk = Disk();
        const int lost = LinesLostFromData(s, DataFiles(disk));
        lines_lost += lost;
        std::string wrong;
        if (lost != 0) wrong += std::to_string(lost) + " lines lost from data/\n";
        if (status != 0 && status != 2) wrong += "status " + std::to_string(status) + "\n";
        if (args[0] == "ls" && status != 0) wrong += "ls failed: " + err.text();
        if (args[0] != "ls" && status == 0 && !TempFiles(disk).empty()) {
          wrong += "a command that wrote left new content behind: " + TempFiles(disk) + "\n";
        }
        if (!wrong.empty()) {
          problems.Add(s.name + ", crash after call " + std::to_string(k) + ", then " + args[0] +
                           ", status " + std::to_string(status) + ", stderr " + err.text(),
                       wrong, fault.CallLog());
        }
      }
    }
  }
  std::cout << "[ sweep    ] crash points: " << points << ", followed by " << next.size()
            << " commands each: " << runs << " runs, " << leftovers
            << " crashes left new content behind, lines lost from data/: " << lines_lost << "\n";
  RecordProperty("crash_then_next", runs);
  EXPECT_EQ(lines_lost, 0);
}

// The power goes at any call of a command: what was not flushed is gone.
// Every data file holds its old or its new content, and a command that
// reported success keeps its change; so do two in a row.
TEST_F(SweepTest, APowerCutKeepsEveryChangeReportedDone) {
  PosixFileSystem real;
  Problems problems;
  int points = 0;
  int backups = 0;
  int lines_lost = 0;
  for (const Scenario& s : Scenarios()) {
    const Clean clean = RunClean(s);
    const Snapshot before = DataFiles(Fixture(s));
    std::vector<Snapshot> allowed = {before, DataWith(s, s.changed, s.intended)};
    if (!s.after_stop.empty()) allowed.push_back(DataWith(s, s.changed, s.after_stop));
    for (int k = 1; k <= clean.calls; ++k) {
      Restore(s);
      PowerCutFileSystem power(real, tmp.path());
      FaultFileSystem crash(power);
      crash.FailFrom(k + 1, EIO);
      out.clear();
      err.clear();
      const int status = cli::Run(s.args, cli::Env{&crash, &clock, &out, &err, dir.c_str()});
      power.Cut();
      ++points;
      const Snapshot disk = Disk();
      const Snapshot now = DataFiles(disk);
      lines_lost += LinesLostFromData(s, now);
      std::string wrong;
      bool whole = false;
      for (const Snapshot& a : allowed) whole |= now == a;
      if (!whole) wrong += "a data file holds neither its old nor its new content\n";
      if (!BackupsWhole(s, disk)) wrong += "a backup is neither the old one nor a whole copy\n";
      backups += BackupCount(disk);
      if (status == 0 && now != allowed[1]) wrong += "success, and the change is gone\n";
      if (!wrong.empty()) {
        problems.Add(s.name + ", power cut after call " + std::to_string(k) + ", status " +
                         std::to_string(status) + ", stderr " + err.text(),
                     wrong, crash.CallLog());
      }
    }
    // Two commands in a row that both succeeded, then the cut: the listing
    // is the same before and after it.
    Restore(s);
    PowerCutFileSystem power(real, tmp.path());
    auto run = [&](const std::vector<std::string>& args) {
      out.clear();
      err.clear();
      return cli::Run(args, cli::Env{&power, &clock, &out, &err, dir.c_str()});
    };
    ASSERT_EQ(run(s.args), 0) << s.name << ": " << err.text();
    clock.Set(At("20261222T110000Z"));
    ASSERT_EQ(run({"start"}), 0) << s.name << ": " << err.text();
    clock.Set(At("20261222T100000Z"));
    ASSERT_EQ(run({"ls"}), 0);
    const std::string listed = out.text();
    power.Cut();
    ++points;
    ASSERT_EQ(run({"ls"}), 0);
    EXPECT_EQ(out.text(), listed) << s.name;
  }
  std::cout << "[ sweep    ] power-cut points: " << points << ", lines lost: " << lines_lost
            << ", backups checked whole: " << backups << "\n";
  RecordProperty("power_cut_points", points);
  EXPECT_EQ(lines_lost, 0);
}

}  // namespace
}  // namespace torvex::testing
