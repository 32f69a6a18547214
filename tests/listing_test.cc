// The listing that copies lines, and the store that keeps only its newest
// timers, against the store that reads every timer: on lines of every kind
// and on random data directories, the same text, numbers, failures and
// rewrites.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "read_ahead.h"
#include "store_fixture.h"
#include "testing.h"
#include "timer_internal.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex::testing {
namespace {

TEST(WrittenFormTest, OnlyLinesTheWriterGivesBackAsTheyStand) {
  struct Case {
    const char* line;
    bool written;
  };
  const Case cases[] = {
      {"inc 20261201T100000Z", true},
      {"inc 20261201T100000Z - 20261201T110000Z", true},
      {"inc 20261201T100000Z - 20261201T110000Z # a b \"c-d\"", true},
      {"inc 20261201T100000Z # \"a-\"\"b\"", true},  // quotes inside stay
      {"inc 20261201T100000Z # #a a#", true},
      {"inc 00000101T000000Z", true},                      // year 0 is a set instant
      {"inc 00010101T000000Z", false},                     // the unset instant: no timer
      {"inc 20261201T100000Z - 00010101T000000Z", false},  // written as running
      {"inc 00010101T000001Z", true},                      // a second after it is set
      {"inc 20261201T100000Z - 00010101T000001Z", true},
      {"inc 20240229T100000Z", true},
      {"inc 20250229T100000Z", false},                     // no such day
      {"inc 20261201T100000Z - 20261201T240000Z", false},  // the date as before, hour 24
      {"inc 20261201T100000Z - 20261201T106000Z", false},
      {"inc 20261201T100000.5Z", false},     // fractions are dropped
      {"inc 20261301T100000Z", false},       // month 13: a failure
      {"inc 20261201T100000Z  # a", false},  // two spaces
      {"inc 20261201T100000Z\t# a", false},
      {"inc 20261201T100000Z # a\r", false},
      {"inc 20261201T100000Z # a ", false},           // the empty field after
      {"inc 20261201T100000Z # a a", false},          // a repeated tag is dropped
      {"inc 20261201T100000Z # \"a\"", false},        // needless quotes go
      {"inc 20261201T100000Z # a-b", false},          // quotes are added
      {"inc 20261201T100000Z # \"\"a-b\"\"", false},  // extra quotes go
      {"inc 20261201T100000Z # \"\"", false},
      {"inc 20261201T100000Z # a\"", false},
      {"inc 20261201T100000Z # a # b", false},  // a second "#" is no tag
      {"inc 20261201T100000Z #", false},
      {"inc 20261201T100000Z # caf\xc3\xa9", false},  // not ASCII: the general road
      {"inc 20261201T100000Z - ", false},
      {"inc  20261201T100000Z", false},
      {"INC 20261201T100000Z", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::IsWrittenForm(c.line), c.written) << c.line;
    if (c.written) {
      const ParsedTimer p = CreateTimerFromString(c.line);
      EXPECT_TRUE(p.status.ok()) << c.line;
      EXPECT_EQ(p.timer.ToString(), c.line);
    }
  }
  // More tags than the direct road takes go the general one.
  std::string many = "inc 20261201T100000Z #";
  for (int i = 0; i < 17; ++i) many += " t" + std::to_string(i);
  EXPECT_FALSE(internal::IsWrittenForm(many));
  EXPECT_EQ(CreateTimerFromString(many).timer.ToString(), many);
}

// splitmix64: the same directories on every run and machine.
class Random {
 public:
  explicit Random(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t s_;
};

std::string Stamp(Random& r) {
  char s[64];
  (void)std::snprintf(s, sizeof s, "%04d%02d%02dT%02d%02d%02dZ",
                      2020 + static_cast<int>(r.Below(7)), 1 + static_cast<int>(r.Below(12)),
                      1 + static_cast<int>(r.Below(28)), static_cast<int>(r.Below(24)),
                      static_cast<int>(r.Below(60)), static_cast<int>(r.Below(60)));
  return s;
}

// A data line: mostly as the writer writes them, else one of the shapes a
// person or another program may leave in a file.
std::string Line(Random& r) {
  static const char* const kTags[] = {"a", "b",    "code", "\"on-call\"", "on-call", "\"a\"",
                                      "#", "\"\"", "x\"",  "caf\xc3\xa9", "\"a b\""};
  switch (r.Below(24)) {
    case 0:
      return "";
    case 1:
      return "note: not a timer";
    case 2:
      return "inc 20261301T100000Z";  // stops its file
    case 3:
      return "inc " + Stamp(r) + " - 20260101T100000.25Z";
    case 4:
      return "inc\t" + Stamp(r) + "  -  " + Stamp(r) + "\t#  b  a\r";
    case 5:
      return "inc 00010101T000000Z # a";
    case 6:
      return "  inc " + Stamp(r) + " # a a b";
    default:
      break;
  }
  std::string line = "inc " + Stamp(r);
  if (r.Below(4) != 0) line += " - " + Stamp(r);
  const size_t tags = r.Below(5);
  if (tags > 0) line += " #";
  for (size_t i = 0; i < tags; ++i) {
    // Mostly the tags the writer writes as they stand.
    line += ' ';
    line += r.Below(3) != 0 ? kTags[r.Below(3)] : kTags[r.Below(std::size(kTags))];
  }
  return line;
}

// Fills data/ with a few month files of random lines, and sometimes an
// entry that cannot be read, an empty file and files never read.
void MakeDirectory(Random& r, const std::string& data) {
  static const char* const kNames[] = {"2024-11.data", "2024-12.data", "2025-01.data",
                                       "2025-02.data", "notes",        "undo.data"};
  for (const char* name : kNames) {
    if (r.Below(3) == 0) continue;
    std::string content;
    const size_t lines = r.Below(4) == 0 ? 0 : 1 + r.Below(12);
    for (size_t i = 0; i < lines; ++i) content += Line(r) + (r.Below(9) == 0 ? "\n\n" : "\n");
    if (r.Below(5) == 0) content = " \n" + content + " ";
    WriteFile(data + name, content);
  }
  if (r.Below(4) == 0) MakeDir(data + "2024-12.data.d");
  if (r.Below(6) == 0) WriteFile(data + ".2025-01.data.torvex-tmp", "inc 20250101T000000Z\n");
}

// The data directory in `d` (with a slash at the end), filled from `seed`.
std::string RandomDirectory(const TempDir& d, uint64_t seed) {
  const std::string root = d.path() + "/";
  MakeDir(root + "data");
  Random r(seed);
  MakeDirectory(r, root + "data/");
  return root;
}

class ListingTest : public StoreTest {};

TEST_F(ListingTest, CopiedListingIsTheListingOfTheStore) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    TempDir d;
    const std::string root = RandomDirectory(d, seed);

