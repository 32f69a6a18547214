// Fuzzes the store through the tool: a data directory is built from the
// input, then `ls`, `tag NUMBER TAG` and `ls` again run on it in-process.
//
// Input: one selector byte, then up to four entries separated by the byte
// 0x01 (the last entry takes the rest, separators included). The selector
// picks the timer number (1 in half the runs, else 2 or 3) and the tag. The
// first byte of an entry picks its path from kEntries ("0" the first, "1" the
// second, ...); the other bytes are the content of the file.
//
// Checked: nothing crashes; `ls` lists exactly the timers that the data files
// hold, in the very text of the store that reads every line into a timer; a `tag` that succeeds
// leaves every data file as it was except for the one line of the timer, takes a backup of the file
// as it was, and the next `ls` lists the same timers; a `tag` that fails leaves the data files
// alone.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "torvex/file_system.h"
#include "torvex/instant.h"
#include "torvex/output.h"
#include "torvex/text.h"
#include "torvex/timer.h"
#include "torvex/torvex.h"

namespace {

using torvex::Timer;

constexpr char kSeparator = '\x01';
constexpr size_t kMaxEntries = 4;

enum class Kind { kFile, kDir };
struct Entry {
  const char* path;  // below the data directory
  Kind kind;
};
// Month files on both sides of a year's end, a name that sorts before them and
// one after, the file the store never reads, an entry that is a directory, an
// old backup, and a regular file where the backup directory belongs.
constexpr Entry kEntries[] = {
    {"data/2023-12.data", Kind::kFile}, {"data/2024-01.data", Kind::kFile},
    {"data/2024-02.data", Kind::kFile}, {"data/notes", Kind::kFile},
    {"data/~later", Kind::kFile},       {"data/undo.data", Kind::kFile},
    {"data/sub", Kind::kDir},           {"data-backups/2024-01.data", Kind::kFile},
    {"data-backups", Kind::kFile},
};
constexpr size_t kEntryCount = sizeof kEntries / sizeof kEntries[0];

constexpr const char* kTags[] = {"x", "x", "two words", "a-b"};

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  (void)std::fprintf(stderr, "store_fuzzer: %s\n%s\n", what, detail.c_str());
  std::abort();
}

[[noreturn]] void Die(const char* what, const std::string& path) {
  (void)std::fprintf(stderr, "store_fuzzer: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("open", path);
  std::string out;
  char buf[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) Die("read", path);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void WriteAll(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("open", path);
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) Die("write", path);
    content.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir).append("/").append(name);
  return path;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files directly inside `dir` (name to content), and whether
// anything else is there. Nothing when `dir` is not a directory.
struct DirSnapshot {
  std::map<std::string, std::string> files;
  std::vector<std::string> others;
  bool operator==(const DirSnapshot&) const = default;
};

DirSnapshot Snapshot(const std::string& dir) {
  DirSnapshot snap;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return snap;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = Join(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      snap.files[name] = ReadAll(path);
    } else {
      snap.others.push_back(name);
    }
  }
  ::closedir(d);
  std::sort(snap.others.begin(), snap.others.end());
  return snap;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
      for (const std::string& name : names) RemoveTree(Join(path, name));
    }
    if (::rmdir(path.c_str()) != 0) Die("rmdir", path);
  } else if (::unlink(path.c_str()) != 0) {
    Die("unlink", path);
  }
}

