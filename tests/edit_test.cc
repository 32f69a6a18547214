// Edits applied through the store's one write path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"
#include "torvex/edit.h"

namespace torvex {
namespace {

using testing::Listing;

constexpr const char* kNov = "2026-11.data";
constexpr const char* kDec = "2026-12.data";

// Keeps what it is told, and refuses the writes when told to.
class Recorder final : public EditObserver {
 public:
  Status BeforeWrite(const EditRecord& record) override {
    before.push_back(record);
    return refuse ? Status::Error("refused") : Status::Ok();
  }
  void AfterWrite(const EditRecord& record) override { after.push_back(record); }

  bool refuse = false;
  std::vector<EditRecord> before;
  std::vector<EditRecord> after;
};

LineEdit Change(LineEdit::Kind kind, size_t line, int64_t timer, std::string text = "") {
  LineEdit e;
  e.kind = kind;
  e.line = line;
  e.timer = timer;
  e.text = std::move(text);
  return e;
}

class EditTest : public testing::StoreTest {
 protected:
  // The store in memory says what a store opened now reads.
  void ExpectAsReread(const Torvex& store) {
    StringOutput ignored;
    EXPECT_EQ(Listing(store), Listing(Torvex::Create(dir, StoreEnv{&fs, &clock, &ignored})));
  }
  std::string Backup(const std::string& name) const {
    return testing::TryReadFile(BackupPath(name)).value_or("<none>");
  }
};

TEST_F(EditTest, LinesReplacedDeletedInsertedAndAppendedInOneRewrite) {
  Put(kDec,
      "\n  inc 20261201T090000Z # a\nnote\ninc 20261202T090000Z - 20261202T100000Z\n"
      "inc 20261203T090000Z\n\n");
  Torvex store = Open();
  Recorder rec;
  store.SetObserver(&rec);
  Edit edit;
  FileEdit& fe = edit.files.emplace_back();
  fe.file = kDec;
  fe.lines.push_back(Change(LineEdit::Kind::kDelete, 1, 0));
  fe.lines.push_back(Change(LineEdit::Kind::kInsert, 0, 0, "inc 20261130T090000Z # first"));
  fe.lines.push_back(Change(LineEdit::Kind::kReplace, 0, 2, "inc 20261202T090000Z # two"));
  fe.append = {"inc 20261204T090000Z # end"};
  ASSERT_TRUE(store.Apply(edit).ok());
  // Every other line as it was, byte for byte; the white space at the ends
  // goes, as with every rewrite.
  EXPECT_EQ(Get(kDec),
            "inc 20261130T090000Z # first\ninc 20261201T090000Z # a\n"
            "inc 20261202T090000Z # two\ninc 20261203T090000Z\ninc 20261204T090000Z # end\n");
  EXPECT_EQ(Backup(kDec),
            "\n  inc 20261201T090000Z # a\nnote\ninc 20261202T090000Z - 20261202T100000Z\n"
            "inc 20261203T090000Z\n\n");
  ExpectAsReread(store);

  ASSERT_EQ(rec.before.size(), 1u);
  ASSERT_EQ(rec.after.size(), 1u);
  const FileChange& c = rec.after[0].files.at(0);
  EXPECT_EQ(c.file, kDec);
  EXPECT_TRUE(c.rewritten);
  EXPECT_FALSE(c.created);
  ASSERT_EQ(c.lines.size(), 4u);
  EXPECT_EQ(c.lines[0].kind, LineEdit::Kind::kInsert);
  EXPECT_EQ(c.lines[0].line, 0u);
  EXPECT_EQ(c.lines[1].kind, LineEdit::Kind::kDelete);
  EXPECT_EQ(c.lines[1].before, "note");
  EXPECT_EQ(c.lines[2].kind, LineEdit::Kind::kReplace);
  EXPECT_EQ(c.lines[2].before, "inc 20261202T090000Z - 20261202T100000Z");
  EXPECT_EQ(c.lines[2].after, "inc 20261202T090000Z # two");
  EXPECT_EQ(c.lines[3].line, LineChange::kAppended);
  EXPECT_EQ(c.lines[3].after, "inc 20261204T090000Z # end");
}

// A line replaced one for one keeps its timer in its place; a rewrite of
// any other shape renumbers the file's timers. Either way the store then
// says what the files say, also to the next edits of the same store, which
// find their lines by where the rewrite left them.
TEST_F(EditTest, ReplacedLinesLeaveTheStoreAsTheFilesSayForTheEditsAfterThem) {
  const std::string nov = "inc 20261101T090000Z - 20261101T100000Z # n\n";
  const std::string dec =
      "inc 20261201T090000Z - 20261201T100000Z # a\nnote\n"
      "inc 20261202T090000Z - 20261202T100000Z # b\ninc 20261203T090000Z # c\n";
  struct Case {
    const char* what;
    std::string before;  // of kDec
    std::vector<LineEdit> lines;
  };
  const std::vector<Case> cases = {
      {"timer 1 replaced",
       dec,
       {Change(LineEdit::Kind::kReplace, 0, 1, "inc 20261203T090000Z # z")}},
      {"timers 1 and 3 replaced",
       dec,
       {Change(LineEdit::Kind::kReplace, 0, 3, "inc 20261201T090000Z - 20261201T110000Z"),
        Change(LineEdit::Kind::kReplace, 0, 1, "inc 20261203T090000Z # y")}},
      {"by line, with no timer given",
       dec,
       {Change(LineEdit::Kind::kReplace, 2, 0, "inc 20261202T090000Z - 20261202T100000Z # w")}},
      {"a line that is no timer replaced by one",
       dec,
       {Change(LineEdit::Kind::kReplace, 1, 0, "inc 20261201T120000Z - 20261201T130000Z # v")}},
      {"a timer replaced by a note", dec, {Change(LineEdit::Kind::kReplace, 2, 0, "# gone")}},
      {"white space at the top",
       "\n  \n" + dec,
       {Change(LineEdit::Kind::kReplace, 0, 1, "inc 20261203T090000Z # u")}},
      {"a line added before",
       dec,
       {Change(LineEdit::Kind::kInsert, 0, 0, "inc 20261130T090000Z - 20261130T100000Z"),
        Change(LineEdit::Kind::kReplace, 0, 1, "inc 20261203T090000Z # t")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(kNov, nov);
    Put(kDec, c.before);
    Torvex store = Open();
    Edit edit;
    FileEdit& fe = edit.files.emplace_back();
    fe.file = kDec;
    fe.lines = c.lines;
    ASSERT_TRUE(store.Apply(edit).ok());
    ExpectAsReread(store);
    // The next edits find each timer on the line the rewrite left it on.
    for (int64_t id = 1; id <= static_cast<int64_t>(store.GetAllTimers().size()); ++id) {
      ASSERT_TRUE(store.AddTagsToTimer(id, {"k" + std::to_string(id)}).status.ok()) << id;
      ExpectAsReread(store);
    }
  }
}

TEST_F(EditTest, AppendsToFilesOfTwoMonthsCreatingTheNewOne) {
  Put(kNov, "inc 20261101T090000Z");
  Torvex store = Open();
  Recorder rec;
  store.SetObserver(&rec);
  Edit edit;
  edit.files.push_back({kNov, {}, {"inc 20261102T090000Z # b"}, {}});
  edit.files.push_back({kDec, {}, {"inc 20261201T090000Z", "inc 20261202T090000Z"}, {}});
  ASSERT_TRUE(store.Apply(edit).ok());
  EXPECT_EQ(Get(kNov), "inc 20261101T090000Z\ninc 20261102T090000Z # b\n");
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z\ninc 20261202T090000Z\n");
  ExpectAsReread(store);
  ASSERT_EQ(rec.after.at(0).files.size(), 2u);
  EXPECT_FALSE(rec.after[0].files[0].created);
  EXPECT_TRUE(rec.after[0].files[1].created);
  EXPECT_FALSE(rec.after[0].files[1].rewritten);
  // A later edit of the new file finds the lines appended in this store.
  ASSERT_TRUE(store.AddTagsToTimer(2, {"x"}).status.ok());
  EXPECT_EQ(Get(kDec), "inc 20261201T090000Z # x\ninc 20261202T090000Z\n");
  ExpectAsReread(store);
}

TEST_F(EditTest, AnEditThatDoesNotHoldChangesNothing) {
  const std::string dec = "inc 20261201T090000Z\ninc 20261202T090000Z\n";
  Put(kDec, dec);
  struct Case {
    const char* what;
    LineEdit edit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a line feed", Change(LineEdit::Kind::kReplace, 0, 0, "inc 20261201T090000Z\ninc"),
       "Invalid Line: a line cannot contain a line feed"},
      {"a line that does not read", Change(LineEdit::Kind::kInsert, 0, 0, "inc 20261301T090000Z"),
       "Invalid Line: parsing stamp \"20261301T090000Z\": month out of range"},
      {"past the end", Change(LineEdit::Kind::kDelete, 2, 0),
       "edit " + DataPath(kDec) + ": no line 3 (the file has 2)"},
      {"no such timer", Change(LineEdit::Kind::kDelete, 0, 3),
       "no data file holds the line of timer 3"},
  };
  for (const Case& c : cases) {
    Torvex store = Open();
    Recorder rec;
    store.SetObserver(&rec);
    Edit edit;
    edit.files.push_back({kDec, {c.edit}, {}, {}});
    EXPECT_EQ(store.Apply(edit).text(), c.text) << c.what;
    EXPECT_EQ(Get(kDec), dec) << c.what;
    EXPECT_TRUE(rec.before.empty()) << c.what;
    EXPECT_EQ(Backup(kDec), "<none>") << c.what;
  }
  // Two changes of one line.
  Torvex store = Open();
  Edit edit;
  edit.files.push_back(
      {kDec,
       {Change(LineEdit::Kind::kDelete, 0, 0), Change(LineEdit::Kind::kReplace, 0, 0, "x")},
       {},
       {}});
  EXPECT_EQ(store.Apply(edit).text(), "edit " + DataPath(kDec) + ": line 1 is changed twice");
  // The observer's refusal stops the edit before any file changes.
  Recorder rec;
  rec.refuse = true;
  store.SetObserver(&rec);
  EXPECT_EQ(store.StopTimer().status.text(), "refused");
  EXPECT_EQ(Get(kDec), dec);
  EXPECT_TRUE(rec.after.empty());
  ExpectAsReread(store);
}

// The store in memory changes only once the files have: after any failure
// it says what the files say.
TEST_F(EditTest, AFailedWriteLeavesTheStoreAsTheFilesAre) {
  Put(kNov, "inc 20261101T090000Z # running\n");
  struct Case {
    const char* op;
    const char* where;
  } cases[] = {
      {"rename", "/data/2026-11.data"},   // the stop of the running timer
      {"open", "/data/2026-12.data"},     // the new line
      {"open", "data-backups/.2026-11"},  // the backup
      {"fsync", "data/.2026-11.data"},    // the new content
  };
  for (const Case& c : cases) {
    Torvex store = Open();
    fs.FailOp(c.op, c.where, EIO);
    TimerResult r = store.StartTimer();
    EXPECT_FALSE(r.status.ok()) << c.op;
    EXPECT_EQ(r.timer, nullptr) << c.op;
    fs.Reset();
    ExpectAsReread(store);
    for (const char* op : {"tag", "stop"}) {
      fs.FailOp(c.op, c.where, EIO);
      if (std::string(op) == "tag") {
        (void)store.AddTagsToTimer(1, {"x"});
      } else {
        (void)store.StopTimer();
      }
      fs.Reset();
      ExpectAsReread(store);
    }
    ::unlink((data + kDec).c_str());
    Put(kNov, "inc 20261101T090000Z # running\n");
  }
}

}  // namespace
}  // namespace torvex
