// torvex sync: the data directory as a git repository of its month files,
// merged timer by timer with a remote.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "command.h"
#include "git.h"
#include "merge_output.h"
#include "session.h"
#include "tool_output.h"
#include "torvex/merge.h"

namespace torvex::app {

namespace {

// The name serves for both the local branch and the remote's. RemoveStaleLocks spells out "main"
// and "origin" in its lock paths, so a change of either constant must be made there too.
constexpr std::string_view kBranch = "main";
constexpr std::string_view kRemote = "origin";
// Pushes in one Round, the first included: when the fifth is turned down, Round gives up even if
// the remote has moved again.
constexpr int kPushTries = 5;

// The repository holds data/'s month files and these two files only.
constexpr std::string_view kGitIgnore =
    "# Written by torvex sync --init: the repository holds the month files only.\n"
    "/*\n"
    "!/.gitignore\n"
    "!/.gitattributes\n"
    "!/data/\n"
    "/data/*\n"
    "!/data/[0-9][0-9][0-9][0-9]-[0-9][0-9].data\n";
// The merge driver named here is the one Init configures as merge.torvex.driver. It serves merges
// run with git by hand; Round calls MergeMonthFiles itself. "-text" keeps git from converting line
// endings, so a blob holds the same bytes as the file.
constexpr std::string_view kGitAttributes =
    "# Written by torvex sync --init: month files are merged timer by timer.\n"
    "data/*.data merge=torvex -text\n";

// Checks the shape only, as the ignore pattern does: in "2026-12.data" the digits are at 0 to 3
// and 5 to 6, the dash at 4 and ".data" from 7. The size is tested first, which makes every index
// and the substr after it valid.
bool IsMonthFile(std::string_view name) {
  if (name.size() != 12 || name.substr(7) != ".data" || name[4] != '-') return false;
  for (const size_t i : {0, 1, 2, 3, 5, 6}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The first line of git's message, for people.
std::string GitReason(const GitRun& r) {
  // Standard output is used only when git wrote nothing to standard error. The lines left after
  // dropping hints and blanks are joined: "error: a\nhint: b\nerror: c\n" becomes "error: a;
  // error: c".
  std::string text = r.err.empty() ? r.out : r.err;
  std::string reason;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("hint:", 0) == 0 || line.empty()) continue;
    if (!reason.empty()) reason += "; ";
    reason += line;
    // Tested after the line is added, so the line that passes 300 bytes is kept whole and the
    // reason may be longer than that.
    if (reason.size() > 300) break;
  }
  return reason.empty() ? "git ended with status " + std::to_string(r.status) : reason;
}

// The path of this very program, for the merge driver git runs by hand.
std::string SelfPath() {
  // readlink writes no terminating zero, so the string is built from the length it returns.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // Without a readable link the bare name is used, which the shell that runs the driver looks up
  // in PATH.
  if (n <= 0) return "torvex";
  return std::string(buf, static_cast<size_t>(n));
}

// A word for a shell (git runs a merge driver through one).
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// "2 timers added, 1 changed", or "nothing".
std::string ChangeText(const TimerChanges& c) {
  std::string s;
  // Zero counts are left out, and the first count printed carries the noun for those after it: 0
  // added, 1 changed and 2 removed gives "1 timer changed, 2 removed".
  auto part = [&](size_t n, std::string_view what) {
    if (n == 0) return;
    if (s.empty()) {
      s = std::to_string(n) + (n == 1 ? " timer " : " timers ") + std::string(what);
    } else {
      s += ", " + std::to_string(n) + " " + std::string(what);
    }
  };
  part(c.added, "added");
  part(c.changed, "changed");
  part(c.removed, "removed");
  return s.empty() ? "nothing" : s;
}

void AddChanges(TimerChanges& sum, const TimerChanges& c) {
  sum.added += c.added;
  sum.changed += c.changed;
  sum.removed += c.removed;
}

// One run of the command. Init and Run open the session first, settle whether the repository is
// there and is the command's own, and end in Round. Merging works on commits, not on the files:
// MergeFiles computes every result in memory, then WriteMerge changes the files and moves the
// branch.
class Sync {
 public:
  explicit Sync(Context& ctx) : ctx_(ctx), fs_(*ctx.env().fs), dir_(ctx.dir()) {}

