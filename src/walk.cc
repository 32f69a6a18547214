// Opening a store without keeping its timers: each one is handed to a
// visitor as its file is read, and again, numbered, from the bytes kept.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data_file.h"
#include "read_ahead.h"
#include "timer_internal.h"
#include "torvex/torvex.h"

namespace torvex {

// What the walk of one file on a thread of CreateWalkSplit leaves for the
// store, which takes it in file order once every file is read.
struct SplitFile {
  Status read;  // the file's read, when it failed
  uint64_t count = 0;
  // The tags of its timers not met before on its thread, in the order met:
  // in file order, these hold each tag's first appearance in the store.
  std::vector<TagHandle> tags;
  std::unique_ptr<LoadFailure> failure;  // the line that stopped it
};

// A thread of CreateWalkSplit: its tag cache, the tags it has met, and the
// file it walks.
struct Torvex::SplitWalker {
  tag_table::Cache* cache = nullptr;
  std::vector<char> met;  // by handle
  SplitFile* file = nullptr;

  void Note(TagHandle h) {
    const auto i = static_cast<size_t>(h);
    if (i >= met.size()) met.resize(std::max(i + 1, 2 * met.size()), 0);
    if (met[i] != 0) return;
    met[i] = 1;
    file->tags.push_back(h);
  }
};

Torvex::WalkedLines Torvex::walkFile(uint32_t file, std::string_view bytes,
                                     std::string_view content, size_t limit, TimerVisitor* v,
                                     int64_t* id, bool first, SplitWalker* split) {
  // The lines as addTimers takes them, split at every line feed, with the
  // same stop at a line that does not read. A line in the plain form is
  // read where it stands, its end found by the same scan; any other goes
  // through the general reader. One timer is filled again for every line.
  if (v != nullptr) {
    v->OnBytes(file, bytes);
    v->OnFile(file, content);
  }
  WalkedLines walked;
  tag_table::Cache& cache = split != nullptr ? *split->cache : tag_cache_;
  Timer t;
  t.timeFormat = kStampLayout;
  const char* const begin = content.data();
  const char* const end = begin + content.size();
  const char* p = begin;
  uint32_t line = 0;  // the line, from 1
  while (static_cast<size_t>(p - begin) != limit) {
    ++line;
    bool timer = false;
    bool written = false;
    const char* line_end = internal::ReadPlainLine(p, end, t, &cache, &written);
    if (line_end != nullptr) {
      timer = !t.Beg.IsZero();
    } else {
      const void* nl = p == end ? nullptr : std::memchr(p, '\n', static_cast<size_t>(end - p));
      line_end = nl == nullptr ? end : static_cast<const char*>(nl);
      const std::string_view read(p, static_cast<size_t>(line_end - p));
      Status why;
      const internal::LineKind kind = internal::ReadLine(read, t, &cache, why);
      if (kind == internal::LineKind::kMalformed) {
        // What came before stays; the lines from this one on are not
        // walked again either.
        if (first) {
          LoadFailure f = internal::MalformedLine(Dir, files_[file], content, line - 1, read, why);
          if (split != nullptr) {
            split->file->failure = std::make_unique<LoadFailure>(std::move(f));
          } else {
            load_failures_.emplace_back(file, std::move(f));
          }
        }
        walked.stop = static_cast<size_t>(p - begin);
        walked.written = false;
        return walked;
      }
      timer = kind == internal::LineKind::kTimer;
    }
    const std::string_view text(p, static_cast<size_t>(line_end - p));
    walked.written = walked.written && timer && written;
    if (timer) {
      if (first) {
        for (size_t k = 0; k < t.Tags.size(); ++k) {
          if (split != nullptr) {
            split->Note(t.Tags.handle(k));
          } else {
            listTag(t.Tags.handle(k));
          }
        }
      }
      if (id != nullptr) t.Id = (*id)--;
      if (v != nullptr) v->OnTimerLine(t, file, line, text, written);
      ++walked.count;
    } else if (v != nullptr) {
      v->OnOther(file, line, text);
    }
    t.Tags.clear();
    t.Beg = Instant{};
    t.End = Instant{};
    if (line_end == end) break;
    p = line_end + 1;
  }
  return walked;
}

namespace {

// The first byte at or after `p`, before `end`, that is a space or a line
// feed, or `end`: in a line in the written form, which holds no other
// byte below '!', the end of a tag. Eight bytes at a time while there are
// eight (the lowest byte found below '!' is exact; those above it may not
// be).
inline const char* NextBreak(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    if (const uint64_t below = (x - kOnes * 0x21) & ~x & kHigh; below != 0) {
      return p + std::countr_zero(below) / 8;
    }
    p += 8;
  }
  while (p != end && static_cast<unsigned char>(*p) > ' ') ++p;
  return p;
}

}  // namespace

