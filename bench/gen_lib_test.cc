/*
 * Checks the generator by reading its text back with a small parser and the std::chrono calendar,
 * sharing no helper with the code that writes it. Generate collects the months in memory, and
 * CheckOutput walks them newest first, the lines of each month forwards, comparing names, stamps,
 * tags and counts with the options. The GenDirTest cases run WriteDataDir in a fresh temporary
 * directory and look at what is left on disk. Comparing those files with a second run in memory
 * relies on equal options giving equal bytes.
 */
#include "gen_lib.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::bench {
namespace {

// Copies each month out of the sink and lets the run go on to its end. After a refusal the months
// handed over before it are still returned, so a caller that cares must pass `err`.
std::vector<MonthFile> Generate(const GenOptions& opt, std::string* err = nullptr) {
  std::vector<MonthFile> months;
  std::string e = GenerateMonths(opt, [&](MonthFile& mf) {
    months.push_back(mf);
    return true;
  });
  if (err != nullptr) *err = e;
  return months;
}

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

int Num(std::string_view s) { return std::stoi(std::string(s)); }

// Checks one stamp's shape and calendar fields; gives its date.
std::chrono::year_month_day CheckStamp(std::string_view s, const std::string& ctx) {
  EXPECT_EQ(s.size(), 16u) << ctx;
  EXPECT_TRUE(IsDigits(s.substr(0, 8)) && s[8] == 'T' && IsDigits(s.substr(9, 6)) && s[15] == 'Z')
      << ctx;
  const std::chrono::year_month_day ymd{std::chrono::year(Num(s.substr(0, 4))),
                                        std::chrono::month(Num(s.substr(4, 2))),
                                        std::chrono::day(Num(s.substr(6, 2)))};
  // Rejects dates that have the right digits but do not exist, such as 20010229.
  EXPECT_TRUE(ymd.ok()) << ctx;
  EXPECT_GE(int(ymd.year()), 1) << ctx;
  EXPECT_LT(Num(s.substr(9, 2)), 24) << ctx;
  EXPECT_LT(Num(s.substr(11, 2)), 60) << ctx;
  EXPECT_LT(Num(s.substr(13, 2)), 60) << ctx;
  return ymd;
}

// Every property the benchmarks rely on, over the whole output.
void CheckOutput(const GenOptions& opt, const std::vector<MonthFile>& months) {
  const std::string name = "N=" + std::to_string(opt.timers) + (opt.running ? " running" : "");
  int64_t total = 0;
  // First stamp of the month checked before, which is the later one in time; empty until one month
  // is done.
  std::string prev_stamp;
  std::map<std::string, int> per_day;
  int expect_y = opt.end_year, expect_m = opt.end_month;
  size_t running = 0;
  bool newest_line = true;
  for (const MonthFile& mf : months) {  // newest month first
    char want[16];
    std::snprintf(want, sizeof want, "%04d-%02d.data", expect_y, expect_m);
    EXPECT_EQ(mf.name, want) << name << ": months must be consecutive";
    if (--expect_m == 0) {
      expect_m = 12;
      --expect_y;
    }
    ASSERT_FALSE(mf.text.empty()) << name << " " << mf.name;
    EXPECT_EQ(mf.text.back(), '\n') << name << " " << mf.name;

    std::vector<std::string> lines;
    // getline drops the line ends, and a final "\n" yields no extra empty line, so the number of
    // lines must equal the month's timers.
    std::istringstream in(mf.text);
    for (std::string ln; std::getline(in, ln);) lines.push_back(ln);
    EXPECT_EQ(static_cast<int64_t>(lines.size()), mf.timers) << name << " " << mf.name;
    total += static_cast<int64_t>(lines.size());

    // Within the month, forwards; the month as a whole precedes the previous one seen.
    std::string month_first, last;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& ln = lines[i];
      const std::string ctx = name + " " + mf.name + ": " + ln;
      ASSERT_EQ(ln.substr(0, 4), "inc ") << ctx;
      // "inc " takes 4 characters and the stamp 16, so what follows starts at 20. The views point
      // into `ln`, which outlives them.
      std::vector<std::string_view> stamps = {std::string_view(ln).substr(4, 16)};
      std::string_view rest = std::string_view(ln).substr(20);
      if (rest.substr(0, 3) == " - ") {
        stamps.push_back(rest.substr(3, 16));
        rest.remove_prefix(19);
      } else {
        ++running;
        // Only the last line of the first month seen, which is the newest timer of the whole
        // output, may lack an end.
        EXPECT_TRUE(opt.running && newest_line && i + 1 == lines.size()) << ctx;
      }
      std::set<std::string_view> tags;
      if (!rest.empty()) {
        ASSERT_EQ(rest.substr(0, 3), " # ") << ctx;
        rest.remove_prefix(3);
        while (!rest.empty()) {
          const std::string_view tg = rest.substr(0, rest.find(' '));
          // The last tag has no blank after it, so size + 1 would run past the end; remove_prefix
          // must not be given more than is left.
          rest.remove_prefix(std::min(rest.size(), tg.size() + 1));
          const bool hyphen = tg.find('-') != std::string_view::npos;
          const std::string_view bare = hyphen ? tg.substr(1, tg.size() - 2) : tg;
          EXPECT_FALSE(bare.empty()) << ctx;
          // Quotes were stripped only from a tag with a hyphen, so this also fails for a plain tag
          // that is quoted without need.
          EXPECT_EQ(bare.find('"'), std::string_view::npos) << ctx;
          if (hyphen) {
            EXPECT_TRUE(tg.front() == '"' && tg.back() == '"') << ctx;
          }
          EXPECT_TRUE(tags.insert(bare).second) << ctx << ": repeated tag";
        }
        EXPECT_GE(tags.size(), 1u) << ctx;
        EXPECT_LE(tags.size(), 3u) << ctx;
      }
      for (std::string_view s : stamps) {
        const auto ymd = CheckStamp(s, ctx);
        const std::chrono::weekday wd{std::chrono::sys_days(ymd)};
        EXPECT_TRUE(wd != std::chrono::Saturday && wd != std::chrono::Sunday) << ctx;
        EXPECT_EQ(std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + ".data",
                  mf.name)
            << ctx;
        EXPECT_EQ(s.substr(0, 8), stamps[0].substr(0, 8)) << ctx << ": ends on its day";
        // Stamps have a fixed width with the largest unit first, so text order is time order.
        // `last` starts empty, which is below any stamp, and runs on from an end to the next
        // line's start.
        EXPECT_GT(std::string(s), last) << ctx << ": stamps must strictly increase";
        last = s;
        if (month_first.empty()) month_first = s;
      }
      ++per_day[ln.substr(4, 8)];
      // HasFailure covers the whole running test, so after a failure in an earlier call this one
      // stops at its first line too.
      if (::testing::Test::HasFailure()) return;  // the first bad line is enough
    }
    if (!prev_stamp.empty()) {
      // Months come newest first, so the last stamp here must lie before the first stamp of the
      // month seen previously.
      EXPECT_LT(last, prev_stamp) << name << " " << mf.name;
    }
    prev_stamp = month_first;
    newest_line = false;
  }
  EXPECT_EQ(total, opt.timers) << name;
  EXPECT_EQ(running, opt.running && opt.timers > 0 ? 1u : 0u) << name;
  bool oldest = true;
  for (const auto& [day, k] : per_day) {  // oldest day first
    EXPECT_LE(k, 15) << name << " " << day;
    // The oldest day takes whatever timers remain, perhaps one; the YYYYMMDD keys make the map put
    // it first.
    if (!oldest) {
      EXPECT_GE(k, 4) << name << " " << day;
    }
    oldest = false;
  }
}