    StringOutput printed;
    const Torvex store = Torvex::Create(root, StoreEnv{&fs, &clock, &printed});
    StringOutput listed;
    WriteListing(store.GetAllTimers(), listed);
    EXPECT_EQ(listed.text(), Listing(store));

    StringOutput copied;
    Torvex::List(root, StoreEnv{&fs, &clock, &copied}, copied);
    ASSERT_EQ(copied.text(), printed.text() + listed.text()) << "seed " << seed;
  }
}

// Writes down what a walk hands out: each file, and each timer with its
// number, place, line and tags.
class WalkRecord final : public TimerVisitor {
 public:
  void OnFile(uint32_t file, std::string_view content) override {
    text += "file " + std::to_string(file) + " " + std::to_string(content.size()) + "\n";
    // Just after OnBytes, cut from those very bytes.
    EXPECT_EQ(bytes_of, file);
    EXPECT_EQ(content.data(), TrimSpace(last_bytes).data());
    EXPECT_EQ(content.size(), TrimSpace(last_bytes).size());
    bytes_of = UINT32_MAX;
  }
  void OnTimer(const Timer& t, uint32_t file, uint32_t line, std::string_view line_text) override {
    text += std::to_string(t.Id) + " " + std::to_string(file) + ":" + std::to_string(line) + " " +
            t.ToString() + " | " + std::string(line_text) + "\n";
    timer_lines.push_back({file, line});
  }
  void OnTimerLine(const Timer& t, uint32_t file, uint32_t line, std::string_view line_text,
                   bool written) override {
    // As certain as the written form of the line.
    EXPECT_EQ(written, internal::IsWrittenForm(line_text)) << line_text;
    if (written) {
      EXPECT_EQ(t.ToString(), line_text);
    }
    written_lines += written ? 1 : 0;
    OnTimer(t, file, line, line_text);
  }
  size_t written_lines = 0;
  void OnOther(uint32_t file, uint32_t line, std::string_view line_text) override {
    others +=
        std::to_string(file) + ":" + std::to_string(line) + " " + std::string(line_text) + "\n";
  }
  void OnFiles(const std::vector<std::string>& given) override {
    EXPECT_TRUE(text.empty() && names.empty());
    names = given;
  }
  void OnBytes(uint32_t file, std::string_view bytes) override {
    files.emplace_back(file, std::string(bytes));
    bytes_of = file;
    last_bytes = bytes;
  }
  uint32_t bytes_of = UINT32_MAX;
  std::string_view last_bytes;
  std::vector<std::string> names;  // by OnFiles
  std::string text;
  std::string others;
  std::vector<std::pair<uint32_t, std::string>> files;  // by OnBytes
  std::vector<std::pair<uint32_t, uint32_t>> timer_lines;
};

