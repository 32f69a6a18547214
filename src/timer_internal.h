// Internals of the data-line reader, visible to the tests.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "torvex/timer.h"

namespace torvex::internal {

// Reads line `st` into `t`, which must be a new Timer (no tags), as
// CreateTimerFromString does; gives the parse failure, if any. Tags are
// entered in the tag table through `cache` when one is given.
Status ParseLineInto(std::string_view st, Timer& t, tag_table::Cache* cache = nullptr);

// The reader for every line: splits at all white space, then reads the fields.
Status ParseLineGeneral(std::string_view st, Timer& t, tag_table::Cache* cache = nullptr);

// The reader for the lines the writer produces (printable ASCII, single
// spaces, the fields in their usual places: the plain form, which timer.cc
// defines once for this reader and for WrittenLineLength). Gives false,
// having changed nothing of `t`, when the line takes anything else; the
// general reader then decides. Where it reads a line, it reads what the
// general reader reads.
bool ParseLineFast(std::string_view st, Timer& t, tag_table::Cache* cache = nullptr);

// ParseLineFast of the line that starts at `p`, up to the next line feed or
// `end`: gives where the line ends (`end`, or its line feed) when it is in
// the plain form and was read into `t` (which must be a new Timer, as
// ParseLineFast's, apart from timeFormat, which is left alone), or null,
// having changed nothing of `t`, for any other line. With `written`, a line
// read also tells whether IsWrittenForm holds for it.
const char* ReadPlainLine(const char* p, const char* end, Timer& t,
                          tag_table::Cache* cache = nullptr, bool* written = nullptr);

// Whether line `st` is one the reader takes as a timer and the writer gives
// back byte for byte (Timer::WriteLine of what ParseLineInto reads from it).
// False says nothing: such a line may still be one.
bool IsWrittenForm(std::string_view st);
// The length of the line that starts at `p` (up to the next line feed or
// `end`) when IsWrittenForm holds for it; 0 otherwise. A line in the plain
// form (as ParseLineFast reads) that writing its timer gives back.
size_t WrittenLineLength(const char* p, const char* end);

// Walks the lines of `content` as loading splits them, at every line feed:
// `written(line)` for a line IsWrittenForm holds for (found without a search
// for its line feed first), `other(line)` for any other line, which gives
// false to end the walk there.
template <class Written, class Other>
void WalkLines(std::string_view content, Written&& written, Other&& other) {
  const char* p = content.data();
  const char* const end = p + content.size();
  for (;;) {
    const char* line_end = nullptr;
    if (const size_t len = WrittenLineLength(p, end); len != 0) {
      line_end = p + len;
      written(std::string_view(p, len));
    } else {
      const void* nl = p == end ? nullptr : std::memchr(p, '\n', static_cast<size_t>(end - p));
      line_end = nl == nullptr ? end : static_cast<const char*>(nl);
      if (!other(std::string_view(p, static_cast<size_t>(line_end - p)))) return;
    }
    if (line_end == end) return;
    p = line_end + 1;
  }
}

// The date of a plain stamp, its eight digits as one word, and its day
// number: ReadPlainStamp keeps the last it read on each thread, as a file
// holds runs of stamps of the same day.
struct PlainDate {
  uint64_t date = 0;  // no stamp's: 0 is not eight digits
  int64_t days = 0;
};
inline thread_local PlainDate last_plain_date;

// The day number of the eight digits at p (`date` as a word), kept in
// last_plain_date; false when they are no date.
bool ReadPlainDate(const char* p, uint64_t date, int64_t& days);

// Eight bytes from p, the first one lowest.
inline uint64_t PlainLoad8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// Whether all eight bytes of x are ASCII digits: each is 0x30..0x39 when its
// high nibble is 3, and still is after adding 6 (which carries out of
// 0x3A..0x3F).
inline bool PlainAllDigits(uint64_t x) {
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr uint64_t kThirties = 0x3030303030303030ULL;
  return (x & kHighNibbles) == kThirties &&
         ((x + 0x0606060606060606ULL) & kHighNibbles) == kThirties;
}

// Reads the 16 bytes at p as a stamp without a fraction into `out`; gives
// false, and leaves `out` alone, when they are not one. Only the unset
// instant's stamp, "00010101T000000Z", reads as second 0.
inline bool ReadPlainStamp(const char* p, Instant& out) {
  const uint64_t date = PlainLoad8(p);
  // The time's word "THHMMSSZ" with the T and the Z made digits.
  const uint64_t time = PlainLoad8(p + 8);
  if (!PlainAllDigits(date) || p[8] != 'T' || p[15] != 'Z' ||
      !PlainAllDigits((time & 0x00FFFFFFFFFFFF00ULL) | 0x3000000000000030ULL)) {
    return false;
  }
  int64_t days = last_plain_date.days;
  if (date != last_plain_date.date && !ReadPlainDate(p, date, days)) return false;
  const int hour = (p[9] - '0') * 10 + (p[10] - '0');
  const int minute = (p[11] - '0') * 10 + (p[12] - '0');
  const int second = (p[13] - '0') * 10 + (p[14] - '0');
  if (hour > 23 || minute > 59 || second > 59) return false;
  out.sec = days * 86400 + hour * 3600 + minute * 60 + second;
  out.nsec = 0;
  out.utc_offset = 0;
  return true;
}

}  // namespace torvex::internal
