#include "torvex/merge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "torvex/text.h"

namespace torvex {

namespace {

constexpr size_t kNone = SIZE_MAX;

struct Entry {
  Timer timer;
  std::string_view line;  // as it stands in the file
};

// A line that is not a timer, and the start of the timer it stands before
// (none: after the last one).
struct Other {
  std::string line;
  std::optional<Instant> before;
};

struct Version {
  std::vector<Entry> timers;  // in file order
  std::vector<Other> others;  // in file order
};

bool Earlier(const Instant& a, const Instant& b) {
  return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
}

Result<Version> ReadVersion(const MergeSide& side) {
  Version v;
  std::vector<size_t> pending;  // others waiting for the next timer
  const std::vector<std::string_view> lines = DataLines(side.text);
  for (size_t i = 0; i < lines.size(); ++i) {
    ParsedTimer p = CreateTimerFromString(lines[i]);
    if (!p.status.ok()) {
      return Status::Error(std::string(side.name) + " line " + std::to_string(i + 1) + ": " +
                           p.status.text());
    }
    if (p.timer.Beg.IsZero()) {
      pending.push_back(v.others.size());
      v.others.push_back(Other{std::string(lines[i]), std::nullopt});
      continue;
    }
    for (const size_t o : pending) v.others[o].before = p.timer.Beg;
    pending.clear();
    v.timers.push_back(Entry{std::move(p.timer), lines[i]});
  }
  return v;
}

std::string Stamp(const Instant& t) { return FormatStamp(t); }

bool SameTimer(const Timer& a, const Timer& b) { return a.ToString() == b.ToString(); }

// Which timer of `side` is the version of each timer of `base` (kNone:
// deleted there), and of which base timer each timer of `side` is a
// version (kNone: added there).
struct Matching {
  std::vector<size_t> side_of_base;
  std::vector<size_t> base_of_side;
};

Matching Match(const Version& base, const Version& side) {
  Matching m;
  m.side_of_base.assign(base.timers.size(), kNone);
  m.base_of_side.assign(side.timers.size(), kNone);
  // By start: the n-th timer of a start in the base is the n-th of that
  // start on the side.
  std::map<std::pair<int64_t, int32_t>, std::vector<size_t>> by_start;
  for (size_t j = side.timers.size(); j-- > 0;) {
    const Instant& b = side.timers[j].timer.Beg;
    by_start[{b.sec, b.nsec}].push_back(j);
  }
  for (size_t i = 0; i < base.timers.size(); ++i) {
    const Instant& b = base.timers[i].timer.Beg;
    auto it = by_start.find({b.sec, b.nsec});
    if (it == by_start.end() || it->second.empty()) continue;
    const size_t j = it->second.back();
    it->second.pop_back();
    m.side_of_base[i] = j;
    m.base_of_side[j] = i;
  }
  return m;
}

// A timer of the result, and the timer of ours it came from (kNone: none).
struct Item {
  Timer timer;
  size_t ours = kNone;
};

class Merger {
 public:
  explicit Merger(std::vector<MergeDecision>& decisions) : decisions_(decisions) {}

  // Both sides changed timer `b` (or, without `b`, both hold a timer of one start).
  Timer Combine(const Timer* b, const Timer& o, const Timer& t) {
    Timer r;
    r.timeFormat = o.timeFormat;
    r.Beg = o.Beg;  // one start: a timer is known by it
    r.End = MergeEnd(b, o, t, r.Beg);
    r.Tags = o.Tags;
    if (b != nullptr) {
      for (const std::string_view tg : b->Tags) {
        if (!t.Tags.Has(tg)) r.Tags.Remove(tg);
      }
      for (const std::string_view tg : t.Tags) {
        if (!b->Tags.Has(tg)) r.Tags.Add(tg);
      }
    } else {
      for (const std::string_view tg : t.Tags) r.Tags.Add(tg);
    }
    if (!r.End.IsZero() && Earlier(r.End, r.Beg) && !(!o.End.IsZero() && Earlier(o.End, o.Beg))) {
      Decide(MergeDecision::Kind::kStartAndEndOfOurs, o.Beg,
             "the start of one side (" + Stamp(r.Beg) + ") and the end of the other (" +
                 Stamp(r.End) + ") would end it before it starts; ours kept: " + Stamp(o.Beg) +
                 " - " + (o.End.IsZero() ? std::string("running") : Stamp(o.End)));
      r.Beg = o.Beg;
      r.End = o.End;
    }
    return r;
  }

  // Two different timers of one start: one, with the later end and the tags of both.
  Timer MakeOne(const Timer& a, const Timer& b) {
    Timer r = a;
    if (a.End.IsZero() || b.End.IsZero()) {
      r.End = Instant();
    } else if (Earlier(a.End, b.End)) {
      r.End = b.End;
    }
    for (const std::string_view tg : b.Tags) r.Tags.Add(tg);
    Decide(MergeDecision::Kind::kMadeOne, r.Beg,
           "two timers started then (" + a.ToString() + " and " + b.ToString() +
               "); made one with the later end and the tags of both");
    return r;
  }