// What OnOther should have been given of the files `w` was handed: every
// line of each file's content that is no timer, up to the line that stopped
// it (among `failures`). Each file's bytes must be those on disk below
// `root`, and its OnFile content their trimmed text.
std::string OthersOf(const WalkRecord& w, const Torvex& store,
                     const std::vector<LoadFailure>& failures, const std::string& root) {
  std::string out;
  for (const auto& [file, bytes] : w.files) {
    const std::string& name = store.files()[file];
    EXPECT_EQ(bytes, ReadFileOrDie(root + "data/" + name)) << name;
    size_t stop = SIZE_MAX;
    for (const LoadFailure& f : failures) {
      if (f.file == name && f.kind == LoadFailureKind::kMalformedLine) stop = f.line;
    }
    std::string_view content = TrimSpace(bytes);
    for (uint32_t line = 1; line < stop; ++line) {
      const size_t nl = content.find('\n');
      const std::string_view text = content.substr(0, nl);
      if (std::find(w.timer_lines.begin(), w.timer_lines.end(), std::make_pair(file, line)) ==
          w.timer_lines.end()) {
        out += std::to_string(file) + ":" + std::to_string(line) + " " + std::string(text) + "\n";
      }
      if (nl == std::string_view::npos) break;
      content.remove_prefix(nl + 1);
    }
  }
  return out;
}

// The same record made from a store that keeps its timers; `numbered`
// gives each its number, else 0 as a walk hands them out while reading.
std::string RecordOfStore(const Torvex& store, bool numbered) {
  std::string text;
  for (const Timer& t : store.GetAllTimers()) {
    const Torvex::LineOrigin o = store.OriginOf(t.Id);
    const auto file = static_cast<size_t>(
        std::find(store.files().begin(), store.files().end(), o.file) - store.files().begin());
    text += std::to_string(numbered ? t.Id : 0) + " " + std::to_string(file) + ":" +
            std::to_string(o.line) + " " + t.ToString() + "\n";
  }
  return text;
}

// The record without the files and the lines' texts.
std::string TimersOf(const std::string& record) {
  std::string out;
  size_t at = 0;
  while (at < record.size()) {
    const size_t nl = record.find('\n', at);
    const std::string line = record.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("file ", 0) == 0) continue;
    out += line.substr(0, line.find(" | ")) + "\n";
  }
  return out;
}

