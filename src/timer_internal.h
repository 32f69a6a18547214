// Internals of the data-line reader, visible to the tests.
#pragma once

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
// spaces, the fields in their usual places). Gives false, having changed
// nothing of `t`, when the line takes anything else; the general reader then
// decides.
bool ParseLineFast(std::string_view st, Timer& t, tag_table::Cache* cache = nullptr);

// Whether line `st` is one the reader takes as a timer and the writer gives
// back byte for byte (Timer::WriteLine of what ParseLineInto reads from it).
// False says nothing: such a line may still be one.
bool IsWrittenForm(std::string_view st);
// The length of the line that starts at `p` (up to the next line feed or
// `end`) when IsWrittenForm holds for it; 0 otherwise.
size_t WrittenLineLength(const char* p, const char* end);

// Reads the 16 bytes at p as a stamp without a fraction into `out`; gives
// false, and leaves `out` alone, when they are not one.
bool ReadPlainStamp(const char* p, Instant& out);

}  // namespace torvex::internal
