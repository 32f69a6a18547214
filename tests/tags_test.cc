#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "torvex/timer.h"

namespace torvex {
namespace {

using namespace std::string_literals;

std::vector<std::string> Texts(const TagList& tags) {
  return std::vector<std::string>(tags.begin(), tags.end());
}

TEST(TagTableTest, OneHandleForEachStringOfBytes) {
  // Bytes of every kind: NUL inside and at the ends, bytes above 0x7F, white
  // space, the empty tag, and tags too long for the shared chunks.
  const std::vector<std::string> tags = {"",
                                         "a",
                                         "A",
                                         "a "s,
                                         " a"s,
                                         "a\0b"s,
                                         "a\0c"s,
                                         "\0"s,
                                         "\0\0"s,
                                         "a\0"s,
                                         "\xFF\xFE",
                                         "\n",
                                         "#",
                                         "\"q\"",
                                         std::string(9000, 'x'),
                                         std::string(9001, 'x'),
                                         std::string(300000, '\0')};
  std::vector<TagHandle> handles;
  for (const std::string& tg : tags) handles.push_back(tag_table::Intern(tg));
  for (size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(tag_table::View(handles[i]), tags[i]) << i;
    EXPECT_EQ(tag_table::Intern(tags[i]), handles[i]) << i;
    EXPECT_LT(static_cast<size_t>(handles[i]), tag_table::Size());
    TagHandle found{};
    ASSERT_TRUE(tag_table::Find(tags[i], found)) << i;
    EXPECT_EQ(found, handles[i]) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]) << i << " " << j;
  }
}

TEST(TagTableTest, FindEntersNothing) {
  const std::string tg = "find-enters-nothing\0x"s;
  const size_t before = tag_table::Size();
  TagHandle h{};
  EXPECT_FALSE(tag_table::Find(tg, h));
  EXPECT_EQ(tag_table::Size(), before);
  const TagHandle entered = tag_table::Intern(tg);
  EXPECT_EQ(tag_table::Size(), before + 1);
  ASSERT_TRUE(tag_table::Find(tg, h));
  EXPECT_EQ(h, entered);
}

TEST(TagTableTest, BytesNeverMoveAsTheTableGrows) {
  const TagHandle first = tag_table::Intern("never-moves");
  const std::string_view before = tag_table::View(first);
  // Enough new tags for new blocks of entries, new chunks of bytes and a
  // larger index.
  std::vector<std::pair<TagHandle, std::string>> made;
  for (int i = 0; i < 40000; ++i) {
    std::string tg = "grow-" + std::to_string(i);
    made.emplace_back(tag_table::Intern(tg), std::move(tg));
  }
  EXPECT_EQ(tag_table::View(first).data(), before.data());
  EXPECT_EQ(tag_table::View(first), "never-moves");
  for (const auto& [h, tg] : made) ASSERT_EQ(tag_table::View(h), tg);
  for (const auto& [h, tg] : made) ASSERT_EQ(tag_table::Intern(tg), h);
}

TEST(TagTableTest, ThreadsEnteringTheSameTagsAgree) {
  constexpr int kThreads = 8;
  constexpr int kTags = 3000;
  std::vector<std::vector<TagHandle>> got(kThreads, std::vector<TagHandle>(kTags));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got] {
      // Each thread in its own order, reading back what it entered.
      for (int k = 0; k < kTags; ++k) {
        const int i = (k * 7 + t * 131) % kTags;
        const std::string tg = "threads-" + std::to_string(i);
        got[t][i] = tag_table::Intern(tg);
        if (tag_table::View(got[t][i]) != tg) got[t][i] = TagHandle{UINT32_MAX};
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int i = 0; i < kTags; ++i) {
    ASSERT_EQ(tag_table::View(got[0][i]), "threads-" + std::to_string(i));
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][i], got[0][i]) << t << " " << i;
  }
}