// The record of one walk made from those of a walk split among
// `records`: each file's part (its "file" line and its timers, its other
// lines, its bytes) put in file order. Each record must have its files in
// ascending order, and each file only once among them all.
WalkRecord Joined(const std::vector<WalkRecord>& records) {
  std::map<uint32_t, std::string> text, others;
  std::map<uint32_t, std::string> bytes;
  for (const WalkRecord& r : records) {
    uint32_t file = 0;
    bool any = false;
    for (size_t at = 0; at < r.text.size();) {
      const size_t nl = r.text.find('\n', at);
      const std::string line = r.text.substr(at, nl + 1 - at);
      at = nl + 1;
      if (line.rfind("file ", 0) == 0) {
        const auto next = static_cast<uint32_t>(std::stoul(line.substr(5)));
        EXPECT_TRUE(!any || next > file) << "file " << next << " after " << file;
        EXPECT_EQ(text.count(next), 0u) << "file " << next << " twice";
        file = next;
        any = true;
      }
      text[file] += line;
    }
    for (size_t at = 0; at < r.others.size();) {
      const size_t nl = r.others.find('\n', at);
      const std::string line = r.others.substr(at, nl + 1 - at);
      at = nl + 1;
      others[static_cast<uint32_t>(std::stoul(line))] += line;
    }
    for (const auto& [file, b] : r.files) bytes[file] = b;
    EXPECT_EQ(r.names, records[0].names);
  }
  WalkRecord joined;
  for (const auto& [file, t] : text) joined.text += t;
  for (const auto& [file, o] : others) joined.others += o;
  for (const auto& [file, b] : bytes) joined.files.emplace_back(file, b);
  for (const WalkRecord& r : records) joined.written_lines += r.written_lines;
  joined.names = records[0].names;
  return joined;
}

// What `opened` knows of the data directory besides its timers (files, tags,
// conflict copies, failures) is what `store` knows.
void ExpectOpenedAsTheStore(const Torvex& opened, const Torvex& store) {
  EXPECT_EQ(opened.files(), store.files());
  EXPECT_EQ(opened.Tags(), store.Tags());
  EXPECT_EQ(opened.ConflictCopies(), store.ConflictCopies());
  const std::vector<LoadFailure> want = store.LoadFailures();
  const std::vector<LoadFailure> got = opened.LoadFailures();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].file, want[i].file);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].status.text(), want[i].status.text());
    EXPECT_EQ(got[i].line, want[i].line);
    EXPECT_EQ(got[i].lines_after, want[i].lines_after);
  }
  EXPECT_EQ(opened.MissedTimers() == nullptr, store.MissedTimers() == nullptr);
}

// A walk split among threads, against a walk on one (`during`, of a store
// that printed `printed`) and the store it opened; with at least
// `files_a_thread` files a thread, or the walk's own count when 0.
void ExpectSplitWalkIsTheWalk(const Torvex& store, const Torvex& walk, const WalkRecord& during,
                              const std::string& printed, FileSystem& fs, Clock& clock,
                              const std::string& root, size_t files_a_thread = 0) {
  std::vector<WalkRecord> records(3);
  std::vector<TimerVisitor*> visitors;
  for (WalkRecord& r : records) visitors.push_back(&r);
  StringOutput split_printed;
  const StoreEnv env{&fs, &clock, &split_printed};
  const Torvex split = files_a_thread == 0
                           ? Torvex::CreateWalkSplit(root, env, visitors)
                           : Torvex::CreateWalkSplit(root, env, visitors, files_a_thread);
  EXPECT_EQ(split_printed.text(), printed);
  EXPECT_TRUE(split.timers().empty());
  EXPECT_EQ(split.Walked(), walk.Walked());
  const WalkRecord joined = Joined(records);
  EXPECT_EQ(joined.text, during.text);
  EXPECT_EQ(joined.others, during.others);
  EXPECT_EQ(joined.files, during.files);
  EXPECT_EQ(joined.written_lines, during.written_lines);
  EXPECT_EQ(joined.names, store.files());
  ExpectOpenedAsTheStore(split, store);
}

