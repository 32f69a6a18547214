/*
 * Turns JSON text into a tree of JsonValue in one pass, by recursive descent. ParseJson runs a
 * Reader whose methods share one cursor into the text: Value looks at the next byte and picks the
 * method for that kind of value, and Object and Array call Value again for what they hold. Each
 * method leaves the cursor just past what it read, so the next can go on from there. The first
 * failure is handed up unchanged through every caller, and no partial tree is returned.
 */
#include "json_reader.h"

#include <cstdint>
#include <string>
#include <utility>

namespace torvex::app {

// Relies on `names` and `items` running in parallel, as Object fills them. The scan doesn't stop
// at a match: {"a":1,"a":2} gives the item holding 2. An array has no names, so it gives null. The
// pointer is into `items` and lasts only until that vector changes.
const JsonValue* JsonValue::Member(std::string_view name) const {
  const JsonValue* found = nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) found = &items[i];
  }
  return found;
}

namespace {

// Bounds the recursion of Value, Object and Array, and so the stack that nested input can use.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<JsonValue> Document() {
    JsonValue v;
    if (Status st = Value(v, 0); !st.ok()) return st;
    Space();
    // Only white space may follow the value: "1 2" fails here at byte 2.
    if (pos_ != s_.size()) return Fail("the end of the JSON text");
    return v;
  }

 private:
  // Reports the cursor as it stands, so callers place `pos_` at the offending byte before calling
  // this where it matters.
  Status Fail(std::string_view expected) const {
    return Status::Error("JSON at byte " + std::to_string(pos_) + ": expected " +
                         std::string(expected));
  }
  void Space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool Word(std::string_view w) {
    // Near the end substr gives fewer bytes, which then compare unequal. It needs `pos_` to be at
    // most the size, which holds throughout, since the cursor moves only over bytes that were
    // found.
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  Status Value(JsonValue& v, int depth) {
    Space();
    if (pos_ >= s_.size()) return Fail("a value");
    const char c = s_[pos_];
    // The outermost value has depth 0, so containers at depths 0 to 63 pass and the 65th level is
    // refused. A plain value at depth 64 is still read.
    if ((c == '{' || c == '[') && depth >= kMaxDepth) {
      return Fail("no more than 64 levels of arrays and objects");
    }
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v.type = JsonValue::Type::kString;
      return String(v.text);
    }
    // What follows the word is not looked at here: in "truex" the caller fails on the "x".
    if (Word("true") || Word("false")) {
      v.type = JsonValue::Type::kBool;
      // `c` was taken before Word moved the cursor, so it still tells the two words apart.
      v.boolean = c == 't';
      return Status::Ok();
    }
    // Nothing is set, since `v` comes in fresh and its type starts as null.
    if (Word("null")) return Status::Ok();
    // Any other byte ends up here too, and Number refuses it as not being a value.
    return Number(v);
  }

  Status Object(JsonValue& v, int depth) {
    v.type = JsonValue::Type::kObject;
    ++pos_;
    Space();
    // The empty object is settled before the loop. Inside it a name is required, so {"a":1,} is
    // refused at the "}".
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Status::Ok();
    }
    for (;;) {
      Space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("a member name in double quotes");
      std::string name;
      if (Status st = String(name); !st.ok()) return st;
      Space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("\":\"");
      ++pos_;
      JsonValue member;
      if (Status st = Value(member, depth + 1); !st.ok()) return st;
      // Both are added only once the member is read whole, which keeps the two lists the same
      // length.
      v.names.push_back(std::move(name));
      v.items.push_back(std::move(member));
      Space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return Status::Ok();
      }
      return Fail("\",\" or \"}\"");
    }
  }

  Status Array(JsonValue& v, int depth) {
    v.type = JsonValue::Type::kArray;
    ++pos_;
    Space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Status::Ok();
    }
    for (;;) {
      JsonValue item;
      if (Status st = Value(item, depth + 1); !st.ok()) return st;
      v.items.push_back(std::move(item));
      Space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return Status::Ok();
      }
      return Fail("\",\" or \"]\"");
    }
  }

  // Checks the form only and converts nothing, so no number can overflow or lose digits here.
  Status Number(JsonValue& v) {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // A leading zero stands alone: in "01" the number ends after "0", and the caller refuses the
    // "1".
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      // Steps back over a "-" without digits, so that the error names where the value began.
      pos_ = start;
      return Fail("a value");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Fail("a digit after \".\"");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return Fail("a digit in the exponent");
    }
    v.type = JsonValue::Type::kNumber;
    v.text = std::string(s_.substr(start, pos_ - start));
    return Status::Ok();
  }

  // Needs a code point up to 0x10FFFF that is no surrogate, which Escape ensures. 0x20AC takes the
  // three-byte branch and gives E2 82 AC.
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Moves the cursor only on success, so a failure is reported at the first of the four digits.
  bool Hex4(uint32_t& out) {
    if (s_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_ + static_cast<size_t>(i)];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    pos_ += 4;
    return true;
  }

  Status Escape(std::string& out) {
    if (pos_ >= s_.size()) return Fail("an escape after \"\\\"");
    const char c = s_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return Status::Ok();
      case 'b':
        out += '\b';
        return Status::Ok();
      case 'f':
        out += '\f';
        return Status::Ok();
      case 'n':
        out += '\n';
        return Status::Ok();
      case 'r':
        out += '\r';
        return Status::Ok();
      case 't':
        out += '\t';
        return Status::Ok();
      case 'u':
        break;
      default:
        // Back to the unknown letter, so that the error points at it.
        --pos_;
        return Fail("one of \" \\ / b f n r t u after \"\\\"");
    }
    uint32_t cp = 0;
    if (!Hex4(cp)) return Fail("four hexadecimal digits after \"\\u\"");
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("a high surrogate before a low one");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t lo = 0;
      if (!Word("\\u") || !Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) {
        return Fail("a low surrogate (\\uDC00 to \\uDFFF) after a high one");
      }
      // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // largest pair gives 0x10FFFF.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    PutUtf8(out, cp);
    return Status::Ok();
  }

  // The length of the UTF-8 sequence at pos_, or 0 when it is not one.
  size_t Utf8Length() const {
    const auto b0 = static_cast<unsigned char>(s_[pos_]);
    size_t need = 0;
    // The range of the second byte, narrowed below for some first bytes: E0 and F0 would otherwise
    // allow overlong forms, ED surrogates, and F4 code points above 0x10FFFF. C0 and C1 could only
    // begin overlong forms and are left out.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (s_.size() - pos_ < need) return 0;
    for (size_t i = 1; i < need; ++i) {
      const auto b = static_cast<unsigned char>(s_[pos_ + i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    }
    return need;
  }

  // Called with the cursor on the opening quote. It appends to `out`, so callers pass an empty
  // string.
  Status String(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= s_.size()) return Fail("the closing double quote of a string");
      // Unsigned, since where char is signed a byte from 0x80 up would be negative and pass for a
      // control character below.
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return Status::Ok();
      }
      if (c == '\\') {
        ++pos_;
        if (Status st = Escape(out); !st.ok()) return st;
        continue;
      }
      if (c < 0x20) return Fail("no control character inside a string (escape it)");
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      const size_t n = Utf8Length();
      if (n == 0) return Fail("UTF-8 inside a string");
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  // A view, not a copy: the text must outlive the Reader. The values made from it own their
  // strings.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Result<JsonValue> ParseJson(std::string_view text) { return Reader(text).Document(); }

}  // namespace torvex::app
