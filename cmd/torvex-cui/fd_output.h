// Buffered output to a file descriptor.
#pragma once

#include <string>
#include <string_view>

#include "torvex/output.h"

namespace torvex::cli {

// Collects text in a large buffer and writes it out in big blocks. The first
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

}  // namespace torvex::cli