// One directory for the whole process, emptied before every input, under
// $TORVEX_FUZZ_TMPDIR, $TMPDIR, /dev/shm or /tmp, the first that is set or
// there. tmpfs is welcome: every rewrite flushes its backup to stable storage.
const std::string& Root() {
  // Never destroyed: the handler that removes the directory at exit runs
  // after the destructors of statics made later than its registration.
  static const std::string* const root = [] {
    std::string base;
    for (const char* env : {"TORVEX_FUZZ_TMPDIR", "TMPDIR"}) {
      const char* v = std::getenv(env);
      if (base.empty() && v != nullptr && *v != '\0') base = v;
    }
    if (base.empty()) {
      base = IsDir("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    auto* dir = new std::string(Join(base, "torvex-store-fuzz-XXXXXX"));
    if (::mkdtemp(dir->data()) == nullptr) Die("mkdtemp", *dir);
    // Failing to register leaves the directory behind, nothing worse.
    (void)std::atexit([] { RemoveTree(Root()); });
    return dir;
  }();
  return *root;
}

struct Loaded {
  Timer timer;
  std::string file;  // name in data/
  size_t line;       // index into the file's lines
};

// The file's content as the store takes it: no white space at either end,
// split at every line feed.
std::vector<std::string> LinesOf(std::string_view content) {
  std::vector<std::string> lines;
  std::string_view rest = torvex::TrimSpace(content);
  for (;;) {
    const size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// The timers the store should find: the regular files of data/ but undo.data,
// in name order, each up to its first line with a bad stamp.
std::vector<Loaded> ExpectedTimers(const DirSnapshot& data) {
  std::vector<Loaded> timers;
  for (const auto& [name, content] : data.files) {
    if (name == "undo.data") continue;
    const std::vector<std::string> lines = LinesOf(content);
    for (size_t j = 0; j < lines.size(); ++j) {
      torvex::ParsedTimer p = torvex::CreateTimerFromString(lines[j]);
      if (!p.status.ok()) break;
      if (!p.timer.Beg.IsZero()) timers.push_back({std::move(p.timer), name, j});
    }
  }
  return timers;
}

// The listing lines ("@N: ...") of `out`, and the other lines apart.
void SplitListing(const std::string& out, std::vector<std::string>& listing,
                  std::vector<std::string>& other) {
  std::string_view rest = out;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) Fail("output without a final line feed", out);
    std::string_view line = rest.substr(0, nl);
    (line.substr(0, 1) == "@" ? listing : other).emplace_back(line);
    rest.remove_prefix(nl + 1);
  }
}

struct RunResult {
  int status;
  std::string out, err;
};

RunResult RunTool(const std::vector<std::string>& args, const std::string& dir) {
  torvex::PosixFileSystem fs;
  torvex::Instant now;
  now.sec = torvex::DaysFromCivil(2024, 2, 15) * 86400 + 12 * 3600;
  torvex::FixedClock clock(now);
  torvex::StringOutput out, err;
  const int status = torvex::cli::Run(args, torvex::cli::Env{&fs, &clock, &out, &err, dir.c_str()});
  return {status, out.text(), err.text()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const auto selector = static_cast<uint8_t>(input[0]);
  const int64_t number = (selector & 3) < 2 ? 1 : (selector & 3);
  const std::string tag = kTags[(selector >> 2) & 3];

  const std::string& root = Root();
  const std::string data_dir = root + "/data";
  const std::string backup_dir = root + "/data-backups";
  RemoveTree(data_dir);
  RemoveTree(backup_dir);
  if (::mkdir(data_dir.c_str(), 0755) != 0) Die("mkdir", data_dir);

  bool has_dir_entry = false;
  bool backup_blocked = false;
  std::string_view rest = input.substr(1);
  for (size_t i = 0; i < kMaxEntries && !rest.empty(); ++i) {
    size_t end = i + 1 < kMaxEntries ? rest.find(kSeparator) : std::string_view::npos;
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (piece.empty()) continue;
    const Entry& e = kEntries[static_cast<uint8_t>(piece[0] - '0') % kEntryCount];
    const std::string path = root + "/" + e.path;
    piece.remove_prefix(1);
    if (e.kind == Kind::kDir) {
      if (!IsDir(path) && ::mkdir(path.c_str(), 0755) != 0) Die("mkdir", path);
      has_dir_entry = true;
      continue;
    }
    if (std::string_view(e.path).starts_with("data-backups/")) {
      struct stat st;
      if (::lstat(backup_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;
      if (!IsDir(backup_dir) && ::mkdir(backup_dir.c_str(), 0755) != 0) Die("mkdir", backup_dir);
    } else if (std::string_view(e.path) == "data-backups") {
      if (IsDir(backup_dir)) continue;
      backup_blocked = true;
    }
    WriteAll(path, piece);
  }

  const DirSnapshot data_before = Snapshot(data_dir);
  const DirSnapshot backups_before = Snapshot(backup_dir);
  const std::vector<Loaded> timers = ExpectedTimers(data_before);
  const std::string dir = root + "/";

  // ls: every timer, oldest first, numbered down to 1; a line on standard
  // output for each entry that cannot be read.
  std::vector<std::string> expected_listing;
  for (size_t p = 0; p < timers.size(); ++p) {
    expected_listing.push_back("@" + std::to_string(timers.size() - p) + ": " +
                               timers[p].timer.ToString());
  }
  RunResult ls = RunTool({"ls"}, dir);
  if (ls.status != 0 || !ls.err.empty()) Fail("ls failed", ls.err);
  std::vector<std::string> listing, other;
  SplitListing(ls.out, listing, other);
  if (listing != expected_listing) Fail("ls lists other timers", ls.out);
  for (const std::string& line : other) {
    if (line != "read " + dir + "/data/sub: is a directory") Fail("unexpected ls output", line);
  }
  if (Snapshot(data_dir) != data_before || Snapshot(backup_dir) != backups_before) {
    Fail("ls changed a file");
  }
  // The listing copies the lines it can: the store that makes a timer of
  // every line must print the very same text.
  {
    torvex::PosixFileSystem fs;
    torvex::Instant now;
    torvex::FixedClock clock(now);
    torvex::StringOutput general;
    const torvex::Torvex store =
        torvex::Torvex::Create(dir, torvex::StoreEnv{&fs, &clock, &general});
    torvex::WriteListing(store.GetAllTimers(), general);
    if (general.text() != ls.out) Fail("ls differs from the listing of the whole store", ls.out);
  }

  RunResult tg = RunTool({"tag", std::to_string(number), tag}, dir);
  const DirSnapshot data_after = Snapshot(data_dir);
  const DirSnapshot backups_after = Snapshot(backup_dir);
  const bool in_range = number <= static_cast<int64_t>(timers.size());

  if (tg.status != 0) {
    if (tg.status != 2 || !tg.err.starts_with("panic: ")) Fail("tag failed oddly", tg.err);
    // A line that holds a line break before its end is never rewritten.
    bool break_inside = false;
    if (in_range) {
      const Loaded& t = timers[timers.size() - static_cast<size_t>(number)];
      std::string line = LinesOf(data_before.files.at(t.file))[t.line];
      const std::string_view breaks[] = {"\r",       "\v",           "\f",
                                         "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
      // Breaks at the very end do not count.
      for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view b : breaks) {
          if (line.ends_with(b)) {
            line.resize(line.size() - b.size());
            cut = true;
          }
        }
      }
      for (std::string_view b : breaks) break_inside |= line.find(b) != std::string::npos;
      if (break_inside && !has_dir_entry && !backup_blocked &&
          tg.err.find(") before its end; it is not rewritten") == std::string::npos)
        Fail("a line with a break inside failed otherwise", tg.err);
    }
    if (in_range && !has_dir_entry && !backup_blocked && !break_inside)
      Fail("tag failed on a plain directory", tg.err);
    if (data_after != data_before) Fail("a failed tag changed a data file", tg.err);
    return 0;
  }
  if (!in_range) Fail("tag of a timer that does not exist succeeded");

  const Loaded& target = timers[timers.size() - static_cast<size_t>(number)];
  Timer changed = target.timer;
  changed.AddTag(tag);

  // The file of the timer: its lines as loaded, the timer's line replaced, each
  // ending in a line feed. Every other data file as it was.
  DirSnapshot data_expected = data_before;
  std::string& content = data_expected.files[target.file];
  const std::vector<std::string> lines = LinesOf(content);
  std::string rewritten;
  for (size_t k = 0; k < lines.size(); ++k) {
    rewritten += k == target.line ? changed.ToString() : lines[k];
    rewritten += '\n';
  }
  content = rewritten;
  if (data_after != data_expected) {
    Fail("tag changed more than the timer's line",
         target.file + ":\n" + data_after.files.at(target.file));
  }

  // The backup holds the file as it was; no other backup changed.
  DirSnapshot backups_expected = backups_before;
  backups_expected.files[target.file] = data_before.files.at(target.file);
  if (backups_after != backups_expected) Fail("the backups are not as expected", target.file);

  // Loaded again, the store holds the same timers, the tagged one with the
  // same start and end.
  RunResult ls2 = RunTool({"ls"}, dir);
  if (ls2.status != 0) Fail("ls after tag failed", ls2.err);
  std::vector<std::string> listing2, other2;
  SplitListing(ls2.out, listing2, other2);
  if (listing2.size() != listing.size()) Fail("a timer was lost by tag", ls2.out);
  const size_t pos = timers.size() - static_cast<size_t>(number);
  for (size_t p = 0; p < listing.size(); ++p) {
    if (p != pos && listing2[p] != listing[p]) Fail("tag changed another timer", ls2.out);
  }
  const std::string prefix = "@" + std::to_string(number) + ": ";
  if (!listing2[pos].starts_with(prefix)) Fail("the tagged timer moved", ls2.out);
  torvex::ParsedTimer again = torvex::CreateTimerFromString(listing2[pos].substr(prefix.size()));
  if (!again.status.ok() || again.timer.Beg.sec != target.timer.Beg.sec ||
      again.timer.End.sec != target.timer.End.sec) {
    Fail("the tagged timer changed its start or end", listing2[pos]);
  }
  if (tag.find(' ') == std::string::npos && !again.timer.HasTag(tag)) {
    Fail("the tag did not stay", listing2[pos]);
  }
  return 0;
}