TEST(TagTableTest, CacheTellsApartTagsThatShareItsSlot) {
  // Each pair has the same length and the same first, middle and last byte,
  // so both land in the same slot; they differ only elsewhere (short tags,
  // the first or the last four bytes of tags of 4 to 7, the first or the last
  // eight of 8 to 16, longer ones).
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"aXbYc", "aZbWc"},
      {"abXdef", "abYdef"},
      {"abcdXf", "abcdYf"},
      {"cache-Aa\0"s, "cache-Ba\0"s},
      {"abcdXfghijk", "abcdYfghijk"},
      {"0123456789Xbcdef", "0123456789Ybcdef"},
      {"0123456X89abcdef", "0123456Y89abcdef"},
      {std::string(39, 'p') + "Q" + std::string(41, 'p'),
       std::string(39, 'p') + "R" + std::string(41, 'p')},
      {"cache-" + std::string(30, 'z') + "1z", "cache-" + std::string(30, 'z') + "2z"},
  };
  tag_table::Cache cache;
  for (int round = 0; round < 3; ++round) {
    // A third of the same slot each time, which pushes one of them out.
    for (const auto& [a, b] : pairs) {
      std::string c = a;
      c[c.size() == 5 ? 1 : c.size() - 2 - static_cast<size_t>(round)] ^= 0x20;
      ASSERT_NE(c, a);
      const TagHandle hc = cache.Intern(c);
      EXPECT_EQ(tag_table::View(hc), c);
      EXPECT_EQ(cache.Intern(c), hc);
    }
    for (const auto& [a, b] : pairs) {
      ASSERT_EQ(a.size(), b.size());
      const TagHandle ha = cache.Intern(a);
      const TagHandle hb = cache.Intern(b);
      EXPECT_NE(ha, hb) << a;
      EXPECT_EQ(tag_table::View(ha), a);
      EXPECT_EQ(tag_table::View(hb), b);
      EXPECT_EQ(cache.Intern(a), tag_table::Intern(a));
      EXPECT_EQ(cache.Intern(b), tag_table::Intern(b));
    }
  }
}

TEST(TagListTest, FollowsAListOfDistinctStringsThroughAddAndRemove) {
  // Random adds and removes, by text and by handle, against a plain list:
  // the sizes pass back and forth between the inline and the heap form.
  const std::vector<std::string> pool = {"a",
                                         "b",
                                         "c",
                                         "d",
                                         "e",
                                         "f",
                                         "g",
                                         "h",
                                         "i",
                                         "j",
                                         "k",
                                         "",
                                         "a b",
                                         "x\0y"s,
                                         "x\0z"s,
                                         "\xC3\xA9",
                                         "long-" + std::string(100, 'l')};
  std::mt19937 rng(20261222);
  TagList list;
  std::vector<std::string> model;
  size_t max_size = 0;
  int back_inline = 0;
  bool growing = true;
  for (int step = 0; step < 20000; ++step) {
    const std::string& tg = pool[rng() % pool.size()];
    const bool had = std::find(model.begin(), model.end(), tg) != model.end();
    // Mostly growing up to a dozen tags, then mostly shrinking to none.
    if (model.size() >= 12) growing = false;
    if (model.empty()) growing = true;
    const bool add = rng() % 16 < (growing ? 12u : 4u);
    const bool by_handle = rng() % 2 == 0;
    const size_t size_before = model.size();
    if (add) {
      const bool added = by_handle ? list.Add(tag_table::Intern(tg)) : list.Add(tg);
      EXPECT_EQ(added, !had);
      if (!had) model.push_back(tg);
    } else {
      const bool removed = by_handle ? list.Remove(tag_table::Intern(tg)) : list.Remove(tg);
      EXPECT_EQ(removed, had);
      if (had) model.erase(std::find(model.begin(), model.end(), tg));
    }
    if (size_before == 4 && model.size() == 3) ++back_inline;
    max_size = std::max(max_size, model.size());
    ASSERT_EQ(list.size(), model.size()) << step;
    ASSERT_EQ(list.empty(), model.empty());
    ASSERT_EQ(list, model) << step;
    ASSERT_EQ(Texts(list), model);
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(list[i], model[i]);
      ASSERT_EQ(list.handle(i), tag_table::Intern(model[i]));
    }
    if (!model.empty()) {
      ASSERT_EQ(list.front(), model.front());
      ASSERT_EQ(list.back(), model.back());
    }
    for (const std::string& p : pool) {
      const bool in = std::find(model.begin(), model.end(), p) != model.end();
      ASSERT_EQ(list.Has(p), in);
      ASSERT_EQ(list.Has(tag_table::Intern(p)), in);
    }
  }
  // The walk went well past the inline handles and came back often.
  EXPECT_GE(max_size, 10u);
  EXPECT_GT(back_inline, 100);
}

