// Data directories full of what the store does not expect: each is listed
// on the real file system, must give the listing the line rules imply, and
// must come out of the listing byte for byte as it went in.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli.h"
#include "store_fixture.h"

namespace torvex::testing {
namespace {

using namespace std::string_literals;

// Reserving the full size first means the 100,000 appends of the largest cases do not regrow the
// buffer. A count of 0 gives an empty string.
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Adds to the store fixture what both tests share: a way to empty the data directory, a snapshot
// of it, links, and a captured error stream. Paths are built as data + name with nothing between
// them, so data has to end in a slash, while tmp.path() gets its slash at each use.
class HostileTest : public StoreTest {
 protected:
  // Empties the data directory; the backup directory must never appear.
  void Clear() {
    // unlink does not remove directories, so a case that puts one into data/ fails here; the
    // listing cases make none. A failed assertion leaves just this helper, not the test that
    // called it.
    for (const std::string& name : ListFiles(data)) {
      ASSERT_EQ(::unlink((data + name).c_str()), 0) << name;
    }
  }

  // What the data directory holds, without following links or opening
  // anything that is not a regular file.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> m;
    // The names beside data/ go in under a prefix of their own, so that a backup directory made by
    // a command shows up as a difference between two snapshots.
    for (const std::string& name : ListFiles(tmp.path())) m["entry " + name] = "";
    for (const std::string& name : ListFiles(data)) {
      const std::string path = data + name;
      struct stat st;
      // lstat describes a link itself. With stat, a looping or dangling link would fail here and
      // be recorded as gone.
      if (::lstat(path.c_str(), &st) != 0) {
        m[name] = "<gone>";
      } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        // readlink writes no terminating NUL, so the string is built from the returned length; a
        // failure, -1, becomes length 0 instead of a huge size_t.
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        m[name] = "link to " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
      } else if (S_ISREG(st.st_mode) && st.st_size > (int64_t{64} << 20)) {
        // For files over 64 MiB the size stands for the content, since the 1 TiB sparse file could
        // not be read into memory. A change that keeps the size would go unnoticed for them.
        m[name] = "a sparse file of " + std::to_string(st.st_size) + " bytes";
      } else if (S_ISREG(st.st_mode)) {
        m[name] = ReadFileOrDie(path);
      } else {
        // Pipes end up here and are not opened, because opening one for reading would block until
        // a writer came. The number holds both the file type and the permission bits.
        m[name] = "mode " + std::to_string(st.st_mode);
      }
    }
    return m;
  }

  // The target is stored as given and need not exist, which is what lets a case build loops and
  // dangling links.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(::symlink(target.c_str(), (data + name).c_str()), 0) << name;
  }

  StringOutput err;
};

