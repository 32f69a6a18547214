// A data directory on disk and a store opened on it, for the store's tests.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "testing.h"
#include "torvex/torvex.h"

namespace torvex {

// The store's internals the tests call.
struct StoreTestAccess {
  static Status readDataFile(Torvex& s, const std::string& fn, std::string& buf,
                             std::vector<std::string_view>& lines) {
    return s.readDataFile(fn, buf, lines);
  }
  // The timer list itself, to change it behind the store's back.
  static std::vector<Timer>& timers(Torvex& s) { return s.timers_; }
};

}  // namespace torvex

namespace torvex::testing {

// An instant from a stamp; the test fails if the stamp does not read.
inline Instant At(std::string_view stamp, int32_t utc_offset = 0) {
  auto t = ParseStamp(stamp);
  EXPECT_TRUE(t.ok()) << stamp << ": " << t.status().text();
  Instant i = t.ok() ? *t : Instant{};
  i.utc_offset = utc_offset;
  return i;
}

// Every timer of the store as the listing shows it: "@<id>: <line>\n".
inline std::string Listing(const Torvex& store) {
  std::string s;
  for (const Timer& t : store.GetAllTimers()) {
    s += "@" + std::to_string(t.Id) + ": " + t.ToString() + "\n";
  }
  return s;
}

// A temporary data directory `dir` (ending in a slash, as the tool passes
// it), a fault-injecting file system over the real one, a fixed clock in
// December 2026 and the store's output.
class StoreTest : public ::testing::Test {
 protected:
  // The umask is fixed at 022 so that the modes of created files are known.
  StoreTest()
      : old_umask(::umask(022)),
        dir(tmp.path() + "/"),
        data(tmp.path() + "/data/"),
        clock(At("20261222T100000Z")) {
    MakeDir(data);
  }
  ~StoreTest() override { ::umask(old_umask); }

  // The path of data file `name`, as the store spells it (doubled slash).
  std::string DataPath(const std::string& name) const { return dir + "/data/" + name; }
  std::string BackupPath(const std::string& name) const { return dir + "/data-backups/" + name; }
  void Put(const std::string& name, std::string_view content) { WriteFile(data + name, content); }
  std::string Get(const std::string& name) const { return ReadFileOrDie(data + name); }

  Torvex Open() { return Torvex::Create(dir, StoreEnv{&fs, &clock, &out}); }

  mode_t old_umask;
  TempDir tmp;
  std::string dir;
  std::string data;
  FaultFileSystem fs;
  FixedClock clock;
  StringOutput out;
};

}  // namespace torvex::testing
