/*
 * Hands the raw buffer's text to the Output and enlarges the buffer for oversized records.
 */
#include "block_writer.h"

namespace torvex::app {

RawBlockWriter::RawBlockWriter(Output& out)
    : out_(out), buf_(new char[kBlock + 4096]), capacity_(kBlock + 4096) {}

void RawBlockWriter::MakeRoom(size_t n) {
  // Emptied first, so replacing the buffer below loses no text.
  Flush();
  if (n <= capacity_) return;
  buf_.reset(new char[n]);
  capacity_ = n;
}

void RawBlockWriter::Flush() {
  if (used_ == 0) return;
  out_.Write(std::string_view(buf_.get(), used_));
  used_ = 0;
}

}  // namespace torvex::app
