// The process's tag table and the tag list of a timer.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "tags.h"
#include "torvex/timer.h"

namespace torvex {

namespace internal {

constinit std::atomic<const TagEntry*> g_tag_blocks[kTagBlocks] = {};

}  // namespace internal

namespace {

using internal::TagEntry;
using internal::TagText;

// Everything the table changes, behind its lock. Constant-initialized and
// never destroyed, so that the table is there before and after every other
// object of the process.
struct Writer {
  std::mutex mu;
  uint32_t size = 0;  // entries written
  // Handles by the hash of their bytes: open addressing, a slot holds the
  // handle plus one (0: free) and the hash, so that growing needs no bytes.
  struct Slot {
    uint32_t handle_plus_one;
    uint32_t hash;
  };
  Slot* slots = nullptr;
  size_t mask = 0;  // slots - 1, when there are slots
  // The chunk the bytes of short tags are copied into.
  char* chunk = nullptr;
  size_t chunk_left = 0;
};

constinit Writer g_writer;
constinit std::atomic<uint32_t> g_size{0};

constexpr size_t kChunkBytes = size_t{64} << 10;
// A tag longer than this gets an allocation of its own.
constexpr size_t kOwnBytes = kChunkBytes / 8;
// Handles run from 0 to this, exclusive.
constexpr uint64_t kMaxTags = UINT32_MAX;

uint32_t HashOf(std::string_view tg) {
  const uint64_t h = std::hash<std::string_view>{}(tg);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// The slot of `tg` (with hash `hash`) in the index, or the free slot where
// it goes. REQUIRES: the lock held and some slot free.
Writer::Slot& SlotFor(Writer& w, std::string_view tg, uint32_t hash) {
  size_t i = hash & w.mask;
  for (;;) {
    Writer::Slot& s = w.slots[i];
    if (s.handle_plus_one == 0) return s;
    if (s.hash == hash && TagText(static_cast<TagHandle>(s.handle_plus_one - 1)) == tg) return s;
    i = (i + 1) & w.mask;
  }
}

// Room in the index for one more entry: at most half the slots used.
void GrowIndex(Writer& w) {
  if (w.slots != nullptr && 2 * (static_cast<size_t>(w.size) + 1) <= w.mask + 1) return;
  const size_t capacity = w.slots == nullptr ? 0 : w.mask + 1;
  const size_t grown = capacity == 0 ? 64 : 2 * capacity;
  auto* slots = new Writer::Slot[grown]();
  const size_t mask = grown - 1;
  for (size_t k = 0; k < capacity; ++k) {
    const Writer::Slot& s = w.slots[k];
    if (s.handle_plus_one == 0) continue;
    size_t i = s.hash & mask;
    while (slots[i].handle_plus_one != 0) i = (i + 1) & mask;
    slots[i] = s;
  }
  delete[] w.slots;
  w.slots = slots;
  w.mask = mask;
}

// A copy of `tg` that never moves.
const char* KeepBytes(Writer& w, std::string_view tg) {
  if (tg.empty()) return "";
  if (tg.size() > kOwnBytes) {
    char* own = new char[tg.size()];
    std::memcpy(own, tg.data(), tg.size());
    return own;
  }
  if (w.chunk_left < tg.size()) {
    // The rest of the old chunk stays unused; the chunk itself stays in use.
    w.chunk = new char[kChunkBytes];
    w.chunk_left = kChunkBytes;
  }
  char* p = w.chunk;
  std::memcpy(p, tg.data(), tg.size());
  w.chunk += tg.size();
  w.chunk_left -= tg.size();
  return p;
}

// Writes the entry of the next handle, publishing its block first when it
// starts one.
void AppendEntry(Writer& w, const TagEntry& e) {
  const internal::TagPlace at = internal::PlaceOf(static_cast<TagHandle>(w.size));
  const TagEntry* block = internal::g_tag_blocks[at.block].load(std::memory_order_relaxed);
  if (block == nullptr) {
    block = new TagEntry[internal::kTagBlockBase << at.block];
    internal::g_tag_blocks[at.block].store(block, std::memory_order_release);
  }
  // The entry is written before its handle leaves the lock.
  const_cast<TagEntry*>(block)[at.offset] = e;
}

}  // namespace

namespace tag_table {

TagHandle Intern(std::string_view tg) {
  const uint32_t hash = HashOf(tg);
  Writer& w = g_writer;
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.slots != nullptr) {
    const Writer::Slot& s = SlotFor(w, tg, hash);
    if (s.handle_plus_one != 0) return static_cast<TagHandle>(s.handle_plus_one - 1);
  }
  if (w.size >= kMaxTags - 1) throw std::length_error("torvex: too many distinct tags");
  GrowIndex(w);
  Writer::Slot& s = SlotFor(w, tg, hash);
  AppendEntry(w, TagEntry{KeepBytes(w, tg), tg.size(), TagIsMultiword(tg)});
  const uint32_t handle = w.size++;
  s = Writer::Slot{handle + 1, hash};
  g_size.store(w.size, std::memory_order_release);
  return static_cast<TagHandle>(handle);
}

bool Find(std::string_view tg, TagHandle& out) {
  const uint32_t hash = HashOf(tg);
  Writer& w = g_writer;
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.slots == nullptr) return false;
  const Writer::Slot& s = SlotFor(w, tg, hash);
  if (s.handle_plus_one == 0) return false;
  out = static_cast<TagHandle>(s.handle_plus_one - 1);
  return true;
}

std::string_view View(TagHandle h) { return TagText(h); }

size_t Size() { return g_size.load(std::memory_order_acquire); }

TagHandle Cache::miss(Slot& slot, std::string_view tg) {
  const TagHandle h = tag_table::Intern(tg);
  const std::string_view kept = TagText(h);
  slot = Slot{kept.data(), kept.size(), h};
  return h;
}

}  // namespace tag_table