  void Decide(MergeDecision::Kind kind, const Instant& start, std::string text) {
    decisions_.push_back(MergeDecision{kind, Stamp(start), Stamp(start) + ": " + std::move(text)});
  }

 private:
  Instant MergeEnd(const Timer* b, const Timer& o, const Timer& t, const Instant& beg) {
    if (o.End == t.End) return o.End;
    if (b != nullptr && t.End == b->End) return o.End;
    if (b != nullptr && o.End == b->End) return t.End;
    if (o.End.IsZero() || t.End.IsZero()) {
      const Instant r = o.End.IsZero() ? t.End : o.End;
      if (b != nullptr) {
        Decide(
            MergeDecision::Kind::kEndKept, beg,
            "ended at " + Stamp(r) + " on one side and running again on the other; the end kept");
      }
      return r;
    }
    const Instant r = Earlier(t.End, o.End) ? t.End : o.End;
    Decide(MergeDecision::Kind::kEarlierEnd, beg,
           "ended at " + Stamp(o.End) + " in ours and at " + Stamp(t.End) +
               " in theirs; the earlier end kept");
    return r;
  }

  std::vector<MergeDecision>& decisions_;
};

// The timers of the merge, in no particular order.
std::vector<Item> MergeTimers(const Version* base, const Version& ours, const Version& theirs,
                              Merger& merger) {
  static const Version kEmpty;
  const Version& b = base != nullptr ? *base : kEmpty;
  const Matching mo = Match(b, ours);
  const Matching mt = Match(b, theirs);
  std::vector<Item> items;
  for (size_t i = 0; i < b.timers.size(); ++i) {
    const Timer& bt = b.timers[i].timer;
    const size_t oi = mo.side_of_base[i], ti = mt.side_of_base[i];
    const Timer* o = oi == kNone ? nullptr : &ours.timers[oi].timer;
    const Timer* t = ti == kNone ? nullptr : &theirs.timers[ti].timer;
    if (o == nullptr && t == nullptr) continue;
    if (o == nullptr || t == nullptr) {
      const Timer& kept = o != nullptr ? *o : *t;
      if (SameTimer(kept, bt)) continue;  // deleted on one side, left alone on the other
      merger.Decide(MergeDecision::Kind::kKeptChanged, kept.Beg,
                    std::string("deleted in ") + (o == nullptr ? "ours" : "theirs") +
                        " and changed in " + (o == nullptr ? "theirs" : "ours") +
                        "; the changed timer kept");
      items.push_back(Item{kept, oi});
      continue;
    }
    if (SameTimer(*t, bt)) {
      items.push_back(Item{*o, oi});
    } else if (SameTimer(*o, bt)) {
      items.push_back(Item{*t, kNone});
    } else {
      items.push_back(Item{merger.Combine(&bt, *o, *t), oi});
    }
  }
  // Added on both sides with one start: one timer.
  std::map<std::pair<int64_t, int32_t>, size_t> ours_added;
  for (size_t j = 0; j < ours.timers.size(); ++j) {
    if (mo.base_of_side[j] != kNone) continue;
    const Instant& s = ours.timers[j].timer.Beg;
    // A start twice in ours: the second is made one with the first below.
    ours_added.emplace(std::pair{s.sec, s.nsec}, items.size());
    items.push_back(Item{ours.timers[j].timer, j});
  }
  for (size_t j = 0; j < theirs.timers.size(); ++j) {
    if (mt.base_of_side[j] != kNone) continue;
    const Timer& t = theirs.timers[j].timer;
    auto it = ours_added.find({t.Beg.sec, t.Beg.nsec});
    if (it == ours_added.end()) {
      items.push_back(Item{t, kNone});
      continue;
    }
    Item& o = items[it->second];
    ours_added.erase(it);  // a second one of that start in theirs is made one below
    if (!SameTimer(o.timer, t)) o.timer = merger.Combine(nullptr, o.timer, t);
  }
  return items;
}

// Sorts `items` by start, makes those of one start one, and ends each
// running timer but the newest at the start of the next running one.
void Settle(std::vector<Item>& items, Merger& merger) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return Earlier(a.timer.Beg, b.timer.Beg); });
  std::vector<Item> out;
  for (Item& it : items) {
    if (!out.empty() && out.back().timer.Beg == it.timer.Beg) {
      out.back().timer = merger.MakeOne(out.back().timer, it.timer);
      if (out.back().ours == kNone) out.back().ours = it.ours;
      continue;
    }
    out.push_back(std::move(it));
  }
  items = std::move(out);
  Item* running = nullptr;
  for (Item& it : items) {
    if (!it.timer.IsRunning()) continue;
    if (running != nullptr) {
      running->timer.End = it.timer.Beg;
      merger.Decide(MergeDecision::Kind::kEndedRunning, running->timer.Beg,
                    "was running when " + Stamp(it.timer.Beg) +
                        " started; ended then, as starting a timer ends the running one");
    }
    running = &it;
  }
}