TEST_F(HostileTest, ListingsOfHostileDataDirectories) {
  const std::string dec = "2026-12.data";
  const std::string big_tag(10 << 20, 'x');

  // ws_tags is the line as written, with a different white space before each tag, and ws_listed is
  // the same line as ls must print it, with one plain space each time.
  std::string ws_tags = "inc 20261201T090000Z #";
  std::string ws_listed = "inc 20261201T090000Z #";
  std::string all_but_lf;
  for (size_t i = 0; i < kUnicodeWhiteSpace.size(); ++i) {
    // A newline would end the timer line, so it is left out. The index still moves on, so its tag
    // number is missing from the written and the expected line alike.
    if (kUnicodeWhiteSpace[i] == "\n") continue;
    all_but_lf += kUnicodeWhiteSpace[i];
    ws_tags += kUnicodeWhiteSpace[i] + "t" + std::to_string(i);
    ws_listed += " t" + std::to_string(i);
  }

  std::string many_tags = "inc 20261201T090000Z #";
  for (int i = 0; i < 10000; ++i) many_tags += " t" + std::to_string(i);
  // A 10 MB line of distinct tags: reading it must not take quadratic time.
  std::string tag_line = "inc 20261201T090000Z #";
  // The size is tested before each append, so the line ends with a whole tag at or just past 10
  // MiB.
  for (int i = 0; tag_line.size() < (10 << 20); ++i) tag_line += " t" + std::to_string(i);

  std::string hundred_thousand;
  std::string hundred_thousand_listed;
  // One timer every 5 seconds from 10 November, in ascending order. The last has t = 499995, which
  // is 5 days, 18 hours, 53 minutes and 15 seconds, so its stamp is 20261115T185315Z and the month
  // does not overflow.
  for (int i = 0; i < 100000; ++i) {
    const int t = i * 5;
    // Four characters of "inc ", sixteen of stamp and the closing NUL make exactly 21.
    char line[21];
    std::snprintf(line, sizeof line, "inc 202611%02dT%02d%02d%02dZ", 10 + t / 86400,
                  t % 86400 / 3600, t % 3600 / 60, t % 60);
    hundred_thousand += line + "\n"s;
    // Ids count down to the newest timer: the first line gets @100000 and the last @1.
    hundred_thousand_listed += "@" + std::to_string(100000 - i) + ": " + line + "\n";
  }

  // Random bytes without the letter i, so that no line of them is a timer line
  // and none can stop the loading of the file.
  std::string garbage(1 << 16, '\0');
  // The seed is fixed, and the standard defines the sequence of mt19937, so each run tests the
  // same bytes.
  std::mt19937 rng(20261222);
  for (char& c : garbage) {
    c = static_cast<char>(rng() & 0xFF);
    if (c == 'i') c = 'j';
  }

  // One row of the table: make fills the emptied directory, and listing is the full standard
  // output expected from ls. Failures to read a file belong in listing too, ahead of the timers,
  // as the error stream must stay empty.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string listing;
  } cases[] = {
      {"invalid UTF-8",
       [&] {
         // The bad stamp of 4 December ends the loading of this file, so the sound line of 5
         // December is missing from the listing as well. The literal is broken after \xa0 because
         // a hex escape would otherwise swallow the digits that follow.
         Put(dec,
             "inc 20261201T090000Z # \xff\xfe caf\xc3\n"
             "\xff inc 20261202T090000Z\n"  // the first word is not inc
             "inc\xc2\xa0"
             "20261203T090000Z # \xe2\x80\n"       // U+00A0 parts the words
             "inc 20261204T090000Z\xed\xa0\x80\n"  // a stamp with bytes after it
             "inc 20261205T090000Z\n");
       },
       "@2: inc 20261201T090000Z # \xff\xfe caf\xc3\n"
       "@1: inc 20261203T090000Z # \xe2\x80\n"},
      {"NUL bytes",
       [&] {
         // In a tag, a line of its own, and after a stamp.
         Put(dec,
             "inc 20261201T090000Z # a\0b\n\0\ninc 20261202T090000Z\n"
             "inc 20261203T090000Z\0\ninc 20261204T090000Z\n"s);
       },
       "@2: inc 20261201T090000Z # a\0b\n@1: inc 20261202T090000Z\n"s},
      {"CRLF line ends",
       [&] {
         // The carriage return must not become part of the last tag or of the stamp, and a line
         // holding nothing else counts as blank.
         Put(dec,
             "inc 20261201T090000Z - 20261201T100000Z # a\r\n\r\n"
             "inc 20261202T090000Z # \"b-c\"\r\n");
       },
       "@2: inc 20261201T090000Z - 20261201T100000Z # a\n@1: inc 20261202T090000Z # \"b-c\"\n"},
      {"10 MB lines",
       [&] {
         // The long note line is passed over because its first word is not inc, and the timer
         // after it must still be found.
         Put(dec, "inc 20261201T090000Z # " + big_tag + "\nnote " + big_tag +
                      "\ninc 20261202T090000Z\n");
       },
       "@2: inc 20261201T090000Z # " + big_tag + "\n@1: inc 20261202T090000Z\n"},
      {"100,000 blank lines",
       [&] {
         // The first repeat sits on the timer's own line, so this also covers white space after a
         // stamp; the other 99,999 form blank lines.
         Put("2026-11.data",
             Repeat("\n", 100000) + "inc 20261101T090000Z" + Repeat(" \t\r\n", 100000));
         Put(dec, "inc 20261201T090000Z\n" + Repeat("\n", 100000) + "inc 20261202T090000Z\n");
       },
       "@3: inc 20261101T090000Z\n@2: inc 20261201T090000Z\n@1: inc 20261202T090000Z\n"},
      {"a month file over the size limit",
       [&] {
         // This file shows that a refused month costs just its own timers: the one in November is
         // still listed, as @1.
         Put("2026-11.data", "inc 20261101T090000Z\n");
         // Sparse: 1 TiB that takes no room on the disk.
         Put(dec, "inc 20261201T090000Z\n");
         // The constant is widened before the shift, since shifting a 32-bit int by 40 is
         // undefined.
         ASSERT_EQ(::truncate((data + dec).c_str(), int64_t{1} << 40), 0);
       },
       "read " + DataPath(dec) + ": file too large\n@1: inc 20261101T090000Z\n"},
      {"100,000 timers, then 300 small files",
       [&] {
         Put("2026-11.data", hundred_thousand);
         // These files hold no timer line, so they must change neither the listing nor the ids.
         for (int i = 0; i < 300; ++i) Put("note" + std::to_string(1000 + i), "a note\n");
       },
       hundred_thousand_listed},
      {"new content a killed rewrite left behind",
       [&] {
         Put(dec, "inc 20261201T090000Z\n");
         // The second timer here must not be listed, and the comparison of snapshots also requires
         // ls to leave this file where it is.
         Put(".2026-12.data.torvex-tmp", "inc 20261201T090000Z\ninc 20261202T090000Z\n");
       },
       "@1: inc 20261201T090000Z\n"},
      {"binary garbage",
       [&] {
         Put("2026-11.data", "inc 20261101T090000Z\n");
         // The newline after the garbage puts inc at the start of a line, whatever byte the
         // garbage ends with.
         Put(dec, garbage + "\ninc 20261202T090000Z\n");
         Put("zz.bin", garbage);
       },
       "@2: inc 20261101T090000Z\n@1: inc 20261202T090000Z\n"},
      {"named pipe",
       [&] {
         // An ordinary blocking open of a pipe without a writer would hang the test, so the
         // expected refusal also shows that ls gets past it.
         ASSERT_EQ(::mkfifo((data + "2026-11.data").c_str(), 0644), 0);
         Put(dec, "inc 20261202T090000Z\n");
       },
       "read " + DataPath("2026-11.data") + ": not a regular file\n@1: inc 20261202T090000Z\n"},
      {"symbolic-link loop",
       [&] {
         // One link names itself and two name each other. Their failures are listed in name order,
         // a, b, loop, and before the timer, although 2026-12.data sorts ahead of them.
         Link("loop", "loop");
         Link("b", "a");
         Link("a", "b");
         Put(dec, "inc 20261202T090000Z\n");
       },
       "open " + DataPath("a") + ": too many levels of symbolic links\nopen " + DataPath("b") +
           ": too many levels of symbolic links\nopen " + DataPath("loop") +
           ": too many levels of symbolic links\n@1: inc 20261202T090000Z\n"},
      {"link to a device",
       [&] {
         // Reading /dev/zero would not come to an end, while /dev/null would look like an empty
         // file; both must be reported instead.
         Link("/dev/zero", "zero");
         Link("/dev/null", "null");
         Put(dec, "inc 20261202T090000Z\n");
       },
       "read " + DataPath("null") + ": not a regular file\nread " + DataPath("zero") +
           ": not a regular file\n@1: inc 20261202T090000Z\n"},
      {"dangling link",
       [&] {
         Link(tmp.path() + "/nowhere", "gone");
         Put(dec, "inc 20261202T090000Z\n");
       },
       "open " + DataPath("gone") + ": no such file or directory\n@1: inc 20261202T090000Z\n"},
      {"years 0000 and 9999",
       [&] {
         // The last stamp must lose its fraction by cutting: rounding .999999999 up would lead
         // into the year 10000, which four digits cannot hold.
         Put(dec,
             "inc 00000101T000000Z - 99991231T235959Z # edge\n"
             "inc 00010101T000000Z\n"  // the unset instant: no timer
             "inc 99991231T235959.999999999Z\n");
       },
       "@2: inc 00000101T000000Z - 99991231T235959Z # edge\n@1: inc 99991231T235959Z\n"},
      {"29 February",
       [&] {
         // 1900 and 2100 are divisible by 100 but not by 400, so they have no 29 February. That
         // line ends the loading of its file, which is why 1 March is missing for both years,
         // while the next file is read as usual. The file names show that a name need not be a
         // month to be read.
         Put("a-1900", "inc 19000228T120000Z\ninc 19000229T120000Z\ninc 19000301T120000Z\n");
         Put("b-2000", "inc 20000229T120000Z\ninc 20000301T120000Z\n");
         Put("c-2100", "inc 21000228T120000Z\ninc 21000229T120000Z\ninc 21000301T120000Z\n");
       },
       "@4: inc 19000228T120000Z\n@3: inc 20000229T120000Z\n@2: inc 20000301T120000Z\n"
       "@1: inc 21000228T120000Z\n"},
      {"10,000 tags", [&] { Put(dec, many_tags + " t0 t9999\n"); },  // the repeats are dropped
       "@1: " + many_tags + "\n"},
      {"a 10 MB line of tags", [&] { Put(dec, tag_line + " t1 t7\n"); }, "@1: " + tag_line + "\n"},
      {"every Unicode white space",
       [&] {
         // This run includes the newline, so it is placed around the timer lines rather than
         // within one. Whatever follows the newline in it stands before the first inc, which must
         // still be recognized.
         std::string all;
         for (const std::string& w : kUnicodeWhiteSpace) all += w;
         Put(dec, all + ws_tags + "\n" +
                      // Written as the tool writes a tag of them; read back as
                      // the empty tag.
                      "inc 20261202T090000Z # \"" + all_but_lf + "\"\n" +
                      // Not white space: zero width space, BOM, Mongolian vowel
                      // separator.
                      "inc 20261203T090000Z # a\xe2\x80\x8b"
                      "b \xef\xbb\xbf \xe1\xa0\x8e\n" +
                      all);
       },
       "@3: " + ws_listed +
           "\n@2: inc 20261202T090000Z # \n"
           "@1: inc 20261203T090000Z # a\xe2\x80\x8b"
           "b \xef\xbb\xbf \xe1\xa0\x8e\n"},
  };

  int tried = 0;
  for (const Case& c : cases) {
    Clear();
    c.make();
    // Taken after make and before the command, so that any difference found later is the work of
    // ls.
    const auto before = Contents();
    out.clear();
    err.clear();
    // The status is 0 even in the cases where some file cannot be read.
    EXPECT_EQ(cli::Run({"ls"}, cli::Env{&fs, &clock, &out, &err, dir.c_str()}), 0) << c.name;
    EXPECT_EQ(err.text(), "") << c.name;
    // Compared whole, not printed: some listings are 10 MB.
    EXPECT_TRUE(out.text() == c.listing) << c.name << ": listing of " << out.text().size()
                                         << " bytes, expected " << c.listing.size() << "\n"
                                         << out.text().substr(0, 2000);
    // Compared as a bool, because EXPECT_EQ would print both maps, contents included, on a
    // failure.
    EXPECT_TRUE(Contents() == before) << c.name << ": ls changed the data directory";
    ++tried;
  }
  std::cout << "[ hostile  ] " << tried << " inputs tried\n";
  // Puts the count into the XML or JSON report of the test run, beside the line printed for a
  // reader.
  RecordProperty("inputs", tried);
}

