#include "undo.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "calendar.h"
#include "session.h"
#include "tool_output.h"
#include "torvex/instant.h"
#include "torvex/text.h"

namespace torvex::app {

JournalObserver::JournalObserver(FileSystem& fs, std::string dir, std::string command,
                                 std::string when)
    : fs_(fs),
      dir_(dir),
      command_(std::move(command)),
      when_(std::move(when)),
      journal_(fs, std::move(dir)) {}

Status JournalObserver::BeforeWrite(const EditRecord& record) {
  // Each file it is about to write, also one whose write then fails part
  // way, is looked at again after it.
  for (const FileChange& fc : record.files) written_.push_back(fc.file);
  if (undoing_ != 0) return Status::Ok();
  JournalEntry entry;
  entry.when = when_;
  entry.command = command_;
  for (const FileChange& fc : record.files) {
    JournalFile f{fc.file, fc.created, fc.rewritten, {}};
    for (const LineChange& lc : fc.lines) {
      JournalLine l;
      l.line = lc.line;
      l.before = lc.before;
      l.after = lc.after;
      switch (lc.kind) {
        case LineEdit::Kind::kReplace:
          l.kind = JournalLine::Kind::kReplace;
          break;
        case LineEdit::Kind::kDelete:
          l.kind = JournalLine::Kind::kDelete;
          break;
        case LineEdit::Kind::kInsert:
          l.kind = lc.line == LineChange::kAppended ? JournalLine::Kind::kAppend
                                                    : JournalLine::Kind::kInsert;
          break;
      }
      f.lines.push_back(std::move(l));
    }
    entry.files.push_back(std::move(f));
  }
  // Recorded whole and flushed first: a change the journal cannot hold is
  // one that could not be undone, and is not made.
  if (Status st = journal_.Begin(entry); !st.ok()) {
    return Status::Error("the undo journal " + journal_.path() + " could not be written (" +
                         st.text() + "), so nothing was changed");
  }
  id_ = entry.id;
  return Status::Ok();
}

namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The file `name` of `known` (sorted by name), or null.
const FileState* Find(const std::vector<FileState>* known, const std::string& name) {
  if (known == nullptr) return nullptr;
  auto it = std::lower_bound(known->begin(), known->end(), name,
                             [](const FileState& f, const std::string& n) { return f.name < n; });
  return it != known->end() && it->name == name ? &*it : nullptr;
}

// The bytes of data files as a command read them, by name.
using FileBytes = std::vector<std::pair<std::string, std::string>>;

// The data files of `store` as they are now, one at a time (see
// CurrentState): `visit(name, size, hash)` for each, in name order. Given
// `read`, the bytes of each file read for its hash are kept there.
template <class Visit>
void ForEachState(FileSystem& fs, const Torvex& store, const std::vector<std::string>& hashed,
                  const std::vector<FileState>* known, const std::vector<std::string>& changed,
                  const std::vector<FileState>* wrote, Visit&& visit, FileBytes* read = nullptr) {
  // A program that takes no lock (an editor, a sync) may change a file at
  // any moment, also just after it was looked at, so no look makes the
  // record certain. One that changed a file since this command found it
  // leaves the record of it unlike the file, and the next undo says that
  // file changed, as it did, by a program that keeps no journal.
  const std::vector<std::string>& files = store.files();
  // The files not taken from `known` in step (see below), in name order:
  // taken from elsewhere (`from`), or asked (`from` null); and where the
  // files after it are in `known`.
  struct Other {
    size_t file;
    const FileState* from;
    size_t next;
  };
  std::vector<Other> others;
  std::vector<std::string> ask;
  // The few names of `hashed`, `changed` and `wrote`, in name order. A file
  // that is the next of `known` (sorted by name) is held against them in
  // name order too, and taken from `known` at once when none names it.
  std::vector<std::string_view> named(hashed.begin(), hashed.end());
  named.insert(named.end(), changed.begin(), changed.end());
  if (wrote != nullptr) {
    for (const FileState& w : *wrote) named.emplace_back(w.name);
  }
  std::sort(named.begin(), named.end());
  size_t at = 0;    // the first of `named` not before the last file taken so
  size_t next = 0;  // both lists are mostly the same names in the same order
  for (size_t i = 0; i < files.size(); ++i) {
    if (known != nullptr && next < known->size() && (*known)[next].name == files[i]) {
      int order = 1;  // of named[at] against the file
      while (at < named.size() && (order = named[at].compare(files[i])) < 0) ++at;
      if (order != 0) {
        ++next;  // taken in step
        continue;
      }
    }
    const FileState* taken = nullptr;
    if (wrote != nullptr) {
      auto it = std::find_if(wrote->begin(), wrote->end(),
                             [&](const FileState& w) { return w.name == files[i]; });
      if (it != wrote->end()) {
        others.push_back({i, &*it, next});
        continue;
      }
    }
    if (!Contains(hashed, files[i]) && !Contains(changed, files[i])) {
      if (known != nullptr && next < known->size() && (*known)[next].name == files[i]) {
        taken = &(*known)[next];
      } else {
        taken = Find(known, files[i]);
      }
      if (taken != nullptr) {
        const size_t found = static_cast<size_t>(taken - known->data()) + 1;
        // Back in `known` (files out of name order): `named` from its start.
        if (found < next) at = 0;
        next = found;
      }
    }
    others.push_back({i, taken, next});
    if (taken == nullptr) ask.push_back(files[i]);
  }
  std::vector<Result<FileStatus>> stats;
  if (!ask.empty()) fs.StatEach(store.Dir + "/data", ask, stats);
  size_t asked = 0;
  size_t other = 0;
  next = 0;  // again as the first pass went through `known`
  for (size_t i = 0; i < files.size(); ++i) {
    if (other == others.size() || others[other].file != i) {
      const FileState& k = (*known)[next++];
      visit(files[i], k.size, k.hash);
      continue;
    }
    const Other& o = others[other++];
    next = o.next;
    if (o.from != nullptr) {
      visit(files[i], o.from->size, o.from->hash);
      continue;
    }
    const std::string& name = files[i];
    const auto& st = stats[asked++];
    if (!st.ok() || !IsRegular(*st)) continue;
    std::string bytes;  // the few files hashed
    if (Contains(hashed, name) && fs.ReadFile(store.Dir + "/data/" + name, bytes).ok()) {
      visit(name, static_cast<int64_t>(bytes.size()), ContentHash(bytes));
      if (read != nullptr) read->emplace_back(name, std::move(bytes));
    } else {
      visit(name, st->size, uint64_t{0});
    }
  }
}

}  // namespace

