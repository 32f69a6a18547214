// Commands that merge versions of month files.
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "import.h"
#include "merge_output.h"
#include "session.h"
#include "tool_output.h"
#include "torvex/conflict_copy.h"
#include "torvex/file_system.h"
#include "torvex/merge.h"

namespace torvex::app {

// Merges THEIRS into OURS, using BASE as the common ancestor: the arguments are read in that order
// and the result goes over args[1], while BASE and THEIRS are only read. A wrong argument order
// would therefore overwrite the wrong file.
int RunMergeFile(Context& ctx) {
  if (ctx.args.size() != 3) {
    return UsageError(ctx, "merge-file", "merge-file needs three files: BASE OURS THEIRS");
  }
  FileSystem& fs = *ctx.env().fs;
  std::string text[3];
  // All three texts are in memory before anything is written, so a missing or unreadable file ends
  // the command with OURS untouched.
  for (size_t i = 0; i < 3; ++i) {
    if (Status st = fs.ReadFile(ctx.args[i], text[i]); !st.ok()) {
      return ctx.Fail(EscapeText(st.text()) + "; nothing was merged");
    }
  }
  auto merged = MergeMonthFiles(MergeSide{text[0], ctx.args[0]}, MergeSide{text[1], ctx.args[1]},
                                MergeSide{text[2], ctx.args[2]});
  if (!merged.ok()) {
    return ctx.Fail(EscapeText(merged.status().text()) + "; nothing was merged",
                    "Mend that line (torvex check names it) and merge again.");
  }
  if (Status st = ReplaceFileAtomically(fs, ctx.args[1], merged->text); !st.ok()) {
    return ctx.Fail(EscapeText(st.text()) + "; " + EscapeText(ctx.args[1]) + " is as it was");
  }
  // The decisions are told only once the merged text is in place, so a failed write never reports
  // a merge.
  for (const MergeDecision& d : merged->decisions) {
    ctx.Say("torvex: merged " + EscapeText(ctx.args[1]) + ": " + EscapeText(d.text));
  }
  return 0;
}

}  // namespace torvex::app