// Delegates to the default constructor so that the list is constructed,
// and its destructor frees the array, when an allocation in the body throws.
TagList::TagList(const std::vector<std::string>& tags) : TagList() {
  std::vector<TagHandle> hs;
  hs.reserve(tags.size());
  for (const std::string& tg : tags) hs.push_back(tag_table::Intern(tg));
  Add(hs);
}

TagList::TagList(const TagList& other) : size_(other.size_) {
  if (!other.onHeap()) {
    std::copy_n(other.words_, kInline, words_);
    return;
  }
  auto* p = new TagHandle[size_];
  std::copy_n(other.heap(), size_, p);
  setHeap(p, size_);
}

TagList& TagList::operator=(const TagList& other) {
  if (this != &other) *this = TagList(other);
  return *this;
}

bool TagList::Has(std::string_view tg) const { return std::find(begin(), end(), tg) != end(); }

bool TagList::Add(std::string_view tg) {
  // A tag the list has needs no entering.
  if (Has(tg)) return false;
  push(tag_table::Intern(tg));
  return true;
}

void TagList::Add(const std::vector<TagHandle>& hs) {
  // Few against few: a search each. Otherwise a set keeps it linear.
  constexpr size_t kFew = 64;
  if (hs.size() <= 1 || hs.size() + size_ <= kFew) {
    for (const TagHandle h : hs) Add(h);
    return;
  }
  const TagHandle* p = handles();
  std::unordered_set<uint32_t> have;
  have.reserve(size_ + hs.size());
  for (size_t i = 0; i < size_; ++i) have.insert(static_cast<uint32_t>(p[i]));
  for (const TagHandle h : hs) {
    if (have.insert(static_cast<uint32_t>(h)).second) push(h);
  }
}

bool TagList::Remove(std::string_view tg) {
  const auto it = std::find(begin(), end(), tg);
  if (it == end()) return false;
  eraseAt(static_cast<size_t>(it - begin()));
  return true;
}

bool TagList::Remove(TagHandle h) {
  const TagHandle* p = handles();
  const TagHandle* it = std::find(p, p + size_, h);
  if (it == p + size_) return false;
  eraseAt(static_cast<size_t>(it - p));
  return true;
}

void TagList::Remove(const std::vector<TagHandle>& hs) {
  constexpr size_t kFew = 64;
  if (hs.size() <= 1 || (hs.size() <= kFew && size_ <= kFew)) {
    for (const TagHandle h : hs) Remove(h);
    return;
  }
  std::unordered_set<uint32_t> gone;
  gone.reserve(hs.size());
  for (const TagHandle h : hs) gone.insert(static_cast<uint32_t>(h));
  TagHandle* p = onHeap() ? heap() : words_;
  const TagHandle* kept_end = std::remove_if(
      p, p + size_, [&](TagHandle h) { return gone.count(static_cast<uint32_t>(h)); });
  settle(static_cast<size_t>(kept_end - p));
}

void TagList::clear() {
  if (onHeap()) delete[] heap();
  size_ = 0;
}

std::vector<std::string> TagList::ToStrings() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (std::string_view tg : *this) out.emplace_back(tg);
  return out;
}

bool operator==(const TagList& a, const TagList& b) {
  // One handle for one string: the handles tell.
  return a.size_ == b.size_ && std::equal(a.handles(), a.handles() + a.size_, b.handles());
}

bool operator==(const TagList& a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void TagList::pushOnHeap(TagHandle h) {
  if (size_ == UINT32_MAX) throw std::length_error("torvex: too many tags in a timer");
  if (size_ == kInline) {
    constexpr uint32_t kFirstCapacity = 8;
    auto* p = new TagHandle[kFirstCapacity];
    std::copy_n(words_, kInline, p);
    p[kInline] = h;
    setHeap(p, kFirstCapacity);
    ++size_;
    return;
  }
  TagHandle* p = heap();
  if (size_ == capacity()) {
    const uint32_t grown = capacity() > UINT32_MAX / 2 ? UINT32_MAX : 2 * capacity();
    auto* q = new TagHandle[grown];
    std::copy_n(p, size_, q);
    delete[] p;
    p = q;
    setHeap(p, grown);
  }
  p[size_++] = h;
}

void TagList::eraseAt(size_t i) {
  TagHandle* p = onHeap() ? heap() : words_;
  std::copy(p + i + 1, p + size_, p + i);
  settle(size_ - 1);
}

void TagList::settle(size_t new_size) {
  if (onHeap() && new_size <= kInline) {
    TagHandle* p = heap();
    std::copy_n(p, new_size, words_);
    delete[] p;
  }
  size_ = static_cast<uint32_t>(new_size);
}

}  // namespace torvex
