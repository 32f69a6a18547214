// White space as the data format knows it: the Unicode White_Space set in UTF-8.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace torvex {

// Length of the white-space character that starts at s[i], or 0 when s[i] does
// not start one. A byte that is not part of a valid UTF-8 sequence is an
// ordinary character.
size_t WhiteSpaceAt(std::string_view s, size_t i);

// Length of the white-space character that ends just before s[end], or 0.
size_t WhiteSpaceBefore(std::string_view s, size_t end);

// `s` without white space at either end.
std::string_view TrimSpace(std::string_view s);

// The lines of a data file's content as the readers take them: without white
// space at either end, cut at every line feed; none when that leaves nothing.
// The lines point into `content`.
std::vector<std::string_view> DataLines(std::string_view content);

// Splits `s` at runs of white space; white space at either end gives no empty
// field. The fields point into `s`. `out` is cleared first and reused.
void SplitFields(std::string_view s, std::vector<std::string_view>& out);

// The name ("CR", "VT", "FF", "U+0085", "U+2028" or "U+2029") of a line
// break that `line` holds before its end, or null. Other programs (and
// editors) show such a line as two or more, so the store never rewrites it.
// A break at the very end (the CR of a CR LF line end) is none.
const char* LineBreakInside(std::string_view line);

}  // namespace torvex