void Torvex::walkWritten(uint32_t file, std::string_view bytes, std::string_view content,
                         TimerVisitor& v, int64_t& id) {
  // The first walk found every line a timer in the written form, and the
  // bytes are those it read: "inc " STAMP [" - " STAMP] [" # " TAG ...],
  // each tag bare, or in one pair of quotes, and no tag twice. Only the
  // fields are looked for; what they hold is known to read.
  v.OnBytes(file, bytes);
  v.OnFile(file, content);
  Timer t;
  t.timeFormat = kStampLayout;
  const char* p = content.data();
  const char* const end = p + content.size();
  for (uint32_t line = 1;; ++line) {
    const char* q = p + 4;
    (void)internal::ReadPlainStamp(q, t.Beg);
    q += kStampLen;
    if (q != end && *q == ' ' && q[1] == '-') {
      (void)internal::ReadPlainStamp(q + 3, t.End);
      q += 3 + kStampLen;
    }
    if (q != end && *q == ' ') {
      for (q += 3;; ++q) {
        const char* const field = q;
        q = NextBreak(q, end);
        std::string_view tag(field, static_cast<size_t>(q - field));
        if (tag.front() == '"') tag = tag.substr(1, tag.size() - 2);
        t.Tags.Add(tag_cache_.Intern(tag));
        if (q == end || *q == '\n') break;
      }
    }
    t.Id = id--;
    v.OnTimerLine(t, file, line, std::string_view(p, static_cast<size_t>(q - p)), true);
    t.Tags.clear();
    t.End = Instant{};
    if (q == end) return;
    p = q + 1;
  }
}

Torvex Torvex::CreateWalk(std::string dir, const StoreEnv& env, TimerVisitor* during, bool keep) {
  Torvex store(env);
  store.Dir = std::move(dir);
  store.CurrDataFile = internal::MonthFileName(env.clock->Now());
  store.files_ = store.getTimerFiles();
  // The files are read as Create reads them (see ReadAhead): the same calls,
  // in the same order; the bytes are taken over, not copied, when kept.
  if (during != nullptr) during->OnFiles(store.files_);
  internal::ReadAhead reads(*env.fs, store.Dir + "/data/", store.files_);
  if (keep) store.walk_kept_.reserve(store.files_.size());
  for (uint32_t i = 0; i < store.files_.size(); ++i) {
    std::string kept;
    std::string_view bytes;
    Status st;
    if (keep) {
      st = reads.Take(kept);
      bytes = kept;
    } else {
      st = reads.Next(bytes);
    }
    if (!st.ok()) {
      store.printReadFailure(st);
      store.load_failures_.emplace_back(i, ReadFailure(store.files_[i], st));
      continue;
    }
    const std::string_view content = internal::DataFileText(bytes).content();
    const WalkedLines walked = store.walkFile(i, bytes, content, SIZE_MAX, during, nullptr, true);
    store.walked_ += walked.count;
    if (keep) {
      store.walk_kept_.push_back({i, static_cast<size_t>(content.data() - bytes.data()),
                                  content.size(), walked.stop, walked.written, std::move(kept)});
    }
  }
  return store;
}

namespace {

// Fewer files than this are walked on the caller's thread alone; and each
// thread has at least this many.
constexpr size_t kSplitFiles = 64;

}  // namespace

