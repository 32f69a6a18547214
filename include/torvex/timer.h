// The timer record and its one-line text form.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "torvex/instant.h"
#include "torvex/status.h"

namespace torvex {

// The number of a tag in the process's tag table: two handles are equal
// exactly when their tags are the same bytes.
enum class TagHandle : uint32_t {};

// The process's tag table: every tag met is entered once and keeps its
// handle and its bytes, which never move, for the life of the process. The
// table only grows (it never frees a tag): its memory is that of the distinct
// tags met. Entering is thread-safe; reading the text of a handle one holds
// takes no lock.
namespace tag_table {
// The handle of `tg`, entered on first sight.
TagHandle Intern(std::string_view tg);
// Whether `tg` has been entered; its handle in `out` if so.
bool Find(std::string_view tg, TagHandle& out);
// The bytes of tag `h`; valid for the rest of the process.
std::string_view View(TagHandle h);
// The number of tags entered; handles run from 0 to Size() - 1.
size_t Size();

// A small cache in front of the table for a reader of many tags: nearly
// every tag of a data directory is one of a few dozen, found here by a cheap
// hash of its bytes without taking the table's lock. Each hash has two
// places, the one used last first, so that two tags of one hash met in turn
// both stay. Not thread-safe.
class Cache {
 public:
  // As tag_table::Intern.
  TagHandle Intern(std::string_view tg) {
    // The set mixes the length with the first, the middle and the last byte.
    size_t k = tg.size();
    if (!tg.empty()) {
      k = k * 31 + static_cast<unsigned char>(tg.front());
      k = k * 31 + static_cast<unsigned char>(tg[tg.size() / 2]);
      k = k * 31 + static_cast<unsigned char>(tg.back());
    }
    Slot* set = sets_[(k ^ (k >> 7)) % kSets];
    if (holds(set[0], tg)) return set[0].handle;
    if (holds(set[1], tg)) {
      std::swap(set[0], set[1]);
      return set[0].handle;
    }
    set[1] = set[0];
    return miss(set[0], tg);
  }

 private:
  struct Slot {
    const char* data = nullptr;  // null: empty
    size_t size = 0;
    TagHandle handle{};
  };
  static constexpr size_t kSets = 256;
  static bool holds(const Slot& slot, std::string_view tg) {
    return slot.data != nullptr && slot.size == tg.size() &&
           sameBytes(slot.data, tg.data(), tg.size());
  }
  // memcmp(a, b, n) == 0 without a call for the usual short tags: from 8 to
  // 16 bytes, the first and the last eight; from 4 to 7, the first and the
  // last four.
  static bool sameBytes(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
      uint64_t x[2];
      uint64_t y[2];
      std::memcpy(&x[0], a, 8);
      std::memcpy(&x[1], a + n - 8, 8);
      std::memcpy(&y[0], b, 8);
      std::memcpy(&y[1], b + n - 8, 8);
      return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    if (n >= 4) {
      uint32_t x[2];
      uint32_t y[2];
      std::memcpy(&x[0], a, 4);
      std::memcpy(&x[1], a + n - 4, 4);
      std::memcpy(&y[0], b, 4);
      std::memcpy(&y[1], b + n - 4, 4);
      return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // Enters `tg` and keeps it in `slot`.
  static TagHandle miss(Slot& slot, std::string_view tg);
  Slot sets_[kSets][2];
};
}  // namespace tag_table

// The tags of a timer: distinct strings, in the order added. Held as handles
// into the tag table, the first three within the list itself, more in an
// array of their own. A plain value; iteration gives the tags as views into
// the table.
class TagList {
 public:
  class const_iterator {
   public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return tag_table::View(*p_); }
    std::string_view operator[](difference_type n) const { return tag_table::View(p_[n]); }
    TagHandle handle() const { return *p_; }
    const_iterator& operator++() {
      ++p_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(p_++); }
    const_iterator& operator--() {
      --p_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(p_--); }
    const_iterator& operator+=(difference_type n) {
      p_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      p_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.p_ - b.p_; }
    friend bool operator==(const_iterator a, const_iterator b) { return a.p_ == b.p_; }
    friend auto operator<=>(const_iterator a, const_iterator b) { return a.p_ <=> b.p_; }

   private:
    friend class TagList;
    explicit const_iterator(const TagHandle* p) : p_(p) {}
    const TagHandle* p_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = size_t;

  TagList() = default;
  // Each of `tags` once, in order.
  explicit TagList(const std::vector<std::string>& tags);
  TagList(const TagList& other);
  TagList(TagList&& other) noexcept : size_(other.size_) {
    std::copy_n(other.words_, kInline, words_);
    other.size_ = 0;
  }
  TagList& operator=(const TagList& other);
  TagList& operator=(TagList&& other) noexcept {
    if (this != &other) {
      if (onHeap()) delete[] heap();
      size_ = other.size_;
      std::copy_n(other.words_, kInline, words_);
      other.size_ = 0;
    }
    return *this;
  }
  ~TagList() {
    if (onHeap()) delete[] heap();
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(handles()); }
  const_iterator end() const { return const_iterator(handles() + size_); }
  // REQUIRES: i < size(), and !empty() for front() and back().
  std::string_view operator[](size_t i) const { return tag_table::View(handles()[i]); }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size_ - 1]; }
  TagHandle handle(size_t i) const { return handles()[i]; }