// `before` is called before each walk (to set up the file system's
// failures again).
void ExpectWalkIsTheStore(
    const Torvex& store, const std::string& printed, FileSystem& fs, Clock& clock,
    const std::string& root, const std::function<void()>& before = [] {}) {
  before();
  StringOutput walk_printed;
  WalkRecord during;
  Torvex walk = Torvex::CreateWalk(root, StoreEnv{&fs, &clock, &walk_printed}, &during, true);
  EXPECT_EQ(walk_printed.text(), printed);
  EXPECT_TRUE(walk.timers().empty());
  EXPECT_EQ(walk.Walked(), store.GetAllTimers().size());
  EXPECT_EQ(TimersOf(during.text), RecordOfStore(store, false));
  WalkRecord again;
  walk.WalkAgain(again);
  EXPECT_EQ(TimersOf(again.text), RecordOfStore(store, true));
  // The same files and lines the second time, only numbered.
  std::string unnumbered;
  for (size_t at = 0; at < again.text.size();) {
    const size_t nl = again.text.find('\n', at);
    std::string line = again.text.substr(at, nl + 1 - at);
    at = nl + 1;
    if (line.rfind("file ", 0) != 0) line = "0" + line.substr(line.find(' '));
    unnumbered += line;
  }
  EXPECT_EQ(unnumbered, during.text);
  // The lines that are no timers and the files' bytes, both times.
  EXPECT_EQ(during.others, OthersOf(during, store, store.LoadFailures(), root));
  EXPECT_EQ(again.others, during.others);
  EXPECT_EQ(again.files, during.files);
  EXPECT_EQ(again.written_lines, during.written_lines);
  EXPECT_EQ(during.names, store.files());
  EXPECT_EQ(again.names, store.files());
  ExpectOpenedAsTheStore(walk, store);
  before();
  ExpectSplitWalkIsTheWalk(store, walk, during, printed, fs, clock, root);
  // Split even among a few files.
  before();
  ExpectSplitWalkIsTheWalk(store, walk, during, printed, fs, clock, root, 1);
  // Without the bytes kept, the second walk hands out nothing.
  before();
  StringOutput unkept_printed;
  WalkRecord unkept_during;
  Torvex unkept =
      Torvex::CreateWalk(root, StoreEnv{&fs, &clock, &unkept_printed}, &unkept_during, false);
  EXPECT_EQ(unkept_during.text, during.text);
  WalkRecord unkept_again;
  unkept.WalkAgain(unkept_again);
  EXPECT_EQ(unkept_again.text, "");
}

TEST_F(ListingTest, AWalkHandsOutTheTimersOfTheStore) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir d;
    const std::string root = RandomDirectory(d, seed);
    StringOutput printed;
    const Torvex store = Torvex::Create(root, StoreEnv{&fs, &clock, &printed});
    ExpectWalkIsTheStore(store, printed.text(), fs, clock, root);
  }
}

TEST_F(ListingTest, ManyFilesListedAndCountedWhileTheyAreRead) {
  // Enough files to be read on a thread of their own, with failures among
  // them: a directory, a file that fails to read (EIO), an empty file, a
  // line that ends its file. Texts and timers come in the order of the whole
  // store, and every file is read once, in name order.
  Random r(7);
  const size_t files = internal::ReadAhead::kThreadFiles + 40;
  std::vector<std::string> names;
  for (size_t m = 0; m < files; ++m) {
    char name[32];
    (void)std::snprintf(name, sizeof name, "%04zu-%02zu.data", 1900 + m / 12, 1 + m % 12);
    names.push_back(name);
    if (m == 9) {
      MakeDir(data + name);
      continue;
    }
    std::string content;
    for (int i = m == 30 ? 0 : 3; i > 0; --i) content += Line(r) + "\n";
    if (m == 41) content = "inc " + Stamp(r) + "\ninc 2026x\ninc " + Stamp(r) + "\n";
    Put(name, content);
  }
  const std::string names_failing = names[20];
  auto reads = [&] {
    std::vector<std::string> v;
    for (const FaultFileSystem::Call& c : fs.calls()) v.push_back(c.op + " " + c.path);
    fs.Reset();
    fs.FailOp("readfile", names_failing, EIO);
    return v;
  };
  fs.FailOp("readfile", names_failing, EIO);
  const Torvex store = Open();
  const std::vector<std::string> reads_of_store = reads();
  StringOutput listed;
  WriteListing(store.GetAllTimers(), listed);
  // The directory and the failed read are printed; the line is not.
  ASSERT_EQ(out.text(), "read " + DataPath(names[9]) + ": is a directory\nread " +
                            DataPath(names_failing) + ": input/output error\n");
  ASSERT_GT(store.GetAllTimers().size(), 500u);

  StringOutput copied;
  Torvex::List(dir, StoreEnv{&fs, &clock, &copied}, copied);
  EXPECT_EQ(copied.text(), out.text() + listed.text());
  EXPECT_EQ(reads(), reads_of_store);

  StringOutput printed;
  const Torvex newest = Torvex::CreateNewest(dir, StoreEnv{&fs, &clock, &printed}, 2);
  EXPECT_EQ(reads(), reads_of_store);
  EXPECT_EQ(printed.text(), out.text());
  ASSERT_EQ(newest.GetAllTimers().size(), 2u);
  EXPECT_EQ(Listing(newest), "@2: " + store.GetAllTimers().end()[-2].ToString() +
                                 "\n@1: " + store.GetAllTimers().back().ToString() + "\n");
  EXPECT_EQ(newest.LoadFailures().size(), store.LoadFailures().size());

  // Each walk reads as the store does.
  int walks = 0;
  ExpectWalkIsTheStore(store, out.text(), fs, clock, dir, [&] {
    const std::vector<std::string> before = reads();
    if (walks++ > 0) {
      EXPECT_EQ(before, reads_of_store);
    }
  });
  EXPECT_EQ(reads(), reads_of_store);
}

