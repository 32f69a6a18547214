// Writers that hand a long text to an Output in blocks, so that it is never
// held whole.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "torvex/output.h"

namespace torvex::app {

// Gathers text and hands it to an Output in blocks of about 64 KiB, so that
// a long text is never held whole.
class BlockWriter {
 public:
  explicit BlockWriter(Output& out) : out_(out) { buf_.reserve(kBlock + 4096); }
  ~BlockWriter() { Flush(); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Where to append; call Done() after each record.
  std::string& text() { return buf_; }
  void Done() {
    if (buf_.size() >= kBlock) Flush();
  }
  void Flush() {
    if (buf_.empty()) return;
    out_.Write(buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  Output& out_;
  std::string buf_;
};

// BlockWriter for code that writes its records straight into memory: a
// raw buffer, never filled with anything before it is written.
class RawBlockWriter {
 public:
  explicit RawBlockWriter(Output& out);
  ~RawBlockWriter() { Flush(); }
  RawBlockWriter(const RawBlockWriter&) = delete;
  RawBlockWriter& operator=(const RawBlockWriter&) = delete;

  // Where to write up to `n` bytes after the text so far; then End() with
  // the end of what was written, once for each record.
  char* Room(size_t n) {
    if (n > capacity_ - used_) MakeRoom(n);
    return buf_.get() + used_;
  }
  void End(const char* p) {
    used_ = static_cast<size_t>(p - buf_.get());
    if (used_ >= kBlock) Flush();
  }
  void Append(std::string_view text) {
    char* p = Room(text.size());
    std::memcpy(p, text.data(), text.size());
    End(p + text.size());
  }
  void Flush();

 private:
  static constexpr size_t kBlock = 1 << 16;
  void MakeRoom(size_t n);
  Output& out_;
  std::unique_ptr<char[]> buf_;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

}  // namespace torvex::app