namespace torvex::app {

namespace {

// Only 1 takes the singular: Count(1, "file") gives "1 file", Count(0, "file") gives "0 files".
// The plural is a plain "s", so `one` must be a word that takes it.
std::string Count(size_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// "2 timers added, 1 changed" (what is there of it), or "no timer changed".
std::string ChangesText(const TimerChanges& c) {
  std::string s;
  // Zero counts are left out, and the first count that is kept carries the noun. With 0 added, 2
  // changed and 1 removed, the first call adds nothing, the second gives "2 timers changed" and
  // the third appends ", 1 removed".
  auto part = [&](size_t n, std::string_view what) {
    if (n == 0) return;
    if (!s.empty()) s += ", ";
    s += s.empty() ? Count(n, "timer") + " " + std::string(what)
                   : std::to_string(n) + " " + std::string(what);
  };
  part(c.added, "added");
  part(c.changed, "changed");
  part(c.removed, "removed");
  return s.empty() ? "no timer changed" : s;
}

// What an import does to each file, as lines for people.
std::string PlanText(const std::vector<ImportFile>& plan) {
  std::string s;
  for (const ImportFile& f : plan) {
    s += EscapeText(f.name) + (f.exists ? "" : " (new)") + ": " + ChangesText(f.changes) + "\n";
    for (const std::string& l : f.changes.added_lines) s += "  + " + EscapeText(l) + "\n";
    // A changed timer is shown as a pair, the old line under "-" and the new one under "+", so it
    // reads like a removal followed by an addition.
    for (const auto& [was, now] : f.changes.changed_lines) {
      s += "  - " + EscapeText(was) + "\n  + " + EscapeText(now) + "\n";
    }
    for (const std::string& l : f.changes.removed_lines) s += "  - " + EscapeText(l) + "\n";
    for (const MergeDecision& d : f.decisions) s += "  decided: " + EscapeText(d.text) + "\n";
  }
  return s;
}

}  // namespace

// Everything that can be refused is checked before the first write: the file is read and parsed
// before the session is opened, and the plan for every month file is complete before any of them
// is replaced. A dry run takes the same path up to the printed plan, so it shows what a real run
// would do.
int RunImport(Context& ctx) {
  if (ctx.args.size() != 2) return UsageError(ctx, "import", "import needs a FORMAT and a FILE");
  const auto format = ImportFormatNamed(ctx.args[0]);
  if (!format) {
    return UsageError(ctx, "import",
                      "FORMAT is watson, timeclock, csv or json, not " + std::string("\"") +
                          EscapeText(ctx.args[0]) + "\"");
  }
  const bool dry_run = ctx.Flag("--dry-run");
  FileSystem& fs = *ctx.env().fs;
  const std::string& file = ctx.args[1];
  std::string text;
  if (Status st = fs.ReadFile(file, text); !st.ok()) {
    return ctx.Fail(EscapeText(st.text()) + "; nothing was imported");
  }
  auto timers = ParseImport(*format, text);
  if (!timers.ok()) {
    return ctx.Fail(EscapeText(file) + ": " + EscapeText(timers.status().text()) +
                    "; nothing was imported");
  }
  auto session = Session::Open(ctx, dry_run ? Session::Mode::kRead : Session::Mode::kCreate);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  if (Status st = s.MissingTimers(); !st.ok()) return ctx.Fail(EscapeText(st.text()));
  const std::string data = ctx.dir() + "/data/";
  auto plan =
      PlanImport(*timers, [&](const std::string& name) -> Result<std::optional<std::string>> {
        // An absent file becomes an empty optional, which keeps it apart from a file that exists
        // with no content. Any other read error is passed on as a status, so that an unreadable
        // file is not planned as a new one.
        std::string content;
        Status st = fs.ReadFile(data + name, content);
        if (st.ok()) return std::optional<std::string>(std::move(content));
        if (st.err() == ENOENT) return std::optional<std::string>();
        return st;
      });
  if (!plan.ok()) {
    return ctx.Fail(EscapeText(plan.status().text()) + "; nothing was imported",
                    "Mend that line (torvex check names it) and import again.");
  }
  if (plan->empty()) {
    ctx.Print("Nothing to import: the " + Count(timers->size(), "timer") + " of " +
              EscapeText(file) + " are all there already.\n");
    return 0;
  }
  ctx.Print(PlanText(*plan));
  if (dry_run) {
    ctx.Print("Nothing was changed (--dry-run).\n");
    return 0;
  }
  // Files are replaced one at a time, and a failure stops at that file: those before it in the
  // plan stay imported. The text the plan was made from goes along as `f.before`, since the edit
  // is worked out line by line against it.
  for (const ImportFile& f : *plan) {
    if (Status st = ReplaceDataFile(s.store(), f.name, f.exists, f.before, f.after); !st.ok()) {
      return ctx.Fail(EscapeText(st.text()) + "; " + EscapeText(f.name) + " was not changed");
    }
  }
  // Only a file that existed has previous content to keep, so an import that made nothing but new
  // files does not mention backups.
  const bool backed_up =
      std::any_of(plan->begin(), plan->end(), [](const ImportFile& f) { return f.exists; });
  ctx.Print("Imported into " + Count(plan->size(), "file") +
            (backed_up ? "; the previous content of each file that was there is in " +
                             EscapeText(ctx.dir()) + "/data-backups/.\n"
                       : ".\n"));
  return 0;
}

}  // namespace torvex::app

namespace torvex::app {

// Folds each conflict copy in the data directory into its month file, then removes the copy. A
// failure ends the command at that copy; the ones folded earlier stay folded.
int RunResolve(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "resolve", "resolve takes no arguments");
  auto session = Session::Open(ctx, Session::Mode::kWrite);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  FileSystem& fs = *ctx.env().fs;
  const std::string data = ctx.dir() + "/data/";
  auto names = fs.ListDir(data);
  if (!names.ok()) {
    if (names.status().err() == ENOENT) {
      ctx.Print("No conflict copies: there is no data directory yet.\n");
      return 0;
    }
    return ctx.Fail(EscapeText(names.status().text()));
  }
  // Sorting makes the order independent of the directory listing. It matters when a month has
  // several copies: the month file is read afresh for each, so the second copy merges into the
  // result of the first.
  std::sort(names->begin(), names->end());
  size_t folded = 0;
  for (const std::string& name : *names) {
    const auto month = ConflictCopyOf(name);
    if (!month) continue;
    std::string copy, ours;
    if (Status st = fs.ReadFile(data + name, copy); !st.ok()) {
      return ctx.Fail(EscapeText(st.text()) + "; it was left as it is");
    }
    // A copy may be there without its month file. `ours` is then merged as empty text, and `read`
    // is kept because it later tells whether there is a file to back up and whether to replace or
    // create it.
    const Status read = fs.ReadFile(data + *month, ours);
    if (!read.ok() && read.err() != ENOENT) {
      return ctx.Fail(EscapeText(read.text()) + "; " + EscapeText(name) + " was left as it is");
    }
    // There is no common ancestor for a conflict copy, hence no base.
    auto merged = MergeMonthFiles(std::nullopt, MergeSide{ours, *month}, MergeSide{copy, name});
    if (!merged.ok()) {
      return ctx.Fail(
          EscapeText(merged.status().text()) + "; " + EscapeText(name) + " was left as it is",
          "Mend that line and run torvex resolve again.");
    }
    // Counted against the month file as it was, not against the copy, so the message says what the
    // month gained or lost.
    auto changes = CompareMonthFiles(MergeSide{ours, *month}, MergeSide{merged->text, *month});
    if (!changes.ok()) return ctx.Fail(EscapeText(changes.status().text()));
    // Both versions are kept in data-backups/ before anything changes.
    for (const std::string& kept : {*month, name}) {
      // A month file that did not exist has nothing to back up. The copy is backed up in every
      // case, as ReplaceDataFile keeps only the month file.
      if (kept == *month && !read.ok()) continue;
      if (Status st = s.store().backupDataFile(kept); !st.ok()) {
        return ctx.Fail(EscapeText(st.text()) + "; " + EscapeText(name) + " was left as it is");
      }
    }
    // The month file must be written before the copy is unlinked: stopping between the two leaves
    // timers in both files rather than in neither. If the copy brought no new line, nothing is
    // written here and the copy is still removed.
    if (Status st = ReplaceDataFile(s.store(), *month, read.ok(), ours, merged->text); !st.ok()) {
      return ctx.Fail(EscapeText(st.text()) + "; " + EscapeText(name) + " was left as it is");
    }
    if (Status st = fs.Unlink(data + name); !st.ok()) {
      return ctx.Fail(EscapeText(st.text()) + "; its timers are in " + EscapeText(*month) +
                      " already: remove it by hand");
    }
    // Syncing the directory makes the removal last through a crash; otherwise the copy could
    // reappear.
    if (Status st = fs.SyncDir(data); !st.ok()) return ctx.Fail(EscapeText(st.text()));
    ++folded;
    ctx.Print("Folded " + EscapeText(name) + " into " + EscapeText(*month) + ": " +
              ChangesText(*changes) + ".\n");
    for (const MergeDecision& d : merged->decisions) {
      ctx.Print("  decided: " + EscapeText(d.text) + "\n");
    }
  }
  if (folded == 0) {
    ctx.Print("No conflict copies in " + EscapeText(data) + ".\n");
  } else {
    ctx.Print("Both versions of each are in " + EscapeText(ctx.dir()) + "/data-backups/.\n");
  }
  return 0;
}

}  // namespace torvex::app
