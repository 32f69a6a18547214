// What a data directory holds: which names in it are data files, and what
// can go wrong while they are read. Every reader of the data directory (the
// store, the listing, the checks of the tools) takes its files from here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/file_system.h"
#include "torvex/status.h"

namespace torvex {

// The suffix of the name a rewrite writes the new content of data file NAME
// under, "." + NAME + kTempSuffix beside it, before renaming it over NAME.
inline constexpr std::string_view kTempSuffix = ".torvex-tmp";
// The record, in the data directory beside data/, of a start whose running
// timer is in another file than the new line.
inline constexpr std::string_view kStartPending = "start-pending";

// The one name in data/ that is never read or written.
inline constexpr std::string_view kUndoFile = "undo.data";

// Whether `name` is one a rewrite writes its new content under: never read
// as a data file, and removed by the next command that writes.
bool IsTempName(std::string_view name);

// Whether the entry `name` of data/ is read as a data file: every name but
// kUndoFile, the names IsTempName holds for and conflict copies.
bool IsDataFileName(std::string_view name);

// What went wrong while a data directory was read.
enum class LoadFailureKind {
  kDataDirMissing,        // Dir + "/data/" is not there: an empty store
  kDataDirNotADirectory,  // something other than a directory stands there
  kDataDirUnreadable,     // it is there but cannot be listed: any timer may be missing
  kIsDirectory,           // an entry of data/ that is a directory: holds no timers
  kNotRegular,            // an entry that is a pipe, socket or device: holds no timers
  kUnreadable,            // a data file that could not be read: its timers are missing
  kMalformedLine,         // a line that stopped the loading of its file
};

// Whether a failure of this kind concerns data/ itself rather than one file.
inline bool IsDataDirFailure(LoadFailureKind k) {
  return k == LoadFailureKind::kDataDirMissing || k == LoadFailureKind::kDataDirNotADirectory ||
         k == LoadFailureKind::kDataDirUnreadable;
}

// Whether an entry with a failure of this kind may hold timers that were
// left out: a file that could not be read, or a data/ that could not be
// listed. (A directory or a pipe holds none; a malformed line keeps the
// numbering of the timers loaded before it.)
inline bool MayHideTimers(LoadFailureKind k) {
  return k == LoadFailureKind::kUnreadable || k == LoadFailureKind::kDataDirUnreadable;
}

// One thing that went wrong while a data directory was read.
struct LoadFailure {
  std::string file;  // the data file name; empty for data/ itself
  LoadFailureKind kind = LoadFailureKind::kUnreadable;
  // Its text: that of the failed call, or for a malformed line
  // "<path>: line <N>: <reason>".
  Status status;
  // For a malformed line: its number (1 for the first line of the file as
  // it is split), its bytes, why it does not read, and how many lines come
  // after it in the file (left out with it).
  size_t line = 0;
  std::string line_text;
  std::string reason;
  size_t lines_after = 0;
};

// The entries of Dir + "/data/", sorted in ascending byte order of the name.
struct DataFileListing {
  // Whether data/ was listed; when not, why not, with the text of the
  // failed call (a data/ that is missing is just an empty store).
  bool listed = true;
  LoadFailure failure;
  std::vector<std::string> files;      // the data files
  std::vector<std::string> leftovers;  // names that IsTempName holds for
  // Conflict copies of file-sync tools (ConflictCopyOf): never read, as their
  // timers would be numbered beside those of their month file.
  std::vector<std::string> conflict_copies;
};

// Lists the data files of the data directory `dir` (Dir + "/data/").
DataFileListing ListDataFiles(FileSystem& fs, const std::string& dir);

// The kind of the failure `st` of reading the data file named `file`.
LoadFailure ReadFailure(std::string file, Status st);

}  // namespace torvex