// The lines that are not timers: those of ours, less those theirs removed,
// and those theirs added.
std::vector<Other> MergeOthers(const Version* base, const Version& ours, const Version& theirs) {
  auto count = [](const Version& v) {
    std::map<std::string, size_t> n;
    for (const Other& o : v.others) ++n[o.line];
    return n;
  };
  std::map<std::string, size_t> in_base;
  if (base != nullptr) in_base = count(*base);
  std::map<std::string, size_t> in_theirs = count(theirs);
  std::map<std::string, size_t> removed;  // by theirs
  std::map<std::string, size_t> added;    // by theirs
  for (const auto& [line, n] : in_base) {
    const size_t t = in_theirs[line];
    if (t < n) removed[line] = n - t;
  }
  std::map<std::string, size_t> in_ours = count(ours);
  for (const auto& [line, n] : in_theirs) {
    // Without a base, a line both hold is one line.
    const size_t b = base != nullptr ? in_base[line] : in_ours[line];
    if (n > b) added[line] = n - b;
  }
  std::vector<Other> out;
  for (const Other& o : ours.others) {
    auto it = removed.find(o.line);
    if (it != removed.end() && it->second > 0) {
      --it->second;
      continue;
    }
    out.push_back(o);
  }
  for (const Other& o : theirs.others) {
    auto it = added.find(o.line);
    if (it == added.end() || it->second == 0) continue;
    --it->second;
    out.push_back(o);
  }
  return out;
}

std::string WriteResult(const std::vector<Item>& items, const std::vector<Other>& others,
                        const Version& ours) {
  std::string text;
  std::vector<bool> written(others.size(), false);
  auto write_others = [&](const Instant* before) {
    for (size_t k = 0; k < others.size(); ++k) {
      if (written[k]) continue;
      const Other& o = others[k];
      if (before != nullptr && o.before && Earlier(*before, *o.before)) continue;
      if (before != nullptr && !o.before) continue;
      text += o.line;
      text += '\n';
      written[k] = true;
    }
  };
  for (const Item& it : items) {
    write_others(&it.timer.Beg);
    if (it.ours != kNone && SameTimer(ours.timers[it.ours].timer, it.timer)) {
      text += ours.timers[it.ours].line;
    } else {
      it.timer.AppendTo(text);
    }
    text += '\n';
  }
  write_others(nullptr);
  return text;
}

}  // namespace

Result<MergeResult> MergeMonthFiles(const std::optional<MergeSide>& base, const MergeSide& ours,
                                    const MergeSide& theirs) {
  std::optional<Version> b;
  if (base) {
    auto v = ReadVersion(*base);
    if (!v.ok()) return v.status();
    b = std::move(*v);
  }
  auto o = ReadVersion(ours);
  if (!o.ok()) return o.status();
  auto t = ReadVersion(theirs);
  if (!t.ok()) return t.status();
  MergeResult result;
  Merger merger(result.decisions);
  const Version* bp = b ? &*b : nullptr;
  std::vector<Item> items = MergeTimers(bp, *o, *t, merger);
  Settle(items, merger);
  result.text = WriteResult(items, MergeOthers(bp, *o, *t), *o);
  return result;
}

Result<TimerChanges> CompareMonthFiles(const MergeSide& before, const MergeSide& after) {
  auto a = ReadVersion(before);
  if (!a.ok()) return a.status();
  auto b = ReadVersion(after);
  if (!b.ok()) return b.status();
  std::map<std::pair<int64_t, int32_t>, std::vector<std::string>> old_lines, new_lines;
  for (const Entry& e : a->timers)
    old_lines[{e.timer.Beg.sec, e.timer.Beg.nsec}].push_back(e.timer.ToString());
  for (const Entry& e : b->timers)
    new_lines[{e.timer.Beg.sec, e.timer.Beg.nsec}].push_back(e.timer.ToString());
  TimerChanges c;
  for (const auto& [start, lines] : old_lines) {
    auto it = new_lines.find(start);
    const size_t now = it == new_lines.end() ? 0 : it->second.size();
    for (size_t k = 0; k < std::max(now, lines.size()); ++k) {
      if (k >= now) {
        c.removed_lines.push_back(lines[k]);
      } else if (k >= lines.size()) {
        c.added_lines.push_back(it->second[k]);
      } else if (lines[k] != it->second[k]) {
        c.changed_lines.emplace_back(lines[k], it->second[k]);
      }
    }
  }
  for (const auto& [start, lines] : new_lines) {
    if (old_lines.find(start) != old_lines.end()) continue;
    c.added_lines.insert(c.added_lines.end(), lines.begin(), lines.end());
  }
  std::sort(c.added_lines.begin(), c.added_lines.end());
  c.added = c.added_lines.size();
  c.removed = c.removed_lines.size();
  c.changed = c.changed_lines.size();
  return c;
}

}  // namespace torvex
