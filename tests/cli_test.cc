// The tool in-process: arguments, dispatch, the listing and the failure exit.
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

#include "store_fixture.h"

namespace torvex::testing {
namespace {

class CliTest : public StoreTest {
 protected:
  int Run(std::vector<std::string> args) {
    out.clear();
    err.clear();
    return cli::Run(args, cli::Env{&fs, &clock, &out, &err, dir.c_str()});
  }
  StringOutput err;
};

TEST_F(CliTest, NoArgumentsPrintsUsageAndReadsNothing) {
  fs.Reset();
  EXPECT_EQ(Run({}), 2);
  EXPECT_NE(err.text().find("usage: torvex-cui"), std::string::npos);
  EXPECT_NE(err.text().find("TORVEX_DIR"), std::string::npos);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(fs.call_count(), 0);
}

TEST_F(CliTest, TimerNumberConversion) {
  struct Case {
    std::string arg;
    int64_t value;
    const char* error;  // null when valid
  } cases[] = {
      {"1", 1, nullptr},
      {"+007", 7, nullptr},
      {"-5", -5, nullptr},
      {"-0", 0, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0,
       "timer number: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0,
       "timer number: parsing \"-9223372036854775809\": value out of range"},
      {"18446744073709551615", 0,
       "timer number: parsing \"18446744073709551615\": value out of range"},
      {"18446744073709551616", 0,
       "timer number: parsing \"18446744073709551616\": value out of range"},
      {"18446744073709551616x", 0,
       "timer number: parsing \"18446744073709551616x\": value out of range"},
      {"-99999999999999999999999 ", 0,
       "timer number: parsing \"-99999999999999999999999 \": value out of range"},
      {"18446744073709551615x", 0,
       "timer number: parsing \"18446744073709551615x\": invalid syntax"},
      {"", 0, "timer number: parsing \"\": invalid syntax"},
      {"+", 0, "timer number: parsing \"+\": invalid syntax"},
      {"-", 0, "timer number: parsing \"-\": invalid syntax"},
      {"+-1", 0, "timer number: parsing \"+-1\": invalid syntax"},
      {" 1", 0, "timer number: parsing \" 1\": invalid syntax"},
      {"1 ", 0, "timer number: parsing \"1 \": invalid syntax"},
      {"12a", 0, "timer number: parsing \"12a\": invalid syntax"},
      {"0x10", 0, "timer number: parsing \"0x10\": invalid syntax"},
      {"1_000", 0, "timer number: parsing \"1_000\": invalid syntax"},
      // ARABIC-INDIC DIGIT THREE
      {"\xd9\xa3", 0, "timer number: parsing \"\xd9\xa3\": invalid syntax"},
      // The argument is quoted with escapes inside the message.
      {"1\"2", 0, "timer number: parsing \"1\\\"2\": invalid syntax"},
      {"1\\", 0, "timer number: parsing \"1\\\\\": invalid syntax"},
      {"1\t\n", 0, "timer number: parsing \"1\\t\\n\": invalid syntax"},
      {std::string("1\0\x1b", 3), 0, "timer number: parsing \"1\\x00\\x1b\": invalid syntax"},
      {"\xff", 0, "timer number: parsing \"\\xff\": invalid syntax"},
  };
  for (const Case& c : cases) {
    auto r = cli::ParseTimerNumber(c.arg);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.arg << ": " << r.status().text();
      EXPECT_EQ(*r, c.value) << c.arg;
    } else {
      ASSERT_FALSE(r.ok()) << c.arg;
      EXPECT_EQ(r.status().text(), c.error);
    }
  }
}

TEST_F(CliTest, ArgumentsAreQuotedWithEscapes) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r\a\b\f\v", "\"\\t\\n\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},                  // not UTF-8
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // printable UTF-8 stays
      {"\xc2\x85\xe2\x80\xa8", "\"\\u0085\\u2028\""},
      // Format characters, which do not show, wherever they stand in Unicode:
      // U+00AD, U+0600, U+061C, U+180E, U+200B, U+2066, U+FEFF, U+110BD,
      // U+1343F, U+1D173, U+E0001, U+E007F.
      {"\xc2\xad\xd8\x80\xd8\x9c\xe1\xa0\x8e\xe2\x80\x8b\xe2\x81\xa6\xef\xbb\xbf",
       "\"\\u00ad\\u0600\\u061c\\u180e\\u200b\\u2066\\ufeff\""},
      {"\xf0\x91\x82\xbd\xf0\x93\x90\xbf\xf0\x9d\x85\xb3\xf3\xa0\x80\x81\xf3\xa0\x81\xbf",
       "\"\\U000110bd\\U0001343f\\U0001d173\\U000e0001\\U000e007f\""},
      // Their printable neighbours stay: U+0606, U+061B, U+180D, U+1D172, U+E0100.
      {"\xd8\x86\xd8\x9b\xe1\xa0\x8d\xf0\x9d\x85\xb2\xf3\xa0\x84\x80",
       "\"\xd8\x86\xd8\x9b\xe1\xa0\x8d\xf0\x9d\x85\xb2\xf3\xa0\x84\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::QuoteArg(c.arg), c.quoted) << c.arg;
}

TEST_F(CliTest, BadNumberFailsBeforeTheDataDirectoryIsRead) {
  for (const char* word : {"ls", "start", "tag", "nonsense", ""}) {
    fs.Reset();
    EXPECT_EQ(Run({word, "x1"}), 2) << word;
    EXPECT_EQ(err.text(), "panic: timer number: parsing \"x1\": invalid syntax\n") << word;
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(fs.call_count(), 0) << word << "\n" << fs.CallLog();
  }
}

TEST_F(CliTest, LsListsOldestFirstAfterTheReadFailures) {
  Put("2026-11.data", "inc 20261101T090000Z - 20261101T100000Z # a\n");
  Put("2026-12.data", "inc 20261201T090000Z - 20261201T100000Z\ninc 20261202T090000Z # \"b-c\"\n");
  MakeDir(data + "2026-10.data");
  EXPECT_EQ(Run({"ls", "+42", "ignored"}), 0);
  EXPECT_EQ(out.text(), "read " + DataPath("2026-10.data") +
                            ": is a directory\n"
                            "@3: inc 20261101T090000Z - 20261101T100000Z # a\n"
                            "@2: inc 20261201T090000Z - 20261201T100000Z\n"
                            "@1: inc 20261202T090000Z # \"b-c\"\n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(CliTest, WordsOutsideTheTableOpenTheStoreAndDoNothing) {
  Put("2026-12.data", "inc 20261201T090000Z\n");
  for (const char* word : {"", "LS", "Start", "list", "ls "}) {
    EXPECT_EQ(Run({word, "3"}), 0) << word;
    EXPECT_EQ(out.text(), "") << word;
    EXPECT_EQ(err.text(), "") << word;
  }
  EXPECT_EQ(Get("2026-12.data"), "inc 20261201T090000Z\n");
}

TEST_F(CliTest, DataDirectoryComesFromTheSettingOrTheDefault) {
  struct Case {
    const char* setting;
    std::string listed;
  } cases[] = {
      {nullptr, "/home/pandoril/.torvex//data/"},
      {"", "/home/pandoril/.torvex//data/"},
      {"/srv/t", "/srv/t/data/"},
      {"rel/", "rel//data/"},
  };
  for (const Case& c : cases) {
    fs.Reset();
    StringOutput e;
    EXPECT_EQ(cli::Run({"ls"}, cli::Env{&fs, &clock, &out, &e, c.setting}), 0);
    bool listed = false;
    for (const auto& call : fs.calls()) listed |= call.op == "list" && call.path == c.listed;
    EXPECT_TRUE(listed) << (c.setting ? c.setting : "(unset)") << "\n" << fs.CallLog();
  }
}

TEST_F(CliTest, StartAndStopRecordTimers) {
  EXPECT_EQ(Run({"stop"}), 0);
  EXPECT_EQ(Run({"start", "5", "tags", "ignored"}), 0);
  clock.Set(At("20261222T110000Z"));
  EXPECT_EQ(Run({"start"}), 0);
  EXPECT_EQ(Get("2026-12.data"), "inc 20261222T100000Z - 20261222T110000Z\ninc 20261222T110000Z\n");
  clock.Set(At("20261222T120000Z"));
  EXPECT_EQ(Run({"stop"}), 0);
  EXPECT_EQ(Run({"stop"}), 0);
  EXPECT_EQ(Run({"ls"}), 0);
  EXPECT_EQ(out.text(),
            "@2: inc 20261222T100000Z - 20261222T110000Z\n"
            "@1: inc 20261222T110000Z - 20261222T120000Z\n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(CliTest, FailuresOfStartAndStopMakeTheFailureExit) {
  Put("2026-12.data", "inc 20261222T080000Z\n");
  for (const char* word : {"start", "stop"}) {
    fs.Reset();
    fs.FailOp("mkdir", "data-backups", EACCES);
    EXPECT_EQ(Run({word}), 2) << word;
    EXPECT_EQ(err.text(), "panic: mkdir " + dir + "/data-backups: permission denied\n") << word;
    EXPECT_EQ(Get("2026-12.data"), "inc 20261222T080000Z\n") << word;
  }
}

TEST_F(CliTest, TagAndUntag) {
  Put("2026-12.data", "inc 20261201T090000Z - 20261201T100000Z\ninc 20261222T080000Z # a\n");
  EXPECT_EQ(Run({"tag", "2", "x y", "", "x y"}), 0);
  EXPECT_EQ(Run({"untag", "1", "a", "nope"}), 0);
  EXPECT_EQ(Run({"tag", "1"}), 0);
  EXPECT_EQ(Get("2026-12.data"),
            "inc 20261201T090000Z - 20261201T100000Z # \"x y\" \ninc 20261222T080000Z\n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(CliTest, TagWithANumberOutsideTheTimersFails) {
  const std::string content = "inc 20261201T090000Z - 20261201T100000Z\ninc 20261222T080000Z\n";
  Put("2026-12.data", content);
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"tag", "9", "a"}, {"tag", "0", "a"}, {"untag", "-1", "a"}, {"tag"}, {"untag"}}) {
    EXPECT_EQ(Run(args), 2) << args[0];
    EXPECT_EQ(err.text(), "panic: Invalid Timer Id\n");
    EXPECT_EQ(out.text(), "");
  }
  EXPECT_EQ(Get("2026-12.data"), content);
  EXPECT_EQ(TryReadFile(tmp.path() + "/data-backups/2026-12.data"), std::nullopt);
}

TEST_F(CliTest, TagMeetingAnUnreadableFilePrintsItAndFails) {
  Put("2026-12.data", "inc 20261222T080000Z\n");
  MakeDir(data + "zz");
  const std::string text = "read " + DataPath("zz") + ": is a directory";
  EXPECT_EQ(Run({"tag", "1", "a"}), 2);
  // Once while the store is opened, once while the rewrite looks for the line.
  EXPECT_EQ(out.text(), text + "\n" + text + "\n");
  EXPECT_EQ(err.text(), "panic: " + text + "\n");
  EXPECT_EQ(Get("2026-12.data"), "inc 20261222T080000Z\n");

  // With two, the rewrite walks from the last name back and stops at the
  // first failure it meets: zz, although yy failed first while opening.
  MakeDir(data + "yy");
  const std::string yy = "read " + DataPath("yy") + ": is a directory";
  out.clear();
  err.clear();
  EXPECT_EQ(Run({"tag", "1", "a"}), 2);
  EXPECT_EQ(out.text(), yy + "\n" + text + "\n" + text + "\n");
  EXPECT_EQ(err.text(), "panic: " + text + "\n");
  EXPECT_EQ(Get("2026-12.data"), "inc 20261222T080000Z\n");
}

// The lock is taken on the data directory itself, which is there before
// data/ can be created in it: also a command that finds no data/ holds it.
TEST_F(CliTest, EveryCommandHoldsTheDataDirectoryLockThroughout) {
  struct Case {
    const char* word;
    LockMode mode;
  } cases[] = {
      {"ls", LockMode::kShared},       {"start", LockMode::kExclusive},
      {"stop", LockMode::kExclusive},  {"tag", LockMode::kExclusive},
      {"untag", LockMode::kExclusive}, {"other", LockMode::kShared},
  };
  ASSERT_EQ(::rmdir(data.c_str()), 0);
  for (bool with_data : {false, true}) {
    if (with_data) MakeDir(data);
    for (const Case& c : cases) {
      fs.Reset();
      Run({c.word, "1"});
      ASSERT_GE(fs.call_count(), 2) << c.word;
      EXPECT_EQ(fs.calls().front().op, "lock") << c.word;
      EXPECT_EQ(fs.calls().front().path, dir) << c.word;
      EXPECT_EQ(fs.calls().front().lock_mode, c.mode) << c.word << " with data/: " << with_data;
      EXPECT_EQ(fs.calls().back().op, "unlock") << c.word << "\n" << fs.CallLog();
      int locks = 0;
      for (const auto& call : fs.calls()) locks += call.op == "lock" ? 1 : 0;
      EXPECT_EQ(locks, 1) << c.word << "\n" << fs.CallLog();
    }
  }
}

TEST_F(CliTest, AWriterThatCannotLockDoesNotRun) {
  Put("2026-12.data", "inc 20261222T080000Z\n");
  fs.FailOp("lock", "", ENOLCK, 0);
  EXPECT_EQ(Run({"stop"}), 2);
  EXPECT_EQ(err.text(), "panic: lock " + tmp.path() + "/: no locks available\n");
  EXPECT_EQ(Get("2026-12.data"), "inc 20261222T080000Z\n");
  // A reader lists all the same; a missing data directory needs no lock.
  EXPECT_EQ(Run({"ls"}), 0);
  EXPECT_EQ(out.text(), "@1: inc 20261222T080000Z\n");
}

// A writer that finds no data directory holds no lock: one that another
// program makes (with data/ and a running timer) while the command runs is
// not touched by it; the command ends as it would have without it.
TEST_F(CliTest, AWriterThatFoundNoDataDirectoryLeavesOneMadeMeanwhile) {
  class MadeAfterTheLock final : public FileSystemWrapper {
   public:
    explicit MadeAfterTheLock(FileSystem& fs) : FileSystemWrapper(fs) {}
    Result<File> LockDir(const std::string& path, LockMode mode) override {
      auto locked = target().LockDir(path, mode);
      testing::MakeDir(path);
      testing::MakeDir(path + "data");
      WriteFile(path + "data/2026-12.data", "inc 20261222T080000Z\n");
      return locked;
    }
  } racing(fs);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;  // after "panic: "; null for none
  } cases[] = {
      {{"start"}, 2, "open DIR/data/2026-12.data: no such file or directory"},
      {{"stop"}, 0, nullptr},
      {{"tag", "1", "x"}, 2, "Invalid Timer Id"},
  };
  for (const Case& c : cases) {
    const std::string later = tmp.path() + "/" + c.args[0] + "/";
    std::string want = c.err == nullptr ? "" : "panic: " + std::string(c.err) + "\n";
    if (const size_t at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, later);
    out.clear();
    err.clear();
    EXPECT_EQ(cli::Run(c.args, cli::Env{&racing, &clock, &out, &err, later.c_str()}), c.status)
        << c.args[0];
    EXPECT_EQ(err.text(), want) << c.args[0];
    EXPECT_EQ(out.text(), "") << c.args[0];
    EXPECT_EQ(ReadFileOrDie(later + "data/2026-12.data"), "inc 20261222T080000Z\n") << c.args[0];
    struct stat st;
    EXPECT_NE(::stat((later + "data-backups").c_str(), &st), 0) << c.args[0];
  }
}

