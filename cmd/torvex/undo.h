// What every change of torvex leaves in the undo journal, and the taking
// back of the newest change not yet undone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"
#include "journal.h"
#include "torvex/edit.h"
#include "torvex/torvex.h"

namespace torvex::app {

// Records each edit a store applies in the journal of its data directory:
// the whole change, flushed, before any data file changes (a change that
// cannot be recorded is not made), then what the files hold after it. While
// `undoing` is set, an edit is the taking back of change `undoing` instead:
// nothing is recorded before it, and after it the journal says it was
// undone.
class JournalObserver final : public EditObserver {
 public:
  JournalObserver(FileSystem& fs, std::string dir, std::string command, std::string when);

  Journal& journal() { return journal_; }
  // The store whose files AfterWrite describes; set once it is open.
  void set_store(const Torvex* store) { store_ = store; }
  // The data files as the command found them once it held the exclusive
  // lock (name order; see CurrentState); null when they were not all seen.
  void set_known(const std::vector<FileState>* known) { known_ = known; }
  void set_undoing(int64_t id) { undoing_ = id; }

  Status BeforeWrite(const EditRecord& record) override;
  void AfterWrite(const EditRecord& record) override;

 private:
  FileSystem& fs_;
  std::string dir_;
  std::string command_;
  std::string when_;
  Journal journal_;
  const Torvex* store_ = nullptr;
  int64_t id_ = 0;  // of the change being recorded
  int64_t undoing_ = 0;
  const std::vector<FileState>* known_ = nullptr;
  std::vector<std::string> written_;  // every data file this command wrote or meant to
};

// The data files of `store` as they are now: every file's size, and the
// content hash of those in `hashed` (the others 0). Given `known`, the files
// as this command found them under the exclusive lock (sorted by name, hash
// 0), a file neither in `hashed` nor in `changed` is taken from there
// instead of asking the file system again: under the lock no torvex command
// and no torvex-cui command changes data files but this one, and this one
// changed only those in `changed` (which must hold every data file it
// wrote). The others are looked at each. A file in `wrote` (its content
// as this command wrote it whole, with its hash) is taken from there.
std::vector<FileState> CurrentState(FileSystem& fs, const Torvex& store,
                                    const std::vector<std::string>& hashed,
                                    const std::vector<FileState>* known = nullptr,
                                    const std::vector<std::string>& changed = {},
                                    const std::vector<FileState>* wrote = nullptr);

// The line of the data files of `store` after change `id` (or after it was
// undone, with `undo`), as a writer records it: the files as CurrentState
// gives them, one at a time, with no list of them.
StateLine StateAfter(FileSystem& fs, const Torvex& store, bool undo, int64_t id,
                     const std::vector<std::string>& hashed, const std::vector<FileState>* known,
                     const std::vector<std::string>& changed, const std::vector<FileState>* wrote);

// The command line of `ctx` as the journal names it: "torvex stop --at 17:00",
// each argument escaped, and quoted when it holds a space.
std::string CommandText(const Context& ctx);

}  // namespace torvex::app
