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

// Splits `s` at runs of white space; white space at either end gives no empty
// field. The fields point into `s`. `out` is cleared first and reused.
void SplitFields(std::string_view s, std::vector<std::string_view>& out);

}  // namespace torvex