  int Init() {
    if (ctx_.args.size() > 1)
      return UsageError(ctx_, "sync", "sync --init takes at most one REMOTE");
    auto session = Session::Open(ctx_, Session::Mode::kCreate);
    if (!session.ok()) return ctx_.Fail(EscapeText(session.status().text()));
    session_ = std::move(*session);
    auto git_dir = fs_.Stat(dir_ + "/.git");
    if (git_dir.ok()) {
      if (!Ours()) {
        return ctx_.Fail(
            EscapeText(dir_) + " is a git repository already, which torvex sync does not take over",
            "To keep it in git by hand, make torvex merge-file the merge driver of "
            "its month files (see \"Two machines\" in the README); or move " +
                EscapeText(dir_) + "/.git away and run torvex sync --init again.");
      }
      return InitAgain();
    }
    // Tested before the first git step, so that a refusal here leaves no repository behind.
    for (const char* name : {"/.gitignore", "/.gitattributes"}) {
      if (fs_.Stat(dir_ + name).ok()) {
        return ctx_.Fail(EscapeText(dir_ + name) +
                             " is there already; torvex sync --init "
                             "writes its own and does not overwrite it",
                         "Move it away and run torvex sync --init again.");
      }
    }
    // "init" has to come first, as the config steps write into the repository it makes.
    // torvex.sync is the mark Ours looks for later. The other settings keep the user's own hooks,
    // signing and line ending conversion out of these commits, and keep git's garbage collection
    // from running on in the background.
    const std::vector<std::vector<std::string>> steps = {
        {"init", "-q", "--initial-branch=" + std::string(kBranch)},
        {"config", "torvex.sync", "true"},
        {"config", "user.name", "torvex sync"},
        {"config", "user.email", "torvex@localhost"},
        {"config", "core.hooksPath", "/dev/null"},
        {"config", "commit.gpgSign", "false"},
        {"config", "core.autocrlf", "false"},
        {"config", "gc.autoDetach", "false"},
        {"config", "merge.torvex.name", "torvex timers"},
        {"config", "merge.torvex.driver", ShellQuote(SelfPath()) + " merge-file %O %A %B"},
    };
    for (const auto& step : steps) {
      if (Status st = Git(step, "set up the repository"); !st.ok()) return ctx_.Fail(st.text());
    }
    // The ignore file must be in place before CommitLocal adds data/, or files there that are not
    // month files would be committed too.
    for (const auto& [name, text] :
         {std::pair{"/.gitignore", kGitIgnore}, std::pair{"/.gitattributes", kGitAttributes}}) {
      if (Status st = ReplaceFileAtomically(fs_, dir_ + name, text); !st.ok()) {
        return ctx_.Fail(EscapeText(st.text()));
      }
    }
    if (Status st = Git({"add", "--", ".gitignore", ".gitattributes"}, "set up the repository");
        !st.ok()) {
      return ctx_.Fail(st.text());
    }
    // The first commit gives HEAD something to name; Round, MergeFiles and WriteMerge all read
    // HEAD and fail without one.
    if (Status st = CommitLocal("torvex sync --init", true); !st.ok()) return ctx_.Fail(st.text());
    ctx_.Print("Set up " + EscapeText(dir_) +
               " for sync: a git repository of data/'s month files.\n");
    if (ctx_.args.empty()) {
      ctx_.Print("Give it a remote with torvex sync --init REMOTE to sync with one.\n");
      return 0;
    }
    if (Status st = Git({"remote", "add", std::string(kRemote), ctx_.args[0]}, "add the remote");
        !st.ok()) {
      return ctx_.Fail(st.text());
    }
    return Round();
  }