TEST(GenTest, OutputHasTheShapeOfRealUse) {
  // 0 gives no month at all, 1 and 3 are below a normal day's minimum of 4, and 16 is the first
  // count that cannot fit into one day of at most 15.
  for (int64_t n : {0, 1, 3, 15, 16, 1000, 30000}) {
    for (bool running : {false, true}) {
      GenOptions opt;
      opt.timers = n;
      opt.running = running;
      std::string err;
      const auto months = Generate(opt, &err);
      EXPECT_EQ(err, "") << n;
      CheckOutput(opt, months);
    }
  }
  // Across a leap day, a century and the start of the year.
  GenOptions opt;
  // Even at 15 timers a day this needs 334 working days, about 67 weeks back from 2001-01-31, so
  // 2000-02-29 is always covered.
  opt.timers = 5000;
  opt.end_year = 2001;
  opt.end_month = 1;
  CheckOutput(opt, Generate(opt));
}

TEST(GenTest, SameOptionsSameBytes) {
  GenOptions opt;
  opt.timers = 3000;
  opt.running = true;
  const auto a = Generate(opt), b = Generate(opt);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].text, b[i].text) << a[i].name;
  opt.seed += 1;
  EXPECT_NE(Generate(opt)[0].text, a[0].text);
}

TEST(GenTest, RefusesMonthsBeforeYearOne) {
  GenOptions opt;
  // January to June of the year 1 have 130 working days, which hold at most 130 * 15 = 1950
  // timers, so 2000 cannot fit whatever the seed.
  opt.timers = 2000;
  opt.end_year = 1;
  opt.end_month = 6;
  std::string err;
  Generate(opt, &err);
  EXPECT_NE(err.find("before the year 0001"), std::string::npos) << err;
  opt.timers = 600;  // fits into 0001-01 .. 0001-06
  CheckOutput(opt, Generate(opt, &err));
  EXPECT_EQ(err, "");
}

class GenDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "torvex-gen-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so `tmpl` holds the real name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string Slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::filesystem::path dir_;
};

TEST_F(GenDirTest, WritesEveryMonthFile) {
  GenOptions opt;
  opt.timers = 2500;
  int64_t files = 0;
  ASSERT_EQ(WriteDataDir(dir_.string(), opt, &files), "");
  const auto months = Generate(opt);
  EXPECT_EQ(files, static_cast<int64_t>(months.size()));
  size_t found = 0;
  // Counting the entries catches stray files, which the comparison by name below would miss.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "data")) {
    (void)e;
    ++found;
  }
  EXPECT_EQ(found, months.size());
  for (const MonthFile& mf : months) EXPECT_EQ(Slurp(dir_ / "data" / mf.name), mf.text) << mf.name;
}

TEST_F(GenDirTest, NeverWritesIntoAnExistingDataDirectory) {
  std::filesystem::create_directories(dir_ / "data");
  // This is the name of the first file a run with the default end month would create, so an
  // overwrite would show in its content.
  std::ofstream(dir_ / "data" / "2026-12.data") << "inc 20261201T090000Z\n";
  GenOptions opt;
  opt.timers = 100;
  EXPECT_NE(WriteDataDir(dir_.string(), opt), "");
  EXPECT_EQ(Slurp(dir_ / "data" / "2026-12.data"), "inc 20261201T090000Z\n");
}

TEST_F(GenDirTest, FailureLeavesNoPartialDirectory) {
  GenOptions opt;
  opt.timers = 2000;
  opt.end_year = 1;
  opt.end_month = 6;
  // The refusal comes only once the six months of the year 1 have been handed over and written, so
  // an empty data/ shows that they were removed again.
  EXPECT_NE(WriteDataDir(dir_.string(), opt), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "data"));
}

}  // namespace
}  // namespace torvex::bench