// Writing commands on data directories the store does not expect: each ends
// with 0 or with the failure exit and its text, never with an abort, and
// leaves the files as the case says.
TEST_F(HostileTest, WritesOnHostileDataDirectories) {
  const std::string dec = "2026-12.data";
  const std::string nov = "2026-11.data";
  // A timer without an end, kept in the month before the one start writes to. A start that cannot
  // write its own file must fail before it stops this timer, or the running time would be lost.
  const std::string running = "inc 20261130T090000Z\n";
  const std::string outside = tmp.path() + "/outside";
  const std::string backups = tmp.path() + "/data-backups";
  // The arguments of one command: tag timer 1 with t0 to t99999.
  std::vector<std::string> many = {"tag", "1"};
  std::string many_line = "inc 20261201T090000Z #";
  for (int i = 0; i < 100000; ++i) {
    many.push_back("t" + std::to_string(i));
    many_line += " t" + std::to_string(i);
  }
  std::vector<std::string> many_off = many;
  many_off[0] = "untag";

  // Here wrong runs after the command and returns an empty string if the files are as they should
  // be, otherwise what is amiss, so that a failed comparison prints the reason.
  struct Case {
    std::string name;
    std::function<void()> make;
    std::vector<std::string> args;
    int status;
    std::string out, err;
    // What is wrong with the files afterwards, or nothing.
    std::function<std::string()> wrong;
  } cases[] = {
      {"the month file over the size limit",
       [&] {
         Put(nov, running);
         Put(dec, "inc 20261201T090000Z\n");
         ASSERT_EQ(::truncate((data + dec).c_str(), int64_t{1} << 40), 0);
       },
       {"start"},
       2,
       "read " + DataPath(dec) + ": file too large\n",
       "panic: read " + DataPath(dec) + ": file too large\n",
       [&] { return Get(nov) == running ? "" : "the running timer was stopped"; }},
      {"the month file a link to /dev/null",
       [&] {
         // Writes to /dev/null succeed and vanish, so a start that went ahead would report success
         // and lose the timer.
         Put(nov, running);
         Link("/dev/null", dec);
       },
       {"start"},
       2,
       "read " + DataPath(dec) + ": not a regular file\n",
       "panic: append " + DataPath(dec) + ": not a regular file\n",
       [&] { return Get(nov) == running ? "" : "the running timer was stopped"; }},
      {"the month file a named pipe",
       [&] {
         Put(nov, running);
         // Opening a pipe for writing blocks until there is a reader, so start has to refuse it
         // rather than wait.
         ASSERT_EQ(::mkfifo((data + dec).c_str(), 0644), 0);
       },
       {"start"},
       2,
       "read " + DataPath(dec) + ": not a regular file\n",
       "panic: append " + DataPath(dec) + ": not a regular file\n",
       [&] { return Get(nov) == running ? "" : "the running timer was stopped"; }},
      {"the month file a directory",
       [&] {
         Put(nov, running);
         // Reading and appending report this differently: "is a directory" on the output, "not a
         // regular file" in the panic.
         MakeDir(data + dec);
       },
       {"start"},
       2,
       "read " + DataPath(dec) + ": is a directory\n",
       "panic: append " + DataPath(dec) + ": not a regular file\n",
       [&] { return Get(nov) == running ? "" : "the running timer was stopped"; }},
      {"100,000 tags at once", [&] { Put(dec, "inc 20261201T090000Z\n"); }, many, 0, "", "",
       [&] { return Get(dec) == many_line + "\n" ? "" : "not every tag was added once"; }},
      {"100,000 tags taken off at once", [&] { Put(dec, many_line + " keep\n"); }, many_off, 0, "",
       "",
       [&] {
         // The tag keep was not named in the command and has to survive it.
         return Get(dec) == "inc 20261201T090000Z # keep\n" ? "" : "not every tag was taken off";
       }},
      {"a data file of mode 0600 in a data/ of mode 0750",
       [&] {
         // Both modes are narrower than usual, and the backup must not open to others what the
         // data directory keeps from them: 0750 is expected for its directory and 0600 for the
         // copy.
         WriteFile(data + dec, "inc 20261201T090000Z\n", 0600);
         ASSERT_EQ(::chmod(data.c_str(), 0750), 0);
       },
       {"tag", "1", "x"},
       0,
       "",
       "",
       [&] {
         std::string w;
         if (FileMode(data + dec) != 0600) w += "the data file lost its mode; ";
         if (FileMode(backups) != 0750) w += "the backup directory is wider than data/; ";
         if (FileMode(backups + "/" + dec) != 0600) w += "the backup is wider than its file; ";
         if (Get(dec) != "inc 20261201T090000Z # x\n") w += "not tagged";
         return w;
       }},
      {"the month file a link to a file outside data/",
       [&] {
         MakeDir(outside);
         WriteFile(outside + "/real", "inc 20261201T090000Z\n");
         Link(outside + "/real", dec);
       },
       {"tag", "1", "x"},
       0,
       "",
       "",
       [&] {
         struct stat st;
         std::string w;
         // The rewrite has to go through the link: had it replaced the name in data/, a regular
         // file would be here and the real file would be unchanged.
         if (::lstat((data + dec).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) w += "not a link; ";
         if (ReadFileOrDie(outside + "/real") != "inc 20261201T090000Z # x\n") w += "not tagged; ";
         if (ListFiles(outside) != std::vector<std::string>{"real"}) w += "new content left";
         return w;
       }},
      // The rename gives the data file a new inode: a second name of the
      // old one keeps the old content.
      {"a hard link to the month file",
       [&] {
         MakeDir(outside);
         Put(dec, "inc 20261201T090000Z\n");
         ASSERT_EQ(::link((data + dec).c_str(), (outside + "/second").c_str()), 0);
       },
       {"tag", "1", "x"},
       0,
       "",
       "",
       [&] {
         std::string w;
         if (Get(dec) != "inc 20261201T090000Z # x\n") w += "not tagged; ";
         // Changed content under the second name would mean the file was written in place instead
         // of being replaced.
         if (ReadFileOrDie(outside + "/second") != "inc 20261201T090000Z\n") w += "link kept";
         return w;
       }},
      {"new content a killed rewrite left behind",
       [&] {
         Put(dec, "inc 20261201T090000Z\n");
         Put(".2026-12.data.torvex-tmp", "inc 20261201T090000Z\ninc 20261202T090000Z\n");
       },
       {"stop"},
       0,
       "",
       "",
       [&] {
         std::string w;
         // Unlike ls, a writing command clears the leftover away, and the additional timer in it
         // must not reach the month file.
         if (ListFiles(data) != std::vector<std::string>{dec}) w += "the leftover is still there; ";
         if (Get(dec) != "inc 20261201T090000Z - 20261222T100000Z\n") w += "not stopped";
         return w;
       }},
  };

  int tried = 0;
  for (const Case& c : cases) {
    ::chmod(data.c_str(), 0755);
    for (const std::string& name : ListFiles(data)) {
      const std::string path = data + name;
      // unlink fails on the directory one of the cases makes in place of the month file, and rmdir
      // then removes it, provided it is empty.
      if (::unlink(path.c_str()) != 0) {
        ASSERT_EQ(::rmdir(path.c_str()), 0) << name;
      }
    }
    // A backup directory kept from an earlier case would bring its old mode into the check for
    // 0750, so both directories are removed between cases.
    for (const std::string& d : {backups, outside}) {
      if (::access(d.c_str(), F_OK) != 0) continue;
      for (const std::string& name : ListFiles(d)) ASSERT_EQ(::unlink((d + "/" + name).c_str()), 0);
      ASSERT_EQ(::rmdir(d.c_str()), 0);
    }
    c.make();
    out.clear();
    err.clear();
    EXPECT_EQ(cli::Run(c.args, cli::Env{&fs, &clock, &out, &err, dir.c_str()}), c.status) << c.name;
    EXPECT_EQ(out.text(), c.out) << c.name;
    EXPECT_EQ(err.text(), c.err) << c.name;
    // Checked even if the status or the texts were wrong, as those expectations do not end the
    // test.
    EXPECT_EQ(c.wrong(), "") << c.name;
    ++tried;
  }
  ::chmod(data.c_str(), 0755);
  std::cout << "[ hostile  ] " << tried << " writes tried\n";
  RecordProperty("writes", tried);
}

}  // namespace
}  // namespace torvex::testing