// Reads files as they are asked for and throws where it is told to.
class ThrowingFileSystem final : public FileSystemWrapper {
 public:
  // With `slow`, five reads in each `slow` take 50 microseconds.
  ThrowingFileSystem(FileSystem& fs, size_t throw_at, size_t slow = 0)
      : FileSystemWrapper(fs), throw_at_(throw_at), slow_(slow) {}
  Status ReadFile(const std::string& path, std::string& out) override {
    const size_t i = reads_++;
    if (i == throw_at_) throw std::bad_alloc();
    if (slow_ != 0 && i % slow_ < 5) std::this_thread::sleep_for(std::chrono::microseconds(50));
    out = path;
    return Status::Ok();
  }
  size_t reads() const { return reads_; }

 private:
  size_t throw_at_;
  size_t slow_;
  std::atomic<size_t> reads_{0};
};

TEST(ReadAheadTest, ReadsInOrderStopsWhenGoneAndThrowsAtItsFile) {
  PosixFileSystem posix;
  for (const size_t files : {size_t{3}, internal::ReadAhead::kThreadFiles + 100}) {
    SCOPED_TRACE(files);
    std::vector<std::string> names;
    for (size_t i = 0; i < files; ++i) names.push_back(std::to_string(i));
    {
      ThrowingFileSystem fs(posix, SIZE_MAX);
      internal::ReadAhead reads(fs, "p/", names);
      for (size_t i = 0; i < files; ++i) {
        std::string_view bytes;
        ASSERT_TRUE(reads.Next(bytes).ok());
        ASSERT_EQ(bytes, "p/" + names[i]);
      }
    }
    {
      // Reads slow at some files and the taker at others, so that each
      // side sleeps for the other, again and again: every file still comes,
      // in order.
      ThrowingFileSystem fs(posix, SIZE_MAX, 37);
      internal::ReadAhead reads(fs, "p/", names);
      for (size_t i = 0; i < files; ++i) {
        if (i % 41 < 5) std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::string_view bytes;
        ASSERT_TRUE(reads.Next(bytes).ok());
        ASSERT_EQ(bytes, "p/" + names[i]);
      }
    }
    {
      // Let go after two files: the rest is never read (a few ahead may be).
      ThrowingFileSystem fs(posix, SIZE_MAX);
      {
        internal::ReadAhead reads(fs, "p/", names);
        std::string_view bytes;
        ASSERT_TRUE(reads.Next(bytes).ok());
        ASSERT_TRUE(reads.Next(bytes).ok());
      }
      EXPECT_LE(fs.reads(), std::min(files, size_t{2 + 8 + 1}));
    }
    {
      // The exception of file 2 comes out of the call for file 2.
      ThrowingFileSystem fs(posix, 2);
      internal::ReadAhead reads(fs, "p/", names);
      std::string_view bytes;
      EXPECT_TRUE(reads.Next(bytes).ok());
      EXPECT_TRUE(reads.Next(bytes).ok());
      EXPECT_THROW((void)reads.Next(bytes), std::bad_alloc);
    }
  }
}