std::vector<FileState> CurrentState(FileSystem& fs, const Torvex& store,
                                    const std::vector<std::string>& hashed,
                                    const std::vector<FileState>* known,
                                    const std::vector<std::string>& changed,
                                    const std::vector<FileState>* wrote) {
  std::vector<FileState> state;
  state.reserve(store.files().size());
  ForEachState(fs, store, hashed, known, changed, wrote,
               [&](const std::string& name, int64_t size, uint64_t hash) {
                 state.push_back(FileState{name, size, hash});
               });
  return state;
}

void JournalObserver::AfterWrite(const EditRecord& record) {
  if (store_ == nullptr || (undoing_ == 0 && id_ == 0)) return;
  // A file rewritten whole holds what the store gave it; one appended to is
  // read back.
  std::vector<std::string> written;
  std::vector<FileState> left;
  for (const FileChange& fc : record.files) {
    if (fc.content != nullptr) {
      left.push_back(
          FileState{fc.file, static_cast<int64_t>(fc.content->size()), ContentHash(*fc.content)});
    } else {
      written.push_back(fc.file);
    }
  }
  // The change is made whatever happens to this line: without it, the next
  // undo only cannot tell a later change by another program.
  (void)journal_.Record(StateAfter(fs_, *store_, undoing_ != 0, undoing_ != 0 ? undoing_ : id_,
                                   written, known_, written_, &left));
}

StateLine StateAfter(FileSystem& fs, const Torvex& store, bool undo, int64_t id,
                     const std::vector<std::string>& hashed, const std::vector<FileState>* known,
                     const std::vector<std::string>& changed, const std::vector<FileState>* wrote) {
  StateLine line(undo, id, store.files().size());
  ForEachState(
      fs, store, hashed, known, changed, wrote,
      [&](const std::string& name, int64_t size, uint64_t hash) { line.Add(name, size, hash); });
  return line;
}

