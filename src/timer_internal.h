// Internals of the data-line reader, visible to the tests.
#pragma once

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

// Reads the 16 bytes at p as a stamp without a fraction into `out`; gives
// false, and leaves `out` alone, when they are not one.
bool ReadPlainStamp(const char* p, Instant& out);

}  // namespace torvex::internal