TEST(TagListTest, CopiesAreIndependent) {
  for (size_t n : {0u, 1u, 3u, 4u, 9u}) {
    TagList list;
    for (size_t i = 0; i < n; ++i) list.Add("copy-" + std::to_string(i));
    const std::vector<std::string> was = Texts(list);

    TagList copy = list;
    TagList assigned;
    assigned.Add("old");
    assigned = list;
    EXPECT_EQ(copy, list);
    EXPECT_EQ(assigned, list);
    // Changing the original, into either form, leaves the copies.
    list.Add("copy-new");
    list.Remove("copy-0");
    for (int i = 0; i < 6; ++i) list.Add("more-" + std::to_string(i));
    EXPECT_EQ(Texts(copy), was) << n;
    EXPECT_EQ(Texts(assigned), was) << n;
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(Texts(assigned), was) << n;

    // A moved-from list is empty and usable; the target has the tags.
    const std::vector<std::string> full = Texts(list);
    TagList moved = std::move(list);
    EXPECT_EQ(Texts(moved), full);
    EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): specified state
    list.Add("again");
    EXPECT_EQ(Texts(list), std::vector<std::string>{"again"});
    TagList target;
    for (int i = 0; i < 5; ++i) target.Add("target-" + std::to_string(i));
    target = std::move(moved);
    EXPECT_EQ(Texts(target), full);

    TagList& same = assigned;
    assigned = same;
    EXPECT_EQ(Texts(assigned), was) << n;
  }
}

TEST(TagListTest, IterationGivesViewsIntoTheTableThatOutliveTheList) {
  std::vector<std::string_view> views;
  {
    TagList list;
    for (const char* tg : {"view-a", "view-b", "view-c", "view-d", "view-e"}) list.Add(tg);
    for (std::string_view v : list) views.push_back(v);
    auto it = list.begin();
    EXPECT_EQ(*(it + 4), "view-e");
    EXPECT_EQ(it[1], "view-b");
    EXPECT_EQ((list.end() - 1).handle(), list.handle(4));
    EXPECT_EQ(list.end() - list.begin(), 5);
  }
  ASSERT_EQ(views.size(), 5u);
  EXPECT_EQ(views[0], "view-a");
  EXPECT_EQ(views[4], "view-e");
  EXPECT_EQ(views[2].data(), tag_table::View(tag_table::Intern("view-c")).data());
}

TEST(TagListTest, VeryManyTagsKeepTheirOrderOnce) {
  constexpr int kN = 100000;
  std::vector<TagHandle> hs;
  std::vector<std::string> want;
  for (int i = 0; i < kN; ++i) {
    std::string tg = "many-" + std::to_string(i);
    hs.push_back(tag_table::Intern(tg));
    if (i % 3 == 0) hs.push_back(tag_table::Intern("many-" + std::to_string(i / 2)));
    want.push_back(std::move(tg));
  }
  TagList list;
  list.Add("many-5");  // already there: stays first
  list.Add(hs);
  std::rotate(want.begin(), want.begin() + 5, want.begin() + 6);
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list, want);

  // Every other one goes, in one call; the rest keep their order.
  std::vector<TagHandle> gone;
  std::vector<std::string> kept;
  for (size_t i = 0; i < want.size(); ++i) {
    if (i % 2 == 0) {
      gone.push_back(tag_table::Intern(want[i]));
    } else {
      kept.push_back(want[i]);
    }
  }
  list.Remove(gone);
  EXPECT_EQ(list, kept);
  // Down to two by a bulk removal: the inline form again, still in order.
  gone.clear();
  for (size_t i = 2; i < kept.size(); ++i) gone.push_back(tag_table::Intern(kept[i]));
  list.Remove(gone);
  EXPECT_EQ(list, (std::vector<std::string>{kept[0], kept[1]}));
}

TEST(TagListTest, TimerTagsWithNulBytesAreDistinctAndWritten) {
  Timer t;
  t.Beg = ParseStamp("20261222T080000Z").value();
  t.AddTag("a\0b"s);
  t.AddTag("a");
  t.AddTag("a\0c"s);
  t.AddTag("a\0b"s);
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"a\0b"s, "a", "a\0c"s}));
  EXPECT_TRUE(t.HasTag("a\0c"s));
  EXPECT_FALSE(t.HasTag("a\0"s));
  EXPECT_EQ(t.ToString(), "inc 20261222T080000Z # a\0b a a\0c"s);
  t.RemoveTag("a\0b"s);
  EXPECT_EQ(t.Tags, (std::vector<std::string>{"a", "a\0c"s}));
}

}  // namespace
}  // namespace torvex