std::string CommandText(const Context& ctx) {
  std::string text = "torvex " + std::string(ctx.command);
  auto add = [&](const std::string& word) {
    const std::string shown = EscapeText(word);
    text +=
        shown.find(' ') == std::string::npos && !shown.empty() ? " " + shown : " \"" + shown + "\"";
  };
  for (const std::string& a : ctx.args) add(a);
  for (const auto& [name, value] : ctx.options) {
    text += " " + name;
    add(value);
  }
  for (const std::string& f : ctx.flags) text += " " + f;
  return text;
}

namespace {

std::string Quoted(std::string_view line) { return "\"" + EscapeText(line) + "\""; }

// The local time of a journal stamp, for people.
std::string WhenText(const std::string& stamp) {
  auto t = ParseStamp(stamp);
  return t.ok() ? FormatLocal(*t) : EscapeText(stamp);
}

// How the lines of one file are put back, or why they cannot be.
struct FilePlan {
  FileEdit edit;
  std::vector<std::string> said;      // what will change, for people
  std::vector<std::string> conflict;  // lines changed since, for people
};

// The line of `lines` that holds `text`: at `at` when it is there, else the
// one line elsewhere that holds it and is not `taken`; npos when none or
// more than one.
size_t Locate(const std::vector<std::string_view>& lines, std::vector<bool>& taken,
              std::string_view text, size_t at) {
  if (at < lines.size() && !taken[at] && lines[at] == text) return at;
  size_t found = std::string::npos;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (taken[i] || lines[i] != text) continue;
    if (found != std::string::npos) return std::string::npos;
    found = i;
  }
  return found;
}

// The last line of `lines` that holds `text` and is not `taken`.
size_t LocateLast(const std::vector<std::string_view>& lines, const std::vector<bool>& taken,
                  std::string_view text) {
  for (size_t i = lines.size(); i-- > 0;) {
    if (!taken[i] && lines[i] == text) return i;
  }
  return std::string::npos;
}

// How the lines change `jf` made in `content` (the file as it is now) are
// put back. A line already as it was before the change is left alone, so
// that an undo cut short can be done again.
FilePlan PlanFile(const JournalFile& jf, std::string_view content, const std::string& shown) {
  FilePlan plan;
  plan.edit.file = jf.name;
  const std::vector<std::string_view> lines = DataLines(content);
  std::vector<bool> taken(lines.size(), false);
  int64_t shift = 0;  // lines the change added before this one, less those it removed
  for (const JournalLine& l : jf.lines) {
    const auto at = static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(l.line) + shift));
    size_t i = std::string::npos;
    switch (l.kind) {
      case JournalLine::Kind::kReplace:
        i = Locate(lines, taken, l.after, at);
        if (i == std::string::npos) {
          if (Locate(lines, taken, l.before, at) != std::string::npos) break;  // put back already
          plan.conflict.push_back(shown + " line " + std::to_string(at + 1) + " holds " +
                                  (at < lines.size() ? Quoted(lines[at]) : std::string("nothing")) +
                                  ", not the line the change left there, " + Quoted(l.after));
          break;
        }
        taken[i] = true;
        plan.edit.lines.push_back({LineEdit::Kind::kReplace, i, 0, l.before, nullptr});
        plan.said.push_back(shown + " line " + std::to_string(i + 1) + " is again " +
                            Quoted(l.before));
        break;
      case JournalLine::Kind::kInsert:
      case JournalLine::Kind::kAppend:
        if (l.kind == JournalLine::Kind::kInsert) {
          ++shift;
          i = Locate(lines, taken, l.after, at);
        } else {
          i = LocateLast(lines, taken, l.after);
        }
        // A line that is gone already has nothing to take back.
        if (i == std::string::npos) break;
        taken[i] = true;
        plan.edit.lines.push_back({LineEdit::Kind::kDelete, i, 0, {}, nullptr});
        plan.said.push_back(shown + " line " + std::to_string(i + 1) + " goes: " + Quoted(l.after));
        break;
      case JournalLine::Kind::kDelete: {
        --shift;
        const size_t put = std::min(at, lines.size());
        if (put < lines.size() && lines[put] == l.before) break;  // put back already
        plan.edit.lines.push_back({LineEdit::Kind::kInsert, put, 0, l.before, nullptr});
        plan.said.push_back(shown + " line " + std::to_string(put + 1) +
                            " comes back: " + Quoted(l.before));
        break;
      }
    }
  }
  return plan;
}

