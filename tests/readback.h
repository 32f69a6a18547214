// Hands the CSV, JSON and iCalendar texts of the tests to readback_test.py,
// which reads them back with parsers of its own: with TORVEX_READBACK_DIR
// set, each text is written there with the fields it must hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvex::testing {

// Every byte as two hex digits: a way to hand expected fields to the
// reader that cannot be mistaken for the formats under test.
inline std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "x";  // never empty
  for (const char c : s) {
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// A field the reader must find: bytes, or null.
struct Field {
  std::optional<std::string> value;
  Field(const char* v) : value(v) {}             // NOLINT(google-explicit-constructor)
  Field(std::string v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  Field(std::nullopt_t) {}                       // NOLINT(google-explicit-constructor)
};
using Record = std::vector<Field>;

// Writes `text` as NAME.KIND and what it must hold as NAME.KIND.expect (one
// record a line, fields in hex, "-" for null) when TORVEX_READBACK_DIR is set.
inline void Dump(const std::string& name, const std::string& kind, const std::string& text,
                 const std::vector<Record>& expect) {
  const char* dir = getenv("TORVEX_READBACK_DIR");
  if (dir == nullptr || *dir == '\0') return;
  const std::string base = std::string(dir) + "/" + name + "." + kind;
  std::ofstream(base, std::ios::binary) << text;
  std::ofstream e(base + ".expect", std::ios::binary);
  for (const Record& r : expect) {
    for (size_t i = 0; i < r.size(); ++i)
      e << (i ? " " : "") << (r[i].value ? Hex(*r[i].value) : "-");
    e << "\n";
  }
  ASSERT_TRUE(e.good()) << base;
}

// The test's own name, fit for a file name.
inline std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string n = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : n) {
    if (c == '/') c = '_';
  }
  return n;
}

}  // namespace torvex::testing