  int Run() {
    if (!ctx_.args.empty()) return UsageError(ctx_, "sync", "sync takes a REMOTE only with --init");
    auto session = Session::Open(ctx_, Session::Mode::kWrite);
    if (!session.ok()) return ctx_.Fail(EscapeText(session.status().text()));
    session_ = std::move(*session);
    if (!fs_.Stat(dir_ + "/.git").ok() || !Ours()) {
      return ctx_.Fail(EscapeText(dir_) + " is not set up for sync",
                       "Run torvex sync --init [REMOTE] first.");
    }
    return Round();
  }

 private:
  // git prints the value with a newline, hence the comparison with "true\n". A missing key,
  // another value or a git that cannot be run all count as not set up.
  bool Ours() {
    auto r = RunGit(dir_, {"config", "--get", "torvex.sync"});
    return r.ok() && r->ok() && r->out == "true\n";
  }

  // Repeats none of the setup steps. The remote may be left out, named again or added if there is
  // none yet, but one that is set is not replaced.
  int InitAgain() {
    if (ctx_.args.empty()) {
      ctx_.Print(EscapeText(dir_) + " is set up for sync already.\n");
      return Round();
    }
    auto url = RunGit(dir_, {"remote", "get-url", std::string(kRemote)});
    if (!url.ok()) return ctx_.Fail(url.status().text());
    if (url->ok()) {
      // The URLs are compared as text, so another spelling of the same place counts as another
      // remote.
      if (url->out == ctx_.args[0] + "\n") return Round();
      return ctx_.Fail(EscapeText(dir_) + " syncs with " +
                           EscapeText(url->out.substr(0, url->out.size() - 1)) + " already",
                       "To sync with another remote: git -C " + EscapeText(dir_) +
                           " remote set-url origin REMOTE");
    }
    if (Status st = Git({"remote", "add", std::string(kRemote), ctx_.args[0]}, "add the remote");
        !st.ok()) {
      return ctx_.Fail(st.text());
    }
    return Round();
  }

  // Hands back git's exit status for callers to which a nonzero one is an answer and not a
  // failure, such as "diff --quiet" or "merge-base --is-ancestor".
  Result<GitRun> GitRaw(const std::vector<std::string>& args) { return RunGit(dir_, args); }

  // Turns both kinds of failure, git not run and git ending with an error, into one Status. `what`
  // completes "cannot ...", so it must be a verb phrase.
  Status Git(const std::vector<std::string>& args, std::string_view what) {
    auto r = RunGit(dir_, args);
    if (!r.ok()) return r.status();
    if (!r->ok()) return Status::Error("cannot " + std::string(what) + ": " + GitReason(*r));
    return Status::Ok();
  }