// The files that changed since the newest change or undo the journal
// records, by programs that keep no journal; empty when none did.
// `known_now`: the files as this command found them (see CurrentState).
// The bytes of the files read to tell are kept in `read`.
std::vector<std::string> ChangedElsewhere(const Context& ctx, const Journal& journal,
                                          const Torvex& store,
                                          const std::vector<FileState>* known_now,
                                          FileBytes& read) {
  std::vector<std::string> changed;
  if (journal.last_state_id() == 0) return changed;
  std::vector<std::string> hashed;
  std::string_view recorded_name;  // as it stands in the line
  int64_t recorded_size = 0;
  uint64_t recorded_hash = 0;
  for (StateCursor files(journal.last_state_line());
       files.NextRaw(recorded_name, recorded_size, recorded_hash);) {
    if (recorded_hash != 0) hashed.push_back(StateCursor::Name(recorded_name));
  }
  auto differs = [](int64_t k_size, uint64_t k_hash, int64_t size, uint64_t hash) {
    return k_size != size || (k_hash != 0 && k_hash != hash);
  };
  auto names = [](std::string_view raw, const std::string& name) {
    return raw.find('%') == std::string_view::npos ? raw == name : StateCursor::Name(raw) == name;
  };
  // Mostly the same files, in the same order: compared side by side as they
  // are gone through, with no list of either.
  struct Now {
    const std::string* name;
    int64_t size;
    uint64_t hash;
  };
  std::vector<Now> files_now;
  files_now.reserve(store.files().size());
  StateCursor recorded_files(journal.last_state_line());
  bool side_by_side = true;
  ForEachState(
      *ctx.env().fs, store, hashed, known_now, {}, nullptr,
      [&](const std::string& name, int64_t size, uint64_t hash) {
        files_now.push_back({&name, size, hash});
        if (!side_by_side) return;
        if (!recorded_files.NextRaw(recorded_name, recorded_size, recorded_hash) ||
            !names(recorded_name, name)) {
          side_by_side = false;
        } else if (differs(recorded_size, recorded_hash, size, hash)) {
          changed.push_back(name);
        }
      },
      &read);
  if (side_by_side && !recorded_files.NextRaw(recorded_name, recorded_size, recorded_hash)) {
    return changed;
  }
  // Else by name, not by a search of the other list for each: thousands of
  // month files.
  changed.clear();
  const std::vector<FileState>& known = journal.last_state();
  std::vector<FileState> now;
  now.reserve(files_now.size());
  for (const Now& f : files_now) now.push_back({*f.name, f.size, f.hash});
  std::unordered_map<std::string_view, const FileState*> recorded;
  recorded.reserve(known.size());
  for (const FileState& k : known) recorded.emplace(k.name, &k);
  std::unordered_set<std::string_view> there;
  there.reserve(now.size());
  for (const FileState& f : now) {
    there.insert(f.name);
    auto it = recorded.find(f.name);
    const FileState* k = it == recorded.end() ? nullptr : it->second;
    if (k == nullptr || differs(k->size, k->hash, f.size, f.hash)) changed.push_back(f.name);
  }
  for (const FileState& k : known) {
    if (there.count(k.name) == 0) changed.push_back(k.name);
  }
  return changed;
}

int ListChanges(Context& ctx, const std::vector<JournalEntry>& entries) {
  if (entries.empty()) {
    ctx.Print("No changes recorded in " + EscapeText(ctx.dir() + "/undo-journal") + " yet.\n");
    return 0;
  }
  std::string out;
  for (size_t k = entries.size(); k-- > 0;) {
    const JournalEntry& e = entries[k];
    out += std::to_string(e.id) + "  " + WhenText(e.when) + "  " + e.command;
    if (e.undone) out += "  (undone)";
    if (!e.done && !e.undone) out += "  (stopped before it was known to be made)";
    out += "\n";
    for (const JournalFile& f : e.files) {
      for (const JournalLine& l : f.lines) {
        out += "    " + EscapeText(f.name) + ": ";
        if (!l.before.empty()) out += "- " + Quoted(l.before) + (l.after.empty() ? "" : " ");
        if (!l.after.empty()) out += "+ " + Quoted(l.after);
        out += "\n";
      }
    }
    if (out.size() >= (1 << 16)) {
      ctx.Print(out);
      out.clear();
    }
  }
  ctx.Print(out);
  return 0;
}

}  // namespace

