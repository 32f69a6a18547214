// The listing of a store: "@N: LINE" for every timer, oldest first.
#include <algorithm>
#include <cstring>
#include <memory>

#include "data_file.h"
#include "read_ahead.h"
#include "timer_internal.h"
#include "torvex/text.h"
#include "torvex/torvex.h"

namespace torvex {

namespace {

// Lines are written into one block that goes out whenever it is full, so a
// long listing costs a few large writes and no allocation per timer.
class ListingWriter {
 public:
  explicit ListingWriter(Output& out) : out_(out), block_(kBlock) {}
  ListingWriter(const ListingWriter&) = delete;
  ListingWriter& operator=(const ListingWriter&) = delete;

  // Room for `n` more bytes at the returned place; Commit says how many
  // were used.
  char* Reserve(size_t n) {
    if (used_ + n > block_.size()) {
      Flush();
      if (n > block_.size()) block_.resize(n);  // a line of thousands of tags
    }
    return block_.data() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - block_.data()); }
  void Flush() {
    if (used_ > 0) out_.Write(std::string_view(block_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  Output& out_;
  std::vector<char> block_;
  size_t used_ = 0;
};

// "@", the number, ": " and the line end around each line.
constexpr size_t kFrame = 1 + 20 + 2 + 1;

// The number of a timer as decimal digits, counted down by one from line to
// line without a division.
class CountDown {
 public:
  explicit CountDown(uint64_t from) {
    char* p = digits_ + sizeof digits_;
    do {
      *--p = static_cast<char>('0' + from % 10);
      from /= 10;
    } while (from != 0);
    first_ = static_cast<size_t>(p - digits_);
  }
  // Writes "@N: " at p; gives the end.
  char* WritePrefix(char* p) const {
    *p++ = '@';
    const size_t n = sizeof digits_ - first_;
    std::memcpy(p, digits_ + first_, n);
    p += n;
    *p++ = ':';
    *p++ = ' ';
    return p;
  }
  void Next() {
    size_t i = sizeof digits_ - 1;
    while (i > first_ && digits_[i] == '0') digits_[i--] = '9';
    if (digits_[i] == '0') return;  // past 1: never asked
    --digits_[i];
    if (i == first_ && digits_[i] == '0' && i + 1 < sizeof digits_) ++first_;
  }

 private:
  char digits_[20];
  size_t first_ = 0;
};

// The next line of `rest` (up to a line feed or the end); `rest` keeps what
// follows it, and `last` is set when it was the last.
inline std::string_view NextLine(std::string_view& rest, bool& last) {
  const void* nl = rest.empty() ? nullptr : std::memchr(rest.data(), '\n', rest.size());
  if (nl == nullptr) {
    last = true;
    return rest;
  }
  const auto len = static_cast<size_t>(static_cast<const char*>(nl) - rest.data());
  std::string_view line = rest.substr(0, len);
  rest.remove_prefix(len + 1);
  return line;
}

}  // namespace

void WriteListing(const std::vector<Timer>& timers, Output& out) {
  ListingWriter w(out);
  for (const Timer& t : timers) {
    char* p = w.Reserve(kFrame + t.LineLengthBound());
    *p++ = '@';
    {
      char digits[20];
      char* d = digits + sizeof digits;
      auto u = t.Id < 0 ? ~static_cast<uint64_t>(t.Id) + 1 : static_cast<uint64_t>(t.Id);
      do {
        *--d = static_cast<char>('0' + u % 10);
        u /= 10;
      } while (u != 0);
      if (t.Id < 0) *p++ = '-';
      const auto n = static_cast<size_t>(digits + sizeof digits - d);
      std::memcpy(p, d, n);
      p += n;
    }
    *p++ = ':';
    *p++ = ' ';
    p = t.WriteLine(p);
    *p++ = '\n';
    w.Commit(p);
  }
  w.Flush();
}

// What a listing keeps of the data files: the bytes of each file as read
// (`kept` points into `contents`, so `contents` never grows past its first
// room: a short text lives inside its string), the lines to list redone, and
// the number of timers.
struct Torvex::Listed {
  struct Redone {
    uint64_t line;     // among all lines of `kept`, counted from 0
    size_t begin = 0;  // its text in `redone`
    size_t size = 0;
    bool skip = false;  // no timer: not listed
  };
  std::vector<std::string> contents;
  std::vector<std::string_view> kept;
  std::vector<Redone> redo;
  std::string redone;
  uint64_t lines = 0;
  uint64_t count = 0;
};

// Writes "@N: LINE" for every timer line of `l`, N counted down to 1.
void Torvex::writeListed(const Listed& l, Output& out) {
  ListingWriter w(out);
  CountDown number(l.count);
  uint64_t line = 0;
  size_t next = 0;
  for (std::string_view rest : l.kept) {
    for (bool last = false; !last; ++line) {
      const std::string_view text = NextLine(rest, last);
      std::string_view put = text;
      if (next < l.redo.size() && l.redo[next].line == line) {
        const Listed::Redone& r = l.redo[next++];
        if (r.skip) continue;
        put = std::string_view(l.redone).substr(r.begin, r.size);
      }
      char* p = number.WritePrefix(w.Reserve(kFrame + put.size()));
      std::memcpy(p, put.data(), put.size());
      p += put.size();
      *p++ = '\n';
      w.Commit(p);
      number.Next();
    }
  }
  w.Flush();
}

void Torvex::keepForListing(std::string_view content, Listed& l) {
  // The lines of one file as Create takes them: written lines kept as they
  // are, the others read and, when they are timers, written again.
  const char* const begin = content.data();
  size_t taken = content.size();
  bool none_taken = false;
  internal::WalkLines(
      content,
      [&](std::string_view) {
        ++l.lines;
        ++l.count;
      },
      [&](std::string_view line) {
        Timer t;
        Status why;
        const internal::LineKind kind = internal::ReadLine(line, t, &tag_cache_, why);
        // A malformed stamp ends the file: what came before stays, up to
        // the line end before this line.
        if (kind == internal::LineKind::kMalformed) {
          none_taken = line.data() == begin;
          taken = none_taken ? 0 : static_cast<size_t>(line.data() - 1 - begin);
          return false;
        }
        Listed::Redone r{l.lines++};
        if (kind == internal::LineKind::kOther) {
          r.skip = true;
        } else {
          r.begin = l.redone.size();
          l.redone.resize(r.begin + t.LineLengthBound());
          char* const at = l.redone.data() + r.begin;
          r.size = static_cast<size_t>(t.WriteLine(at) - at);
          l.redone.resize(r.begin + r.size);
          ++l.count;
        }
        l.redo.push_back(r);
        return true;
      });
  // The kept bytes split into exactly the lines counted: an empty text is
  // one (empty) line, so a file stopped at its first line keeps nothing.
  if (!none_taken) l.kept.emplace_back(begin, taken);
}

void Torvex::List(std::string dir, const StoreEnv& env, Output& out) {
  // Read as Create reads: the same files in the same order, the same lines
  // taken and the same texts printed for files that cannot be read. Only
  // the timers are not made: the bytes of each file are kept, and lines the
  // writer gives back as they stand are copied. The others (a line with a
  // fraction in a stamp, tabs, a repeated tag) are read into a timer and
  // written again, into `redone`, and are noted by their place among all
  // lines kept.
  Torvex store(env);
  store.Dir = std::move(dir);
  store.files_ = store.getTimerFiles();
  const size_t n = store.files_.size();

  // The files are read a few ahead of the one looked at here, on a thread
  // of their own when that pays (see ReadAhead).
  Listed l;
  l.contents.reserve(n);
  l.kept.reserve(n);
  internal::ReadAhead reads(*env.fs, store.Dir + "/data/", store.files_);
  for (size_t i = 0; i < n; ++i) {
    std::string& read = l.contents.emplace_back();
    if (Status st = reads.Take(read); !st.ok()) {
      store.printReadFailure(st);
      l.contents.pop_back();
      continue;
    }
    store.keepForListing(internal::DataFileText(read).content(), l);
  }
  if (l.count > 0) writeListed(l, out);
}

}  // namespace torvex
