// Tag lists when memory runs out: every allocation of an operation fails in
// turn. This binary replaces the global operator new, so that it can fail
// the allocation it is told to and count the blocks alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "torvex/timer.h"

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> g_fail_in{-1};
std::atomic<long> g_live{0};

void* Allocate(size_t n) {
  if (g_fail_in.load(std::memory_order_relaxed) >= 0 &&
      g_fail_in.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  g_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t /*n*/) noexcept { Free(p); }
void operator delete[](void* p, size_t /*n*/) noexcept { Free(p); }

namespace torvex {
namespace {

std::vector<std::string> Texts(const TagList& tags) {
  return std::vector<std::string>(tags.begin(), tags.end());
}

std::vector<std::string> Names(const char* prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TagList ListOf(const std::vector<std::string>& tags) {
  TagList list;
  for (const std::string& tg : tags) list.Add(tg);
  return list;
}

TEST(TagListAllocTest, AFailedAllocationLeavesTheListWholeAndFreesEverything) {
  // Tags entered beforehand, so that the table allocates nothing in the runs
  // below and every block alive after a run is one the run forgot.
  const std::vector<std::string> more = Names("alloc-more-", 80);
  std::vector<TagHandle> more_handles;
  for (const std::string& tg : more) more_handles.push_back(tag_table::Intern(tg));
  std::vector<std::string> repeated = more;
  repeated.insert(repeated.end(), more.begin(), more.begin() + 20);

  struct Op {
    const char* name;
    std::function<void(TagList&)> run;
    // The tags when the operation is done, from the tags before it.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> done;
  };
  const auto appended = [&](const std::vector<std::string>& before) {
    std::vector<std::string> out = before;
    for (const std::string& tg : more) {
      if (std::find(out.begin(), out.end(), tg) == out.end()) out.push_back(tg);
    }
    return out;
  };
  const std::vector<Op> ops = {
      {"built from strings", [&](TagList& l) { l = TagList(repeated); },
       [&](const std::vector<std::string>&) { return more; }},
      {"copied", [&](TagList& l) { l = ListOf(more); },
       [&](const std::vector<std::string>&) { return more; }},
      {"added by text",
       [&](TagList& l) {
         for (const std::string& tg : more) l.Add(tg);
       },
       appended},
      {"added by handles at once", [&](TagList& l) { l.Add(more_handles); }, appended},
  };
  for (const Op& op : ops) {
    for (const int n : {0, 3, 4, 9, 70}) {
      const std::vector<std::string> before = Names("alloc-before-", n);
      for (const std::string& tg : before) (void)tag_table::Intern(tg);
      const std::vector<std::string> after = op.done(before);
      for (long k = 0;; ++k) {
        ASSERT_LT(k, 1000) << op.name;
        const long live = g_live.load();
        bool failed = false;
        {
          TagList list = ListOf(before);
          g_fail_in = k;
          try {
            op.run(list);
          } catch (const std::bad_alloc&) {
            failed = true;
          }
          g_fail_in = -1;
          // Whole: the tags before, then some of those the operation adds
          // in their order, or what the operation makes.
          const std::vector<std::string> got = Texts(list);
          ASSERT_EQ(list.size(), got.size());
          const bool kept = got.size() >= before.size() &&
                            std::equal(before.begin(), before.end(), got.begin()) &&
                            std::equal(got.begin() + static_cast<long>(before.size()), got.end(),
                                       after.begin() + static_cast<long>(before.size()));
          EXPECT_TRUE(kept || got == after) << op.name << " n=" << n << " k=" << k;
          if (!failed) {
            EXPECT_EQ(got, after) << op.name << " n=" << n;
          }
          const TagList copy = list;
          EXPECT_EQ(copy, list);
        }
        EXPECT_EQ(g_live.load(), live) << op.name << ": blocks left after allocation " << k
                                       << " failed, " << n << " tags before";
        if (!failed) break;
      }
    }
  }
}

}  // namespace
}  // namespace torvex
