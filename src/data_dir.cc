#include "torvex/data_dir.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "torvex/conflict_copy.h"

namespace torvex {

bool IsTempName(std::string_view name) {
  return name.size() > kTempSuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kTempSuffix.size()) == kTempSuffix;
}

bool IsDataFileName(std::string_view name) {
  return name != kUndoFile && !IsTempName(name) && !ConflictCopyOf(name);
}

DataFileListing ListDataFiles(FileSystem& fs, const std::string& dir) {
  DataFileListing listing;
  auto names = fs.ListDir(dir + "/data/");
  if (!names.ok()) {
    listing.listed = false;
    listing.failure.status = names.status();
    switch (names.status().err()) {
      case ENOENT:
        listing.failure.kind = LoadFailureKind::kDataDirMissing;
        break;
      case ENOTDIR:
        listing.failure.kind = LoadFailureKind::kDataDirNotADirectory;
        break;
      default:
        listing.failure.kind = LoadFailureKind::kDataDirUnreadable;
    }
    return listing;
  }
  for (std::string& name : *names) {
    if (name == kUndoFile) continue;
    // The new content of a rewrite that never got renamed: never a data file.
    if (IsTempName(name)) {
      listing.leftovers.push_back(std::move(name));
    } else if (ConflictCopyOf(name)) {
      listing.conflict_copies.push_back(std::move(name));
    } else {
      listing.files.push_back(std::move(name));
    }
  }
  std::sort(listing.files.begin(), listing.files.end());
  std::sort(listing.conflict_copies.begin(), listing.conflict_copies.end());
  return listing;
}

LoadFailure ReadFailure(std::string file, Status st) {
  LoadFailure f;
  f.file = std::move(file);
  // The file system tells a directory (EISDIR) and another file that is not
  // a regular one (EINVAL) apart from a read that failed.
  switch (st.err()) {
    case EISDIR:
      f.kind = LoadFailureKind::kIsDirectory;
      break;
    case EINVAL:
      f.kind = LoadFailureKind::kNotRegular;
      break;
    default:
      f.kind = LoadFailureKind::kUnreadable;
  }
  f.status = std::move(st);
  return f;
}

}  // namespace torvex
