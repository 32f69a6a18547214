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

// Collects text in a large buffer and writes it to file descriptor `fd` in
// big blocks (standard output and standard error of both tools). The first
// write failure is kept; later text is dropped. Flushes on destruction.
class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  ~FdOutput() override { (void)Flush(); }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  void Write(std::string_view text) override;
  Status Flush() override;

 private:
  static constexpr size_t kBlock = 1 << 16;
  int fd_;
  std::string buf_;
  Status failure_;
};

}  // namespace torvex