  bool Has(std::string_view tg) const;
  bool Has(TagHandle h) const {
    const TagHandle* p = handles();
    for (uint32_t i = 0; i < size_; ++i) {
      if (p[i] == h) return true;
    }
    return false;
  }
  // Appends the tag unless the list has it; gives whether it did.
  bool Add(std::string_view tg);
  bool Add(TagHandle h) {
    if (Has(h)) return false;
    push(h);
    return true;
  }
  // Appends each of `hs` that the list lacks, in order, in time linear in
  // the sizes of both.
  void Add(const std::vector<TagHandle>& hs);
  // Removes the tag if present (later tags keep their order); gives whether
  // it did.
  bool Remove(std::string_view tg);
  bool Remove(TagHandle h);
  // Removes each of `hs`, in time linear in the sizes of both.
  void Remove(const std::vector<TagHandle>& hs);
  void clear();

  // The tags as strings, in order.
  std::vector<std::string> ToStrings() const;

  // The same tags in the same order.
  friend bool operator==(const TagList& a, const TagList& b);
  friend bool operator==(const TagList& a, const std::vector<std::string>& b);

 private:
  static constexpr uint32_t kInline = 3;
  // Up to kInline handles live in words_; beyond, words_[0] is the capacity
  // of the array and words_[1..2] hold its address.
  bool onHeap() const { return size_ > kInline; }
  uint32_t capacity() const { return static_cast<uint32_t>(words_[0]); }
  TagHandle* heap() const {
    TagHandle* p;
    std::memcpy(&p, &words_[1], sizeof p);
    return p;
  }
  void setHeap(TagHandle* p, uint32_t capacity) {
    words_[0] = static_cast<TagHandle>(capacity);
    std::memcpy(&words_[1], &p, sizeof p);
  }
  const TagHandle* handles() const { return onHeap() ? heap() : words_; }
  // Appends `h`, which the list must not have.
  void push(TagHandle h) {
    if (size_ < kInline) {
      words_[size_++] = h;
    } else {
      pushOnHeap(h);
    }
  }
  void pushOnHeap(TagHandle h);
  // Removes the handle at `i`; later ones keep their order.
  void eraseAt(size_t i);
  // Back to the inline form once few enough are left.
  void settle(size_t new_size);

  uint32_t size_ = 0;
  TagHandle words_[kInline] = {};
};

static_assert(sizeof(void*) <= 2 * sizeof(TagHandle), "the array address fits two words");

// One interval of tracked time. A plain value: the store keeps timers in a
// list by value and hands out references into it.
struct Timer {
  int64_t Id = 0;  // 1 for the newest timer in a store; 0 if unnumbered
  Instant Beg;     // start; unset (zero) means "not a timer"
  Instant End;     // end; unset while the timer runs
  TagList Tags;    // distinct, in the order added
  // kStampLayout on parsed timers, else empty. A view of the one constant
  // layout, so that a store of a million timers does not hold a million
  // copies of it.
  std::string_view timeFormat;

  // Beg is set and End is not.
  bool IsRunning() const { return !Beg.IsZero() && End.IsZero(); }
  // Sets End to `now` unless End is already set.
  void Stop(const Instant& now);
  // Stop() with the current instant of `clock`.
  void Stop(Clock& clock);

  bool HasTag(std::string_view tg) const;
  // Appends `tg` unless the timer has it already.
  void AddTag(std::string_view tg);
  // Removes `tg` if present; later tags keep their order.
  void RemoveTag(std::string_view tg);

  // The data line, without a line end: "inc BEG[ - END][ # TAG ...]", or the
  // empty string when Beg is unset.
  std::string ToString() const;
  // Appends the data line to `out`.
  void AppendTo(std::string& out) const;
  // An upper bound of the length of the data line, found without looking
  // into the tags; and the line written at `p`, which must have room for
  // LineLengthBound() bytes. Gives the end of what was written.
  size_t LineLengthBound() const;
  char* WriteLine(char* p) const;
};

// True when `tg` contains a space (U+0020) or a hyphen-minus.
bool TagIsMultiword(std::string_view tg);

// The outcome of reading one data line. `timer` is filled as far as the line
// could be read, also on failure (a failed end stamp leaves Beg set).
struct ParsedTimer {
  Timer timer;
  Status status;
};

// Reads one data line. Lines that are not data lines (blank, other words) give
// a timer with Beg unset and no error; only a malformed stamp is an error.
ParsedTimer CreateTimerFromString(std::string_view st);

}  // namespace torvex
