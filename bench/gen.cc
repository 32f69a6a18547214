// torvex-gen DIR N [--running] [--end YYYY-MM] [--seed S]
//
// Writes a data directory of N timers into DIR/data/ for benchmarks. The
// output depends only on the arguments.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "gen_lib.h"

namespace {

// Succeeds only if the whole text is one number in range for T. from_chars takes no leading blank
// or plus sign and stops at the first foreign character, so "12x" leaves p short of the end and
// fails. By then `out` may already hold 12, so callers give up at once on false.
template <typename T>
bool ParseNumber(std::string_view s, T& out) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

int Usage() {
  std::fputs(
      "usage: torvex-gen DIR N [--running] [--end YYYY-MM] [--seed S]\n"
      "  Writes N timers into DIR/data/YYYY-MM.data month files, the newest\n"
      "  month being --end (default 2026-12). --running leaves the newest timer\n"
      "  without an end. DIR/data must be missing or empty.\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  torvex::bench::GenOptions opt;
  std::string dir;
  bool have_n = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--running") {
      opt.running = true;
    } else if (a == "--end" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      // The size is tested first so that v[4] exists. Only the shape is checked here: "2026-13"
      // passes and is refused later by GenerateMonths, which ends in exit status 1 instead of 2.
      if (v.size() != 7 || v[4] != '-' || !ParseNumber(v.substr(0, 4), opt.end_year) ||
          !ParseNumber(v.substr(5), opt.end_month)) {
        return Usage();
      }
    } else if (a == "--seed" && i + 1 < argc) {
      if (!ParseNumber(std::string_view(argv[++i]), opt.seed)) return Usage();
    } else if (!a.empty() && a[0] == '-') {
      // Also reached by "--end" or "--seed" as the last argument, with no value after it, and by a
      // negative N such as "-5".
      return Usage();
    } else if (dir.empty()) {
      dir = a;
    } else if (!have_n) {
      if (!ParseNumber(a, opt.timers) || opt.timers < 0) return Usage();
      have_n = true;
    } else {
      return Usage();
    }
  }
  if (dir.empty() || !have_n) return Usage();

  int64_t files = 0;
  const std::string err = torvex::bench::WriteDataDir(dir, opt, &files);
  if (!err.empty()) {
    std::fprintf(stderr, "torvex-gen: %s\n", err.c_str());
    return 1;
  }
  std::printf("%lld timers in %lld month files in %s/data\n", static_cast<long long>(opt.timers),
              static_cast<long long>(files), dir.c_str());
  return 0;
}