  // As Git, but returns the output without its trailing newlines, so that a commit or tree name
  // can go straight into the next command.
  Result<std::string> GitOut(const std::vector<std::string>& args, std::string_view what) {
    auto r = RunGit(dir_, args);
    if (!r.ok()) return r.status();
    if (!r->ok()) return Status::Error("cannot " + std::string(what) + ": " + GitReason(*r));
    std::string out = std::move(r->out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Removes the lock files a sync killed while git ran leaves behind; only
  // torvex sync runs git here, and it holds the store's lock.
  void RemoveStaleLocks() {
    // A lock file that is not there is the usual case, so the results of Unlink are ignored.
    for (const char* f : {"/.git/index.lock", "/.git/HEAD.lock", "/.git/refs/heads/main.lock",
                          "/.git/refs/remotes/origin/main.lock", "/.git/packed-refs.lock",
                          "/.git/config.lock", "/.git/ORIG_HEAD.lock", "/.git/FETCH_HEAD.lock"}) {
      (void)fs_.Unlink(dir_ + f);
    }
  }

  // Commits what changed in data/ since the last commit; with `always`,
  // also when nothing did.
  Status CommitLocal(const std::string& message, bool always) {
    // "-A" stages removed files as well as new and changed ones; the path keeps everything outside
    // data/ out of the commit.
    if (Status st = Git({"add", "-A", "--", "data"}, "record the month files"); !st.ok()) return st;
    // Ends with 0 when the index equals the last commit and with 1 when it differs. Any status but
    // 0 goes on to the commit, which then reports what is wrong, if anything is.
    auto diff = GitRaw({"diff", "--cached", "--quiet"});
    if (!diff.ok()) return diff.status();
    if (diff->status == 0 && !always) return Status::Ok();
    return Git({"commit", "-q", "--allow-empty", "-m", message}, "commit the month files");
  }

  // The month files of commit `rev`, by path ("data/2026-12.data").
  Result<std::vector<std::string>> MonthFilesAt(const std::string& rev) {
    auto out = GitOut({"ls-tree", "-r", "--name-only", rev, "--", "data/"}, "list the month files");
    if (!out.ok()) return out.status();
    std::vector<std::string> paths;
    size_t pos = 0;
    while (pos < out->size()) {
      size_t nl = out->find('\n', pos);
      if (nl == std::string::npos) nl = out->size();
      const std::string p = out->substr(pos, nl - pos);
      pos = nl + 1;
      // The name after "data/" must be a month file by itself, so files in directories below data/
      // do not pass.
      if (p.rfind("data/", 0) == 0 && IsMonthFile(p.substr(5))) paths.push_back(p);
    }
    return paths;
  }

  // The content of `path` at `rev`; "" when it is not there.
  Result<std::string> Blob(const std::string& rev, const std::string& path) {
    auto r = GitRaw({"cat-file", "blob", rev + ":" + path});
    if (!r.ok()) return r.status();
    // To callers an absent file and an empty one look the same. That lets MergeFiles and Changes
    // take a month only one side has through the same path as any other.
    if (!r->ok()) return std::string();
    return std::move(r->out);
  }

  // The outcome for one month file, held in memory until all files have merged. `path` keeps its
  // "data/" prefix, which WriteMerge cuts off again for the store.
  struct Merged {
    std::string path;
    std::string text;
    std::vector<MergeDecision> decisions;
  };

  // Merges commit `theirs` into HEAD in the month files, without writing.
  // With `forward` (HEAD is an ancestor of `theirs`), their files as they are.
  Result<std::vector<Merged>> MergeFiles(const std::string& theirs, bool forward) {
    // git finds no common commit when two machines were each set up on their own. `base` then
    // stays empty and the files are merged without a base.
    auto base_rev = GitRaw({"merge-base", "HEAD", theirs});
    if (!base_rev.ok()) return base_rev.status();
    std::string base;
    if (base_rev->ok()) base = base_rev->out.substr(0, base_rev->out.find('\n'));
    // Takes the files of both commits, so that a month only one of them has is not missed. The set
    // also puts the results, and the decisions printed later, in name order.
    std::set<std::string> paths;
    for (const std::string& rev : {std::string("HEAD"), theirs}) {
      auto files = MonthFilesAt(rev);
      if (!files.ok()) return files.status();
      paths.insert(files->begin(), files->end());
    }
    // An error in any file returns before anything is written, so one unreadable line leaves all
    // month files unmerged rather than some of them.
    std::vector<Merged> merged;
    for (const std::string& path : paths) {
      auto o = Blob("HEAD", path);
      if (!o.ok()) return o.status();
      auto t = Blob(theirs, path);
      if (!t.ok()) return t.status();
      if (*o == *t) continue;
      const std::string theirs_name = "the remote's " + path;
      // HEAD has no commit of its own to keep here, so no merge is needed. The file is compared
      // with itself only to have it parsed; the counts are dropped and just the status is used.
      if (forward) {
        // Taken as they are, once they read.
        auto readable = CompareMonthFiles(MergeSide{*t, theirs_name}, MergeSide{*t, theirs_name});
        if (!readable.ok()) return readable.status();
        merged.push_back(Merged{path, std::move(*t), {}});
        continue;
      }
      // Two cases are kept apart: without a common commit there is no base at all, while a common
      // commit that lacks the file gives an empty base.
      std::optional<std::string> b;
      if (!base.empty()) {
        auto text = Blob(base, path);
        if (!text.ok()) return text.status();
        b = std::move(*text);
      }
      const std::string ours_name = "this machine's " + path;
      std::optional<MergeSide> bs;
      if (b) bs = MergeSide{*b, "the last synced " + path};
      auto m = MergeMonthFiles(bs, MergeSide{*o, ours_name}, MergeSide{*t, theirs_name});
      if (!m.ok()) return m.status();
      merged.push_back(Merged{path, std::move(m->text), std::move(m->decisions)});
    }
    return merged;
  }

  // Writes the merged month files (each behind a backup, through a new
  // file and a rename) and records the merge of `theirs` as a commit.
  Status WriteMerge(const std::string& theirs, const std::vector<Merged>& merged, bool forward) {
    for (const Merged& m : merged) {
      const std::string path = dir_ + "/" + m.path;
      std::string now;
      // ENOENT means a month this machine does not have yet, and the file is created. Any other
      // read error stops, since the content to back up is unknown.
      Status read = fs_.ReadFile(path, now);
      if (!read.ok() && read.err() != ENOENT) return read;
      // A file that holds the merged text already is neither backed up nor rewritten.
      if (read.ok() && now == m.text) continue;
      if (Status st = ReplaceDataFile(session_->store(), m.path.substr(5), read.ok(), now, m.text);
          !st.ok()) {
        return st;
      }
    }
    // Read before the branch moves: it is the first parent of the merge commit and the value
    // update-ref expects to find.
    auto head = GitOut({"rev-parse", "HEAD"}, "read HEAD");
    if (!head.ok()) return head.status();
    // write-tree builds its tree from the index, so the merged files must be staged before it
    // runs.
    if (Status st = Git({"add", "-A", "--", "data"}, "record the merged month files"); !st.ok()) {
      return st;
    }
    // In a forward merge no commit is made; the branch just moves to the remote's.
    std::string commit = theirs;
    if (!forward) {
      auto tree = GitOut({"write-tree"}, "record the merge");
      if (!tree.ok()) return tree.status();
      // With `theirs` as second parent the new commit descends from both sides. The push is then a
      // fast-forward, and MergeIn finds nothing new in `theirs` the next time.
      auto made = GitOut({"commit-tree", *tree, "-p", *head, "-p", theirs, "-m",
                          "torvex sync: merged the remote's timers"},
                         "record the merge");
      if (!made.ok()) return made.status();
      commit = *made;
    }
    // Given the old value, git refuses the update if the branch no longer points there. The files
    // are written before this step; if the command dies in between, the next Round commits them as
    // changes of this machine and merges again.
    return Git({"update-ref", "refs/heads/" + std::string(kBranch), commit, *head},
               "record the merge");
  }

  // What changed in the month files from commit `from` to `to` ("" for none).
  Result<TimerChanges> Changes(const std::string& from, const std::string& to) {
    // Files of both commits are looked at, so a month that is gone in `to` counts its timers as
    // removed. With an empty `from`, every timer of `to` counts as added.
    std::set<std::string> paths;
    for (const std::string& rev : {from, to}) {
      if (rev.empty()) continue;
      auto files = MonthFilesAt(rev);
      if (!files.ok()) return files.status();
      paths.insert(files->begin(), files->end());
    }
    TimerChanges sum;
    for (const std::string& path : paths) {
      std::string a, b;
      if (!from.empty()) {
        auto t = Blob(from, path);
        if (!t.ok()) return t.status();
        a = std::move(*t);
      }
      auto t = Blob(to, path);
      if (!t.ok()) return t.status();
      b = std::move(*t);
      if (a == b) continue;
      auto c = CompareMonthFiles(MergeSide{a, path}, MergeSide{b, path});
      if (!c.ok()) return c.status();
      AddChanges(sum, *c);
    }
    return sum;
  }

  int Unreachable(const std::string& remote, const std::string& reason) const {
    return ctx_.Fail("cannot reach " + EscapeText(remote) + ": " + EscapeText(reason),
                     "The local data is as it was; what changed here is committed in " +
                         EscapeText(dir_) +
                         "/.git and goes out with the next torvex sync that reaches it.");
  }

  // One sync: commit, fetch, merge, write, push; again while the remote moves.
  int Round() {
    RemoveStaleLocks();
    // Must come before any merge: MergeFiles reads this machine's timers from HEAD, so changes not
    // committed would be missing from the merged text that replaces the files.
    if (Status st = CommitLocal("torvex sync: the timers of this machine", false); !st.ok()) {
      return ctx_.Fail(st.text());
    }
    auto remote = GitRaw({"remote", "get-url", std::string(kRemote)});
    if (!remote.ok()) return ctx_.Fail(remote.status().text());
    if (!remote->ok()) {
      ctx_.Print(
          "Committed the month files; there is no remote to sync with (add one with "
          "torvex sync --init REMOTE).\n");
      return 0;
    }
    const std::string url = remote->out.substr(0, remote->out.find('\n'));
    // Taken after the local commit and before the first merge, so that Report does not count this
    // machine's own new timers as having come in.
    auto start = GitOut({"rev-parse", "HEAD"}, "read HEAD");
    if (!start.ok()) return ctx_.Fail(start.status().text());
    const std::string tracking =
        "refs/remotes/" + std::string(kRemote) + "/" + std::string(kBranch);
    std::string remote_rev;
    // Kept outside the loop, so that the decisions of every attempt are reported.
    std::vector<MergeDecision> decisions;
    for (int attempt = 1;; ++attempt) {
      // The "+" lets the tracking ref follow the remote even when its branch was rewritten and is
      // no descendant of the last one fetched.
      auto fetched = GitRaw({"fetch", "-q", std::string(kRemote),
                             "+refs/heads/" + std::string(kBranch) + ":" + tracking});
      if (!fetched.ok()) return ctx_.Fail(fetched.status().text());
      if (!fetched->ok()) {
        // A remote without the branch yet is an empty one.
        const bool empty = fetched->err.find("couldn't find remote ref") != std::string::npos;
        if (!empty) return Unreachable(url, GitReason(*fetched));
        // Empty stands for a remote without commits: there is nothing to merge, and Report counts
        // all timers as going out.
        remote_rev.clear();
      } else {
        auto rev = GitOut({"rev-parse", tracking}, "read the remote's branch");
        if (!rev.ok()) return ctx_.Fail(rev.status().text());
        remote_rev = *rev;
      }
      if (!remote_rev.empty()) {
        // MergeIn has printed its failure already; only the exit status is passed on.
        if (int st = MergeIn(remote_rev, decisions); st != 0) return st;
      }
      // No "+" here: the push must be a fast-forward, so commits another machine pushed since the
      // fetch are not overwritten but make it fail.
      auto pushed = GitRaw({"push", "-q", "--porcelain", std::string(kRemote),
                            "HEAD:refs/heads/" + std::string(kBranch)});
      if (!pushed.ok()) return ctx_.Fail(pushed.status().text());
      if (pushed->ok()) break;
      // The remote moved meanwhile when it holds something new now: merge
      // that and push again. Otherwise it refused.
      const std::string all = pushed->out + pushed->err;
      auto now = GitRaw({"fetch", "-q", std::string(kRemote),
                         "+refs/heads/" + std::string(kBranch) + ":" + tracking});
      if (!now.ok()) return ctx_.Fail(now.status().text());
      // The tracking ref may not exist when the remote was empty; "-q --verify" then fails
      // quietly, and that counts as not moved.
      auto rev = GitRaw({"rev-parse", "-q", "--verify", tracking});
      if (!rev.ok()) return ctx_.Fail(rev.status().text());
      // Compared with what was fetched before the push. If the remote was empty and another
      // machine has made the branch since, `remote_rev` is "" and any commit found counts as
      // moved.
      const bool moved =
          now->ok() && rev->ok() && rev->out.substr(0, rev->out.find('\n')) != remote_rev;
      // When the remote moved and tries are left, the loop fetches once more and merges into a
      // HEAD that already holds the earlier merges.
      if (!moved || attempt == kPushTries) {
        // git marks a ref the other side turned down with one of these words; without them the
        // push is taken not to have got through.
        const bool reached = all.find("[remote rejected]") != std::string::npos ||
                             all.find("[rejected]") != std::string::npos;
        return ctx_.Fail(
            (reached ? "the remote " + EscapeText(url) + " refused the timers of this machine: "
                     : "cannot reach " + EscapeText(url) + ": ") +
                EscapeText(GitReason(*pushed)),
            "The month files here hold what was merged; it goes out with the next torvex sync "
            "the remote takes.");
      }
    }
    return Report(url, *start, remote_rev, decisions);
  }

  // Merges the remote's commit into HEAD; 0, or the failure status.
  int MergeIn(const std::string& theirs, std::vector<MergeDecision>& decisions) {
    // Ends with 0 when `theirs` is part of HEAD's history already; any other status counts as no
    // and goes on to merge.
    auto ahead = GitRaw({"merge-base", "--is-ancestor", theirs, "HEAD"});
    if (!ahead.ok()) return ctx_.Fail(ahead.status().text());
    if (ahead->status == 0) return 0;  // nothing new there
    auto behind = GitRaw({"merge-base", "--is-ancestor", "HEAD", theirs});
    if (!behind.ok()) return ctx_.Fail(behind.status().text());
    auto merged = MergeFiles(theirs, behind->status == 0);
    if (!merged.ok()) {
      return ctx_.Fail(EscapeText(merged.status().text()) + "; nothing was merged",
                       "The local data is as it was. Mend that line where it was written "
                       "(torvex check names it there) and sync again.");
    }
    // The path is put before each text because the decisions of all files and attempts end up in
    // one list.
    for (const Merged& m : *merged) {
      for (const MergeDecision& d : m.decisions) {
        decisions.push_back(MergeDecision{d.kind, d.start, m.path + ": " + d.text});
      }
    }
    if (Status st = WriteMerge(theirs, *merged, behind->status == 0); !st.ok()) {
      return ctx_.Fail(EscapeText(st.text()),
                       "The month files hold their old or their merged content; run torvex sync "
                       "again.");
    }
    return 0;
  }

  int Report(const std::string& url, const std::string& start, const std::string& remote_rev,
             const std::vector<MergeDecision>& decisions) {
    auto end = GitOut({"rev-parse", "HEAD"}, "read HEAD");
    if (!end.ok()) return ctx_.Fail(end.status().text());
    // Both counts run to the same final commit. If this machine added 2 timers and the remote 3,
    // the way from `start` shows 3 added, which came in, and the way from `remote_rev` shows 2
    // added, which went out.
    auto in = Changes(start, *end);
    if (!in.ok()) return ctx_.Fail(EscapeText(in.status().text()));
    auto out = Changes(remote_rev, *end);
    if (!out.ok()) return ctx_.Fail(EscapeText(out.status().text()));
    ctx_.Print("Synced with " + EscapeText(url) + ": came in " + ChangeText(*in) + "; went out " +
               ChangeText(*out) + ".\n");
    for (const MergeDecision& d : decisions) ctx_.Print("  decided: " + EscapeText(d.text) + "\n");
    return 0;
  }

  Context& ctx_;
  FileSystem& fs_;
  std::string dir_;
  // Set by Init or Run before any git command and kept until the Sync is gone, so the store stays
  // locked through the whole round. WriteMerge needs it for the store.
  std::unique_ptr<Session> session_;
};

}  // namespace

int RunSync(Context& ctx) {
  Sync sync(ctx);
  return ctx.Flag("--init") ? sync.Init() : sync.Run();
}

}  // namespace torvex::app
