// The undo journal of a data directory: every change torvex made to the data
// files, with the lines before and after, so that `torvex undo` can put the
// lines back, newest first.
//
// The journal is DIR/undo-journal, beside data/ (never read as data). It is a
// text file of records, each a line, appended and flushed:
//
//   C ID WHEN COMMAND        a change begins: its number, the instant (UTC
//                            stamp) and the command that made it
//   F CREATED REWRITTEN FILE a data file it changes (0 or 1 each; the name
//                            with "%", white space and controls as %XX)
//   - LINE TEXT              a line of that file before the change, LINE
//                            its place (from 0) in the file before
//   + LINE TEXT              a line after; LINE its place in the file
//                            before the change, or "a" for a line appended
//   E ID                     the change is recorded whole: it was about to
//                            be made (written before any data file changes)
//   D ID FILE SIZE HASH ...  the change was made; the size and FNV-1a hash
//                            of each data file it left, to tell later
//                            changes that no journal records
//   U ID FILE SIZE HASH ...  the change was undone, leaving the files so
//
// A change is written whole (C to E) and flushed before any data file
// changes, so that whatever a crash interrupts, the journal knows of it; a
// change without its E line was never begun and is passed over. The text of
// a line is kept as it is: data lines hold no line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex::app {

// One line a change replaced, deleted, inserted or appended.
struct JournalLine {
  enum class Kind { kReplace, kDelete, kInsert, kAppend };
  Kind kind = Kind::kReplace;
  size_t line = 0;  // its place in the file before the change (not for appends)
  std::string before;
  std::string after;
};

struct JournalFile {
  std::string name;  // in data/
  bool created = false;
  bool rewritten = false;
  std::vector<JournalLine> lines;
};

// What a data file held after a change: its size and, for the files the
// change wrote, its content hash (0 for the others).
struct FileState {
  std::string name;
  int64_t size = 0;
  uint64_t hash = 0;
};

struct JournalEntry {
  int64_t id = 0;
  std::string when;     // UTC stamp of the change
  std::string command;  // "torvex stop --at 17:00", escaped
  std::vector<JournalFile> files;
  bool done = false;  // a D line follows it
  bool undone = false;
};

// The newest change of a journal recorded whole and not undone, as undo
// takes it back.
struct NewestChange {
  bool any = false;    // the journal records a change whole, undone or not
  bool found = false;  // `entry` holds such a change not undone
  JournalEntry entry;
};

// The files of a line of the files ("D ID FILE SIZE HASH ..." from FILE
// on), one at a time, read in place: thousands of month files, with no list
// of them.
class StateCursor {
 public:
  explicit StateCursor(std::string_view files) : rest_(files) {}
  // Sets `f` to the next file; false after the last (or at one that does
  // not read, and after it).
  bool Next(FileState& f);
  // Next with the name as it stands in the line (escaped: see Name).
  bool NextRaw(std::string_view& name, int64_t& size, uint64_t& hash);
  // A name as it stands in the line, its escapes read.
  static std::string Name(std::string_view raw);

 private:
  std::string_view rest_;
};

// The FNV-1a hash of `bytes`, for FileState.
uint64_t ContentHash(std::string_view bytes);

// A line of the data files after a change ("D ID FILE SIZE HASH ...") or
// after an undo ("U ..."), built one file at a time, in name order: for
// thousands of month files, with no list of them first.
class StateLine {
 public:
  // `files`: about how many are to be added.
  StateLine(bool undo, int64_t id, size_t files);
  void Add(std::string_view name, int64_t size, uint64_t hash);
  // The line so far, without its line feed.
  std::string_view text() const { return text_; }

 private:
  friend class Journal;
  bool undo_;
  std::string text_;
};

class Journal {
 public:
  // The journal of data directory `dir`, through `fs`.
  Journal(FileSystem& fs, std::string dir);

  // "DIR/undo-journal".
  const std::string& path() const { return path_; }

  // Reads the journal: the entries recorded whole, oldest first. A journal
  // that is not there has none. A regular file is read a piece at a time,
  // whatever its size; anything else is read whole (and refused).
  Result<std::vector<JournalEntry>> Read();
  // Reads the journal from its end back as far as undo needs: the newest
  // change recorded whole that is not undone, and the newest D or U line
  // (last_state()), as Read finds them from every line.
  Result<NewestChange> ReadNewest();

  // Appends `entry` (C, F, -, + and E lines; its id is the next one, set
  // here: found from the journal's end when it was not read) and flushes
  // it. Call before the change is made.
  Status Begin(JournalEntry& entry);
  // Appends that change `id` was made, leaving the data files in `state`
  // (not flushed: see the D line).
  Status Done(int64_t id, const std::vector<FileState>& state);
  // Appends that change `id` was undone, leaving the data files in `state`.
  Status Undone(int64_t id, const std::vector<FileState>& state);
  // Appends `line`: Done or Undone with the files given one at a time.
  Status Record(StateLine line);
  // The data files as the newest change or undo the journal records left
  // them (its D or U line), as Read or ReadNewest found it; empty when none
  // is recorded.
  const std::vector<FileState>& last_state() const;
  // The same files as they stand in that line (for StateCursor).
  std::string_view last_state_line() const { return last_state_line_; }
  // The entry that left last_state(): its id; 0 when none.
  int64_t last_state_id() const { return last_state_id_; }
  // The bytes Read and ReadNewest take from the file at a time (tests make
  // it small, so that lines straddle many pieces).
  void set_read_piece(size_t bytes) { piece_ = bytes; }

 private:
  // Finds what Begin needs of the journal (the greatest number of a change,
  // whether it ends inside a line) from its last bytes, as Read finds it
  // from every line.
  Status ReadEnd();
  // Read and ReadNewest of a journal that is not a regular file, or on a
  // file system that cannot tell: read whole, with ReadFile's refusals.
  Result<std::vector<JournalEntry>> ReadWhole();
  Result<NewestChange> NewestOfWhole();
  // The journal opened to be read in pieces, with its size; no file when it
  // is not there or not a regular file, to be read whole.
  struct Opened {
    std::optional<File> file;
    int64_t size = 0;
  };
  Result<Opened> OpenToRead();
  // Sets what last_state() and last_state_line() give.
  void SetState(int64_t id, std::string line);
  // Appends `text` (whole lines) and, when `flush` is set, flushes it,
  // starting a new line first when a crash left the last one unfinished.
  Status Append(const std::string& text, bool flush = true);

  FileSystem& fs_;
  std::string dir_;
  std::string path_;
  int64_t last_id_ = -1;    // unknown until read
  bool ends_open_ = false;  // the journal's last line has no line feed
  std::string last_state_line_;
  mutable std::vector<FileState> last_state_;  // last_state_line_ read, once asked
  mutable bool state_read_ = true;
  int64_t last_state_id_ = 0;
  size_t piece_ = size_t{64} << 10;  // Read takes 16 of them at a time
};

}  // namespace torvex::app
