// The tag table as the library reads it: the text of a handle without a call.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "torvex/timer.h"

namespace torvex::internal {

// The bytes of one tag, and whether a data line must quote it
// (TagIsMultiword), found once when it is entered.
struct TagEntry {
  const char* data;
  size_t size;
  bool multiword;
};

// Block b of the table holds kTagBlockBase << b entries, handles
// kTagBlockBase * (2^b - 1) onwards, so that 27 blocks hold every handle
// there can be. A block is published (its address stored) before any handle
// in it is given out, and it never moves; an entry never changes once its
// handle is given out.
constexpr unsigned kTagBlockBits = 6;
constexpr uint64_t kTagBlockBase = uint64_t{1} << kTagBlockBits;
constexpr int kTagBlocks = 27;
extern std::atomic<const TagEntry*> g_tag_blocks[kTagBlocks];

// The block of handle `h` and its place in it.
struct TagPlace {
  unsigned block;
  uint64_t offset;
};

inline TagPlace PlaceOf(TagHandle h) {
  const uint64_t i = static_cast<uint32_t>(h);
  // j is 1 at least, so its width too; the mask only keeps shifts defined
  // in the eyes of static analysis.
  const uint64_t j = (i >> kTagBlockBits) + 1;
  const unsigned b = (static_cast<unsigned>(std::bit_width(j)) - 1) & 63;
  return {b, i - ((uint64_t{1} << b) - 1) * kTagBlockBase};
}

inline const TagEntry& EntryOf(TagHandle h) {
  const TagPlace at = PlaceOf(h);
  return g_tag_blocks[at.block].load(std::memory_order_acquire)[at.offset];
}

inline std::string_view TagText(TagHandle h) {
  const TagEntry& e = EntryOf(h);
  return {e.data, e.size};
}

}  // namespace torvex::internal
