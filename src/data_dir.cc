#include "torvex/data_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

namespace {

// Sorts `names` in byte order, as std::sort does, but compares the first
// eight bytes of two names as one number first: month files differ there,
// and thousands of them are sorted several times faster so.
void SortNames(std::vector<std::string>& names) {
  // Names kept in order (a listing taken from a cache) need no sorting.
  if (std::is_sorted(names.begin(), names.end())) return;
  struct Key {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Key> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t head = 0;
    for (size_t k = 0; k < 8; ++k) {
      head = (head << 8) | (k < names[i].size() ? static_cast<unsigned char>(names[i][k]) : 0U);
    }
    keys[i] = {head, static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&names](const Key& a, const Key& b) {
    return a.head != b.head ? a.head < b.head : names[a.index] < names[b.index];
  });
  // Each name moved to its place, one cycle of the permutation at a time.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].index == i) continue;
    std::string held = std::move(names[i]);
    size_t to = i;
    for (;;) {
      const size_t from = keys[to].index;
      keys[to].index = static_cast<uint32_t>(to);
      if (from == i) break;
      names[to] = std::move(names[from]);
      to = from;
    }
    names[to] = std::move(held);
  }
}

}  // namespace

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
  // The data files stay where they were listed, the others taken out.
  std::vector<std::string>& files = *names;
  size_t kept = 0;
  for (std::string& name : files) {
    if (name == kUndoFile) continue;
    // The new content of a rewrite that never got renamed: never a data file.
    if (IsTempName(name)) {
      listing.leftovers.push_back(std::move(name));
    } else if (ConflictCopyOf(name)) {
      listing.conflict_copies.push_back(std::move(name));
    } else {
      if (&files[kept] != &name) files[kept] = std::move(name);
      ++kept;
    }
  }
  files.resize(kept);
  listing.files = std::move(files);
  SortNames(listing.files);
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