// Memory that runs out (or anything else thrown) ends in the failure exit,
// with the lock let go, never in an abort.
TEST_F(CliTest, NoExceptionLeavesTheTool) {
  Put("2026-12.data", "inc 20261222T080000Z\n");
  class Throwing final : public FileSystemWrapper {
   public:
    explicit Throwing(FileSystem& fs) : FileSystemWrapper(fs) {}
    Status ReadFile(const std::string&, std::string&) override { throw std::bad_alloc(); }
  } throwing(fs);
  for (const char* word : {"ls", "start", "tag"}) {
    fs.Reset();
    out.clear();
    err.clear();
    EXPECT_EQ(cli::Run({word, "1", "x"}, cli::Env{&throwing, &clock, &out, &err, dir.c_str()}), 2)
        << word;
    EXPECT_EQ(err.text(), "panic: out of memory\n") << word;
    EXPECT_EQ(fs.calls().back().op, "unlock") << word << "\n" << fs.CallLog();
  }
  EXPECT_EQ(Get("2026-12.data"), "inc 20261222T080000Z\n");
}

// A line that holds a line break before its end (a file with CR line ends
// reads as one line) is read as before but never rewritten: the rewrite
// would keep one timer of what other programs show as many lines.
TEST_F(CliTest, ALineWithABreakInsideIsNeverRewritten) {
  const std::string d = dir + "/data/2026-12.data";
  struct Case {
    std::string content;
    const char* name;
  } cases[] = {
      {"inc 20261201T090000Z # a\rinc 20261202T090000Z # b\r", "CR"},
      {"inc 20261202T090000Z # a\vb", "VT"},
      {"inc 20261202T090000Z # a\fb", "FF"},
      {"inc 20261202T090000Z # a\xC2\x85"
       "b",
       "U+0085"},
      {"inc 20261202T090000Z # a\xE2\x80\xA8"
       "b",
       "U+2028"},
      {"inc 20261202T090000Z # a\xE2\x80\xA9"
       "b",
       "U+2029"},
  };
  for (const Case& c : cases) {
    Put("2026-12.data", c.content);
    EXPECT_EQ(Run({"ls"}), 0) << c.name;
    EXPECT_EQ(out.text().rfind("@1: inc 20261", 0), 0u) << c.name << ": " << out.text();
    for (std::vector<std::string> args :
         {std::vector<std::string>{"tag", "1", "x"}, std::vector<std::string>{"untag", "1", "a"},
          std::vector<std::string>{"stop"}, std::vector<std::string>{"start"}}) {
      EXPECT_EQ(Run(args), 2) << c.name << " " << args[0];
      EXPECT_EQ(err.text(), "panic: rewrite " + d + ": line 1 holds a line break (" + c.name +
                                ") before its end; it is not rewritten, so that no line after "
                                "the break is lost\n")
          << c.name << " " << args[0];
      EXPECT_EQ(Get("2026-12.data"), c.content) << c.name << " " << args[0];
    }
    EXPECT_EQ(TryReadFile(dir + "/data-backups/2026-12.data"), std::nullopt) << c.name;
  }
  // At its end, as in a file of CR LF line ends, a break is no reason to
  // refuse: the rewritten line ends in a line feed alone.
  Put("2026-12.data", "inc 20261201T090000Z # a\r\ninc 20261202T090000Z # b\r\n");
  EXPECT_EQ(Run({"tag", "1", "x"}), 0) << err.text();
  EXPECT_EQ(Get("2026-12.data"), "inc 20261201T090000Z # a\r\ninc 20261202T090000Z # b x\n");
}

// A running timer that starts after the instant it would be stopped at (a
// line written on a machine whose clock ran ahead) is not stopped.
TEST_F(CliTest, ATimerThatStartsInTheFutureIsNotStopped) {
  const std::string content = "inc 20261201T090000Z - 20261201T100000Z\ninc 20991201T090000Z # x\n";
  for (const char* word : {"stop", "start"}) {
    Put("2026-12.data", content);
    EXPECT_EQ(Run({word}), 2) << word;
    EXPECT_EQ(err.text(),
              "panic: Invalid Stop: timer 1 starts at 20991201T090000Z, after the stop at "
              "20261222T100000Z; nothing was changed\n")
        << word;
    EXPECT_EQ(Get("2026-12.data"), content) << word;
  }
  // Ended, it is left alone by a start as any ended timer.
  Put("2026-12.data", "inc 20991201T090000Z - 20991201T100000Z\n");
  EXPECT_EQ(Run({"start"}), 0) << err.text();
}

}  // namespace
}  // namespace torvex::testing
