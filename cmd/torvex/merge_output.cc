#include "merge_output.h"

#include <cerrno>
#include <string>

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

}  // namespace torvex::app
