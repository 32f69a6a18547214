// A change to the data files, and the record of one made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "torvex/status.h"
#include "torvex/timer.h"

namespace torvex {

// One line of a data file to replace, delete or insert. Lines are counted
// from 0 as every reader splits the file: its content without white space at
// either end, cut at every line feed.
struct LineEdit {
  enum class Kind { kReplace, kDelete, kInsert };
  Kind kind = Kind::kReplace;
  // The line: `line` as the file reads when the edit is applied (for an
  // insert, the line the new one goes before; the number of lines puts it
  // last) or, when `timer` is 1 or more, the line that timer of the store
  // was loaded from, which must still hold it.
  size_t line = 0;
  int64_t timer = 0;
  // The new line, without a line end (kReplace, kInsert).
  std::string text;
  // The timer the new line is the line of, kept in the store as it is
  // rather than read back from `text` (which would split a tag that holds a
  // space); null to read it from `text`.
  const Timer* as = nullptr;
};

// The changes to one data file (a name in data/): its line edits, at most
// one per line, and lines appended after its last line. A file with line
// edits is rewritten whole, behind a backup; one with appends only is
// appended to (and created when missing).
struct FileEdit {
  std::string file;
  std::vector<LineEdit> lines;
  std::vector<std::string> append;
  // The timers the appended lines are the lines of (as LineEdit::as), one
  // per appended line or none.
  std::vector<const Timer*> append_as;
};

// A change to the data directory: the edits of one or more files, made in
// this order.
struct Edit {
  std::vector<FileEdit> files;
};

// What an edit changes in one file: each line before and after, in the
// order of the lines. `line` is the line's place in the file before the
// edit (for an insert, the line it went before); an appended line has
// `line` kAppended.
struct LineChange {
  static constexpr size_t kAppended = SIZE_MAX;
  LineEdit::Kind kind = LineEdit::Kind::kReplace;
  size_t line = 0;
  std::string before;  // empty for an insert
  std::string after;   // empty for a delete
};

struct FileChange {
  std::string file;
  bool created = false;    // the file was not there before
  bool rewritten = false;  // rewritten whole (and backed up), not appended to
  std::vector<LineChange> lines;
  // In AfterWrite, for a file rewritten whole: the content it was given
  // (valid during the call only); else null.
  const std::string* content = nullptr;
};

// The record of one edit, as Torvex::Apply makes it.
struct EditRecord {
  std::vector<FileChange> files;
};

// Told of every edit a store applies (Torvex::SetObserver): an undo journal,
// a cache, a merge that keeps track.
class EditObserver {
 public:
  virtual ~EditObserver() = default;
  // Called once the edit is checked, before any file changes. A failure
  // stops the edit: nothing is changed and the failure is Apply's.
  virtual Status BeforeWrite(const EditRecord& record) {
    (void)record;
    return Status::Ok();
  }
  // Called once the edit is over, with the files it changed: every file
  // of the edit when Apply succeeds; when it fails part way, the files
  // written before the failure (each is whole: old or new). The store in
  // memory has changed with them.
  virtual void AfterWrite(const EditRecord& record) { (void)record; }
};

}  // namespace torvex
