#include "merge_output.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/edit.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex::app {

namespace {

// A new file is made with `perm` less the umask; `keep` sets it exactly.
Status WriteNew(FileSystem& fs, const std::string& tmp, std::string_view text, mode_t perm,
                bool keep) {
  auto f = fs.Open(tmp, OpenMode::kCreateNew, perm);
  if (!f.ok()) return f.status();
  Status st = fs.WriteAll(*f, text);
  if (st.ok() && keep) st = fs.FChmod(*f, perm);
  if (st.ok()) st = fs.Sync(*f);
  const Status closed = fs.Close(*f);
  return st.ok() ? closed : st;
}

}  // namespace

Status ReplaceFileAtomically(FileSystem& fs, const std::string& path, std::string_view text) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string tmp =
      (slash == std::string::npos ? std::string() : dir) + "." + name + std::string(kTempSuffix);
  mode_t perm = 0644;
  auto st = fs.Stat(path);
  if (st.ok()) {
    perm = st->mode & 07777;
  } else if (st.status().err() != ENOENT) {
    return st.status();
  }
  (void)fs.Unlink(tmp);  // what a killed run left
  Status done = WriteNew(fs, tmp, text, perm, st.ok());
  if (done.ok()) done = fs.Rename(tmp, path);
  if (!done.ok()) {
    (void)fs.Unlink(tmp);
    return done;
  }
  return fs.SyncDir(dir);
}

namespace {

// The lines of `text` as the readers split it: white space at either end
// dropped, cut at every line feed; at least one line.
std::vector<std::string_view> ReaderLines(std::string_view text) {
  std::vector<std::string_view> lines = DataLines(text);
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

Status ReplaceDataFile(Torvex& store, const std::string& name, bool exists, std::string_view old,
                       std::string_view text) {
  const std::vector<std::string_view> now = DataLines(text);
  Edit edit;
  FileEdit& fe = edit.files.emplace_back();
  fe.file = name;
  const std::vector<std::string_view> was =
      exists ? ReaderLines(old) : std::vector<std::string_view>();
  const size_t both = std::min(was.size(), now.size());
  for (size_t i = 0; i < both; ++i) {
    if (was[i] == now[i]) continue;
    LineEdit e;
    e.kind = LineEdit::Kind::kReplace;
    e.line = i;
    e.text = std::string(now[i]);
    fe.lines.push_back(std::move(e));
  }
  for (size_t i = both; i < was.size(); ++i) {
    LineEdit e;
    e.kind = LineEdit::Kind::kDelete;
    e.line = i;
    fe.lines.push_back(std::move(e));
  }
  for (size_t i = both; i < now.size(); ++i) fe.append.emplace_back(now[i]);
  if (fe.lines.empty() && fe.append.empty()) return Status::Ok();
  // Appending alone makes no backup: the file as it was is kept all the same.
  if (exists) {
    if (Status st = store.backupDataFile(name); !st.ok()) return st;
  }
  return store.Apply(edit);
}

}  // namespace torvex::app
