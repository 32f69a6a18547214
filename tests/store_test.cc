// Opening a store: which files are read, in which order, and what a failure
// of one file or line does to the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "store_fixture.h"

namespace torvex::testing {
namespace {

using StoreLoadTest = StoreTest;

TEST_F(StoreLoadTest, MissingOrEmptyDataDirectoryGivesEmptyStoreQuietly) {
  EXPECT_TRUE(Open().GetAllTimers().empty());
  Torvex missing = Torvex::Create(tmp.path() + "/nowhere/", StoreEnv{&fs, &clock, &out});
  EXPECT_TRUE(missing.GetAllTimers().empty());
  EXPECT_TRUE(missing.files().empty());
  EXPECT_EQ(out.text(), "");
}

TEST_F(StoreLoadTest, FilesLoadInNameOrderAndTheLastLineIsTimerOne) {
  Put("2026-01.data", "inc 20260105T090000Z - 20260105T100000Z\n");
  Put("2025-12.data",
      "inc 20251201T090000Z - 20251201T100000Z # a\ninc 20251202T090000Z - 20251202T100000Z\n");
  Torvex store = Open();
  EXPECT_EQ(Listing(store),
            "@3: inc 20251201T090000Z - 20251201T100000Z # a\n"
            "@2: inc 20251202T090000Z - 20251202T100000Z\n"
            "@1: inc 20260105T090000Z - 20260105T100000Z\n");
  EXPECT_EQ(store.files(), (std::vector<std::string>{"2025-12.data", "2026-01.data"}));
}

TEST_F(StoreLoadTest, UndoDataIsNeitherListedNorRead) {
  Put("undo.data", "inc 20260105T090000Z\n");
  Put("2026-01.data", "inc 20260106T090000Z\n");
  Torvex store = Open();
  EXPECT_EQ(store.files(), std::vector<std::string>{"2026-01.data"});
  EXPECT_EQ(Listing(store), "@1: inc 20260106T090000Z\n");
  for (const auto& call : fs.calls())
    EXPECT_EQ(call.path.find("undo"), std::string::npos) << call.op;
}

TEST_F(StoreLoadTest, LinesThatAreNotTimersAreDroppedAndTheirNeighboursLoad) {
  Put("2026-01.data",
      "\n  \ninc 20260105T090000Z\n\nsome note\nINC 20260105T100000Z\ninc\ninc "
      "20260106T090000Z\n\n");
  Put("notes.txt", "a line of other text\ninc 20260201T090000Z # from-notes\n");
  EXPECT_EQ(Listing(Open()),
            "@3: inc 20260105T090000Z\n"
            "@2: inc 20260106T090000Z\n"
            "@1: inc 20260201T090000Z # \"from-notes\"\n");
}

TEST_F(StoreLoadTest, MalformedStampStopsItsFileButNotTheOthers) {
  Put("2026-01.data", "inc 20260105T090000Z\ninc 20260132T090000Z\ninc 20260107T090000Z\n");
  Put("2026-02.data", "inc 20260201T090000Z - 2026\ninc 20260202T090000Z\n");
  Put("2026-03.data", "inc 20260301T090000Z\n");
  // The end stamp of the first February line fails after its start was read:
  // that line is not kept either.
  EXPECT_EQ(Listing(Open()), "@2: inc 20260105T090000Z\n@1: inc 20260301T090000Z\n");
  EXPECT_EQ(out.text(), "");
}

TEST_F(StoreLoadTest, UnreadableEntryPrintsItsFailureAndTheOthersLoad) {
  Put("2026-01.data", "inc 20260105T090000Z\n");
  MakeDir(data + "old");
  Put("zzz.data", "inc 20260301T090000Z\n");
  Torvex store = Open();
  EXPECT_EQ(out.text(), "read " + DataPath("old") + ": is a directory\n");
  EXPECT_EQ(Listing(store), "@2: inc 20260105T090000Z\n@1: inc 20260301T090000Z\n");
  EXPECT_EQ(store.files().size(), 3u);
}

// Which failures of opening may hide timers from the numbering: a file that
// could not be read, or data/ itself; not a directory in data/ nor a line
// that stopped a file.
TEST_F(StoreLoadTest, MissedTimersIsTheFirstFailureThatMayHideTimers) {
  Put("2026-01.data", "inc 20260105T090000Z\ninc 2026\n");
  MakeDir(data + "2026-02.data");
  EXPECT_EQ(Open().MissedTimers(), nullptr);
  Put("2026-03.data", "inc 20260301T090000Z\n");
  Put("2026-04.data", "inc 20260401T090000Z\n");
  fs.FailOp("readfile", "2026-03.data", EACCES, 0);
  fs.FailOp("readfile", "2026-04.data", EIO, 0);
  fs.FailOp("open", "2026-03.data", EACCES, 0);
  fs.FailOp("open", "2026-04.data", EIO, 0);
  Torvex store = Open();
  ASSERT_NE(store.MissedTimers(), nullptr);
  EXPECT_EQ(store.MissedTimers()->file, "2026-03.data");
  EXPECT_EQ(store.MissedTimers()->kind, LoadFailureKind::kUnreadable);
  EXPECT_EQ(store.AddTagsToTimer(2, {"x"}).status.text(), store.MissedTimers()->status.text());
  fs.Reset();
  fs.FailOp("list", "data", EACCES, 0);
  Torvex unlisted = Open();
  ASSERT_NE(unlisted.MissedTimers(), nullptr);
  EXPECT_EQ(unlisted.MissedTimers()->kind, LoadFailureKind::kDataDirUnreadable);
}

TEST_F(StoreLoadTest, TagsAreCollectedOnceInFirstMetOrder) {
  Put("2026-01.data",
      "inc 20260105T090000Z - 20260105T100000Z # b a\ninc 20260106T090000Z # c b\n");
  Put("2026-02.data", "inc 20260201T090000Z # a d\n");
  Torvex store = Open();
  EXPECT_EQ(store.Tags(), (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_TRUE(store.HasTag("c"));
  EXPECT_FALSE(store.HasTag("e"));
  store.AddTag("e");
  store.AddTag("a");
  EXPECT_EQ(store.Tags().back(), "e");
  EXPECT_EQ(store.Tags().size(), 5u);
}

TEST_F(StoreLoadTest, TagsAreThoseOfThisStoreAlone) {
  // Tags met by an earlier store of the process, or in single lines read
  // meanwhile, are no tags of the next store.
  Put("2026-01.data", "inc 20260105T090000Z # only-first shared\n");
  Torvex first = Open();
  ASSERT_TRUE(CreateTimerFromString("inc 20260105T090000Z # only-line").status.ok());
  Put("2026-01.data", "inc 20260105T090000Z # shared second \"shared\" second\n");
  Torvex second = Open();
  EXPECT_EQ(first.Tags(), (std::vector<std::string>{"only-first", "shared"}));
  EXPECT_EQ(second.Tags(), (std::vector<std::string>{"shared", "second"}));
  EXPECT_FALSE(second.HasTag("only-first"));
  EXPECT_FALSE(second.HasTag("only-line"));
  EXPECT_TRUE(second.HasTag("second"));
  second.AddTag("only-first");
  EXPECT_TRUE(second.HasTag("only-first"));
  EXPECT_EQ(second.Tags().back(), "only-first");
  EXPECT_EQ(first.Tags().size(), 2u);
}

TEST_F(StoreLoadTest, CurrentMonthFileFollowsTheLocalClock) {
  struct Case {
    const char* stamp;
    int32_t offset;
    const char* file;
  } cases[] = {
      {"20261130T233000Z", 3600, "2026-12.data"},   // already December east of UTC
      {"20261201T003000Z", -7200, "2026-11.data"},  // still November west of UTC
      {"20261231T120000Z", 0, "2026-12.data"},
      {"00050101T000000Z", 0, "0005-01.data"},
  };
  for (const Case& c : cases) {
    clock.Set(At(c.stamp, c.offset));
    EXPECT_EQ(Open().CurrDataFile, c.file) << c.stamp << " " << c.offset;
  }
}

TEST_F(StoreLoadTest, ResetIdsNumbersByPositionOnly) {
  // Out-of-order stamps keep their file order; numbers follow positions.
  Put("2026-01.data", "inc 20260109T090000Z\ninc 20260101T090000Z\n");
  Torvex store = Open();
  std::vector<Timer>& timers = StoreTestAccess::timers(store);
  timers.push_back(timers.front());
  store.ResetIds();
  std::vector<int64_t> ids;
  for (const Timer& t : store.timers()) ids.push_back(t.Id);
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(StoreLoadTest, ReadDataFileTrimsTheWholeContentAndKeepsInnerLines) {
  struct Case {
    const char* content;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {""}},
      {" \n\t\n", {""}},
      {"a", {"a"}},
      {"\n\na\n\n", {"a"}},
      {"a\n\n b \nc\r\n", {"a", "", " b ", "c"}},
      {"a\r\nb\r\n", {"a\r", "b"}},
  };
  Torvex store = Open();
  for (const Case& c : cases) {
    Put("f", c.content);
    std::string buf;
    std::vector<std::string_view> lines;
    ASSERT_TRUE(StoreTestAccess::readDataFile(store, "f", buf, lines).ok());
    EXPECT_EQ(lines, c.lines) << "content: " << ::testing::PrintToString(std::string(c.content));
  }
}

// One large month file and many small files after it: the timers of the
// first do not tell how many the others hold.
TEST_F(StoreLoadTest, TheTimerListIsNeverReservedFarBeyondWhatTheBytesReadCanHold) {
  std::string big;
  for (int i = 0; i < 20000; ++i) {
    char line[22];
    const int t = i * 60;
    std::snprintf(line, sizeof line, "inc 202611%02dT%02d%02d00Z\n", 1 + t / 86400,
                  t % 86400 / 3600, t % 3600 / 60);
    big += line;
  }
  Put("2026-11.data", big);
  size_t bytes = big.size();
  for (int i = 0; i < 300; ++i) {
    Put("note" + std::to_string(1000 + i), "a note\n");
    bytes += 7;
  }
  Torvex store = Open();
  EXPECT_EQ(store.timers().size(), 20000u);
  // The shortest timer line takes 21 bytes with its line feed; the list
  // may be reserved for eight times the timers read, and its own growth
  // may double what it holds. Not for the 6 million timers that 301 files
  // like the first would hold.
  EXPECT_LE(store.timers().capacity(),
            std::max<size_t>(8 * store.timers().size(), (bytes + 301) / 21));
}

}  // namespace
}  // namespace torvex::testing
