// Internals of the data-line reader, visible to the tests.
#pragma once

#include <string_view>

#include "torvex/timer.h"

namespace torvex::internal {

// The reader for every line: splits at all white space, then reads the fields.
ParsedTimer ParseLineGeneral(std::string_view st);

// The reader for the lines the writer produces (printable ASCII, single
// spaces, the fields in their usual places). Gives false, having touched
// nothing of `r` but its timer, when the line takes anything else; the
// general reader then decides.
bool ParseLineFast(std::string_view st, ParsedTimer& r);

}  // namespace torvex::internal
