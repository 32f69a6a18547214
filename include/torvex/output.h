// Where the store and the tool print their lines.
#pragma once

#include <string>
#include <string_view>

#include "torvex/status.h"

namespace torvex {

class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view text) = 0;
  // Pushes out what is buffered; gives the first failure met by any write.
  virtual Status Flush() { return Status::Ok(); }
};

// Collects everything written; for tests and for callers that print later.
class StringOutput final : public Output {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace torvex