TEST_F(ListingTest, NewestTimersAreThoseOfTheWholeStore) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    TempDir d;
    const std::string root = RandomDirectory(d, seed);

    StringOutput whole_out;
    const Torvex whole = Torvex::Create(root, StoreEnv{&fs, &clock, &whole_out});
    const std::vector<Timer>& all = whole.GetAllTimers();
    for (const size_t newest : {size_t{1}, size_t{2}, size_t{5}, size_t{1000}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", newest " + std::to_string(newest));
      StringOutput out;
      const Torvex part = Torvex::CreateNewest(root, StoreEnv{&fs, &clock, &out}, newest);
      EXPECT_EQ(out.text(), whole_out.text());
      EXPECT_EQ(part.files(), whole.files());
      const std::vector<Timer>& kept = part.GetAllTimers();
      ASSERT_EQ(kept.size(), std::min(newest, all.size()));
      for (size_t k = 0; k < kept.size(); ++k) {
        const Timer& w = all[all.size() - kept.size() + k];
        EXPECT_EQ(kept[k].Id, w.Id);
        EXPECT_EQ(kept[k].ToString(), w.ToString());
        EXPECT_EQ(part.FileOfTimer(w.Id), whole.FileOfTimer(w.Id));
      }
      std::vector<std::string> tags;
      for (const Timer& t : kept) {
        for (const std::string_view tg : t.Tags) {
          if (std::find(tags.begin(), tags.end(), tg) == tags.end()) tags.emplace_back(tg);
        }
      }
      std::sort(tags.begin(), tags.end());
      std::vector<std::string> listed = part.Tags();
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, tags);
      const std::vector<LoadFailure> a = part.LoadFailures();
      const std::vector<LoadFailure> b = whole.LoadFailures();
      ASSERT_EQ(a.size(), b.size());
      for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].file, b[k].file);
        EXPECT_EQ(a[k].status.text(), b[k].status.text());
        EXPECT_EQ(a[k].status.err(), b[k].status.err());
      }
    }
  }
}

TEST_F(ListingTest, ChangesThroughNewestTimersAreThoseOfTheWholeStore) {
  // The same directory twice: one changed through the whole store, one
  // through a store of the newest timers. Files and outcomes must agree.
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    const int64_t id = 1 + static_cast<int64_t>(seed % 4);
    TempDir d1, d2;
    std::string results[2];
    std::vector<std::string> contents[2];
    for (int side = 0; side < 2; ++side) {
      const std::string root = RandomDirectory(side == 0 ? d1 : d2, seed);
      StringOutput out;
      const StoreEnv env{&fs, &clock, &out};
      Torvex store = side == 0 ? Torvex::Create(root, env) : Torvex::CreateNewest(root, env, 1);
      Status st = store.StopTimer().status;
      results[side] += st.text() + "|";
      if (side == 1)
        store = Torvex::CreateNewest(root, env, static_cast<size_t>(id));
      else
        store = Torvex::Create(root, env);
      st = store.AddTagsToTimer(id, {"z", "y-z"}).status;
      results[side] += st.text() + "|" + out.text();
      for (const std::string& name : ListFiles(root + "data")) {
        contents[side].push_back(name + ":" + TryReadFile(root + "data/" + name).value_or("?"));
      }
    }
    // The texts name their directory: compare them with it taken out.
    std::string a = results[0];
    for (size_t at; (at = a.find(d1.path())) != std::string::npos;)
      a.replace(at, d1.path().size(), "D");
    std::string b = results[1];
    for (size_t at; (at = b.find(d2.path())) != std::string::npos;)
      b.replace(at, d2.path().size(), "D");
    EXPECT_EQ(a, b) << "seed " << seed;
    EXPECT_EQ(contents[0], contents[1]) << "seed " << seed;
  }
}

}  // namespace
}  // namespace torvex::testing
