// torvex-timeit: runs commands side by side, interleaved, and reports medians
// of their wall-clock time and of their peak memory.
//
//   torvex-timeit [--reps K] [--warmup W] [--samples] CASE...
//   CASE:  @case NAME [@env KEY=VALUE]... [@fresh SRC DST [@sync] [@prep PROGRAM [ARG]...]]
//          [@status N]
//          @run PROGRAM [ARG]...
//
// Every round runs each case once, in the order given (A B C A B C ...), so
// drifts of the machine spread over all cases alike; the first W rounds are
// not recorded. A command runs directly (no shell) with standard input and
// output on /dev/null and standard error inherited; its time is taken from
// just before the fork to the return of wait4, whose rusage gives its peak
// resident set. A command that fails (see @status) or dies stops the whole
// run.
//
// @fresh makes every run start on its own copy: before each run, "cp -r SRC
// DST" runs (DST must not exist; it is timed the same way and reported
// separately, not counted in the command's time) and DST is removed after it.
// @sync then flushes the copy to disk (sync(2), not timed), so that writing it
// back does not overlap the command. @prep runs a command on the copy before
// each run (with the case's environment, not timed): one that builds what a
// long-lived directory has, such as a cache.
// @status N: the command is to exit with status N (default 0), as `torvex
// check` does with 1 when it finds a problem.
//
// Output, one tab-separated line per case:
//   NAME RUNS MEDIAN_NS MIN_NS MAX_NS MEDIAN_MAXRSS_KB COPY_MEDIAN_NS
// COPY_MEDIAN_NS is "-" for cases without @fresh. With --samples, every
// recorded run is also printed on standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;  // NOLINT

namespace {

struct Case {
  std::string name;
  std::vector<std::string> env;  // KEY=VALUE overrides
  std::string fresh_src, fresh_dst;
  bool sync = false;
  int status = 0;  // the exit status the command must give
  std::vector<std::string> prep;
  std::vector<std::string> argv;
  std::vector<int64_t> ns, rss_kb, copy_ns;
};

struct Sample {
  int64_t ns = 0;
  int64_t rss_kb = 0;
};

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "torvex-timeit: %s\n", msg.c_str());
  std::exit(1);
}

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The environment of the parent with `overrides` replacing or adding entries.
std::vector<std::string> BuildEnv(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view key = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(
        overrides.begin(), overrides.end(),
        [&](const std::string& o) { return std::string_view(o).substr(0, o.find('=')) == key; });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string Describe(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s.size() > 200 ? s.substr(0, 200) + " ..." : s;
}

// The program file that execvp would run for `name`.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) {
      return file;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  Die("cannot find " + name + " in PATH");
}

// fork rather than posix_spawn or vfork: the peak RSS that wait4 reports
// includes what the child held before exec, and a child sharing our address
// space would report our whole resident set; a forked child holds only our few
// private pages. Any exit status but `want` stops the run.
Sample RunOnce(std::vector<std::string> argv, std::vector<std::string> env, int want = 0) {
  const std::string program = FindProgram(argv[0]);
  std::vector<char*> av = Pointers(argv);
  std::vector<char*> ev = Pointers(env);
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) Die(std::string("open /dev/null: ") + std::strerror(errno));
  int report[2];  // carries errno from a failed exec; closed by a good one
  if (pipe2(report, O_CLOEXEC) != 0) Die(std::string("pipe: ") + std::strerror(errno));

  const int64_t t0 = NowNs();
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(devnull, 0) >= 0 && dup2(devnull, 1) >= 0)
      execve(program.c_str(), av.data(), ev.data());
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  if (pid < 0) Die(std::string("fork: ") + std::strerror(errno));
  close(report[1]);
  close(devnull);
  int exec_err = 0;
  ssize_t got;
  while ((got = read(report[0], &exec_err, sizeof exec_err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) Die(std::string("wait4: ") + std::strerror(errno));
  }
  const int64_t t1 = NowNs();
  if (got > 0) Die("cannot run " + program + ": " + std::strerror(exec_err));
  if (WIFSIGNALED(status)) {
    Die("killed by signal " + std::to_string(WTERMSIG(status)) + ": " + Describe(argv));
  }
  if (WEXITSTATUS(status) != want) {
    Die("exit status " + std::to_string(WEXITSTATUS(status)) + ": " + Describe(argv));
  }
  return {t1 - t0, static_cast<int64_t>(ru.ru_maxrss)};
}

