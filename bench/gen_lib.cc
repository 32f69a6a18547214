#include "gen_lib.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace torvex::bench {
namespace {

// splitmix64: tiny, fast, and the same sequence everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform enough in [lo, hi] for test data; the modulo keeps it portable.
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }

 private:
  uint64_t s_;
};

// Tags of a developer's day. The hyphenated ones are written in double quotes.
constexpr std::array<std::string_view, 50> kVocabulary = {
    "work",          "meeting",  "email",      "code-review", "torvex",
    "planning",      "bugfix",   "docs",       "standup",     "client-acme",
    "research",      "design",   "testing",    "deploy",      "ops",
    "on-call",       "hiring",   "interview",  "lunch",       "admin",
    "support",       "refactor", "release",    "1on1",        "pairing",
    "sprint-review", "retro",    "travel",     "training",    "reading",
    "infra",         "ci",       "security",   "perf",        "backend",
    "frontend",      "mobile",   "api-v2",     "billing",     "customer-call",
    "invoice",       "writing",  "conference", "proj-x",      "maintenance",
    "migration",     "data",     "analytics",  "follow-up",   "misc",
};

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int MonthDays(int64_t y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 (a Monday in the proleptic Gregorian calendar) to the
// date; valid for year >= 1.
int64_t DaysFromYearOne(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719162;  // 719468: to 1970; 719162: 1970 from year 1
}

void PutDigits(char* p, int64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// "YYYYMMDDTHHMMSSZ" for second `sec` (0 to 86399) of the given day.
void AppendStamp(std::string& out, int64_t y, int m, int d, int64_t sec) {
  char s[16];
  PutDigits(s, y, 4);
  PutDigits(s + 4, m, 2);
  PutDigits(s + 6, d, 2);
  s[8] = 'T';
  PutDigits(s + 9, sec / 3600, 2);
  PutDigits(s + 11, sec / 60 % 60, 2);
  PutDigits(s + 13, sec % 60, 2);
  s[15] = 'Z';
  out.append(s, sizeof s);
}

void AppendTags(std::string& out, Rng& rng) {
  const int64_t r = rng.Between(0, 99);
  const int count = r < 15 ? 0 : r < 55 ? 1 : r < 85 ? 2 : 3;
  if (count == 0) return;
  // Skewed towards the front of the list, as real tag use is.
  std::array<size_t, 3> picked{};
  int n = 0;
  while (n < count) {
    constexpr auto kLast = static_cast<int64_t>(kVocabulary.size()) - 1;
    const auto i = static_cast<size_t>(std::min(rng.Between(0, kLast), rng.Between(0, kLast)));
    if (std::find(picked.begin(), picked.begin() + n, i) != picked.begin() + n) continue;
    picked[n++] = i;
  }
  out.append(" # ");
  for (int j = 0; j < n; ++j) {
    if (j > 0) out.push_back(' ');
    const std::string_view tg = kVocabulary[picked[j]];
    const bool quoted = tg.find_first_of(" -") != std::string_view::npos;
    if (quoted) out.push_back('"');
    out.append(tg);
    if (quoted) out.push_back('"');
  }
}

// The timers of one working day, in time order. The day's window of 8 to 10
// hours starts between 07:00 and 09:30 UTC and is cut into `k` equal slots;
// each timer starts in the first tenth of its slot and lasts half to four
// fifths of it, so stamps strictly increase and stay inside the day.
void AppendDay(std::string& out, Rng& rng, int64_t y, int m, int d, int64_t k, bool newest_runs) {
  const int64_t start = 7 * 3600 + rng.Between(0, 9000);
  const int64_t slot = rng.Between(8 * 3600, 10 * 3600) / k;
  for (int64_t i = 0; i < k; ++i) {
    const int64_t beg = start + i * slot + rng.Between(0, slot / 10);
    const int64_t end = beg + slot / 2 + rng.Between(0, slot * 3 / 10);
    out.append("inc ");
    AppendStamp(out, y, m, d, beg);
    if (!(newest_runs && i == k - 1)) {
      out.append(" - ");
      AppendStamp(out, y, m, d, end);
    }
    AppendTags(out, rng);
    out.push_back('\n');
  }
}

}  // namespace

std::string GenerateMonths(const GenOptions& opt, const std::function<bool(MonthFile&)>& sink) {
  if (opt.timers < 0) return "the number of timers must not be negative";
  if (opt.end_year < 1 || opt.end_year > 9999 || opt.end_month < 1 || opt.end_month > 12) {
    return "the end month must lie in 0001-01 to 9999-12";
  }
  Rng rng(opt.seed);
  int64_t remaining = opt.timers;
  int64_t y = opt.end_year;
  int m = opt.end_month;
  bool newest = true;
  std::vector<std::string> days;  // the month's days, newest first
  while (remaining > 0) {
    if (y < 1) return "too many timers: the months would reach back before the year 0001";
    MonthFile mf;
    days.clear();
    for (int d = MonthDays(y, m); d >= 1 && remaining > 0; --d) {
      if (DaysFromYearOne(y, m, d) % 7 >= 5) continue;  // Saturday, Sunday
      const int64_t k = std::min(rng.Between(4, 15), remaining);
      std::string day;
      AppendDay(day, rng, y, m, d, k, newest && opt.running);
      newest = false;
      remaining -= k;
      mf.timers += k;
      days.push_back(std::move(day));
    }
    size_t size = 0;
    for (const std::string& day : days) size += day.size();
    mf.text.reserve(size);
    for (auto it = days.rbegin(); it != days.rend(); ++it) mf.text.append(*it);
    char name[8];
    PutDigits(name, y, 4);
    name[4] = '-';
    PutDigits(name + 5, m, 2);
    mf.name.assign(name, 7);
    mf.name.append(".data");
    if (!sink(mf)) return "";
    if (--m == 0) {
      m = 12;
      --y;
    }
  }
  return "";
}

std::string WriteDataDir(const std::string& dir, const GenOptions& opt, int64_t* files_written) {
  namespace fs = std::filesystem;
  const std::string data = dir + "/data";
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return "cannot create " + data + ": " + ec.message();
  if (!fs::is_empty(data, ec) || ec) {
    return ec ? "cannot list " + data + ": " + ec.message()
              : data + " is not empty; refusing to write into an existing data directory";
  }
  std::vector<std::string> written;
  std::string failure;
  std::string err = GenerateMonths(opt, [&](MonthFile& mf) {
    const std::string path = data + "/" + mf.name;
    // "x": never replace a file, even one that appeared after the check above.
    std::FILE* f = std::fopen(path.c_str(), "wx");
    if (f == nullptr) {
      failure = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    const bool wrote = std::fwrite(mf.text.data(), 1, mf.text.size(), f) == mf.text.size();
    const int saved = errno;
    if (std::fclose(f) != 0 || !wrote) {
      failure = "cannot write " + path + ": " + std::strerror(wrote ? errno : saved);
      return false;
    }
    written.push_back(path);
    return true;
  });
  if (err.empty()) err = failure;
  if (!err.empty()) {
    // Half a data directory is no use; these files were all created here.
    for (const std::string& path : written) fs::remove(path, ec);
    written.clear();
  }
  if (files_written != nullptr) *files_written = static_cast<int64_t>(written.size());
  return err;
}

std::vector<std::string> SampleLines(int64_t count, uint64_t seed) {
  std::vector<std::string> lines;
  GenOptions opt;
  opt.timers = count;
  opt.seed = seed;
  (void)GenerateMonths(opt, [&](MonthFile& mf) {
    std::string_view text = mf.text;
    while (!text.empty()) {
      const size_t nl = text.find('\n');
      lines.emplace_back(text.substr(0, nl));
      text.remove_prefix(nl + 1);
    }
    return true;
  });
  return lines;
}

}  // namespace torvex::bench