int RunUndo(Context& ctx) {
  if (!ctx.args.empty()) return UsageError(ctx, "undo", "undo takes no arguments");
  // Mostly the newest change is of the newest files; one of older files
  // reads every file (below).
  const Session::Recent newest_files;
  auto session = Session::Open(ctx, Session::Mode::kWrite, &newest_files);
  if (!session.ok()) return ctx.Fail(EscapeText(session.status().text()));
  Session& s = **session;
  JournalObserver& observer = s.observer();
  auto unreadable = [&](const Status& st) {
    return ctx.Fail("the undo journal could not be read: " + EscapeText(st.text()));
  };
  if (ctx.Flag("--list")) {
    auto entries = observer.journal().Read();
    if (!entries.ok()) return unreadable(entries.status());
    return ListChanges(ctx, *entries);
  }
  // Only the end of the journal: back to the newest change not undone.
  auto newest = observer.journal().ReadNewest();
  if (!newest.ok()) return unreadable(newest.status());
  if (!newest->found) {
    return ctx.Fail("there is no change to undo",
                    newest->any ? "Every change recorded has been undone."
                                : "The changes torvex makes are recorded from now on.");
  }
  const JournalEntry& e = newest->entry;
  // The store follows the change to every file it changes.
  for (const JournalFile& jf : e.files) {
    if (!s.Holds(jf.name)) s.LoadAll();
  }
  const std::string what =
      "change " + std::to_string(e.id) + " (" + e.command + ", " + WhenText(e.when) + ")";
  // The files the comparison reads are those the change wrote: the plan
  // takes them as read there.
  FileBytes read;
  for (const std::string& f :
       ChangedElsewhere(ctx, observer.journal(), s.store(), s.known(), read)) {
    ctx.Warn(EscapeText(ctx.dir() + "/data/" + f) + " changed after the newest change undo knows " +
             "of, by a program that keeps no undo journal (torvex-cui, an editor, a sync): undo " +
             "takes back only what torvex changed");
  }
  Edit revert;
  std::vector<std::string> said, conflicts;
  for (const JournalFile& jf : e.files) {
    std::string content;
    const std::string path = ctx.dir() + "/data/" + jf.name;
    auto was_read =
        std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == jf.name; });
    if (was_read != read.end()) {
      content = std::move(was_read->second);
      read.erase(was_read);
    } else if (Status st = ctx.env().fs->ReadFile(path, content); !st.ok() && st.err() != ENOENT) {
      return ctx.Fail(EscapeText(st.text()) + "; nothing was changed");
    }
    FilePlan plan = PlanFile(jf, content, EscapeText(path));
    said.insert(said.end(), plan.said.begin(), plan.said.end());
    conflicts.insert(conflicts.end(), plan.conflict.begin(), plan.conflict.end());
    if (!plan.edit.lines.empty()) revert.files.push_back(std::move(plan.edit));
  }
  if (!conflicts.empty()) {
    for (size_t k = 1; k < conflicts.size(); ++k) ctx.Say(conflicts[k]);
    return ctx.Fail(
        "cannot undo " + what + ": " + conflicts[0] + "; it changed since, so nothing was changed",
        "Mend the line by hand (torvex undo --list shows what the change did).");
  }
  observer.set_undoing(e.id);
  if (revert.files.empty()) {
    // Nothing of it is there: undone already, or never made. The files are
    // recorded as they stand, as after any undo, so that the next one tells
    // only what changes after this.
    std::vector<std::string> hashed;
    hashed.reserve(e.files.size());
    for (const JournalFile& jf : e.files) hashed.push_back(jf.name);
    const std::vector<FileState> now = CurrentState(*ctx.env().fs, s.store(), hashed, s.known());
    if (Status st = observer.journal().Undone(e.id, now); !st.ok()) {
      return ctx.Fail("the undo journal could not be written: " + EscapeText(st.text()));
    }
    ctx.Print("Nothing to put back for " + what +
              ": the files hold the lines as they were before it. It is marked undone.\n");
    return 0;
  }
  if (Status st = s.store().Apply(revert); !st.ok()) return FailChange(ctx, st);
  s.WarnProblems(ctx);
  ctx.Print("Undid " + what + ":\n");
  for (const std::string& line : said) ctx.Print("  " + line + "\n");
  return 0;
}

}  // namespace torvex::app