int64_t Median(std::vector<int64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Usage() {
  std::fputs(
      "usage: torvex-timeit [--reps K] [--warmup W] [--samples] CASE...\n"
      "  CASE: @case NAME [@env KEY=VALUE]... [@fresh SRC DST [@sync] [@prep PROGRAM [ARG]...]]\n"
      "        [@status N]\n"
      "        @run PROGRAM [ARG]...\n"
      "  An argument of PROGRAM that starts with @ is written with @@.\n",
      stderr);
  return 2;
}

bool ParseCount(std::string_view s, int& out) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7, warmup = 1;
  bool samples = false;
  std::vector<Case> cases;
  bool in_run = false;
  bool in_prep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool more = i + 1 < argc;
    if (cases.empty() && a == "--reps" && more) {
      if (!ParseCount(argv[++i], reps) || reps == 0) return Usage();
    } else if (cases.empty() && a == "--warmup" && more) {
      if (!ParseCount(argv[++i], warmup)) return Usage();
    } else if (cases.empty() && a == "--samples") {
      samples = true;
    } else if (a == "@case" && more) {
      cases.push_back({});
      cases.back().name = argv[++i];
      in_run = false;
      in_prep = false;
    } else if (cases.empty()) {
      return Usage();
    } else if (in_prep && a.substr(0, 2) == "@@") {
      cases.back().prep.emplace_back(a.substr(1));
    } else if (in_prep && (a.empty() || a[0] != '@')) {
      cases.back().prep.emplace_back(a);
    } else if (in_run && a.substr(0, 2) == "@@") {
      cases.back().argv.emplace_back(a.substr(1));
    } else if (in_run && (a.empty() || a[0] != '@')) {
      cases.back().argv.emplace_back(a);
    } else if (a == "@env" && more) {
      cases.back().env.emplace_back(argv[++i]);
      if (cases.back().env.back().find('=') == std::string::npos) return Usage();
    } else if (a == "@fresh" && i + 2 < argc) {
      cases.back().fresh_src = argv[++i];
      cases.back().fresh_dst = argv[++i];
    } else if (a == "@sync" && !cases.back().fresh_dst.empty()) {
      cases.back().sync = true;
    } else if (a == "@status" && more) {
      if (!ParseCount(argv[++i], cases.back().status) || cases.back().status > 255) return Usage();
    } else if (a == "@prep" && more && !cases.back().fresh_dst.empty()) {
      in_prep = true;
    } else if (a == "@run" && more) {
      in_prep = false;
      in_run = true;
    } else {
      return Usage();
    }
  }
  if (cases.empty()) return Usage();
  for (const Case& c : cases) {
    if (c.argv.empty()) Die("case " + c.name + " has no command");
  }

  const std::vector<std::string> plain_env = BuildEnv({});
  for (int round = 0; round < warmup + reps; ++round) {
    const bool record = round >= warmup;
    for (Case& c : cases) {
      Sample copy;
      if (!c.fresh_dst.empty()) {
        std::error_code ec;
        if (std::filesystem::symlink_status(c.fresh_dst, ec).type() !=
            std::filesystem::file_type::not_found) {
          Die(c.fresh_dst + " exists; refusing to copy over it");
        }
        copy = RunOnce({"cp", "-r", c.fresh_src, c.fresh_dst}, plain_env);
        if (!c.prep.empty()) (void)RunOnce(c.prep, BuildEnv(c.env));
        if (c.sync) sync();
      }
      const Sample s = RunOnce(c.argv, BuildEnv(c.env), c.status);
      if (!c.fresh_dst.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(c.fresh_dst, ec);
        if (ec) Die("cannot remove " + c.fresh_dst + ": " + ec.message());
      }
      if (!record) continue;
      c.ns.push_back(s.ns);
      c.rss_kb.push_back(s.rss_kb);
      if (!c.fresh_dst.empty()) c.copy_ns.push_back(copy.ns);
      if (samples) {
        std::fprintf(stderr, "%s\t%lld\t%lld\t%lld\n", c.name.c_str(), static_cast<long long>(s.ns),
                     static_cast<long long>(s.rss_kb),
                     c.fresh_dst.empty() ? -1LL : static_cast<long long>(copy.ns));
      }
    }
  }

  for (const Case& c : cases) {
    const auto [mn, mx] = std::minmax_element(c.ns.begin(), c.ns.end());
    std::printf("%s\t%zu\t%lld\t%lld\t%lld\t%lld\t", c.name.c_str(), c.ns.size(),
                static_cast<long long>(Median(c.ns)), static_cast<long long>(*mn),
                static_cast<long long>(*mx), static_cast<long long>(Median(c.rss_kb)));
    if (c.copy_ns.empty()) {
      std::puts("-");
    } else {
      std::printf("%lld\n", static_cast<long long>(Median(c.copy_ns)));
    }
  }
  return 0;
}
