// A small JSON reader (RFC 8259) for the files torvex imports.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/status.h"

namespace torvex::app {

// One JSON value. Numbers are kept as the text they were written in.
struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;                // a string's value (UTF-8), a number's text
  std::vector<JsonValue> items;    // an array's items; an object's member values
  std::vector<std::string> names;  // an object's member names, in the order written

  // The member `name` of an object (the last one of that name), or null.
  const JsonValue* Member(std::string_view name) const;
};

// Reads `text` as one JSON value, white space around it allowed. Strings
// must be valid UTF-8, with escapes as RFC 8259 gives them (surrogate pairs
// joined). Nesting deeper than 64 is refused. A failure names the byte
// offset and what was expected.
Result<JsonValue> ParseJson(std::string_view text);

}  // namespace torvex::app