Torvex Torvex::CreateWalkSplit(std::string dir, const StoreEnv& env,
                               const std::vector<TimerVisitor*>& visitors) {
  return CreateWalkSplit(std::move(dir), env, visitors, kSplitFiles);
}

Torvex Torvex::CreateWalkSplit(std::string dir, const StoreEnv& env,
                               const std::vector<TimerVisitor*>& visitors, size_t files_a_thread) {
  Torvex store(env);
  store.Dir = std::move(dir);
  store.CurrDataFile = internal::MonthFileName(env.clock->Now());
  store.files_ = store.getTimerFiles();
  const size_t n = store.files_.size();
  for (TimerVisitor* v : visitors) v->OnFiles(store.files_);
  const size_t processors = UsableCores();
  const size_t threads =
      std::min({visitors.size(), processors, n / std::max<size_t>(files_a_thread, 1)});

  // The files are taken in order, one at a time, by whichever thread is
  // free, which walks it. They are read ahead on a thread of their own
  // when a processor is left for it; else by the thread that takes each,
  // one at a time, in order, while the others walk theirs. The store
  // takes what each file left, in file order, at the end.
  internal::ReadAhead reads(*env.fs, store.Dir + "/data/", store.files_,
                            threads < 2 || processors > threads);
  std::vector<SplitFile> done(n);
  std::mutex taking;
  size_t next = 0;
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // the first one met, under `taking`
  const auto work = [&](size_t w, tag_table::Cache& cache) {
    SplitWalker walker;
    walker.cache = &cache;
    std::string bytes;
    try {
      for (;;) {
        size_t i = 0;
        Status st;
        {
          const std::lock_guard<std::mutex> lock(taking);
          if (next == n || failed.load(std::memory_order_relaxed)) return;
          i = next++;
          st = reads.Take(bytes);
        }
        SplitFile& f = done[i];
        if (!st.ok()) {
          f.read = std::move(st);
          continue;
        }
        walker.file = &f;
        const std::string_view content = internal::DataFileText(bytes).content();
        f.count = store
                      .walkFile(static_cast<uint32_t>(i), bytes, content, SIZE_MAX, visitors[w],
                                nullptr, true, &walker)
                      .count;
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(taking);
      if (!failed.exchange(true)) error = std::current_exception();
    }
  };
  {
    std::vector<std::thread> helpers;
    std::vector<std::unique_ptr<tag_table::Cache>> caches;
    for (size_t w = 1; w < threads; ++w) {
      try {
        caches.push_back(std::make_unique<tag_table::Cache>());
        helpers.emplace_back(work, w, std::ref(*caches.back()));
      } catch (...) {
        break;  // no more threads to be had: fewer do the work
      }
    }
    work(0, store.tag_cache_);
    for (std::thread& h : helpers) h.join();
  }
  if (error) std::rethrow_exception(error);

  for (size_t i = 0; i < n; ++i) {
    SplitFile& f = done[i];
    const auto file = static_cast<uint32_t>(i);
    if (!f.read.ok()) {
      store.printReadFailure(f.read);
      store.load_failures_.emplace_back(file, ReadFailure(store.files_[i], f.read));
      continue;
    }
    for (const TagHandle h : f.tags) store.listTag(h);
    store.walked_ += f.count;
    if (f.failure != nullptr) store.load_failures_.emplace_back(file, std::move(*f.failure));
  }
  return store;
}

void Torvex::WalkAgain(TimerVisitor& v) {
  // The failures were noted the first time: each file is walked up to the
  // line that stopped it.
  auto id = static_cast<int64_t>(walked_);
  v.OnFiles(files_);
  for (const KeptFile& k : walk_kept_) {
    const std::string_view bytes = k.bytes;
    if (k.written) {
      walkWritten(k.file, bytes, bytes.substr(k.content_at, k.content_size), v, id);
      continue;
    }
    (void)walkFile(k.file, bytes, bytes.substr(k.content_at, k.content_size), k.stop, &v, &id,
                   false);
  }
}

}  // namespace torvex
